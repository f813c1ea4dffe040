// A sequence of frames read from tags. Least form until timelines are built: the fields the movie stream's
// data path and tag dispatch use. Frame execution (ExecuteTag, RunToFrame, GotoFrame) and the definition
// and frame switches live in Timeline.cpp with stand-in handlers that the timeline work fills in.
#pragma once
#include <cstdint>

#include "player/TagReader.h"

namespace tvx {

class CorePlayer;
class MovieStream;

class Timeline {
public:
    enum Flags : uint16_t {
        kLoop = 0x01,
        kPlaying = 0x02,
        kPlayingShadow = 0x04,
        kReplaced = 0x08,
        kEndReached = 0x10,
        kEnteredWhilePlaced = 0x20,
        kSeeking = 0x40,
        kTouched = 0x80,
        kRemoved = 0x200,
    };

    explicit Timeline(CorePlayer* owner) : player(owner) {}
    virtual ~Timeline() = default;
    Timeline(const Timeline&) = delete;
    Timeline& operator=(const Timeline&) = delete;

    // Loop, playing and 0x04 on, the end and seek marks off, current frame -1.
    void ResetPlayState() {
        flags = static_cast<uint16_t>((flags | kLoop | kPlaying | kPlayingShadow) &
                                      ~(kEndReached | kEnteredWhilePlaced | kSeeking));
        currentFrame = -1;
    }

    TagReader reader;
    uint16_t flags = kTouched;
    int16_t status = 0;
    MovieStream* rootMovie = nullptr;
    int32_t startPosition = 0;
    int32_t bytesLoaded = 0;
    int32_t codeOffset = 0;
    int32_t currentFrame = -1;
    int32_t frameCount = 0;
    int32_t levelNumber = 0;
    const char* lastLabel = nullptr;
    CorePlayer* player = nullptr;
};

}  // namespace tvx
