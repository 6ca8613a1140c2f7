#pragma once
// The sources scene, "Your channels": every stored source (the channel
// lists, the programme guides and the catalogue server), one row each with
// its kind, its address (shortened in the middle when long) and how its
// last refresh went, and the means to change them without a terminal:
//
// - a text field that has the keyboard from the start: an address or a
//   file path typed or pasted (Ctrl+V, Shift+Insert, a middle click) and
//   Enter adds it as a list (as a guide when it names an .xml file), the
//   buttons below add it as a list or a guide or make it the catalogue
//   server, or open the desktop's own file chooser;
// - a row's cross (or Delete while the field is empty) removes that list
//   or guide;
// - "Refresh now" reads every source again in the running program;
// - the language button steps through the language files; the scene
//   speaks the new language at once and it is stored.
//
// A change is checked by the command line's rules (commandline/
// SourceRules.h): a refused entry says why under the field and stores
// nothing; an accepted one is saved to settings.xml and the sources are
// refreshed at once, with the update scene, after which this scene comes
// back (or, when a new catalogue was installed, the database-updated
// scene leads on to the home scene).
//
// Without an installed catalogue (a first start whose refresh loaded no
// channel) the scene is the welcome: it says in one line why no channel
// could be loaded, and there is no way back but adding a source (closing
// the window ends the program).
//
// Everything here runs on the main loop.

#include <memory>
#include <string>
#include <vector>

#include "app/Effects.h"
#include "app/Scene.h"
#include "commandline/SourceRules.h"
#include "fetch/SourceReports.h"
#include "scenes/ChannelsScene.h"

// A text no wider than `most` characters: when longer, its middle gives
// way to an ellipsis, so that both the scheme and host and the file name
// stay readable. Counted in Unicode characters of the UTF-8 text.
std::string shortenedInMiddle(const std::string& text, size_t most);

// The row of a stored source.
struct sSourceRow {
    eStoredKind kind = eStoredKind::List;
    std::string address;
    // False for a guide that a list names (its header's url-tvg): shown
    // with how it fared, but removed only with its list.
    bool stored = true;
};

// Every stored source, as the rows show them: lists, then guides (the
// user's, then those the lists name), then the server.
std::vector<sSourceRow> storedSourceRows();

// What a row says of its source's last refresh, in the loaded language.
std::string sourceStateText(const sSourceRow& row);
// A failure of a source, in the loaded language ("the server answered
// with error 404").
std::string sourceFailureText(const sSourceFailure& failure);
// The refusal of an entry, in the loaded language.
std::string sourceRefusalText(const sSourceCheck& check);
// The line of the welcome: why no channel could be loaded.
std::string welcomeText();

// Where the scene's parts stand on the 800 x 600 stage.
constexpr float SourcesFieldY = 128.0f;
constexpr float SourcesFieldHeight = 34.0f;
constexpr float SourcesMargin = 30.0f;
constexpr float SourcesNoteY = 166.0f;
constexpr float SourcesButtonsY = 192.0f;
constexpr float SourcesRowsY = 256.0f;
constexpr float SourcesRowHeight = 46.0f;
constexpr int SourcesVisibleRows = 5;
constexpr size_t SourcesFieldLimit = 4096;

class cSourcesScene : public cScene {
public:
    explicit cSourcesScene(ClutterActor* root);
    ~cSourcesScene() override;

    void show() override;
    void hide() override;
    void wordsChanged() override;

    // What the buttons and Enter do (also for tests). A refused entry
    // leaves the field as it is and says why under it.
    void addFromField(eStoredKind kind);
    void removeRow(size_t row);
    void chooseFile();
    void refreshNow();
    // The next language file, stored and spoken at once.
    void nextLanguage();
    // Puts text in the field at the cursor (a paste), first line only.
    void pasteIntoField(const std::string& text);

    // For checks.
    ClutterActor* field() const { return mField; }
    ClutterActor* note() const { return mNote; }
    ClutterActor* welcome() const { return mWelcome; }
    const std::vector<sSourceRow>& rows() const { return mRows; }
    // The two labels of a visible row (kind and address, state); null
    // beyond the rows shown.
    ClutterActor* rowLabel(size_t row) const;
    ClutterActor* rowStateLabel(size_t row) const;
    ClutterActor* rowRemover(size_t row) const;
    ClutterActor* addListButton() const { return mAddListButton; }
    ClutterActor* addGuideButton() const { return mAddGuideButton; }
    ClutterActor* chooseFileButton() const { return mChooseButton; }
    ClutterActor* serverButton() const { return mServerButton; }
    ClutterActor* refreshButton() const { return mRefreshButton; }
    ClutterActor* languageButton() const { return mLanguageButton; }
    const cPickerFrame& frame() const { return mFrame; }
    bool isWelcome() const { return mWelcomeMode; }

protected:
    void layOutForStage(float width, float height) override;

private:
    bool handleEvent(const ClutterEvent* event, ClutterEventType type, ClutterActor* source);
    bool handleKey(const ClutterEvent* event);
    bool handleClick(const ClutterEvent* event, ClutterActor* source);
    void fillRows();
    void placeRows();
    void choose(int row);
    void setNote(const std::string& text, bool refusal);
    std::string fieldText() const;
    void storeAndRefresh();
    void placeAll(float width, float height);
    static gboolean onFieldKey(ClutterActor* field, ClutterEvent* event, gpointer self);
    static void onFieldActivate(ClutterText* field, gpointer self);
    static void onFieldChanged(ClutterText* field, gpointer self);
    static gboolean onScroll(ClutterActor* stage, ClutterEvent* event, gpointer self);
    static gboolean onRowsTimer(gpointer self);

    struct sRowActors {
        ClutterActor* group;
        ClutterActor* label;
        ClutterActor* state;
        ClutterActor* remover;
        ClutterActor* highlight;
    };

    // All fields: main loop only. The actors belong to the frame's scene
    // group (or the stage) until the destructor destroys them.
    cPickerFrame mFrame;
    cStageHandlers mHandlers;
    bool mWelcomeMode;
    ClutterActor* mFieldBox;
    ClutterActor* mField;
    ClutterActor* mHint;
    ClutterActor* mNote;
    ClutterActor* mWelcome;
    ClutterActor* mAddListButton;
    ClutterActor* mAddGuideButton;
    ClutterActor* mChooseButton;
    ClutterActor* mServerButton;
    ClutterActor* mRefreshButton;
    ClutterActor* mLanguageButton;
    ClutterActor* mLanguageLabel;
    // The actors of a row while it is shown; null otherwise.
    const sRowActors* shownRow(size_t row) const;

    std::vector<sSourceRow> mRows;
    std::vector<sRowActors> mRowActors; // SourcesVisibleRows of them
    int mChosen = -1;                   // the chosen row, -1 for none
    int mFirstShown = 0;                // the row shown at the top
    std::string mNoteText;
    bool mNoteIsRefusal = false;
    gulong mFieldHandlers[3] = {};
    gulong mScrollHandler = 0; // "scroll-event" on the stage: the wheel steps through the rows
    // The rows are read again every second while the scene stands: a
    // guide read in the background reports while the user looks.
    guint mRowsTimer = 0;
    // Posted work (the clipboard's and the chooser's answers) holds only a
    // weak reference: a scene that has gone drops it.
    std::shared_ptr<cSourcesScene*> mSelf;
};
