/*
 * Turns pushed MPEG audio bytes into 16-bit PCM, one Layer III frame per decode call. Input
 * collects in a ring buffer; Synchronise finds a frame header there, and Mp3HandleDecode copies
 * the frame out, runs it through the Layer III decoder and only then consumes it. The sync state,
 * the header bits locked onto and the Layer III decoder's state carry over from call to call until
 * a reset. The wrapper class at the end reduces the status codes to five results and gives up its
 * handle on a hard error.
 */
#include "sound/Mp3Decoder.h"

#include <cstdio>
#include <cstring>

#include "sound/Mp3Layer3.h"

namespace tvx {

namespace {

// Bit rates in kbit/s by bit-rate index 1..14 (index 0 and 15 are refused before the lookup).
constexpr int16_t kBitRatesMpeg1[3][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // layer III
};
// MPEG-2.5 shares these rows with MPEG-2.
constexpr int16_t kBitRatesMpeg2[2][15] = {
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},  // layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},       // layers II and III
};
constexpr int32_t kSampleRates[3] = {44100, 48000, 32000};

}  // namespace

// Worked example: FF FB 90 00 gives version bits 3 (MPEG-1), layer bits 1 (Layer III), bit-rate
// index 9 (128 kbit/s) and rate index 0 (44100 Hz). The frame is 144 * 128000 / 44100 = 417 bytes,
// so 3336 bits, and holds 1152 samples, about 26.1 ms.
int ParseMp3FrameHeader(const uint8_t* bytes, Mp3FrameInfo* info) {
    *info = Mp3FrameInfo();
    if (bytes[0] != 0xFF || (bytes[1] & 0xE0) != 0xE0) return 0;
    int versionBits = (bytes[1] >> 3) & 3;
    int layerBits = (bytes[1] >> 1) & 3;
    int bitRateIndex = bytes[2] >> 4;
    int rateIndex = (bytes[2] >> 2) & 3;
    int padding = (bytes[2] >> 1) & 1;
    int mode = bytes[3] >> 6;
    // Refuses the reserved version, layer and sample rate values, and bit-rate index 0, which
    // names no rate to compute a length from. It must come before the lookups: index 15 and rate
    // index 3 lie past the ends of the tables.
    if (versionBits == 1 || layerBits == 0 || bitRateIndex == 0 || bitRateIndex == 15 || rateIndex == 3) {
        return 0;
    }
    // The version doubles as a shift count for the sample rate: 44100 Hz becomes 22050 with 1 and
    // 11025 with 2.
    int version = versionBits == 3 ? 0 : versionBits == 2 ? 1 : 2;
    int layer = 4 - layerBits;
    int32_t sampleRate = kSampleRates[rateIndex] >> version;  // halved for MPEG-2, quartered for 2.5
    int32_t bitRate = 1000 * (version == 0 ? kBitRatesMpeg1[layer - 1][bitRateIndex]
                                           : kBitRatesMpeg2[layer == 1 ? 0 : 1][bitRateIndex]);
    int32_t lengthBits;
    int32_t samples;
    if (layer == 1) {
        lengthBits = (12 * bitRate / sampleRate + padding) * 32;
        samples = 384;
    } else {
        // The factor is the samples per frame divided by 8 bits: 1152 / 8 = 144, and 576 / 8 = 72
        // for the half-size Layer III frames of the lower rates.
        int32_t c = (layer == 3 && version != 0) ? 72 : 144;
        lengthBits = (c * bitRate / sampleRate + padding) * 8;
        samples = (layer == 3 && version != 0) ? 576 : 1152;
    }
    info->frameLengthBits = lengthBits;
    info->samplesPerFrame = samples;
    info->version = version;
    info->sampleRateIndex = rateIndex;
    info->sampleRate = sampleRate;
    info->channels = mode == 3 ? 1 : 2;
    info->durationMs = static_cast<float>(samples) * 1000.0f / static_cast<float>(sampleRate);
    info->layer = layer;
    info->bitRate = bitRate;
    return 1;
}

// ---- the handle ----

namespace {

constexpr uint32_t kHandleMagic = 0x4D503348;  // "MP3H"
// Must stay a power of two, because ring positions wrap by masking. It also has to hold a whole
// frame plus the next header; the longest Layer III frame the tables allow is 1441 bytes.
constexpr int32_t kInputBytes = 8192;
constexpr uint32_t kInputBits = kInputBytes * 8;
// The header bits that must agree from frame to frame: sync pattern, version, layer and sample
// rate. Bit rate, padding, CRC flag and channel mode are left out, so they may change within a
// stream.
constexpr uint32_t kFixedHeaderMask = 0xFFFE0C00;

// Only kSearching changes how Synchronise works: it scans for a header. The other two both expect
// one exactly at the read position.
enum class SyncState { kSearching, kInSync, kNeedsData };

// The layer-III-only acceptance of a header word.
bool ValidLayer3Header(uint32_t word, Mp3FrameInfo* info) {
    uint8_t bytes[4] = {static_cast<uint8_t>(word >> 24), static_cast<uint8_t>(word >> 16),
                        static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
    return ParseMp3FrameHeader(bytes, info) && info->layer == 3;
}

}  // namespace

struct Mp3Stream {
    uint8_t input[kInputBytes];
    uint32_t readBit = 0;  // position of the next unread bit in the ring
    // Kept as a count because the read and write positions coincide both when the ring is empty
    // and when it is full.
    uint32_t bitsAvailable = 0;
    bool endOfInput = false;
    // Once set, each decode answers end of stream until Clear, even if more input is written.
    bool endReported = false;
    bool inputEndsAtFrame = false;
    SyncState state = SyncState::kSearching;
    uint32_t fixedHeader = 0;
    int64_t skippedPositions = 0;
    Mp3Layer3 layer3;
    uint8_t frame[2048 + 8];
    int16_t pcm[1152 * 2];

    // 32 bits at a bit offset from the read position (the caller knows they are buffered).
    uint32_t Peek32(uint32_t offset) const {
        uint32_t bit = (readBit + offset) & (kInputBits - 1);
        uint32_t byte = bit >> 3;
        uint64_t word = 0;
        // Five bytes are needed because 32 bits starting inside a byte reach into a fifth. With a
        // start at bit 3 of a byte, the 40-bit word is shifted right by 5 and the cast drops the 3
        // leading bits.
        for (int i = 0; i < 5; ++i)
            word = word << 8 | input[(byte + static_cast<uint32_t>(i)) & (kInputBytes - 1)];
        return static_cast<uint32_t>(word >> (8 - (bit & 7)));
    }
    // The caller must not consume more than is available, or the unsigned count wraps. Both
    // members move by the same amount, so readBit + bitsAvailable stays a multiple of 8, which the
    // write position in Mp3HandleWriteInput relies on.
    void Consume(uint32_t bits) {
        readBit = (readBit + bits) & (kInputBits - 1);
        bitsAvailable -= bits;
    }
    void Clear() {
        readBit = bitsAvailable = 0;
        endOfInput = endReported = inputEndsAtFrame = false;
        state = SyncState::kSearching;
        fixedHeader = 0;
        // Layer III frames can draw on data carried by earlier frames, so what the decoder kept
        // must go along with the buffered input.
        layer3.Reset();
    }
};

struct Mp3Handle {
    uint32_t magic;
    Mp3Stream* decoder;
    Mp3FrameInformation* information;
};

namespace {

bool HandleUsable(const Mp3Handle* handle) {
    return handle && handle->magic == kHandleMagic && handle->decoder && handle->information;
}

// Finds the next frame; on success the read position is at its header and info describes it.
uint32_t Synchronise(Mp3Stream* s, Mp3FrameInfo* info, uint32_t* word) {
    uint32_t result;
    if (s->bitsAvailable < 32) {
        result = s->state == SyncState::kSearching ? kMp3SyncSearched : kMp3SyncNeedsData;
    } else if (s->state != SyncState::kSearching) {
        // In sync, the header must stand right here and match the fixed bits. Nothing is consumed
        // on a mismatch, so the search that follows starts from this same position.
        uint32_t h = s->Peek32(0);
        uint32_t length = 0;
        if ((h & kFixedHeaderMask) != s->fixedHeader || !ValidLayer3Header(h, info)) {
            result = kMp3SyncLost;
        } else if (s->bitsAvailable < (length = static_cast<uint32_t>(info->frameLengthBits)) + 32) {
            // The next header is not here yet: the frame is decoded when it is complete.
            result = s->bitsAvailable >= length ? kMp3Ok : kMp3SyncNeedsData;
        } else {
            // When the following header is already buffered it must match too; otherwise this
            // frame is not decoded and sync counts as lost.
            result = (s->Peek32(length) & kFixedHeaderMask) == s->fixedHeader ? kMp3Ok : kMp3SyncLost;
        }
        *word = h;
    } else {
        result = kMp3SyncSearched;
        // The scan moves one bit at a time, since a frame may start at any bit. It stops with up
        // to 31 bits unread, so a header split between two writes is still found.
        while (s->bitsAvailable >= 32) {
            uint32_t h = s->Peek32(0);
            if (ValidLayer3Header(h, info)) {
                uint32_t length = static_cast<uint32_t>(info->frameLengthBits);
                if (s->bitsAvailable < length + 32) {
                    // A frame that ends exactly where input known to end at a frame is confirmed by that
                    // boundary; otherwise wait here for the confirming header.
                    if (s->inputEndsAtFrame && s->bitsAvailable == length) {
                        s->fixedHeader = h & kFixedHeaderMask;
                        *word = h;
                        result = kMp3Ok;
                    }
                    break;
                }
                // A valid-looking header can occur by chance inside other data, so a candidate
                // counts only if a header with the same fixed bits follows one frame length later.
                if ((s->Peek32(length) & kFixedHeaderMask) == (h & kFixedHeaderMask)) {
                    s->fixedHeader = h & kFixedHeaderMask;
                    *word = h;
                    result = kMp3Ok;
                    break;
                }
            }
            ++s->skippedPositions;
            s->Consume(1);
        }
    }
    // No more bytes will come, so waiting would never end: an incomplete last frame or a fruitless
    // search becomes end of stream. Lost sync is still reported as such, because the buffered
    // bytes can be searched again.
    if (s->endOfInput && (result == kMp3SyncSearched || result == kMp3SyncNeedsData))
        result = kMp3EndOfStream;
    return result;
}

}  // namespace

uint32_t Mp3HandleCreate(Mp3Handle** handle, int32_t, int32_t, int32_t, int32_t) {
    if (!handle) return kMp3BadParameter;
    *handle = nullptr;
    auto* h = new Mp3Handle{kHandleMagic, nullptr, nullptr};
    if (!h) return kMp3NoMemory;
    h->decoder = new Mp3Stream();
    h->information = new Mp3FrameInformation();
    if (!h->decoder || !h->information) {
        Mp3HandleDestroy(h);
        return kMp3NoMemory;
    }
    *handle = h;
    return kMp3Ok;
}

uint32_t Mp3HandleDestroy(Mp3Handle* handle) {
    if (!handle || handle->magic != kHandleMagic) return kMp3InvalidHandle;
    handle->magic = 0;
    delete handle->decoder;
    delete handle->information;
    delete handle;
    return kMp3Ok;
}

uint32_t Mp3HandleReset(Mp3Handle* handle) {
    if (!HandleUsable(handle)) return kMp3InvalidHandle;
    handle->decoder->Clear();
    return kMp3Ok;
}

// Rounds down to whole bytes: with 13 unread bits, 65523 bits are free and the answer is 8190.
uint32_t Mp3HandleFreeSpace(Mp3Handle* handle, int32_t* bytes) {
    if (!HandleUsable(handle)) return kMp3InvalidHandle;
    if (!bytes) return kMp3BadParameter;
    *bytes = static_cast<int32_t>((kInputBits - handle->decoder->bitsAvailable) >> 3);
    return kMp3Ok;
}

uint32_t Mp3HandleWriteInput(Mp3Handle* handle, const uint8_t* bytes, int32_t length, int32_t* taken) {
    if (!HandleUsable(handle)) return kMp3InvalidHandle;
    if (!taken || (!bytes && length > 0)) return kMp3BadParameter;
    Mp3Stream* s = handle->decoder;
    int32_t room = static_cast<int32_t>((kInputBits - s->bitsAvailable) >> 3);
    int32_t n = length < room ? length : room;
    if (n < 0) n = 0;
    // The write position is whole bytes after the unread bits.
    uint32_t at = ((s->readBit + s->bitsAvailable) & (kInputBits - 1)) >> 3;
    uint32_t count = static_cast<uint32_t>(n);
    // The copy splits where the ring ends: 500 bytes written at 8000 put 192 at the end and 308 at
    // the start.
    uint32_t first = kInputBytes - at < count ? kInputBytes - at : count;
    // With a length of 0 the source may be null, which memcpy must not be given.
    if (count) {
        std::memcpy(s->input + at, bytes, first);
        std::memcpy(s->input, bytes + first, count - first);
    }
    s->bitsAvailable += static_cast<uint32_t>(n) * 8;
    if (n > 0) s->inputEndsAtFrame = false;
    *taken = n;
    return kMp3Ok;
}

uint32_t Mp3HandleMarkEndOfInput(Mp3Handle* handle) {
    if (!HandleUsable(handle)) return kMp3InvalidHandle;
    handle->decoder->endOfInput = true;
    return kMp3Ok;
}

uint32_t Mp3HandleMarkFrameBoundary(Mp3Handle* handle) {
    if (!HandleUsable(handle)) return kMp3InvalidHandle;
    // Has to be called after the write it describes, since a write that stores bytes clears the
    // flag.
    handle->decoder->inputEndsAtFrame = true;
    return kMp3Ok;
}

uint32_t Mp3HandleDecode(Mp3Handle* handle, uint8_t* output, int32_t capacity, int32_t* produced) {
    if (!HandleUsable(handle)) return kMp3InvalidHandle;
    if (!output || !produced) return kMp3BadParameter;
    *produced = 0;
    Mp3Stream* s = handle->decoder;
    if (s->endReported) return kMp3EndOfStream;
    Mp3FrameInfo info;
    uint32_t word = 0;
    uint32_t sync = Synchronise(s, &info, &word);
    if (sync == kMp3EndOfStream) {
        s->endReported = true;
        return sync;
    }
    // Drops the lock and the Layer III state, as the next frame found may not continue the earlier
    // ones. The next call searches the bytes still buffered.
    if (sync == kMp3SyncLost) {
        s->state = SyncState::kSearching;
        s->layer3.Reset();
        return sync;
    }
    if (sync != kMp3Ok) {
        // A search in progress stays a search; only an existing lock is noted as waiting for data.
        if (s->state != SyncState::kSearching) s->state = SyncState::kNeedsData;
        return sync;
    }
    s->state = SyncState::kInSync;
    if (info.layer != 3) return kMp3WrongLayer;
    int channels = info.channels;
    int32_t bytes = info.samplesPerFrame * channels * 2;
    // Tested before anything is consumed, so the frame is still there for another call with a
    // larger buffer. The most a frame needs is 1152 * 2 * 2 = 4608 bytes.
    if (capacity < bytes) return kMp3OutputTooSmall;
    Mp3Layer3Header header;
    header.word = word;
    header.version = info.version;
    header.sampleRateIndex = info.sampleRateIndex;
    header.mode = static_cast<int>((word >> 6) & 3);
    header.modeExtension = static_cast<int>((word >> 4) & 3);
    // The header bit is inverted: 0 means that a CRC follows the header.
    header.protectedByCrc = ((word >> 16) & 1) == 0;
    // The frame after its header, copied out of the ring (a frame may start at any bit).
    uint32_t frameBytes = static_cast<uint32_t>(info.frameLengthBits) / 8 - 4;
    // Keeps the copy inside the frame buffer whatever length was computed; the longest Layer III
    // frame leaves 1437 bytes after its header.
    if (frameBytes > 2048) frameBytes = 2048;
    uint32_t frameBit = (s->readBit + 32) & (kInputBits - 1);
    if ((frameBit & 7) == 0) {
        // Byte-aligned (the usual case): at most two runs out of the ring.
        uint32_t at = frameBit >> 3;
        uint32_t first = kInputBytes - at < frameBytes ? kInputBytes - at : frameBytes;
        std::memcpy(s->frame, s->input + at, first);
        std::memcpy(s->frame + first, s->input, frameBytes - first);
    } else {
        // Each byte is the top 8 bits of a 32-bit peek at its own bit offset, which also takes
        // care of the wrap at the ring's end.
        for (uint32_t i = 0; i < frameBytes; ++i)
            s->frame[i] = static_cast<uint8_t>(s->Peek32(32 + i * 8) >> 24);
    }
    uint32_t frameBits = static_cast<uint32_t>(info.frameLengthBits);
    Mp3Layer3::Result result =
        s->layer3.DecodeFrame(header, s->frame, static_cast<int32_t>(frameBytes), s->pcm);
    // Consumed whatever the result, so a frame with a CRC error or missing main data does not hold
    // up the next one.
    s->Consume(frameBits);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(output, s->pcm, static_cast<size_t>(bytes));
#else
    // The output is little-endian on any host, so elsewhere the bytes are placed one by one.
    for (int32_t i = 0; i < bytes / 2; ++i) {
        output[2 * i] = static_cast<uint8_t>(s->pcm[i] & 0xFF);
        output[2 * i + 1] = static_cast<uint8_t>((s->pcm[i] >> 8) & 0xFF);
    }
#endif
    *produced = bytes;
    Mp3FrameInformation* fi = handle->information;
    fi->header = word;
    fi->version = info.version;
    fi->layer = info.layer;
    fi->bitRate = info.bitRate;
    fi->mode = header.mode;
    fi->modeExtension = header.modeExtension;
    fi->protectedByCrc = header.protectedByCrc;
    fi->channels = fi->outputChannels = channels;
    fi->sampleRate = fi->outputRate = info.sampleRate;
    fi->outputBits = 16;
    fi->crcError = result == Mp3Layer3::kCrcError;
    fi->lackedMainData = result == Mp3Layer3::kNoMainData;
    // Both non-zero codes here are of the information class, so Mp3StatusSucceeded accepts them
    // and the samples are delivered like those of a good frame.
    return fi->crcError ? kMp3CrcError : fi->lackedMainData ? kMp3NoMainData : kMp3Ok;
}

// The record belongs to the handle: the next decoded frame overwrites it and destroying the handle
// ends it.
const Mp3FrameInformation* Mp3HandleFrameInformation(Mp3Handle* handle) {
    return HandleUsable(handle) ? handle->information : nullptr;
}

void FormatMp3Status(uint32_t status, char* text, int32_t capacity) {
    static const struct {
        uint32_t code;
        const char* text;
    } kTexts[] = {
        {kMp3Ok, "(Mp3Ssc) success"},
        {kMp3BadParameter, "(Mp3Ssc) error: invalid parameter"},
        {kMp3NoMemory, "(Mp3Ssc) error: out of memory"},
        {kMp3InvalidHandle, "(Mp3Ssc) error: invalid handle"},
        {kMp3IoError, "(Mp3Ssc) warning: I/O - generic error"},
        {kMp3IoOpenFailed, "(Mp3Ssc) warning: I/O - open failed"},
        {kMp3IoCloseFailed, "(Mp3Ssc) warning: I/O - close failed"},
        {kMp3IoReadError, "(Mp3Ssc) warning: I/O - read error"},
        {kMp3CrcError, "(Mp3Ssc) info: Decoder - CRC error"},
        {kMp3NoMainData, "(Mp3Ssc) info: Decoder - not enough main data"},
        {kMp3DecoderError, "(Mp3Ssc) error: Decoder - generic error"},
        {kMp3WrongLayer, "(Mp3Ssc) error: Decoder - wrong MPEG layer"},
        {kMp3OutputTooSmall, "(Mp3Ssc) error: Decoder - output buffer too small"},
        {kMp3SyncSearched, "(Mp3Ssc) warning: Decoder - sync searched"},
        {kMp3SyncLost, "(Mp3Ssc) warning: Decoder - sync lost"},
        {kMp3SyncNeedsData, "(Mp3Ssc) warning: Decoder - sync needs data"},
        {kMp3EndOfStream, "(Mp3Ssc) warning: Decoder - end of stream"},
    };
    if (!text || capacity <= 0) return;
    for (const auto& entry : kTexts) {
        if (entry.code == status) {
            std::snprintf(text, static_cast<size_t>(capacity), "%s", entry.text);
            return;
        }
    }
    // snprintf cuts a text that is too long and still terminates it within the capacity.
    std::snprintf(text, static_cast<size_t>(capacity), "(Mp3Ssc) unknown SSC (0x%.8x)", status);
}

// ---- the wrapper ----

Mp3Decoder::Mp3Decoder() {
    if (Mp3HandleCreate(&handle_, 0, 0, 0, 0) != kMp3Ok) Mp3HandleCreate(&handle_, 0, 0, 0, 0);
}

Mp3Decoder::~Mp3Decoder() {
    Close();
}

void Mp3Decoder::Close() {
    if (handle_) Mp3HandleDestroy(handle_);
    // Cleared so that a second Close, such as the destructor's after a failed decode, does
    // nothing.
    handle_ = nullptr;
}

void Mp3Decoder::Reset() {
    if (handle_) Mp3HandleReset(handle_);
}

int32_t Mp3Decoder::PushInput(int32_t length, const uint8_t* bytes) {
    if (!handle_) return -1;
    if (length <= 0) return 0;
    int32_t taken = 0;
    // A full buffer takes nothing now; it is not the end of the input, which only the caller knows.
    if (Mp3HandleWriteInput(handle_, bytes, length, &taken) != kMp3Ok) return -1;
    return taken;
}

void Mp3Decoder::MarkFrameBoundary() {
    if (handle_) Mp3HandleMarkFrameBoundary(handle_);
}

int Mp3Decoder::Decode(uint8_t* output, int32_t capacity, int32_t* produced, int32_t* rate,
                       int32_t* channels) {
    *produced = 0;
    if (!handle_) return 3;
    uint32_t status = Mp3HandleDecode(handle_, output, capacity, produced);
    if (Mp3StatusSucceeded(status)) {
        if (rate && channels) {
            const Mp3FrameInformation* info = Mp3HandleFrameInformation(handle_);
            *rate = info->outputRate;
            *channels = info->outputChannels;
        }
        if (*produced == 0) Mp3HandleMarkEndOfInput(handle_);
        return 0;
    }
    switch (status) {
        case kMp3SyncSearched:
        case kMp3SyncNeedsData:
            return 1;
        case kMp3SyncLost:
            // From here on only what can be found without waiting is decoded: the next call
            // searches the buffered bytes and answers 4 if no confirmed frame is among them. The
            // mark lasts until Reset.
            Mp3HandleMarkEndOfInput(handle_);
            return 2;
        case kMp3EndOfStream:
            Mp3HandleMarkEndOfInput(handle_);
            return 4;
        default:
            // Too small an output buffer ends up here as well. Afterwards IsOpen is false,
            // PushInput answers -1 and Decode keeps answering 3, as nothing reopens the handle.
            Close();
            return 3;
    }
}

}  // namespace tvx
