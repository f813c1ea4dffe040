// A loaded movie or data load: how its bytes enter the player (sniffing, the file header, inflating a
// compressed body into one buffer, the loading check, the header parse and the scan of arrived frames).
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/HashTable.h"
#include "net/ParsedUrl.h"
#include "player/CharacterDictionary.h"
#include "player/Timeline.h"
#include "player/VideoFileMedia.h"
#include "script/ScriptValue.h"
#include "sound/SoundDescription.h"
#include "sys/InternetRequest.h"

namespace tvx {

class ClipLoadJob;
class JpegDecoder;
class ScriptObject;
class NetStream;
class MessageBuffer;
class SecurityContext;
struct MovieInflater;

class ConstantPoolCache;

class AntiAliasTableList;
class MovieStream : public Timeline {
public:
    // Status words (kept in the signed 16-bit status; frame functions return them as negative values).
    static constexpr uint16_t kStatusBadMovie = 0xFFFF;  // bad signature or file length below 8
    static constexpr uint16_t kStatusNoMemory = 0xFFFE;
    static constexpr uint16_t kStatusInflateFailed = 0xFFFC;

    // What sniffing found in a load.
    enum ContentKind : int32_t {
        kContentUnknown = 0,
        kContentMovie = 1,  // movie, text or object data
        kContentJpeg = 2,
        kContentMp3Whole = 4,
        kContentMp3Streaming = 8,
        kContentPng = 0x10,
        kContentGif = 0x20,
        kContentSoundObject = 0x40,
        kContentVideoFile = 0x80,  // a TVV file, played by a movie made for it
    };

    // Kind flags of the load request.
    enum RequestKind : uint32_t {
        kRequestHiddenLevel = 0x100,
        kRequestStreamingSound = 0x800,
        kRequestSound = 0x1000,
    };

    // The most a compressed movie's header may declare: a megabyte of zeros inflates to a gigabyte, so a
    // longer body is refused (status kStatusNoMemory) before its buffer is made. Real movies keep far
    // below it; what a plain movie declares costs only what its file holds.
    static constexpr int32_t kMaxInflatedLength = 256 << 20;
    // The most one inflate step writes before an ending program may stop it.
    static constexpr int32_t kInflateSlice = 4 << 20;

    static constexpr int32_t kFramesLoadedComplete = 16000;
    static constexpr int32_t kLoadingCheckBytes = 35;
    static constexpr int32_t kHeaderBytes = 21;

    explicit MovieStream(CorePlayer* player);
    ~MovieStream() override;

    // What a synthetic movie wraps.
    enum MediaKind : int32_t { kMediaMp3 = 0, kMediaJpeg = 1, kMediaPng = 2, kMediaGif = 3 };
    // Largest frame side of a movie made from an image, in pixels; the bitmap keeps its own size.
    static constexpr int32_t kMaxImageFrameSide = 2880;

    // Loader data: sniffs the first bytes, holds back what is not a movie, passes the rest to PushData.
    void BufferData(const uint8_t* bytes, int32_t count);
    // At the end of a load: what the sniffing held back is wrapped (images, a whole MP3) or passed on.
    void EndBufferedData();
    // A loaded image (one frame showing the bitmap at its natural size) or a whole MP3 (one event
    // sound, id 1) as a movie pushed into this stream. Nothing is pushed when the image's header is
    // unreadable.
    void WrapBufferedMedia(const uint8_t* bytes, int32_t count, int32_t kind);
    // A TVV video file as a one-frame movie of its picture's size whose Video plays the file from its
    // URL through a NetStream. False, and nothing pushed, while the data so far cannot tell the size and
    // more is to come (ended false).
    bool WrapVideoFile(const uint8_t* bytes, int32_t count, bool ended);
    // The video file's movie is made: the rest of the file is its NetStream's to read.
    bool VideoFileMade() const { return videoFileWrapped_; }
    // Side of the stage of a video file whose first picture tells no size.
    static constexpr int32_t kVideoFileDefaultWidth = kVideoFileStageWidth;
    static constexpr int32_t kVideoFileDefaultHeight = kVideoFileStageHeight;
    // One delivery of a streamed MP3: every complete MPEG audio frame becomes a movie frame carrying
    // one stream-sound block, so that the sound plays while it loads. ended: no more data comes, and what
    // waited for more is read now.
    void WrapStreamingSound(const uint8_t* bytes, int32_t count, bool ended = false);
    // The streamed MP3's data ended: its movie gets its end tag (once). When the sound came whole, the
    // movie's header then gives the frames and bytes it holds, and it counts as loaded whole.
    void EndStreamingSound(bool whole);
    // Of the streamed sound so far (milliseconds).
    double StreamDuration() const { return streamDuration_; }
    double StreamFrameDuration() const { return streamFrameDuration_; }
    int32_t StreamFrameCount() const { return streamFrameCount_; }
    int32_t StreamStartTime() const { return streamStartTime_; }
    // The movie and data path. Projector and built-in movies call it directly, then Finish().
    void PushData(const uint8_t* bytes, int32_t count);
    // After a delivery: starts the root movie, or marks a clip's load once its first frame is complete.
    void Finish();
    // Parses the movie header once enough has arrived, then counts newly arrived frames.
    void ParseMovieProgress();

    void SetExpectedLength(int32_t length);
    // A data load's object learns the announced length as its hidden "_bytesTotal" (unknown or negative: 0).
    void SetBytesTotal(int32_t length);
    bool IsFullyLoaded() const { return buffer_ && bytesLoaded >= fileLength_; }
    // A compressed movie refused for declaring more than kMaxInflatedLength.
    bool InflatedLengthRefused() const { return compressed_ && fileLength_ > kMaxInflatedLength; }
    // Hands a compressed movie's whole inflated body, once read here, to the next root level that loads
    // the same URL with the same file header: that stream takes it instead of inflating the body again
    // (the check before the window reads the movie the window's player then plays). The compressed bytes
    // it receives after the header are then not inflated. False, the body kept, when there is nothing to
    // hand: not compressed, not whole, refused, or shared with running code. An earlier body not taken
    // goes.
    bool HandOverInflatedBody();
    // Frees a handed-over body no stream took.
    static void DropHandedOverBody();
    // Stage size in pixels; false unless the status is 0 and the header is parsed.
    bool GetMovieSize(int32_t* width, int32_t* height) const;
    bool IsRootLevel() const;

    // Frame execution (stand-in forms until timelines are built, see Timeline.h).
    // 2 end reached earlier, 1 wait for data, -1 corrupt tag, else the status word (0 normally).
    int ExecuteTag();
    int RunToFrame(int32_t frame);
    // 0 success, 1 waiting for data, 2 at the end, negative on failure.
    int GotoFrame(int32_t frame, bool seek);
    // The two tag switches: true when the code is theirs.
    bool RunDefinitionTag(int code);
    bool RunFrameTag(int code);
    // One tick: the frame routine calls it with (1, false).
    void AdvanceFrame(int32_t count, bool replay);
    void GotoAndStop(int32_t frame);
    void Play(bool rewindAtEnd);
    // Whether the timeline may run: no import waits, or the library it waits for has loaded and its
    // names are bound now.
    bool ImportsReady();
    // Binds the pending import to a loaded library (when permitted) or abandons it.
    void ResolveImports(MovieStream* source, bool permitted);
    // The library level the pending import waits for, while it exists; null when none.
    MovieStream* ImportSource() const;
    // Drops the export table, the imports and what other movies imported from this one.
    void ForgetLinkage();
    // Registers the timeline with the display and gives it its display root.
    void AttachToDisplay(DisplayRoot* root);
    // The font registered under a name and style (bits 0x43), or null.
    CharacterRecord* FindFont(const char* name, uint32_t style) const;
    // Makes the stream a level of the player: it is its own root movie.
    void InitAsLevel(CorePlayer* owner) {
        player = owner;
        SetRootMovie(this);
    }
    // Closing after the last data waits until every deferral has ended: a load checked where a redirect
    // sends it and again where it ends waits for both answers, and is held until the last.
    void DeferClose() {
        if (permissionHolds++ == 0) closePending = false;
        closeDeferred = true;
    }
    // The object that receives this movie's load events (a Sound object for the level of its loadSound).
    // The movie does not keep it alive: the Sound owns its level, whose end it decides when collected.
    void SetLoadListener(ScriptObject* listener);
    // The listener, or null when there is none or it was collected.
    ScriptObject* GetLoadListener() const;
    // Whether onLoadInit has been delivered for this movie.
    void ClearLoadInitSent() { loadInitSent_ = false; }
    void MarkLoadInitSent() { loadInitSent_ = true; }
    bool IsLoadInitSent() const { return loadInitSent_; }
    // A plain copy of the load target's value word (no reference is added).
    void GetLoadTarget(ScriptValue* out) const { *out = loadTarget; }
    // Back to the state of a new stream, keeping the object, its URL and level number, so that it can
    // take a new movie at once.
    void Teardown();

    // Plays one message of a live sound (an attached stream's or microphone's) through the clip's own
    // output, made for that source and replaced when another source plays; the clip's volume and pan
    // apply. Takes the message; false when no output could be made.
    bool GetAudioStream(MessageBuffer* message, const void* source);

    // ---- the end of a load ----
    // Closes the stream after its last data (ok) or a failure: a movie becomes fully loaded and stays;
    // every other receiver delivers what it holds (variables, text) and destroys itself.
    void Close(bool ok, int32_t version);
    // A detached receiver whose load was dropped ends here, giving its target nothing (deletes it).
    void Discard();
    // Ends a deferral of Close: a pending close is carried out now (proceed), or the stream closes as
    // failed.
    void ResumeDeferredClose(bool proceed);
    // The buffered bytes as a new UTF-8 text (AllocateMemory), byte-order marks honoured; null without data.
    char* GetLoadedText(bool asVariables);
    // The sandbox a loader runs the load under, stamped on the root object.
    void StampSecurityContext(SecurityContext* context) { AdoptSecurityContext(context); }
    // The URL the load ended at (after redirects), checked by the loader.
    ParsedUrl securityUrl;
    // The loader stream that feeds this movie (0: none).
    uint32_t loaderJobId = 0;
    // The MovieClipLoader record of the load that filled this movie, until a later load replaces it.
    ClipLoadJob* clipLoader = nullptr;
    // Receivers that are not levels or clips (variables, text, policy files) are detached: nothing else
    // owns them, and Close deletes them.
    bool detachedReceiver = false;
    bool closed = false;
    // Why the load that closed it failed, as its transport told (its word 0 when it did not say).
    TransferFailureReport loadFailure;
    // The load ended well and the whole movie is here (closed without it: the load failed).
    bool LoadedWhole() const { return fullyLoaded_; }
    // Set when a tag of this loaded movie was corrupt: the load fails and the movie is unloaded.
    bool corruptLoad = false;

    // The number of the next unnamed instance ("instance" and the number) placed in this movie tree: one
    // count per movie, shared by the sprites inside it, which number through their root movie.
    int32_t NextInstanceNumber();

    // Version under which this stream's data is read: its own version byte, else the timeline rule.
    int32_t GetOwnVersion() const { return version_ != 0 ? version_ : GetVersion(); }

    uint16_t StatusWord() const { return static_cast<uint16_t>(status); }
    const uint8_t* Buffer() const { return buffer_; }
    // Bytes of the buffer the mixer thread may read; taken with Buffer() under the sound lock, since
    // the buffer is replaced or freed only under it.
    int32_t LoadedForMixer() const { return loadedForMixer_.load(std::memory_order_acquire); }
    // The host's sound lock, or null without a host.
    std::recursive_mutex* MixerLock() const;
    // Shared with the script functions whose code stays in the buffer: the movie holds one count and
    // each function one; whoever brings it to 0 frees the buffer. Null until a function shares it.
    int32_t* codeUseCounter = nullptr;
    int32_t FileLength() const { return fileLength_; }
    int32_t FramesLoaded() const { return framesLoaded_; }
    int32_t Version() const { return version_; }
    bool IsCompressed() const { return compressed_; }
    bool IsCaseSensitive() const { return caseSensitive_; }
    bool HeaderParsed() const { return headerParsed_; }
    bool LoadingCheckDone() const { return loadingCheckDone_; }
    uint32_t FileAttributes() const { return fileAttributes_; }
    const Rect& FrameRect() const { return frameRect_; }
    int32_t FrameRate() const { return frameRate_; }      // 16.16
    int32_t FramePeriod() const { return framePeriod_; }  // milliseconds
    int32_t ContentKind() const { return contentKind_; }
    int32_t BytesReceived() const { return bytesReceived_; }
    // The length the load announced, -1 while unknown.
    int32_t ExpectedLength() const { return expectedLength_; }
    int32_t SniffedBytes() const { return sniffUsed_; }
    const uint8_t* SniffBuffer() const { return sniffBuffer_; }
    SecurityContext* GetSecurityContext() const { return securityContext_; }

    // Load roles, set by whoever makes the stream before data arrives.
    ParsedUrl url;
    ScriptValue loadTarget;
    uint32_t requestKind = 0;
    bool soundObjectStream = false;
    bool textStream = false;
    bool hiddenImportLevel = false;
    // The Sound object whose loadSound made this hidden level was collected: the level is torn down at
    // the player's next frame (a finalizer may not do it).
    bool soundOwnerGone = false;
    NetStream* videoStream = nullptr;
    // The stream let go of this download (a new play, a close): its bytes are dropped.
    bool videoDropped = false;
    // Version of the instance the stream is loaded into, -1 when none. Stands in for the walk up the
    // owner instance until display objects exist.
    int32_t parentVersion = -1;
    bool loadEventSent = false;

    // The next displayed level (level 0 heads the list); levels are native objects the player owns.
    MovieStream* nextLevel = nullptr;
    // Target paths as CorePlayer::GetTargetPath built them last ("/" and "." forms), or null.
    char* cachedSlashPath = nullptr;
    char* cachedDotPath = nullptr;
    // Drops the cached paths of this clip and of every clip inside it (a name on the way changed).
    void ForgetTargetPaths();
    // Constant pools of this movie's code by record offset, made by the interpreter on first use; they
    // go with the data they were read from.
    ConstantPoolCache* poolCache = nullptr;
    void DropConstantPools();

    // Definitions: the characters by id, fonts by style and name, the shared JPEG tables.
    CharacterDictionary dictionary{this};
    // Linkage name -> CharacterRecord (names compared without case); the names are owned.
    StringHashTable exportTable{31, HashTable::kOwnsKeys};
    // The movies this one imported from; their init actions ran for it once.
    HashTable importedFrom{127, 0};
    // The level an import waits for (-1: none), where its tag lies in this movie's data (the URL's
    // offset, -1 none, and the tag's end), the tag's code, and whether a permission is awaited.
    int32_t importSourceLevel = -1;
    // The source level is a hidden library level (numbered apart from the displayed levels).
    bool importSourceHidden = false;
    int32_t importUrlPosition = -1;
    int32_t importTagEnd = 0;
    int32_t importTagCode = 0;
    bool importDeferred = false;
    StringHashTable fontTable{15, HashTable::kOwnsKeys};
    // The advanced text path's movie-wide switches: the override (999 each text's own, 1 on, 0 off),
    // the distance fields' subdivision level, and the tuning tables scripts set (owned).
    int32_t advancedAntiAliasOverride = 999;
    int32_t glyphMaxLevel = 4;
    AntiAliasTableList* glyphCacheHandle = nullptr;
    JpegDecoder* jpegTables = nullptr;
    bool closeDeferred = false;
    bool closePending = false;
    // The answers still awaited by DeferClose's callers: a receiver of its own outlives its close until the
    // last of them, which each may still resume it.
    int32_t permissionHolds = 0;

private:
    int32_t instanceCounter_ = 0;
    // Set while ImportsReady asks the library: two movies waiting for each other answer "not ready".
    bool checkingImports_ = false;
    void BindImport(MovieStream* source, uint16_t id, const char* name, int32_t version);
    // The data path's fields as a new stream has them: no header, no inflater, nothing sniffed.
    void ResetDataPath();
    void PushMovieData(const uint8_t* bytes, int32_t count);
    void PushOtherData(const uint8_t* bytes, int32_t count);
    bool StartMovieBuffer();
    // Inflates a delivery after the bytes loaded; false when the compressed body is corrupt.
    bool InflateInto(const uint8_t* bytes, int32_t count);
    // false while more data is needed.
    bool RunLoadingCheck();
    bool AppendSniffed(const uint8_t* bytes, int32_t count);
    void SniffContent();
    void ReleaseSniffBuffer();
    // The movie's sandbox, stamped on its root script object as well.
    void AdoptSecurityContext(SecurityContext* context);
    void BufferGrew();
    // Gives up the data buffer: freed now (or once the running code is done, with later) unless
    // functions still share it.
    void ReleaseBuffer(bool later);
    bool LoadTargetIsUndefined() const { return loadTarget.GetType() == ScriptValue::kUndefined; }
    bool LoadTargetIsObject() const { return loadTarget.GetType() == ScriptValue::kTagObject; }
    bool IsSoundLoad() const { return (requestKind & (kRequestSound | kRequestStreamingSound)) != 0; }

    uint8_t* buffer_ = nullptr;
    std::atomic<int32_t> loadedForMixer_{0};
    int32_t fileLength_ = -1;
    int32_t headerCount_ = 0;
    uint8_t headerBytes_[8] = {};
    bool headerParsed_ = false;
    bool compressed_ = false;
    uint32_t fileAttributes_ = 0;
    bool loadingCheckDone_ = false;
    int32_t framesLoaded_ = -1;
    int32_t scanPosition_ = 0;
    // The frame scan met the main timeline's end tag: whatever follows is no frame of it.
    bool scanEnded_ = false;
    // Takes a handed-over body when it is this movie's; the header bytes and length are read already.
    bool AdoptHandedOverBody();
    Rect frameRect_;
    int32_t frameRate_ = 0;
    int32_t framePeriod_ = 0;
    int32_t version_ = 0;
    bool caseSensitive_ = false;
    bool fullyLoaded_ = false;
    int32_t contentKind_ = kContentUnknown;
    bool videoFileWrapped_ = false;
    // A movie load of no known kind was decided before its end: the rest of its data is dropped.
    bool unknownRefused_ = false;
    // Whether more data can no longer change the kind sniffed from what is held back.
    bool KindSettled() const;
    uint8_t* sniffBuffer_ = nullptr;
    int32_t sniffUsed_ = 0;
    int32_t sniffCapacity_ = 0;
    int32_t expectedLength_ = -1;
    int32_t bytesReceived_ = 0;
    MovieInflater* inflater_ = nullptr;
    // Bytes of a streamed MP3 waiting for their frame to complete.
    struct StreamRing {
        static constexpr int32_t kSize = 10000;
        uint8_t* data;
        int32_t write, read, size;
    };
    StreamRing* streamRing_ = nullptr;
    bool streamHeaderWritten_ = false;
    int32_t streamStartTime_ = 0;
    double streamDuration_ = 0;
    double streamFrameDuration_ = 0;
    int32_t streamFrameCount_ = 0;
    // The streamed sound's format, and its blocks' frames at that format's rate.
    uint32_t streamSoundFormat_ = 0;
    Mp3BlockCount streamBlockFrames_;
    bool streamSoundEnded_ = false;
    // The ring's next byte is where the last frame taken ended, and that frame's version, layer and rate:
    // a frame found there is the stream's next, whatever follows it.
    bool streamInSync_ = false;
    uint32_t streamFixedHeader_ = 0;
    void ReleaseStreamRing();
    void EndInflater();
    // Set while the stream is torn down or destroyed: closing it then does nothing.
    bool tearingDown_ = false;
    SecurityContext* securityContext_ = nullptr;
    ClipRef* loadListener_ = nullptr;
    CollectorRoot* loadListenerRoot_ = nullptr;
    bool loadInitSent_ = false;
};

}  // namespace tvx
