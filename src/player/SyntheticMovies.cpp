// Loaded images and MP3 sound are not shown or played directly: they are written into small movies in
// memory and pushed into the stream as if those had been loaded.
#include <cstring>

#include "bitmap/GifDecoder.h"
#include "bitmap/JpegDecoder.h"
#include "bitmap/PngDecoder.h"
#include "core/MemoryHeap.h"
#include "player/CorePlayer.h"
#include "player/MovieStream.h"
#include "script/SoundObject.h"
#include "player/MovieWriter.h"
#include "player/TagReader.h"
#include "player/TagTable.h"
#include "player/VideoFileMedia.h"
#include "script/ActionCodes.h"
#include "sound/MixerExclusion.h"
#include "sound/Mp3Decoder.h"

namespace tvx {

namespace {

// The longest Layer III frame: 320 kbit/s at 32 kHz, padded.
constexpr int32_t kMaxPlausibleFrame = 1441;
constexpr int32_t kStreamPiece = 5000;

void PutFileHeader(MovieWriter& w, int32_t version) {
    w.PutU8('X');
    w.PutU8('V');
    w.PutU8('T');
    w.PutU8(uint32_t(version));
    w.PutU32(0);  // the length, set once everything is written
}

// The sound format's rate code for an MPEG audio frame: 3 is 44 kHz, 2 is 22, 1 is 11.
uint32_t RateCode(const Mp3FrameInfo& info) {
    switch (info.version) {
        case 1: return info.sampleRateIndex == 0 ? 2 : 3;
        case 2: return info.sampleRateIndex == 0 ? 1 : info.sampleRateIndex == 1 ? 2 : 3;
        default: return 3;
    }
}

int32_t FrameBytes(const Mp3FrameInfo& info) { return info.frameLengthBits / 8; }

bool FrameHeaderAt(const uint8_t* p, Mp3FrameInfo* info) { return p[0] == 0xFF && ParseMp3FrameHeader(p, info); }

// What the frames of one stream share in their headers: version, layer and sample rate.
uint32_t FixedHeaderBits(const uint8_t* p) { return uint32_t(p[1] & 0xFE) << 8 | (p[2] & 0x0C); }

// The first MPEG audio frame: a header whose frame ends the data exactly or is followed by another
// header; 0 when there is none.
int32_t FirstFrame(const uint8_t* data, int32_t count) {
    Mp3FrameInfo info, next;
    for (int32_t i = 0; count - i >= 4; ++i) {
        if (!FrameHeaderAt(data + i, &info)) continue;
        const int32_t length = FrameBytes(info);
        if (length == count - i) return i;
        if (length > 0 && count - i >= length + 4 && FrameHeaderAt(data + i + length, &next)) return i;
    }
    return 0;
}

// The image's size in pixels, or false when its header cannot be read or announces no pixels.
bool ImageSize(const uint8_t* bytes, int32_t count, int32_t kind, int32_t* width, int32_t* height) {
    if (kind == MovieStream::kMediaPng) {
        PngDecoder png(bytes, count, nullptr);
        if (!png.CheckSignature()) return false;
        *width = png.GetWidth();
        *height = png.GetHeight();
        return *width > 0 && *height > 0;
    }
    if (kind == MovieStream::kMediaGif) {
        GifDecoder gif(bytes, count, nullptr);
        if (!gif.CheckSignature()) return false;
        *width = gif.GetWidth();
        *height = gif.GetHeight();
        return *width > 0 && *height > 0;
    }
    TagReader r;
    r.Init(bytes, 0, 8, TagReader::kNoLimit, count);
    JpegDecoder* jpeg = new JpegDecoder();
    if (!jpeg) return false;
    const bool ok = jpeg->ReadHeader(&r);
    *width = jpeg->GetWidth();
    *height = jpeg->GetHeight();
    delete jpeg;
    // A tables-only datastream reads without error but has no image.
    return ok && *width > 0 && *height > 0;
}


// Byte code: push records of one value each.
void PushText(MovieWriter& w, const char* text) {
    const int32_t n = int32_t(std::strlen(text));
    w.PutU8(kActionPush);
    w.PutU16(uint32_t(n + 2));
    w.PutU8(0);
    w.PutBytes(reinterpret_cast<const uint8_t*>(text), n + 1);
}

void PushInteger(MovieWriter& w, int32_t value) {
    w.PutU8(kActionPush);
    w.PutU16(5);
    w.PutU8(7);
    w.PutU32(uint32_t(value));
}

void PushNull(MovieWriter& w) {
    w.PutU8(kActionPush);
    w.PutU16(1);
    w.PutU8(2);
}

}  // namespace

void MovieStream::ReleaseStreamRing() {
    if (!streamRing_) return;
    FreeMemory(streamRing_->data);
    FreeMemory(streamRing_);
    streamRing_ = nullptr;
    streamHeaderWritten_ = false;
    streamInSync_ = false;
    streamDuration_ = 0;
    streamFrameDuration_ = 0;
    streamFrameCount_ = 0;
    streamBlockFrames_.Reset();
}

void MovieStream::WrapBufferedMedia(const uint8_t* bytes, int32_t count, int32_t kind) {
    if (!bytes || count <= 0) return;
    const int32_t v = GetOwnVersion();
    const int32_t version = v >= 8 ? 8 : v >= 7 ? 7 : 6;
    MovieWriter w;
    PutFileHeader(w, version);

    if (kind == kMediaMp3) {
        const int32_t first = FirstFrame(bytes, count);
        Mp3FrameInfo info, frame;
        uint32_t samples = 0;
        if (count - first >= 4) ParseMp3FrameHeader(bytes + first, &info);
        for (int32_t at = first; count - at >= 4 && ParseMp3FrameHeader(bytes + at, &frame);) {
            samples += uint32_t(frame.samplesPerFrame);
            if (FrameBytes(frame) <= 0) break;
            at += FrameBytes(frame);
        }
        w.PutRect(0, 20, 0, 20);
        w.PutU16(0x0C00);
        w.PutU16(1);
        const uint32_t format = 2u << 4 | RateCode(info) << 2 | 2 | (info.channels != 1 ? 1 : 0);
        w.BeginTag(kTagSoundDefinition, true);
        w.PutU16(1);
        w.PutU8(format);
        // Counted at the format's rate: frames of another rate are converted to it as they play.
        w.PutU32(Mp3FramesAtFormatRate(samples, info.sampleRate, format));
        w.PutU16(0);
        w.PutBytes(bytes + first, count - first);
        w.EndTag();
    } else {
        int32_t width = 0, height = 0;
        if (!ImageSize(bytes, count, kind, &width, &height)) return;
        // The frame is limited; the bitmap keeps its full size. A GIF screen can be far larger than
        // the shape records below can describe, so it is limited like a JPEG.
        if (width > kMaxImageFrameSide) width = kMaxImageFrameSide;
        if (height > kMaxImageFrameSide) height = kMaxImageFrameSide;
        const int32_t wt = width * 20, ht = height * 20;
        w.PutRect(0, wt, 0, ht);
        w.PutU16(0x0C00);
        w.PutU16(1);

        w.BeginTag(kTagJpegBitmap2, true);
        w.PutU16(1);
        if (kind == kMediaJpeg) {
            static const uint8_t kEmptyTables[4] = {0xFF, 0xD9, 0xFF, 0xD8};
            w.PutBytes(kEmptyTables, 4);
        }
        w.PutBytes(bytes, count);
        w.EndTag();

        const uint32_t fillType = version >= 8 ? 0x43 : 0x41;
        w.BeginTag(kTagShape, true);
        w.PutU16(2);
        w.PutRect(0, wt, 0, ht);
        w.PutU8(2);
        w.PutU8(fillType);
        w.PutU16(0xFFFF);
        w.PutBitmapMatrix();
        w.PutU8(fillType);
        w.PutU16(1);
        w.PutBitmapMatrix();
        w.PutU8(0);     // no line styles
        w.PutU8(0x20);  // 2 fill index bits, no line index bits
        w.PutBits(0, 1);
        w.PutBits(5, 5);  // move to, fill style 1
        const int32_t moveBits = SignificantBits(uint32_t(wt > ht ? wt : ht)) + 1;
        w.PutBits(uint32_t(moveBits), 5);
        w.PutBits(uint32_t(wt), moveBits);
        w.PutBits(uint32_t(ht), moveBits);
        w.PutBits(2, 2);
        w.PutStraightEdge(-wt, false);
        w.PutStraightEdge(-ht, true);
        w.PutStraightEdge(wt, false);
        w.PutStraightEdge(ht, true);
        w.PutBits(0, 6);
        w.FlushBits();
        w.EndTag();

        w.BeginTag(kTagPlace2, false);
        w.PutU8(0x02);
        w.PutU16(1);
        w.PutU16(2);
        // A centring matrix the flags do not announce: readers step over it with the rest of the tag.
        w.PutBits(0, 1);
        w.PutBits(0, 1);
        w.PutBits(16, 5);
        w.PutBits(uint32_t(-(wt / 2)), 16);
        w.PutBits(uint32_t(-(ht / 2)), 16);
        w.FlushBits();
        w.EndTag();

        w.BeginTag(kTagShowFrame, false);
        w.EndTag();
    }
    w.SetFileLength();
    if (w.data) PushData(w.data, w.length);
    if (ScriptObject* listener = GetLoadListener()) ReadId3Tags(listener, bytes, count, kId3LastChunk);
}

void MovieStream::EndStreamingSound(bool whole) {
    if (streamSoundEnded_) return;
    streamSoundEnded_ = true;
    if (streamRing_ && status == 0) WrapStreamingSound(nullptr, 0, true);
    static const uint8_t kEndTag[2] = {0, 0};
    PushData(kEndTag, 2);
    // Until now the header's count was a guess and the buffer's size stood for the length: the sound can
    // have any number of frames while it arrives.
    if (!whole || status != 0 || !buffer_ || !headerParsed_ || startPosition < 12 ||
        startPosition > bytesLoaded)
        return;
    MixerExclusion hold(MixerLock());
    const uint32_t shown = streamFrameCount_ < 0xFFFF ? uint32_t(streamFrameCount_) : 0xFFFFu;
    buffer_[startPosition - 2] = uint8_t(shown);
    buffer_[startPosition - 1] = uint8_t(shown >> 8);
    for (int i = 0; i < 4; ++i) buffer_[4 + i] = uint8_t(uint32_t(bytesLoaded) >> (8 * i));
    frameCount = streamFrameCount_;
    fileLength_ = bytesLoaded;
    reader.limit = fileLength_;
}

bool MovieStream::WrapVideoFile(const uint8_t* bytes, int32_t count, bool ended) {
    VideoFilePicture picture;
    const VideoFileSniff sniff = ReadVideoFilePicture(bytes, count, ended, &picture);
    if (sniff == VideoFileSniff::kRefused) {
        // Nothing of it can play: refused as a movie whose header cannot be read.
        status = static_cast<int16_t>(kStatusBadMovie);
        return false;
    }
    if (sniff == VideoFileSniff::kWait) return false;
    const char* self = url.Text();
    if (!self || !*self) return false;
    const int32_t width = picture.width < kMaxImageFrameSide ? picture.width : kMaxImageFrameSide;
    const int32_t height = picture.height < kMaxImageFrameSide ? picture.height : kMaxImageFrameSide;
    MovieWriter w;
    PutFileHeader(w, 8);
    w.PutRect(0, width * 20, 0, height * 20);
    w.PutU16(picture.rate88);
    w.PutU16(1);
    w.BeginTag(kTagBackgroundColor, false);
    w.PutU8(0);
    w.PutU8(0);
    w.PutU8(0);
    w.EndTag();
    w.BeginTag(kTagVideoStreamDefinition, false);
    w.PutU16(1);
    w.PutU16(0);
    w.PutU16(uint32_t(width));
    w.PutU16(uint32_t(height));
    w.PutU8(1);  // smoothed: the picture is scaled with the stage (full screen, zoom)
    w.PutU8(uint32_t(picture.codec));
    w.EndTag();
    w.BeginTag(kTagPlace2, false);
    w.PutU8(0x22);  // a character and a name
    w.PutU16(1);
    w.PutU16(1);
    w.PutBytes(reinterpret_cast<const uint8_t*>("video"), 6);
    w.EndTag();
    // nc = new NetConnection(); nc.connect(null); ns = new NetStream(nc); video.attachVideo(ns);
    // ns.play(<this file>); stop();
    w.BeginTag(kTagActions, true);
    PushText(w, "nc");
    PushInteger(w, 0);
    PushText(w, "NetConnection");
    w.PutU8(kActionNew);
    w.PutU8(kActionSetVariable);
    PushNull(w);
    PushInteger(w, 1);
    PushText(w, "nc");
    w.PutU8(kActionGetVariable);
    PushText(w, "connect");
    w.PutU8(kActionCallMethod);
    w.PutU8(kActionPop);
    PushText(w, "ns");
    PushText(w, "nc");
    w.PutU8(kActionGetVariable);
    PushInteger(w, 1);
    PushText(w, "NetStream");
    w.PutU8(kActionNew);
    w.PutU8(kActionSetVariable);
    PushText(w, "ns");
    w.PutU8(kActionGetVariable);
    PushInteger(w, 1);
    PushText(w, "video");
    w.PutU8(kActionGetVariable);
    PushText(w, "attachVideo");
    w.PutU8(kActionCallMethod);
    w.PutU8(kActionPop);
    PushText(w, self);
    PushInteger(w, 1);
    PushText(w, "ns");
    w.PutU8(kActionGetVariable);
    PushText(w, "play");
    w.PutU8(kActionCallMethod);
    w.PutU8(kActionPop);
    w.PutU8(kActionStop);
    w.PutU8(0);
    w.EndTag();
    w.BeginTag(kTagShowFrame, false);
    w.EndTag();
    w.BeginTag(kTagEnd, false);
    w.EndTag();
    w.SetFileLength();
    if (!w.data) return false;
    PushData(w.data, w.length);
    return true;
}

void MovieStream::WrapStreamingSound(const uint8_t* bytes, int32_t count, bool ended) {
    if (!streamRing_) {
        auto* ring = static_cast<StreamRing*>(AllocateMemory(sizeof(StreamRing)));
        uint8_t* data = static_cast<uint8_t*>(AllocateMemory(StreamRing::kSize));
        if (!ring || !data) {
            FreeMemory(ring);
            FreeMemory(data);
            status = static_cast<int16_t>(kStatusNoMemory);
            return;
        }
        *ring = StreamRing{data, 0, 0, 0};
        streamRing_ = ring;
    }
    if (ScriptObject* listener = count > 0 ? GetLoadListener() : nullptr)
        ReadId3Tags(listener, bytes, count, kId3Chunk);
    StreamRing& ring = *streamRing_;
    auto peek = [&ring](int32_t offset) { return ring.data[(ring.read + offset) % StreamRing::kSize]; };
    auto drop = [&ring](int32_t n) {
        ring.read = (ring.read + n) % StreamRing::kSize;
        ring.size -= n;
    };

    const int32_t v = GetOwnVersion();
    const int32_t version = v == 8 ? 8 : v == 7 ? 7 : 6;
    MovieWriter w;
    bool wroteStart = false;
    double duration = 0;
    int32_t frames = 0;
    uint8_t frame[4096];
    // Each piece is read as far as the bytes held decide; the rest waits for more, but for the data's end,
    // which reads what is left (a delivery of no bytes): so the frames do not depend on where deliveries end.
    int32_t at = 0;
    do {
        int32_t piece = count - at < kStreamPiece ? count - at : kStreamPiece;
        if (piece > StreamRing::kSize - ring.size) piece = StreamRing::kSize - ring.size;
        if (piece <= 0 && at < count) break;
        for (int32_t i = 0; i < piece; ++i) {
            ring.data[ring.write] = bytes[at + i];
            ring.write = (ring.write + 1) % StreamRing::kSize;
        }
        ring.size += piece;
        at += piece;
        const bool last = ended && at == count;
        // An ID3v1 tag may end the data: the ring's last 128 bytes are looked at, not taken.
        if (piece > 0 && ring.size >= 128) {
            if (ScriptObject* listener = GetLoadListener()) {
                uint8_t tail[128];
                for (int32_t i = 0; i < 128; ++i) tail[i] = peek(ring.size - 128 + i);
                ReadId3Tags(listener, tail, 128, kId3Tail);
            }
        }
        while (ring.size >= 4) {
            uint8_t head[4] = {peek(0), peek(1), peek(2), peek(3)};
            Mp3FrameInfo info;
            if (!FrameHeaderAt(head, &info) || FrameBytes(info) < 4) {
                drop(1);
                streamInSync_ = false;
                continue;
            }
            const int32_t length = FrameBytes(info);
            if (length > ring.size) {
                if (!last) break;
                // The data ends inside it: no frame.
                drop(1);
                streamInSync_ = false;
                continue;
            }
            // A frame where the last one ended needs no header after it: junk there costs no frame. Any
            // other is taken once a header follows it, or an ID3v1 tag that ends the data, or the data ends
            // with it: as the loader's sniffing takes the data for a sound, so that no frame is taken that
            // would not have made a sound of the data had it come at once.
            const bool follows = streamInSync_ && FixedHeaderBits(head) == streamFixedHeader_;
            if (!follows) streamInSync_ = false;
            if (!follows && ring.size < length + 4) {
                if (!last) break;
                if (ring.size != length) {
                    drop(1);
                    continue;
                }
            } else if (!follows) {
                uint8_t after[4] = {peek(length), peek(length + 1), peek(length + 2), peek(length + 3)};
                Mp3FrameInfo next;
                const bool tag = after[0] == 'T' && after[1] == 'A' && after[2] == 'G';
                if (tag && ring.size <= length + 128 && !last) break;
                if (!FrameHeaderAt(after, &next) && !(tag && ring.size == length + 128)) {
                    drop(1);
                    continue;
                }
            }
            if (length > kMaxPlausibleFrame) {
                drop(kMaxPlausibleFrame);
                streamInSync_ = false;
                if (!last) break;
                continue;
            }
            for (int32_t i = 0; i < length; ++i) frame[i] = peek(i);
            drop(length);
            streamInSync_ = true;
            streamFixedHeader_ = FixedHeaderBits(head);

            const uint32_t samples = uint32_t(info.samplesPerFrame);
            const uint32_t soundBits = RateCode(info) << 2 | 2 | (info.channels != 1 ? 1 : 0);
            if (!streamHeaderWritten_ && !wroteStart) {
                streamSoundFormat_ = 2u << 4 | soundBits;
                streamBlockFrames_.Reset();
            }
            // The blocks count frames at the stream format's rate, which the frames are converted to when
            // theirs is another: a 48 kHz frame of 1152 samples makes some 1058 at 44.1 kHz.
            const uint32_t perFrame = Mp3FramesAtFormatRate(samples, info.sampleRate, streamSoundFormat_);
            if (!streamHeaderWritten_ && !wroteStart) {
                PutFileHeader(w, version);
                w.PutRect(0, 200, 0, 200);
                w.PutU16(0x0C00);  // set again below from the frames' real rate
                w.PutU16(1000);
                streamFrameCount_ = 0;
                streamStartTime_ = PlayerMilliseconds() & 0x7FFFFFFF;
                w.BeginTag(kTagStreamSoundHead, true);
                w.PutU8(soundBits);
                w.PutU8(streamSoundFormat_);
                w.PutU16(perFrame);
                w.PutU16(0);
                w.EndTag();
                streamFrameDuration_ = info.durationMs;
                wroteStart = true;
            }
            w.BeginTag(kTagShowFrame, false);
            w.EndTag();
            if (wroteStart && frames == 0) {
                // The first block is silence as long as the frame, ahead of it.
                w.BeginTag(kTagStreamSoundBlock, true);
                w.PutU16(perFrame);
                w.PutU16(perFrame);
                if (w.Reserve(length)) {
                    std::memset(w.data + w.length, 0, size_t(length));
                    w.length += length;
                }
                w.EndTag();
            }
            const uint32_t count = streamBlockFrames_.Next(samples, info.sampleRate, streamSoundFormat_);
            w.BeginTag(kTagStreamSoundBlock, true);
            w.PutU16(count);
            w.PutU16(count);
            w.PutBytes(frame, length);
            w.EndTag();
            duration += info.durationMs;
            ++streamFrameCount_;
            ++frames;
            streamHeaderWritten_ = true;
        }
    } while (at < count);
    streamDuration_ += duration;
    if (frames > 0 && duration > 0) framePeriod_ = int32_t(duration / frames);
    if (w.length == 0 || !w.data) return;
    if (wroteStart) {
        if (frames > 0 && duration > 0) {
            const uint32_t rate = uint32_t(frames * 1000.0 / duration);
            w.data[17] = 0;
            w.data[18] = uint8_t(rate);
        }
        w.SetFileLength();
    }
    PushData(w.data, w.length);
}

}  // namespace tvx
