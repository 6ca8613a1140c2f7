#include "catalogue/PlayerDatabase.h"

#include <algorithm>
#include <mutex>

#include <sqlite3.h>

#include "catalogue/AddressCodec.h"
#include "catalogue/ChannelExtras.h"
#include "catalogue/NameSearch.h"
#include "catalogue/ReadingOrder.h"
#include "catalogue/UpdateTask.h"
#include "kestrel/File.h"
#include "kestrel/Log.h"
#include "kestrel/Unicode.h"
#include "store/SqliteConnection.h"

namespace {

const std::u16string Any = u"*";

// A statement that stays busy is retried this many times: the first turns
// only yield, the rest sleep a millisecond each, so another process holding
// a lock on the catalogue delays the main loop by about a second at most.
constexpr int MaxBusyRetries = 1000;

void busyPause(int retry) { kestrel::sleepMilliseconds(retry < 10 ? 0 : 1); }

int stepStatement(sqlite3_stmt* statement)
{
    int result = sqlite3_step(statement);
    for (int retry = 0; result == SQLITE_BUSY && retry < MaxBusyRetries; ++retry) {
        busyPause(retry);
        result = sqlite3_step(statement);
    }
    return result;
}

std::mutex gInstanceLock;
cPlayerDatabase* gInstance = nullptr; // guarded by gInstanceLock

} // namespace

cPlayerDatabase* cPlayerDatabase::instance()
{
    std::lock_guard<std::mutex> lock(gInstanceLock);
    if (!gInstance) {
        gInstance = new cPlayerDatabase();
    }
    return gInstance;
}

void cPlayerDatabase::destroyInstance()
{
    cPlayerDatabase* database = nullptr;
    {
        std::lock_guard<std::mutex> lock(gInstanceLock);
        database = gInstance;
        gInstance = nullptr;
    }
    delete database;
}

cPlayerDatabase::cPlayerDatabase() = default;

cPlayerDatabase::~cPlayerDatabase()
{
    saveAndClose();
}

void cPlayerDatabase::saveAndClose()
{
    // Saving favourites that were never read would replace the user's file
    // with an empty list, so only favourites that open() read are written.
    if (mFavouritesLoaded && !mFolder.empty()) {
        try {
            saveFavourites(mFolder); // nothing can be done about a failure here
        } catch (...) {
            // Only running out of memory gets here; a destructor must not throw.
        }
    }
    close();
}

bool cPlayerDatabase::reopen(const std::u16string& folder)
{
    saveAndClose();
    return open(folder);
}

bool cPlayerDatabase::open(const std::u16string& folder)
{
    close();
    mFolder = folder;
    // A favourites file that exists but cannot be read does not stop the
    // catalogue: the run starts without favourites (the reader says why on
    // standard error) and the file is not written at shutdown, so that
    // nothing of it is lost.
    mFavouritesLoaded = loadFavourites(folder);
    if (!mFavouritesLoaded) {
        mFavouriteNames.clear();
        mFavouriteDescriptions.clear();
        mFavouriteAddresses.clear();
        mFavouriteHeaders.clear();
    }

    mPreferred.load(folder);

    const std::u16string path = folder + u"/database";
    if (!kestrel::fileExists(path)) {
        return false;
    }
    std::string nativePath;
    if (!kestrel::toNativePath(path, nativePath)) {
        return false;
    }
    // Hardened, read-only, immutable: whatever an older version installed,
    // no query can run for long, and nothing is written beside the file.
    std::string problem;
    mConnection = openHardenedConnection(nativePath, problem);
    if (!mConnection) {
        kestrel::logWarning("catalogue", "cannot open " + nativePath + ": " + problem);
        return false;
    }
    return true;
}

void cPlayerDatabase::close()
{
    mFavouriteNames.clear();
    mFavouriteDescriptions.clear();
    mFavouriteAddresses.clear();
    mFavouriteHeaders.clear();
    mFavouritesLoaded = false;
    // All three caches belong to the catalogue being closed: another open
    // must not answer from them.
    mCountries.clear();
    mTypes.clear();
    mNames.clear();
    mNamesUtf8.reset();
    mNumbersRead = false;
    mNumbers.clear();
    mNumbered.clear();
    mHasLogos = -1;
    // Its thread reads the catalogue file: it ends before the file may go.
    mNameIndexTask.reset();
    mPreferred.clear();
    mFolder.clear();
    if (mConnection) {
        sqlite3_close(mConnection);
        mConnection = nullptr;
    }
}

namespace {

// Runs a statement with the texts bound in order, handing every row to
// onRow until it returns false. False only when the statement could not be
// prepared.
bool forEachRow(sqlite3* connection, const char* statementText, const std::vector<const std::u16string*>& values,
                const std::function<bool(sqlite3_stmt*)>& onRow)
{
    sqlite3_stmt* statement = nullptr;
    int result = sqlite3_prepare_v2(connection, statementText, -1, &statement, nullptr);
    // Preparing reads the schema, which a lock held elsewhere can make busy.
    for (int retry = 0; result == SQLITE_BUSY && retry < MaxBusyRetries; ++retry) {
        busyPause(retry);
        result = sqlite3_prepare_v2(connection, statementText, -1, &statement, nullptr);
    }
    if (result != SQLITE_OK || !statement) {
        sqlite3_finalize(statement);
        return false;
    }
    // The bound texts are the caller's and outlive the statement.
    int position = 1;
    for (const std::u16string* value : values) {
        sqlite3_bind_text16(statement, position++, value->c_str(), -1, SQLITE_STATIC);
    }
    while (stepStatement(statement) == SQLITE_ROW && onRow(statement)) {
    }
    sqlite3_finalize(statement);
    return true;
}

// A file in UTF-16 hands its text over as stored: lone surrogates become
// U+FFFD, so that every name converts for the screen.
std::u16string columnText16(sqlite3_stmt* statement, int column)
{
    return kestrel::repairUtf16(static_cast<const char16_t*>(sqlite3_column_text16(statement, column)));
}

// Appends the address unless it is empty or there already.
void addDistinct(std::vector<std::u16string>& addresses, std::u16string address)
{
    if (!address.empty() && std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
        addresses.push_back(std::move(address));
    }
}

} // namespace

void cPlayerDatabase::runQuery(const char* statementText, const std::vector<const std::u16string*>& values,
                               std::vector<std::u16string>& rows, bool firstRowOnly, bool* prepared)
{
    const bool ran = forEachRow(mConnection, statementText, values, [&rows, firstRowOnly](sqlite3_stmt* statement) {
        rows.push_back(columnText16(statement, 0));
        return !firstRowOnly;
    });
    if (prepared) {
        *prepared = ran;
    }
}

std::vector<std::vector<std::u16string>> cPlayerDatabase::allRows(const char* statementText,
                                                                  const std::vector<const std::u16string*>& values,
                                                                  int columns)
{
    std::vector<std::vector<std::u16string>> rows;
    forEachRow(mConnection, statementText, values, [&rows, columns](sqlite3_stmt* statement) {
        std::vector<std::u16string> row;
        for (int column = 0; column < columns; ++column) {
            row.push_back(columnText16(statement, column));
        }
        rows.push_back(std::move(row));
        return true;
    });
    return rows;
}

std::u16string cPlayerDatabase::firstValue(const char* statement, const std::vector<const std::u16string*>& values)
{
    std::vector<std::u16string> rows;
    runQuery(statement, values, rows, true);
    return rows.empty() ? std::u16string() : rows.front();
}

const std::vector<std::u16string>& cPlayerDatabase::cachedList(const char* statement,
                                                              std::vector<std::u16string>& cache)
{
    if (cache.empty()) {
        runQuery(statement, {}, cache, false);
        sortForReading(cache);
    }
    return cache;
}

const std::vector<std::u16string>& cPlayerDatabase::countries()
{
    return cachedList("select country from channels group by country;", mCountries);
}

const std::vector<std::u16string>& cPlayerDatabase::types()
{
    return cachedList("select type from channels group by type;", mTypes);
}

const std::vector<std::u16string>& cPlayerDatabase::allNames()
{
    return cachedList("select name from channels group by name;", mNames);
}

std::shared_ptr<const cUtf8Rows> cPlayerDatabase::allNamesUtf8()
{
    if (mNamesUtf8 == nullptr) {
        mNamesUtf8 = std::make_shared<const cUtf8Rows>(utf8Rows(allNames()));
    }
    return mNamesUtf8;
}

std::shared_ptr<const cUtf8Rows> cPlayerDatabase::nameRows(const std::u16string& country, const std::u16string& type)
{
    if (country == Any && type == Any) {
        return allNamesUtf8();
    }
    std::vector<std::u16string> out;
    names(country, type, out);
    return std::make_shared<const cUtf8Rows>(utf8Rows(out));
}

bool cPlayerDatabase::names(const std::u16string& country, const std::u16string& type, std::vector<std::u16string>& out)
{
    out.clear();
    const bool anyCountry = country == Any;
    const bool anyType = type == Any;
    if (anyCountry && anyType) {
        out = allNames();
        return true;
    }
    bool prepared = false;
    if (anyCountry) {
        runQuery("select name from channels where type = :type group by name;", {&type}, out, false, &prepared);
    } else if (anyType) {
        runQuery("select name from channels where country = :country group by name;", {&country}, out, false,
                 &prepared);
    } else {
        runQuery("select name from channels where country = :country and type = :type group by name;",
                 {&country, &type}, out, false, &prepared);
    }
    sortForReading(out);
    // A list that numbers its channels is read in its numbers' order under
    // a country or a type, the channels without a number after them.
    if (hasChannelNumbers()) {
        std::stable_sort(out.begin(), out.end(), [this](const std::u16string& a, const std::u16string& b) {
            const int first = channelNumber(a);
            const int second = channelNumber(b);
            return (first == 0 ? MaxChannelNumber + 1 : first) < (second == 0 ? MaxChannelNumber + 1 : second);
        });
    }
    return prepared;
}

std::shared_ptr<const cNameIndex> cPlayerDatabase::nameIndex(std::function<void()> ready)
{
    if (!mConnection) {
        return nullptr;
    }
    if (!mNameIndexTask) {
        std::string nativePath;
        if (!kestrel::toNativePath(mFolder + u"/database", nativePath)) {
            return nullptr;
        }
        mNameIndexTask = std::make_unique<cNameIndexTask>(nativePath);
        if (ready) {
            mNameIndexTask->whenReady(std::move(ready));
        }
        // A task whose thread cannot be made never builds the index: a
        // search over the whole catalogue then keeps waiting for it (the
        // list stays whole), while the searches of a country or type work.
        mNameIndexTask->start();
        return nullptr;
    }
    if (ready && mNameIndexTask->whenReady(std::move(ready))) {
        return nullptr;
    }
    return mNameIndexTask->index();
}

void cPlayerDatabase::setCurrentCountry(const std::u16string& country)
{
    mCurrentCountry = country;
    mMode = ModeCatalogue;
}

void cPlayerDatabase::setCurrentType(const std::u16string& type)
{
    mCurrentType = type;
    mMode = ModeCatalogue;
}

void cPlayerDatabase::setCurrentName(const std::u16string& name)
{
    mCurrentName = name;
    mMode = ModeCatalogue;
}

void cPlayerDatabase::selectDirect(const std::u16string& name, const std::u16string& address)
{
    mMode = ModeDirect;
    mDirectName = name;
    mDirectAddress = address;
}

void cPlayerDatabase::selectFavourite(int index)
{
    mMode = ModeFavourite;
    mFavouriteIndex = index;
}

bool cPlayerDatabase::favouriteChosen() const
{
    return mFavouriteIndex >= 0 && static_cast<size_t>(mFavouriteIndex) < mFavouriteNames.size();
}

std::u16string cPlayerDatabase::currentName() const
{
    if (mMode == ModeFavourite) {
        return favouriteChosen() ? mFavouriteNames[mFavouriteIndex] : std::u16string();
    }
    if (mMode == ModeDirect) {
        return mDirectName;
    }
    return mCurrentName;
}

std::u16string cPlayerDatabase::currentDescription()
{
    if (mMode == ModeFavourite) {
        return favouriteChosen() ? mFavouriteDescriptions[mFavouriteIndex] : std::u16string();
    }
    if (mMode == ModeDirect) {
        return std::u16string();
    }
    // No wildcard forms: a "*" filter is bound as it is and matches nothing.
    return firstValue("select description from channels where country = :country and type = :type and name = :name;",
                      {&mCurrentCountry, &mCurrentType, &mCurrentName});
}

std::u16string cPlayerDatabase::currentAddress()
{
    if (mMode == ModeFavourite) {
        return favouriteChosen() ? decodeAddress(mFavouriteAddresses[mFavouriteIndex]) : std::u16string();
    }
    if (mMode == ModeDirect) {
        return mDirectAddress;
    }
    return channelAddress(mCurrentCountry, mCurrentType, mCurrentName);
}

std::u16string cPlayerDatabase::channelAddress(const std::u16string& country, const std::u16string& type,
                                               const std::u16string& name)
{
    const bool anyCountry = country == Any;
    const bool anyType = type == Any;
    std::u16string encoded;
    if (anyCountry && anyType) {
        encoded = firstValue("select url from channels where name = :name;", {&name});
    } else if (anyCountry) {
        encoded = firstValue("select url from channels where type = :type and name = :name;", {&type, &name});
    } else if (anyType) {
        encoded = firstValue("select url from channels where country = :country and name = :name;",
                             {&country, &name});
    } else {
        encoded = firstValue("select url from channels where country = :country and type = :type and name = :name;",
                             {&country, &type, &name});
    }
    return decodeAddress(encoded);
}

std::vector<std::u16string> cPlayerDatabase::catalogueAddresses()
{
    const bool anyCountry = mCurrentCountry == Any;
    const bool anyType = mCurrentType == Any;
    std::vector<std::u16string> encoded;
    if (anyCountry && anyType) {
        runQuery("select url from channels where name = :name;", {&mCurrentName}, encoded, false);
    } else if (anyCountry) {
        runQuery("select url from channels where type = :type and name = :name;", {&mCurrentType, &mCurrentName},
                 encoded, false);
    } else if (anyType) {
        runQuery("select url from channels where country = :country and name = :name;",
                 {&mCurrentCountry, &mCurrentName}, encoded, false);
    } else {
        runQuery("select url from channels where country = :country and type = :type and name = :name;",
                 {&mCurrentCountry, &mCurrentType, &mCurrentName}, encoded, false);
    }
    std::vector<std::u16string> addresses;
    for (const std::u16string& url : encoded) {
        addDistinct(addresses, decodeAddress(url));
    }
    return addresses;
}

std::vector<std::u16string> cPlayerDatabase::favouriteAddresses()
{
    std::vector<std::u16string> addresses;
    if (!favouriteChosen()) {
        return addresses;
    }
    const std::u16string own = decodeAddress(mFavouriteAddresses[mFavouriteIndex]);
    addDistinct(addresses, own);
    if (!mConnection) {
        return addresses;
    }
    // The catalogue channel of the favourite is the one of its name that
    // holds its address; a favourite whose address left the catalogue has
    // no spares.
    const auto rows = allRows("select country, type, url from channels where name = :name;",
                              {&mFavouriteNames[mFavouriteIndex]}, 3);
    const auto holder = std::find_if(rows.begin(), rows.end(),
                                     [&own](const auto& row) { return decodeAddress(row[2]) == own; });
    if (holder == rows.end()) {
        return addresses;
    }
    for (const auto& row : rows) {
        if (row[0] == (*holder)[0] && row[1] == (*holder)[1]) {
            addDistinct(addresses, decodeAddress(row[2]));
        }
    }
    return addresses;
}

std::vector<std::u16string> cPlayerDatabase::currentAddresses(std::u16string* first)
{
    std::vector<std::u16string> addresses;
    if (mMode == ModeFavourite) {
        addresses = favouriteAddresses();
    } else if (mMode == ModeDirect) {
        addresses = {mDirectAddress}; // a stream opened directly has no spares
    } else if (mConnection) {
        addresses = catalogueAddresses();
    }
    if (first) {
        *first = addresses.empty() ? std::u16string() : addresses.front();
    }
    // The preference is looked up by the channel's first address, so the
    // order is made before the cap.
    addresses = mPreferred.ordered(std::move(addresses));
    if (addresses.size() > MaxChannelAddresses) {
        addresses.resize(MaxChannelAddresses);
    }
    return addresses;
}

void cPlayerDatabase::rememberPlayedAddress(const std::u16string& first, const std::u16string& played)
{
    if (mFolder.empty()) {
        return;
    }
    mPreferred.remember(first, played); // a failure is logged; the choice holds for this run
}

bool cPlayerDatabase::runUpdate(const std::u16string& folder)
{
    mUpdateFolder = folder;
    cUpdateTask task(*this);
    // A task whose thread cannot be made ends in TaskFinished without having
    // run, so the wait below always ends; its result then stays false.
    task.start();
    kestrel::waitForTask(task);
    task.join();
    return task.result();
}
