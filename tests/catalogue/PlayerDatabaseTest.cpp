/*
 * Tests for cPlayerDatabase and its helpers, each run against small SQLite catalogues that
 * makeCatalogue or makeDatabase builds in a temporary folder. A test opens the folder, sets the
 * current country, type and name in that order, then reads the address, description or address
 * list for that selection; "*" as country or type leaves that column unfiltered. Other tests cover
 * cached lists, broken or locked files, the shared instance, the channel folder and the
 * preferred.txt file of played addresses. The reading order used by the lists is checked at the
 * end.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <sqlite3.h>

#include "TestSupport.h"
#include "catalogue/AddressCodec.h"
#include "catalogue/ChannelFolder.h"
#include "catalogue/PlayerDatabase.h"
#include "catalogue/ReadingOrder.h"
#include "kestrel/Unicode.h"

using namespace testsupport;
using tList = std::vector<std::u16string>;

namespace {

// Converts the UTF-8 literals used in the tables to the UTF-16 the database takes and returns, so
// "\xc3\x84" arrives as the single unit U+00C4.
std::u16string wide(const std::string& text) { return kestrel::fromUtf8(text); }

// Rows chosen so that a wrong statement or a binding in the wrong position
// gives a visibly different answer: "News" is both a country and a type,
// "Info" exists under two countries and two types, "Twin" twice under the
// same country and type with different descriptions and addresses.
std::vector<cRow> browserRows()
{
    // Each row is country, type, name, description, encoded address. Table order matters: the
    // "first row" tests rely on fr/info preceding de/info and twin-1 preceding twin-2. The
    // database is expected to return the plain address, not the encoded form.
    return {
        {"France", "News", "Info", "french news", plainEncoded("http://fr/info")},
        {"Germany", "News", "Info", "german news", plainEncoded("http://de/info")},
        {"France", "Sport", "Stade", "", plainEncoded("http://fr/stade")},
        {"News", "Music", "Crossed", "country named News", plainEncoded("http://news/crossed")},
        {"Germany", "Music", "Info", "german music", plainEncoded("http://de/music-info")},
        {"France", "News", "Twin", "first twin", plainEncoded("http://fr/twin-1")},
        {"France", "News", "Twin", "second twin", plainEncoded("http://fr/twin-2")},
        {"\xc3\x84gypten", "News", "Nil", "", plainEncoded("http://eg/nil")},
        {"", "News", "Blank", "no country", plainEncoded("http://blank")},
        {"austria", "News", "Alpen", "", plainEncoded("http://at/alpen")},
    };
}

// The bool parameter goes to makeCatalogue as its third argument, and the instantiation below
// names the two runs "Indexed" and "Plain", so every query test must pass on both catalogue
// layouts.
class cDatabaseQueries : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        // open takes the folder, and the catalogue inside it must be the file named "database".
        makeCatalogue(mFolder.file("database"), browserRows(), GetParam());
        // An ASSERT in SetUp skips the test body when the catalogue cannot be opened, so no case
        // runs against a closed database.
        ASSERT_TRUE(mDatabase.open(mFolder.widePath()));
    }

    // The selection stays in mDatabase after this returns, so currentDescription, currentName and
    // currentAddresses read later refer to the channel chosen here.
    std::u16string addressFor(const std::string& country, const std::string& type, const std::string& name)
    {
        mDatabase.setCurrentCountry(wide(country));
        mDatabase.setCurrentType(wide(type));
        mDatabase.setCurrentName(wide(name));
        return mDatabase.currentAddress();
    }

    // Members are destroyed in reverse order, so mDatabase goes before the folder it reads from is
    // removed.
    cTempFolder mFolder;
    cPlayerDatabase mDatabase;
};

} // namespace

// The empty country from the "Blank" row sorts first, France appears once despite five rows, and
// "News" appears because a row has it as its country, showing the country column is read apart
// from the type column.
TEST_P(cDatabaseQueries, DistinctListsInReadingOrder)
{
    // Case and accents aside: "Ägypten" and "austria" among the A's.
    EXPECT_EQ(mDatabase.countries(), (tList{u"", u"\u00c4gypten", u"austria", u"France", u"Germany", u"News"}));
    // Ten rows give three distinct types, with no country value mixed in.
    EXPECT_EQ(mDatabase.types(), (tList{u"Music", u"News", u"Sport"}));
}

TEST_P(cDatabaseQueries, NamesByFilterBindOnlyTheGivenFilters)
{
    // One names query: the two filters as UTF-8, "*" meaning no filter, and the expected names in
    // reading order.
    struct cCase {
        const char* country;
        const char* type;
        tList names;
    };
    const cCase cases[] = {
        {"*", "*", {u"Alpen", u"Blank", u"Crossed", u"Info", u"Nil", u"Stade", u"Twin"}},
        {"France", "News", {u"Info", u"Twin"}},
        {"*", "News", {u"Alpen", u"Blank", u"Info", u"Nil", u"Twin"}}, // "Info" once, from two countries
        {"News", "*", {u"Crossed"}},                                   // the country News, not the type
        {"Germany", "*", {u"Info"}},                                   // two types, listed once
        {"", "News", {u"Blank"}},                                      // empty filter is a value
        {"France", "Music", {}},
        {"*", "Nothing", {}},
        {"\xc3\x84gypten", "*", {u"Nil"}},
    };
    for (const cCase& c : cases) {
        // Starting from a non-empty list checks that names replaces the output instead of
        // appending to it.
        tList out{u"left over"};
        // names reports true whenever the query ran, including the cases that match nothing.
        EXPECT_TRUE(mDatabase.names(wide(c.country), wide(c.type), out));
        EXPECT_EQ(out, c.names) << c.country << " / " << c.type;
    }
}

TEST_P(cDatabaseQueries, AddressAndDescriptionTakeTheFirstRow)
{
    // An exact or partly wildcard selection and the address its first matching row should give, or
    // empty when none matches.
    struct cCase {
        const char* country;
        const char* type;
        const char* name;
        const char16_t* address;
    };
    // For "Info" the rows in table order are France/News, Germany/News and Germany/Music, which
    // fixes the expected first address of each wildcard pattern below.
    const cCase cases[] = {
        {"France", "News", "Twin", u"http://fr/twin-1"},
        {"*", "*", "Info", u"http://fr/info"},         // first row named Info
        {"*", "Music", "Info", u"http://de/music-info"}, // type and name bound
        {"Germany", "*", "Info", u"http://de/info"},   // country and name bound
        {"Germany", "Music", "Info", u"http://de/music-info"},
        {"*", "*", "Missing", u""},
        {"France", "Sport", "Info", u""},
    };
    for (const cCase& c : cases) {
        EXPECT_EQ(addressFor(c.country, c.type, c.name), c.address) << c.country << "/" << c.type << "/" << c.name;
    }

    // The twins share country, type and name, so the first twin's description shows that the first
    // row in table order is used.
    addressFor("France", "News", "Twin");
    EXPECT_EQ(mDatabase.currentDescription(), u"first twin");
    // The getters return the selection exactly as it was set.
    EXPECT_EQ(mDatabase.currentName(), u"Twin");
    EXPECT_EQ(mDatabase.currentCountry(), u"France");
    EXPECT_EQ(mDatabase.currentType(), u"News");
    // The description has no wildcard forms.
    addressFor("*", "News", "Twin");
    // Even though two News rows are named Twin, a wildcard selection yields an empty description.
    EXPECT_EQ(mDatabase.currentDescription(), u"");
    addressFor("France", "*", "Twin");
    EXPECT_EQ(mDatabase.currentDescription(), u"");
}

// currentAddresses keeps every matching row, not just the first: "*", "*", "Info" spans two
// countries and two types and yields three addresses in table order.
TEST_P(cDatabaseQueries, EveryAddressOfAChannelIsKeptInTableOrder)
{
    struct cCase {
        const char* country;
        const char* type;
        const char* name;
        tList addresses;
    };
    const cCase cases[] = {
        {"France", "News", "Twin", {u"http://fr/twin-1", u"http://fr/twin-2"}},
        {"*", "*", "Info", {u"http://fr/info", u"http://de/info", u"http://de/music-info"}},
        {"Germany", "*", "Info", {u"http://de/info", u"http://de/music-info"}},
        {"*", "News", "Info", {u"http://fr/info", u"http://de/info"}},
        {"France", "Sport", "Stade", {u"http://fr/stade"}},
        {"*", "*", "Missing", {}},
    };
    for (const cCase& c : cases) {
        addressFor(c.country, c.type, c.name);
        EXPECT_EQ(mDatabase.currentAddresses(), c.addresses) << c.country << "/" << c.type << "/" << c.name;
    }
}

// ::testing::Bool() yields false then true; the lambda turns each into a readable suffix for the
// test names.
INSTANTIATE_TEST_SUITE_P(WithAndWithoutIndexes, cDatabaseQueries, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Indexed" : "Plain";
                         });

TEST(PlayerDatabase, CachedListsAreKeptButAnEmptyCacheIsAskedAgain)
{
    cTempFolder folder;
    // A catalogue with its table but no rows.
    makeCatalogue(folder.file("database"), {});
    cPlayerDatabase database;
    ASSERT_TRUE(database.open(folder.widePath()));
    // This first list comes back empty, and the test then checks that an empty result is not
    // treated as a cached answer.
    EXPECT_TRUE(database.countries().empty());

    // Another process adds rows while the catalogue is open.
    const auto addRow = [&folder](const char* country) {
        // A separate SQLite connection stands in for another process writing to the same file
        // while the database holds it open.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(folder.file("database").c_str(), &db), SQLITE_OK);
        // The five values fill country, type, name, description and address; only the country
        // varies.
        const std::string sql = std::string("insert into channels values ('") + country + "', 'T', 'N', '', '');";
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    };
    addRow("First");
    // Because the empty list was not kept, this call queries again and sees the new row.
    EXPECT_EQ(database.countries(), tList{u"First"});
    addRow("Second");
    EXPECT_EQ(database.countries(), tList{u"First"}); // cached
    tList out;
    // Filtered queries go to the file each time, so the second row is found even though the
    // country list still shows only "First".
    EXPECT_TRUE(database.names(u"Second", u"*", out));
    EXPECT_EQ(out, tList{u"N"}); // filtered queries are not cached
}

TEST(PlayerDatabase, BrokenCataloguesYieldNothing)
{
    struct cCase {
        const char* what;
        std::function<void(const std::string&)> make;
        // Whether names with concrete filters should report success; only the empty-table case has
        // a usable channels table.
        bool namesPrepared;
    };
    const cCase cases[] = {
        {"empty table", [](const std::string& path) { makeCatalogue(path, {}); }, true},
        {"no channels table", [](const std::string& path) { makeDatabase(path, "create table other (x text);"); },
         false},
        {"table without the expected columns", [](const std::string& path) {
             makeDatabase(path, "create table channels (x text);"
                                "insert into channels values ('A');");
         }, false},
        {"not a database", [](const std::string& path) { writeBytes(path, std::string(4096, 'x')); }, false},
        {"empty file", [](const std::string& path) { writeBytes(path, ""); }, false},
    };
    // Each case gets its own folder, so nothing from one broken file carries over to the next.
    for (const cCase& c : cases) {
        SCOPED_TRACE(c.what);
        cTempFolder folder;
        c.make(folder.file("database"));
        cPlayerDatabase database;
        // Opening succeeds for each of these files; the breakage shows only in the queries that
        // follow.
        ASSERT_TRUE(database.open(folder.widePath()));
        EXPECT_TRUE(database.countries().empty());
        EXPECT_TRUE(database.types().empty());
        tList out{u"left over"};
        // Even when the filtered query cannot run, the "left over" entry must be cleared.
        EXPECT_EQ(database.names(u"A", u"B", out), c.namesPrepared);
        EXPECT_TRUE(out.empty());
        // The unfiltered names query reports true with no rows in every case, unlike the filtered
        // form above.
        EXPECT_TRUE(database.names(u"*", u"*", out));
        EXPECT_TRUE(out.empty());
        database.setCurrentCountry(u"A");
        database.setCurrentType(u"B");
        database.setCurrentName(u"N");
        // With no usable rows, every lookup for the selection gives empty text rather than
        // failing.
        EXPECT_EQ(database.currentAddress(), u"");
        EXPECT_EQ(database.currentDescription(), u"");
    }
}

TEST(PlayerDatabase, NullColumnsReadAsEmptyText)
{
    cTempFolder folder;
    // The columns match what the catalogue expects, but country, description and address are null
    // in the only row.
    makeDatabase(folder.file("database"),
                 "create table channels (country text, type text, name text, description text, url text);"
                 "insert into channels values (null, 'T', 'N', null, null);");
    cPlayerDatabase database;
    ASSERT_TRUE(database.open(folder.widePath()));
    // A null country is listed as the empty string, not dropped.
    EXPECT_EQ(database.countries(), tList{u""});
    database.setCurrentCountry(u"*");
    database.setCurrentType(u"T");
    database.setCurrentName(u"N");
    // A null address reads as empty even though the row matches the selection.
    EXPECT_EQ(database.currentAddress(), u"");
}

TEST(PlayerDatabase, OpenFailsWithoutAUsableCatalogueFile)
{
    cTempFolder folder;
    cPlayerDatabase database;
    // An empty folder has no catalogue, so open fails.
    EXPECT_FALSE(database.open(folder.widePath())); // nothing there
    writeBytes(folder.file("favorites.xml"), "\xff\xfe");
    EXPECT_FALSE(database.open(folder.widePath())); // favourites load, no catalogue
    // A directory named "database" is in the right place but is not a file.
    std::filesystem::create_directory(folder.file("database"));
    EXPECT_FALSE(database.open(folder.widePath())); // a folder is not a catalogue
    // A folder that does not exist fails the same way.
    EXPECT_FALSE(database.open(folder.widePath() + u"/missing-folder"));
    // Opening never creates anything in the folder.
    EXPECT_FALSE(exists(folder.file("missing-folder")));
}

TEST(PlayerDatabase, OpeningAnotherCatalogueForgetsTheCachedLists)
{
    cTempFolder first;
    cTempFolder second;
    makeCatalogue(first.file("database"), {{"A", "T1", "N1", "", ""}});
    makeCatalogue(second.file("database"), {{"B", "T2", "N2", "", ""}});
    cPlayerDatabase database;
    ASSERT_TRUE(database.open(first.widePath()));
    tList out;
    // Filling the name list before reading the other lists puts all three in the cache before the
    // reopen below.
    database.names(u"*", u"*", out);
    EXPECT_EQ(database.countries(), tList{u"A"});
    EXPECT_EQ(database.types(), tList{u"T1"});
    // allNamesUtf8 gives the unfiltered names as shared UTF-8 rows; row(i) is a C string for index
    // i.
    const std::shared_ptr<const cUtf8Rows> firstRows = database.allNamesUtf8();
    ASSERT_EQ(firstRows->size(), 1u);
    EXPECT_STREQ(firstRows->row(0), "N1");
    // Made once and shared, not copied for each list that shows it.
    EXPECT_EQ(database.allNamesUtf8(), firstRows);
    // Reopening on a different folder must drop the cached countries, types and names, or the old
    // catalogue's lists would be returned.
    ASSERT_TRUE(database.open(second.widePath()));
    EXPECT_EQ(database.countries(), tList{u"B"});
    EXPECT_EQ(database.types(), tList{u"T2"});
    database.names(u"*", u"*", out);
    EXPECT_EQ(out, tList{u"N2"});
    const std::shared_ptr<const cUtf8Rows> secondRows = database.allNamesUtf8();
    ASSERT_EQ(secondRows->size(), 1u);
    EXPECT_STREQ(secondRows->row(0), "N2");
    // Rows a list still shows stay as they were.
    EXPECT_STREQ(firstRows->row(0), "N1");
}

TEST(PlayerDatabase, BusyCatalogueIsRetriedForABoundedTime)
{
    cTempFolder folder;
    makeCatalogue(folder.file("database"), {{"A", "T", "N", "", plainEncoded("http://a")}});
    cPlayerDatabase database;
    ASSERT_TRUE(database.open(folder.widePath()));
    tList out;
    // The first query succeeds before anything holds a lock.
    ASSERT_TRUE(database.names(u"A", u"*", out)); // schema read while free

    sqlite3* holder = nullptr;
    // A second connection takes an exclusive lock, which blocks the database's reads until it
    // commits.
    ASSERT_EQ(sqlite3_open(folder.file("database").c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "begin exclusive;", nullptr, nullptr, nullptr), SQLITE_OK);

    // A lock released soon: the query waits it out and gets its rows.
    std::thread releaser([holder] {
        // The lock is released after 150 ms, well inside the time the database keeps retrying.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        sqlite3_exec(holder, "commit;", nullptr, nullptr, nullptr);
    });
    // This call blocks until the lock goes away and then returns the row.
    EXPECT_TRUE(database.names(u"A", u"*", out));
    EXPECT_EQ(out, tList{u"N"});
    // The thread must finish its commit before holder is used for the next lock.
    releaser.join();

    // A lock that is never released: the query gives up with no rows
    // instead of holding the caller forever.
    ASSERT_EQ(sqlite3_exec(holder, "begin exclusive;", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto start = std::chrono::steady_clock::now();
    // Giving up still reports true, with an empty list; only the elapsed time below tells it apart
    // from an empty result.
    EXPECT_TRUE(database.names(u"A", u"*", out));
    EXPECT_TRUE(out.empty());
    // Ten seconds is a loose upper limit for the test, not the retry time itself.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    sqlite3_exec(holder, "commit;", nullptr, nullptr, nullptr);
    // The lock is released and the connection closed so the temporary folder can be removed.
    sqlite3_close(holder);
}

TEST(PlayerDatabase, InstanceIsOneObjectUntilDestroyed)
{
    // instance() returns the same pointer on each call until destroyInstance.
    cPlayerDatabase* first = cPlayerDatabase::instance();
    EXPECT_EQ(cPlayerDatabase::instance(), first);
    // A fresh instance has not flagged a new catalogue and starts in catalogue mode.
    EXPECT_FALSE(first->isNewCatalogue());
    EXPECT_EQ(first->mode(), cPlayerDatabase::ModeCatalogue);
    cPlayerDatabase::destroyInstance();
    cPlayerDatabase::destroyInstance(); // a second call finds nothing to delete
    // After destroyInstance, instance() makes a new object instead of returning null.
    EXPECT_NE(cPlayerDatabase::instance(), nullptr);
    // Destroying it again keeps the shared object from leaking into later tests.
    cPlayerDatabase::destroyInstance();
}

TEST(ChannelFolder, IsMadeInsideTheDataFolderWhenMissing)
{
    cTempFolder data;
    // Given the data folder with a trailing slash, the channel folder is its "channels" subfolder.
    const std::u16string folder = channelFolderPath(data.widePath() + u"/");
    EXPECT_EQ(folder, data.widePath() + u"/channels");
    EXPECT_TRUE(ensureChannelFolder(folder));
    // The folder is created on the first call.
    EXPECT_TRUE(std::filesystem::is_directory(data.file("channels")));
    writeBytes(data.file("channels/keep"), "x");
    EXPECT_TRUE(ensureChannelFolder(folder)); // an existing folder is left as it is
    EXPECT_EQ(readBytes(data.file("channels/keep")), "x");
    // Missing parent folders are not created, so the call fails.
    EXPECT_FALSE(ensureChannelFolder(data.widePath() + u"/no/such/parent"));
}

namespace {

// A channel with three addresses, one address given twice, beside a channel
// of the same name under another type.
std::vector<cRow> spareRows()
{
    // The News "Trio" rows list trio-1 twice; the expected lists show the repeat collapsed into
    // the first place it appears, with the Sport row between them left out.
    return {
        {"France", "News", "Trio", "", plainEncoded("http://fr/trio-1")},
        {"France", "News", "Trio", "", plainEncoded("http://fr/trio-2")},
        {"France", "News", "Trio", "", plainEncoded("http://fr/trio-1")},
        {"France", "Sport", "Trio", "", plainEncoded("http://fr/trio-sport")},
        {"France", "News", "Trio", "", plainEncoded("http://fr/trio-3")},
    };
}

// Selects the three-address channel in the same order the fixture tests use.
void chooseTrio(cPlayerDatabase& database)
{
    database.setCurrentCountry(u"France");
    database.setCurrentType(u"News");
    database.setCurrentName(u"Trio");
}

// The channel's addresses in table order with the repeat removed, which is what any selection
// without a remembered choice should give.
const tList TrioInOrder{u"http://fr/trio-1", u"http://fr/trio-2", u"http://fr/trio-3"};

} // namespace

TEST(SpareAddresses, TheAddressThatPlayedComesFirstAndIsKeptAcrossOpens)
{
    cTempFolder folder;
    makeCatalogue(folder.file("database"), spareRows(), true);
    {
        cPlayerDatabase database;
        ASSERT_TRUE(database.open(folder.widePath()));
        chooseTrio(database);
        EXPECT_EQ(database.currentAddresses(), TrioInOrder);
        EXPECT_EQ(database.currentAddress(), u"http://fr/trio-1");

        // The first argument names the channel by its first address in table order; the second is
        // the address that actually played.
        database.rememberPlayedAddress(u"http://fr/trio-1", u"http://fr/trio-3");
        std::u16string first;
        // The played address moves to the front and the others keep table order. The optional out
        // argument receives the channel's first table address.
        EXPECT_EQ(database.currentAddresses(&first),
                  (tList{u"http://fr/trio-3", u"http://fr/trio-1", u"http://fr/trio-2"}));
        EXPECT_EQ(first, u"http://fr/trio-1"); // still names the channel
        // The other channel of that name keeps its own order.
        database.setCurrentType(u"Sport");
        // The Sport channel has the same name, but the remembered choice is keyed by the News
        // channel's first address, so Sport is unaffected.
        EXPECT_EQ(database.currentAddresses(), tList{u"http://fr/trio-sport"});
    }
    // Once the object is gone, preferred.txt holds one line: the channel's first address, a tab,
    // then the preferred address.
    EXPECT_EQ(readBytes(folder.file("preferred.txt")), "http://fr/trio-1\thttp://fr/trio-3\n");
    {
        cPlayerDatabase database;
        ASSERT_TRUE(database.open(folder.widePath()));
        chooseTrio(database);
        // A new object reading the same folder restores the remembered order.
        EXPECT_EQ(database.currentAddresses(), (tList{u"http://fr/trio-3", u"http://fr/trio-1", u"http://fr/trio-2"}));
        // The first address playing again puts the list back in its order
        // and needs no line.
        database.rememberPlayedAddress(u"http://fr/trio-1", u"http://fr/trio-1");
        EXPECT_EQ(database.currentAddresses(), TrioInOrder);
    }
    // With no choice left, the file is rewritten empty.
    EXPECT_EQ(readBytes(folder.file("preferred.txt")), "");
}

TEST(SpareAddresses, AFavouriteHasItsOwnAddressFirstThenItsChannelsOthers)
{
    cTempFolder folder;
    makeCatalogue(folder.file("database"), spareRows());
    cPlayerDatabase database;
    ASSERT_TRUE(database.open(folder.widePath()));
    cRequestHeaders ownHeaders;
    ownHeaders.userAgent = "Favourite/1";
    // A favourite takes a name, a second text left empty here, an address and optionally its own
    // request headers.
    database.addFavourite(u"Trio", u"", u"http://fr/trio-2", ownHeaders);
    database.addFavourite(u"Trio", u"", u"http://elsewhere/trio"); // not in the catalogue
    database.addFavourite(u"Trio", u"", u"http://fr/trio-sport");
    // Favourites are selected by index in the order they were added.
    database.selectFavourite(0);
    // trio-2 belongs to the News channel, so its other addresses follow in table order.
    EXPECT_EQ(database.currentAddresses(), (tList{u"http://fr/trio-2", u"http://fr/trio-1", u"http://fr/trio-3"}));
    // Its own headers go with its own address only; the catalogue's spares
    // have the catalogue's (none here).
    EXPECT_EQ(database.headersFor(u"http://fr/trio-2").userAgent, "Favourite/1");
    EXPECT_TRUE(database.headersFor(u"http://fr/trio-1").empty());
    database.selectFavourite(1);
    // An address the catalogue lacks has no spares, so it stands alone.
    EXPECT_EQ(database.currentAddresses(), tList{u"http://elsewhere/trio"});
    database.selectFavourite(2);
    // The Sport channel has only this address.
    EXPECT_EQ(database.currentAddresses(), tList{u"http://fr/trio-sport"});
    database.selectFavourite(7);
    // An index past the last favourite selects nothing, so the list is empty.
    EXPECT_TRUE(database.currentAddresses().empty());

    // A spare that played is tried first for the favourite too.
    database.selectFavourite(0);
    // For the favourite, the channel is keyed by its own first address, trio-2, so the played
    // trio-3 goes ahead of it.
    database.rememberPlayedAddress(u"http://fr/trio-2", u"http://fr/trio-3");
    EXPECT_EQ(database.currentAddresses(), (tList{u"http://fr/trio-3", u"http://fr/trio-2", u"http://fr/trio-1"}));
}

TEST(SpareAddresses, ABrokenOrOversizedChoicesFileIsReadAsFarAsItMakesSense)
{
    struct cCase {
        const char* what;
        std::string text;
        tList addresses;
    };
    const tList third{u"http://fr/trio-3", u"http://fr/trio-1", u"http://fr/trio-2"};
    // Each case names what is wrong with the file and the order that results. A line is used only
    // when a tab separates two addresses of the channel. A stray character such as the carriage
    // return spoils the whole line. A file over MaxFileBytes is ignored even if it starts with a
    // good line.
    const cCase cases[] = {
        {"good", "http://fr/trio-1\thttp://fr/trio-3\n", third},
        {"no line end", "http://fr/trio-1\thttp://fr/trio-3", third},
        {"the later line wins", "http://fr/trio-1\thttp://fr/trio-2\nhttp://fr/trio-1\thttp://fr/trio-3\n", third},
        {"no tab", "http://fr/trio-1 http://fr/trio-3\n", TrioInOrder},
        {"control characters", "http://fr/trio-1\thttp://fr/trio-3\r\n", TrioInOrder},
        {"an address the channel lacks", "http://fr/trio-1\thttp://gone/trio\n", TrioInOrder},
        {"binary", std::string("\0\xff\t\x01\n", 5), TrioInOrder},
        {"larger than the cap",
         "http://fr/trio-1\thttp://fr/trio-3\n" + std::string(cPreferredAddresses::MaxFileBytes, '#'), TrioInOrder},
    };
    for (const cCase& c : cases) {
        // A fresh folder per case, so no case sees another's file.
        cTempFolder folder;
        makeCatalogue(folder.file("database"), spareRows());
        writeBytes(folder.file("preferred.txt"), c.text);
        cPlayerDatabase database;
        ASSERT_TRUE(database.open(folder.widePath())) << c.what;
        chooseTrio(database);
        EXPECT_EQ(database.currentAddresses(), c.addresses) << c.what;
    }
}

TEST(SpareAddresses, TheOldestChoicesGoBeyondTheCap)
{
    cTempFolder folder;
    std::string text;
    // The <= writes MaxChannels + 1 lines, one more than the cap, oldest first.
    for (size_t i = 0; i <= cPreferredAddresses::MaxChannels; ++i) {
        text += "http://a/" + std::to_string(i) + "\thttp://b/" + std::to_string(i) + "\n";
    }
    writeBytes(folder.file("preferred.txt"), text);
    // True when channel i's remembered choice, its "b" address, is ordered ahead of its "a"
    // address.
    const auto prefers = [](const cPreferredAddresses& choices, int channel) {
        const std::u16string number = wide(std::to_string(channel));
        return choices.ordered({u"http://a/" + number, u"http://b/" + number}).front() == u"http://b/" + number;
    };
    // cPreferredAddresses is used on its own here, loading straight from the folder without a
    // catalogue.
    cPreferredAddresses choices;
    choices.load(folder.widePath());
    EXPECT_EQ(choices.size(), cPreferredAddresses::MaxChannels);
    // Only the oldest line, channel 0, is dropped to stay within the cap.
    EXPECT_FALSE(prefers(choices, 0));
    EXPECT_TRUE(prefers(choices, 1));

    // One more: the oldest left goes, in the file too.
    ASSERT_TRUE(choices.remember(u"http://a/new", u"http://b/new"));
    cPreferredAddresses reread;
    reread.load(folder.widePath());
    EXPECT_EQ(reread.size(), cPreferredAddresses::MaxChannels);
    // Adding one more choice pushes out channel 1, now the oldest.
    EXPECT_FALSE(prefers(reread, 1));
    EXPECT_TRUE(prefers(reread, 2));
    EXPECT_EQ(reread.ordered({u"http://a/new", u"http://b/new"}).front(), u"http://b/new");
}

TEST(ReadingOrder, CaseAndAccentsAsideThenTheCodeUnits)
{
    struct cCase {
        const char* what;
        tList texts;
        tList sorted;
    };
    const cCase cases[] = {
        {"case aside", {u"CNN", u"Cartoon", u"cbs"}, {u"Cartoon", u"cbs", u"CNN"}},
        {"accents aside", {u"ezra", u"\u00e9clair", u"Eagle"}, {u"Eagle", u"\u00e9clair", u"ezra"}},
        {"equal folded: code units decide", {u"abc", u"Abc", u"ABC", u"\u00e1bc"},
         {u"ABC", u"Abc", u"abc", u"\u00e1bc"}},
        {"Greek and Cyrillic", {u"\u03a9mega", u"\u03b1lpha", u"\u0411\u0422", u"\u0430\u0422"},
         {u"\u03b1lpha", u"\u03a9mega", u"\u0430\u0422", u"\u0411\u0422"}},
        {"a name after its beginning", {u"News 24", u"news", u"New"}, {u"New", u"news", u"News 24"}},
        {"empty and one", {u""}, {u""}},
    };
    for (const cCase& c : cases) {
        // The cases are const, so each list is copied before sorting it in place.
        tList texts = c.texts;
        sortForReading(texts);
        EXPECT_EQ(texts, c.sorted) << c.what;
    }
}
