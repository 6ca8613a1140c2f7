// The graph's source side: the network source and every source element
// the framework adds inside it (HLS segments, playlists), with the request
// headers, the addresses the channel may reach, the network time-out, the
// decoders it may choose, the count of the bytes they hand on and the HLS
// master playlist the stream facts name.

#include "playback/MediaGraph.h"
#include "playback/StreamAddress.h"


#include "fetch/Fetch.h"
#include "kestrel/Log.h"

#include <gst/gst.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

bool cMediaGraph::addSource()
{
    if (mPipeline == nullptr) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (mSource != nullptr) {
            return false;
        }
    }
    GstElement* source = makeElement("uridecodebin");
    if (source == nullptr) {
        return false;
    }
    g_signal_connect(source, "pad-added", G_CALLBACK(&cMediaGraph::onPadAdded), this);
    g_signal_connect(source, "no-more-pads", G_CALLBACK(&cMediaGraph::onNoMorePads), this);
    g_signal_connect(source, "pad-removed", G_CALLBACK(&cMediaGraph::onPadRemoved), this);
    g_signal_connect(source, "source-setup", G_CALLBACK(&cMediaGraph::onSourceSetup), this);
    g_signal_connect(source, "autoplug-select", G_CALLBACK(&cMediaGraph::onAutoplugSelect), this);
    g_signal_connect(mPipeline, "deep-element-added", G_CALLBACK(&cMediaGraph::onDeepElementAdded), this);
    if (!gst_bin_add(GST_BIN(mPipeline), source)) {
        gst_object_unref(source);
        return false;
    }
    std::lock_guard<std::mutex> lock(mLock);
    mSource = source;
    return true;
}

void cMediaGraph::onElementAdded(GstBin*, GstBin*, GstElement* element, void*)
{
    // Whatever made it (an HLS segment that names a file, a redirect), a
    // source that reads no network stream never starts: it stays in its
    // state and the graph fails with the reason.
    if (isPermittedElement(element)) {
        return;
    }
    gst_element_set_locked_state(element, TRUE);
    gchar* uri = gst_uri_handler_get_uri(GST_URI_HANDLER(element));
    const std::string text = std::string("refused a source that reads no network stream: ") +
                             GST_OBJECT_NAME(element) + (uri != nullptr ? std::string(" for ") + uri : std::string());
    g_free(uri);
    kestrel::logWarning("playback", text);
    GError* error = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_OPEN_READ, text.c_str());
    gst_element_post_message(element, gst_message_new_error(GST_OBJECT(element), error, text.c_str()));
    g_error_free(error);
}

void cMediaGraph::setRequestHeaders(const std::vector<std::pair<std::string, std::string>>& headers)
{
    std::lock_guard<std::mutex> lock(mLock);
    mRequestHeaders = headers;
}

bool cMediaGraph::applyRequestHeaders(GstElement* source)
{
    std::vector<std::pair<std::string, std::string>> headers;
    {
        std::lock_guard<std::mutex> lock(mLock);
        headers = mRequestHeaders;
    }
    GObjectClass* sourceType = G_OBJECT_GET_CLASS(source);
    GParamSpec* agent = g_object_class_find_property(sourceType, "user-agent");
    GParamSpec* extra = g_object_class_find_property(sourceType, "extra-headers");
    if (headers.empty() || agent == nullptr || agent->value_type != G_TYPE_STRING) {
        return false;
    }
    // The user agent has a property of its own (the HTTP and RTSP sources
    // both have it); the others join the source's extra headers, which
    // the HTTP source sends with its request and every redirection.
    GstStructure* extraHeaders = nullptr;
    if (extra != nullptr && extra->value_type == GST_TYPE_STRUCTURE) {
        g_object_get(source, "extra-headers", &extraHeaders, nullptr);
    }
    if (extraHeaders == nullptr) {
        extraHeaders = gst_structure_new_empty("extra-headers");
    }
    bool changed = false;
    for (const auto& [name, value] : headers) {
        if (g_ascii_strcasecmp(name.c_str(), "User-Agent") == 0) {
            gchar* current = nullptr;
            g_object_get(source, "user-agent", &current, nullptr);
            if (current == nullptr || value != current) {
                g_object_set(source, "user-agent", value.c_str(), nullptr);
            }
            g_free(current);
        } else {
            const gchar* current = gst_structure_get_string(extraHeaders, name.c_str());
            if (current == nullptr || value != current) {
                gst_structure_set(extraHeaders, name.c_str(), G_TYPE_STRING, value.c_str(), nullptr);
                changed = true;
            }
        }
    }
    if (changed && extra != nullptr && extra->value_type == GST_TYPE_STRUCTURE) {
        g_object_set(source, "extra-headers", extraHeaders, nullptr);
    }
    gst_structure_free(extraHeaders);
    return true;
}

void cMediaGraph::onSourceSetup(GstElement*, GstElement* source, void* data)
{
    static_cast<cMediaGraph*>(data)->applyRequestHeaders(source);
    // A udp or rtp source reads from the group it was given and from no
    // other address, whatever its address said: it must never bind every
    // interface of the machine.
    GObjectClass* sourceClass = G_OBJECT_GET_CLASS(source);
    GParamSpec* bound = g_object_class_find_property(sourceClass, "address");
    const gchar* factory = gst_element_get_factory(source) != nullptr
                               ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(gst_element_get_factory(source)))
                               : "";
    if (bound != nullptr && bound->value_type == G_TYPE_STRING &&
        (g_strcmp0(factory, "udpsrc") == 0 || g_strcmp0(factory, "rtpsrc") == 0)) {
        gchar* address = nullptr;
        g_object_get(source, "address", &address, nullptr);
        const bool group = address != nullptr && isMulticastAddress(address);
        if (!group) {
            const std::string text = std::string("refused a ") + factory + " that would read from " +
                                     (address != nullptr ? address : "every address") + ", not a multicast group";
            gst_element_set_locked_state(source, TRUE);
            kestrel::logWarning("playback", text);
            {
                std::lock_guard<std::mutex> lock(static_cast<cMediaGraph*>(data)->mLock);
                static_cast<cMediaGraph*>(data)->mSourceRefused = true;
            }
            GError* error = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_OPEN_READ, text.c_str());
            gst_element_post_message(source, gst_message_new_error(GST_OBJECT(source), error, text.c_str()));
            g_error_free(error);
        }
        g_free(address);
    }
    // The network source gives up after the same silence as our waits, and
    // once: retrying a server that does not answer only multiplies the wait.
    GObjectClass* type = G_OBJECT_GET_CLASS(source);
    GParamSpec* timeout = g_object_class_find_property(type, "timeout");
    if (timeout != nullptr && timeout->value_type == G_TYPE_UINT) {
        g_object_set(source, "timeout", static_cast<guint>(networkTimeout()), nullptr);
    }
    GParamSpec* retries = g_object_class_find_property(type, "retries");
    if (retries != nullptr && retries->value_type == G_TYPE_INT) {
        g_object_set(source, "retries", 0, nullptr);
    }
}

int cMediaGraph::onAutoplugSelect(GstElement*, GstPad*, void*, void* factory, void* data)
{
    // The values of the framework's autoplug-select answer.
    constexpr int TryIt = 0;
    constexpr int SkipIt = 2;
    auto* self = static_cast<cMediaGraph*>(data);
    {
        std::lock_guard<std::mutex> lock(self->mLock);
        if (self->mRequestHeaders.empty()) {
            return TryIt;
        }
    }
    // The framework's newer HLS reader fetches playlists, segments and keys
    // with a client of its own that takes no request headers; the older one
    // fetches segments through source elements of the graph, which get
    // them. Only a channel with headers is read by the older one.
    const gchar* name = gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory));
    if (g_strcmp0(name, "hlsdemux2") != 0) {
        return TryIt;
    }
    GstElementFactory* older = gst_element_factory_find("hlsdemux");
    if (older == nullptr) {
        return TryIt;
    }
    gst_object_unref(older);
    return SkipIt;
}

namespace {

bool isUriSource(gpointer object)
{
    return GST_IS_URI_HANDLER(object) && gst_uri_handler_get_uri_type(GST_URI_HANDLER(object)) == GST_URI_SRC;
}

} // namespace

void cMediaGraph::countSourceData(GstPad* pad, void* self)
{
    gst_pad_add_probe(pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                      reinterpret_cast<GstPadProbeCallback>(&cMediaGraph::onSourceData), self, nullptr);
}

void cMediaGraph::onDeepElementAdded(GstBin*, GstBin*, GstElement* element, void* data)
{
    auto* self = static_cast<cMediaGraph*>(data);
    // Every HTTP source inside the graph (an HLS reader's segment sources)
    // sends the channel's headers; a reader that puts its own extra headers
    // on it for each segment gets ours back on top.
    GObjectClass* type = G_OBJECT_GET_CLASS(element);
    if (g_object_class_find_property(type, "extra-headers") != nullptr && self->applyRequestHeaders(element)) {
        g_signal_connect(element, "notify::extra-headers", G_CALLBACK(&cMediaGraph::onExtraHeadersChanged), self);
    }
    // An HLS reader's input is its master playlist, whose variants the
    // stream facts name; a new reader (the graph opened again) starts anew.
    GstElementFactory* factory = gst_element_get_factory(element);
    const gchar* factoryName = factory != nullptr ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)) : "";
    if (g_strcmp0(factoryName, "hlsdemux") == 0 || g_strcmp0(factoryName, "hlsdemux2") == 0) {
        {
            std::lock_guard<std::mutex> lock(self->mLock);
            self->mHlsPlaylist.clear();
            self->mHlsSwitchBandwidth = 0;
        }
        if (GstPad* pad = gst_element_get_static_pad(element, "sink")) {
            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER,
                              reinterpret_cast<GstPadProbeCallback>(&cMediaGraph::onPlaylistData), self, nullptr);
            gst_object_unref(pad);
        }
    }
    // Every network source's output is counted for the measured bit rate
    // (an HLS reader's segment sources included), but not the sources
    // inside a source (an RTSP source's UDP sources), whose packets it
    // hands on itself.
    if (isUriSource(element)) {
        GstObject* parent = gst_object_get_parent(GST_OBJECT(element));
        const bool inner = parent != nullptr && isUriSource(parent);
        if (parent != nullptr) {
            gst_object_unref(parent);
        }
        if (!inner) {
            if (GstPad* pad = gst_element_get_static_pad(element, "src")) {
                countSourceData(pad, self);
                gst_object_unref(pad);
            } else {
                g_signal_connect(element, "pad-added", G_CALLBACK(&cMediaGraph::onSourcePadAdded), self);
            }
        }
    }
}

void cMediaGraph::onSourcePadAdded(GstElement*, GstPad* pad, void* data)
{
    if (GST_PAD_IS_SRC(pad)) {
        countSourceData(pad, data);
    }
}

unsigned cMediaGraph::onSourceData(GstPad*, void* probeInfo, void* data)
{
    auto* info = static_cast<GstPadProbeInfo*>(probeInfo);
    uint64_t bytes = 0;
    if (GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info); buffer != nullptr && (info->type & GST_PAD_PROBE_TYPE_BUFFER)) {
        bytes = gst_buffer_get_size(buffer);
    } else if (GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
               list != nullptr && (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST)) {
        bytes = gst_buffer_list_calculate_size(list);
    }
    static_cast<cMediaGraph*>(data)->mBytesReceived += bytes;
    return GST_PAD_PROBE_OK;
}

unsigned cMediaGraph::onPlaylistData(GstPad*, void* probeInfo, void* data)
{
    // Enough for any master playlist people publish; beyond it the variants
    // are not named.
    constexpr size_t MaxPlaylistBytes = 256 * 1024;
    auto* info = static_cast<GstPadProbeInfo*>(probeInfo);
    auto* self = static_cast<cMediaGraph*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstMapInfo map;
    if (buffer == nullptr || !gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        return GST_PAD_PROBE_OK;
    }
    std::lock_guard<std::mutex> lock(self->mLock);
    const size_t room = MaxPlaylistBytes - std::min(MaxPlaylistBytes, self->mHlsPlaylist.size());
    self->mHlsPlaylist.append(reinterpret_cast<const char*>(map.data), std::min(room, static_cast<size_t>(map.size)));
    gst_buffer_unmap(buffer, &map);
    return self->mHlsPlaylist.size() >= MaxPlaylistBytes ? GST_PAD_PROBE_REMOVE : GST_PAD_PROBE_OK;
}

void cMediaGraph::onExtraHeadersChanged(GstElement* source, void*, void* data)
{
    // Setting them again notifies once more, and then finds nothing to
    // change.
    static_cast<cMediaGraph*>(data)->applyRequestHeaders(source);
}
