#include "scenes/GuideScene.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "app/Keys.h"
#include "app/MainLoop.h"
#include "app/Stage.h"
#include "app/Wheel.h"
#include "app/Words.h"
#include "catalogue/NameSearch.h"
#include "catalogue/PlayerDatabase.h"
#include "guide/GuideText.h"
#include "kestrel/Exception.h"
#include "kestrel/Unicode.h"
#include "playback/CatchUpAddress.h"
#include "playback/Playback.h"
#include "playback/Zapping.h"
#include "scenes/GuideLines.h"
#include "state/ListStates.h"

namespace {

const ClutterColor White = {255, 255, 255, 255};
const ClutterColor Grey = {190, 198, 215, 255};
const ClutterColor Accent = {47, 182, 242, 255};  // the skin's accent
const ClutterColor RowBand = {255, 255, 255, 18};
const ClutterColor PastFace = {34, 40, 66, 200};
const ClutterColor NowFace = {70, 62, 170, 235};
const ClutterColor LaterFace = {44, 56, 104, 225};
const ClutterColor ChosenFace = {47, 150, 220, 255};
const ClutterColor NowLineColour = {255, 90, 90, 255};
const ClutterColor CatchUpMark = {120, 230, 160, 255};

const char* const NameFont = "Sans Bold 12px";
const char* const TitleFont = "Sans 12px";
const char* const MarkFont = "Sans 11px";
const char* const DetailFont = "Sans Bold 13px";
const char* const DescriptionFont = "Sans 12px";

constexpr float BoxPadding = 5.0f;
constexpr float MarkHeight = 3.0f;
constexpr int WheelRows = 3;
constexpr float DragThreshold = 6.0f;
// The count of rows without a guide works this long per idle call.
constexpr gint64 CountStepMicroseconds = 4000;
// The present-time line and what is on now move on this often.
constexpr guint TickMilliseconds = 30000;
// How far the choice looks along its row for the previous or next
// programme.
constexpr int64_t LookAlongSeconds = 48 * 3600;

// What the next guide scene shows: set by openGuideScene, taken by the
// scene when it is made.
sGuideOpening pendingOpening; // main loop only

ClutterActor* newLine(const char* font, const ClutterColor& colour)
{
    ClutterActor* label = clutter_text_new_full(font, "", &colour);
    // Names, titles and descriptions come from outside: never markup,
    // cut rather than overflowing.
    clutter_text_set_use_markup(CLUTTER_TEXT(label), FALSE);
    clutter_text_set_ellipsize(CLUTTER_TEXT(label), PANGO_ELLIPSIZE_END);
    clutter_text_set_single_line_mode(CLUTTER_TEXT(label), TRUE);
    return label;
}

std::string utf8(const std::u16string& text)
{
    try {
        return kestrel::toUtf8(text);
    } catch (const kestrel::cException&) {
        return std::string(); // a name that is not text shows as nothing
    }
}

// The filter a saved list state names: its row in the list with "Any" on
// top.
std::u16string savedFilter(const char16_t* listName, const std::vector<std::u16string>& values)
{
    const sListState state = readListState(listName);
    if (state.active <= 0 || static_cast<size_t>(state.active) > values.size()) {
        return u"*";
    }
    return values[static_cast<size_t>(state.active) - 1];
}

} // namespace

void openGuideScene(const sGuideOpening& opening)
{
    pendingOpening = opening;
    requestGuideScene();
}

sGuideOpening guideOpeningFromBrowserState()
{
    sGuideOpening opening;
    cPlayerDatabase* database = cPlayerDatabase::instance();
    if (database->isOpen()) {
        opening.country = savedFilter(CountryListState, database->countries());
        opening.type = savedFilter(TypeListState, database->types());
    }
    if (database->mode() == cPlayerDatabase::ModeCatalogue) {
        opening.chosen = database->currentName();
    }
    return opening;
}

// --- the scene ---------------------------------------------------------------

cGuideScene::cGuideScene(ClutterActor* root)
    : cScene(root), mOpening(pendingOpening), mFrame(root, false)
{
    pendingOpening = sGuideOpening();
    setWordLabel(mFrame.caption(), u"guide_caption");
    mGrid = clutter_actor_new();
    mRowBacks = clutter_actor_new();
    mNowLine = clutter_actor_new();
    clutter_actor_set_background_color(mNowLine, &NowLineColour);
    mDetailTimes = newLine(DetailFont, White);
    mDetailText = newLine(DescriptionFont, Grey);
    mCountLine = newLine(DescriptionFont, Grey);
    clutter_actor_add_child(mGrid, mRowBacks);
    clutter_actor_add_child(mGrid, mNowLine);
    clutter_actor_add_child(mGrid, mDetailTimes);
    clutter_actor_add_child(mGrid, mDetailText);
    clutter_actor_add_child(mGrid, mCountLine);
    clutter_actor_add_child(mFrame.sceneGroup(), mGrid);
    fillRows();
}

cGuideScene::~cGuideScene()
{
    for (gulong& handler : mHandlers) {
        if (handler != 0) {
            g_signal_handler_disconnect(mRoot, handler);
            handler = 0;
        }
    }
    if (mCountSource != 0) {
        g_source_remove(mCountSource);
    }
    if (mTick != 0) {
        g_source_remove(mTick);
    }
    // Every actor made here lies in mGrid, which the frame's scene group
    // holds; the frame destroys that group.
}

void cGuideScene::fillRows()
{
    cPlayerDatabase* database = cPlayerDatabase::instance();
    std::vector<std::u16string> names;
    if (database->isOpen()) {
        database->names(mOpening.country, mOpening.type, names);
    }
    if (!mOpening.search.empty()) {
        // The browser's rule: the names that hold the text, folded.
        const cNameIndex index(std::move(names));
        std::vector<uint32_t> matches;
        index.find(foldForSearch(mOpening.search), matches);
        names.clear();
        for (uint32_t row : matches) {
            names.push_back(index.name(row));
        }
    }
    mRows = std::move(names);
    mRowGuides.assign(mRows.size(), sRowGuide());
    const auto chosen = std::find(mRows.begin(), mRows.end(), mOpening.chosen);
    mChosenRow = chosen == mRows.end() ? 0 : static_cast<int>(chosen - mRows.begin());
}

const cGuideScene::sRowGuide& cGuideScene::lookUp(size_t row)
{
    sRowGuide& guide = mRowGuides[row];
    if (guide.looked) {
        return guide;
    }
    guide.looked = true;
    const cGuide* opened = openedGuide();
    if (opened == nullptr) {
        return guide;
    }
    cPlayerDatabase* database = cPlayerDatabase::instance();
    guide.address = database->channelAddress(mOpening.country, mOpening.type, mRows[row]);
    guide.channel = opened->matchChannel(database->catalogueGuideId(guide.address), utf8(mRows[row]));
    if (!guide.channel.empty()) {
        guide.shiftSeconds = int64_t(database->catalogueGuideShiftMinutes(guide.address)) * 60;
        guide.catchUp = database->catalogueCatchUp(guide.address);
        mAnyCatchUp = mAnyCatchUp || !guide.catchUp.empty();
    }
    return guide;
}

void cGuideScene::show()
{
    mFrame.layOut(u"guide_title");
    clutter_actor_hide(mFrame.favoritesButton());
    clutter_actor_hide(mFrame.playOrb());
    mNow = currentUtc();
    mCursor = mNow;
    mEarliestNow = mNow;
    mViewStart = halfHourBefore(mNow);
    const float width = clutter_actor_get_width(mRoot);
    const float height = clutter_actor_get_height(mRoot);
    mGeometry = guideGeometry(width, height);
    // The chosen row stands in the middle of the first screen when it can.
    mFirstRow = std::max(0, mChosenRow - mGeometry.visibleRows / 2);
    placeFixed(width, height);
    redraw();
    followStageSize();
    mFrame.enter();
    const char* const Signals[] = {"button-press-event", "button-release-event", "motion-event", "scroll-event",
                                   "key-press-event",    "enter-event",          "leave-event"};
    for (size_t i = 0; i < G_N_ELEMENTS(Signals); ++i) {
        mHandlers[i] = g_signal_connect(mRoot, Signals[i], G_CALLBACK(onEvent), this);
    }
    mTick = clutter_threads_add_timeout_full(G_PRIORITY_DEFAULT, TickMilliseconds, onTick, this, nullptr);
    // Without a guide every row is without one: nothing to look up.
    if (openedGuide() == nullptr) {
        mWithoutGuide = static_cast<int>(mRows.size());
        mCounted = true;
        showCount();
    } else {
        mCountSource = clutter_threads_add_idle_full(G_PRIORITY_LOW, onCountStep, this, nullptr);
    }
}

void cGuideScene::hide()
{
    beginLeaving();
    if (mCountSource != 0) {
        g_source_remove(mCountSource);
        mCountSource = 0;
    }
    if (mTick != 0) {
        g_source_remove(mTick);
        mTick = 0;
    }
    mFrame.fadeOut([this] { delete this; });
}

void cGuideScene::wordsChanged()
{
    if (!isLeaving()) {
        showCount();
        showDetail();
    }
    cScene::wordsChanged();
}

void cGuideScene::layOutForStage(float width, float height)
{
    mFrame.place(width, height);
    mGeometry = guideGeometry(width, height);
    placeFixed(width, height);
    keepChoiceInView();
    redraw();
}

void cGuideScene::placeFixed(float, float)
{
    // One faint band per visible row, across names and grid.
    while (clutter_actor_get_n_children(mRowBacks) < mGeometry.visibleRows) {
        ClutterActor* band = clutter_actor_new();
        clutter_actor_set_background_color(band, &RowBand);
        clutter_actor_add_child(mRowBacks, band);
    }
    int index = 0;
    for (ClutterActor* band = clutter_actor_get_first_child(mRowBacks); band != nullptr;
         band = clutter_actor_get_next_sibling(band), ++index) {
        if (index >= mGeometry.visibleRows) {
            clutter_actor_hide(band);
            continue;
        }
        clutter_actor_set_position(band, mGeometry.namesX, mGeometry.rowsY + index * GuideRowHeight);
        clutter_actor_set_size(band, mGeometry.gridX + mGeometry.gridWidth - mGeometry.namesX,
                               GuideRowHeight - GuideRowGap);
        clutter_actor_show(band);
    }
    clutter_actor_set_position(mDetailTimes, mGeometry.namesX, mGeometry.detailY);
    clutter_actor_set_position(mDetailText, mGeometry.namesX, mGeometry.detailY + 24.0f);
    showCount();
}

void cGuideScene::showCount()
{
    if (!mCounted || mWithoutGuide == 0) {
        clutter_actor_hide(mCountLine);
        return;
    }
    const std::string text = shownTextFilled(mWithoutGuide == 1 ? u"guide_without_one" : u"guide_without",
                                             {std::to_string(mWithoutGuide)});
    clutter_text_set_text(CLUTTER_TEXT(mCountLine), text.c_str());
    const float width = clutter_actor_get_width(mRoot);
    fitLineWithin(mCountLine, width / 2.0f - PickerButtonMargin);
    clutter_actor_set_position(mCountLine, width - PickerButtonMargin - clutter_actor_get_width(mCountLine),
                               PickerButtonY + 8.0f);
    clutter_actor_show(mCountLine);
}

gboolean cGuideScene::onCountStep(gpointer self)
{
    auto* scene = static_cast<cGuideScene*>(self);
    bool more = false;
    runGuarded([scene, &more] {
        const gint64 until = g_get_monotonic_time() + CountStepMicroseconds;
        while (scene->mCountNext < scene->mRows.size() && g_get_monotonic_time() < until) {
            if (scene->lookUp(scene->mCountNext).channel.empty()) {
                ++scene->mWithoutGuide;
            }
            ++scene->mCountNext;
        }
        more = scene->mCountNext < scene->mRows.size();
        if (!more) {
            scene->mCounted = true;
            scene->showCount();
        }
    });
    if (!more) {
        scene->mCountSource = 0;
    }
    return more ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

gboolean cGuideScene::onTick(gpointer self)
{
    auto* scene = static_cast<cGuideScene*>(self);
    runGuarded([scene] {
        // A choice that followed the present time goes on following it.
        const bool atNow = scene->mCursor == scene->mNow;
        scene->mNow = currentUtc();
        if (atNow) {
            scene->mCursor = scene->mNow;
        }
        scene->redraw();
    });
    return G_SOURCE_CONTINUE;
}

int64_t cGuideScene::earliestView() const
{
    // Past programmes matter only where they can be played; the guide
    // keeps them for so long.
    const int64_t past = mAnyCatchUp ? mNow - cGuideLimits().keepBeforeSeconds : mNow;
    return halfHourBefore(std::min(past, mEarliestNow));
}

bool cGuideScene::playsPast(size_t row, const cProgramme& programme)
{
    return programme.stop <= mNow && canCatchUp(lookUp(row).catchUp, programme.start, programme.stop, mNow);
}

int64_t cGuideScene::latestView() const
{
    const cGuide* guide = openedGuide();
    const int64_t reach = guide != nullptr ? std::max(guide->reach(), mNow) : mNow;
    return std::max(earliestView(), reach - mGeometry.spanSeconds + GuideMarkSeconds);
}

void cGuideScene::clampView()
{
    mViewStart = std::clamp(mViewStart, earliestView(), latestView());
    const int rows = static_cast<int>(mRows.size());
    mFirstRow = std::clamp(mFirstRow, 0, std::max(0, rows - mGeometry.visibleRows));
}

void cGuideScene::keepChoiceInView()
{
    if (mChosenRow < mFirstRow) {
        mFirstRow = mChosenRow;
    } else if (mChosenRow >= mFirstRow + mGeometry.visibleRows) {
        mFirstRow = mChosenRow - mGeometry.visibleRows + 1;
    }
    const cProgramme* chosen = chosenProgramme();
    const int64_t left = chosen != nullptr ? std::max(chosen->start, earliestView()) : mCursor;
    if (left < mViewStart || left >= mViewStart + mGeometry.spanSeconds - GuideMarkSeconds / 2) {
        mViewStart = halfHourBefore(left);
    }
    clampView();
}

void cGuideScene::scrollTo(int firstRow, int64_t viewStart)
{
    mFirstRow = firstRow;
    mViewStart = viewStart;
    clampView();
    redraw();
}

const cProgramme* cGuideScene::chosenProgramme() const
{
    return mChosenShown >= 0 ? &mShown[static_cast<size_t>(mChosenShown)].programme : nullptr;
}

std::vector<cGuideScene::sShownBox> cGuideScene::shownBoxes() const
{
    std::vector<sShownBox> boxes;
    for (const sBox& box : mBoxes) {
        if (box.shown >= 0) {
            const cGridProgramme& item = mShown[static_cast<size_t>(box.shown)];
            boxes.push_back({item.row, item.programme.title, box.group, box.label,
                             CLUTTER_ACTOR_IS_VISIBLE(box.mark) != 0});
        }
    }
    return boxes;
}

cGuideScene::sBox& cGuideScene::boxAt(size_t index)
{
    while (mBoxes.size() <= index) {
        sBox box{};
        box.group = clutter_actor_new();
        clutter_actor_set_reactive(box.group, TRUE);
        clutter_actor_set_clip_to_allocation(box.group, TRUE);
        box.label = newLine(TitleFont, White);
        box.mark = clutter_actor_new();
        clutter_actor_set_background_color(box.mark, &CatchUpMark);
        clutter_actor_add_child(box.group, box.label);
        clutter_actor_add_child(box.group, box.mark);
        clutter_actor_add_child(mGrid, box.group);
        mBoxes.push_back(box);
    }
    return mBoxes[index];
}

ClutterActor* cGuideScene::nameLabelAt(size_t index)
{
    while (mNameLabels.size() <= index) {
        ClutterActor* label = newLine(NameFont, White);
        clutter_actor_add_child(mGrid, label);
        mNameLabels.push_back(label);
    }
    return mNameLabels[index];
}

ClutterActor* cGuideScene::markAt(size_t index)
{
    while (mMarks.size() <= index) {
        ClutterActor* label = newLine(MarkFont, Grey);
        clutter_actor_add_child(mGrid, label);
        mMarks.push_back(label);
    }
    return mMarks[index];
}

void cGuideScene::redraw()
{
    const int visible = std::min(mGeometry.visibleRows, static_cast<int>(mRows.size()) - mFirstRow);
    const int64_t viewEnd = mViewStart + mGeometry.spanSeconds;

    // One read for every visible row and the time shown.
    std::vector<cGridRow> rows;
    for (int i = 0; i < visible; ++i) {
        const sRowGuide& guide = lookUp(static_cast<size_t>(mFirstRow + i));
        rows.push_back({guide.channel, guide.shiftSeconds});
    }
    const cGuide* guide = openedGuide();
    mShown = guide != nullptr ? guide->programmesBetween(rows, mViewStart, viewEnd) : std::vector<cGridProgramme>();
    mChosenShown = -1;
    for (size_t i = 0; i < mShown.size(); ++i) {
        const cProgramme& programme = mShown[i].programme;
        if (programme.start <= mNow && programme.stop > mNow) {
            mEarliestNow = std::min(mEarliestNow, programme.start);
        }
        if (static_cast<int>(mShown[i].row) + mFirstRow == mChosenRow && programme.start <= mCursor &&
            programme.stop > mCursor) {
            mChosenShown = static_cast<int>(i);
        }
    }

    // The names.
    for (int i = 0; i < visible; ++i) {
        ClutterActor* label = nameLabelAt(static_cast<size_t>(i));
        clutter_text_set_text(CLUTTER_TEXT(label), utf8(mRows[static_cast<size_t>(mFirstRow + i)]).c_str());
        clutter_text_set_color(CLUTTER_TEXT(label), mFirstRow + i == mChosenRow ? &Accent : &White);
        fitLineWithin(label, GuideNameWidth - 2.0f * BoxPadding);
        clutter_actor_set_position(label, mGeometry.namesX + BoxPadding,
                                   mGeometry.rowsY + i * GuideRowHeight +
                                       (GuideRowHeight - GuideRowGap - clutter_actor_get_height(label)) / 2.0f);
        clutter_actor_show(label);
    }
    for (size_t i = static_cast<size_t>(std::max(visible, 0)); i < mNameLabels.size(); ++i) {
        clutter_actor_hide(mNameLabels[i]);
    }

    // The boxes: the pool's first ones take the programmes, the rest hide.
    size_t used = 0;
    for (size_t i = 0; i < mShown.size(); ++i) {
        const cProgramme& programme = mShown[i].programme;
        float x = 0, width = 0;
        if (!guideBoxSpan(mGeometry, mViewStart, programme.start, programme.stop, x, width)) {
            continue;
        }
        sBox& box = boxAt(used++);
        box.shown = static_cast<int>(i);
        const ClutterColor* face = static_cast<int>(i) == mChosenShown ? &ChosenFace
                                   : programme.stop <= mNow             ? &PastFace
                                   : programme.start <= mNow            ? &NowFace
                                                                        : &LaterFace;
        clutter_actor_set_background_color(box.group, face);
        clutter_actor_set_position(box.group, x, mGeometry.rowsY + mShown[i].row * GuideRowHeight);
        clutter_actor_set_size(box.group, width, GuideRowHeight - GuideRowGap);
        clutter_text_set_text(CLUTTER_TEXT(box.label), programme.title.c_str());
        const float labelWidth = width - 2.0f * BoxPadding;
        if (labelWidth >= 4.0f) {
            fitLineWithin(box.label, labelWidth);
            clutter_actor_set_position(box.label, BoxPadding,
                                       (GuideRowHeight - GuideRowGap - clutter_actor_get_height(box.label)) / 2.0f);
            clutter_actor_show(box.label);
        } else {
            clutter_actor_hide(box.label);
        }
        if (playsPast(static_cast<size_t>(mFirstRow) + mShown[i].row, programme)) {
            clutter_actor_set_position(box.mark, 0.0f, GuideRowHeight - GuideRowGap - MarkHeight);
            clutter_actor_set_size(box.mark, width, MarkHeight);
            clutter_actor_show(box.mark);
        } else {
            clutter_actor_hide(box.mark);
        }
        clutter_actor_show(box.group);
    }
    for (size_t i = used; i < mBoxes.size(); ++i) {
        mBoxes[i].shown = -1;
        clutter_actor_hide(mBoxes[i].group);
    }

    // The half-hour marks above the grid.
    size_t marks = 0;
    for (int64_t mark = halfHourBefore(mViewStart); mark < viewEnd; mark += GuideMarkSeconds) {
        const float x = guideTimeX(mGeometry, mViewStart, mark);
        if (x < mGeometry.gridX) {
            continue;
        }
        ClutterActor* label = markAt(marks++);
        clutter_text_set_text(CLUTTER_TEXT(label), formatLocalClock(mark).c_str());
        clutter_actor_set_position(label, x + 2.0f, mGeometry.marksY + 3.0f);
        // The last mark may not run past the grid.
        fitLineWithin(label, std::max(1.0f, mGeometry.gridX + mGeometry.gridWidth - x - 2.0f));
        clutter_actor_show(label);
    }
    for (size_t i = marks; i < mMarks.size(); ++i) {
        clutter_actor_hide(mMarks[i]);
    }

    // The present time.
    const float nowX = guideTimeX(mGeometry, mViewStart, mNow);
    if (nowX >= mGeometry.gridX && nowX < mGeometry.gridX + mGeometry.gridWidth) {
        clutter_actor_set_position(mNowLine, nowX - 1.0f, mGeometry.marksY);
        clutter_actor_set_size(mNowLine, 2.0f, mGeometry.rowsBottom - mGeometry.marksY);
        clutter_actor_show(mNowLine);
        // Above the boxes.
        clutter_actor_set_child_above_sibling(mGrid, mNowLine, nullptr);
    } else {
        clutter_actor_hide(mNowLine);
    }
    showDetail();
}

void cGuideScene::showDetail()
{
    const cProgramme* chosen = chosenProgramme();
    const float width = clutter_actor_get_width(mRoot) - 2.0f * GuideSceneMargin;
    if (mRows.empty()) {
        clutter_actor_hide(mDetailTimes);
        clutter_actor_hide(mDetailText);
        return;
    }
    std::string times = utf8(mRows[static_cast<size_t>(mChosenRow)]);
    std::string description;
    if (chosen != nullptr) {
        times += "  \u00b7  " + programmeSpan(*chosen);
        description = chosen->subTitle.empty() ? chosen->description
                      : chosen->description.empty() ? chosen->subTitle
                                                    : chosen->subTitle + " \u2014 " + chosen->description;
    }
    clutter_text_set_text(CLUTTER_TEXT(mDetailTimes), times.c_str());
    fitLineWithin(mDetailTimes, width);
    clutter_actor_show(mDetailTimes);
    clutter_text_set_text(CLUTTER_TEXT(mDetailText), description.c_str());
    fitLineWithin(mDetailText, width);
    clutter_actor_show(mDetailText);
}

void cGuideScene::moveRows(int step)
{
    if (mRows.empty()) {
        return;
    }
    mChosenRow = std::clamp(mChosenRow + step, 0, static_cast<int>(mRows.size()) - 1);
    // A screen's step moves the rows shown with the choice.
    if (step <= -mGeometry.visibleRows || step >= mGeometry.visibleRows) {
        mFirstRow += step;
    }
    clampView();
    redraw();
    keepChoiceInView();
    redraw();
}

void cGuideScene::moveAlong(int direction)
{
    if (mRows.empty()) {
        return;
    }
    const sRowGuide& row = lookUp(static_cast<size_t>(mChosenRow));
    const cGuide* guide = openedGuide();
    const cProgramme* chosen = chosenProgramme();
    std::vector<cGridProgramme> found;
    if (guide != nullptr && !row.channel.empty()) {
        const std::vector<cGridRow> rows = {{row.channel, row.shiftSeconds}};
        if (direction > 0) {
            const int64_t from = chosen != nullptr ? chosen->stop : mCursor + 1;
            found = guide->programmesBetween(rows, from, from + LookAlongSeconds);
            if (!found.empty() && found.front().programme.start < from) {
                // The programme under the cursor in a row without a choice.
                found.erase(found.begin());
            }
        } else {
            const int64_t to = chosen != nullptr ? chosen->start : mCursor;
            found = guide->programmesBetween(rows, to - LookAlongSeconds, to);
            if (!found.empty() && found.back().programme.stop > to) {
                found.pop_back();
            }
        }
    }
    if (!found.empty()) {
        const cProgramme& next = direction > 0 ? found.front().programme : found.back().programme;
        // Nothing before the start of the axis.
        if (next.stop <= earliestView()) {
            return;
        }
        mCursor = std::max(next.start, earliestView());
    } else {
        // A row without programmes there: the choice moves by half an hour.
        mCursor = std::clamp(mCursor + direction * GuideMarkSeconds, earliestView(),
                             latestView() + mGeometry.spanSeconds - 1);
    }
    redraw();
    keepChoiceInView();
    redraw();
}

void cGuideScene::returnToNow()
{
    mCursor = mNow;
    mViewStart = halfHourBefore(mNow);
    clampView();
    redraw();
    keepChoiceInView();
    redraw();
}

void cGuideScene::chooseAt(float x, float y)
{
    const int row = mFirstRow + static_cast<int>((y - mGeometry.rowsY) / GuideRowHeight);
    if (y < mGeometry.rowsY || row < mFirstRow || row >= static_cast<int>(mRows.size()) ||
        row >= mFirstRow + mGeometry.visibleRows) {
        return;
    }
    mChosenRow = row;
    if (x >= mGeometry.gridX) {
        mCursor = mViewStart + static_cast<int64_t>((x - mGeometry.gridX) / GuidePixelsPerMinute * 60.0f);
    }
    redraw();
    // A click on a box: the programme on now plays.
    if (x >= mGeometry.gridX && chosenProgramme() != nullptr) {
        activateChoice();
    }
}

void cGuideScene::activateChoice()
{
    if (mRows.empty()) {
        return;
    }
    const size_t row = static_cast<size_t>(mChosenRow);
    const cProgramme* chosen = chosenProgramme();
    // An ended programme that the channel's list lets play plays from its
    // start, through the channel (its headers, the player's checks).
    if (chosen != nullptr && playsPast(row, *chosen)) {
        const sRowGuide& guide = lookUp(row);
        const std::optional<std::string> past =
            catchUpAddress(utf8(guide.address), guide.catchUp, chosen->start, chosen->stop, mNow);
        if (past) {
            playInPlaceOfChannel(kestrel::fromUtf8(*past));
            playRow(row);
        }
        return;
    }
    // The channel plays when its programme is on now, and a channel the
    // guide does not know plays from its row.
    const bool onNow = chosen != nullptr && chosen->start <= mNow && chosen->stop > mNow;
    if (onNow || lookUp(row).channel.empty()) {
        playRow(row);
    }
}

void cGuideScene::playRow(size_t row)
{
    // As the browser plays a row: the channel under the guide's filters,
    // and the player steps through the guide's rows from it.
    cPlayerDatabase* database = cPlayerDatabase::instance();
    database->setCurrentCountry(mOpening.country);
    database->setCurrentType(mOpening.type);
    database->setCurrentName(mRows[row]);
    std::vector<sZapChannel> channels;
    channels.reserve(mRows.size());
    for (const std::u16string& name : mRows) {
        channels.push_back({mOpening.country, mOpening.type, name, -1, {}});
    }
    setZapList(std::move(channels), row);
    requestPlayerScene();
}

void cGuideScene::leave()
{
    if (mOpening.backToPlayer) {
        requestPlayerScene();
    } else if (mOpening.back == SceneChannels) {
        requestChannelsScene();
    } else {
        requestHomeScene();
    }
}

gboolean cGuideScene::onEvent(ClutterActor*, ClutterEvent* event, gpointer self)
{
    bool consumed = false;
    runGuarded([&] { consumed = static_cast<cGuideScene*>(self)->handleEvent(event); });
    return consumed ? CLUTTER_EVENT_STOP : CLUTTER_EVENT_PROPAGATE;
}

// The stage's handlers: what each event does, and whether it is consumed.
// "first" marks a key that acts on its first press only.
//
//   event          source / place      action                              consumed
//   enter / leave  back button         depth 10 / 0                        yes
//   button press   back button         back where the guide came from      yes
//   button press   the grid            starts a drag (or a click)          yes
//   motion         - (while pressed)   rows and time follow the pointer    yes
//   button release - (no drag)         chooses the row and programme under
//                                      it; one on now plays its channel,
//                                      an ended one with the mark plays
//                                      from its start                      yes
//   scroll up/down -                   three rows up/down                  yes
//   scroll left/   -                   half an hour earlier/later          yes
//     right, or
//     with Shift
//   scroll         - (smooth twin)     nothing                             no
//   key Up/Down    -                   the choice a row up/down            yes
//   key Left/Right -                   the previous/next programme         yes
//   key Page Up/   -                   a screen of rows up/down            yes
//     Page Down
//   key Home       -                   back to the present time            yes
//   key Enter      - (first)           plays the chosen channel when its
//                                      programme is on now (or the row has
//                                      no guide); an ended programme with
//                                      the catch-up mark from its start    yes
//   key Escape,    - (first)           back where the guide came from      yes
//     Backspace
//   any press      any, once leaving   nothing                             yes
//   key press      any, once leaving   nothing (the next scene takes it)   no
//   anything else  -                   nothing                             no
bool cGuideScene::handleEvent(const ClutterEvent* event)
{
    const ClutterEventType type = clutter_event_type(event);
    ClutterActor* source = clutter_event_get_source(event);
    switch (type) {
    case CLUTTER_ENTER:
    case CLUTTER_LEAVE:
        return source != nullptr && mFrame.hover(type, source);

    case CLUTTER_BUTTON_PRESS: {
        if (isLeaving()) {
            return true;
        }
        if (source == mFrame.backButton()) {
            leave();
            return true;
        }
        float x = 0, y = 0;
        clutter_event_get_coords(event, &x, &y);
        if (clutter_event_get_button(event) == 1 && y >= mGeometry.rowsY && y < mGeometry.rowsBottom &&
            x >= mGeometry.namesX && x < mGeometry.gridX + mGeometry.gridWidth) {
            mPressed = true;
            mDragged = false;
            mPressX = x;
            mPressY = y;
            mPressFirstRow = mFirstRow;
            mPressViewStart = mViewStart;
        }
        return true;
    }

    case CLUTTER_MOTION: {
        if (!mPressed || isLeaving()) {
            return false;
        }
        if (!(clutter_event_get_state(event) & CLUTTER_BUTTON1_MASK)) {
            mPressed = false; // the release went elsewhere
            return false;
        }
        float x = 0, y = 0;
        clutter_event_get_coords(event, &x, &y);
        if (!mDragged && std::abs(x - mPressX) < DragThreshold && std::abs(y - mPressY) < DragThreshold) {
            return true;
        }
        mDragged = true;
        // The grid follows the pointer: rows by whole rows, time by the
        // minute.
        const int rows = static_cast<int>((mPressY - y) / GuideRowHeight);
        const int64_t seconds = static_cast<int64_t>((mPressX - x) / GuidePixelsPerMinute) * 60;
        scrollTo(mPressFirstRow + rows, mPressViewStart + seconds);
        return true;
    }

    case CLUTTER_BUTTON_RELEASE: {
        if (!mPressed) {
            return false;
        }
        mPressed = false;
        if (!mDragged && !isLeaving()) {
            chooseAt(mPressX, mPressY);
        }
        return true;
    }

    case CLUTTER_SCROLL:
        return !isLeaving() && handleScroll(event);

    case CLUTTER_KEY_PRESS:
        return !isLeaving() && handleKey(event);

    default:
        return false;
    }
}

bool cGuideScene::handleScroll(const ClutterEvent* event)
{
    // The interface's one wheel rule drops the smooth-scroll twin; the
    // sideways steps (and Shift with the wheel) move the time.
    const eWheelStep step = wheelStep(event);
    if (step == eWheelStep::None) {
        return false;
    }
    const ClutterScrollDirection direction = clutter_event_get_scroll_direction(event);
    const bool sideways = direction == CLUTTER_SCROLL_LEFT || direction == CLUTTER_SCROLL_RIGHT ||
                          (clutter_event_get_state(event) & CLUTTER_SHIFT_MASK);
    const bool towardsStart = direction == CLUTTER_SCROLL_UP || direction == CLUTTER_SCROLL_LEFT;
    if (sideways) {
        scrollTo(mFirstRow, mViewStart + (towardsStart ? -GuideMarkSeconds : GuideMarkSeconds));
    } else {
        scrollTo(mFirstRow + (towardsStart ? -WheelRows : WheelRows), mViewStart);
    }
    return true;
}

bool cGuideScene::handleKey(const ClutterEvent* event)
{
    const sKeyPress key = readKey(event);
    switch (key.key) {
    case eKey::Up:
        moveRows(-1);
        return true;
    case eKey::Down:
        moveRows(1);
        return true;
    case eKey::PageUp:
        moveRows(-mGeometry.visibleRows);
        return true;
    case eKey::PageDown:
        moveRows(mGeometry.visibleRows);
        return true;
    case eKey::Left:
        moveAlong(-1);
        return true;
    case eKey::Right:
        moveAlong(1);
        return true;
    case eKey::Home:
        returnToNow();
        return true;
    case eKey::Enter:
        if (!key.repeated) {
            activateChoice();
        }
        return true;
    case eKey::Escape:
    case eKey::BackSpace:
        if (!key.repeated) {
            leave();
        }
        return true;
    default:
        return false;
    }
}
