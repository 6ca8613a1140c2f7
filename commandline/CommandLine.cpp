/*
 * Turns the program's arguments into a cCommandLine and acts on it. handleCommandLine copies argv
 * without the program name and passes it to parseCommandLine. parseCommandLine runs each source
 * through the source rules and returns either a Refuse with one line or the lists, guides, server,
 * streams and language it collected. The print-and-exit actions are answered at once. For a Run,
 * applyCommandLine writes the result into the settings, or toArguments rebuilds it as arguments.
 * Parsing only reads the file system and the language folder; in this file the settings are
 * changed only by applyCommandLine.
 */
#include "commandline/CommandLine.h"

#include "commandline/KeyTable.h"
#include "commandline/SourceRules.h"

#include <algorithm>
#include <filesystem>
#include <ostream>

#include <sys/stat.h>

#include "fetch/Fetch.h"
#include "kestrel/Exception.h"
#include "kestrel/System.h"
#include "kestrel/Unicode.h"
#include "state/Language.h"
#include "state/Settings.h"

#ifndef LUMIVEX_VERSION
// A build that defines LUMIVEX_VERSION overrides this; otherwise --version prints "lumivex 0".
#define LUMIVEX_VERSION "0"
#endif

namespace {

// A list's or a guide's source as it is stored, or false with the line
// that says why not.
bool normaliseSource(const std::string& given, const std::string& workingFolder, std::string& source,
                     std::string& error, const char* what = "list")
{
    // The what word only changes the wording of a refusal line, as in "not a guide" instead of
    // "not a list". The check itself is the same for lists and guides: a web address comes back
    // unchanged, a local path absolute and normalised.
    const sSourceCheck check = checkSource(given, workingFolder);
    if (check.refusal != eSourceRefusal::None) {
        error = sourceRefusalLine(check, given, what);
        return false;
    }
    source = check.source;
    return true;
}

// The language file name for NAME as given ("German" is "german"). False
// with the reason when the program has no file of that name.
bool languageName(const std::string& given, std::string& language, std::string& error)
{
    // Only ASCII letters are lowered, so "German" becomes "german" while every other byte is
    // compared as typed.
    language = given;
    std::transform(language.begin(), language.end(), language.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    std::vector<std::u16string> languages;
    try {
        // The names come from the language files beside the program. If the application path
        // cannot be found, the list stays empty and every name is refused with "there are: none".
        languages = availableLanguages(kestrel::cSystem::getApplicationPath());
    } catch (const kestrel::cException&) {
        // No application folder: no language can be checked, none is taken.
    }
    std::string names;
    for (const std::u16string& name : languages) {
        if (kestrel::toUtf8(name) == language) {
            return true;
        }
        // The names seen so far collect into the refusal line; the loop returns at the first
        // match, so this list is only complete when nothing matches.
        names += (names.empty() ? "" : ", ") + kestrel::toUtf8(name);
    }
    error = "no language \"" + given + "\" (there are: " + (names.empty() ? "none" : names) + ")";
    return false;
}

// Converts each UTF-8 string to the UTF-16 form the settings take, keeping order and duplicates.
std::vector<std::u16string> wide(const std::vector<std::string>& texts)
{
    std::vector<std::u16string> result;
    for (const std::string& text : texts) {
        result.push_back(kestrel::fromUtf8(text));
    }
    return result;
}

} // namespace

std::string usageLine()
{
    return "Usage: lumivex [--list LIST]... [--server ADDRESS] [--guide GUIDE]... [--language NAME] "
           "[--play STREAM]... [LIST]...";
}

// The help ends with the "Keys:" part built from the key table, so no key is described in this
// text.
std::string helpText()
{
    return usageLine() + "\n"
                         "Watch internet television from a catalogue server or from your own M3U lists.\n"
                         "\n"
                         "  --list LIST        watch the channels of this M3U list; repeat it for several\n"
                         "                     lists; they replace the stored lists\n"
                         "  --server ADDRESS   take the catalogue from this server (host:port, or a base\n"
                         "                     address http://... or https://...); the stored lists are\n"
                         "                     dropped\n"
                         "  LIST               add this list to the stored ones (what \"Open with\" passes);\n"
                         "                     the address of a stream (an HLS .m3u8, a media file's\n"
                         "                     address) plays at once instead, as --play does\n"
                         "  --play STREAM      play this stream at once (http:// or https://); it joins\n"
                         "                     the recent channels and is never stored as a list\n"
                         "  --guide GUIDE      read what is on from this XMLTV programme guide (a file or\n"
                         "                     an http:// or https:// address, gzip too) besides the\n"
                         "                     guides the lists name; repeat it for several; they\n"
                         "                     replace the stored guides\n"
                         "  --language NAME    show the player in this language from now on: english,\n"
                         "                     german, french, ... (without it, the first start takes\n"
                         "                     the desktop's language)\n"
                         "  --sources          print the stored server, lists and guides, then exit\n"
                         "  --help             print this help, then exit\n"
                         "  --version          print the version, then exit\n"
                         "\n"
                         "A LIST is an M3U or M3U8 file (a path or a file:// address) or an http:// or\n"
                         "https:// address; compressed (gzip) lists are read too. The sources are stored\n"
                         "in settings.xml and read again at every start; without options the player\n"
                         "starts on what is stored.\n"
                         "\n" +
           keysHelpText();
}

std::string versionText()
{
    return std::string("lumivex ") + LUMIVEX_VERSION + "\n";
}

// Lists are numbered from 1 in stored order. The server line is always printed, marked unused when
// any list is stored; guides follow, numbered the same way. An empty store prints the server line
// alone.
std::string sourcesText(const cSettings& settings)
{
    const std::vector<std::u16string> lists = settings.getLists();
    std::string text;
    for (size_t i = 0; i < lists.size(); ++i) {
        text += "list " + std::to_string(i + 1) + ": " + kestrel::toUtf8(lists[i]) + "\n";
    }
    text += "server: " + kestrel::toUtf8(settings.getServer());
    text += lists.empty() ? "\n" : " (not used while lists are stored)\n";
    const std::vector<std::u16string> guides = settings.getGuides();
    for (size_t i = 0; i < guides.size(); ++i) {
        text += "guide " + std::to_string(i + 1) + ": " + kestrel::toUtf8(guides[i]) + "\n";
    }
    return text;
}

cCommandLine parseCommandLine(const std::vector<std::string>& arguments, const std::string& workingFolder)
{
    cCommandLine result;
    // refuse wipes everything gathered so far, so a refusal carries only its action and error
    // line; it returns that copy for the caller to return at once.
    const auto refuse = [&result](const std::string& why) {
        result = cCommandLine();
        result.action = cCommandLine::Refuse;
        result.error = why;
        return result;
    };
    bool optionsEnded = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // A bare argument is taken as a source. That covers anything after "--", a word not
        // starting with '-', and a lone "-", which is read as a file name. An empty argument is
        // also bare, and the source check refuses it as empty.
        if (optionsEnded || argument.empty() || argument[0] != '-' || argument == "-") {
            std::string source;
            std::string error;
            if (!normaliseSource(argument, workingFolder, source, error)) {
                return refuse(error);
            }
            // The test runs on the normalised source, so a relative path is already absolute here.
            // A local file counts as a stream when its name has a media extension or its head
            // holds HLS tags; such a file is refused below.
            if (isStreamSource(source)) {
                // A stream is played, never stored as a list; the player
                // reads streams from the network only.
                if (!isWebAddress(source)) {
                    return refuse(source + " is a stream, not a channel list; the player plays streams from "
                                           "http:// or https:// addresses only (--list reads it as a list)");
                }
                // A repeated source is kept once, at its first position; lists, guides and --play
                // streams below do the same.
                if (std::find(result.streams.begin(), result.streams.end(), source) == result.streams.end()) {
                    result.streams.push_back(source);
                }
                continue;
            }
            if (std::find(result.added.begin(), result.added.end(), source) == result.added.end()) {
                result.added.push_back(source);
            }
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = argument;
        std::string value;
        bool hasValue = false;
        // Only long options split at '='. "--list=a.m3u" gives the name "--list" and the value
        // "a.m3u", while "-h=x" stays whole and ends as "unknown option -h=x". An empty value
        // after '=' still counts as given.
        const size_t equals = argument.find('=');
        if (argument.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
            hasValue = true;
        }
        // takeValue consumes the next argument whatever it looks like, so "--list --help" reads
        // "--help" as a list source. It advances i, so the outer loop skips the value.
        const auto takeValue = [&]() -> bool {
            if (hasValue) {
                return true;
            }
            if (i + 1 >= arguments.size()) {
                return false;
            }
            value = arguments[++i];
            return true;
        };
        // Help and version return at once, and arguments after them are not checked. "--help
        // --nonsense" prints the help, while "--nonsense --help" is refused at the unknown option.
        if (name == "--help" || name == "-h") {
            if (hasValue) {
                return refuse("option " + name + " takes no argument");
            }
            result.action = cCommandLine::PrintHelp;
            return result;
        }
        if (name == "--version") {
            if (hasValue) {
                return refuse("option " + name + " takes no argument");
            }
            result.action = cCommandLine::PrintVersion;
            return result;
        }
        if (name == "--sources") {
            if (hasValue) {
                return refuse("option " + name + " takes no argument");
            }
            // Unlike help, --sources keeps reading, so that the check after the loop can refuse it
            // when anything else was given.
            result.action = cCommandLine::PrintSources;
            continue;
        }
        if (name == "--list") {
            if (!takeValue()) {
                return refuse("option --list needs a file or an address");
            }
            std::string source;
            std::string error;
            if (!normaliseSource(value, workingFolder, source, error)) {
                return refuse(error);
            }
            result.replaceLists = true;
            if (std::find(result.lists.begin(), result.lists.end(), source) == result.lists.end()) {
                result.lists.push_back(source);
            }
            continue;
        }
        if (name == "--guide") {
            if (!takeValue()) {
                return refuse("option --guide needs a file or an address");
            }
            std::string source;
            std::string error;
            if (!normaliseSource(value, workingFolder, source, error, "guide")) {
                return refuse(error);
            }
            result.replaceGuides = true;
            if (std::find(result.guides.begin(), result.guides.end(), source) == result.guides.end()) {
                result.guides.push_back(source);
            }
            continue;
        }
        if (name == "--play") {
            if (!takeValue()) {
                return refuse("option --play needs a stream's address");
            }
            // A --play value skips the source check and is kept as written. It must be a web
            // address and may hold no space, tab or line break.
            if (!isWebAddress(value) || value.find_first_of(" \t\r\n") != std::string::npos) {
                return refuse("not a stream's address (http://... or https://...): \"" + value + "\"");
            }
            if (std::find(result.streams.begin(), result.streams.end(), value) == result.streams.end()) {
                result.streams.push_back(value);
            }
            continue;
        }
        if (name == "--server") {
            if (!takeValue()) {
                return refuse("option --server needs an address");
            }
            if (!isServerAddress(value)) {
                return refuse("not a server address (host:port, or http://... or https://...): \"" + value + "\"");
            }
            // A later --server replaces an earlier one, so only the last value is kept.
            result.replaceServer = true;
            result.server = value;
            continue;
        }
        if (name == "--language") {
            if (!takeValue()) {
                return refuse("option --language needs a language");
            }
            std::string error;
            // A repeated --language overwrites result.language, so the last valid name wins.
            if (!languageName(value, result.language, error)) {
                return refuse(error);
            }
            continue;
        }
        return refuse("unknown option " + name);
    }
    // A server given with --list or with bare lists is refused. Streams may come with a server,
    // since they are never stored.
    if (result.replaceServer && (result.replaceLists || !result.added.empty())) {
        return refuse("a server and lists cannot be chosen together: the lists would hide the server");
    }
    if (result.action == cCommandLine::PrintSources &&
        (result.replaceServer || result.replaceLists || result.replaceGuides || !result.added.empty() ||
         !result.language.empty() || !result.streams.empty())) {
        return refuse("--sources only prints; give it alone");
    }
    // Only this command line's lists are counted here. Together with the stored lists they can
    // still pass MaxLists, and applyCommandLine trims that.
    if (result.lists.size() + result.added.size() > static_cast<size_t>(cSettings::MaxLists)) {
        return refuse("at most " + std::to_string(cSettings::MaxLists) + " lists can be stored");
    }
    if (result.guides.size() > static_cast<size_t>(cSettings::MaxGuides)) {
        return refuse("at most " + std::to_string(cSettings::MaxGuides) + " guides can be stored");
    }
    return result;
}

// Rebuilds arguments that parseCommandLine reads back to the same lists, server, guides, language
// and streams. The sources are already absolute, so the reader needs no working folder. The action
// is not carried over, so a --sources result becomes a plain run.
std::vector<std::string> toArguments(const cCommandLine& commandLine)
{
    std::vector<std::string> arguments;
    for (const std::string& list : commandLine.lists) {
        arguments.insert(arguments.end(), {"--list", list});
    }
    if (commandLine.replaceServer) {
        arguments.insert(arguments.end(), {"--server", commandLine.server});
    }
    for (const std::string& guide : commandLine.guides) {
        arguments.insert(arguments.end(), {"--guide", guide});
    }
    if (!commandLine.language.empty()) {
        arguments.insert(arguments.end(), {"--language", commandLine.language});
    }
    for (const std::string& stream : commandLine.streams) {
        arguments.insert(arguments.end(), {"--play", stream});
    }
    if (!commandLine.added.empty()) {
        // Bare sources follow "--" so that the parser takes them as sources to add, whatever their
        // first character.
        arguments.push_back("--");
        arguments.insert(arguments.end(), commandLine.added.begin(), commandLine.added.end());
    }
    return arguments;
}

bool applyCommandLine(const cCommandLine& commandLine, cSettings& settings)
{
    bool changed = false;
    // The stored lists are read once, before the server step. parseCommandLine refuses a server
    // with lists, so when a server is stored the lists below equal this snapshot. They are then
    // not written back over the empty lists that storeServer left.
    const std::vector<std::u16string> stored = settings.getLists();
    if (commandLine.replaceServer) {
        const std::u16string server = kestrel::fromUtf8(commandLine.server);
        // storeServer also clears the lists and the catalogue state, so it is called only when the
        // server differs or lists are still stored. The same server with no lists changes nothing.
        if (server != settings.getServer() || !stored.empty()) {
            storeServer(settings, commandLine.server);
            changed = true;
        }
    }
    // Without --list, added sources join the stored lists; with it, they join the new ones. Each
    // source appears once, and earlier entries keep their place.
    std::vector<std::u16string> lists = commandLine.replaceLists ? wide(commandLine.lists) : stored;
    for (const std::u16string& added : wide(commandLine.added)) {
        if (std::find(lists.begin(), lists.end(), added) == lists.end()) {
            lists.push_back(added);
        }
    }
    // Trimming keeps the first MaxLists entries, so the stored or --list sources stay and the last
    // added ones are dropped.
    if (lists.size() > static_cast<size_t>(cSettings::MaxLists)) {
        lists.resize(static_cast<size_t>(cSettings::MaxLists));
    }
    if (lists != stored) {
        settings.setLists(lists);
        changed = true;
    }
    // Guides are written only when --guide was given and the new set differs in content or order.
    if (commandLine.replaceGuides && wide(commandLine.guides) != settings.getGuides()) {
        settings.setGuides(wide(commandLine.guides));
        changed = true;
    }
    // The language is written under the "language" key only when one was given and it differs from
    // the current one.
    if (!commandLine.language.empty() && kestrel::fromUtf8(commandLine.language) != settings.getLanguage()) {
        settings.setString(u"language", kestrel::fromUtf8(commandLine.language));
        changed = true;
    }
    return changed;
}

int handleCommandLine(int argc, const char* const* argv, const std::string& workingFolder,
                      const std::function<std::u16string()>& settingsPath, std::ostream& out,
                      std::ostream& error, cCommandLine& commandLine)
{
    std::vector<std::string> arguments;
    // Starting at 1 skips the program's name; an argc of 0 or 1 gives no arguments.
    for (int i = 1; i < argc; ++i) {
        arguments.emplace_back(argv[i]);
    }
    commandLine = parseCommandLine(arguments, workingFolder);
    // The status is -1 to start the player and 0 after printing. It is 1 when --sources cannot
    // read the settings, and 2 for a refusal, which prints the reason and the usage line to the
    // error stream.
    switch (commandLine.action) {
    case cCommandLine::Run:
        return -1;
    case cCommandLine::PrintHelp:
        out << helpText();
        return 0;
    case cCommandLine::PrintVersion:
        out << versionText();
        return 0;
    case cCommandLine::PrintSources:
        try {
            // --sources loads the shared settings instance from the path that settingsPath
            // returns. Any std::exception from finding the path or from loading ends in status 1.
            cSettings& settings = *cSettings::instance();
            // A missing file prints the initial contents.
            settings.load(settingsPath());
            out << sourcesText(settings);
        } catch (const std::exception& failure) {
            error << "lumivex: cannot read the settings: " << failure.what() << "\n";
            return 1;
        }
        return 0;
    // A refusal breaks out to the shared error output below the switch.
    case cCommandLine::Refuse:
        break;
    }
    error << "lumivex: " << commandLine.error << "\n" << usageLine() << "\n";
    return 2;
}
