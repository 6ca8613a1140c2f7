// The paint gate, the stage-cover rule and the cover clip on the real
// toolkit: a gated actor vanishes from the screenshot exactly while its
// gate says so; only an opaque, upright actor over every stage pixel counts
// as covering the stage; an actor with a cover clip is painted exactly
// around its cover's whole pixels.

#include <gtest/gtest.h>

#include <vector>

#include "TestSupport.h"
#include "app/PaintGate.h"
#include "app/Stage.h"

namespace {

constexpr ClutterColor Red = {255, 0, 0, 255};
constexpr ClutterColor Green = {0, 255, 0, 255};

bool isRed(const sScreenshot& shot, int x, int y)
{
    int red = 0, green = 0, blue = 0;
    shot.at(x, y, red, green, blue);
    return red > 200 && green < 50 && blue < 50;
}

class PaintGateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ensureUi()) << uiFailure();
        clutter_actor_show(stageActor());
        clutter_actor_set_size(stageActor(), 800, 600);
        runMainLoopUntil([] { return clutter_actor_get_width(stageActor()) == 800; }, 3000);
        mGroup = clutter_actor_new();
        clutter_actor_add_child(stageActor(), mGroup);
        mActor = clutter_actor_new();
        clutter_actor_set_background_color(mActor, &Red);
        clutter_actor_add_child(mGroup, mActor);
    }

    void TearDown() override
    {
        if (mGroup != nullptr) {
            clutter_actor_destroy(mGroup);
        }
    }

    ClutterActor* mGroup = nullptr;
    ClutterActor* mActor = nullptr;
};

TEST_F(PaintGateTest, AGatedActorIsPaintedExactlyWhileTheGateLetsItThrough)
{
    clutter_actor_set_position(mActor, 100, 100);
    clutter_actor_set_size(mActor, 200, 200);
    bool hidden = true;
    int asked = 0;
    addPaintGate(mActor, [&] {
        ++asked;
        return hidden;
    });
    int red = 0, green = 0, blue = 0;
    sScreenshot shot = takeScreenshot();
    shot.at(200, 200, red, green, blue);
    EXPECT_LT(red, 50) << "painted although the gate was shut";
    EXPECT_GT(asked, 0);

    hidden = false;
    shot = takeScreenshot();
    shot.at(200, 200, red, green, blue);
    EXPECT_GT(red, 200) << "not painted with the gate open";

    // Layout and picking are untouched: the actor keeps its place and is
    // found under the pointer while it is not painted.
    hidden = true;
    clutter_actor_set_reactive(mActor, TRUE);
    runMainLoopFor(50);
    EXPECT_EQ(clutter_stage_get_actor_at_pos(CLUTTER_STAGE(stageActor()), CLUTTER_PICK_REACTIVE, 200, 200), mActor);
}

TEST_F(PaintGateTest, OnlyAnOpaqueUprightActorOverTheWholeStageCoversIt)
{
    struct sCase {
        const char* what;
        float width, height;
        float turnX, turnZ, depth;
        guint8 opacity, groupOpacity;
        bool shown;
        bool covers;
    } cases[] = {
        {"exactly the stage", 800, 600, 0, 0, 0, 255, 255, true, true},
        {"larger, centred", 1280, 720, 0, 0, 0, 255, 255, true, true},
        {"larger, turned upright by half a turn", 1280, 720, 180, 0, 0, 255, 255, true, true},
        {"a pixel narrower", 799, 600, 0, 0, 0, 255, 255, true, false},
        {"a pixel lower", 800, 599, 0, 0, 0, 255, 255, true, false},
        {"not quite opaque", 1280, 720, 0, 0, 0, 254, 255, true, false},
        {"in a half-transparent group", 1280, 720, 0, 0, 0, 255, 128, true, false},
        {"turned in the plane", 1280, 720, 0, 10, 0, 255, 255, true, false},
        {"tilted in perspective", 1280, 720, 20, 0, 0, 255, 255, true, false},
        {"pushed back", 800, 600, 0, 0, -100, 255, 255, true, false},
        {"hidden", 1280, 720, 0, 0, 0, 255, 255, false, false},
    };
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Centred on the stage about its own centre, as the player places
        // its video.
        clutter_actor_set_size(mActor, c.width, c.height);
        clutter_actor_set_anchor_point(mActor, c.width / 2, c.height / 2);
        clutter_actor_set_position(mActor, 400, 300);
        clutter_actor_set_rotation(mActor, CLUTTER_X_AXIS, c.turnX, 0, 0, 0);
        clutter_actor_set_rotation(mActor, CLUTTER_Z_AXIS, c.turnZ, 0, 0, 0);
        clutter_actor_set_z_position(mActor, c.depth);
        clutter_actor_set_opacity(mActor, c.opacity);
        clutter_actor_set_opacity(mGroup, c.groupOpacity);
        if (c.shown) {
            clutter_actor_show(mActor);
        } else {
            clutter_actor_hide(mActor);
        }
        runMainLoopFor(20);
        EXPECT_EQ(coversStage(mActor), c.covers);
    }
}

TEST(UncoveredParts, TheBandsAboveAndBelowThenTheSidesLeaveOutWhatIsEmpty)
{
    struct sCase {
        const char* what;
        sStagePixels covered;
        std::vector<sStagePixels> parts;
    } cases[] = {
        {"a letterboxed video", {0, 75, 800, 525}, {{0, 0, 800, 75}, {0, 525, 800, 600}}},
        {"a pillarboxed video", {100, 0, 700, 600}, {{0, 0, 100, 600}, {700, 0, 800, 600}}},
        {"a video in the middle",
         {100, 50, 700, 500},
         {{0, 0, 800, 50}, {0, 500, 800, 600}, {0, 50, 100, 500}, {700, 50, 800, 500}}},
        {"the whole stage", {0, 0, 800, 600}, {}},
        {"more than the stage", {-50, -20, 900, 700}, {}},
        {"at the top left corner", {0, 0, 200, 100}, {{0, 100, 800, 600}, {200, 0, 800, 100}}},
    };
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<sStagePixels> parts = uncoveredParts(800, 600, c.covered);
        ASSERT_EQ(parts.size(), c.parts.size());
        for (size_t i = 0; i < parts.size(); ++i) {
            EXPECT_TRUE(parts[i] == c.parts[i]) << "part " << i << ": " << parts[i].left << "," << parts[i].top << " "
                                                << parts[i].right << "," << parts[i].bottom;
        }
    }
}

TEST_F(PaintGateTest, ACoverClippedActorIsPaintedOnlyAroundItsCover)
{
    // The red actor fills the stage; the cover over it is green and, seen
    // through a shut gate, paints nothing itself, so that the stage's black
    // shows wherever the red actor was not painted.
    clutter_actor_set_position(mActor, 0, 0);
    clutter_actor_set_size(mActor, 800, 600);
    ClutterActor* cover = clutter_actor_new();
    clutter_actor_set_background_color(cover, &Green);
    clutter_actor_add_child(mGroup, cover);
    bool coverPaints = false;
    addPaintGate(cover, [&] { return !coverPaints; });
    bool coverShows = true;
    addCoverClip(mActor, cover, [&] { return coverShows; });

    // Placed as the player places a letterboxed video, turned upright about
    // its centre, with edges on half pixels.
    clutter_actor_set_size(cover, 700, 400.5f);
    clutter_actor_set_anchor_point(cover, 350, 200.25f);
    clutter_actor_set_position(cover, 400, 300);
    clutter_actor_set_rotation(cover, CLUTTER_X_AXIS, 180, 0, 0, 0);
    sScreenshot shot = takeScreenshot();
    EXPECT_FALSE(isRed(shot, 400, 300)) << "painted under its cover";
    EXPECT_FALSE(isRed(shot, 51, 100)) << "painted under its cover's left edge";
    for (const auto& [x, y] : {std::pair{400, 90}, {400, 505}, {20, 300}, {780, 300}, {5, 5}, {795, 595}}) {
        EXPECT_TRUE(isRed(shot, x, y)) << "not painted at " << x << "," << y;
    }
    // A pixel the cover holds only in part still gets the actor under it.
    EXPECT_TRUE(isRed(shot, 400, 99)) << "a half-covered edge pixel left unpainted";

    // The cover paints as usual again: nothing of the actor shows through.
    coverPaints = true;
    shot = takeScreenshot();
    int red = 0, green = 0, blue = 0;
    shot.at(400, 300, red, green, blue);
    EXPECT_GT(green, 200);

    // Without a cover that is known to show, half-transparent or turned
    // out of the plane, the actor is painted whole.
    coverPaints = false;
    const auto paintedUnderCover = [&] { return isRed(takeScreenshot(), 400, 300); };
    coverShows = false;
    EXPECT_TRUE(paintedUnderCover()) << "the cover is not known to show";
    coverShows = true;
    clutter_actor_set_opacity(cover, 200);
    EXPECT_TRUE(paintedUnderCover()) << "half-transparent cover";
    clutter_actor_set_opacity(cover, 255);
    clutter_actor_set_rotation(cover, CLUTTER_Y_AXIS, 20, 0, 0, 0);
    EXPECT_TRUE(paintedUnderCover()) << "tilted cover";
    clutter_actor_set_rotation(cover, CLUTTER_Y_AXIS, 0, 0, 0, 0);
    EXPECT_FALSE(paintedUnderCover());
    // A cover gone leaves the actor whole.
    clutter_actor_destroy(cover);
    EXPECT_TRUE(paintedUnderCover()) << "the cover was destroyed";
}

TEST_F(PaintGateTest, AnOpaquePaintBlendsOnlyBelowFullOpacity)
{
    // A red actor under a texture whose pixels are all clear: painted with
    // blending the red shows through; without, the clear pixels replace it.
    clutter_actor_set_position(mActor, 0, 0);
    clutter_actor_set_size(mActor, 800, 600);
    ClutterActor* texture = clutter_texture_new();
    const std::vector<uint8_t> clear(64 * 64 * 4, 0);
    ASSERT_TRUE(clutter_texture_set_from_rgb_data(CLUTTER_TEXTURE(texture), clear.data(), TRUE, 64, 64, 64 * 4, 4,
                                                  CLUTTER_TEXTURE_NONE, nullptr));
    clutter_actor_set_position(texture, 300, 200);
    clutter_actor_set_size(texture, 200, 200);
    clutter_actor_add_child(mGroup, texture);
    EXPECT_TRUE(isRed(takeScreenshot(), 400, 300)) << "a clear texture blended as usual";

    addOpaquePaint(CLUTTER_TEXTURE(texture));
    EXPECT_FALSE(isRed(takeScreenshot(), 400, 300)) << "blended at full opacity";
    EXPECT_TRUE(isRed(takeScreenshot(), 250, 300)) << "painted beyond the texture";
    clutter_actor_set_opacity(texture, 128);
    EXPECT_TRUE(isRed(takeScreenshot(), 400, 300)) << "not blended below full opacity";
    clutter_actor_set_opacity(texture, 255);
    EXPECT_FALSE(isRed(takeScreenshot(), 400, 300)) << "blended at full opacity again";
}

} // namespace
