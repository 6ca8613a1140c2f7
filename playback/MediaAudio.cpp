// The graph's sound: every audio stream decoded into one selector whose
// active input is heard, the tracks' languages and names, the switch
// between them without stopping the picture, the volume, and the observer
// of the sound that plays.

#include "playback/MediaGraph.h"

#include "kestrel/Log.h"

#include <gst/audio/audio.h>
#include <gst/gst.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

// The exponent treats attenuation as hundredths of a decibel: -2000 gives 0.1, and -600 gives
// about 0.5. At -10000 or below the result is exact silence rather than 0.00001.
double cMediaGraph::volumeForAttenuation(long attenuation)
{
    if (attenuation <= -10000) {
        return 0.0;
    }
    if (attenuation >= 0) {
        return 1.0;
    }
    return std::pow(10.0, static_cast<double>(attenuation) / 2000.0);
}

// The attenuation is stored even before the chain exists, so renderAudioTracks applies it later.
// The element is referenced under the lock and set outside it.
void cMediaGraph::setVolume(long attenuation)
{
    GstElement* volume = nullptr;
    {
        std::lock_guard<std::mutex> lock(mLock);
        mAttenuation = attenuation;
        if (mVolume != nullptr) {
            volume = GST_ELEMENT(gst_object_ref(mVolume));
        }
    }
    if (volume != nullptr) {
        g_object_set(volume, "volume", volumeForAttenuation(attenuation), nullptr);
        gst_object_unref(volume);
    }
}

void cMediaGraph::activateChosenAudioTrack()
{
    GstElement* selector = nullptr;
    GstPad* chosen = nullptr;
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (mSelector == nullptr || mAudioInputs.empty()) {
            return;
        }
        // The choice is clamped into range: -1 gives input 0, and 5 with three inputs gives input
        // 2.
        const size_t index = std::min(static_cast<size_t>(std::max(mChosenAudioTrack, 0)), mAudioInputs.size() - 1);
        selector = GST_ELEMENT(gst_object_ref(mSelector));
        chosen = GST_PAD(gst_object_ref(mAudioInputs[index].selectorPad));
    }
    GstPad* active = nullptr;
    // The selector hands back a reference to its active pad, released below. Setting happens only
    // on a change.
    g_object_get(selector, "active-pad", &active, nullptr);
    if (active != chosen) {
        g_object_set(selector, "active-pad", chosen, nullptr);
    }
    if (active != nullptr) {
        gst_object_unref(active);
    }
    gst_object_unref(chosen);
    gst_object_unref(selector);
}

bool cMediaGraph::renderAudio()
{
    return mPipeline != nullptr && renderAudioTracks();
}

bool cMediaGraph::renderAudioTracks()
{
    std::vector<std::pair<GstPad*, unsigned long>> pads; // each with its reference and its block
    {
        std::lock_guard<std::mutex> lock(mLock);
        // Runs once per source: after the selector exists, later calls return false.
        if (mSource == nullptr || mSelector != nullptr) {
            return false;
        }
        for (cSourcePad& candidate : mPads) {
            if (candidate.type == MediaAudio && !candidate.rendered) {
                // Each pad is marked and its block probe taken under the lock, so no second call
                // takes the same pad. The block is lifted only after linking, below.
                candidate.rendered = true;
                pads.emplace_back(GST_PAD(gst_object_ref(candidate.pad)), candidate.blockProbe);
                candidate.blockProbe = 0;
            }
        }
    }
    if (pads.empty()) {
        return false;
    }
    // Every track is decoded and kept in step, one is heard: a switch
    // changes only the selector's active pad, the picture goes on.
    GstElement* selector = makeElement("input-selector");
    GstElement* volume = makeElement("volume");
    const std::vector<GstElement*> chain = {selector, makeElement("audioconvert"), makeElement("audioresample"),
                                            volume, makeElement("autoaudiosink")};
    // If any element fails to be made, all are released and no chain is built, but the pads are
    // still unblocked below.
    bool linked = std::find(chain.begin(), chain.end(), nullptr) == chain.end();
    if (!linked) {
        for (GstElement* element : chain) {
            if (element != nullptr) {
                gst_object_unref(element);
            }
        }
    } else {
        for (GstElement* element : chain) {
            gst_bin_add(GST_BIN(mPipeline), element);
        }
        for (size_t i = 0; linked && i + 1 < chain.size(); ++i) {
            linked = gst_element_link(chain[i], chain[i + 1]);
        }
        {
            std::lock_guard<std::mutex> lock(mLock);
            // The current attenuation is read under the lock.
            g_object_set(volume, "volume", volumeForAttenuation(mAttenuation), nullptr);
        }
        GstPad* volumeInput = gst_element_get_static_pad(volume, "sink");
        // The probe on the volume's input sees each buffer after conversion and resampling, in the
        // format negotiated there, and hands it to onAudioData.
        gst_pad_add_probe(volumeInput, GST_PAD_PROBE_TYPE_BUFFER,
                          reinterpret_cast<GstPadProbeCallback>(&cMediaGraph::onAudioData), this, nullptr);
        gst_object_unref(volumeInput);
        // The chain is started from the sink upstream, so each element is running before the one
        // feeding it pushes data.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            gst_element_sync_state_with_parent(*it);
        }
    }
    std::vector<cAudioInput> inputs;
    for (auto& [pad, probe] : pads) {
        if (linked) {
            // One request pad per track. The order of inputs is the track index used by
            // audioTracks, audioTrack and selectAudioTrack. On a failed link the request pad is
            // released and its reference dropped.
            GstPad* selectorPad = gst_element_request_pad_simple(selector, "sink_%u");
            if (selectorPad != nullptr && gst_pad_link(pad, selectorPad) == GST_PAD_LINK_OK) {
                inputs.push_back({GST_PAD(gst_object_ref(pad)), selectorPad});
            } else if (selectorPad != nullptr) {
                gst_element_release_request_pad(selector, selectorPad);
                gst_object_unref(selectorPad);
            }
        }
        // The block is lifted in every case, linked or not, so the source's pad is no longer held.
        if (probe != 0) {
            gst_pad_remove_probe(pad, probe);
        }
        gst_object_unref(pad);
    }
    linked = linked && !inputs.empty();
    if (linked) {
        // The first linked track is heard at first; activateChosenAudioTrack may switch later.
        g_object_set(selector, "active-pad", inputs.front().selectorPad, nullptr);
    }
    std::lock_guard<std::mutex> lock(mLock);
    if (linked) {
        mSelector = selector;
        mVolume = volume;
        // Once more as the graph has it now: a change may have come while
        // the chain was being built.
        g_object_set(volume, "volume", volumeForAttenuation(mAttenuation), nullptr);
        mAudioInputs = std::move(inputs);
    } else {
        // Without a chain the references taken for each input are dropped.
        for (cAudioInput& input : inputs) {
            gst_object_unref(input.sourcePad);
            gst_object_unref(input.selectorPad);
        }
    }
    return linked;
}

namespace {

// The stream-wide tags a pad carries (sticky tag events), merged.
void readPadTags(GstPad* pad, std::string& language, std::string& title)
{
    for (guint index = 0;; ++index) {
        // Walks every sticky tag event by index until none is left. The value->empty() check keeps
        // the first non-empty language and title found.
        GstEvent* event = gst_pad_get_sticky_event(pad, GST_EVENT_TAG, index);
        if (event == nullptr) {
            break;
        }
        GstTagList* tags = nullptr;
        gst_event_parse_tag(event, &tags);
        const std::pair<const char*, std::string*> wanted[] = {{GST_TAG_LANGUAGE_CODE, &language},
                                                               {GST_TAG_TITLE, &title}};
        for (const auto& [tag, value] : wanted) {
            gchar* text = nullptr;
            if (tags != nullptr && value->empty() && gst_tag_list_get_string(tags, tag, &text) && text != nullptr) {
                *value = text;
            }
            g_free(text);
        }
        gst_event_unref(event);
    }
}

} // namespace

std::vector<sAudioTrack> cMediaGraph::audioTracks()
{
    // References are taken under the lock so the pads outlive it; tags are read afterwards without
    // holding it.
    std::vector<GstPad*> pads;
    {
        std::lock_guard<std::mutex> lock(mLock);
        for (const cAudioInput& input : mAudioInputs) {
            pads.push_back(GST_PAD(gst_object_ref(input.sourcePad)));
        }
    }
    std::vector<sAudioTrack> tracks;
    for (GstPad* pad : pads) {
        sAudioTrack track;
        readPadTags(pad, track.language, track.title);
        tracks.push_back(track);
        gst_object_unref(pad);
    }
    return tracks;
}

int cMediaGraph::audioTrack()
{
    GstElement* selector = nullptr;
    std::vector<GstPad*> inputs;
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (mSelector == nullptr) {
            return -1;
        }
        selector = GST_ELEMENT(gst_object_ref(mSelector));
        for (const cAudioInput& input : mAudioInputs) {
            // Selector pads are only compared by address against the active one.
            inputs.push_back(input.selectorPad);
        }
    }
    GstPad* active = nullptr;
    g_object_get(selector, "active-pad", &active, nullptr);
    gst_object_unref(selector);
    // -1 when no input is active or the active pad is none of the inputs.
    int index = -1;
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (inputs[i] == active) {
            index = static_cast<int>(i);
        }
    }
    if (active != nullptr) {
        gst_object_unref(active);
    }
    return index;
}

bool cMediaGraph::selectAudioTrack(int index)
{
    GstElement* selector = nullptr;
    GstPad* pad = nullptr;
    {
        std::lock_guard<std::mutex> lock(mLock);
        // An index out of range leaves both the active pad and the stored choice unchanged.
        if (mSelector == nullptr || index < 0 || index >= static_cast<int>(mAudioInputs.size())) {
            return false;
        }
        selector = GST_ELEMENT(gst_object_ref(mSelector));
        pad = GST_PAD(gst_object_ref(mAudioInputs[static_cast<size_t>(index)].selectorPad));
    }
    g_object_set(selector, "active-pad", pad, nullptr);
    gst_object_unref(pad);
    gst_object_unref(selector);
    std::lock_guard<std::mutex> lock(mLock);
    // Stored so activateChosenAudioTrack restores this track.
    mChosenAudioTrack = index;
    return true;
}

void cMediaGraph::setAudioObserver(tAudioObserver observer)
{
    std::lock_guard<std::mutex> lock(mLock);
    mAudioObserver = std::move(observer);
}

// Runs on the streaming thread for each buffer. The observer is copied under the lock so
// setAudioObserver can replace it meanwhile, and caps are fetched only when one is set. Only the
// first channel of interleaved S16 or F32 is read, counting rises from below zero to zero or
// above: samples -3, 2, -1, 4 give 2. Frames are bytes over bytes per frame, so 4096 bytes of
// stereo S16 give 1024. The buffer always passes on.
unsigned cMediaGraph::onAudioData(GstPad* pad, void* probeInfo, void* data)
{
    auto* self = static_cast<cMediaGraph*>(data);
    tAudioObserver observer;
    {
        std::lock_guard<std::mutex> lock(self->mLock);
        observer = self->mAudioObserver;
    }
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(static_cast<GstPadProbeInfo*>(probeInfo));
    GstCaps* caps = observer ? gst_pad_get_current_caps(pad) : nullptr;
    GstAudioInfo info;
    GstMapInfo map;
    if (caps != nullptr && buffer != nullptr && gst_audio_info_from_caps(&info, caps) &&
        GST_AUDIO_INFO_LAYOUT(&info) == GST_AUDIO_LAYOUT_INTERLEAVED && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        const int channels = GST_AUDIO_INFO_CHANNELS(&info);
        const int frames = static_cast<int>(map.size / GST_AUDIO_INFO_BPF(&info));
        const GstAudioFormat format = GST_AUDIO_INFO_FORMAT(&info);
        int crossings = 0;
        double previous = 0;
        bool known = true;
        for (int frame = 0; frame < frames && known; ++frame) {
            double sample = 0;
            if (format == GST_AUDIO_FORMAT_S16) {
                sample = reinterpret_cast<const int16_t*>(map.data)[frame * channels];
            } else if (format == GST_AUDIO_FORMAT_F32) {
                sample = reinterpret_cast<const float*>(map.data)[frame * channels];
            } else {
                known = false;
            }
            if (frame > 0 && previous < 0 && sample >= 0) {
                ++crossings;
            }
            previous = sample;
        }
        gst_buffer_unmap(buffer, &map);
        if (known) {
            observer(crossings, frames, GST_AUDIO_INFO_RATE(&info));
        }
    }
    if (caps != nullptr) {
        gst_caps_unref(caps);
    }
    return GST_PAD_PROBE_OK;
}
