// The VP6-style decoder over arbitrary frames: a valid key frame first (so that inter frames reach the
// prediction code), then records of the input: colour frames with a display size, header reads, codec-5
// stream messages (crop byte, arbitrary 24-bit alpha offset) and codec-4 stream messages through the
// video decoder frame, and post-processing settings. Every answer must be one the decoder may give, and a
// decoded picture must be readable to its last sample.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzCheck.h"
#include "video/BoolDecoder.h"
#include "remote/MessageBuffer.h"
#include "video/Vp6Decoder.h"
#include "video/Vp6VideoDecoder.h"

namespace {

// A key frame of 2 x 2 macroblocks, profile 3, adaptive filters, coefficients in their own partition.
const uint8_t kSeedKeyFrame[] = {
    0x29, 0x46, 0x00, 0x3f, 0x02, 0x02, 0x02, 0x02, 0x24, 0x52, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xfa, 0xba, 0xcf, 0x2a, 0xe5, 0x3e, 0x41, 0xb7, 0x8d,
    0xa5, 0xbe, 0x52, 0x4a, 0x77, 0xb6, 0x81, 0x78, 0x2c, 0x8c, 0xaa, 0xf9, 0x7f, 0x3c, 0x2e, 0x2e, 0x22, 0xf0,
    0x98, 0x01, 0x09, 0x19, 0x9c, 0x33, 0x6d, 0x69, 0xaa, 0xdb, 0x53, 0xef, 0x58, 0xa4, 0x55, 0xd1, 0x73, 0xb9,
    0x3d, 0x69, 0x49, 0xa9, 0x60, 0x1b, 0x10, 0xf3, 0x21, 0x27, 0x55, 0xd7, 0x01, 0xf1, 0x28, 0x2e, 0xaa, 0x46,
    0x59, 0x97, 0x71, 0x6a, 0x24, 0x5d, 0xe2, 0x76, 0x67, 0x6a, 0x0c, 0x7d, 0x02, 0x21, 0xf5, 0x7a, 0x50, 0x02,
    0xf4, 0xef, 0x5b, 0x3e, 0x34, 0xe8, 0x36, 0xa3, 0x24, 0x0d, 0xd4, 0x23, 0xf9, 0xe0, 0x78, 0x09, 0x13, 0x51,
    0x69, 0x15, 0x0b, 0xb7, 0x56, 0xba, 0xfc, 0xef, 0xd9, 0xa7, 0x9b, 0x99, 0x1a, 0x47, 0x53, 0x2a, 0x41, 0x2d,
    0x8b, 0x79, 0x6b, 0x76, 0x81, 0x30, 0x01, 0x0f, 0x40, 0x41, 0x03, 0x46, 0x19, 0x86, 0x4f, 0x3f, 0x74, 0xf2,
    0xe1, 0x40, 0x4b, 0x18, 0x60, 0x4a, 0xf3, 0x6e, 0x5a, 0x11, 0x81, 0x2c, 0xe4, 0xb2, 0x67, 0x58, 0xf5, 0xfd,
    0x8c, 0x1e, 0x80,
};

// Reads every visible sample of the shown planes, so that a wrong pointer or stride shows.
uint32_t Touch(const tvx::Vp6Decoder* d) {
    const tvx::Vp6OutputPlanes& p = d->Planes();
    uint32_t sum = 0;
    for (int y = 0; y < d->DisplayHeight(); ++y)
        for (int x = 0; x < d->DisplayWidth(); ++x) {
            sum += p.y[y * d->YStride() + x];
            if (p.a) sum += p.a[y * d->AStride() + x];
            if (p.u && (x & 1) == 0 && (y & 1) == 0) sum += p.u[(y / 2) * d->UvStride() + x / 2] + p.v[(y / 2) * d->UvStride() + x / 2];
        }
    return sum;
}

// Key frames announcing more than 32 x 32 macroblocks only measure the machine (the largest picture has a
// test of its own); such records are skipped.
bool TooLarge(const uint8_t* frame, size_t length) {
    if (length < 2 || (frame[0] & 0x80) != 0) return false;
    bool partition = (frame[0] & 1) != 0 || ((frame[1] >> 1) & 3) == 0;
    size_t start = partition ? 4 : 2;
    if (length <= start) return false;
    tvx::BoolDecoder d;
    d.Init(frame + start, static_cast<uint32_t>(length - start));
    uint32_t rows = d.ReadBits(8), columns = d.ReadBits(8);
    return rows * columns > 1024;
}

struct Handles {
    tvx::Vp6Decoder* colour = tvx::Vp6Decoder::Create();
    tvx::VideoDecoder* stream4 = tvx::CreateStreamVideoDecoder(4);
    tvx::VideoDecoder* stream5 = tvx::CreateStreamVideoDecoder(5);
    ~Handles() {
        tvx::Vp6Decoder::Destroy(colour);
        if (stream4) stream4->DropReference();
        if (stream5) stream5->DropReference();
    }
};

// A stream message: the frame-type and codec byte, the crop byte, then the payload.
bool Send(tvx::VideoDecoder* d, uint8_t first, uint8_t crops, const uint8_t* payload, size_t length) {
    tvx::MessageBuffer m;
    uint8_t head[2] = {first, crops};
    m.Append(head, 2);
    if (length) m.Append(payload, static_cast<uint32_t>(length));
    return d->DecodePacket(nullptr, &m, true);
}

// Pulls every pixel of the picture a stream decoder shows.
uint32_t TouchStream(tvx::Vp6VideoDecoder* d) {
    uint32_t sum = 0, row[4096];
    for (int y = 0; y < d->DisplayHeight(); ++y) {
        FUZZ_CHECK(d->DisplayWidth() <= 4096);
        FUZZ_CHECK(d->GetSpan32(0, y << 16, d->DisplayWidth(), row));
        for (int x = 0; x < d->DisplayWidth(); ++x) sum += row[x];
    }
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Handles h;
    FUZZ_CHECK(h.colour && h.stream4 && h.stream5);
    auto* stream4 = static_cast<tvx::Vp6VideoDecoder*>(h.stream4);
    auto* stream5 = static_cast<tvx::Vp6VideoDecoder*>(h.stream5);
    FUZZ_CHECK(h.colour->Decode(kSeedKeyFrame, sizeof kSeedKeyFrame, 32, 32) == 0);
    FUZZ_CHECK(Send(h.stream4, 0x14, 0x00, kSeedKeyFrame, sizeof kSeedKeyFrame));
    std::vector<uint8_t> pair = {0, 0, static_cast<uint8_t>(sizeof kSeedKeyFrame)};
    pair.insert(pair.end(), kSeedKeyFrame, kSeedKeyFrame + sizeof kSeedKeyFrame);
    pair.insert(pair.end(), kSeedKeyFrame, kSeedKeyFrame + sizeof kSeedKeyFrame);
    FUZZ_CHECK(Send(h.stream5, 0x15, 0x21, pair.data(), pair.size()));
    volatile uint32_t sink = Touch(h.colour) + TouchStream(stream5);
    size_t at = 0;
    for (int records = 0; at + 3 <= size && records < 16; ++records) {
        int kind = data[at] & 3;
        int sizeByte = data[at] >> 2;
        size_t length = static_cast<size_t>(data[at + 1]) << 8 | data[at + 2];
        at += 3;
        if (length > size - at) length = size - at;
        const uint8_t* payload = data + at;
        at += length;
        int width = (sizeByte & 7) * 9, height = (sizeByte >> 3) * 11;
        if (kind <= 1 && TooLarge(payload, length)) continue;
        switch (kind) {
            case 0: {
                int status = h.colour->Decode(payload, static_cast<uint32_t>(length), width, height);
                FUZZ_CHECK(status == 0 || status == 7);
                if (status == 0) sink = sink + Touch(h.colour);
                break;
            }
            case 1: {
                int w = -1, hh = -1;
                int status = h.colour->GetFrameSize(payload, static_cast<uint32_t>(length), &w, &hh);
                FUZZ_CHECK(status == 0 || status == 5);
                if (status == 0) FUZZ_CHECK(w > 0 && hh > 0 && w % 16 == 0 && hh % 16 == 0 && w <= 4080 && hh <= 4080);
                break;
            }
            case 2: {
                // A codec-5 message: a 24-bit offset, the colour frame, the alpha frame; the crop byte from
                // the record's size bits. Frames too large to be worth decoding are left out.
                if (length >= 3) {
                    size_t n = static_cast<size_t>(payload[0]) << 16 | static_cast<size_t>(payload[1]) << 8 | payload[2];
                    if (n <= length - 3 && (TooLarge(payload + 3, n) || TooLarge(payload + 3 + n, length - 3 - n))) break;
                }
                if (Send(h.stream5, static_cast<uint8_t>((sizeByte & 1 ? 0x25 : 0x15)), static_cast<uint8_t>(sizeByte * 7),
                         payload, length))
                    sink = sink + TouchStream(stream5);
                break;
            }
            case 3:
                if (length > 0 && (payload[0] & 0x80) == 0) {
                    h.colour->SetPostProcessing(payload[0] & 7);
                } else if (!TooLarge(payload + (length ? 1 : 0), length ? length - 1 : 0) &&
                           Send(h.stream4, 0x24, static_cast<uint8_t>(sizeByte * 5), payload + (length ? 1 : 0),
                                length ? length - 1 : 0)) {
                    sink = sink + TouchStream(stream4);
                }
                break;
        }
    }
    (void)sink;
    return 0;
}
