#pragma once
// The video player: plays one channel's playlist through a media graph,
// sends the decoded frames to the frame callback (which fills the player
// scene's texture), routes the sound to the default audio output, keeps the
// volume and mute state in the settings, and moves on to the playlist's
// next entry when a stream ends.
//
// Threads: the main loop constructs the player, hands it the texture, opens
// it and sets the volume; the play task runs the open sequence (with the
// load and run tasks doing its two blocking steps); the event listener acts
// on the end or failure of the stream as soon as the graph's bus reports it
// (the graph wakes it), and looks every 500 ms besides for the first
// picture; the player manager's destroyer deletes it. The tasks and the
// implementation are in VideoPlayerImpl.h.

#include "playback/MediaGraph.h"
#include "playback/PlayList.h"

#include "app/Toolkit.h"

#include <cstdint>
#include <memory>
#include <vector>

class cVideoPlayerImpl;

class cVideoPlayer {
public:
    // Reads "volume" and "muted" from the settings without writing them.
    explicit cVideoPlayer(cPlayList* playList);
    virtual ~cVideoPlayer();
    cVideoPlayer(const cVideoPlayer&) = delete;
    cVideoPlayer& operator=(const cVideoPlayer&) = delete;

    virtual bool open();
    virtual void close();
    virtual void updateVideoPosition();
    virtual bool isLoaded();
    virtual void setMuted(bool muted);
    virtual bool isMuted();
    virtual void setVolume(int volume);
    virtual int getVolume();
    virtual void setKeepAspect(bool keep);
    virtual bool getKeepAspect();
    virtual void setFullscreen(bool fullscreen);
    virtual bool isFullscreen();
    virtual cPlayList* getPlayList();
    virtual void abort();
    virtual bool isAborted();

    void setTexture(ClutterTexture* texture);
    // What the stream is, for the player's stream facts: false while no
    // graph is loaded. Frames dropped: frames a newer one replaced before
    // the main loop showed them, since the player was made.
    bool streamFacts(sStreamFacts& facts);
    uint64_t droppedFrames();
    // The stream's audio tracks; the first heard is the one chosen for the
    // channel before (state/ChannelMemory.h, "audio"), else the first in
    // the interface's language (playback/AudioTracks.h).
    std::vector<sAudioTrack> audioTracks();
    int audioTrack();
    bool selectAudioTrack(int index);

    // For tests and the benchmark.
    cVideoPlayerImpl& impl() { return *mImpl; }

private:
    std::unique_ptr<cVideoPlayerImpl> mImpl; // owned; deleted by the destructor (the teardown)
};
