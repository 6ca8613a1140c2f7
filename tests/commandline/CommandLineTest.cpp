// The player's command line: the forms it takes, what each stores in the
// settings, and the refusals that print one line and exit 2 without
// touching any file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include "commandline/CommandLine.h"
#include "commandline/KeyTable.h"
#include "commandline/SourceRules.h"
#include "kestrel/Unicode.h"
#include "state/Settings.h"
#include "tests/support/TempFolder.h"

using testsupport::cTempFolder;

namespace {

// Each test gets a fresh temporary folder that relative arguments resolve against. It holds two
// playlists (one with a space in its name), a guide, and a directory and a named pipe whose names
// end in .m3u. The settings singleton is reset around every test so that stored lists, servers or
// versions from one test never reach the next.
class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::ofstream(mFolder.file("my list.m3u")) << "#EXTM3U\n";
        std::ofstream(mFolder.file("other.m3u")) << "#EXTM3U\n";
        std::ofstream(mFolder.file("guide.xml")) << "<tv/>\n";
        // A directory named like a playlist exists but is not a regular file; the refusal cases
        // expect "not a plain file" for it.
        std::filesystem::create_directories(mFolder.file("folder.m3u"));
        // The FIFO is a second thing that exists without being a regular file, so the "not a plain
        // file" refusal is checked for a pipe as well as for a directory.
        mkfifo(mFolder.file("pipe.m3u").c_str(), 0600);
        // cSettings is a process-wide instance, so a reset here undoes any change made by an
        // earlier test in the same binary.
        cSettings::instance()->reset();
    }
    // Resetting again on the way out keeps later tests, including ones outside this fixture, from
    // seeing values stored here.
    void TearDown() override { cSettings::instance()->reset(); }

    // The arguments exclude the program name, and mFolder.path() is the folder that relative names
    // such as "other.m3u" or "./other.m3u" are resolved against.
    cCommandLine parse(const std::vector<std::string>& arguments) const
    {
        return parseCommandLine(arguments, mFolder.path());
    }

    cTempFolder mFolder;
};

} // namespace

// Each row gives the arguments and the action, --list entries, bare entries, server and language
// that parsing must produce for them.
TEST_F(CommandLineTest, FormsAndWhatTheyAskFor)
{
    const std::string list = mFolder.file("my list.m3u");
    const std::string other = mFolder.file("other.m3u");
    // lists holds what --list gave and added holds bare arguments. language defaults to empty so
    // that rows without --language can leave it out.
    struct cCase {
        std::vector<std::string> arguments;
        cCommandLine::eAction action;
        std::vector<std::string> lists; // --list
        std::vector<std::string> added; // bare
        std::string server;
        std::string language = {};
    };
    // Duplicate --list entries collapse to one, "--list=x" and "--list x" mix freely, and relative
    // names come back as absolute paths. Addresses keep their query strings unchanged, "--" ends
    // option parsing, a bracketed IPv6 host with a port is a valid server, and languages come back
    // in lower case.
    const cCase cases[] = {
        {{}, cCommandLine::Run, {}, {}, ""},
        {{"--help"}, cCommandLine::PrintHelp, {}, {}, ""},
        {{"-h"}, cCommandLine::PrintHelp, {}, {}, ""},
        {{"--version"}, cCommandLine::PrintVersion, {}, {}, ""},
        {{"--sources"}, cCommandLine::PrintSources, {}, {}, ""},
        {{"--list", list}, cCommandLine::Run, {list}, {}, ""},
        {{"--list=" + list, "--list", "other.m3u"}, cCommandLine::Run, {list, other}, {}, ""},
        {{"--list", list, "--list", list}, cCommandLine::Run, {list}, {}, ""},
        {{"--list", "https://tv.example/get.php?u=a&p=b"}, cCommandLine::Run, {"https://tv.example/get.php?u=a&p=b"},
         {}, ""},
        // What a file manager passes: a path or a file address.
        {{list}, cCommandLine::Run, {}, {list}, ""},
        {{"file://" + mFolder.path() + "/my%20list.m3u"}, cCommandLine::Run, {}, {list}, ""},
        {{"./other.m3u", "http://127.0.0.1:9/l.m3u"}, cCommandLine::Run, {}, {other, "http://127.0.0.1:9/l.m3u"}, ""},
        {{"--", "other.m3u"}, cCommandLine::Run, {}, {other}, ""},
        {{"--server", "tv.example:8080"}, cCommandLine::Run, {}, {}, "tv.example:8080"},
        {{"--server=https://tv.example/lists/"}, cCommandLine::Run, {}, {}, "https://tv.example/lists/"},
        {{"--server", "[::1]:8400"}, cCommandLine::Run, {}, {}, "[::1]:8400"},
        // A language of the files beside the program, in any letter case.
        {{"--language", "german"}, cCommandLine::Run, {}, {}, "", "german"},
        {{"--language=Portuguese", "--list", list}, cCommandLine::Run, {list}, {}, "", "portuguese"},
    };
    for (const cCase& c : cases) {
        // The trace reads like the typed command, e.g. " --server tv.example:8080" for that row,
        // so a failure shows which row broke.
        std::string shown;
        for (const std::string& argument : c.arguments) {
            shown += " " + argument;
        }
        SCOPED_TRACE("lumivex" + shown);
        const cCommandLine line = parse(c.arguments);
        // On a wrong action the parser's error text is printed too, since a refusal explains
        // itself there.
        EXPECT_EQ(line.action, c.action) << line.error;
        EXPECT_EQ(line.lists, c.lists);
        // Only --list replaces the stored lists; bare arguments leave replaceLists false, so they
        // are added to what is stored.
        EXPECT_EQ(line.replaceLists, !c.lists.empty());
        EXPECT_EQ(line.added, c.added);
        EXPECT_EQ(line.server, c.server);
        // replaceServer follows server being set the same way replaceLists follows lists.
        EXPECT_EQ(line.replaceServer, !c.server.empty());
        EXPECT_EQ(line.language, c.language);
        // A later start hands the language on to the running player.
        EXPECT_EQ(parse(toArguments(line)).language, c.language);
    }
}

// These cases go through handleCommandLine with a full argv, as main would pass it, so the exit
// status and both output streams can be checked.
TEST_F(CommandLineTest, RefusalsPrintOneLineAndTheUsageAndExit2WithoutTouchingAnyFile)
{
    // says is a substring that the error output must contain, not the whole message.
    struct cCase {
        std::vector<std::string> arguments;
        const char* says;
    };
    // Among these rows, port 99999 is out of the 0–65535 range, --server and --list together are
    // refused, --sources refuses any company, and a language given as a path is refused like an
    // unknown name. An empty --guide is "not a guide" while an empty --language is "no language".
    const cCase cases[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"-x"}, "unknown option -x"},
        {{"--list"}, "--list needs a file or an address"},
        {{"--server"}, "--server needs an address"},
        {{"--list", "missing.m3u"}, "no such file"},
        {{"missing.m3u"}, "no such file"},
        {{"--list", "folder.m3u"}, "not a plain file"},
        {{"pipe.m3u"}, "not a plain file"},
        {{"ftp://files.example/list.m3u"}, "not a file or an http or https address"},
        {{"file://otherhost/list.m3u"}, "not a local file address"},
        {{"--server", "not a host"}, "not a server address"},
        {{"--server", "tv.example:99999"}, "not a server address"},
        {{"--server", "ftp://tv.example/"}, "not a server address"},
        {{"--server", "tv.example", "--list", "other.m3u"}, "cannot be chosen together"},
        {{"--sources", "other.m3u"}, "give it alone"},
        {{"--help=yes"}, "takes no argument"},
        {{"--language"}, "--language needs a language"},
        {{"--language", "klingon"}, "no language \"klingon\" (there are: dutch, english, french, german"},
        {{"--language", "../language/german"}, "no language"},
        {{"--guide"}, "--guide needs a file or an address"},
        {{"--guide", "missing.xml"}, "no such file"},
        {{"--guide", "ftp://files.example/guide.xml"}, "not a file or an http or https address"},
        {{"--guide", ""}, "not a guide"},
        {{"--sources", "--guide", "guide.xml"}, "give it alone"},
        {{"--language", ""}, "no language"},
        {{"--sources", "--language", "german"}, "give it alone"},
    };
    // The settings file gets a sentinel content that is checked after every refusal has run,
    // proving none of them wrote it.
    const std::string settingsPath = mFolder.file("settings.xml");
    std::ofstream(settingsPath) << "untouched";
    for (const cCase& c : cases) {
        SCOPED_TRACE(c.says);
        // argv[0] is the program name, as main receives it; the pointers point into c.arguments,
        // which outlives the call.
        std::vector<const char*> argv = {"lumivex"};
        for (const std::string& argument : c.arguments) {
            argv.push_back(argument.c_str());
        }
        std::ostringstream out;
        std::ostringstream error;
        cCommandLine line;
        bool askedForSettings = false;
        // The callback is the only way handleCommandLine learns where the settings file is. A
        // refusal that never calls it cannot have read or written that file.
        const int status = handleCommandLine(
            static_cast<int>(argv.size()), argv.data(), mFolder.path(),
            [&] {
                askedForSettings = true;
                return kestrel::fromUtf8(settingsPath);
            },
            out, error, line);
        // Every refusal exits with 2, none with 0 or 1.
        EXPECT_EQ(status, 2);
        // Refusals write only to the error stream, never to the normal output.
        EXPECT_EQ(out.str(), "");
        EXPECT_NE(error.str().find(c.says), std::string::npos) << error.str();
        // One line, then the help's first line.
        EXPECT_EQ(error.str().rfind("lumivex: ", 0), 0u) << error.str();
        // Everything after the first newline must be exactly the usage line and a newline, so the
        // message itself is a single line.
        EXPECT_EQ(error.str().substr(error.str().find('\n') + 1), usageLine() + "\n");
        // The usage printed after a refusal is the first line of the full help, not a separate
        // text.
        EXPECT_EQ(helpText().substr(0, usageLine().size() + 1), usageLine() + "\n");
        // The check must refuse before asking where the settings are.
        EXPECT_FALSE(askedForSettings);
    }
    // Reading the file back after the loop proves the sentinel survived all refusals.
    std::ifstream in(settingsPath);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "untouched");
}

// applyCommandLine returns whether it changed the settings; each step below checks both that
// result and what is stored.
TEST_F(CommandLineTest, WhatEachFormStores)
{
    cSettings& settings = *cSettings::instance();
    const std::string list = mFolder.file("my list.m3u");
    const std::string other = mFolder.file("other.m3u");
    // A nonzero dbversion is stored first, so that --server can be seen resetting it to 0.
    settings.setInteger(u"dbversion", 12);

    // A start without arguments changes nothing.
    EXPECT_FALSE(applyCommandLine(parse({}), settings));

    // --list replaces the stored lists; the server stays as it was.
    EXPECT_TRUE(applyCommandLine(parse({"--list", list}), settings));
    // Stored lists are UTF-16 strings, hence the fromUtf8 on the expected path.
    EXPECT_EQ(settings.getLists(), std::vector<std::u16string>{kestrel::fromUtf8(list)});
    // Replacing the lists leaves the server at its default.
    EXPECT_EQ(settings.getServer(), cSettings::DefaultServer);

    // A bare list is added once, however often it is opened.
    EXPECT_TRUE(applyCommandLine(parse({other}), settings));
    // Opening the same list again finds it stored and reports no change.
    EXPECT_FALSE(applyCommandLine(parse({other}), settings));
    // Added lists keep their order: the --list entry first, the bare one after it.
    EXPECT_EQ(settings.getLists(), (std::vector<std::u16string>{kestrel::fromUtf8(list), kestrel::fromUtf8(other)}));
    // --list replaces the lists whole, even when its entry was already among them.
    EXPECT_TRUE(applyCommandLine(parse({"--list", other}), settings));
    EXPECT_EQ(settings.getLists(), std::vector<std::u16string>{kestrel::fromUtf8(other)});

    // --server drops the lists and the installed version, so that the
    // server's catalogue is installed whatever its number.
    settings.setString(u"listsdigest", u"abc");
    // A new server empties the lists, sets dbversion to 0 and removes listsdigest.
    EXPECT_TRUE(applyCommandLine(parse({"--server", "https://tv.example/lists/"}), settings));
    EXPECT_TRUE(settings.getLists().empty());
    EXPECT_EQ(settings.getServer(), u"https://tv.example/lists/");
    // The default -1 would show up if the key were removed instead of being set to 0.
    EXPECT_EQ(settings.getInteger(u"dbversion", -1), 0);
    EXPECT_EQ(settings.getString(u"listsdigest", u"absent"), u"absent");
    // The same server again keeps what it installed.
    settings.setInteger(u"dbversion", 4);
    // Giving the stored server again is not a change, so the version installed since (4) stays.
    EXPECT_FALSE(applyCommandLine(parse({"--server", "https://tv.example/lists/"}), settings));
    EXPECT_EQ(settings.getInteger(u"dbversion", -1), 4);

    // --language stores the language; the same again changes nothing.
    EXPECT_EQ(settings.getLanguage(), u"english");
    // Stored languages are lower case.
    EXPECT_TRUE(applyCommandLine(parse({"--language", "french"}), settings));
    EXPECT_EQ(settings.getLanguage(), u"french");
    // "French" matches the stored "french", so nothing changes.
    EXPECT_FALSE(applyCommandLine(parse({"--language", "French"}), settings));
    // A language change leaves the installed version alone, unlike a server change.
    EXPECT_EQ(settings.getInteger(u"dbversion", -1), 4);

    // With no lists stored, sourcesText prints the server alone, without a note.
    EXPECT_EQ(sourcesText(settings), "server: https://tv.example/lists/\n");
    EXPECT_TRUE(applyCommandLine(parse({list}), settings));
    // Once a list is stored, the server line says it is not used.
    EXPECT_EQ(sourcesText(settings),
              "list 1: " + list + "\nserver: https://tv.example/lists/ (not used while lists are stored)\n");

    // --guide replaces the stored guides, keeps the lists, and a later
    // start hands it on to the running player as it was given.
    const std::string guide = mFolder.file("guide.xml");
    // Both --guide forms may be mixed; the relative guide resolves to an absolute path and the
    // address is kept as given.
    const cCommandLine guides = parse({"--guide", "guide.xml", "--guide=https://tv.example/guide.xml.gz"});
    EXPECT_EQ(guides.guides, (std::vector<std::string>{guide, "https://tv.example/guide.xml.gz"}));
    // toArguments and parseCommandLine round-trip the guides unchanged.
    EXPECT_EQ(parse(toArguments(guides)).guides, guides.guides);
    EXPECT_TRUE(applyCommandLine(guides, settings));
    // The same guides a second time are no change.
    EXPECT_FALSE(applyCommandLine(guides, settings));
    EXPECT_EQ(settings.getGuides(),
              (std::vector<std::u16string>{kestrel::fromUtf8(guide), u"https://tv.example/guide.xml.gz"}));
    // Storing guides leaves the lists as they were.
    EXPECT_EQ(settings.getLists(), std::vector<std::u16string>{kestrel::fromUtf8(list)});
    // sourcesText prints lists, then the server, then guides, each numbered from 1.
    EXPECT_EQ(sourcesText(settings), "list 1: " + list +
                                         "\nserver: https://tv.example/lists/ (not used while lists are stored)\n"
                                         "guide 1: " + guide + "\nguide 2: https://tv.example/guide.xml.gz\n");
    // --guide replaces all guides rather than adding to them.
    EXPECT_TRUE(applyCommandLine(parse({"--guide", "https://tv.example/guide.xml.gz"}), settings));
    EXPECT_EQ(settings.getGuides(), std::vector<std::u16string>{u"https://tv.example/guide.xml.gz"});
}

// Settings are saved and then reset in memory, so --sources can only get its output from reading
// the file through the callback.
TEST_F(CommandLineTest, SourcesAreReadFromTheSettingsFile)
{
    cSettings& settings = *cSettings::instance();
    // The '&' in this address must come back unchanged after the save and the read.
    settings.setLists({u"http://tv.example/a.m3u?x=1&y=2"});
    ASSERT_TRUE(settings.save(kestrel::fromUtf8(mFolder.file("settings.xml"))));
    settings.reset();
    // No other argument may come with --sources, or it is refused.
    const char* argv[] = {"lumivex", "--sources"};
    std::ostringstream out;
    std::ostringstream error;
    cCommandLine line;
    EXPECT_EQ(handleCommandLine(2, argv, mFolder.path(),
                                [this] { return kestrel::fromUtf8(mFolder.file("settings.xml")); }, out, error,
                                line),
              0);
    // Only the list was saved, so the server printed is the default, with the note that lists hide
    // it.
    EXPECT_EQ(out.str(), "list 1: http://tv.example/a.m3u?x=1&y=2\nserver: " +
                             kestrel::toUtf8(cSettings::DefaultServer) + " (not used while lists are stored)\n");
    EXPECT_EQ(error.str(), "");
}

// The sources scene changes the stored sources by the command line's rules:
// each refusal comes as its kind (the scene says it in the user's
// language) and stores nothing; accepted entries join the stored ones once.
TEST_F(CommandLineTest, EntriesOfTheSourcesSceneAreCheckedAndStoredByTheSameRules)
{
    // storeServer, addStoredSource and removeStoredSource change the stored sources directly,
    // without a command line.
    cSettings& settings = *cSettings::instance();
    const std::string list = mFolder.file("my list.m3u");
    using R = eSourceRefusal;
    // stored is check.source, which holds the resolved entry even on a refusal, e.g. missing.m3u
    // comes back as an absolute path.
    struct cCase {
        eStoredKind kind;
        std::string given;
        R refusal;
        std::string stored; // what the check gives as the source
    };
    const cCase cases[] = {
        {eStoredKind::List, "", R::Empty, ""},
        {eStoredKind::List, "two\nlines", R::NotText, "two\nlines"},
        {eStoredKind::List, "ftp://files.example/list.m3u", R::NotAddress, "ftp://files.example/list.m3u"},
        {eStoredKind::List, "file://otherhost/list.m3u", R::NotLocalFileAddress, "file://otherhost/list.m3u"},
        {eStoredKind::List, "missing.m3u", R::NoSuchFile, mFolder.file("missing.m3u")},
        {eStoredKind::Guide, "folder.m3u", R::NotPlainFile, mFolder.file("folder.m3u")},
        {eStoredKind::List, "pipe.m3u", R::NotPlainFile, mFolder.file("pipe.m3u")},
        {eStoredKind::Server, "not a host", R::NotServer, "not a host"},
        {eStoredKind::Server, "tv.example:99999", R::NotServer, "tv.example:99999"},
        {eStoredKind::List, "my list.m3u", R::None, list},
        {eStoredKind::List, "file://" + list, R::AlreadyStored, list},
        {eStoredKind::List, "http://tv.example/list.m3u", R::None, "http://tv.example/list.m3u"},
        {eStoredKind::Guide, "guide.xml", R::None, mFolder.file("guide.xml")},
        {eStoredKind::Guide, "guide.xml", R::AlreadyStored, mFolder.file("guide.xml")},
    };
    for (const cCase& c : cases) {
        SCOPED_TRACE(c.given);
        // Servers take no folder, since a server is never resolved as a path; lists and guides
        // resolve relative names against the temporary folder.
        const sSourceCheck check = c.kind == eStoredKind::Server ? storeServer(settings, c.given)
                                                                 : addStoredSource(settings, c.kind, c.given,
                                                                                   mFolder.path());
        EXPECT_EQ(check.refusal, c.refusal);
        EXPECT_EQ(check.source, c.stored);
    }
    // Only the rows refused with None were stored, in the order given. Both server rows were
    // refused, so the server is still the default.
    EXPECT_EQ(settings.getLists(),
              (std::vector<std::u16string>{kestrel::fromUtf8(list), u"http://tv.example/list.m3u"}));
    EXPECT_EQ(settings.getGuides(), (std::vector<std::u16string>{kestrel::fromUtf8(mFolder.file("guide.xml"))}));
    EXPECT_EQ(settings.getServer(), cSettings::DefaultServer);

    // Removing: a stored list goes, one that is not stored is refused, the
    // server is never removed.
    EXPECT_TRUE(removeStoredSource(settings, eStoredKind::List, "http://tv.example/list.m3u"));
    EXPECT_FALSE(removeStoredSource(settings, eStoredKind::List, "http://tv.example/list.m3u"));
    // Removing the stored server is refused even with its exact value.
    EXPECT_FALSE(removeStoredSource(settings, eStoredKind::Server, kestrel::toUtf8(settings.getServer())));
    EXPECT_EQ(settings.getLists(), (std::vector<std::u16string>{kestrel::fromUtf8(list)}));

    // The store keeps at most so many lists.
    std::vector<std::u16string> full;
    // The store is filled to exactly MaxLists entries, each address distinct.
    for (int i = 0; i < cSettings::MaxLists; ++i) {
        full.push_back(u"http://tv.example/" + kestrel::fromUtf8(std::to_string(i)) + u".m3u");
    }
    settings.setLists(full);
    // One more list is refused as TooMany, and the following check shows the lists are left
    // unchanged.
    EXPECT_EQ(addStoredSource(settings, eStoredKind::List, "http://tv.example/one-more.m3u", mFolder.path()).refusal,
              R::TooMany);
    EXPECT_EQ(settings.getLists(), full);

    // A server replaces the lists (they would hide it) and forgets the
    // installed version, as --server does.
    settings.setInteger(u"dbversion", 7);
    // A valid server through the scene empties the lists and resets dbversion, just as --server
    // did above.
    EXPECT_EQ(storeServer(settings, "tv.example:8080").refusal, R::None);
    EXPECT_EQ(settings.getServer(), u"tv.example:8080");
    EXPECT_TRUE(settings.getLists().empty());
    EXPECT_EQ(settings.getInteger(u"dbversion", -1), 0);
}

// A bare argument that is a stream, not a channel list, plays at once and
// is never stored; --list keeps whatever it is given as a list.
TEST_F(CommandLineTest, StreamsOpenedDirectlyArePlayedNotStored)
{
    // This file holds segment tags and a segment but no #EXTINF entry; the bare case expects it
    // taken as a stream and refused.
    std::ofstream(mFolder.file("live.m3u8")) << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:6\nseg1.ts\n";
    // The same extension, but an #EXTINF entry with an address, so the bare case expects a list
    // that is added.
    std::ofstream(mFolder.file("channels.m3u8")) << "#EXTM3U\n#EXTINF:-1,News\nhttp://tv.example/news\n";
    // The bare case expects this file refused as a stream, and the --play case refuses it as not a
    // stream's address.
    std::ofstream(mFolder.file("movie.mp4")) << "not really";
    struct cCase {
        std::vector<std::string> arguments;
        std::vector<std::string> streams;
        std::vector<std::string> added;
        std::vector<std::string> lists;
        // A null refusal means parsing must succeed; otherwise the error must contain this text.
        const char* refusal = nullptr;
    };
    // Remote .m3u8 and .MP4 addresses (upper case, with a query) become streams, while a remote
    // .m3u is added as a list. --play takes any http address, and --list keeps even a stream's
    // address as a list.
    const cCase cases[] = {
        {{"http://tv.example/live/news.m3u8"}, {"http://tv.example/live/news.m3u8"}, {}, {}},
        {{"https://tv.example/clip.MP4?token=1"}, {"https://tv.example/clip.MP4?token=1"}, {}, {}},
        {{"--play", "http://tv.example/any"}, {"http://tv.example/any"}, {}, {}},
        {{"http://tv.example/list.m3u"}, {}, {"http://tv.example/list.m3u"}, {}},
        {{"--list", "http://tv.example/list.m3u8"}, {}, {}, {"http://tv.example/list.m3u8"}},
        {{"--list", "live.m3u8"}, {}, {}, {mFolder.file("live.m3u8")}},
        // A local list named .m3u8 stays a list; local streams are refused.
        {{"channels.m3u8"}, {}, {mFolder.file("channels.m3u8")}, {}},
        {{"live.m3u8"}, {}, {}, {}, "is a stream, not a channel list"},
        {{"movie.mp4"}, {}, {}, {}, "is a stream, not a channel list"},
        {{"--play", "movie.mp4"}, {}, {}, {}, "not a stream's address"},
        {{"--play"}, {}, {}, {}, "option --play needs a stream's address"},
    };
    for (const cCase& c : cases) {
        // Every row has at least one argument, so front() is defined.
        SCOPED_TRACE(c.arguments.front());
        const cCommandLine parsed = parse(c.arguments);
        if (c.refusal != nullptr) {
            // ASSERT stops the row here, since checking the error text on a parse that did not
            // refuse means nothing.
            ASSERT_EQ(parsed.action, cCommandLine::Refuse);
            EXPECT_NE(parsed.error.find(c.refusal), std::string::npos) << parsed.error;
            continue;
        }
        ASSERT_EQ(parsed.action, cCommandLine::Run) << parsed.error;
        EXPECT_EQ(parsed.streams, c.streams);
        EXPECT_EQ(parsed.added, c.added);
        EXPECT_EQ(parsed.lists, c.lists);
    }
    // Handed to a running player as --play; nothing of it is stored.
    const cCommandLine stream = parse({"http://tv.example/live/news.m3u8"});
    // A stream is handed on as "--play" and its address, not as a bare argument.
    EXPECT_EQ(toArguments(stream), (std::vector<std::string>{"--play", "http://tv.example/live/news.m3u8"}));
    // The folder does not matter for an absolute address, so "/" works as well as the temporary
    // folder.
    EXPECT_EQ(parseCommandLine(toArguments(stream), "/").streams, stream.streams);
    // A stream changes no setting, so nothing is stored and the lists stay empty.
    EXPECT_FALSE(applyCommandLine(stream, *cSettings::instance()));
    EXPECT_TRUE(cSettings::instance()->getLists().empty());

    // The name it is shown under.
    EXPECT_EQ(streamName("http://tv.example/live/news.m3u8?token=1"), "news");
    // With no path segment, the host is the name, with or without a trailing slash.
    EXPECT_EQ(streamName("https://tv.example/"), "tv.example");
    EXPECT_EQ(streamName("http://tv.example"), "tv.example");
    // Percent escapes are decoded, so "Morning%20Show.ts" is shown as "Morning Show".
    EXPECT_EQ(streamName("http://tv.example/a/b/Morning%20Show.ts"), "Morning Show");
}

// One table of keys: the help is made from it, and the README's key column
// names every key of each scene's row.
TEST(KeyTable, TheHelpAndTheReadmeNameEveryKeyOfEachScene)
{
    // The help and the README are checked against the same sceneKeys() table.
    const std::string help = helpText();
    // LUMIVEX_SOURCE_DIR must be defined by the build, so the test reads the README at the root of
    // the sources.
    std::ifstream file(std::string(LUMIVEX_SOURCE_DIR) + "/README.md");
    ASSERT_TRUE(file) << "README.md";
    std::vector<std::string> rows;
    for (std::string line; std::getline(file, line);) {
        // Only lines starting with "| " are kept, i.e. the README's table rows.
        if (line.rfind("| ", 0) == 0) {
            rows.push_back(line);
        }
    }
    // A key is named when it stands as a word of its own: "G" in "G opens",
    // not in "Guide".
    const auto names = [](const std::string& text, const std::string& key) {
        // The search resumes one past each hit, so every occurrence is tried. "G" in "Guide" fails
        // because 'u' follows it, while "G" in "G opens" passes.
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
            // The cast keeps isalnum away from negative char values, on which it is undefined.
            const auto isWordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
            const bool before = at == 0 || !isWordChar(text[at - 1]);
            const bool after = at + key.size() == text.size() || !isWordChar(text[at + key.size()]);
            if (before && after) {
                return true;
            }
        }
        return false;
    };
    // The table has exactly seven scenes, so adding or removing one must update this count.
    EXPECT_EQ(sceneKeys().size(), 7u);
    for (const sSceneKeys& scene : sceneKeys()) {
        // The help holds the scene's name and its text, wrapped.
        std::string flatHelp;
        // Collapsing all whitespace to single spaces lets text wrapped across help lines match the
        // table's one-line text.
        for (std::istringstream words(help); words;) {
            std::string word;
            if (words >> word) {
                flatHelp += (flatHelp.empty() ? "" : " ") + word;
            }
        }
        EXPECT_NE(flatHelp.find(std::string(scene.scene) + " " + scene.text), std::string::npos) << scene.scene;

        // The README's row of the scene: its last cell is the key column.
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const std::string& line) {
            // The row is the one whose first cell starts with the scene's readmeRow.
            return line.rfind(std::string("| ") + scene.readmeRow, 0) == 0;
        });
        ASSERT_NE(row, rows.end()) << "no README row for " << scene.readmeRow;
        // Searching from size()-2 skips the row's closing '|', so for a row ending in '|' this
        // finds the bar before the last cell.
        const size_t lastBar = row->find_last_of('|', row->size() - 2);
        // The key column keeps the closing " |", which the word-boundary check ignores.
        const std::string keyColumn = row->substr(lastBar + 1);
        for (const char* key : scene.keys) {
            // Each key must appear as a word both in the scene's help text and in its README key
            // column.
            EXPECT_TRUE(names(scene.text, key)) << scene.scene << ": the help's text does not name " << key;
            EXPECT_TRUE(names(keyColumn, key)) << scene.readmeRow << ": the README's key column does not name " << key;
        }
    }
    // The help ends with the keys, no line of them wider than a terminal.
    ASSERT_GE(help.size(), keysHelpText().size());
    // The help text's last part is keysHelpText() character for character.
    EXPECT_EQ(help.substr(help.size() - keysHelpText().size()), keysHelpText());
    for (std::istringstream lines(keysHelpText()); lines;) {
        std::string line;
        if (std::getline(lines, line)) {
            // No line of the keys help may exceed 79 characters.
            EXPECT_LE(line.size(), 79u) << line;
        }
    }
}

