// The sound state of a timeline: the volume and pan of the sounds it plays, and its streaming sound.
// Made on first use by SoundControl::Get, owned and freed by the timeline.
//
// Threads: the user-interface thread starts and stops the stream (HandleSoundStreamBlock,
// StopStreamSound) and writes the head; once a stream instance is admitted, the mixer thread reads the
// stream's tags ahead of the play head through ScanFrameSounds, under the sound lock, and alone writes
// the block fields of the description, the stream frame and position and the alignment marks. The
// flags both threads touch are atomic.
#pragma once
#include <atomic>
#include <cstdint>

#include "sound/SampleConversion.h"
#include "sound/SoundDescription.h"

namespace tvx {

class Timeline;
class SoundInstance;

struct SoundControl {
    // Stream data is fetched only after the buffering rule is met: set for a movie's main timeline when
    // its stream stops, and again when the stream runs out of loaded data.
    std::atomic<int32_t> preBuffer{0};
    // The stream reached its End tag: the mixer stops the stream instance.
    std::atomic<int32_t> streamEnded{0};
    // The read-ahead met a corrupt tag: the stream ends there, and the user-interface thread reports the
    // movie as damaged (which fails a loaded movie and ends the player only for the root one).
    std::atomic<int32_t> streamCorrupt{0};
    uint32_t playbackFormat = 0x0B;  // the head's suggestion (22050 Hz, 16-bit, stereo); not used to mix
    // Format, samples per movie frame, the current block's data and length, the latency seek.
    SoundDescription streamDescription = {};
    uint8_t enabled = 1;
    uint8_t flags[2] = {0, 0};
    // The playing stream; the record holds a reference.
    SoundInstance* streamingInstance = nullptr;
    // The movie frame the stream's read-ahead has reached, and the byte position of its next tag.
    int32_t streamFrame = 0;
    int32_t streamPosition = 0;
    // The volume and pan of the sounds this timeline plays.
    SoundTransform transform;
    // When the read-ahead last found no loaded data (31-bit milliseconds).
    std::atomic<int32_t> dryTime{0};
    // The stream started after a play or a seek: its first MP3 block resets the decoder and drops the
    // block's seek samples; pending carries the drop to the first block that has frames.
    uint8_t restartAlignment = 0;
    uint8_t alignmentPending = 0;

    // The timeline's record, made on first use; null when memory ran out.
    static SoundControl* Get(Timeline* timeline);
};

// The stream-data callback of every stream instance (runs on the mixer thread under the sound lock):
// reads the timeline's tags from the stream position up to the next frame, starting the event sounds
// met and handing the stream block to the instance. 1 when data was delivered or the stream ended, 0
// when nothing can be had now.
int ScanFrameSounds(Timeline* timeline, SoundInstance* instance);

}  // namespace tvx
