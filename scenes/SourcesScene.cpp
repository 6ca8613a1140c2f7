/*
 * Shows a scene where list, guide and server addresses are typed, pasted or picked from a file,
 * stored in the settings and refreshed. Below the field sits a scrolling window of rows with each
 * source's state from its last reading. The free functions build those rows from the settings and
 * the source reports, and turn reports, failures and refusals into words. The scene reads them in
 * fillRows, places everything in placeAll and placeRows, and re-reads them every second while
 * shown. show connects the handlers and starts that timer, and hide stops it and fades out into
 * self-deletion. The shared mSelf pointer lets clipboard and chooser answers find the scene, or
 * see that it has gone.
 */
#include "scenes/SourcesScene.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include <glib.h>

#include "app/Keys.h"
#include "app/MainLoop.h"
#include "app/Wheel.h"
#include "app/Words.h"
#include "catalogue/PlayerDatabase.h"
#include "desktop/Desktop.h"
#include "kestrel/Exception.h"
#include "kestrel/System.h"
#include "kestrel/Unicode.h"
#include "scenes/FailureText.h"
#include "state/Language.h"
#include "state/Settings.h"

namespace {

const ClutterColor White = {255, 255, 255, 255};
const ClutterColor Grey = {190, 196, 214, 255};
// The note's colour when it refuses an entry; other notes use Grey.
const ClutterColor Refusal = {255, 170, 90, 255};
const ClutterColor FieldFace = {14, 22, 44, 255};
const ClutterColor FieldRim = {120, 200, 255, 200};
const ClutterColor ChosenFace = {90, 160, 255, 70};
const ClutterColor Cursor = {255, 255, 255, 255};
const ClutterColor Selection = {90, 160, 255, 160};

constexpr const char* FieldFont = "Sans 15px";
constexpr const char* RowFont = "Sans 14px";
constexpr const char* StateFont = "Sans 12px";
constexpr float ButtonGap = 12.0f;
constexpr float RemoverWidth = 28.0f;
// Addresses in the rows and the notes are shortened in the middle to this many characters.
constexpr size_t ShownAddressCharacters = 64;

// A local time of day ("14:05"), with the date when it is not today.
std::string shownTime(int64_t when)
{
    // `when` is taken as seconds since the epoch, the unit std::time gives for now.
    const time_t moment = static_cast<time_t>(when);
    const time_t now = std::time(nullptr);
    struct tm local {};
    struct tm today {};
    localtime_r(&moment, &local);
    localtime_r(&now, &today);
    char text[32];
    // The same year and day of the year means today, so only the time shows. Any other day adds
    // the year, month and day.
    if (local.tm_year == today.tm_year && local.tm_yday == today.tm_yday) {
        std::strftime(text, sizeof text, "%H:%M", &local);
    } else {
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    }
    return text;
}

const char16_t* kindWord(eStoredKind kind)
{
    // Server breaks out of the switch, so it, and any value outside the three, gets the server
    // word after it.
    switch (kind) {
    case eStoredKind::List:
        return u"source_kind_list";
    case eStoredKind::Guide:
        return u"source_kind_guide";
    case eStoredKind::Server:
        break;
    }
    return u"source_kind_server";
}

sSourceReport::eSource reportKind(eStoredKind kind)
{
    // As kindWord: the server, and anything unlisted, falls through to the server report kind.
    switch (kind) {
    case eStoredKind::List:
        return sSourceReport::List;
    case eStoredKind::Guide:
        return sSourceReport::Guide;
    case eStoredKind::Server:
        break;
    }
    return sSourceReport::Server;
}

// The names of the language files in the languages' own words, for the
// language button; a file not named here shows its file name.
std::string languageOwnName(const std::u16string& file)
{
    static const std::pair<const char16_t*, const char*> names[] = {
        {u"english", "English"},  {u"german", "Deutsch"},   {u"french", "Français"},      {u"spanish", "Español"},
        {u"italian", "Italiano"}, {u"dutch", "Nederlands"}, {u"polish", "Polski"},        {u"portuguese", "Português"},
        {u"russian", "Русский"},  {u"turkish", "Türkçe"},   {u"ukrainian", "Українська"},
    };
    // Names are compared exactly with the language file's name.
    for (const auto& [name, own] : names) {
        if (file == name) {
            return own;
        }
    }
    try {
        // A name the table lacks shows as UTF-8; a name that cannot be converted shows as "?".
        return kestrel::toUtf8(file);
    } catch (const kestrel::cException&) {
        return "?";
    }
}

// The folder a relative path in the field is taken from: the user's home.
std::string homeFolder()
{
    const char* home = g_get_home_dir();
    // With no home folder known, the root folder stands in.
    return home != nullptr ? home : "/";
}

// "~/..." is the home folder's.
std::string expandedHome(const std::string& text)
{
    // Only "~" alone or a leading "~/" is expanded, so "~/tv.m3u" becomes the home folder followed
    // by "/tv.m3u"; "~name/x" stays as typed.
    if (text == "~" || text.compare(0, 2, "~/") == 0) {
        return homeFolder() + text.substr(1);
    }
    return text;
}

// The entry as typed: surrounding blanks (a copied line often has them)
// left out.
std::string trimmed(const std::string& text)
{
    // The blanks are space, tab, carriage return and line feed; an entry made only of them becomes
    // empty.
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return "";
    }
    const size_t last = text.find_last_not_of(" \t\r\n");
    // For example, "  a.m3u\n" gives first 2 and last 6, so substr(2, 5) is "a.m3u".
    return text.substr(first, last - first + 1);
}

// An entry that names an XMLTV file is a guide; anything else a list.
bool looksLikeGuide(const std::string& entry)
{
    std::string lower = entry;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    // A query or fragment is cut off first, so "guide.xml?day=1" still ends in ".xml".
    const size_t query = lower.find_first_of("?#");
    if (query != std::string::npos) {
        lower.resize(query);
    }
    // "TV.XML.GZ" lowercases to "tv.xml.gz", which matches ".xml.gz"; ".xml" alone would not match
    // it.
    for (const char* ending : {".xml", ".xml.gz", ".xmltv"}) {
        const std::string tail = ending;
        if (lower.size() >= tail.size() && lower.compare(lower.size() - tail.size(), tail.size(), tail) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

std::string shortenedInMiddle(const std::string& text, size_t most)
{
    // Counts characters, not bytes. The text comes back unchanged when it already fits, when the
    // count fails, or when `most` leaves no room for both ends and the ellipsis.
    const glong length = g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size()));
    if (length < 0 || static_cast<size_t>(length) <= most || most < 3) {
        return text;
    }
    // With most 64, head is 31 and tail 32, so 31 characters, the ellipsis and 32 characters make
    // 64.
    const size_t head = (most - 1) / 2;
    const size_t tail = most - 1 - head;
    const char* headEnd = g_utf8_offset_to_pointer(text.c_str(), static_cast<glong>(head));
    // The tail starts `tail` characters before the end, found by character offset so multi-byte
    // characters are never split.
    const char* tailStart = g_utf8_offset_to_pointer(text.c_str(), length - static_cast<glong>(tail));
    return std::string(text.c_str(), headEnd) + "…" + std::string(tailStart);
}

std::vector<sSourceRow> storedSourceRows()
{
    const cSettings* settings = cSettings::instance();
    std::vector<sSourceRow> rows;
    const auto add = [&rows](eStoredKind kind, const std::u16string& address) {
        // An address that does not convert to UTF-8 gives no row at all.
        try {
            rows.push_back({kind, kestrel::toUtf8(address)});
        } catch (const kestrel::cException&) {
            // Stored text that is not well-formed is shown as nothing.
        }
    };
    for (const std::u16string& list : settings->getLists()) {
        add(eStoredKind::List, list);
    }
    const std::vector<std::u16string> guides = settings->getGuides();
    for (const std::u16string& guide : guides) {
        add(eStoredKind::Guide, guide);
    }
    // A guide report whose address is not among the stored guides is one a list named. It is added
    // with false as its third field, so placeRows words it as a list's guide and offers no cross.
    for (const sSourceReport& report : sourceReports()) {
        if (report.source == sSourceReport::Guide &&
            std::find(guides.begin(), guides.end(), kestrel::fromUtf8(report.address)) == guides.end()) {
            rows.push_back({eStoredKind::Guide, report.address, false});
        }
    }
    // The server row is added whatever the setting holds, so it is present unless its text fails
    // to convert.
    add(eStoredKind::Server, settings->getServer());
    return rows;
}

std::string sourceFailureText(const sSourceFailure& failure)
{
    sPlayFailure network;
    // Network failures are carried over to the player's failure kinds, so they are worded the same
    // way as a channel that fails to play. An HTTP failure keeps its status code.
    switch (failure.kind) {
    case sSourceFailure::KindHostUnknown:
        network.kind = sPlayFailure::KindHostUnknown;
        return failureReasonText(network);
    case sSourceFailure::KindRefused:
        network.kind = sPlayFailure::KindRefused;
        return failureReasonText(network);
    case sSourceFailure::KindNoAnswer:
        network.kind = sPlayFailure::KindNoAnswer;
        return failureReasonText(network);
    case sSourceFailure::KindHttpStatus:
        network.kind = sPlayFailure::KindHttpStatus;
        network.httpStatus = failure.httpStatus;
        return failureReasonText(network);
    case sSourceFailure::KindSecure:
        network.kind = sPlayFailure::KindSecureConnection;
        return failureReasonText(network);
    case sSourceFailure::KindNoSuchFile:
        return shownText(u"source_no_such_file");
    case sSourceFailure::KindUnreadable:
        return shownText(u"source_unreadable");
    case sSourceFailure::KindTooLarge:
        return shownText(u"source_too_large");
    case sSourceFailure::KindNothingUsable:
        return shownText(u"source_nothing_usable");
    case sSourceFailure::KindNotInstalled:
        return shownText(u"source_not_installed");
    case sSourceFailure::KindOther:
        break;
    }
    // KindOther, and any kind not listed, gets the general "not read" words.
    return shownText(u"source_not_read");
}

std::string sourceStateText(const sSourceRow& row)
{
    // While any list is stored the server is reported as unused, whatever its report says.
    if (row.kind == eStoredKind::Server && !cSettings::instance()->getLists().empty()) {
        return shownText(u"source_state_unused");
    }
    sSourceReport report;
    // A source with no report yet has not been read since it was stored, so it is shown as
    // waiting.
    if (!findSourceReport(reportKind(row.kind), row.address, report)) {
        return shownText(u"source_state_waiting");
    }
    const std::string when = shownTime(report.when);
    if (report.state == sSourceReport::Read) {
        // A server read with a count of 0 is only said to be checked; every other successful
        // reading names its count, as programmes for a guide or channels otherwise.
        if (row.kind == eStoredKind::Server && report.count == 0) {
            return shownTextFilled(u"source_state_checked", {when});
        }
        return shownTextFilled(row.kind == eStoredKind::Guide ? u"source_state_programmes" : u"source_state_channels",
                               {std::to_string(report.count), when});
    }
    // A failed reading names its time and reason. A KeptOld report adds how many channels or
    // programmes from the last good reading stay in use.
    std::string text = shownTextFilled(u"source_state_failed", {when, sourceFailureText(report.failure)});
    if (report.state == sSourceReport::KeptOld) {
        text += " " + shownTextFilled(row.kind == eStoredKind::Guide ? u"source_state_kept_programmes"
                                                                     : u"source_state_kept_channels",
                                      {std::to_string(report.count)});
    }
    return text;
}

std::string sourceRefusalText(const sSourceCheck& check)
{
    switch (check.refusal) {
    case eSourceRefusal::None:
        // No refusal gives empty text; so does any value past the switch.
        return "";
    case eSourceRefusal::Empty:
        return shownText(u"refusal_empty");
    case eSourceRefusal::NotText:
        return shownText(u"refusal_not_text");
    case eSourceRefusal::NotAddress:
        return shownText(u"refusal_not_address");
    case eSourceRefusal::NotLocalFileAddress:
        return shownText(u"refusal_not_local");
    case eSourceRefusal::NoSuchFile:
        // Only the file refusals name the path that was checked.
        return shownTextFilled(u"refusal_no_such_file", {check.source});
    case eSourceRefusal::NotPlainFile:
        return shownTextFilled(u"refusal_not_plain_file", {check.source});
    case eSourceRefusal::NotServer:
        return shownText(u"refusal_not_server");
    case eSourceRefusal::TooMany:
        return shownText(u"refusal_too_many");
    case eSourceRefusal::AlreadyStored:
        return shownText(u"refusal_already_stored");
    }
    return "";
}

std::string welcomeText()
{
    // The welcome names the first list or server that failed, skipping guides and also skipping
    // the server while lists make it unused. With no such row it falls back to the empty welcome.
    for (const sSourceRow& row : storedSourceRows()) {
        if (row.kind == eStoredKind::Server && !cSettings::instance()->getLists().empty()) {
            continue;
        }
        sSourceReport report;
        if (row.kind != eStoredKind::Guide && findSourceReport(reportKind(row.kind), row.address, report) &&
            report.state != sSourceReport::Read) {
            return shownTextFilled(u"sources_welcome", {shownText(kindWord(row.kind)) + " " + row.address,
                                                        sourceFailureText(report.failure)});
        }
    }
    return shownText(u"sources_welcome_empty");
}

// --- the scene ----------------------------------------------------------------

cSourcesScene::cSourcesScene(ClutterActor* root)
    : cScene(root)
    , mFrame(root, false)
    , mWelcomeMode(!cPlayerDatabase::instance()->isOpen())
    , mSelf(std::make_shared<cSourcesScene*>(this))
{
    // The welcome mode is chosen once, at construction, from whether the player database is open.
    // The callbacks hold mSelf weakly, and the destructor empties it.
    ClutterActor* group = mFrame.sceneGroup();
    setWordLabel(mFrame.caption(), u"sources_caption");

    // The field box clips its children, so the field's text can slide left inside it when the
    // cursor passes the right edge (placeAll).
    mFieldBox = clutter_actor_new();
    clutter_actor_set_background_color(mFieldBox, &FieldFace);
    ClutterActor* rim = clutter_actor_new();
    clutter_actor_set_background_color(rim, &FieldRim);
    clutter_actor_set_name(rim, "rim");
    mField = clutter_text_new_full(FieldFont, "", &White);
    clutter_text_set_editable(CLUTTER_TEXT(mField), TRUE);
    clutter_text_set_activatable(CLUTTER_TEXT(mField), TRUE);
    clutter_text_set_single_line_mode(CLUTTER_TEXT(mField), TRUE);
    clutter_text_set_selectable(CLUTTER_TEXT(mField), TRUE);
    clutter_text_set_cursor_visible(CLUTTER_TEXT(mField), TRUE);
    clutter_text_set_cursor_color(CLUTTER_TEXT(mField), &Cursor);
    clutter_text_set_selection_color(CLUTTER_TEXT(mField), &Selection);
    // The field takes no more than SourcesFieldLimit characters.
    clutter_text_set_max_length(CLUTTER_TEXT(mField), static_cast<gint>(SourcesFieldLimit));
    clutter_text_set_ellipsize(CLUTTER_TEXT(mField), PANGO_ELLIPSIZE_NONE);
    clutter_actor_set_reactive(mField, TRUE);
    clutter_actor_set_reactive(mFieldBox, TRUE);
    clutter_actor_set_clip_to_allocation(mFieldBox, TRUE);
    // The hint is added before the field, so the field's text draws over it; placeAll hides the
    // hint whenever the field has text.
    mHint = newWordLabel(FieldFont, u"sources_hint", &Grey);
    clutter_actor_add_child(mFieldBox, mHint);
    clutter_actor_add_child(mFieldBox, mField);
    // The rim must be added just before the field box, because placeAll finds it as the box's
    // previous sibling.
    clutter_actor_add_child(group, rim);
    clutter_actor_add_child(group, mFieldBox);

    mNote = clutter_text_new_full(StateFont, "", &Grey);
    mWelcome = clutter_text_new_full("Sans Bold 15px", "", &White);
    clutter_actor_add_child(group, mNote);
    clutter_actor_add_child(group, mWelcome);

    mAddListButton = loadLabelledButton("add-button.png", u"button_add_list");
    mAddGuideButton = loadLabelledButton("add-button.png", u"button_add_guide");
    mChooseButton = loadLabelledButton("file-button.png", u"button_choose_file");
    mServerButton = loadLabelledButton("server-button.png", u"button_set_server");
    mRefreshButton = loadLabelledButton("refresh-button.png", u"button_refresh");
    mLanguageButton = loadSkinTexture("language-button.png", ButtonImageWidth, ButtonImageHeight);
    {
        // The language button shows the language's own name, not a word of
        // the loaded language: a group of the image and that name.
        ClutterActor* image = mLanguageButton;
        // From here on mLanguageButton is the group, and handleClick compares click sources
        // against the group.
        mLanguageButton = clutter_actor_new();
        clutter_actor_add_child(mLanguageButton, image);
        mLanguageLabel = clutter_text_new_full("Sans Bold 16px", "", &White);
        clutter_actor_add_child(mLanguageButton, mLanguageLabel);
    }
    for (ClutterActor* button :
         {mAddListButton, mAddGuideButton, mChooseButton, mServerButton, mRefreshButton, mLanguageButton}) {
        clutter_actor_set_reactive(button, TRUE);
        clutter_actor_add_child(group, button);
    }

    // A fixed pool of row actors is made once and reused while the list scrolls. Pool slot i shows
    // stored row mFirstShown + i.
    for (int index = 0; index < SourcesVisibleRows; ++index) {
        sRowActors row{};
        row.group = clutter_actor_new();
        row.highlight = clutter_actor_new();
        clutter_actor_set_background_color(row.highlight, &ChosenFace);
        row.label = clutter_text_new_full(RowFont, "", &White);
        row.state = clutter_text_new_full(StateFont, "", &Grey);
        row.remover = clutter_text_new_full("Sans Bold 18px", "×", &White);
        clutter_actor_set_reactive(row.group, TRUE);
        // A text takes presses for its selection unless it has none: the
        // cross is a button.
        clutter_text_set_selectable(CLUTTER_TEXT(row.remover), FALSE);
        clutter_actor_set_reactive(row.remover, TRUE);
        clutter_actor_add_child(row.group, row.highlight);
        clutter_actor_add_child(row.group, row.label);
        clutter_actor_add_child(row.group, row.state);
        clutter_actor_add_child(row.group, row.remover);
        clutter_actor_add_child(group, row.group);
        mRowActors.push_back(row);
    }
    clutter_actor_show_all(mRoot);
    // The rows are filled after everything is shown, so the welcome's wrapped height and the row
    // texts are placed together.
    fillRows();
}

cSourcesScene::~cSourcesScene()
{
    *mSelf = nullptr;
    mHandlers.disconnect();
    if (mScrollHandler != 0) {
        g_signal_handler_disconnect(mRoot, mScrollHandler);
    }
    if (mRowsTimer != 0) {
        g_source_remove(mRowsTimer);
    }
    // Handlers are disconnected only when set, since show may never have connected them.
    for (gulong& handler : mFieldHandlers) {
        if (handler != 0) {
            g_signal_handler_disconnect(mField, handler);
            handler = 0;
        }
    }
    // The chooser answers a scene that is no longer there: it goes too.
    closeFileChooser();
    // The frame's scene group holds every actor made here; it goes with
    // the frame.
}

const cSourcesScene::sRowActors* cSourcesScene::shownRow(size_t row) const
{
    // Maps a stored row to its pool slot, for example row 5 with mFirstShown 3 gives slot 2. The
    // result is null when the row is scrolled out of view or past the end.
    const int index = static_cast<int>(row) - mFirstShown;
    return index >= 0 && index < SourcesVisibleRows && row < mRows.size() ? &mRowActors[index] : nullptr;
}

ClutterActor* cSourcesScene::rowLabel(size_t row) const
{
    const sRowActors* shown = shownRow(row);
    return shown != nullptr ? shown->label : nullptr;
}

ClutterActor* cSourcesScene::rowStateLabel(size_t row) const
{
    const sRowActors* shown = shownRow(row);
    return shown != nullptr ? shown->state : nullptr;
}

ClutterActor* cSourcesScene::rowRemover(size_t row) const
{
    const sRowActors* shown = shownRow(row);
    return shown != nullptr ? shown->remover : nullptr;
}

void cSourcesScene::fillRows()
{
    // Re-reads the rows from the settings and the reports. A row may have vanished, so the chosen
    // row is pulled back to the last row, or to -1 when none are left.
    mRows = storedSourceRows();
    if (mChosen >= static_cast<int>(mRows.size())) {
        mChosen = static_cast<int>(mRows.size()) - 1;
    }
    // Keeps the window from scrolling past the end: with 10 rows and 6 visible, mFirstShown is at
    // most 4, and it is 0 when the rows fit.
    mFirstShown = std::clamp(mFirstShown, 0, std::max(0, static_cast<int>(mRows.size()) - SourcesVisibleRows));
    const std::string language = languageOwnName(cSettings::instance()->getLanguage());
    clutter_text_set_text(CLUTTER_TEXT(mLanguageLabel), language.c_str());
    clutter_text_set_text(CLUTTER_TEXT(mWelcome), mWelcomeMode ? welcomeText().c_str() : "");
    placeAll(clutter_actor_get_width(mRoot), clutter_actor_get_height(mRoot));
}

void cSourcesScene::placeRows()
{
    const float sw = clutter_actor_get_width(mRoot);
    const float width = sw - 2.0f * SourcesMargin;
    // The welcome's line, when it shows, stands where the rows begin; they
    // follow below it, however many lines it wraps to.
    const float top = SourcesRowsY + (mWelcomeMode ? clutter_actor_get_height(mWelcome) + 6.0f : 0.0f);
    for (int index = 0; index < SourcesVisibleRows; ++index) {
        const sRowActors& actors = mRowActors[index];
        const size_t row = static_cast<size_t>(mFirstShown + index);
        // Pool slots past the last row are hidden rather than emptied.
        if (row >= mRows.size()) {
            clutter_actor_hide(actors.group);
            continue;
        }
        clutter_actor_show(actors.group);
        const sSourceRow& source = mRows[row];
        // A row that is not stored is a list's guide and is worded that way, not by its kind.
        const std::string line = shownText(source.stored ? kindWord(source.kind) : u"source_kind_list_guide") + ":  " +
                                 shortenedInMiddle(source.address, ShownAddressCharacters);
        clutter_text_set_text(CLUTTER_TEXT(actors.label), line.c_str());
        fitLineWithin(actors.label, width - RemoverWidth - 16.0f);
        clutter_text_set_text(CLUTTER_TEXT(actors.state), sourceStateText(source).c_str());
        fitLineWithin(actors.state, width - RemoverWidth - 16.0f);
        clutter_actor_set_position(actors.group, SourcesMargin, top + index * SourcesRowHeight);
        clutter_actor_set_size(actors.highlight, width, SourcesRowHeight - 4.0f);
        // Only the chosen row's highlight shows; a mChosen of -1 matches none.
        clutter_actor_set_opacity(actors.highlight, static_cast<int>(row) == mChosen ? 255 : 0);
        clutter_actor_set_position(actors.label, 8.0f, 3.0f);
        clutter_actor_set_position(actors.state, 8.0f, 23.0f);
        clutter_actor_set_position(actors.remover, width - RemoverWidth, 8.0f);
        // The server cannot be removed, only replaced; a list's guide goes
        // with its list.
        const bool removable = source.kind != eStoredKind::Server && source.stored;
        // A cross that cannot act is both invisible and unreactive, so clicks on it fall to the
        // row and choose it.
        clutter_actor_set_opacity(actors.remover, removable ? 255 : 0);
        clutter_actor_set_reactive(actors.remover, removable);
    }
}

void cSourcesScene::placeAll(float sw, float sh)
{
    mFrame.place(sw, sh);
    // The caption heads the field, where the bottom row has no room for it.
    clutter_actor_set_position(mFrame.caption(), SourcesMargin,
                               SourcesFieldY - clutter_actor_get_height(mFrame.caption()) - 6.0f);
    const float fieldWidth = sw - 2.0f * SourcesMargin;
    ClutterActor* rim = clutter_actor_get_previous_sibling(mFieldBox);
    clutter_actor_set_position(rim, SourcesMargin - 1.0f, SourcesFieldY - 1.0f);
    clutter_actor_set_size(rim, fieldWidth + 2.0f, SourcesFieldHeight + 2.0f);
    clutter_actor_set_position(mFieldBox, SourcesMargin, SourcesFieldY);
    clutter_actor_set_size(mFieldBox, fieldWidth, SourcesFieldHeight);
    // The field's text is centred in the box's height, rounded down to whole pixels.
    const float textY = std::floor((SourcesFieldHeight - clutter_actor_get_height(mField)) / 2.0f);
    // The text scrolls left when the cursor would leave the box.
    float cursorX = 0.0f;
    // The cursor's x within the text decides how far the text shifts. With room 400 and the cursor
    // at 450, the field sits at 8 - 50 = -42.
    clutter_text_position_to_coords(CLUTTER_TEXT(mField), clutter_text_get_cursor_position(CLUTTER_TEXT(mField)),
                                    &cursorX, nullptr, nullptr);
    const float room = fieldWidth - 16.0f;
    clutter_actor_set_position(mField, 8.0f - std::max(0.0f, cursorX - room), textY);
    clutter_actor_set_position(mHint, 8.0f, std::floor((SourcesFieldHeight - clutter_actor_get_height(mHint)) / 2.0f));
    fitLineWithin(mHint, room);
    // The hint shows only while the field is empty.
    clutter_actor_set_opacity(mHint, fieldText().empty() ? 255 : 0);

    clutter_text_set_color(CLUTTER_TEXT(mNote), mNoteIsRefusal ? &Refusal : &Grey);
    clutter_text_set_text(CLUTTER_TEXT(mNote), mNoteText.c_str());
    fitLineWithin(mNote, fieldWidth);
    clutter_actor_set_position(mNote, SourcesMargin, SourcesNoteY);

    ClutterActor* buttons[] = {mAddListButton, mAddGuideButton, mChooseButton, mServerButton};
    // The four field buttons are centred as a block across the stage.
    const float buttonsWidth = 4.0f * ButtonImageWidth + 3.0f * ButtonGap;
    float x = std::floor((sw - buttonsWidth) / 2.0f);
    for (ClutterActor* button : buttons) {
        clutter_actor_set_position(button, x, SourcesButtonsY);
        x += ButtonImageWidth + ButtonGap;
    }
    // The welcome's line stands where the rows begin; the rows below it.
    wrapWithin(mWelcome, fieldWidth);
    clutter_actor_set_position(mWelcome, SourcesMargin, SourcesButtonsY + ButtonImageHeight + 4.0f);
    placeRows();

    clutter_actor_set_position(mRefreshButton, std::floor((sw - ButtonImageWidth) / 2.0f), PickerButtonY);
    clutter_actor_set_position(mLanguageButton, sw - ButtonImageWidth - PickerButtonMargin, PickerButtonY);
    // The language's name centred on the button, shrunk to fit as a
    // button's word is.
    const sButtonWordLayout word = layOutButtonWord([this](double pixels) {
        PangoFontDescription* font = pango_font_description_from_string("Sans Bold");
        pango_font_description_set_absolute_size(font, pixels * PANGO_SCALE);
        clutter_text_set_font_description(CLUTTER_TEXT(mLanguageLabel), font);
        pango_font_description_free(font);
        return clutter_actor_get_width(mLanguageLabel);
    });
    PangoFontDescription* font = pango_font_description_from_string("Sans Bold");
    pango_font_description_set_absolute_size(font, word.pixelSize * PANGO_SCALE);
    clutter_text_set_font_description(CLUTTER_TEXT(mLanguageLabel), font);
    pango_font_description_free(font);
    clutter_actor_set_position(mLanguageLabel, word.x,
                               std::floor(word.baselineY - clutter_actor_get_height(mLanguageLabel) * 0.75f));
    // Back leads home; the welcome has nowhere to go back to.
    if (mWelcomeMode) {
        // Back is hidden only in the welcome mode and never shown again here; the mode does not
        // change after construction.
        clutter_actor_hide(mFrame.backButton());
    }
}

void cSourcesScene::layOutForStage(float width, float height)
{
    placeAll(width, height);
}

void cSourcesScene::show()
{
    mFrame.layOut(u"sources_title");
    // This scene has no favourites button or play orb.
    clutter_actor_hide(mFrame.favoritesButton());
    clutter_actor_hide(mFrame.playOrb());
    placeAll(clutter_actor_get_width(mRoot), clutter_actor_get_height(mRoot));
    followStageSize();
    mFrame.enter();
    // The field has the keyboard from the start.
    clutter_stage_set_key_focus(CLUTTER_STAGE(mRoot), mField);
    mFieldHandlers[0] = g_signal_connect(mField, "key-press-event", G_CALLBACK(onFieldKey), this);
    mFieldHandlers[1] = g_signal_connect(mField, "activate", G_CALLBACK(onFieldActivate), this);
    mFieldHandlers[2] = g_signal_connect(mField, "text-changed", G_CALLBACK(onFieldChanged), this);
    mHandlers.connect(mRoot, [this](const ClutterEvent* event, ClutterEventType type, ClutterActor* source) {
        return handleEvent(event, type, source);
    });
    mScrollHandler = g_signal_connect(mRoot, "scroll-event", G_CALLBACK(onScroll), this);
    // Every second the rows' states are re-read, while the refresh reports arrive (onRowsTimer).
    mRowsTimer = g_timeout_add(1000, onRowsTimer, this);
}

gboolean cSourcesScene::onScroll(ClutterActor*, ClutterEvent* event, gpointer self)
{
    auto* scene = static_cast<cSourcesScene*>(self);
    // Once the scene is leaving the wheel does nothing and the event goes on.
    if (scene->isLeaving()) {
        return FALSE;
    }
    // The interface's one wheel rule: a step up goes towards the first row.
    switch (wheelStep(event)) {
    case eWheelStep::Up:
        // With no row chosen yet, either wheel direction starts at the first row; choose clamps
        // the rest.
        scene->choose(scene->mChosen < 0 ? 0 : scene->mChosen - 1);
        return TRUE;
    case eWheelStep::Down:
        scene->choose(scene->mChosen + 1);
        return TRUE;
    case eWheelStep::None:
        break;
    }
    return FALSE;
}

gboolean cSourcesScene::onRowsTimer(gpointer self)
{
    auto* scene = static_cast<cSourcesScene*>(self);
    if (!scene->isLeaving()) {
        // A guide a list names appears once it has been read.
        if (storedSourceRows().size() != scene->mRows.size()) {
            scene->fillRows();
        } else {
            scene->placeRows();
        }
    }
    // The timer keeps running until hide or the destructor removes it.
    return G_SOURCE_CONTINUE;
}

void cSourcesScene::hide()
{
    // Marks the scene as leaving first, so every handler that checks isLeaving stops acting during
    // the fade.
    beginLeaving();
    if (mRowsTimer != 0) {
        g_source_remove(mRowsTimer);
        mRowsTimer = 0;
    }
    clutter_stage_set_key_focus(CLUTTER_STAGE(mRoot), nullptr);
    closeFileChooser();
    // The fade's end deletes the scene, and the destructor then disconnects the handlers.
    mFrame.fadeOut([this] { delete this; });
}

void cSourcesScene::wordsChanged()
{
    if (isLeaving()) {
        return;
    }
    // The note is dropped, since it was worded in the old language.
    mNoteText.clear();
    fillRows();
    cScene::wordsChanged();
}

std::string cSourcesScene::fieldText() const
{
    const gchar* text = clutter_text_get_text(CLUTTER_TEXT(mField));
    return text != nullptr ? text : "";
}

void cSourcesScene::setNote(const std::string& text, bool refusal)
{
    mNoteText = text;
    mNoteIsRefusal = refusal;
    placeAll(clutter_actor_get_width(mRoot), clutter_actor_get_height(mRoot));
}

void cSourcesScene::storeAndRefresh()
{
    cSettings* settings = cSettings::instance();
    // Saves the settings before the refresh is asked for, then fills the rows so the change shows
    // at once.
    settings->save(settings->getDataFolder() + u"settings.xml");
    fillRows();
    requestSourcesRefresh(true);
}

void cSourcesScene::addFromField(eStoredKind kind)
{
    if (isLeaving()) {
        return;
    }
    // Blanks are trimmed first, so a "~" after leading spaces is still expanded.
    const std::string entry = expandedHome(trimmed(fieldText()));
    cSettings* settings = cSettings::instance();
    // The server is replaced, not added. Lists and guides are checked and stored, with relative
    // paths taken from the home folder.
    const sSourceCheck check = kind == eStoredKind::Server ? storeServer(*settings, entry)
                                                           : addStoredSource(*settings, kind, entry, homeFolder());
    // A refused entry stays in the field, so it can be corrected, and the note shows why in the
    // refusal colour.
    if (check.refusal != eSourceRefusal::None) {
        setNote(sourceRefusalText(check), true);
        return;
    }
    // Emptying the field fires onFieldChanged before the new note is set.
    clutter_text_set_text(CLUTTER_TEXT(mField), "");
    setNote(shownTextFilled(u"sources_added", {shortenedInMiddle(check.source, ShownAddressCharacters)}), false);
    storeAndRefresh();
}

void cSourcesScene::removeRow(size_t row)
{
    if (isLeaving() || row >= mRows.size()) {
        return;
    }
    // Copied, because storeAndRefresh re-reads mRows and would leave a reference to the old row
    // dangling.
    const sSourceRow source = mRows[row];
    // A list's guide (not stored) cannot be removed here. A removal the settings decline changes
    // nothing and shows no note.
    if (!source.stored || !removeStoredSource(*cSettings::instance(), source.kind, source.address)) {
        return;
    }
    // Its row goes now, not at the end of the refresh.
    forgetSourceReport(reportKind(source.kind), source.address);
    setNote(shownTextFilled(u"sources_removed", {shortenedInMiddle(source.address, ShownAddressCharacters)}), false);
    storeAndRefresh();
}

void cSourcesScene::chooseFile()
{
    sFileChooserWords words;
    words.title = shownText(u"chooser_title");
    words.accept = shownText(u"chooser_open");
    words.cancel = shownText(u"chooser_cancel");
    // The chooser may answer after the scene is gone, so the answer holds the scene only weakly.
    std::weak_ptr<cSourcesScene*> self = mSelf;
    ::chooseFile(words, [self](const std::string& path) {
        const std::shared_ptr<cSourcesScene*> scene = self.lock();
        // An empty path means the chooser was cancelled; nothing is added.
        if (!scene || *scene == nullptr || path.empty()) {
            return;
        }
        // The chosen path goes through the field, so it is checked and added exactly as a typed
        // entry is, as a guide or a list by its ending.
        clutter_text_set_text(CLUTTER_TEXT((*scene)->mField), path.c_str());
        (*scene)->addFromField(looksLikeGuide(path) ? eStoredKind::Guide : eStoredKind::List);
    });
}

void cSourcesScene::refreshNow()
{
    // The refresh is asked for but not awaited; the rows timer shows its reports as they arrive.
    if (!isLeaving()) {
        requestSourcesRefresh(true);
    }
}

void cSourcesScene::nextLanguage()
{
    std::vector<std::u16string> languages;
    try {
        // With no readable language files the button does nothing.
        languages = availableLanguages(kestrel::cSystem::getApplicationPath());
    } catch (const kestrel::cException&) {
        return;
    }
    if (languages.empty()) {
        return;
    }
    cSettings* settings = cSettings::instance();
    const auto current = std::find(languages.begin(), languages.end(), settings->getLanguage());
    // Steps to the next language file, wrapping from the last to the first. A current language
    // that is not among them also starts at the first.
    const std::u16string next =
        current == languages.end() || current + 1 == languages.end() ? languages.front() : *(current + 1);
    settings->setString(u"language", next);
    settings->save(settings->getDataFolder() + u"settings.xml");
    // Every scene word follows, this scene's own texts in wordsChanged.
    changeLanguage(languageFilePath(kestrel::cSystem::getApplicationPath(), next));
}

void cSourcesScene::pasteIntoField(const std::string& text)
{
    std::string line = text;
    // Only the first line of the pasted text is kept, since the field is single-line.
    const size_t end = line.find_first_of("\r\n");
    if (end != std::string::npos) {
        line.resize(end);
    }
    // Empty or malformed UTF-8 text is dropped, and the field stays as it was.
    if (line.empty() || !g_utf8_validate(line.c_str(), static_cast<gssize>(line.size()), nullptr)) {
        return;
    }
    ClutterText* field = CLUTTER_TEXT(mField);
    // A selection is replaced by the pasted text, which goes in at the cursor.
    clutter_text_delete_selection(field);
    clutter_text_insert_text(field, line.c_str(), clutter_text_get_cursor_position(field));
}

void cSourcesScene::choose(int row)
{
    // With no rows nothing can be chosen, and -1 marks that.
    if (mRows.empty()) {
        mChosen = -1;
        return;
    }
    // Clamped to the rows, then the window scrolls just enough to show the choice. With 6 visible
    // rows and mFirstShown 0, choosing row 7 makes mFirstShown 2.
    mChosen = std::clamp(row, 0, static_cast<int>(mRows.size()) - 1);
    if (mChosen < mFirstShown) {
        mFirstShown = mChosen;
    } else if (mChosen >= mFirstShown + SourcesVisibleRows) {
        mFirstShown = mChosen - SourcesVisibleRows + 1;
    }
    placeAll(clutter_actor_get_width(mRoot), clutter_actor_get_height(mRoot));
}

void cSourcesScene::onFieldActivate(ClutterText*, gpointer self)
{
    auto* scene = static_cast<cSourcesScene*>(self);
    runGuarded([scene] {
        // Enter adds the entry as a guide when it ends like an XMLTV file, and as a list
        // otherwise; runGuarded catches what the add throws.
        scene->addFromField(looksLikeGuide(trimmed(scene->fieldText())) ? eStoredKind::Guide : eStoredKind::List);
    });
}

void cSourcesScene::onFieldChanged(ClutterText*, gpointer self)
{
    auto* scene = static_cast<cSourcesScene*>(self);
    // Only a refusal is cleared when the text changes; an "added" or "removed" note stays.
    if (scene->mNoteIsRefusal) {
        // A refusal concerned the text as it was.
        scene->mNoteText.clear();
        scene->mNoteIsRefusal = false;
    }
    // Placed again to show or hide the hint and to follow the cursor as the text scrolls.
    scene->placeAll(clutter_actor_get_width(scene->mRoot), clutter_actor_get_height(scene->mRoot));
}

gboolean cSourcesScene::onFieldKey(ClutterActor*, ClutterEvent* event, gpointer self)
{
    bool consumed = false;
    // Returning false lets the field edit with the key.
    runGuarded([&] { consumed = static_cast<cSourcesScene*>(self)->handleKey(event); });
    return consumed ? TRUE : FALSE;
}

// The keys, seen by the field before its own editing (which takes every
// key not consumed here: characters, Backspace, Delete, Left, Right, Home,
// End, and Enter, which adds the entry):
//
//   key                       when                 action                          consumed
//   Ctrl+V, Shift+Insert      -                    paste the clipboard's text      yes
//   Up / Down                 -                    choose the previous/next row    yes
//   Page Up / Page Down       -                    a screen of rows up/down        yes
//   Delete                    the field is empty   remove the chosen row           yes
//   Escape                    the field has text   empty the field                 yes
//   Escape                    empty, not welcome   home scene (first press)        yes
//   any                       once leaving         nothing                         yes
//   others                    -                    the field edits                 no
//
// The mouse (handleClick): a button does what its word says, a row's cross
// removes the row, a click on a row chooses it, a middle click on the
// field pastes the primary selection, Back leads home; the wheel steps
// through the rows (onScroll).
bool cSourcesScene::handleKey(const ClutterEvent* event)
{
    // While leaving, every key is consumed, so the field no longer edits.
    if (isLeaving()) {
        return true;
    }
    const sKeyPress key = readKey(event);
    const ClutterModifierType modifiers = clutter_event_get_state(event);
    const bool control = (modifiers & CLUTTER_CONTROL_MASK) != 0;
    const bool shift = (modifiers & CLUTTER_SHIFT_MASK) != 0;
    // The clipboard answers later, so the paste reaches the scene only if it is still there.
    std::weak_ptr<cSourcesScene*> self = mSelf;
    const auto paste = [self](const std::string& text) {
        const std::shared_ptr<cSourcesScene*> scene = self.lock();
        if (scene && *scene != nullptr) {
            (*scene)->pasteIntoField(text);
        }
    };
    switch (key.key) {
    case eKey::V:
        if (!control) {
            return false;
        }
        // false asks for the clipboard, not the primary selection, which the middle click uses.
        requestClipboardText(false, paste);
        return true;
    case eKey::Insert:
        if (!shift) {
            return false;
        }
        requestClipboardText(false, paste);
        return true;
    case eKey::Up:
    case eKey::Down:
        // With no row chosen, Up and Down both start at the first row.
        choose(mChosen < 0 ? 0 : mChosen + (key.key == eKey::Up ? -1 : 1));
        return true;
    case eKey::PageUp:
    case eKey::PageDown:
        // Pages step by SourcesVisibleRows, and choose clamps at either end.
        choose((mChosen < 0 ? 0 : mChosen) + (key.key == eKey::PageUp ? -SourcesVisibleRows : SourcesVisibleRows));
        return true;
    case eKey::Delete:
        // Delete removes the chosen row only while the field is empty; otherwise it deletes text
        // in the field.
        if (!fieldText().empty() || mChosen < 0) {
            return false;
        }
        removeRow(static_cast<size_t>(mChosen));
        return true;
    case eKey::Escape:
        if (!fieldText().empty()) {
            clutter_text_set_text(CLUTTER_TEXT(mField), "");
            return true;
        }
        // Held Escape repeats are consumed without effect, so only the first press leads home.
        if (!mWelcomeMode && !key.repeated) {
            requestHomeScene();
        }
        return true;
    default:
        return false;
    }
}

bool cSourcesScene::handleEvent(const ClutterEvent* event, ClutterEventType type, ClutterActor* source)
{
    if (type == CLUTTER_ENTER || type == CLUTTER_LEAVE) {
        return mFrame.hover(type, source);
    }
    if (type == CLUTTER_KEY_PRESS) {
        // A key that reached the stage: the field lost the keyboard (a
        // click elsewhere); it takes it back and the key acts as there.
        clutter_stage_set_key_focus(CLUTTER_STAGE(mRoot), mField);
        return handleKey(event);
    }
    if (type == CLUTTER_BUTTON_PRESS) {
        return handleClick(event, source);
    }
    return false;
}

bool cSourcesScene::handleClick(const ClutterEvent* event, ClutterActor* source)
{
    if (isLeaving()) {
        return true;
    }
    // Whatever was clicked, the keyboard stays with the field.
    clutter_stage_set_key_focus(CLUTTER_STAGE(mRoot), mField);
    if (source == mField || source == mFieldBox) {
        // Button 2, the middle button, pastes the primary selection at the cursor.
        if (clutter_event_get_button(event) == 2) {
            std::weak_ptr<cSourcesScene*> self = mSelf;
            requestClipboardText(true, [self](const std::string& text) {
                const std::shared_ptr<cSourcesScene*> scene = self.lock();
                if (scene && *scene != nullptr) {
                    (*scene)->pasteIntoField(text);
                }
            });
            return true;
        }
        return false; // the field places its cursor
    }
    if (source == mFrame.backButton()) {
        // In the welcome mode Back is hidden, and a press on it still does nothing.
        if (!mWelcomeMode) {
            requestHomeScene();
        }
        return true;
    }
    if (source == mAddListButton) {
        addFromField(eStoredKind::List);
    } else if (source == mAddGuideButton) {
        addFromField(eStoredKind::Guide);
    } else if (source == mServerButton) {
        addFromField(eStoredKind::Server);
    } else if (source == mChooseButton) {
        chooseFile();
    } else if (source == mRefreshButton) {
        refreshNow();
    } else if (source == mLanguageButton) {
        nextLanguage();
    } else {
        // The cross is tested before its row's group, so a click on it removes the row rather than
        // choosing it.
        for (int index = 0; index < SourcesVisibleRows; ++index) {
            const size_t row = static_cast<size_t>(mFirstShown + index);
            if (source == mRowActors[index].remover) {
                removeRow(row);
                return true;
            }
            if (source == mRowActors[index].group) {
                choose(static_cast<int>(row));
                return true;
            }
        }
    }
    // A click on any other part of the scene is consumed too.
    return true;
}
