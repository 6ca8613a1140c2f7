#include "state/Language.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

#include "kestrel/Exception.h"
#include "kestrel/Unicode.h"

#include "state/UserFile.h"

namespace {

// Built on first use, so that it exists whatever the order of static
// construction.
struct cLanguageTable {
    std::mutex mutex;
    std::map<std::u16string, std::u16string> strings; // guarded by mutex
};

cLanguageTable& table()
{
    static cLanguageTable theTable;
    return theTable;
}

} // namespace

std::u16string languageFilePath(const std::u16string& applicationFolder, const std::u16string& language)
{
    return applicationFolder + u"language/" + language + u".xml";
}

std::vector<std::u16string> availableLanguages(const std::u16string& applicationFolder)
{
    std::vector<std::u16string> languages;
    std::error_code failure;
    const std::filesystem::path folder = std::filesystem::path(kestrel::toUtf8(applicationFolder)) / "language";
    for (std::filesystem::directory_iterator entry(folder, failure), end; !failure && entry != end;
         entry.increment(failure)) {
        const std::filesystem::path file = entry->path().filename();
        const std::string name = file.stem().string();
        if (file.extension() != ".xml" || name.empty() ||
            !std::all_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; }) ||
            !entry->is_regular_file(failure)) {
            continue;
        }
        languages.push_back(kestrel::fromUtf8(name));
    }
    std::sort(languages.begin(), languages.end());
    return languages;
}

bool loadLanguage(const std::u16string& path)
{
    std::u16string text;
    if (userfile::readText(path, text) != userfile::ReadDone)
        return false;
    std::vector<std::pair<std::u16string, std::u16string>> items;
    userfile::scanNamedItems(text, [&items](const std::u16string& name, const std::u16string& value) {
        items.emplace_back(name, value);
    });
    cLanguageTable& strings = table();
    std::lock_guard<std::mutex> guard(strings.mutex);
    for (auto& item : items)
        strings.strings[std::move(item.first)] = std::move(item.second);
    return true;
}

void clearLanguage()
{
    cLanguageTable& strings = table();
    std::lock_guard<std::mutex> guard(strings.mutex);
    strings.strings.clear();
}

std::map<std::u16string, std::u16string> languageStrings()
{
    cLanguageTable& strings = table();
    std::lock_guard<std::mutex> guard(strings.mutex);
    return strings.strings;
}

std::u16string languageString(const std::u16string& name, const std::u16string& defaultText)
{
    cLanguageTable& strings = table();
    std::lock_guard<std::mutex> guard(strings.mutex);
    auto found = strings.strings.find(name);
    return found == strings.strings.end() ? defaultText : found->second;
}

const std::vector<sInterfaceText>& interfaceTexts()
{
    static const std::vector<sInterfaceText> texts = {
        // The home scene: the window title and the caption under the carousel.
        {u"idle_title", u"Recent channels..."},
        {u"idle_caption", u"Recent channels"},
        // The channel browser: title, caption, and the first row of the
        // country and type lists, which stands for every country or type.
        {u"channels_title", u"Select channel..."},
        {u"channels_caption", u"Select channel to play"},
        {u"channels_any", u"Any"},
        // The country or type of channels whose list names none; the
        // catalogue keeps one stored value, shown in the user's language.
        {u"channels_unknown", u"Unknown"},
        // The favourites scene.
        {u"favourites_title", u"Favorite channels"},
        {u"favourites_caption", u"Select channel to play"},
        // The search line over the browser's channel list and the
        // favourites: the word before the typed text, and the number of
        // channels found ("%1" is the number), for one and for any other
        // number.
        {u"search_caption", u"Search:"},
        {u"search_count_one", u"%1 channel"},
        {u"search_count", u"%1 channels"},
        // The scene shown while the catalogue is checked at start-up.
        {u"update_title", u"Updating"},
        {u"update_caption", u"Updating channels database..."},
        // The scene that announces a new catalogue (the message is shown in
        // bold on one line).
        {u"newdb_title", u"Updating"},
        {u"newdb_message", u"Database updated successfully. New channels available."},
        // The words on the buttons: to the channel browser, to the
        // favourites, back to the home scene, and on from the new-catalogue
        // scene. A long word is drawn smaller to fit its button.
        {u"button_channels", u"Channels"},
        {u"button_favourites", u"Favorites"},
        {u"button_back", u"Back"},
        {u"button_continue", u"Continue"},
        // A channel that did not play, on the home scene it returns to and
        // in the player scene while zapping: "%1" is the channel's name, "%2"
        // one of the reasons below.
        {u"play_failed", u"%1 does not play: %2"},
        {u"failure_host_unknown", u"the server's name could not be found"},
        {u"failure_refused", u"the server refused the connection"},
        {u"failure_no_answer", u"the server did not answer in time"},
        // "%1" is the HTTP status number (403, 404, ...).
        {u"failure_http_status", u"the server answered with error %1"},
        {u"failure_secure_connection", u"the secure connection failed"},
        {u"failure_not_allowed", u"the address is not allowed"},
        {u"failure_unsupported_format", u"the stream's format is not supported"},
        // "%1" is what is missing, as the media framework names it
        // ("H.264 (Main Profile) decoder").
        {u"failure_missing_format", u"the stream's format is not supported (missing: %1)"},
        {u"failure_stream_ended", u"the stream ended"},
        {u"failure_not_opened", u"the stream could not be opened"},
        // What is on, from the programme guide: in the player's controls
        // the programme now and the next one ("%1" is the times and the
        // title, "20:00-21:00 News"); under the browser's channel list the
        // programme now and the minutes it has left ("%1" is the number).
        {u"guide_now", u"Now: %1"},
        {u"guide_next", u"Next: %1"},
        {u"guide_left", u"%1 min left"},
        // The programme guide scene: its title and caption, and the line
        // that says how many of its rows have no guide ("%1" the number).
        {u"guide_title", u"Programme guide"},
        {u"guide_caption", u"Programme guide"},
        {u"guide_without_one", u"%1 channel without a guide"},
        {u"guide_without", u"%1 channels without a guide"},
        // The sources scene, "Your channels": its field, buttons and rows
        // ("%1" a count or a time, "%2" a time or a reason below), the
        // reasons a source failed, the refusals of an entry in its field
        // and the welcome of a first start without channels ("%1" the
        // source, "%2" why).
        {u"sources_title", u"Your channels"},
        {u"sources_caption", u"Your channels"},
        {u"sources_hint", u"Type or paste a list's address or file, then press Enter"},
        {u"button_add_list", u"Add list"},
        {u"button_add_guide", u"Add guide"},
        {u"button_choose_file", u"Choose file"},
        {u"button_set_server", u"Use as server"},
        {u"button_refresh", u"Refresh now"},
        {u"chooser_title", u"Choose a channel list or a programme guide"},
        {u"chooser_open", u"Open"},
        {u"chooser_cancel", u"Cancel"},
        {u"source_kind_list", u"Channel list"},
        {u"source_kind_guide", u"Programme guide"},
        {u"source_kind_server", u"Catalogue server"},
        {u"source_kind_list_guide", u"Guide named by a list"},
        {u"source_state_channels", u"%1 channels, read at %2"},
        {u"source_state_programmes", u"%1 programmes, read at %2"},
        {u"source_state_checked", u"up to date, checked at %1"},
        {u"source_state_failed", u"failed at %1: %2."},
        {u"source_state_kept_channels", u"Its last %1 channels are kept."},
        {u"source_state_kept_programmes", u"Its last %1 programmes are kept."},
        {u"source_state_waiting", u"not read yet"},
        {u"source_state_unused", u"not used while lists are stored"},
        {u"source_no_such_file", u"the file is not there"},
        {u"source_unreadable", u"the file cannot be read"},
        {u"source_too_large", u"it is too large"},
        {u"source_nothing_usable", u"nothing in it could be used"},
        {u"source_not_installed", u"it could not be installed"},
        {u"source_not_read", u"it could not be read"},
        {u"refusal_empty", u"Type an address or a file first."},
        {u"refusal_not_text", u"This is not an address or a file name."},
        {u"refusal_not_address", u"Only files and http:// or https:// addresses can be added."},
        {u"refusal_not_local", u"Only files on this computer can be added."},
        {u"refusal_no_such_file", u"There is no such file: %1"},
        {u"refusal_not_plain_file", u"This is not a file: %1"},
        {u"refusal_not_server", u"Not a server address (host:port, or http:// or https://)."},
        {u"refusal_too_many", u"No more can be stored: remove one first."},
        {u"refusal_already_stored", u"This is stored already."},
        {u"sources_added", u"Added: %1"},
        {u"sources_removed", u"Removed: %1"},
        {u"sources_welcome", u"No channels could be loaded: %1: %2. Add a channel list to start."},
        {u"sources_welcome_empty", u"No channels could be loaded. Add a channel list to start."},
        // The player's picture: the caption each press of A shows, one per
        // way of laying the picture into the window.
        {u"picture_fit", u"Picture: fitted to the window"},
        {u"picture_fill", u"Picture: filling the window"},
        {u"picture_original", u"Picture: original size"},
        // The player's sound: the caption each press of L shows ("%1" is the
        // track's language and name as the stream gives them, or the
        // track's number: "%1" of "%2" tracks).
        {u"audio_track", u"Sound: %1"},
        {u"audio_track_number", u"track %1 of %2"},
        // The languages of audio tracks, by their ISO 639 two letters
        // (playback/AudioTracks.h; others are named by the system's tables).
        {u"language_en", u"English"}, {u"language_de", u"German"}, {u"language_fr", u"French"},
        {u"language_nl", u"Dutch"}, {u"language_it", u"Italian"}, {u"language_pl", u"Polish"},
        {u"language_pt", u"Portuguese"}, {u"language_ru", u"Russian"}, {u"language_es", u"Spanish"},
        {u"language_tr", u"Turkish"}, {u"language_uk", u"Ukrainian"}, {u"language_ar", u"Arabic"},
        {u"language_zh", u"Chinese"}, {u"language_ja", u"Japanese"}, {u"language_el", u"Greek"},
        {u"language_sv", u"Swedish"},
        // The stream facts over the picture (I): the name of each line, and
        // what a line says when the stream has no such part.
        {u"facts_picture", u"Picture"},
        {u"facts_video", u"Video"},
        {u"facts_audio", u"Audio"},
        {u"facts_bitrate", u"Bit rate"},
        {u"facts_stream", u"Stream"},
        {u"facts_buffered", u"Buffered"},
        {u"facts_dropped", u"Frames dropped"},
        {u"facts_none", u"none"},
        // The stream line's note of the HLS variant the player reads ("%1" of
        // "%2" variants the stream offers), with its picture and bit rate.
        {u"facts_variant", u"variant %1 of %2"},
        // The player, when the number typed to choose a channel is no
        // channel's ("%1" is the number).
        {u"player_no_channel_number", u"No channel %1"},
        // The player, when Home asks for the programme on now from its
        // start and the channel's list does not offer it.
        {u"player_no_catch_up", u"This programme cannot be played from its start"},
    };
    return texts;
}

std::u16string interfaceText(const std::u16string& name)
{
    for (const sInterfaceText& text : interfaceTexts()) {
        if (name == text.name) {
            std::u16string shown = languageString(name, text.english);
            // A lone surrogate from a damaged file would stop the toolkit's
            // UTF-8 conversion; such a text counts as missing.
            try {
                kestrel::toUtf8(shown);
            } catch (const kestrel::cException&) {
                shown = text.english;
            }
            return shown;
        }
    }
    return name;
}
