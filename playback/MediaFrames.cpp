// The graph's frame sink: the sample grabber that hands each decoded
// frame to the frame callback, the null renderer after it, the size of the
// frames it takes, and the time the video chain spends converting them.

#include "playback/MediaGraph.h"

#include "kestrel/Log.h"
#include "kestrel/Tasks.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::atomic<uint64_t> gConversionCpuUs{0};

// When the frame on its way through this thread's video chain entered it;
// the chain's elements hand each frame on in the thread that brought it.
thread_local uint64_t tConversionStart = 0;

GstPadProbeReturn conversionEntered(GstPad*, GstPadProbeInfo*, gpointer)
{
    tConversionStart = kestrel::threadCpuMicroseconds();
    return GST_PAD_PROBE_OK;
}

// A deinterlacer that makes two frames of one hands the second on after
// the first has reached the grabber: only the first frame's way is timed.
GstPadProbeReturn conversionLeft(GstPad*, GstPadProbeInfo*, gpointer)
{
    if (tConversionStart != 0) {
        gConversionCpuUs += kestrel::threadCpuMicroseconds() - tConversionStart;
        tConversionStart = 0;
    }
    return GST_PAD_PROBE_OK;
}

} // namespace

void cMediaGraph::watchConversion(GstPad* in, GstPad* out)
{
    gst_pad_add_probe(in, GST_PAD_PROBE_TYPE_BUFFER, conversionEntered, nullptr, nullptr);
    gst_pad_add_probe(out, GST_PAD_PROBE_TYPE_BUFFER, conversionLeft, nullptr, nullptr);
}

uint64_t cMediaGraph::conversionCpuMicroseconds() { return gConversionCpuUs.load(); }

bool cMediaGraph::addSampleGrabber(cFrameCallback* callback)
{
    if (mPipeline == nullptr) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (mGrabber != nullptr) {
            return false;
        }
    }
    GstElement* sink = makeElement("appsink");
    if (sink == nullptr) {
        return false;
    }
    // The layout the video texture stores, so the upload converts nothing.
    // The fourth byte is alpha: opaque (the converter's default) for every
    // stream without alpha of its own.
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRA", nullptr);
    // Frames are handed over at their presentation time, so the picture
    // follows the clock as a video sink would.
    g_object_set(sink, "caps", caps, "sync", TRUE, "emit-signals", FALSE, "max-buffers", 2u, "drop", FALSE,
                 nullptr);
    gst_caps_unref(caps);
    GstAppSinkCallbacks callbacks = {};
    callbacks.new_sample = reinterpret_cast<GstFlowReturn (*)(GstAppSink*, gpointer)>(&cMediaGraph::onNewSample);
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
    {
        std::lock_guard<std::mutex> lock(mCallbackLock);
        mCallback = callback;
    }
    // Kept out of the pipeline until a stream is rendered into it: a sink
    // without data would hold the pipeline's start for ever.
    std::lock_guard<std::mutex> lock(mLock);
    mGrabber = GST_ELEMENT(gst_object_ref_sink(sink));
    return true;
}

bool cMediaGraph::addNullRenderer()
{
    if (mPipeline == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> lock(mLock);
    mHasNullRenderer = true;
    return true;
}

bool cMediaGraph::getFrameSize(int& width, int& height)
{
    GstElement* grabber = nullptr;
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (!mGrabberConnected || mGrabber == nullptr) {
            return false;
        }
        grabber = GST_ELEMENT(gst_object_ref(mGrabber));
    }
    bool known = false;
    GstPad* pad = gst_element_get_static_pad(grabber, "sink");
    GstCaps* caps = gst_pad_get_current_caps(pad);
    GstVideoInfo info;
    if (caps != nullptr && gst_video_info_from_caps(&info, caps)) {
        width = GST_VIDEO_INFO_WIDTH(&info);
        height = GST_VIDEO_INFO_HEIGHT(&info);
        known = true;
    }
    if (caps != nullptr) {
        gst_caps_unref(caps);
    }
    gst_object_unref(pad);
    gst_object_unref(grabber);
    return known;
}

int cMediaGraph::onNewSample(GstAppSink* sink, void* data)
{
    return static_cast<cMediaGraph*>(data)->deliverSample(sink);
}

int cMediaGraph::deliverSample(GstAppSink* sink)
{
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (sample == nullptr) {
        return GST_FLOW_EOS;
    }
    GstVideoInfo info;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstCaps* caps = gst_sample_get_caps(sample);
    GstVideoFrame frame;
    if (buffer != nullptr && caps != nullptr && gst_video_info_from_caps(&info, caps) &&
        gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
        cVideoFrame view;
        view.width = GST_VIDEO_FRAME_WIDTH(&frame);
        view.height = GST_VIDEO_FRAME_HEIGHT(&frame);
        view.stride = static_cast<size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0));
        view.data = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
        GstMapInfo& map = frame.map[0];
        view.length = map.size - static_cast<size_t>(view.data - map.data);
        if (view.width > cVideoFrame::MaxFrameSide || view.height > cVideoFrame::MaxFrameSide) {
            const std::string text = "a frame of " + std::to_string(view.width) + "x" + std::to_string(view.height) +
                                     " is larger than " + std::to_string(cVideoFrame::MaxFrameSide) + "x" +
                                     std::to_string(cVideoFrame::MaxFrameSide);
            gst_video_frame_unmap(&frame);
            gst_sample_unref(sample);
            GError* error = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_FORMAT, text.c_str());
            gst_element_post_message(GST_ELEMENT(sink), gst_message_new_error(GST_OBJECT(sink), error, text.c_str()));
            g_error_free(error);
            return GST_FLOW_ERROR;
        }
        const GstClockTime pts = GST_BUFFER_PTS(buffer);
        const double sampleTime = GST_CLOCK_TIME_IS_VALID(pts) ? static_cast<double>(pts) / GST_SECOND : -1.0;
        {
            // The frame is read in place: the callback copies what it keeps.
            std::lock_guard<std::mutex> lock(mCallbackLock);
            if (mCallback != nullptr && view.isWhole()) {
                mCallback->sampleCB(sampleTime, view);
            }
        }
        gst_video_frame_unmap(&frame);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}
