#include "player/MovieStream.h"

#include "sys/VirtualMemory.h"
#include "net/LoaderStream.h"

#include <zlib.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/GarbageCollector.h"
#include "core/MemoryHeap.h"
#include "core/ZlibInflate.h"
#include "bitmap/JpegDecoder.h"
#include "host/PlatformContext.h"
#include "host/WindowPlayer.h"
#include "net/SecurityManager.h"
#include "player/ClipEventList.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/TagTable.h"
#include "remote/AttachedAudio.h"
#include "remote/MessageBuffer.h"
#include "remote/NetStream.h"
#include "script/ClipObject.h"
#include "script/ClipRef.h"
#include "script/ActionList.h"
#include "script/ConstantPool.h"
#include "script/LookupVersionScope.h"
#include "text/TextFieldEngine.h"
#include "text/TextRenderSettings.h"
#include "sound/MixerExclusion.h"
#include "sound/Mp3Decoder.h"
#include "sound/SoundMixer.h"

namespace tvx {

// The zlib inflater of a compressed movie; finished once zlib returned anything but Z_OK.
struct MovieInflater {
    bool finished = false;
    z_stream stream;
};

namespace {

// A player without a view (no window, or a headless one) has nothing to update.
void UpdateViewIfShown(CorePlayer* player) {
    Rect view;
    player->GetViewRect(&view);
    if (!view.IsEmpty()) player->UpdateView(2);
}

constexpr int32_t kLevelClassLibrary = 15999;
// The most a first block of held-back or streamed data takes before its bytes have come.
constexpr int32_t kFirstBlockCap = 1 << 20;
// Held-back data of a movie load whose first bytes are of no known kind stops growing at this size: more
// bytes cannot change the answer, and a huge file is not kept in memory for it.
constexpr int32_t kUnknownHoldLimit = 64 << 10;
// Movie buffers from this size up ask for large pages: they are filled at load speed.
constexpr int32_t kLargePageBuffer = 4 << 20;
constexpr int32_t kLevelSettingsFirst = 0x7EFFFFFE;

// The inflated body of a compressed movie, handed from the stream that read it to the root level that
// plays the same file next. Both run on the user-interface thread; the lock only keeps the hand-over whole.
struct HandedOverBody {
    std::mutex lock;
    char* url = nullptr;  // AllocateMemory
    uint8_t header[8] = {};
    uint8_t* body = nullptr;  // std::malloc, as a movie buffer
    int32_t length = 0;
};

HandedOverBody& HandedOver() {
    static HandedOverBody* held = new HandedOverBody;
    return *held;
}

void DestroyInflater(MovieInflater* inflater) {
    if (!inflater) return;
    inflateEnd(&inflater->stream);
    inflater->~MovieInflater();
    FreeMemory(inflater);
}

char LowerAscii(uint8_t c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

bool StartsWithNoCase(const uint8_t* data, int32_t size, const char* prefix) {
    int32_t n = static_cast<int32_t>(std::strlen(prefix));
    if (size < n) return false;
    for (int32_t i = 0; i < n; ++i) {
        if (LowerAscii(data[i]) != LowerAscii(static_cast<uint8_t>(prefix[i]))) return false;
    }
    return true;
}

bool LooksLikeMovieOrText(const uint8_t* data, int32_t size) {
    return StartsWithNoCase(data, size, "XVT") || StartsWithNoCase(data, size, "CVT") ||
           StartsWithNoCase(data, size, "<?");
}

bool StartsWith(const uint8_t* data, int32_t size, const uint8_t* prefix, int32_t n) {
    return size >= n && std::memcmp(data, prefix, static_cast<size_t>(n)) == 0;
}

// A frame header whose frame either ends the data exactly (or with an ID3v1 tag) or is followed by
// another frame header.
bool HoldsMpegAudio(const uint8_t* data, int32_t size) {
    if (StartsWithNoCase(data, size, "RIFF")) return false;
    Mp3FrameInfo info;
    for (int32_t i = 0; size - i >= 4; ++i) {
        if (data[i] != 0xFF || !ParseMp3FrameHeader(data + i, &info)) continue;
        int32_t length = info.frameLengthBits / 8;
        int32_t remaining = size - i;
        if (length == remaining) return true;
        if (length > 0 && remaining == length + 128 && std::memcmp(data + i + length, "TAG", 3) == 0) return true;
        if (remaining >= length + 4 && ParseMp3FrameHeader(data + i + length, &info)) return true;
    }
    return false;
}

}  // namespace

MovieStream::MovieStream(CorePlayer* owner) : Timeline(owner) {
    ResetPlayState();
    rootMovie = this;
}

std::recursive_mutex* MovieStream::MixerLock() const {
    return player != nullptr && player->Host() != nullptr ? &player->Host()->soundLock : nullptr;
}

void MovieStream::ReleaseBuffer(bool later) {
    // The mixer may be reading this buffer for a streaming sound: it goes between mixes.
    MixerExclusion hold(MixerLock());
    loadedForMixer_.store(0, std::memory_order_release);
    if (buffer_ != nullptr) ForgetDecodedCode();
    // Functions defined by the movie's code may still run it: the last of them frees the buffer.
    if (codeUseCounter != nullptr && --*codeUseCounter > 0) {
        codeUseCounter = nullptr;
        buffer_ = nullptr;
        return;
    }
    FreeMemory(codeUseCounter);
    codeUseCounter = nullptr;
    if (later && player != nullptr) {
        player->FreeLater(buffer_);
    } else {
        FreeMemory(buffer_);
    }
    buffer_ = nullptr;
}

MovieStream::~MovieStream() {
    tearingDown_ = true;
    // Loads still delivering here, and the player's lists of loaded movies, forget this one.
    if (loaderJobId != 0 && player) player->ForgetLoadedMovie(this);
    delete clipLoader;
    clipLoader = nullptr;
    delete glyphCacheHandle;
    glyphCacheHandle = nullptr;
    // Instances showing this movie's characters go before its dictionary does.
    RemoveOwnInstance();
    // Sounds play from the records and the buffer that go below.
    StopStreamSound();
    dictionary.StopPlayingSounds();
    if (rootMovie == this) ForgetLinkage();
    delete jpegTables;
    DestroyInflater(inflater_);
    ReleaseStreamRing();
    ReleaseBuffer(false);
    FreeMemory(sniffBuffer_);
    FreeMemory(cachedSlashPath);
    FreeMemory(cachedDotPath);
    DropConstantPools();
    delete loadListenerRoot_;
    loadListenerRoot_ = nullptr;
}

void MovieStream::SetLoadListener(ScriptObject* listener) {
    // The reference record is kept, not the object: it answers null once the object is gone.
    loadListener_ = listener ? listener->GetClipRef() : nullptr;
    if (!loadListenerRoot_ && loadListener_ && player && player->GetCollector())
        loadListenerRoot_ = new CollectorRoot(player->GetCollector(), &loadListener_, sizeof loadListener_);
}

ScriptObject* MovieStream::GetLoadListener() const { return loadListener_ ? loadListener_->Resolve(true) : nullptr; }

bool MovieStream::HandOverInflatedBody() {
    if (status != 0 || !compressed_ || !IsFullyLoaded() || codeUseCounter != nullptr) return false;
    const char* self = url.Text();
    if (!self || !*self) return false;
    const size_t n = std::strlen(self);
    char* name = static_cast<char*>(AllocateMemory(n + 1));
    if (!name) return false;
    std::memcpy(name, self, n + 1);
    DropHandedOverBody();
    HandedOverBody& held = HandedOver();
    std::lock_guard<std::mutex> hold(held.lock);
    held.url = name;
    std::memcpy(held.header, headerBytes_, 8);
    held.length = fileLength_;
    {
        // The buffer leaves this stream as a release would leave it, without being freed.
        MixerExclusion exclusion(MixerLock());
        loadedForMixer_.store(0, std::memory_order_release);
        ForgetDecodedCode();
        held.body = buffer_;
        buffer_ = nullptr;
    }
    reader.data = nullptr;
    reader.limit = 0;
    bytesLoaded = 0;
    return true;
}

void MovieStream::DropHandedOverBody() {
    HandedOverBody& held = HandedOver();
    std::lock_guard<std::mutex> hold(held.lock);
    FreeMemory(held.url);
    std::free(held.body);
    held.url = nullptr;
    held.body = nullptr;
    held.length = 0;
}

bool MovieStream::AdoptHandedOverBody() {
    HandedOverBody& held = HandedOver();
    std::lock_guard<std::mutex> hold(held.lock);
    const char* self = url.Text();
    if (!held.body || !IsRootLevel() || !self || std::strcmp(self, held.url) != 0 || held.length != fileLength_ ||
        std::memcmp(held.header, headerBytes_, 8) != 0)
        return false;
    buffer_ = held.body;
    held.body = nullptr;
    FreeMemory(held.url);
    held.url = nullptr;
    return true;
}

void MovieStream::EndInflater() {
    DestroyInflater(inflater_);
    inflater_ = nullptr;
}

void MovieStream::DropConstantPools() {
    delete poolCache;
    poolCache = nullptr;
}

void MovieStream::AdoptSecurityContext(SecurityContext* context) {
    securityContext_ = context;
    // The movie's variables belong to the same sandbox as the movie.
    if (ClipObject* object = GetRootObject()) object->SetSecurityContext(context);
}

bool MovieStream::IsRootLevel() const {
    return player && player->rootLevel == this;
}

void MovieStream::SetExpectedLength(int32_t length) {
    expectedLength_ = length;
    if (soundObjectStream && player) player->loadedSound.totalLength = length;
}

void MovieStream::SetBytesTotal(int32_t length) {
    ScriptObject* object = LoadTargetIsObject() ? loadTarget.GetObjectPointer() : nullptr;
    if (!object || !player) return;
    ScriptValue value;
    value.SetInt(length < 0 ? 0 : length, player);
    object->SetMemberByName("_bytesTotal", value, kDontEnum | kDontDelete);
}

bool MovieStream::GetMovieSize(int32_t* width, int32_t* height) const {
    if (status != 0 || !headerParsed_) return false;
    *width = (frameRect_.xmax - frameRect_.xmin) / 20;
    *height = (frameRect_.ymax - frameRect_.ymin) / 20;
    return true;
}

// ---- sniffing ----

void MovieStream::BufferData(const uint8_t* bytes, int32_t count) {
    if (count < 0) return;
    // Counts saturate: a body past 2 GB is not a negative amount.
    bytesReceived_ = count > INT32_MAX - bytesReceived_ ? INT32_MAX : bytesReceived_ + count;
    if (unknownRefused_) return;
    if (!sniffBuffer_ && contentKind_ == kContentUnknown) {
        if ((count >= 3 && LooksLikeMovieOrText(bytes, count)) || LoadTargetIsObject()) {
            contentKind_ = kContentMovie;
        }
    }
    if (contentKind_ == kContentMovie || videoStream || videoDropped || textStream) {
        if (IsSoundLoad()) return;
        PushData(bytes, count);
        Finish();
        return;
    }
    // A video file's movie is made from its first pictures; the rest of its bytes are the NetStream's,
    // which reads the file again.
    if (videoFileWrapped_) return;
    if (!AppendSniffed(bytes, count)) return;
    if (contentKind_ == kContentUnknown) {
        SniffContent();
        if (contentKind_ == kContentMovie) {
            if (!IsSoundLoad()) {
                PushData(sniffBuffer_, sniffUsed_);
                Finish();
            }
            ReleaseSniffBuffer();
            return;
        }
        if (contentKind_ == kContentUnknown && KindSettled() && sniffUsed_ >= kUnknownHoldLimit) {
            // The rest is not kept: its first bytes already decide. The movie path refuses it by its
            // header: level 0's at once (the person learns it now, and its transfer stops), a loaded
            // clip's at the end of the data, as a small one is, so its load reports the same.
            if (IsRootLevel()) {
                PushData(sniffBuffer_, sniffUsed_);
                Finish();
                ReleaseSniffBuffer();
            }
            unknownRefused_ = true;
            return;
        }
    }
    if (contentKind_ == kContentVideoFile) {
        if (WrapVideoFile(sniffBuffer_, sniffUsed_, false)) {
            videoFileWrapped_ = true;
            ReleaseSniffBuffer();
            Finish();
        } else if (status != 0) {
            // Refused by its header: the rest of the file cannot change that, and is not kept.
            ReleaseSniffBuffer();
            unknownRefused_ = true;
        }
        return;
    }
    if (soundObjectStream && player) player->loadedSound.Point(sniffBuffer_, sniffUsed_);
    // Streaming MP3 is wrapped into a synthetic movie as it arrives; the other kinds wait for the end of
    // the data.
    if (contentKind_ == kContentMp3Streaming) {
        WrapStreamingSound(sniffBuffer_, sniffUsed_);
        sniffUsed_ = 0;
        Finish();
    }
}

void MovieStream::EndBufferedData() {
    switch (contentKind_) {
        case kContentJpeg:
        case kContentPng:
        case kContentGif:
        case kContentMp3Whole: {
            const int32_t kind = contentKind_ == kContentJpeg ? kMediaJpeg
                                 : contentKind_ == kContentPng ? kMediaPng
                                 : contentKind_ == kContentGif ? kMediaGif
                                                               : kMediaMp3;
            if (sniffBuffer_) WrapBufferedMedia(sniffBuffer_, sniffUsed_, kind);
            Finish();
            break;
        }
        case kContentMp3Streaming:
            // What waited for more data is read now: the first frame may be among it.
            EndStreamingSound(true);
            Finish();
            break;
        case kContentVideoFile:
            if (!videoFileWrapped_ && sniffBuffer_ && WrapVideoFile(sniffBuffer_, sniffUsed_, true)) {
                videoFileWrapped_ = true;
                Finish();
            }
            break;
        default:
            if (IsSoundLoad()) break;
            // A Sound object's data goes to the player's record, which keeps it after this stream is gone.
            if (soundObjectStream) {
                if (player && sniffBuffer_) {
                    player->loadedSound.Adopt(sniffBuffer_, sniffUsed_);
                    sniffBuffer_ = nullptr;
                    sniffUsed_ = sniffCapacity_ = 0;
                }
                break;
            }
            if (sniffBuffer_ && sniffUsed_) {
                PushData(sniffBuffer_, sniffUsed_);
                Finish();
            }
            break;
    }
    ReleaseSniffBuffer();
}

bool MovieStream::AppendSniffed(const uint8_t* bytes, int32_t count) {
    if (sniffCapacity_ - sniffUsed_ < count) {
        int64_t capacity;
        if (!sniffBuffer_) {
            bool lengthKnown = expectedLength_ >= 0 && !(requestKind & kRequestStreamingSound);
            // An announced length only sizes the first block up to a cap: a server may announce far more
            // than it sends.
            int64_t wanted = lengthKnown && expectedLength_ > count ? expectedLength_ : count;
            int64_t cap = count > kFirstBlockCap ? count : kFirstBlockCap;
            capacity = wanted < cap ? wanted : cap;
        } else {
            int32_t step = count > sniffUsed_ / 5 ? count : sniffUsed_ / 5;
            capacity = static_cast<int64_t>(sniffUsed_) + step;
        }
        uint8_t* grown = capacity <= INT32_MAX
                             ? static_cast<uint8_t*>(AllocateMemory(static_cast<size_t>(capacity)))
                             : nullptr;
        if (!grown) {
            status = static_cast<int16_t>(kStatusNoMemory);
            return false;
        }
        if (sniffUsed_) std::memcpy(grown, sniffBuffer_, static_cast<size_t>(sniffUsed_));
        FreeMemory(sniffBuffer_);
        sniffBuffer_ = grown;
        sniffCapacity_ = static_cast<int32_t>(capacity);
    }
    if (count) std::memcpy(sniffBuffer_ + sniffUsed_, bytes, static_cast<size_t>(count));
    sniffUsed_ += count;
    return true;
}

void MovieStream::SniffContent() {
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    static const uint8_t kGif87[6] = {'G', 'I', 'F', '8', '7', 'a'};
    static const uint8_t kGif89[6] = {'G', 'I', 'F', '8', '9', 'a'};
    static const uint8_t kVideoFile[4] = {'T', 'V', 'V', 1};
    const uint8_t* data = sniffBuffer_;
    int32_t size = sniffUsed_;
    if (LooksLikeMovieOrText(data, size)) {
        contentKind_ = kContentMovie;
        return;
    }
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) {
        contentKind_ = kContentJpeg;
    } else if (GetOwnVersion() >= 8 && StartsWith(data, size, kPng, 8)) {
        contentKind_ = kContentPng;
    } else if (GetOwnVersion() >= 8 &&
               (StartsWith(data, size, kGif87, 6) || StartsWith(data, size, kGif89, 6))) {
        contentKind_ = kContentGif;
    } else if (!soundObjectStream && StartsWith(data, size, kVideoFile, 4)) {
        contentKind_ = kContentVideoFile;
    } else if (soundObjectStream) {
        contentKind_ = kContentSoundObject;
    } else if (IsSoundLoad() && HoldsMpegAudio(data, size)) {
        contentKind_ = (requestKind & kRequestStreamingSound) ? kContentMp3Streaming : kContentMp3Whole;
    }
    if (contentKind_ != kContentUnknown && contentKind_ != kContentSoundObject && player) {
        AdoptSecurityContext(player->securityManager.ContextForUrlAndVersion(url, GetOwnVersion()));
    }
}

bool MovieStream::KindSettled() const {
    // Only a sound's kind is looked for past the first bytes (an MPEG frame may come after junk); the
    // other kinds are known by a signature of at most 8 bytes. Only a movie load ends in the movie path.
    return sniffUsed_ >= 8 && !IsSoundLoad() && !soundObjectStream && LoadTargetIsUndefined() && !textStream &&
           !videoStream && !videoDropped;
}

void MovieStream::ReleaseSniffBuffer() {
    FreeMemory(sniffBuffer_);
    sniffBuffer_ = nullptr;
    sniffUsed_ = sniffCapacity_ = 0;
}

void MovieStream::ResetDataPath() {
    // A refused movie's status goes with it: level 0 takes the next movie in this same stream.
    status = 0;
    DestroyInflater(inflater_);
    inflater_ = nullptr;
    ReleaseStreamRing();
    streamSoundEnded_ = false;
    ReleaseSniffBuffer();
    flags &= static_cast<uint16_t>(~kEndReached);
    fileLength_ = -1;
    headerCount_ = 0;
    headerParsed_ = false;
    compressed_ = false;
    fileAttributes_ = 0;
    loadingCheckDone_ = false;
    framesLoaded_ = -1;
    scanPosition_ = 0;
    scanEnded_ = false;
    fullyLoaded_ = false;
    contentKind_ = kContentUnknown;
    videoFileWrapped_ = false;
    unknownRefused_ = false;
    bytesReceived_ = 0;
    expectedLength_ = -1;
}

// ---- the movie path ----

void MovieStream::PushData(const uint8_t* bytes, int32_t count) {
    if (count < 0) return;
    // A streamed MP3's movie grows tag by tag: it takes the data path, without the movie header checks.
    if (LoadTargetIsUndefined() && !textStream && !videoStream && !videoDropped && !streamRing_) {
        PushMovieData(bytes, count);
    } else {
        PushOtherData(bytes, count);
    }
}

bool MovieStream::StartMovieBuffer() {
    DestroyInflater(inflater_);
    inflater_ = nullptr;
    const uint8_t* h = headerBytes_;
    if (h[1] != 'V' || h[2] != 'T' || (h[0] != 'X' && h[0] != 'C')) {
        status = static_cast<int16_t>(kStatusBadMovie);
        return false;
    }
    compressed_ = h[0] == 'C';
    int32_t earlierVersion = GetOwnVersion();
    version_ = h[3];
    caseSensitive_ = version_ >= 7;
    reader.version = version_;
    if (LoadTargetIsUndefined() && !url.IsEmpty() && !url.converted) {
        if (earlierVersion > 5 && version_ < 6) url.ConvertToCodePage(true);
        if (earlierVersion < 6 && version_ > 5) url.ConvertAnsiToUtf8(true);
    }
    int32_t length =
        static_cast<int32_t>(h[4] | (h[5] << 8) | (h[6] << 16) | (static_cast<uint32_t>(h[7]) << 24));
    if (length < 8) {
        status = static_cast<int16_t>(kStatusBadMovie);
        return false;
    }
    fileLength_ = length;
    if (InflatedLengthRefused()) {
        status = static_cast<int16_t>(kStatusNoMemory);
        return false;
    }
    DropConstantPools();  // offsets of an earlier movie's records mean nothing in this one
    if (compressed_ && AdoptHandedOverBody()) {
        // Read whole already: what the file's compressed bytes would inflate to is here.
        buffer_[0] = 'X';
        bytesLoaded = fileLength_;
        reader.Init(buffer_, 8, version_, fileLength_, bytesLoaded);
        BufferGrew();
        return true;
    }
    if (compressed_) {
        void* block = AllocateMemory(sizeof(MovieInflater));
        if (!block) {
            status = static_cast<int16_t>(kStatusNoMemory);
            return false;
        }
        inflater_ = new (block) MovieInflater();
        int rc = StartInflate(&inflater_->stream);
        if (rc != Z_OK) {
            inflater_->~MovieInflater();
            FreeMemory(block);
            inflater_ = nullptr;
            status = static_cast<int16_t>(rc == Z_MEM_ERROR ? kStatusNoMemory : kStatusInflateFailed);
            return false;
        }
    }
    // One spare byte after the file keeps a zero after the data, so strings at the end stay terminated.
    // The buffer lies outside the collector's low region, and the system commits its pages only as the
    // bytes arrive: a header may declare 2 GB that never come.
    buffer_ = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(fileLength_) + 1));
    if (buffer_ && fileLength_ >= kLargePageBuffer) AdviseLargePages(buffer_, static_cast<size_t>(fileLength_) + 1);
    if (!buffer_) {
        status = static_cast<int16_t>(kStatusNoMemory);
        return false;
    }
    std::memcpy(buffer_, headerBytes_, 8);
    if (compressed_) buffer_[0] = 'X';
    bytesLoaded = 8;
    reader.Init(buffer_, 8, version_, fileLength_, 8);
    BufferGrew();
    return true;
}

bool MovieStream::InflateInto(const uint8_t* bytes, int32_t count) {
    // A body taken whole from the check before the window holds these bytes inflated already.
    if (!inflater_) return true;
    if (inflater_->finished) return true;
    z_stream& z = inflater_->stream;
    z.next_in = const_cast<Bytef*>(bytes);
    z.avail_in = static_cast<uInt>(count);
    for (;;) {
        // In slices: a piece of zeros inflates a thousandfold, and an ending program does not wait for it.
        const int32_t room = fileLength_ - bytesLoaded;
        const uInt slice = static_cast<uInt>(room < kInflateSlice ? room : kInflateSlice);
        z.next_out = buffer_ + bytesLoaded;
        z.avail_out = slice;
        int rc = inflate(&z, Z_NO_FLUSH);
        bytesLoaded += static_cast<int32_t>(slice - z.avail_out);
        if (rc == Z_OK) {
            // A full slice may leave input, or output zlib holds back: the next slice takes it.
            if (z.avail_out != 0 || bytesLoaded >= fileLength_) return true;
            if (player && player->EndingRequested()) {
                // The movie is never completed: the program ends before it plays.
                inflater_->finished = true;
                return true;
            }
            continue;
        }
        // A slice that ended exactly where the input did: the next delivery goes on.
        if (rc == Z_BUF_ERROR && z.avail_in == 0 && bytesLoaded < fileLength_) return true;
        inflater_->finished = true;
        // The body ending exactly at the declared length is a complete movie. A body that ends short can
        // never complete, and one that wants to run past the declared length is cut there, like a plain file.
        if (rc == Z_STREAM_END) return bytesLoaded == fileLength_;
        if (rc == Z_BUF_ERROR) return bytesLoaded == fileLength_;
        return false;
    }
}

void MovieStream::BufferGrew() {
    reader.SetDataEnd(bytesLoaded);
    buffer_[bytesLoaded] = 0;
    loadedForMixer_.store(bytesLoaded, std::memory_order_release);
}

void MovieStream::PushMovieData(const uint8_t* bytes, int32_t count) {
    if (status != 0) return;
    if (fileLength_ < 0) {
        while (headerCount_ < 8 && count > 0) {
            headerBytes_[headerCount_++] = *bytes++;
            --count;
        }
        if (headerCount_ < 8) return;
        if (!StartMovieBuffer()) return;
    }
    if (count > 0) {
        if (compressed_) {
            if (!InflateInto(bytes, count)) {
                status = static_cast<int16_t>(kStatusInflateFailed);
                return;
            }
        } else {
            int32_t room = fileLength_ - bytesLoaded;
            int32_t n = count < room ? count : room;
            if (n > 0) std::memcpy(buffer_ + bytesLoaded, bytes, static_cast<size_t>(n));
            bytesLoaded += n > 0 ? n : 0;
        }
        BufferGrew();
    }
    if (!loadingCheckDone_) {
        if (!RunLoadingCheck()) return;
        // The query becomes variables once: later deliveries leave what the movie's scripts set since.
        if (LoadTargetIsUndefined() && !url.IsEmpty() && player)
            player->LoadQueryVariables(this, url.fullUrl.Data(), GetOwnVersion());
    }
    ParseMovieProgress();
}

bool MovieStream::RunLoadingCheck() {
    bool whole = bytesLoaded >= fileLength_;
    if (bytesLoaded < kLoadingCheckBytes && !whole) return false;
    TagReader check;
    check.Init(buffer_, 8, version_, fileLength_, bytesLoaded);
    Rect rect;
    check.ReadRect(&rect);
    // A complete file is checked with whatever follows its rectangle, however short.
    if (bytesLoaded - check.position < 10 && !whole) return false;
    check.position += 4;  // rate and frame count
    int code = check.ReadTagHeader(bytesLoaded);
    if (code == -2) return false;
    if (code == -1) {
        // Only a file attributes tag that is still arriving holds the check back.
        if (bytesLoaded - check.position >= 2) {
            int pending = (buffer_[check.position] | (buffer_[check.position + 1] << 8)) >> 6;
            if (pending == kTagFileAttributes) return false;
        }
    } else if (code == kTagFileAttributes && check.tagEnd - check.position >= 4) {
        fileAttributes_ = check.ReadU32();
    }
    bool exempt = contentKind_ == kContentJpeg || contentKind_ == kContentMp3Whole ||
                  contentKind_ == kContentMp3Streaming || contentKind_ == kContentPng ||
                  contentKind_ == kContentGif || contentKind_ == kContentVideoFile ||
                  levelNumber >= kLevelSettingsFirst ||
                  levelNumber == kLevelClassLibrary;
    if (!exempt && player) {
        int mode = url.IsLocalFile() && (fileAttributes_ & 1) ? SecurityContext::kLocalWithNetwork
                                                              : SecurityContext::kLocalWithFile;
        SecurityContext* context = player->securityManager.ContextForUrlAndType(url, version_, mode);
        // Only the built-in settings movies run privileged: a movie a load brought from the settings
        // server's address is refused.
        if (context && context->IsPrivileged() && loaderJobId != 0) {
            status = static_cast<int16_t>(kStatusBadMovie);
            return false;
        }
        if (context) AdoptSecurityContext(context);
    }
    loadingCheckDone_ = true;
    return true;
}

void MovieStream::ParseMovieProgress() {
    if (!buffer_) return;
    bool whole = bytesLoaded >= fileLength_;
    if (!headerParsed_ && (bytesLoaded >= kHeaderBytes || whole)) {
        int32_t saved = reader.position;
        reader.position = 8;
        Rect rect;
        reader.ReadRect(&rect);
        uint32_t rate = reader.ReadU16();
        uint32_t count = reader.ReadU16();
        if (reader.position > bytesLoaded && !whole) {
            // A wide rectangle can need more than the usual 21 bytes.
            reader.position = saved;
        } else {
            frameRect_ = rect;
            frameRate_ = static_cast<int32_t>(rate << 8);
            framePeriod_ = frameRate_ ? 65536000 / frameRate_ : 1;
            frameCount = static_cast<int32_t>(count);
            startPosition = scanPosition_ = reader.position;
            currentFrame = -1;
            lastLabel = nullptr;
            headerParsed_ = true;
            int32_t width, height;
            if (IsRootLevel() && GetMovieSize(&width, &height)) player->SetMovieSize(width, height);
        }
    }
    if (!headerParsed_) return;
    if (whole) {
        framesLoaded_ = kFramesLoadedComplete;
        return;
    }
    // Past the main timeline's end tag nothing is a frame: a body padded with zeros after it is not walked
    // two bytes at a time.
    if (scanEnded_) return;
    TagReader scan;
    scan.Init(buffer_, scanPosition_, GetOwnVersion(), fileLength_, bytesLoaded);
    for (;;) {
        int code = scan.ReadTagHeader(bytesLoaded);
        if (code == -1) break;
        if (code == -2) {
            if (player) player->ReportCorruptTag(this);
            break;
        }
        scanPosition_ = scan.tagEnd;
        scan.position = scan.tagEnd;
        if (code == kTagEnd) {
            scanEnded_ = true;
            break;
        }
        // Preloaders watch a load through the data event of each frame that arrives.
        if (code == kTagShowFrame) {
            ++framesLoaded_;
            clipEvents.DispatchClipEvent(kEventData, 0, false, nullptr);
        }
    }
}

// ---- the data path ----

void MovieStream::PushOtherData(const uint8_t* bytes, int32_t count) {
    if (status == static_cast<int16_t>(kStatusNoMemory)) return;
    if (player) AdoptSecurityContext(player->securityManager.ContextForUrlOrSettings(url));
    if (videoStream || videoDropped) {
        if (videoStream) videoStream->AppendDownloadData(bytes, count, expectedLength_);
        return;
    }
    bool streamingSound = (requestKind & kRequestStreamingSound) != 0;
    if (streamingSound && !buffer_ && expectedLength_ > 0) {
        // Room for the synthetic movie of the announced sound, capped: the buffer grows as bytes come.
        double planned = static_cast<double>(expectedLength_) * 1.2;
        int32_t length = planned < kFirstBlockCap ? static_cast<int32_t>(planned) : kFirstBlockCap;
        buffer_ = static_cast<uint8_t*>(AllocateMemory(static_cast<size_t>(length) + 1));
        if (!buffer_) {
            status = static_cast<int16_t>(kStatusNoMemory);
            return;
        }
        fileLength_ = length;
        // The reader reads the synthetic movie from this buffer too.
        reader.data = buffer_;
        reader.limit = fileLength_;
    }
    if (!buffer_ || static_cast<int64_t>(bytesLoaded) + count > fileLength_) {
        // Growing by half keeps the copies of a long load linear.
        int64_t capacity = static_cast<int64_t>(bytesLoaded) + count + 2049;
        if (buffer_ && capacity < static_cast<int64_t>(fileLength_) + fileLength_ / 2)
            capacity = static_cast<int64_t>(fileLength_) + fileLength_ / 2;
        uint8_t* grown = capacity < INT32_MAX
                             ? static_cast<uint8_t*>(AllocateMemory(static_cast<size_t>(capacity) + 1))
                             : nullptr;
        if (!grown) {
            status = static_cast<int16_t>(kStatusNoMemory);
            return;
        }
        if (buffer_ && bytesLoaded) std::memcpy(grown, buffer_, static_cast<size_t>(bytesLoaded));
        MixerExclusion hold(MixerLock());
        ReleaseBuffer(false);
        buffer_ = grown;
        fileLength_ = static_cast<int32_t>(capacity);
        reader.data = buffer_;
        reader.limit = fileLength_;
    }
    if (count) std::memcpy(buffer_ + bytesLoaded, bytes, static_cast<size_t>(count));
    bytesLoaded += count;
    BufferGrew();
    if (textStream) return;
    if (streamingSound) {
        if (reader.position == 0) reader.position = 8;
        ParseMovieProgress();
    }
    // A data load's object counts what has come, for getBytesLoaded while it loads.
    if (ScriptObject* object = LoadTargetIsObject() ? loadTarget.GetObjectPointer() : nullptr) {
        ScriptValue value;
        value.SetInt(bytesLoaded, player);
        object->SetMemberByName("_bytesLoaded", value, kDontEnum | kDontDelete);
    }
}

// ---- after a delivery ----

void MovieStream::Finish() {
    LookupVersionScope scope;
    scope.Enter(player, this);
    if (IsRootLevel()) {
        if (player->movieStarted) return;
        if (compressed_) {
            if (framesLoaded_ < 0 && !IsFullyLoaded()) {
                UpdateViewIfShown(player);
                return;
            }
            player->enteringFirstFrame = true;
            GotoFrame(0, true);
            player->enteringFirstFrame = false;
        } else {
            player->enteringFirstFrame = true;
            bool incomplete = GotoFrame(0, true) != 0;
            player->enteringFirstFrame = false;
            if (incomplete && !IsFullyLoaded()) {
                UpdateViewIfShown(player);
                return;
            }
        }
        player->movieStarted = true;
        ++player->firstFramesEntered;
        // A still movie cannot be too slow to draw: it gets the best quality.
        if (frameCount == 1 && player->autoQuality) player->quality = CorePlayer::kQualityHigh;
        if (WindowPlayer* window = player->GetHostWindow()) window->GetCursorInClient();
        player->StartPlayback();
        UpdateViewIfShown(player);
        // Frame 0's script runs now, before the first tick executes frame 1's tags.
        player->RunActions(0);
        return;
    }
    if ((flags & kReplaced) || loadEventSent || !displayRoot) return;
    if (framesLoaded_ < 0 && !IsFullyLoaded()) return;
    // The first frame is here: the clip the movie went into hears its load.
    loadEventSent = true;
    clipEvents.DispatchClipEvent(kEventLoad, 0, false, nullptr);
    // An image of a text field lays out at the size of what came.
    DisplayObject* parent = owner ? owner->parent : nullptr;
    TextFieldEngine* field = parent ? parent->props->textField : nullptr;
    int32_t width, height;
    if (field && field->GetImageList() && GetMovieSize(&width, &height)) field->AttachImage(owner, width, height);
}

}  // namespace tvx

namespace tvx {

bool MovieStream::GetAudioStream(MessageBuffer* message, const void* source) {
    if (audioOutput && audioOutputFor != source) {
        delete audioOutput;
        audioOutput = nullptr;
    }
    if (!audioOutput) {
        audioOutput = new AttachedAudio(player);
        audioOutputFor = source;
    }
    // The transform is read per message: a Sound object of the clip may change it at any time.
    const SoundTransform transform = TimelineSoundTransform(this, player);
    audioOutput->PlayMessage(message, &transform);
    return true;
}

}  // namespace tvx
