// NetStream, native class 2101: one audio/video/data stream of a NetConnection. It plays what a media
// server pushes for its stream id (through the jitter buffer, or unbuffered when the buffer time is 0),
// sends the script's commands on the stream's channels, raises the server's and the buffer's status
// events, and calls the stream's data handlers at their time.
//
// Contracts a caller relies on:
// - The session's input thread calls ReceiveMedia and ReceiveUserControl (through StreamPort) and the
//   mixer's thread the playback buffer's feed; everything else runs on the user-interface thread.
// - A stream without a connection (the connection went, or the object was collected) sends nothing;
//   its channels have gone to the session, which keeps them until the sender is done with them.
// - Commands made before the server gave the stream id wait in the stream's channels and leave with the
//   id once it is known; an id outside 1..0xFFFFFF (or not a whole number) leaves the stream without one.
// - The buffer time is held in 0 .. 2^31 - 1 ms.
// - Data messages never call a reserved name (kReservedHandlers), compared without case.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "remote/ImmediateQueue.h"
#include "remote/MediaSource.h"
#include "remote/NetSession.h"
#include "remote/PlaybackBuffer.h"
#include "remote/PublishQueue.h"
#include "script/ScriptValue.h"

namespace tvx {

class AttachedAudio;
class CorePlayer;
class Microphone;
class VideoEncoder;
class MessageBuffer;
class MovieStream;
class NetConnection;
class ProgressiveReader;
class ScriptObject;
class VideoDecoder;
struct NativeCall;

class NetStream : public StreamPort,
                  public PlaybackOwner,
                  public MediaSource,
                  public CameraStreamSink,
                  public MicrophoneStreamSink {
public:
    enum Mode : uint16_t { kIdle = 0, kPlaying = 1, kPublishing = 2 };
    static constexpr uint8_t kNativeKind = 0x10;
    static constexpr int32_t kMaxFramesPerTick = 21;
    static constexpr int32_t kDataPerTick = 17;
    static constexpr uint32_t kMaxStreamId = 0xFFFFFF;
    static constexpr int32_t kFpsRing = 16;
    static const char* const kReservedHandlers[13];

    NetStream(CorePlayer* player, NetConnection* connection, ScriptObject* object);
    ~NetStream() override;
    NetStream(const NetStream&) = delete;
    NetStream& operator=(const NetStream&) = delete;

    static NetStream* OfObject(ScriptObject* object);
    static void Finalize(ScriptObject* object, uint32_t nativeData);
    // The natives of class 2101: 200 constructor, 201 the stream id, 202 commands, 0 close,
    // 1 attachAudio, 2 attachVideo, 3 send, 4 setBufferTime, 300.. the properties.
    static void Native(NativeCall* call);

    // StreamPort (input thread).
    void ReceiveMedia(MessageBuffer* message) override;
    void ReceiveUserControl(uint32_t event) override;
    MessageChannel* CommandChannel() override { return channels_[2]; }
    bool Saturated() override;

    // PlaybackOwner.
    bool PausedProgressive() override;
    void SendBufferStatus(const char* code) override;
    void SetTimeResync() override;
    void SetAudioCodec(uint32_t codec) override { audioCodec = codec; }

    // The decoder made for a codec id (tests put a recording one here).
    using VideoDecoderMaker = VideoDecoder* (*)(int32_t codecId);
    static VideoDecoderMaker makeVideoDecoder;

    // MediaSource: the timelines of the Video objects that show the stream.
    void AddSink(void* sink, MediaSource** backPointer, bool exclusive) override;
    void RemoveSink(void* sink) override;
    int32_t SourceKind() const override { return kStream; }
    // Timelines of the clips that play the stream's sound.
    void AddAudioSink(void* clip, MediaSource** backPointer, bool exclusive) override;
    void RemoveAudioSink(void* clip) override;

    // Publishing (NetStreamPublish.cpp): frames of an attached camera, sound of an attached microphone,
    // data of send, through the publish queue when the buffer time sets its limit.
    bool EncodeCameraFrame(const CameraFrameSpec& frame, int32_t* similarity) override;
    bool SnapshotTaken() override;
    void DeliverMicrophoneAudio(MessageBuffer* message) override;
    void AttachCamera(NativeCall* call);
    void AttachMicrophone(NativeCall* call);
    void SendData(NativeCall* call);
    void UpdatePublishTime(bool countFrame);
    // Publishing starts (or stops) with the publish command.
    void SetPublishing(bool on);
    // Per frame: the publish queue's owed Buffer.Empty and Buffer.Full.
    void ReportPublishStatus();
    // Lets the camera and the microphone go.
    void DetachPublishers();
    PublishQueue& Queue() { return publishQueue_; }

    // The server's id from createStream's answer (a number; anything else is ignored).
    void SetStreamId(double id);
    void SetBufferTime(uint32_t ms);
    void ApplyBufferTime(uint32_t ms, bool reset);
    // Per frame: commands the server sent on the stream (at most 'limit').
    void HandleCommands(int32_t limit);
    void HandleCommand(const uint8_t* data, uint32_t length);
    // Per frame: video (true when a frame was shown) and data (true when a message was delivered).
    bool ServiceVideo();
    bool ServiceData();
    bool ShowVideoFrame(MessageBuffer* frame, bool decodeOnly);
    void PlayAudioNow(MessageBuffer* message);
    void QueueImmediate(MessageBuffer* message);
    void UpdateTimeFromMessage(uint32_t timestamp);
    void UpdateTimeFromBuffer();
    void CountFrame();
    void Close();
    // The object or the connection is going: the stream sends deleteStream and lets go of everything.
    void Destroy();
    // onStatus of the stream's object; an error nobody handles goes to the connection.
    void SendStatus(const char* code, const char* level, const char* description, const char* details);
    void SendStatusInfo(ScriptValue info);
    // onResult (isResult) or onStatus of an object with one argument; false when it has no such method.
    bool CallResponder(ScriptObject* object, bool isResult, ScriptValue value);

    // Progressive playback of a TVV file (a connection to null): from a local file, or downloaded over
    // HTTP into a cache. False when the URL cannot be used.
    bool StartProgressive(const char* urlText, bool useFileCache);
    void SeekProgressive(uint32_t ms);
    // hasFlag false: toggles.
    void PauseProgressive(bool hasFlag, bool flag);
    // The download's bytes; a null data pointer or a negative count: the download ended.
    void AppendDownloadData(const uint8_t* data, int32_t count, int32_t totalLength);
    // The loader's receiver that feeds this stream (dropped by a new play or a close).
    void AdoptDownload(MovieStream* receiver);
    // The sandbox refused the download of this URL: when it is the play under way, NetStream.Play.Failed
    // and the stream closes (its reader would wait for data that never comes).
    void RefuseDownload(const char* urlText);
    // A person's commands on the video file a movie was made around (its Play, Rewind, Forward and Back):
    // Play pauses a playing video, resumes a paused one and plays one that reached its end from its start;
    // Rewind shows the first picture, paused; a step pauses and shows the next or the previous key picture
    // (where there is none, the picture stays).
    void TogglePlay();
    void RewindToFirstPicture();
    void StepPicture(bool forward);
    // What the menus show of them: playing (neither paused nor at the end), the first picture shown, the
    // end reached.
    bool PlaysOn() const { return mode_ == kPlaying && reader_ && !paused_ && !ended_; }
    bool ShowsFirstPicture() const { return shownTimestamp_ < 0 || shownTimestamp_ <= firstShownTimestamp_; }
    bool Ended() const { return ended_; }
    // Per frame for streams of a connection to null: owed statuses, and the reader's messages moved
    // into the playback buffer.
    virtual void ReportPlayStatus();
    ProgressiveReader* Reader() const { return reader_; }
    AttachedAudio* AudioOutput() const { return audioOutput_; }
    // 0 without a reader; the total is -1 while unknown.
    int64_t BytesLoaded() const;
    int64_t BytesTotal() const;

    double Time();
    double CurrentFps();
    uint32_t BufferTime() const { return bufferTime_; }
    int32_t BufferLength();
    int32_t LiveDelayMs();
    uint32_t StreamId() const { return streamId_; }
    uint16_t StreamMode() const { return mode_; }
    bool Paused() const { return paused_ != 0; }
    PlaybackBuffer& Buffer() { return buffer_; }
    ScriptObject* Object() const { return object_; }
    NetConnection* Connection() const { return connection_; }

    // The next stream of the same NetConnection.
    NetStream* nextOfConnection = nullptr;
    bool playRequestPending = false;
    uint32_t videoCodec = 0;
    uint32_t audioCodec = 0;
    // Frames shown since the frame-rate meter last started.
    uint32_t decodedFrames = 0;

private:
    void Command(NativeCall* call);
    void SendCommand(MessageBuffer* message, bool force = false);
    // closeStream / deleteStream: a name, id 0, null and an optional number, written by hand (it runs from
    // the collector's finalizer, where no script value may be made).
    void SendPlainCommand(const char* name, bool withNumber, double number);
    void SendSetBufferLength();
    bool InvokeHandler(MessageBuffer* message);
    // Drops the decoder (the Video objects keep the references they hold).
    void ReleaseDecoder();
    MessageBuffer* TakeImmediate(int32_t list, bool limitToAudio, uint32_t audioPosition);
    AttachedAudio* SoundOutput();
    void UpdateSoundTarget();
    bool AudioPlaying();
    uint32_t AudioPosition();
    void ReleaseChannels();
    // Stops the stream's own live output and those of the clips that attached its sound.
    void StopLiveOutputs();
    // Drops what those outputs hold queued in their devices (a pause), their devices kept.
    void FlushLiveOutputs();
    void ClearImmediate();
    void DropWhileClosed();
    void StopReader();
    // The download feeding this stream is not wanted any more: its bytes are dropped, its transfer stops.
    void DropDownload();

    CorePlayer* player_;
    NetConnection* connection_;
    ScriptObject* object_;
    uint16_t mode_ = kIdle;
    // Closed and not played or published since: what still arrives is dropped.
    bool closed_ = false;
    uint32_t streamId_ = 0;
    MessageChannel* channels_[3] = {};
    bool attached_ = false;

    ImmediateQueue immediate_;
    // The server ended the stream (set on the input thread): a live output plays out what it holds back.
    std::atomic<bool> liveEnded_{false};
    // Unbuffered sound played since the last end, and the timestamp of the last such message.
    bool liveSound_ = false;
    uint32_t lastLiveTimestamp_ = 0;

    PlaybackBuffer buffer_;

    std::recursive_mutex timeLock_;
    double time_ = 0;
    bool timeResync_ = true;

    std::recursive_mutex sinkLock_;
    SinkList audioSinks_;
    std::recursive_mutex videoLock_;
    SinkList videoSinks_;
    // Counted; the codec id it was made for.
    VideoDecoder* videoDecoder_ = nullptr;
    int32_t decoderCodec_ = -1;

    std::mutex fpsLock_;
    double currentFps_ = 0;
    uint32_t frameTimes_[kFpsRing] = {};
    uint32_t frameCount_ = 0;
    uint32_t lastFrameTime_ = 0;

    // The stream's own live output of unbuffered sound, made at the first such message.
    AttachedAudio* audioOutput_ = nullptr;
    ProgressiveReader* reader_ = nullptr;
    MovieStream* download_ = nullptr;
    // The URL the progressive play under way downloads (empty for a local file).
    std::string downloadUrl_;
    uint32_t pauseStart_ = 0;
    // The timestamps of the picture shown last and of the first one shown since the play started (-1 for
    // none), and whether the play has ended (NetStream.Play.Stop sent, no seek since).
    int64_t shownTimestamp_ = -1;
    int64_t firstShownTimestamp_ = -1;
    bool ended_ = false;
    // Read by the mixer thread (PausedProgressive) while script pauses and resumes the stream.
    std::atomic<uint8_t> paused_{0};
    std::atomic<bool> readerSet_{false};
    uint32_t skippedTime_ = 0;
    uint32_t bufferTime_ = 0;
    uint32_t deferredBufferTime_ = 0;
    bool inStatusEvent_ = false;

    // Publishing.
    static MessageBuffer* PullPublished(void* self, int32_t kind);
    void SendMedia(MessageBuffer* message, int32_t kind);
    PublishQueue publishQueue_;
    PublishClock publishClock_;
    std::atomic<bool> publishing_{false};
    MediaSource* camera_ = nullptr;
    Microphone* microphone_ = nullptr;
    VideoEncoder* encoder_ = nullptr;
    int32_t snapshotLength_ = 0;
    int32_t snapshotState_ = 0;
    double publishOrigin_ = 0;
};

}  // namespace tvx
