#pragma once
// The programme guide scene, "Programme guide": the channels of the
// browser's country and type (narrowed by its search text, when one was
// open) one row each, their programmes as boxes on a time axis that starts
// at the current programmes and reaches as far as the guide does, with a
// line at the present time. The chosen programme's times and description
// stand under the grid; a channel the guide does not know has an empty
// row, and a line says how many of the rows have no guide.
//
// Only what shows has actors: a row of names and a pool of boxes that each
// redraw fills again from one read of the guide for the visible rows and
// time (cGuide::programmesBetween). The guide channel of each row is
// looked up when the row first shows; the count of rows without a guide
// is made in small steps on the main loop's idle time, so that opening
// and scrolling stay within a frame for the largest catalogues.
//
// A channel whose list lets its past programmes be played (catch-up) has
// a mark under each of its programmes that ended, and the time line then
// reaches back as far as the guide keeps programmes.
//
// Keys (the table beside handleKey): arrows move the choice, Page Up/Down
// by a screen of rows, Home back to now, Enter plays the chosen channel
// when its programme is on now, or the chosen programme from its start
// when it has ended and is marked, Escape and Backspace lead back to where
// the guide was opened from. The wheel scrolls the rows (sideways, or
// with Shift, the time); dragging the grid scrolls both; a click chooses a
// programme and plays one that is on now.
//
// Everything here runs on the main loop.

#include <memory>
#include <string>
#include <vector>

#include "app/Scene.h"
#include "catalogue/CatchUp.h"
#include "guide/Guide.h"
#include "scenes/ChannelsScene.h"
#include "scenes/GuideLayout.h"

// What the guide shows and where Back leads.
struct sGuideOpening {
    eSceneKind back = SceneHome; // SceneHome or SceneChannels
    bool backToPlayer = false;   // the player scene, playing the current channel again
    std::u16string country = u"*";
    std::u16string type = u"*";
    std::u16string search; // the browser's search text; empty: every name
    std::u16string chosen; // the row chosen first; empty or unknown: the first
};

// Asks for the guide scene showing this.
void openGuideScene(const sGuideOpening& opening);
// The browser's filters as it saved them when it last hid, the current
// channel chosen: the way in from the home scene.
sGuideOpening guideOpeningFromBrowserState();

class cGuideScene : public cScene {
public:
    explicit cGuideScene(ClutterActor* root);
    ~cGuideScene() override;

    void show() override;
    void hide() override;
    void wordsChanged() override;

protected:
    void layOutForStage(float width, float height) override;

public:
    // For checks.
    size_t rowCount() const { return mRows.size(); }
    const std::u16string& rowName(size_t row) const { return mRows[row]; }
    int firstRow() const { return mFirstRow; }
    int chosenRow() const { return mChosenRow; }
    int64_t viewStart() const { return mViewStart; }
    const sGuideGeometry& geometry() const { return mGeometry; }
    // The chosen programme; null when the choice falls on no programme.
    const cProgramme* chosenProgramme() const;
    // The programme boxes that show now and their titles (left to right
    // within a row, rows top to bottom), with their actors.
    struct sShownBox {
        size_t row; // counted from the first row shown
        std::string title;
        ClutterActor* box;
        ClutterActor* label;
        bool catchUp; // the mark of a past programme that plays from its start
    };
    std::vector<sShownBox> shownBoxes() const;
    size_t boxActors() const { return mBoxes.size(); }
    ClutterActor* nowLine() const { return mNowLine; }
    ClutterActor* detailTimes() const { return mDetailTimes; }
    ClutterActor* countLine() const { return mCountLine; }
    // Rows without a guide, once counted; -1 while counting.
    int withoutGuide() const { return mCounted ? mWithoutGuide : -1; }
    // Sets the grid to show from this row and time (as a drag would).
    void scrollTo(int firstRow, int64_t viewStart);

private:
    struct sRowGuide {
        bool looked = false;
        std::string channel; // the guide's channel; empty: none
        int64_t shiftSeconds = 0;
        std::u16string address; // the channel's first address
        cCatchUp catchUp;       // what its list says about its past
    };
    struct sBox {
        ClutterActor* group;
        ClutterActor* label;
        ClutterActor* mark; // the catch-up mark along the box's foot
        int shown = -1;     // index into mShown; -1 while unused
    };
    // True for an ended programme of the row that its list lets play.
    bool playsPast(size_t row, const cProgramme& programme);

    void fillRows();
    const sRowGuide& lookUp(size_t row);
    // Reads the visible rows' programmes and lays everything out again.
    void redraw();
    void placeFixed(float width, float height);
    void showDetail();
    void showCount();
    sBox& boxAt(size_t index);
    ClutterActor* nameLabelAt(size_t index);
    ClutterActor* markAt(size_t index);
    // The limits of the axis: from the start of the current programmes
    // (never later than now's half hour) to the guide's reach.
    int64_t earliestView() const;
    int64_t latestView() const;
    void clampView();
    // Makes the chosen row and the cursor show.
    void keepChoiceInView();
    void moveRows(int step);
    void moveAlong(int direction);
    void returnToNow();
    void chooseAt(float x, float y);
    void activateChoice();
    void playRow(size_t row);
    void leave();
    static gboolean onCountStep(gpointer self);
    static gboolean onTick(gpointer self);
    static gboolean onEvent(ClutterActor* root, ClutterEvent* event, gpointer self);
    bool handleEvent(const ClutterEvent* event);
    bool handleKey(const ClutterEvent* event);
    bool handleScroll(const ClutterEvent* event);

    // All fields: main loop only.
    sGuideOpening mOpening;
    cPickerFrame mFrame;
    ClutterActor* mGrid;       // in the frame's scene group: every actor below
    ClutterActor* mRowBacks;   // one faint band per visible row
    ClutterActor* mNowLine;
    ClutterActor* mDetailTimes;
    ClutterActor* mDetailText;
    ClutterActor* mCountLine;
    std::vector<ClutterActor*> mNameLabels;
    std::vector<ClutterActor*> mMarks;
    std::vector<sBox> mBoxes;
    sGuideGeometry mGeometry;

    std::vector<std::u16string> mRows;
    std::vector<sRowGuide> mRowGuides; // one per row, filled as rows show
    std::vector<cGridProgramme> mShown; // the visible rows' programmes (rows counted from mFirstRow)
    int mChosenShown = -1;              // index into mShown
    int mFirstRow = 0;
    int mChosenRow = 0;
    int64_t mNow = 0;
    int64_t mCursor = 0;     // the time the choice follows along its row
    int64_t mViewStart = 0;  // the time at the axis's left edge
    int64_t mEarliestNow = 0; // the earliest start of a programme on now seen so far
    bool mAnyCatchUp = false; // a row seen so far plays its past

    size_t mCountNext = 0;
    int mWithoutGuide = 0;
    bool mCounted = false;
    guint mCountSource = 0;
    guint mTick = 0;

    // A press on the grid: a drag once it moves, otherwise a click.
    bool mPressed = false;
    bool mDragged = false;
    float mPressX = 0, mPressY = 0;
    int mPressFirstRow = 0;
    int64_t mPressViewStart = 0;
    gulong mHandlers[7] = {};
};
