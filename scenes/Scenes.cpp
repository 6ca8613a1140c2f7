/*
 * Registers a factory for each browsing, update and guide scene kind and for the player scene, and
 * sends zap failures to the player scene when it is current. Also keeps a one-shot flag for a
 * sources refresh that has to wait until a browsing scene is current. It builds the update scene's
 * list of problem sources by matching the stored source rows against their read reports.
 */
#include "scenes/Scenes.h"

#include "app/Scene.h"
#include "playback/Playback.h"
#include "playback/Zapping.h"
#include "scenes/ChannelsScene.h"
#include "scenes/FavoritesScene.h"
#include "scenes/GuideScene.h"
#include "scenes/IdleScene.h"
#include "scenes/PlayerScene.h"
#include "scenes/SourcesScene.h"
#include "scenes/UpdateScenes.h"

void installScenes()
{
    registerSceneFactory(SceneHome, [](ClutterActor* root) { return new cIdleScene(root); });
    registerSceneFactory(SceneUpdate, [](ClutterActor* root) { return new cUpdateScene(root); });
    registerSceneFactory(SceneNewDB, [](ClutterActor* root) { return new cNewDBScene(root); });
    registerSceneFactory(SceneChannels, [](ClutterActor* root) { return new cChannelsScene(root); });
    registerSceneFactory(SceneFavorites, [](ClutterActor* root) { return new cFavoritesScene(root); });
    registerSceneFactory(SceneSources, [](ClutterActor* root) { return new cSourcesScene(root); });
    registerSceneFactory(SceneGuide, [](ClutterActor* root) { return new cGuideScene(root); });
    setPlayerSceneFactory([](ClutterActor* root) { return new cPlayerScene(root); });
    // A channel that fails while zapping is shown by the player scene.
    setZapFailureShower([](const sChannelFailure& failure) {
        // The cast gives null when another kind of scene is current or none is, so a failure that
        // arrives then is shown nowhere.
        if (auto* scene = dynamic_cast<cPlayerScene*>(currentScene)) {
            scene->showZapFailure(failure);
        }
    });
}

namespace {

bool refreshPending = false; // main loop only

} // namespace

void refreshWhenBrowsing()
{
    // Only the home, channels and favourites scenes refresh at once; every other scene, the player
    // included, leaves the request in the flag.
    if (dynamic_cast<cIdleScene*>(currentScene) != nullptr || dynamic_cast<cChannelsScene*>(currentScene) != nullptr ||
        dynamic_cast<cFavoritesScene*>(currentScene) != nullptr) {
        requestSourcesRefresh(false);
    } else {
        refreshPending = true;
    }
}

bool takePendingRefresh()
{
    // Read and clear: after one true answer, each later call gives false until refreshWhenBrowsing
    // sets the flag again.
    const bool pending = refreshPending;
    refreshPending = false;
    return pending;
}

bool showUpdateProblems()
{
    std::vector<std::string> lines;
    for (const sSourceRow& row : storedSourceRows()) {
        sSourceReport report;
        // Stored kinds map onto report kinds; anything that is neither a list nor a guide counts
        // as the server.
        const sSourceReport::eSource kind = row.kind == eStoredKind::List    ? sSourceReport::List
                                            : row.kind == eStoredKind::Guide ? sSourceReport::Guide
                                                                             : sSourceReport::Server;
        // Guides are left out. A source with no report yet is not a problem, and neither is one
        // whose last reading succeeded.
        if (kind != sSourceReport::Guide && findSourceReport(kind, row.address, report) &&
            report.state != sSourceReport::Read) {
            // Shortened to 48 characters: 23 from the front, the ellipsis, and 24 from the end.
            lines.push_back(shortenedInMiddle(row.address, 48) + ": " + sourceStateText(row));
        }
    }
    auto* scene = dynamic_cast<cUpdateScene*>(currentScene);
    // Nothing is shown, and the answer is false, when every source read well or the update scene
    // is not the current one.
    if (lines.empty() || scene == nullptr) {
        return false;
    }
    scene->showProblems(lines);
    return true;
}
