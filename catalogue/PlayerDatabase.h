#pragma once
// The process-wide channel catalogue: the read-only SQLite file of channels
// (country, type, name, description, encoded stream address), the browser's
// queries over it, the current channel, the favourites kept in
// favorites.xml, and the start-up update that refreshes the file from the
// catalogue server.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalogue/CatchUp.h"
#include "catalogue/RequestHeaders.h"
#include "catalogue/SpareAddresses.h"
#include "kestrel/Utf8Rows.h"
#include "kestrel/Tasks.h"

struct sqlite3;
class cNameIndex;
class cNameIndexTask;

// What the update needs from the application, set by the application before
// runUpdate. Either may be empty (tests, tools).
struct cUpdateHooks {
    // Puts the catalogue-update scene on screen. Called once, on the update
    // thread, at the start of every update; it must not wait for the scene.
    // Empty: no scene is requested.
    std::function<void()> requestUpdateScene;
    // True once the application is shutting down; polled by the download
    // loop and the pauses, from the update thread. Empty: the application
    // object's terminating flag (kestrel::applicationIsTerminating()).
    std::function<bool()> isTerminating;
};

// Bounds of the update. The defaults are the program's; tests shorten them.
struct cUpdateLimits {
    // Connecting, sending and every single read of an answer.
    unsigned networkTimeoutMs = 10000;
    // Pause after a check that installed nothing (or failed), and after an
    // installation, so that the update scene stays readable.
    unsigned idlePauseMs = 2000;
    unsigned installedPauseMs = 1000;
    // Largest version answer and largest catalogue accepted.
    uint64_t maxVersionBytes = 4096;
    uint64_t maxCatalogueBytes = uint64_t(1) << 30;
    // Slowest catalogue download accepted, averaged over each window.
    uint64_t minCatalogueRate = 16 * 1024;
    unsigned rateWindowMs = 10000;
    // Redirections followed for the catalogue download (on the server's
    // own host) and for a list's address (anywhere on the web).
    int maxRedirects = 5;
    // The whole version check.
    unsigned versionDeadlineMs = 20000;
    // Each channel list: the whole download, and the largest list accepted
    // (after decompression).
    unsigned listDeadlineMs = 120000;
    uint64_t maxListBytes = uint64_t(256) << 20;
};

// How the last update ended (for diagnostics and tests; nothing in the
// program acts on it).
enum class eUpdateOutcome {
    NotRun,
    UpToDate,      // the server's version is not newer than dbversion, or
                   // the lists hold the rows already installed
    Installed,     // a checked catalogue replaced "database", dbversion
                   // raised (or, from lists, listsdigest stored)
    Failed,        // network, protocol, size, write or check failure
    NoTemporaryFile, // "tmpdb" could not be created
    Stopped,       // the application began terminating during the download
};

class cPlayerDatabase {
public:
    // Selection modes of the current channel.
    enum eMode { ModeCatalogue = 0, ModeFavourite = 1, ModeDirect = 2 };

    // Creates the object on the first call (closed, catalogue mode).
    static cPlayerDatabase* instance();
    // Deletes the object if it exists (saving the favourites) and forgets it.
    static void destroyInstance();

    // The application uses instance(); tests make objects of their own.
    cPlayerDatabase();
    // Saves the favourites into the folder given to open (only when open
    // had read them), then closes.
    virtual ~cPlayerDatabase();
    cPlayerDatabase(const cPlayerDatabase&) = delete;
    cPlayerDatabase& operator=(const cPlayerDatabase&) = delete;

    // --- start-up, on the initialisation thread -------------------------

    void setUpdateHooks(cUpdateHooks hooks);
    void setUpdateLimits(const cUpdateLimits& limits);
    // Runs update() on a task thread for the channel folder and waits until
    // it has finished. Returns update()'s result (false when stopped).
    bool runUpdate(const std::u16string& folder);
    // The update itself (task thread). Works in the folder given to
    // runUpdate; true on every path but a stop for termination. Its source
    // is the user's channel lists while the settings hold any (see
    // ChannelLists.h), otherwise the catalogue server.
    bool update();
    eUpdateOutcome lastUpdateOutcome() const { return mLastOutcome.load(); }
    // The programme guide addresses the lists named (their "#EXTM3U" line's
    // url-tvg), each once, from the last update from lists (the last good
    // copy of a list that failed); read after runUpdate has returned.
    const std::vector<std::string>& listGuideAddresses() const { return mListGuides; }
    // What went wrong in the last failed update, in English; empty otherwise.
    std::string lastUpdateError() const;

    // Loads the favourites of the channel folder and opens its "database"
    // read-only. False when "database" is missing or SQLite cannot open it.
    // A favorites.xml that exists but cannot be read leaves no favourites
    // and is not written back by the destructor.
    bool open(const std::u16string& folder);
    // Clears the favourites and the cached lists, forgets the folder and
    // closes the connection.
    void close();
    // After a refresh in the running program: the favourites saved (when
    // open had read them), the catalogue closed and opened again from the
    // folder, so that the queries answer from the newly installed file.
    // open()'s result; false leaves the object closed.
    bool reopen(const std::u16string& folder);
    // The channel folder given to open; empty while closed.
    const std::u16string& folder() const { return mFolder; }
    // True while a catalogue is open (open succeeded and nothing closed it).
    bool isOpen() const { return mConnection != nullptr; }
    // True once an update has installed a new catalogue.
    bool isNewCatalogue() const { return mNewCatalogue.load(); }

    // --- queries, main loop --------------------------------------------

    // Every distinct country / type, in reading order (ReadingOrder.h);
    // cached.
    const std::vector<std::u16string>& countries();
    const std::vector<std::u16string>& types();
    // The distinct names matching the filters ("*" = any) into out, in
    // reading order.
    // False only when the statement could not be prepared.
    bool names(const std::u16string& country, const std::u16string& type, std::vector<std::u16string>& out);
    // names("*", "*") as a list shows it (UTF-8 rows), made once per open
    // and shared, so that showing a whole catalogue copies nothing.
    std::shared_ptr<const cUtf8Rows> allNamesUtf8();
    // names(country, type) as a list shows it; for "*" and "*" the shared
    // rows of allNamesUtf8().
    std::shared_ptr<const cUtf8Rows> nameRows(const std::u16string& country, const std::u16string& type);
    // The typing search's index of every distinct name (NameSearch.h), in
    // the order of names("*", "*"). The first call after open starts
    // building it on a thread of its own; until it is there the result is
    // null and ready, when given, is kept and runs once on that thread when
    // it is (it must not block; the application hands it on to the main
    // loop). Null without an open catalogue.
    std::shared_ptr<const cNameIndex> nameIndex(std::function<void()> ready = {});

    void setCurrentCountry(const std::u16string& country);
    void setCurrentType(const std::u16string& type);
    void setCurrentName(const std::u16string& name);
    void selectFavourite(int index);
    // A stream opened directly (not in the catalogue): the current channel
    // is this name and plain address, with no description or headers,
    // until another channel is chosen.
    void selectDirect(const std::u16string& name, const std::u16string& address);

    eMode mode() const { return mMode; }
    const std::u16string& currentCountry() const { return mCurrentCountry; }
    const std::u16string& currentType() const { return mCurrentType; }
    std::u16string currentName() const;
    std::u16string currentDescription();
    // The decoded (plain ASCII) stream address of the current channel.
    std::u16string currentAddress();
    // The decoded address a catalogue channel plays first (before the
    // spare-address order), for a name under filters ("*" = any), as
    // currentAddress gives it once the channel is current; the current
    // channel stays as it is. Empty when there is no such channel.
    std::u16string channelAddress(const std::u16string& country, const std::u16string& type,
                                  const std::u16string& name);
    // Every decoded address of the current channel, each once, in the
    // order they are tried (SpareAddresses.h): the rows with its country,
    // type and name in table order ("*" matching any), the one that played
    // last moved to the front; at most MaxChannelAddresses. A favourite
    // has its own address first, then the other addresses of the
    // catalogue channel that holds it (same name, country and type), if
    // any does. Empty when the channel has no address. first, when given,
    // receives the address that comes first before that move, which names
    // the channel for rememberPlayedAddress.
    std::vector<std::u16string> currentAddresses(std::u16string* first = nullptr);
    static constexpr size_t MaxChannelAddresses = 8;
    // `played` played for the channel whose first address (as
    // currentAddresses tells it) is `first`: it is tried first
    // from now on (kept in the channel folder). Nothing happens while
    // closed.
    void rememberPlayedAddress(const std::u16string& first, const std::u16string& played);
    // The request headers of the current channel: the chosen favourite's
    // own, or the catalogue's for the current address.
    cRequestHeaders currentHeaders();
    // The request headers for one of the current channel's addresses
    // (currentAddresses): a favourite's own for its own address, otherwise
    // the catalogue's for that address.
    cRequestHeaders headersFor(const std::u16string& address);
    // The catalogue's headers for an address; none when the catalogue has
    // no headers table or no headers for it.
    cRequestHeaders catalogueHeaders(const std::u16string& address);
    // The channel's id in a programme guide (its list's tvg-id) for an
    // address; empty when the catalogue names none. Favourites and recent
    // channels find theirs through their address.
    std::string catalogueGuideId(const std::u16string& address);
    // How many minutes later than its guide says the channel at the address
    // shows its programmes (the list's tvg-shift); 0 for none.
    int catalogueGuideShiftMinutes(const std::u16string& address);
    static constexpr int MaxGuideShiftMinutes = 24 * 60;
    // What the channel's list says about playing its past programmes
    // (catalogue/CatchUp.h); empty when it says nothing.
    cCatchUp catalogueCatchUp(const std::u16string& address);
    // The channel's number on its list (tvg-chno) by name; 0 for none.
    // The first call after open reads every number (a list gives a few
    // thousand at most); cached until close.
    int channelNumber(const std::u16string& name);
    // The name of the channel with that number; empty when none has it.
    std::u16string channelWithNumber(int number);
    // True when the catalogue gives any channel a number.
    bool hasChannelNumbers();
    // The address of the channel's logo (its list's tvg-logo) by name;
    // empty when the list gives none.
    std::string channelLogo(const std::u16string& name);
    // True when the list gives any channel a logo; cached until close.
    bool hasChannelLogos();
    // Every logo address of the catalogue, each once (what the logo cache
    // fetches after a refresh).
    std::vector<std::string> allChannelLogos();

    // --- favourites, main loop -----------------------------------------

    // Appends a favourite unless one with the same (clear) address exists.
    // The headers are kept with it and sent whenever it plays.
    void addFavourite(const std::u16string& name, const std::u16string& description, const std::u16string& address,
                      const cRequestHeaders& headers = cRequestHeaders());
    // The favourite's headers; none for an index out of range.
    cRequestHeaders favouriteHeaders(int index) const;
    const std::vector<std::u16string>& favouriteNames() const { return mFavouriteNames; }
    // Reads folder + "/favorites.xml" into the (empty) lists. A missing file
    // is no favourites; a file that exists but cannot be read is false, with
    // a warning on standard error that says why.
    bool loadFavourites(const std::u16string& folder);
    // Writes folder + "/favorites.xml" beside the old one and renames it
    // over it; on failure the old file stays and the result is false.
    bool saveFavourites(const std::u16string& folder);

private:
    void saveAndClose();
    void runQuery(const char* statement, const std::vector<const std::u16string*>& values,
                  std::vector<std::u16string>& rows, bool firstRowOnly, bool* prepared = nullptr);
    // The first row of a "... where url = ?1" statement over a table keyed
    // by headersKey(address), its first `columns` columns as text; empty
    // when there is no such row or table.
    std::vector<std::string> addressRow(const char* statement, const std::u16string& address, int columns);
    std::u16string firstValue(const char* statement, const std::vector<const std::u16string*>& values);
    // Every row of a statement, its first `columns` columns as text.
    std::vector<std::vector<std::u16string>> allRows(const char* statement,
                                                     const std::vector<const std::u16string*>& values, int columns);
    // The decoded addresses of the catalogue's current channel, each once.
    std::vector<std::u16string> catalogueAddresses();
    std::vector<std::u16string> favouriteAddresses();
    const std::vector<std::u16string>& cachedList(const char* statement, std::vector<std::u16string>& cache);
    const std::vector<std::u16string>& allNames();
    bool favouriteChosen() const;
    void pause(unsigned milliseconds);
    bool terminating();
    void setOutcome(eUpdateOutcome outcome, const std::string& error);
    bool updateFromServer(const std::u16string& server);
    bool updateFromLists(const std::vector<std::u16string>& lists);

    // Start-up state, written on the initialisation thread before the main
    // loop uses the object (the first scene request orders the accesses).
    std::u16string mFolder;               // initialisation thread, then main loop
    sqlite3* mConnection = nullptr;       // initialisation thread, then main loop
    bool mFavouritesLoaded = false;       // initialisation thread, then main loop

    // Update state: written before the task starts and read after it has
    // finished by runUpdate's thread; used by the task thread in between.
    std::u16string mUpdateFolder;
    cUpdateHooks mHooks;
    cUpdateLimits mLimits;
    std::atomic<bool> mNewCatalogue{false};              // set by the update thread
    std::vector<std::string> mListGuides;                // update thread, then runUpdate's thread
    std::atomic<eUpdateOutcome> mLastOutcome{eUpdateOutcome::NotRun};
    mutable kestrel::cCriticalSection mErrorLock;
    std::string mLastError;                              // guarded by mErrorLock

    // Main loop only, after open.
    std::vector<std::u16string> mCountries;
    std::vector<std::u16string> mTypes;
    std::vector<std::u16string> mNames;
    std::shared_ptr<const cUtf8Rows> mNamesUtf8; // mNames as rows; null until asked
    bool mNumbersRead = false;                  // channel_number read since open
    std::unordered_map<std::u16string, int> mNumbers; // name -> number
    std::unordered_map<int, std::u16string> mNumbered; // number -> the first name that has it
    int mHasLogos = -1;                         // channel_logo has a row: -1 not asked since open, 0, 1
    std::unique_ptr<cNameIndexTask> mNameIndexTask; // made by nameIndex, ended by close
    std::vector<std::u16string> mFavouriteNames;
    std::vector<std::u16string> mFavouriteDescriptions;
    std::vector<std::u16string> mFavouriteAddresses; // encoded
    std::vector<cRequestHeaders> mFavouriteHeaders;  // one per favourite, mostly empty
    eMode mMode = ModeCatalogue;
    int mFavouriteIndex = -1;
    std::u16string mCurrentCountry;
    std::u16string mCurrentType;
    std::u16string mCurrentName;
    std::u16string mDirectName;    // ModeDirect
    std::u16string mDirectAddress; // ModeDirect, plain
    cPreferredAddresses mPreferred; // loaded by open, then main loop only
};
