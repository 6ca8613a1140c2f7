// The graph itself: its pipeline and bus, the source's pads and the chains
// they continue, load and run with their waits, the events the player
// reads, the failure's cause and the stream facts. Its other jobs have
// files of their own: MediaSources.cpp (the source side), MediaFrames.cpp
// (the frame sink), MediaAudio.cpp (the sound) and MediaFramework.cpp.

#include "playback/MediaGraph.h"
#include "playback/HlsRelay.h"
#include "playback/StreamAddress.h"

#include "fetch/Fetch.h"
#include "kestrel/Log.h"

#include <gst/gst.h>
#include <gst/pbutils/missing-plugins.h>
#include <gst/video/video.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>

namespace {

std::atomic<unsigned> gNetworkTimeout{15};

GstPadProbeReturn keepBlocked(GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_OK; }
GstPadProbeReturn dropData(GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_DROP; }

int mediaTypeOf(GstPad* pad)
{
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (caps == nullptr) {
        caps = gst_pad_query_caps(pad, nullptr);
    }
    int type = -1;
    if (caps != nullptr && gst_caps_get_size(caps) > 0) {
        const char* name = gst_structure_get_name(gst_caps_get_structure(caps, 0));
        if (g_str_has_prefix(name, "video/")) {
            type = cMediaGraph::MediaVideo;
        } else if (g_str_has_prefix(name, "audio/")) {
            type = cMediaGraph::MediaAudio;
        }
    }
    if (caps != nullptr) {
        gst_caps_unref(caps);
    }
    return type;
}

} // namespace

void cMediaGraph::setNetworkTimeout(unsigned seconds) { gNetworkTimeout = seconds == 0 ? 1 : seconds; }
unsigned cMediaGraph::networkTimeout() { return gNetworkTimeout; }

cMediaGraph::cMediaGraph()
{
    if (!initializeMedia()) {
        return;
    }
    mPipeline = gst_pipeline_new(nullptr);
    if (mPipeline == nullptr) {
        return;
    }
    gst_object_ref_sink(mPipeline);
    if (mediaSourcesRestricted()) {
        keepMediaSourcesRestricted();
        g_signal_connect(mPipeline, "deep-element-added", G_CALLBACK(&cMediaGraph::onElementAdded), this);
    }
    // Messages are looked at as they are posted and never queued, so a
    // graph that nobody polls does not pile them up.
    GstBus* bus = gst_element_get_bus(mPipeline);
    gst_bus_set_sync_handler(bus, reinterpret_cast<GstBusSyncHandler>(&cMediaGraph::onBusMessage), this, nullptr);
    gst_object_unref(bus);
    mPipelineState = GST_STATE_NULL;
}

cMediaGraph::~cMediaGraph()
{
    if (mPipeline == nullptr) {
        return;
    }
    {
        // Waits for a frame callback in progress; none starts afterwards.
        std::lock_guard<std::mutex> lock(mCallbackLock);
        mCallback = nullptr;
    }
    interrupt();
    // Stopping also releases pads that are held by a blocking probe and
    // cancels a connection that is still being made.
    gst_element_set_state(mPipeline, GST_STATE_NULL);
    GstBus* bus = gst_element_get_bus(mPipeline);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    {
        std::lock_guard<std::mutex> lock(mLock);
        for (cSourcePad& pad : mPads) {
            gst_object_unref(pad.pad);
        }
        mPads.clear();
        for (cAudioInput& input : mAudioInputs) {
            gst_object_unref(input.sourcePad);
            gst_object_unref(input.selectorPad);
        }
        mAudioInputs.clear();
        if (mVideoInput != nullptr) {
            gst_object_unref(mVideoInput);
            mVideoInput = nullptr;
        }
        if (mGrabber != nullptr) {
            gst_object_unref(mGrabber);
            mGrabber = nullptr;
        }
    }
    gst_object_unref(mPipeline);
    mPipeline = nullptr;
}

GstElement* cMediaGraph::makeElement(const char* factory)
{
    GstElement* element = gst_element_factory_make(factory, nullptr);
    if (element == nullptr) {
        std::lock_guard<std::mutex> lock(mLock);
        mMissingPlugins.push_back(std::string("GStreamer element \"") + factory + "\"");
        mLastError = std::string("the GStreamer element \"") + factory + "\" is not installed";
    }
    return element;
}

void cMediaGraph::onPadAdded(GstElement*, GstPad* pad, void* data)
{
    auto* self = static_cast<cMediaGraph*>(data);
    cSourcePad entry;
    entry.pad = GST_PAD(gst_object_ref(pad));
    entry.type = mediaTypeOf(pad);
    // A pad after the branches were built belongs to a new group of the
    // stream (an HLS reader that moved to a variant of another picture
    // size, a chained stream): it continues them, so the picture and sound
    // go on. Any other waits here until the stream is rendered or declared
    // unused, so that the decoder never pushes into an unlinked pad.
    if (!self->followPad(entry)) {
        entry.blockProbe = gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM, keepBlocked, nullptr, nullptr);
    }
    std::lock_guard<std::mutex> lock(self->mLock);
    self->mPads.push_back(entry);
    self->mLastProgress = std::chrono::steady_clock::now();
    self->mChanged.notify_all();
}

bool cMediaGraph::followPad(cSourcePad& entry)
{
    GstPad* videoInput = nullptr;
    GstElement* selector = nullptr;
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (mInterrupted) {
            return false;
        }
        if (entry.type == MediaVideo && mVideoInput != nullptr) {
            videoInput = GST_PAD(gst_object_ref(mVideoInput));
        } else if (entry.type == MediaAudio && mSelector != nullptr) {
            selector = GST_ELEMENT(gst_object_ref(mSelector));
        }
    }
    bool followed = false;
    if (videoInput != nullptr) {
        // While the old group's pad still feeds the chain, the new one
        // waits (blocked) for its removal.
        followed = !gst_pad_is_linked(videoInput) && gst_pad_link(entry.pad, videoInput) == GST_PAD_LINK_OK;
        gst_object_unref(videoInput);
    } else if (selector != nullptr) {
        GstPad* selectorPad = gst_element_request_pad_simple(selector, "sink_%u");
        if (selectorPad != nullptr && gst_pad_link(entry.pad, selectorPad) == GST_PAD_LINK_OK) {
            std::lock_guard<std::mutex> lock(mLock);
            mAudioInputs.push_back({GST_PAD(gst_object_ref(entry.pad)), selectorPad});
            followed = true;
        } else if (selectorPad != nullptr) {
            gst_element_release_request_pad(selector, selectorPad);
            gst_object_unref(selectorPad);
        }
        gst_object_unref(selector);
        if (followed) {
            activateChosenAudioTrack();
        }
    }
    entry.rendered = followed;
    return followed;
}

void cMediaGraph::onPadRemoved(GstElement*, GstPad* pad, void* data)
{
    auto* self = static_cast<cMediaGraph*>(data);
    std::vector<GstPad*> released; // selector pads, a reference each
    cSourcePad waiting;            // a new group's video pad that waited for this one
    {
        std::lock_guard<std::mutex> lock(self->mLock);
        // The graph's own end keeps its pads until the destructor.
        if (self->mInterrupted) {
            return;
        }
        for (auto it = self->mPads.begin(); it != self->mPads.end();) {
            if (it->pad == pad) {
                gst_object_unref(it->pad);
                it = self->mPads.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = self->mAudioInputs.begin(); it != self->mAudioInputs.end();) {
            if (it->sourcePad == pad) {
                gst_object_unref(it->sourcePad);
                released.push_back(it->selectorPad);
                it = self->mAudioInputs.erase(it);
            } else {
                ++it;
            }
        }
        if (self->mVideoInput != nullptr) {
            for (cSourcePad& entry : self->mPads) {
                if (entry.type == MediaVideo && !entry.rendered && entry.blockProbe != 0) {
                    entry.rendered = true;
                    waiting = entry;
                    waiting.pad = GST_PAD(gst_object_ref(entry.pad));
                    entry.blockProbe = 0;
                    break;
                }
            }
        }
    }
    for (GstPad* selectorPad : released) {
        if (GstElement* selector = gst_pad_get_parent_element(selectorPad)) {
            gst_element_release_request_pad(selector, selectorPad);
            gst_object_unref(selector);
        }
        gst_object_unref(selectorPad);
    }
    if (!released.empty()) {
        self->activateChosenAudioTrack();
    }
    if (waiting.pad != nullptr) {
        GstPad* videoInput = nullptr;
        {
            std::lock_guard<std::mutex> lock(self->mLock);
            if (self->mVideoInput != nullptr) {
                videoInput = GST_PAD(gst_object_ref(self->mVideoInput));
            }
        }
        if (videoInput != nullptr) {
            if (!gst_pad_is_linked(videoInput) && gst_pad_link(waiting.pad, videoInput) != GST_PAD_LINK_OK) {
                kestrel::logWarning("playback", "a new group's video pad could not continue the picture");
            }
            gst_object_unref(videoInput);
        }
        gst_pad_remove_probe(waiting.pad, waiting.blockProbe);
        gst_object_unref(waiting.pad);
    }
}

void cMediaGraph::onNoMorePads(GstElement*, void* data)
{
    auto* self = static_cast<cMediaGraph*>(data);
    std::lock_guard<std::mutex> lock(self->mLock);
    self->mNoMorePads = true;
    self->mChanged.notify_all();
}

int cMediaGraph::onBusMessage(GstBus*, GstMessage* message, void* data)
{
    auto* self = static_cast<cMediaGraph*>(data);
    std::lock_guard<std::mutex> lock(self->mLock);
    self->mLastProgress = std::chrono::steady_clock::now();
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_EOS:
        self->mCompletionPending = true;
        break;
    case GST_MESSAGE_ERROR: {
        GError* error = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message, &error, &debug);
        // The first error of a failing load or run names the cause; the
        // ones after it (a type finder that got no data, the source torn
        // down after a time-out) only follow from it.
        if (self->mRunning || (!self->mFailed && !self->mTimedOut)) {
            self->mLastError = error != nullptr ? error->message : "unknown error";
            // An HTTP refusal names its status ("Forbidden (HTTP 403)").
            const GstStructure* details = nullptr;
            guint status = 0;
            gst_message_parse_error_details(message, &details);
            if (details != nullptr && gst_structure_get_uint(details, "http-status-code", &status) && status >= 400) {
                self->mLastError += " (HTTP " + std::to_string(status) + ")";
            } else {
                status = 0;
            }
            GstObject* origin = GST_MESSAGE_SRC(message);
            const bool fromSource = origin != nullptr && GST_IS_URI_HANDLER(origin) &&
                                    gst_uri_handler_get_uri_type(GST_URI_HANDLER(origin)) == GST_URI_SRC;
            self->noteCause(error, debug != nullptr ? debug : "", static_cast<int>(status), fromSource);
        }
        g_free(debug);
        g_clear_error(&error);
        // Once the graph runs, a failure ends the stream like its end does,
        // so that the player moves on instead of freezing.
        if (self->mRunning) {
            if (!self->mCompletionPending) {
                self->mStreamError = self->mLastError;
            }
            self->mCompletionPending = true;
        } else {
            self->mFailed = true;
        }
        break;
    }
    case GST_MESSAGE_ELEMENT:
        // A stream the installed plugins cannot decode: the framework names
        // what is missing ("H.265 (Main Profile) decoder").
        if (gst_is_missing_plugin_message(message)) {
            gchar* description = gst_missing_plugin_message_get_description(message);
            self->mMissingPlugins.push_back(description != nullptr ? description : "an unnamed plugin");
            g_free(description);
        }
        // An HLS reader that switched variants names the new one's bandwidth
        // in its statistics (its fragments' statistics carry none).
        if (const GstStructure* statistics = gst_message_get_structure(message);
            statistics != nullptr && gst_structure_has_name(statistics, "adaptive-streaming-statistics")) {
            gint bandwidth = 0;
            if (gst_structure_get_int(statistics, "bitrate", &bandwidth) && bandwidth > 0) {
                self->mHlsSwitchBandwidth = bandwidth;
            }
        }
        break;
    case GST_MESSAGE_TAG: {
        // The demuxers and parsers name the codecs; a later, more precise
        // name (a parser's, with the profile) replaces an earlier one.
        GstTagList* tags = nullptr;
        gst_message_parse_tag(message, &tags);
        const std::pair<const char*, std::string*> codecs[] = {{GST_TAG_VIDEO_CODEC, &self->mVideoCodec},
                                                               {GST_TAG_AUDIO_CODEC, &self->mAudioCodec}};
        for (const auto& [tag, codec] : codecs) {
            gchar* name = nullptr;
            if (tags != nullptr && gst_tag_list_get_string(tags, tag, &name) && name != nullptr && *name != '\0') {
                *codec = name;
            }
            g_free(name);
        }
        if (tags != nullptr) {
            gst_tag_list_unref(tags);
        }
        break;
    }
    case GST_MESSAGE_STATE_CHANGED:
        if (GST_MESSAGE_SRC(message) == GST_OBJECT(self->mPipeline)) {
            GstState newState = GST_STATE_NULL;
            gst_message_parse_state_changed(message, nullptr, &newState, nullptr);
            self->mPipelineState = newState;
        }
        break;
    default:
        break;
    }
    self->mChanged.notify_all();
    if (self->mCompletionPending && self->mEventWake) {
        self->mEventWake();
    }
    // A dropped message is ours to release.
    gst_message_unref(message);
    return GST_BUS_DROP;
}

bool cMediaGraph::waitFor(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done)
{
    mLastProgress = std::chrono::steady_clock::now();
    const auto silence = std::chrono::seconds(gNetworkTimeout.load());
    while (!done()) {
        if (mFailed || mInterrupted) {
            return false;
        }
        const auto deadline = std::min(mLastProgress + silence, mDeadline);
        if (std::chrono::steady_clock::now() >= deadline) {
            mLastError = deadline == mDeadline ? std::string("out of time")
                                               : "no progress within " + std::to_string(gNetworkTimeout.load()) + " s";
            mTimedOut = true;
            return false;
        }
        mChanged.wait_until(lock, deadline);
    }
    return !mFailed && !mInterrupted;
}

bool cMediaGraph::load(const std::string& address)
{
    GstElement* source = nullptr;
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (mSource == nullptr || mInterrupted) {
            return false;
        }
        source = mSource;
    }
    // The HLS reader fetches playlists and keys without the channel's
    // headers: a channel that has some is read through a relay of its own
    // that fetches them with the headers.
    std::string target = address;
    std::vector<std::pair<std::string, std::string>> headers;
    {
        std::lock_guard<std::mutex> lock(mLock);
        headers = mRequestHeaders;
    }
    if (!headers.empty() && cHlsRelay::isHlsAddress(address)) {
        const unsigned timeoutMs = gNetworkTimeout.load() * 1000;
        auto relay = std::make_unique<cHlsRelay>(headers, timeoutMs, timeoutMs + 5000);
        if (relay->isValid()) {
            target = relay->playlistAddress(address);
            std::lock_guard<std::mutex> lock(mLock);
            mRelay = std::move(relay);
        }
    }
    gchar* uri = nullptr;
    if (gst_uri_is_valid(target.c_str())) {
        uri = g_strdup(target.c_str());
    } else if (g_path_is_absolute(address.c_str())) {
        uri = gst_filename_to_uri(address.c_str(), nullptr);
    }
    if (uri == nullptr) {
        std::lock_guard<std::mutex> lock(mLock);
        mLastError = "not an address: " + address;
        return false;
    }
    g_object_set(source, "uri", uri, nullptr);
    g_free(uri);
    {
        std::lock_guard<std::mutex> lock(mLock);
        mAddress = address;
        mLoadStarted = std::chrono::steady_clock::now();
    }
    const GstStateChangeReturn change = gst_element_set_state(mPipeline, GST_STATE_PAUSED);
    if (change == GST_STATE_CHANGE_FAILURE) {
        std::lock_guard<std::mutex> lock(mLock);
        mFailed = true;
        if (mLastError.empty()) {
            mLastError = "the source refused to start";
        }
        return false;
    }
    if (change == GST_STATE_CHANGE_NO_PREROLL) {
        {
            std::lock_guard<std::mutex> lock(mLock);
            mLiveSource = true;
        }
        // A live source (RTSP) sends nothing until the graph plays, so its
        // streams can only be found while it does; their pads stay blocked
        // until they are rendered, and run() waits for the sinks as usual.
        gst_element_set_state(mPipeline, GST_STATE_PLAYING);
    }
    std::unique_lock<std::mutex> lock(mLock);
    const bool loaded = waitFor(lock, [this] { return mNoMorePads; });
    return loaded && !mPads.empty();
}

bool cMediaGraph::linkChain(GstPad* pad, const std::vector<GstElement*>& chain)
{
    for (GstElement* element : chain) {
        if (element == nullptr) {
            // Drop the fresh elements; the grabber is not fresh and stays.
            for (GstElement* other : chain) {
                if (other != nullptr && g_object_is_floating(other)) {
                    gst_object_unref(other);
                }
            }
            return false;
        }
    }
    for (GstElement* element : chain) {
        gst_bin_add(GST_BIN(mPipeline), element);
    }
    for (size_t i = 0; i + 1 < chain.size(); ++i) {
        if (!gst_element_link(chain[i], chain[i + 1])) {
            return false;
        }
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        gst_element_sync_state_with_parent(*it);
    }
    GstPad* sinkPad = gst_element_get_static_pad(chain.front(), "sink");
    const bool linked = gst_pad_link(pad, sinkPad) == GST_PAD_LINK_OK;
    gst_object_unref(sinkPad);
    return linked;
}

bool cMediaGraph::hasStream(eMediaType type)
{
    std::lock_guard<std::mutex> lock(mLock);
    for (const cSourcePad& pad : mPads) {
        if (pad.type == type && !pad.rendered) {
            return true;
        }
    }
    return false;
}

bool cMediaGraph::renderVideo()
{
    if (mPipeline == nullptr) {
        return false;
    }
    GstPad* pad = nullptr;
    unsigned long blockProbe = 0;
    GstElement* grabber = nullptr;
    {
        std::lock_guard<std::mutex> lock(mLock);
        // The grabber is the end of its own chain; what it has taken is
        // discarded, as the null renderer after it would.
        if (mSource == nullptr || mGrabber == nullptr || mGrabberConnected || !mHasNullRenderer) {
            return false;
        }
        for (cSourcePad& candidate : mPads) {
            if (candidate.type == MediaVideo && !candidate.rendered) {
                candidate.rendered = true;
                pad = GST_PAD(gst_object_ref(candidate.pad));
                blockProbe = candidate.blockProbe;
                candidate.blockProbe = 0;
                break;
            }
        }
        if (pad == nullptr) {
            return false;
        }
        grabber = mGrabber; // the pipeline takes a reference of its own
    }

    // Interlaced pictures (the stream's caps say so, or its frames are
    // marked so) are deinterlaced, one frame per field; progressive ones
    // pass through untouched. The first converter gives the deinterlacer a
    // format it takes, and passes the common ones on as they are.
    const std::vector<GstElement*> chain = {makeElement("videoconvert"), makeElement("deinterlace"),
                                            makeElement("videoconvert"), grabber};
    const bool linked = linkChain(pad, chain);
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (!linked) {
            mLastError = "can't link the video chain";
        } else {
            mVideoInput = gst_element_get_static_pad(chain.front(), "sink");
        }
    }
    if (linked) {
        GstPad* out = gst_element_get_static_pad(grabber, "sink");
        watchConversion(mVideoInput, out);
        gst_object_unref(out);
    }
    if (blockProbe != 0) {
        gst_pad_remove_probe(pad, blockProbe);
    }
    gst_object_unref(pad);

    std::lock_guard<std::mutex> lock(mLock);
    if (linked) {
        mGrabberConnected = true;
    }
    return linked;
}

bool cMediaGraph::run()
{
    if (mPipeline == nullptr) {
        return false;
    }
    std::vector<std::pair<GstPad*, unsigned long>> unused;
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (mInterrupted || mFailed) {
            return false;
        }
        mRunning = true;
        // Streams nobody rendered flow into nothing, so that they never hold
        // up the ones that play.
        for (cSourcePad& pad : mPads) {
            if (!pad.rendered && pad.blockProbe != 0) {
                unused.emplace_back(GST_PAD(gst_object_ref(pad.pad)), pad.blockProbe);
                pad.blockProbe = 0;
                pad.rendered = true;
            }
        }
    }
    for (auto& [pad, probe] : unused) {
        gst_pad_add_probe(pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                          dropData, nullptr, nullptr);
        gst_pad_remove_probe(pad, probe);
        gst_object_unref(pad);
    }
    if (gst_element_set_state(mPipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        std::lock_guard<std::mutex> lock(mLock);
        mRunning = false;
        return false;
    }
    std::unique_lock<std::mutex> lock(mLock);
    // Errors before the graph reaches the running state fail the run rather
    // than ending a stream that never started.
    mRunning = false;
    const bool running = waitFor(lock, [this] { return mPipelineState == GST_STATE_PLAYING; });
    mRunning = running;
    return running;
}

void cMediaGraph::stop()
{
    if (mPipeline == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mLock);
        mRunning = false;
    }
    gst_element_set_state(mPipeline, GST_STATE_NULL);
}

namespace {

// The protocol and container an element of the graph stands for; null for
// any other element.
const char* streamKindOf(const char* factory)
{
    static const std::pair<const char*, const char*> kinds[] = {
        {"hlsdemux", "HLS"},   {"hlsdemux2", "HLS"},     {"dashdemux", "DASH"},  {"dashdemux2", "DASH"},
        {"rtspsrc", "RTSP"},   {"rtmpsrc", "RTMP"},      {"rtmp2src", "RTMP"},   {"udpsrc", "UDP"},
        {"tsdemux", "MPEG-TS"}, {"matroskademux", "Matroska"}, {"qtdemux", "MP4"}, {"flvdemux", "FLV"},
    };
    for (const auto& [name, kind] : kinds) {
        if (g_strcmp0(factory, name) == 0) {
            return kind;
        }
    }
    return nullptr;
}

// The bytes an element of the graph holds in its queues: a queue's level,
// or the sum of a multiqueue's pads' levels; 0 for any other element.
uint64_t queuedBytesOf(GstElement* element, const char* factory)
{
    if (g_strcmp0(factory, "queue") == 0 || g_strcmp0(factory, "queue2") == 0) {
        guint level = 0;
        g_object_get(element, "current-level-bytes", &level, nullptr);
        return level;
    }
    if (g_strcmp0(factory, "multiqueue") != 0) {
        return 0;
    }
    uint64_t bytes = 0;
    GstIterator* pads = gst_element_iterate_sink_pads(element);
    GValue item = G_VALUE_INIT;
    bool done = false;
    while (!done) {
        switch (gst_iterator_next(pads, &item)) {
        case GST_ITERATOR_OK: {
            GObject* pad = G_OBJECT(g_value_get_object(&item));
            if (g_object_class_find_property(G_OBJECT_GET_CLASS(pad), "current-level-bytes") != nullptr) {
                guint level = 0;
                g_object_get(pad, "current-level-bytes", &level, nullptr);
                bytes += level;
            }
            g_value_reset(&item);
            break;
        }
        case GST_ITERATOR_RESYNC:
            gst_iterator_resync(pads);
            bytes = 0;
            break;
        default:
            done = true;
            break;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(pads);
    return bytes;
}

} // namespace

sStreamFacts cMediaGraph::streamFacts()
{
    sStreamFacts facts;
    facts.bytesReceived = mBytesReceived.load();
    GstElement* grabber = nullptr;
    {
        std::lock_guard<std::mutex> lock(mLock);
        facts.videoCodec = mVideoCodec;
        facts.audioCodec = mAudioCodec;
        facts.variants = hlsVariants(mHlsPlaylist);
        facts.variant = chosenHlsVariant(facts.variants, mHlsSwitchBandwidth);
        if (mGrabberConnected && mGrabber != nullptr) {
            grabber = GST_ELEMENT(gst_object_ref(mGrabber));
        }
    }
    if (grabber != nullptr) {
        GstPad* pad = gst_element_get_static_pad(grabber, "sink");
        GstCaps* caps = gst_pad_get_current_caps(pad);
        GstVideoInfo info;
        if (caps != nullptr && gst_video_info_from_caps(&info, caps)) {
            facts.width = GST_VIDEO_INFO_WIDTH(&info);
            facts.height = GST_VIDEO_INFO_HEIGHT(&info);
            if (GST_VIDEO_INFO_FPS_N(&info) > 0 && GST_VIDEO_INFO_FPS_D(&info) > 0) {
                facts.framesPerSecond = static_cast<double>(GST_VIDEO_INFO_FPS_N(&info)) / GST_VIDEO_INFO_FPS_D(&info);
            }
        }
        if (caps != nullptr) {
            gst_caps_unref(caps);
        }
        gst_object_unref(pad);
        gst_object_unref(grabber);
    }
    if (mPipeline == nullptr) {
        return facts;
    }
    // The kinds in the order of the graph: a protocol's reader before the
    // container it reads; each named once.
    std::vector<std::string> protocols;
    std::vector<std::string> containers;
    GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(mPipeline));
    GValue item = G_VALUE_INIT;
    bool done = false;
    while (!done) {
        switch (gst_iterator_next(elements, &item)) {
        case GST_ITERATOR_OK: {
            auto* element = GST_ELEMENT(g_value_get_object(&item));
            GstElementFactory* factory = gst_element_get_factory(element);
            const char* name = factory != nullptr ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)) : "";
            if (const char* kind = streamKindOf(name)) {
                const bool container = std::strstr(name, "demux") != nullptr &&
                                       std::strncmp(name, "hls", 3) != 0 && std::strncmp(name, "dash", 4) != 0;
                std::vector<std::string>& list = container ? containers : protocols;
                if (std::find(list.begin(), list.end(), kind) == list.end()) {
                    list.push_back(kind);
                }
            }
            if (g_strcmp0(name, "queue2") == 0) {
                guint64 level = 0;
                g_object_get(element, "current-level-time", &level, nullptr);
                facts.bufferedSeconds = std::max(facts.bufferedSeconds, static_cast<double>(level) / GST_SECOND);
            }
            facts.queuedBytes += queuedBytesOf(element, name);
            g_value_reset(&item);
            break;
        }
        case GST_ITERATOR_RESYNC:
            gst_iterator_resync(elements);
            protocols.clear();
            containers.clear();
            facts.bufferedSeconds = -1;
            facts.queuedBytes = 0;
            break;
        default:
            done = true;
            break;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(elements);
    // An RTSP source reads its packets through UDP sources of its own: the
    // transport, not another kind of stream.
    if (std::find(protocols.begin(), protocols.end(), "RTSP") != protocols.end()) {
        protocols.erase(std::remove(protocols.begin(), protocols.end(), "UDP"), protocols.end());
    }
    for (const std::vector<std::string>* list : {&protocols, &containers}) {
        for (const std::string& kind : *list) {
            facts.kind += (facts.kind.empty() ? "" : " / ") + kind;
        }
    }
    return facts;
}

void cMediaGraph::setEventWake(std::function<void()> wake)
{
    std::lock_guard<std::mutex> lock(mLock);
    mEventWake = std::move(wake);
}

cMediaGraph::eEvent cMediaGraph::pollEvent(std::string* streamError)
{
    std::lock_guard<std::mutex> lock(mLock);
    if (mCompletionPending) {
        mCompletionPending = false;
        if (streamError != nullptr) {
            *streamError = mStreamError;
        }
        mStreamError.clear();
        return EventComplete;
    }
    return EventNone;
}

bool cMediaGraph::isLive()
{
    if (mPipeline == nullptr) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (mLiveSource) {
            return true;
        }
    }
    gint64 duration = -1;
    return !gst_element_query_duration(mPipeline, GST_FORMAT_TIME, &duration) || duration <= 0;
}

void cMediaGraph::setDeadline(std::chrono::steady_clock::time_point deadline)
{
    std::lock_guard<std::mutex> lock(mLock);
    mDeadline = deadline;
    mChanged.notify_all();
}

namespace {

bool mentions(const std::string& text, const char* word)
{
    return g_strstr_len(text.c_str(), -1, word) != nullptr;
}

// Waits no longer than the fetch does: stops after the answer's first piece.
struct cProbeAnswered {};

} // namespace

void cMediaGraph::noteCause(const GError* error, const std::string& debug, int httpStatus, bool fromSource)
{
    mCause = sPlayFailure::KindNotOpened;
    mCauseStatus = 0;
    mCauseNeedsProbe = false;
    // Both the message and the developer's text are read: an HTTP source
    // names the network's failure in the latter ("Could not resolve ...",
    // "Connection refused", "timed out").
    gchar* lower = g_ascii_strdown((std::string(error != nullptr ? error->message : "") + " " + debug).c_str(), -1);
    const std::string text = lower;
    g_free(lower);
    if (mSourceRefused) {
        mCause = sPlayFailure::KindNotAllowed;
    } else if (httpStatus >= 400) {
        mCause = sPlayFailure::KindHttpStatus;
        mCauseStatus = httpStatus;
    } else if (error != nullptr && error->domain == GST_RESOURCE_ERROR) {
        if (mentions(text, "resolv")) {
            mCause = sPlayFailure::KindHostUnknown;
        } else if (mentions(text, "refused")) {
            mCause = sPlayFailure::KindRefused;
        } else if (mentions(text, "timed out") || mentions(text, "timeout")) {
            mCause = sPlayFailure::KindNoAnswer;
        } else if (mentions(text, "tls") || mentions(text, "ssl") || mentions(text, "certificate")) {
            mCause = sPlayFailure::KindSecureConnection;
        } else {
            mCauseNeedsProbe = fromSource;
        }
    } else if (error != nullptr && error->domain == GST_STREAM_ERROR) {
        switch (error->code) {
        case GST_STREAM_ERROR_TYPE_NOT_FOUND:
            // The type finder reached the end of a stream too short to tell
            // ("Can't typefind stream"), or read data it knows nothing of.
            mCause = mentions(text, "enough data") || mentions(text, "can't typefind")
                         ? sPlayFailure::KindStreamEnded
                         : sPlayFailure::KindUnsupportedFormat;
            break;
        case GST_STREAM_ERROR_CODEC_NOT_FOUND:
        case GST_STREAM_ERROR_WRONG_TYPE:
            mCause = sPlayFailure::KindUnsupportedFormat;
            break;
        case GST_STREAM_ERROR_FAILED:
            // A network source stops its stream with this generic error and
            // keeps the cause to its debug log: the address is asked again
            // by the probe of failureCause().
            mCauseNeedsProbe = fromSource;
            break;
        default:
            break;
        }
    }
    // A source that fails only after the whole time-out has passed without
    // data gave up on a silent server.
    if (mCauseNeedsProbe && std::chrono::steady_clock::now() - mLoadStarted >=
                                std::chrono::seconds(gNetworkTimeout.load())) {
        mCause = sPlayFailure::KindNoAnswer;
        mCauseNeedsProbe = false;
    }
}

sPlayFailure cMediaGraph::failureCause(sPlayFailure::eStep step)
{
    sPlayFailure failure;
    failure.step = step;
    std::string address;
    std::vector<std::pair<std::string, std::string>> headers;
    bool probe = false;
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (!mMissingPlugins.empty()) {
            failure.kind = sPlayFailure::KindUnsupportedFormat;
            failure.format = mMissingPlugins.front();
            return failure;
        }
        // The graph's own watch gave up on silence or on the deadline.
        if (mTimedOut) {
            failure.kind = sPlayFailure::KindNoAnswer;
            return failure;
        }
        failure.kind = static_cast<sPlayFailure::eKind>(mCause);
        failure.httpStatus = mCauseStatus;
        probe = mCauseNeedsProbe;
        address = mAddress;
        headers = mRequestHeaders;
    }
    if (!probe || !isWebAddress(address)) {
        return failure;
    }
    // The source said only that its stream stopped: asking the address
    // once more, with the same headers and time-out, tells what the
    // network answers.
    cFetchLimits limits;
    limits.networkTimeoutMs = gNetworkTimeout.load() * 1000;
    limits.deadlineMs = limits.networkTimeoutMs + 2000;
    limits.requestHeaders = headers;
    try {
        fetchAddress(
            address, limits, [](const char*, size_t) { throw cProbeAnswered(); },
            [this] { return isInterrupted(); });
    } catch (const cProbeAnswered&) {
        // It answers now: the cause is not the connection.
    } catch (const cFetchFailure& fetchFailure) {
        const sPlayFailure probed = playFailureOfFetch(fetchFailure, step);
        failure.kind = probed.kind;
        failure.httpStatus = probed.httpStatus;
    } catch (const cFetchStopped&) {
    }
    return failure;
}

std::string cMediaGraph::missingPlugins()
{
    std::lock_guard<std::mutex> lock(mLock);
    std::string joined;
    for (const std::string& plugin : mMissingPlugins) {
        joined += (joined.empty() ? "" : ", ") + plugin;
    }
    return joined;
}

bool cMediaGraph::timedOut()
{
    std::lock_guard<std::mutex> lock(mLock);
    return mTimedOut;
}

void cMediaGraph::interrupt()
{
    std::lock_guard<std::mutex> lock(mLock);
    mInterrupted = true;
    mChanged.notify_all();
}

bool cMediaGraph::isInterrupted()
{
    std::lock_guard<std::mutex> lock(mLock);
    return mInterrupted;
}

std::string cMediaGraph::lastError()
{
    std::lock_guard<std::mutex> lock(mLock);
    return mLastError;
}
