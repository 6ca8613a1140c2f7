/*
 * Lends the desktop's clipboard and file chooser through GTK, which is started lazily by
 * desktopAvailable; the clipboard and chooser calls check it first. Shared state lives at file
 * scope and is touched only on the main loop: whether GTK started, the one open native chooser,
 * and the callback waiting for its answer. GTK callbacks never run the caller's code directly;
 * they post it to the main loop with PrioritySceneSwitch. A chooser ends either in deliverChosen
 * (a real or test answer), which destroys it and posts the path, or in closeFileChooser, which
 * drops the callback so nothing is posted.
 */
#include "desktop/Desktop.h"

#include <memory>

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "app/MainLoop.h"
#include "kestrel/Log.h"

namespace {

constexpr const char* Log = "desktop";

enum class eState { NotStarted, Running, Unavailable };
// GTK is started at most once: Unavailable is final, so a failed gtk_init_check is never tried
// again.
eState state = eState::NotStarted; // main loop only

// Non-null exactly while a chooser is open; chooseFile refuses to open a second one while it is
// set.
GtkFileChooserNative* openChooser = nullptr;           // main loop only
std::function<void(const std::string&)> chooserAnswer; // main loop only

// True when a desktop portal answers on the session bus: GTK then shows
// the portal's chooser, which is the one the user's desktop draws.
bool portalRuns()
{
    GError* error = nullptr;
    // Any failure here reports no portal, and GTK then shows its own dialog.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return false;
    }
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", g_variant_new("(s)", "org.freedesktop.portal.Desktop"),
                                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
    // Stays FALSE when the call failed or exceeded its 1000 ms time-out, so a stuck bus delays
    // start-up by about a second at most.
    gboolean owned = FALSE;
    if (reply != nullptr) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    g_clear_error(&error);
    g_object_unref(bus);
    return owned == TRUE;
}

// The chooser is done: it goes, and the answer reaches the caller.
void deliverChosen(const std::string& path)
{
    // The answer is taken and cleared before the dialog is destroyed, so a second call (a response
    // during destruction) finds neither answer nor chooser and delivers nothing.
    std::function<void(const std::string&)> answer = std::move(chooserAnswer);
    chooserAnswer = nullptr;
    if (openChooser != nullptr) {
        GtkFileChooserNative* chooser = openChooser;
        openChooser = nullptr;
        gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser));
        g_object_unref(chooser);
    }
    if (answer) {
        // GTK's signal runs outside the stage's lock: the answer goes
        // through the main loop's door like every other.
        postToMainLoop(PrioritySceneSwitch, [answer = std::move(answer), path] { answer(path); });
    }
}

void onChooserResponse(GtkNativeDialog* dialog, gint response, gpointer)
{
    std::string path;
    // Every response other than accept, such as cancel or closing the window, yields an empty
    // path.
    if (response == GTK_RESPONSE_ACCEPT) {
        if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            path = name;
            g_free(name);
        }
    }
    deliverChosen(path);
}

} // namespace

bool desktopAvailable()
{
    if (state == eState::NotStarted) {
        // The program's number formats stay those of the C locale.
        gtk_disable_setlocale();
        // A GTK_USE_PORTAL the user already set is left alone, and the variable must be set before
        // gtk_init_check for GTK to see it.
        if (g_getenv("GTK_USE_PORTAL") == nullptr && portalRuns()) {
            g_setenv("GTK_USE_PORTAL", "1", FALSE);
        }
        state = gtk_init_check(nullptr, nullptr) ? eState::Running : eState::Unavailable;
        if (state == eState::Unavailable) {
            kestrel::logWarning(Log, "the desktop's clipboard and file chooser cannot be used here");
        }
    }
    return state == eState::Running;
}

bool requestClipboardText(bool primarySelection, std::function<void(const std::string& text)> done)
{
    if (!desktopAvailable()) {
        return false;
    }
    GtkClipboard* clipboard = gtk_clipboard_get(primarySelection ? GDK_SELECTION_PRIMARY : GDK_SELECTION_CLIPBOARD);
    // Heap copy handed to GTK as user data; the callback takes it into a unique_ptr, so it is
    // freed once after its contents are moved out.
    auto* pending = new std::function<void(const std::string&)>(std::move(done));
    gtk_clipboard_request_text(
        clipboard,
        [](GtkClipboard*, const gchar* text, gpointer data) {
            std::unique_ptr<std::function<void(const std::string&)>> answer(
                static_cast<std::function<void(const std::string&)>*>(data));
            // A null text, meaning the clipboard holds no text, becomes an empty string.
            std::string received = text != nullptr ? text : "";
            postToMainLoop(PrioritySceneSwitch, [answer = std::move(*answer), received] { answer(received); });
        },
        pending);
    return true;
}

bool setClipboardText(const std::string& text)
{
    if (!desktopAvailable()) {
        return false;
    }
    // The same text goes to both, so either Ctrl+V or a middle click pastes it.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), static_cast<gint>(text.size()));
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_PRIMARY), text.c_str(), static_cast<gint>(text.size()));
    return true;
}

bool chooseFile(const sFileChooserWords& words, std::function<void(const std::string& path)> chosen)
{
    if (openChooser != nullptr || !desktopAvailable()) {
        return false;
    }
    openChooser = gtk_file_chooser_native_new(words.title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_OPEN,
                                              words.accept.c_str(), words.cancel.c_str());
    // Restricted to local files because the answer is read as a file path.
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(openChooser), TRUE);
    chooserAnswer = std::move(chosen);
    // Connected before the dialog is shown, so no response can arrive unheard.
    g_signal_connect(openChooser, "response", G_CALLBACK(onChooserResponse), nullptr);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(openChooser));
    return true;
}

bool isFileChooserOpen()
{
    return openChooser != nullptr;
}

void closeFileChooser()
{
    if (openChooser == nullptr) {
        return;
    }
    // The callback is dropped first, so unlike deliverChosen nothing is posted to the main loop.
    chooserAnswer = nullptr;
    GtkFileChooserNative* chooser = openChooser;
    openChooser = nullptr;
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser));
    g_object_unref(chooser);
}

namespace desktoptesting {

bool answerFileChooser(const std::string& path)
{
    if (openChooser == nullptr) {
        return false;
    }
    // Takes the same path as a real response, so the answer still arrives later through the main
    // loop, not during this call.
    deliverChosen(path);
    return true;
}

} // namespace desktoptesting
