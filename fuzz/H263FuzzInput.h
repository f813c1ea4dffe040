// The input layout of H263DecoderFuzz, shared with the seed writer: byte 0 chooses the picture size and the
// deblocking option; the target encodes a seeded key frame of that size itself, then every packet of the
// rest of the input ([u16 big-endian length][bytes], repeated) goes through the decoder.
#pragma once
#include <cstdint>
#include <vector>

#include "video/H263Encoder.h"

namespace tvx::h263fuzz {

struct Size {
    int width, height;
};
inline constexpr Size kSizes[4] = {{48, 32}, {176, 144}, {100, 50}, {64, 64}};

inline Size SizeOf(uint8_t header) { return kSizes[header & 3]; }
inline uint32_t DeblockingOf(uint8_t header) { return (header >> 2) % 3; }

// Picture t of a moving, textured scene, as encoder input planes of w16 x h16.
struct Planes {
    std::vector<uint8_t> y, u, v;
    int w16 = 0, h16 = 0;
    H263InputPlanes Input() const {
        H263InputPlanes in;
        in.plane[0] = y.data();
        in.plane[1] = u.data();
        in.plane[2] = v.data();
        in.stride[0] = w16;
        in.stride[1] = in.stride[2] = w16 / 2;
        return in;
    }
};

inline Planes Scene(Size size, int t) {
    Planes p;
    p.w16 = (size.width + 15) & ~15;
    p.h16 = (size.height + 15) & ~15;
    p.y.resize(static_cast<size_t>(p.w16) * p.h16);
    p.u.resize(static_cast<size_t>(p.w16 / 2) * (p.h16 / 2));
    p.v.resize(p.u.size());
    for (int y = 0; y < p.h16; ++y)
        for (int x = 0; x < p.w16; ++x)
            p.y[static_cast<size_t>(y) * p.w16 + x] =
                static_cast<uint8_t>(40 + ((x + 2 * t) * 3 + y * 2) % 120 + (((x + 2 * t) / 8 + y / 8) % 2) * 60);
    for (size_t i = 0; i < p.u.size(); ++i) {
        p.u[i] = static_cast<uint8_t>(100 + (i * 3 + static_cast<size_t>(t)) % 60);
        p.v[i] = static_cast<uint8_t>(150 - (i + static_cast<size_t>(t) * 2) % 50);
    }
    return p;
}

// Encodes pictures 0..count-1 of the scene (the first a key frame, quality 20 and up) with full search, one disposable
// picture per inter picture and the header's deblocking flag on; returns one packet per picture.
inline std::vector<std::vector<uint8_t>> EncodeScene(Size size, int count) {
    std::vector<std::vector<uint8_t>> packets;
    H263Encoder* encoder = H263Encoder::Create(size.width, size.height);
    if (!encoder) return packets;
    H263EncoderSettings s;
    H263Encoder::GetSettings(encoder, &s);
    s.fastMode = 0;
    s.disposableCount = 1;
    s.deblocking = 1;
    H263Encoder::SetSettings(encoder, &s);
    std::vector<uint8_t> out(static_cast<size_t>(encoder->CodedWidth()) * encoder->CodedHeight() * 4 + 1024);
    for (int t = 0; t < count; ++t) {
        uint32_t length = static_cast<uint32_t>(out.size());
        const Planes p = Scene(size, t);
        if (encoder->EncodePlanes(p.Input(), t == 0, 0, 20 + t * 5, 15.0f, out.data(), &length, nullptr, nullptr) != 0)
            break;
        packets.emplace_back(out.begin(), out.begin() + length);
    }
    H263Encoder::Destroy(encoder);
    return packets;
}

}  // namespace tvx::h263fuzz
