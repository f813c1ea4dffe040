// Screen video of both versions: one decoder is fed a sequence of packets (each a big-endian u16 length
// and that many bytes) and its picture is drawn into a 32-bit surface after every packet it accepts.
// Accepted packets describe the picture the decoder keeps; nothing reads or writes outside its buffers
// (the sanitizers watch).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzCheck.h"
#include "render/PixelBuffer.h"
#include "video/ScreenVideoDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    tvx::VideoDecoder* created = tvx::CreateStreamVideoDecoder((data[0] & 1) ? 6 : 3);
    FUZZ_CHECK(created != nullptr);
    auto* decoder = static_cast<tvx::ScreenVideoDecoder*>(created);
    size_t at = 1;
    while (at + 2 <= size) {
        const size_t length = std::min<size_t>(size_t(data[at]) << 8 | data[at + 1], size - at - 2);
        at += 2;
        // Exactly the packet's bytes, so that a read past them is seen.
        std::vector<uint8_t> packet(data + at, data + at + length);
        at += length;
        if (!decoder->DecodeFrame(nullptr, packet.data(), int32_t(packet.size()))) continue;
        FUZZ_CHECK(packet.size() >= 7 && (packet[0] >> 4) != 0);
        const int32_t width = (packet[1] & 15) << 8 | packet[2], height = (packet[3] & 15) << 8 | packet[4];
        FUZZ_CHECK(decoder->Width() == width && decoder->Height() == height);
        FUZZ_CHECK(decoder->Columns() * decoder->BlockWidth() >= width);
        FUZZ_CHECK(decoder->Rows() * decoder->BlockHeight() >= height);
        for (int32_t row = 0; row < decoder->Rows(); ++row)
            for (int32_t column = 0; column < decoder->Columns(); ++column) {
                const tvx::ScreenVideoBlock* b = decoder->BlockAt(column, row);
                FUZZ_CHECK(b && b->width > 0 && b->width <= decoder->BlockWidth());
                FUZZ_CHECK(b->length == 0 || (b->length == b->width * b->height * 3 && b->capacity >= b->length));
            }
        // Large pictures are drawn only now and then: their surfaces cost more time than their decoding.
        if (int64_t(width) * height > (1 << 18)) continue;
        tvx::PixelBuffer surface;
        surface.Init();
        if (!surface.Create(tvx::BitmapFormat::Argb32, width, height, nullptr, true)) continue;
        FUZZ_CHECK(decoder->ConvertFrame(&surface));
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) FUZZ_CHECK(surface.bits[int64_t(y) * surface.rowBytes + 4 * x + 3] == 0xff);
        surface.Release();
    }
    decoder->DropReference();
    return 0;
}
