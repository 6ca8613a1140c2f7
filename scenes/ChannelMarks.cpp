/*
 * Finds a channel's logo file through the catalogue's logo address and the logo cache, turns it
 * into a sized actor, and gives list rows a callback that reads each channel's number and logo by
 * name. Every call reads the catalogue at the moment it runs.
 */
#include "scenes/ChannelMarks.h"

#include <unistd.h>

#include "catalogue/PlayerDatabase.h"
#include "kestrel/File.h"
#include "kestrel/Unicode.h"
#include "logos/ChannelLogos.h"
#include "widgets/ListWidget.h"

std::string channelLogoFile(const std::u16string& name)
{
    cPlayerDatabase* database = cPlayerDatabase::instance();
    // A closed catalogue, or one without logos, gives the same empty path as a channel without a
    // logo.
    if (!database->isOpen() || !database->hasChannelLogos()) {
        return std::string();
    }
    const std::string address = database->channelLogo(name);
    std::string path;
    // Any step that fails gives an empty path: no address, no native path, or a cached file that
    // is missing or unreadable (not fetched yet).
    if (address.empty() || !kestrel::toNativePath(logoCachePath(database->folder(), address), path) ||
        access(path.c_str(), R_OK) != 0) {
        return std::string();
    }
    return path;
}

ClutterActor* newChannelLogoActor(const std::u16string& name, float side)
{
    const std::string path = channelLogoFile(name);
    if (path.empty()) {
        return nullptr;
    }
    // The cache's own PNG, made by the program; a file that cannot be read
    // after all is no logo, never a stand-in.
    ClutterActor* logo = clutter_texture_new_from_file(path.c_str(), nullptr);
    if (logo != nullptr) {
        clutter_actor_set_size(logo, side, side);
    }
    return logo;
}

void setChannelRowMarks(cListWidget& list)
{
    cPlayerDatabase* const database = cPlayerDatabase::instance();
    const bool numbers = database->isOpen() && database->hasChannelNumbers();
    const bool logos = database->isOpen() && database->hasChannelLogos();
    // Neither kind of mark is given, so the rows' marks are cleared.
    if (!numbers && !logos) {
        list.setRowMarks({}, 0, false);
        return;
    }
    list.setRowMarks(
        [database](const char* text) {
            const std::u16string name = kestrel::fromUtf8(text);
            sRowMarks marks;
            const int number = database->channelNumber(name);
            // A number of 0 is shown as no number.
            if (number != 0) {
                marks.number = std::to_string(number);
            }
            marks.picture = channelLogoFile(name);
            return marks;
        },
        numbers ? 5 : 0, logos);
}
