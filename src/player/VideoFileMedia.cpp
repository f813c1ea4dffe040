#include "player/VideoFileMedia.h"

#include <algorithm>
#include <cstring>

#include "video/H263Decoder.h"
#include "video/Vp6Decoder.h"

namespace tvx {

namespace {

// The bytes of a video message read for its picture size: every codec's header lies well inside.
constexpr int32_t kPictureHeaderBytes = 4096;

uint32_t BigEndian(const uint8_t* p, int32_t n) {
    uint32_t v = 0;
    for (int32_t i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

struct HeldBytes {
    const uint8_t* data;
    int32_t size;
};

int32_t ReadHeld(void* context, int64_t offset, uint8_t* into, int32_t count) {
    const HeldBytes& held = *static_cast<const HeldBytes*>(context);
    if (offset < 0 || offset >= held.size) return 0;
    const int32_t n = int32_t(std::min<int64_t>(count, held.size - offset));
    std::memcpy(into, held.data + offset, size_t(n));
    return n;
}

bool HeldBytesHaveMedia(const uint8_t* d, int32_t n) {
    HeldBytes held{d, n};
    return VideoFileHasMedia(n, ReadHeld, &held);
}

}  // namespace

bool VideoMessageSize(const uint8_t* p, int32_t length, int32_t* width, int32_t* height) {
    if (length < 2 || (p[0] >> 4) != 1) return false;
    int w = 0, h = 0;
    switch (p[0] & 0x0F) {
        case 2: {
            int type = 0;
            if (H263Decoder::ReadHeader(p + 1, size_t(length - 1), &type, &w, &h) != 0) return false;
            break;
        }
        case 3:
        case 6:
            if (length < 5) return false;
            w = (p[1] & 0x0F) << 8 | p[2];
            h = (p[3] & 0x0F) << 8 | p[4];
            break;
        case 4:
        case 5: {
            // The crop byte, then (with alpha) the offset of the alpha frame, then the colour frame.
            const int32_t skip = (p[0] & 0x0F) == 5 ? 5 : 2;
            if (length <= skip) return false;
            Vp6Decoder* vp6 = Vp6Decoder::Create();
            if (!vp6) return false;
            const int status = vp6->GetFrameSize(p + skip, uint32_t(length - skip), &w, &h);
            Vp6Decoder::Destroy(vp6);
            if (status != 0) return false;
            w -= p[1] >> 4;
            h -= p[1] & 0x0F;
            break;
        }
        default:
            return false;
    }
    if (w <= 0 || h <= 0) return false;
    *width = w;
    *height = h;
    return true;
}

bool VideoFileHasMedia(int64_t size, VideoFileReader read, void* context) {
    uint8_t head[11];
    if (size < 13 || read(context, 0, head, 9) < 9) return false;
    if (head[0] != 'T' || head[1] != 'V' || head[2] != 'V') return false;
    const int64_t headerSize = BigEndian(head + 5, 4);
    if (headerSize < 9 || headerSize + 4 > size || read(context, headerSize, head, 4) < 4 || BigEndian(head, 4) != 0)
        return false;
    uint8_t payload[kPictureHeaderBytes];
    for (int64_t at = headerSize + 4; at + 11 <= size && read(context, at, head, 11) == 11;) {
        const int64_t length = BigEndian(head + 1, 3);
        // The reader stops at a tag that runs past the end: nothing after it is reached.
        if (at + 11 + length + 4 > size) return false;
        // A sound message is its format byte and at least a byte of sound.
        if (head[0] == 8 && length >= 2) return true;
        if (head[0] == 9) {
            const int32_t part = int32_t(std::min<int64_t>(length, kPictureHeaderBytes));
            int32_t width = 0, height = 0;
            if (read(context, at + 11, payload, part) == part && VideoMessageSize(payload, part, &width, &height))
                return true;
        }
        at += 11 + length + 4;
    }
    return false;
}

VideoFileSniff ReadVideoFilePicture(const uint8_t* d, int32_t n, bool ended, VideoFilePicture* out) {
    const bool giveUp = ended || n >= kVideoFileSniffLimit;
    // Only a whole file can be found to hold nothing: past the limit its NetStream reads the rest.
    auto settle = [&] {
        return !ended || HeldBytesHaveMedia(d, n) ? VideoFileSniff::kMade : VideoFileSniff::kRefused;
    };
    if (n < 9) return giveUp ? settle() : VideoFileSniff::kWait;
    // A header its reader refuses refuses the file, however much follows.
    const int64_t headerSize = BigEndian(d + 5, 4);
    if (headerSize < 9 || (headerSize + 4 <= n && BigEndian(d + headerSize, 4) != 0)) return VideoFileSniff::kRefused;
    // Without the video flag no picture comes: the default stage, once a sound shows that something plays.
    if (!(d[4] & 1)) {
        if (HeldBytesHaveMedia(d, n)) return VideoFileSniff::kMade;
        return giveUp ? settle() : VideoFileSniff::kWait;
    }
    int64_t at = headerSize + 4;
    bool sized = false;
    uint32_t firstTime = 0;
    while (at + 11 <= n) {
        const uint8_t* tag = d + at;
        const int32_t length = int32_t(BigEndian(tag + 1, 3));
        const uint32_t time = BigEndian(tag + 4, 3) | uint32_t(tag[7]) << 24;
        const int64_t available = n - (at + 11);
        if (tag[0] == 9) {
            if (sized && time > firstTime) {
                const uint32_t ms = time - firstTime;
                const uint32_t rate = (256000 + ms / 2) / ms;
                out->rate88 = rate < 256 ? 256 : rate > 60 * 256 ? 60 * 256 : rate;
                return VideoFileSniff::kMade;
            }
            // A header is read from the bytes there are; a cut one is read again with more.
            const int32_t part = available < length ? int32_t(available) : length;
            if (!sized && VideoMessageSize(tag + 11, part, &out->width, &out->height)) {
                sized = true;
                firstTime = time;
                out->codec = tag[11] & 0x0F;
            }
        }
        if (available < int64_t(length) + 4) break;
        at += 11 + int64_t(length) + 4;
    }
    if (!giveUp) return VideoFileSniff::kWait;
    // A whole file is looked at as its reader walks it: a size read from a tag that runs past the end
    // shows no picture.
    return ended ? settle() : VideoFileSniff::kMade;
}

}  // namespace tvx
