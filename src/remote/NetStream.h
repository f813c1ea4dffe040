// A NetStream's file parser input. Least form until streamed video is built: it counts what it is fed, so
// that a video stream's bytes are seen to bypass the movie buffer.
#pragma once
#include <cstdint>

namespace tvx {

class NetStream {
public:
    NetStream() = default;
    virtual ~NetStream() = default;
    NetStream(const NetStream&) = delete;
    NetStream& operator=(const NetStream&) = delete;

    // Bytes of a streamed video file; called with no data when the file is complete.
    void FeedFileData(const uint8_t* data, int32_t count, int32_t expectedLength) {
        if (data && count > 0)
            bytesFed += count;
        else
            complete = true;
        expected = expectedLength;
    }

    // Reports the status of a play request that waits (a connection without a server answers it).
    virtual void ReportPlayStatus() { playRequestPending = false; }

    int64_t bytesFed = 0;
    int32_t expected = -1;
    bool complete = false;
    bool playRequestPending = false;
    // The next stream of the same NetConnection.
    NetStream* nextOfConnection = nullptr;
};

}  // namespace tvx
