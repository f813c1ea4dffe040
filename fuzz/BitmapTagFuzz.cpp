// Bitmap definition tags of a movie, decoded on first use as fills and loadBitmap do: the six tag kinds with
// arbitrary bodies, with or without the movie's JPEG tables, decoded, decoded again (nothing happens),
// released and decoded once more (the same pixels).
//
// Input: byte 0 picks the tag (low 3 bits) and whether a tables tag comes first (bit 3); byte 1 is the
// tables' share of the rest; then the tables and the tag body after its id.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzCheck.h"
#include "ImageLimits.h"
#include "MovieBuilder.h"
#include "bitmap/BitmapCharacter.h"
#include "player/CorePlayer.h"
#include "player/MovieStream.h"
#include "player/TagTable.h"

namespace {

constexpr int kTags[6] = {tvx::kTagJpegBitmap, tvx::kTagJpegBitmap2, tvx::kTagJpegBitmapWithAlpha,
                          tvx::kTagLosslessBitmap, tvx::kTagLosslessBitmapWithAlpha, tvx::kTagJpegBitmap2};

std::vector<uint8_t> Snapshot(const tvx::PixelBuffer& p) {
    if (!p.bits) return {};
    return std::vector<uint8_t>(p.bits, p.bits + int64_t(p.rowBytes) * p.height);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > (1 << 20)) return 0;
    const int code = kTags[(data[0] & 7) % 6];
    const bool withTables = data[0] & 8;
    const size_t at = (size - 2) * data[1] / 255;
    const uint8_t* tables = data + 2;
    const uint8_t* body = data + 2 + at;
    const size_t bodySize = size - 2 - at;
    if (fuzzlimits::AnyLargeJpegFrame(data, size) || fuzzlimits::LargeGifScreen(body, bodySize)) return 0;
    if (code == tvx::kTagLosslessBitmap || code == tvx::kTagLosslessBitmapWithAlpha) {
        // A body cut short takes its size from whatever follows it: assume the largest.
        auto at = [&](size_t i) -> int64_t { return i < bodySize ? body[i] : 0xFF; };
        if ((at(1) | at(2) << 8) * (at(3) | at(4) << 8) > fuzzlimits::kMaxPixels) return 0;
    }
    if (code == tvx::kTagJpegBitmapWithAlpha && bodySize >= 14 && body[4] == 'G') {
        if (fuzzlimits::LargeGifScreen(body + 4, bodySize - 4)) return 0;
    }

    tvx::builder::MovieBuilder movie;
    if (withTables) movie.AddTag(tvx::kTagJpegTables, std::vector<uint8_t>(tables, tables + at));
    std::vector<uint8_t> tag = {1, 0};
    tag.insert(tag.end(), body, body + bodySize);
    movie.AddTag(code, tag, true);
    movie.ShowFrame();
    const std::vector<uint8_t> bytes = movie.Build();

    tvx::CorePlayer player;
    tvx::MovieStream stream(&player);
    player.rootLevel = &stream;
    stream.PushData(bytes.data(), int32_t(bytes.size()));
    stream.Finish();
    tvx::CharacterRecord* record = stream.dictionary.Find(1);
    if (!record) return 0;
    FUZZ_CHECK(record->kind == tvx::kCharBitmap);
    tvx::PixelBuffer& pixels = record->type.bitmap;
    tvx::DecodeBitmapCharacter(&stream, record);
    FUZZ_CHECK(pixels.lockCount == 0);
    const std::vector<uint8_t> first = Snapshot(pixels);
    const uint8_t* bits = pixels.bits;
    tvx::DecodeBitmapCharacter(&stream, record);
    FUZZ_CHECK(pixels.bits == bits);
    if (pixels.bits && pixels.format == tvx::BitmapFormat::Argb32 && code != tvx::kTagLosslessBitmap &&
        code != tvx::kTagLosslessBitmapWithAlpha) {
        // Decoders that compute alpha themselves store premultiplied colour.
        for (int64_t i = 0; i + 3 < int64_t(first.size()); i += 4)
            FUZZ_CHECK(first[i] <= first[i + 3] && first[i + 1] <= first[i + 3] && first[i + 2] <= first[i + 3]);
    }
    stream.dictionary.ReleaseBitmaps();
    FUZZ_CHECK(!pixels.HasPixels());
    tvx::DecodeBitmapCharacter(&stream, record);
    // The shared tables decoder keeps what it buffered past an image, so only the tags decoded on their
    // own must come out the same.
    if (code != tvx::kTagJpegBitmap) FUZZ_CHECK(Snapshot(pixels) == first);
    return 0;
}
