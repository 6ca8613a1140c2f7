#pragma once
// The ordered addresses that one playback opens in turn. A channel's
// address is either a stream or an ASX playlist on a web server; a playlist
// is fetched and its ref addresses come first, in document order, followed
// by the channel's own address.

#include "playback/PlayFailure.h"

#include "kestrel/Exception.h"

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// "\"name\" at address", how the log names a channel.
std::string describeChannel(const std::u16string& name, const std::u16string& address);

// The playlist could not be fetched: the message is "can't download ASX
// file"; the cause is what the viewer is told.
class cPlayListFetchFailure : public kestrel::cException {
public:
    explicit cPlayListFetchFailure(const sPlayFailure& cause)
        : kestrel::cException(u"can't download ASX file"), mCause(cause)
    {
    }
    const sPlayFailure& cause() const { return mCause; }

private:
    sPlayFailure mCause;
};

class cPlayList {
public:
    // Builds the entries. Throws cPlayListFetchFailure ("can't download ASX
    // file") when the address is an ASX playlist that cannot be fetched.
    // Blocks for the whole fetch (bounded by the time-outs below).
    cPlayList(const std::u16string& url, const std::u16string& name, const std::u16string& description);
    // The same for a channel whose servers want these request headers
    // (name and value pairs, checked by whoever read them): the playlist
    // fetch sends them, and the player hands them to the media graph for
    // every request of the channel.
    using tRequestHeaders = std::vector<std::pair<std::string, std::string>>;
    cPlayList(const std::u16string& url, const std::u16string& name, const std::u16string& description,
              const tRequestHeaders& requestHeaders);
    virtual ~cPlayList();

    // The address in use and its headers change when a spare is taken
    // (on a player thread), while the main loop may read them: copies,
    // under a lock of their own.
    std::u16string getUrl() const;
    std::u16string getName() const { return mName; }
    std::u16string getDescription() const { return mDescription; }
    tRequestHeaders getRequestHeaders() const;

    // The entry at the current index; empty when there are no entries.
    std::u16string getCurrentEntry() const;
    // Moves to the next entry, wrapping to the first after the last.
    void advance();
    int getEntryCount() const { return static_cast<int>(mEntries.size()); }
    bool isEmpty() const { return mEntries.empty(); }
    int getCurrentIndex() const { return mCurrentIndex; }

    // True when the walk has come round to a fetched playlist's own
    // address, after its entries: the media framework cannot play the
    // document itself.
    bool isAtOwnPlaylist() const;
    // Fetches the playlist again (a live one may have changed) and starts
    // at its first entry. Throws like the constructor, leaving the entries
    // as they were. Same threads as the index: never with a load running.
    void refetch();

    // A channel's spare addresses: where its address does not play (any
    // failure before its first picture), the player moves on to the next
    // spare at once, and only when every one has failed does the channel
    // fail, with the first failure's reason. Set before the player takes
    // the playlist.
    // Each spare goes with the request headers its servers want.
    struct sSpare {
        std::u16string address;
        tRequestHeaders requestHeaders;
    };
    void setSpares(std::vector<sSpare> spares) { mSpares = std::move(spares); }
    bool hasSpareLeft() const { return mNextSpare < mSpares.size(); }
    // How many of the spares have been taken.
    size_t sparesTaken() const { return mNextSpare; }
    size_t spareCount() const { return mSpares.size(); }
    // Takes the next spare as the playlist's address (with its headers)
    // and starts over on it: an ASX spare is fetched (throwing like the
    // constructor, with the spare taken all the same). Same threads as the
    // index.
    void useNextSpare();

    // Told once, from a player thread, when the channel has shown its
    // first picture (a stream without video: has started), with the
    // address that did. Set before the player takes the playlist.
    using tPlayedListener = std::function<void(const std::u16string& address)>;
    void setPlayedListener(tPlayedListener listener) { mPlayedListener = std::move(listener); }
    const tPlayedListener& playedListener() const { return mPlayedListener; }

    // The largest playlist body read; anything beyond it is ignored.
    static constexpr size_t MaxBodySize = 1024 * 1024;
    // Each network step (connect, send, every read) gives up after this
    // long; the whole fetch after FetchDeadlineSeconds.
    static constexpr int NetworkTimeoutSeconds = 10;
    static constexpr int FetchDeadlineSeconds = 20;

    // True when the address names an ASX playlist: the text after its last
    // full stop is exactly "asx".
    static bool isAsxAddress(const std::u16string& url);

private:
    void reportFetchFailure(const std::string& why) const;
    void clearEntries();
    std::u16string download(const std::u16string& url);
    bool parseAsx(const std::u16string& text);
    void addEntry(const std::u16string& url);

    // Written by the constructor, and afterwards only where the index moves
    // (a spare taken replaces the address, headers and entries): the player
    // reads the entries from its load task and moves the index from its
    // event listener or play task, never two at once.
    mutable std::mutex mAddressLock;
    // mUrl and mRequestHeaders are written with mAddressLock held, only by
    // the threads that move the index, which read them without it.
    std::u16string mUrl;
    std::u16string mName;
    std::u16string mDescription;
    tRequestHeaders mRequestHeaders; // replaced with a spare's, as the index moves
    std::vector<std::u16string> mEntries;
    int mCurrentIndex = 0;
    std::vector<sSpare> mSpares;         // set before the player has the playlist
    size_t mNextSpare = 0;               // as the index
    tPlayedListener mPlayedListener;     // set before the player has the playlist
};
