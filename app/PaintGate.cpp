#include "app/PaintGate.h"

#include <algorithm>
#include <cmath>

namespace {

// --- the gate ------------------------------------------------------------------

struct sPaintGate {
    ClutterEffect parent;
    std::function<bool()>* hidden; // owned; set once after construction
};

struct sPaintGateClass {
    ClutterEffectClass parent;
};

GType paintGateType();

sPaintGate* asGate(gpointer object)
{
    return G_TYPE_CHECK_INSTANCE_CAST(object, paintGateType(), sPaintGate);
}

void paintGatePaint(ClutterEffect* effect, ClutterEffectPaintFlags)
{
    sPaintGate* self = asGate(effect);
    if (self->hidden != nullptr && (*self->hidden)()) {
        return;
    }
    clutter_actor_continue_paint(clutter_actor_meta_get_actor(CLUTTER_ACTOR_META(effect)));
}

void paintGateFinalize(GObject* object)
{
    sPaintGate* self = asGate(object);
    delete self->hidden;
    self->hidden = nullptr;
    G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
}

void paintGateClassInit(gpointer klass, gpointer)
{
    G_OBJECT_CLASS(klass)->finalize = paintGateFinalize;
    CLUTTER_EFFECT_CLASS(klass)->paint = paintGatePaint;
}

GType paintGateType()
{
    static const GType type = g_type_register_static_simple(
        CLUTTER_TYPE_EFFECT, "LumivexPaintGate", sizeof(sPaintGateClass), paintGateClassInit, sizeof(sPaintGate),
        nullptr, GTypeFlags(0));
    return type;
}

} // namespace

void addPaintGate(ClutterActor* actor, std::function<bool()> hidden)
{
    sPaintGate* gate = asGate(g_object_new(paintGateType(), nullptr));
    gate->hidden = new std::function<bool()>(std::move(hidden));
    // The actor takes the floating reference.
    clutter_actor_add_effect(actor, CLUTTER_EFFECT(gate));
}

namespace {

// Rounding in the transforms leaves a trace of a pixel.
constexpr float Slack = 0.01f;

// Where `actor`'s allocation lands on the stage, when it is mapped, painted
// at full opacity and an upright rectangle there.
struct sStageBox {
    float left, top, right, bottom;
};
std::optional<sStageBox> opaqueStageBox(ClutterActor* actor)
{
    if (clutter_actor_get_stage(actor) == nullptr || !clutter_actor_is_mapped(actor) ||
        clutter_actor_get_paint_opacity(actor) != 255) {
        return std::nullopt;
    }
    // Top left, top right, bottom left, bottom right, in stage pixels.
    ClutterVertex corner[4];
    clutter_actor_get_abs_allocation_vertices(actor, corner);
    const auto same = [](float a, float b) { return std::fabs(a - b) <= Slack; };
    if (!same(corner[0].y, corner[1].y) || !same(corner[2].y, corner[3].y) || !same(corner[0].x, corner[2].x) ||
        !same(corner[1].x, corner[3].x)) {
        return std::nullopt; // turned, tilted or seen in perspective: not a rectangle on the stage
    }
    return sStageBox{std::fmin(corner[0].x, corner[1].x), std::fmin(corner[0].y, corner[2].y),
                     std::fmax(corner[0].x, corner[1].x), std::fmax(corner[0].y, corner[2].y)};
}

} // namespace

bool coversStage(ClutterActor* cover)
{
    const std::optional<sStageBox> box = opaqueStageBox(cover);
    if (!box) {
        return false;
    }
    ClutterActor* stage = clutter_actor_get_stage(cover);
    return box->left <= Slack && box->top <= Slack && box->right >= clutter_actor_get_width(stage) - Slack &&
           box->bottom >= clutter_actor_get_height(stage) - Slack;
}

std::optional<sStagePixels> coveredPixels(ClutterActor* cover)
{
    const std::optional<sStageBox> box = opaqueStageBox(cover);
    if (!box) {
        return std::nullopt;
    }
    ClutterActor* stage = clutter_actor_get_stage(cover);
    // Only pixels the cover holds entirely: an edge pixel it covers in part
    // still shows what lies under it.
    sStagePixels pixels;
    pixels.left = std::max(0, static_cast<int>(std::ceil(box->left - Slack)));
    pixels.top = std::max(0, static_cast<int>(std::ceil(box->top - Slack)));
    pixels.right = std::min(static_cast<int>(clutter_actor_get_width(stage)), static_cast<int>(std::floor(box->right + Slack)));
    pixels.bottom =
        std::min(static_cast<int>(clutter_actor_get_height(stage)), static_cast<int>(std::floor(box->bottom + Slack)));
    if (pixels.left >= pixels.right || pixels.top >= pixels.bottom) {
        return std::nullopt;
    }
    return pixels;
}

std::vector<sStagePixels> uncoveredParts(int stageWidth, int stageHeight, const sStagePixels& covered)
{
    const int left = std::clamp(covered.left, 0, stageWidth);
    const int right = std::clamp(covered.right, left, stageWidth);
    const int top = std::clamp(covered.top, 0, stageHeight);
    const int bottom = std::clamp(covered.bottom, top, stageHeight);
    const sStagePixels parts[] = {
        {0, 0, stageWidth, top},             // above
        {0, bottom, stageWidth, stageHeight}, // below
        {0, top, left, bottom},               // left
        {right, top, stageWidth, bottom},     // right
    };
    std::vector<sStagePixels> shown;
    for (const sStagePixels& part : parts) {
        if (part.left < part.right && part.top < part.bottom) {
            shown.push_back(part);
        }
    }
    return shown;
}

// --- the cover clip ------------------------------------------------------------

namespace {

struct sCoverClip {
    ClutterEffect parent;
    ClutterActor* cover;               // weak: cleared when the cover is destroyed
    std::function<bool()>* coverShows; // owned; set once after construction
};

struct sCoverClipClass {
    ClutterEffectClass parent;
};

GType coverClipType();

sCoverClip* asCoverClip(gpointer object)
{
    return G_TYPE_CHECK_INSTANCE_CAST(object, coverClipType(), sCoverClip);
}

// The parts of the stage in view, in the painted actor's own coordinates,
// as clip rectangles; none when the cover hides nothing or the actor is not
// an upright rectangle on the stage (it is then painted whole).
std::optional<std::vector<sStagePixels>> partsInView(sCoverClip* self, ClutterActor* actor)
{
    if (self->cover == nullptr || self->coverShows == nullptr || !(*self->coverShows)()) {
        return std::nullopt;
    }
    const std::optional<sStagePixels> covered = coveredPixels(self->cover);
    ClutterActor* stage = clutter_actor_get_stage(actor);
    if (!covered || stage == nullptr) {
        return std::nullopt;
    }
    // The actor's own transform must map stage rectangles to upright ones:
    // its allocation must land as an upright rectangle.
    ClutterVertex corner[4];
    clutter_actor_get_abs_allocation_vertices(actor, corner);
    const auto same = [](float a, float b) { return std::fabs(a - b) <= Slack; };
    if (!same(corner[0].y, corner[1].y) || !same(corner[0].x, corner[2].x)) {
        return std::nullopt;
    }
    return uncoveredParts(static_cast<int>(clutter_actor_get_width(stage)),
                          static_cast<int>(clutter_actor_get_height(stage)), *covered);
}

void coverClipPaint(ClutterEffect* effect, ClutterEffectPaintFlags)
{
    sCoverClip* self = asCoverClip(effect);
    ClutterActor* actor = clutter_actor_meta_get_actor(CLUTTER_ACTOR_META(effect));
    const std::optional<std::vector<sStagePixels>> parts = partsInView(self, actor);
    if (!parts) {
        clutter_actor_continue_paint(actor);
        return;
    }
    for (const sStagePixels& part : *parts) {
        float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        if (!clutter_actor_transform_stage_point(actor, static_cast<float>(part.left), static_cast<float>(part.top),
                                                 &x1, &y1) ||
            !clutter_actor_transform_stage_point(actor, static_cast<float>(part.right),
                                                 static_cast<float>(part.bottom), &x2, &y2)) {
            clutter_actor_continue_paint(actor);
            return;
        }
        cogl_clip_push_rectangle(std::fmin(x1, x2), std::fmin(y1, y2), std::fmax(x1, x2), std::fmax(y1, y2));
        clutter_actor_continue_paint(actor);
        cogl_clip_pop();
    }
}

void coverDestroyed(ClutterActor*, gpointer data)
{
    asCoverClip(data)->cover = nullptr;
}

void coverClipFinalize(GObject* object)
{
    sCoverClip* self = asCoverClip(object);
    if (self->cover != nullptr) {
        g_signal_handlers_disconnect_by_data(self->cover, self);
        self->cover = nullptr;
    }
    delete self->coverShows;
    self->coverShows = nullptr;
    G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
}

void coverClipClassInit(gpointer klass, gpointer)
{
    G_OBJECT_CLASS(klass)->finalize = coverClipFinalize;
    CLUTTER_EFFECT_CLASS(klass)->paint = coverClipPaint;
}

GType coverClipType()
{
    static const GType type = g_type_register_static_simple(
        CLUTTER_TYPE_EFFECT, "LumivexCoverClip", sizeof(sCoverClipClass), coverClipClassInit, sizeof(sCoverClip),
        nullptr, GTypeFlags(0));
    return type;
}

} // namespace

void addCoverClip(ClutterActor* actor, ClutterActor* cover, std::function<bool()> coverShows)
{
    sCoverClip* clip = asCoverClip(g_object_new(coverClipType(), nullptr));
    clip->cover = cover;
    clip->coverShows = new std::function<bool()>(std::move(coverShows));
    g_signal_connect(cover, "destroy", G_CALLBACK(coverDestroyed), clip);
    // The actor takes the floating reference.
    clutter_actor_add_effect(actor, CLUTTER_EFFECT(clip));
}

// --- opaque paint --------------------------------------------------------------

namespace {

// The toolkit's blend for premultiplied colours, and none.
const char* const BlendOver = "RGBA = ADD(SRC_COLOR, DST_COLOR*(1-SRC_COLOR[A]))";
const char* const BlendNone = "RGBA = ADD(SRC_COLOR, 0)";

struct sOpaquePaint {
    ClutterEffect parent;
    int blending; // the blend last set on the texture's material: -1 not yet, 0 none, 1 over
};

struct sOpaquePaintClass {
    ClutterEffectClass parent;
};

GType opaquePaintType();

gboolean opaquePrePaint(ClutterEffect* effect)
{
    auto* self = G_TYPE_CHECK_INSTANCE_CAST(effect, opaquePaintType(), sOpaquePaint);
    ClutterActor* actor = clutter_actor_meta_get_actor(CLUTTER_ACTOR_META(effect));
    CoglHandle material = clutter_texture_get_cogl_material(CLUTTER_TEXTURE(actor));
    if (material == COGL_INVALID_HANDLE) {
        return TRUE;
    }
    const int blending = clutter_actor_get_paint_opacity(actor) == 255 ? 0 : 1;
    // Set only when it changes: a change of the material's state costs
    // the drawing more than the paint itself.
    if (blending != self->blending) {
        cogl_material_set_blend(static_cast<CoglMaterial*>(material), blending ? BlendOver : BlendNone, nullptr);
        self->blending = blending;
    }
    return TRUE;
}

void opaquePaintClassInit(gpointer klass, gpointer)
{
    CLUTTER_EFFECT_CLASS(klass)->pre_paint = opaquePrePaint;
}

void opaquePaintInit(GTypeInstance* instance, gpointer)
{
    reinterpret_cast<sOpaquePaint*>(instance)->blending = -1;
}

GType opaquePaintType()
{
    static const GType type = g_type_register_static_simple(
        CLUTTER_TYPE_EFFECT, "LumivexOpaquePaint", sizeof(sOpaquePaintClass), opaquePaintClassInit,
        sizeof(sOpaquePaint), opaquePaintInit, GTypeFlags(0));
    return type;
}

} // namespace

void addOpaquePaint(ClutterTexture* texture)
{
    // The actor takes the floating reference.
    clutter_actor_add_effect(CLUTTER_ACTOR(texture), CLUTTER_EFFECT(g_object_new(opaquePaintType(), nullptr)));
}
