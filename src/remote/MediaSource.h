// Small pieces shared by the media objects: the source interface through which streams (and cameras and
// microphones) reach the Video objects and clips that show or play them, the sink list each source keeps,
// the number conversions of the media natives and the timestamp of a message.
//
// Contracts a caller relies on:
// - A sink list is not locked: its owner holds its own lock around every call.
// - Letting a sink go (Remove, Clear) clears the consumer's back pointer, so a consumer never names a
//   source that forgot it.
// - MediaNumber never gives NaN or an infinity; MediaInteger never leaves the 32-bit range.
#pragma once
#include <cstdint>

#include "script/ScriptValue.h"

namespace tvx {

class CorePlayer;
class MessageBuffer;
struct CameraFrameSpec;

class MediaSource {
public:
    enum Kind : int32_t { kCamera = 1, kStream = 2, kMicrophone = 3 };
    virtual ~MediaSource() = default;
    // backPointer is the consumer's field that names this source; exclusive: let every other sink of
    // that kind go first (movies of version 8 and later).
    virtual void AddSink(void* sink, MediaSource** backPointer, bool exclusive) = 0;
    virtual void RemoveSink(void* sink) = 0;
    virtual int32_t SourceKind() const = 0;
    // Clips that play the source's sound (a stream's, a microphone's); a source without sound has none.
    virtual void AddAudioSink(void*, MediaSource**, bool) {}
    virtual void RemoveAudioSink(void*) {}
};

// A publishing stream fed by a camera (the camera's per-frame service).
class CameraStreamSink {
public:
    virtual ~CameraStreamSink() = default;
    // Encodes and sends the frame; false when no encoder reported a similarity.
    virtual bool EncodeCameraFrame(const CameraFrameSpec& frame, int32_t* similarity) = 0;
    // The stream took its snapshot and lets the camera go.
    virtual bool SnapshotTaken() { return false; }
};

// A publishing stream fed by a microphone (its capture thread).
class MicrophoneStreamSink {
public:
    virtual ~MicrophoneStreamSink() = default;
    // Takes the audio message (type 8, timestamped).
    virtual void DeliverMicrophoneAudio(MessageBuffer* message) = 0;
};

// Consumers of a source, newest first.
class SinkList {
public:
    struct Node {
        Node* next;
        void* sink;
        MediaSource** backPointer;
    };
    SinkList() = default;
    ~SinkList() { Clear(); }
    SinkList(const SinkList&) = delete;
    SinkList& operator=(const SinkList&) = delete;

    // Nothing changes when the sink is listed already.
    void Add(void* sink, MediaSource** backPointer);
    void Remove(void* sink);
    void Clear();
    bool Contains(const void* sink) const;
    int32_t Count() const;
    const Node* Head() const { return head_; }

private:
    Node* head_ = nullptr;
};

// A script number as the media natives take it: NaN and the infinities are 0.
double MediaNumber(CorePlayer* player, ScriptValue value);
// MediaNumber rounded half away from zero, clamped to the 32-bit range.
int32_t MediaInteger(CorePlayer* player, ScriptValue value);
// The message's full 32-bit timestamp (extension byte on top).
uint32_t MessageTimestamp(const MessageBuffer* message);
// A number that changes with the clock (noise of the current time).
double TimeNoiseNumber();

}  // namespace tvx
