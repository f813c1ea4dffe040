// Bitmap characters of movies made by the movie builder, decoded on first use from their tags.
#include "bitmap/BitmapCharacter.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>

#include "ImageFiles.h"
#include "MovieBuilder.h"
#include "core/MemoryHeap.h"
#include "player/CharacterDictionary.h"
#include "player/TagTable.h"
#include "player/TimelineFixture.h"

namespace tvx {
namespace {

using builder::MovieBuilder;
using builder::TagWriter;
using builder::ZlibCompress;
using namespace testimages;
using testing::Stage;

// Builds small movies in memory from image tags, loads them into a Stage and compares the decoded
// buffers with pixels worked out from the same source data. An image goes in through AddBitmapTag
// and comes out through Decode, which finds the record by id, runs the decoder and returns the
// buffer held inside that record. The buffer therefore belongs to the stage and can be used only
// while the stage lives. Pixels32 turns a 32-bit buffer into a plain list for comparison, while
// LosslessBody and InflatedPrefix cut a zlib stream at a chosen byte, so that the outcome of a
// short stream can be predicted.
PixelBuffer* Decode(Stage& stage, uint16_t id) {
    CharacterRecord* r = stage.level.dictionary.Find(id);
    // ASSERT_NE can't be used in a function that returns a value, so the failure is only recorded
    // here and the next line has to leave before r is dereferenced.
    EXPECT_NE(r, nullptr) << id;
    if (!r) return nullptr;
    EXPECT_EQ(r->kind, kCharBitmap);
    DecodeBitmapCharacter(&stage.level, r);
    return &r->type.bitmap;
}

// A missing or undecoded buffer gives an empty list, so comparing it with real pixels fails as an
// ordinary mismatch instead of reading through null.
std::vector<uint32_t> Pixels32(const PixelBuffer* p) {
    std::vector<uint32_t> out;
    if (!p || !p->bits) return out;
    EXPECT_EQ(p->format, BitmapFormat::Argb32);
    for (int y = 0; y < p->height; ++y) {
        // bits is a byte pointer and rows lie rowBytes apart, so the step is in bytes; only width
        // pixels are copied, which keeps row padding out of the comparison.
        const uint32_t* row = reinterpret_cast<const uint32_t*>(p->bits + y * p->rowBytes);
        out.insert(out.end(), row, row + p->width);
    }
    return out;
}

void AddBitmapTag(MovieBuilder& movie, int code, const TagWriter& body) { movie.AddTag(code, body, true); }

// The first vector is taken by value, so the caller's own vector isn't changed by the append.
std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(BitmapCharacterTest, EveryImageTagDecodesToItsOracle) {
    // Neither 21 nor 13 is a multiple of the 8-pixel JPEG block, so the picture ends inside a
    // block in both directions.
    const std::vector<uint8_t> jpeg = WriteJpeg(21, 13, JpegKind::Rgb, 1);
    const std::vector<uint32_t> jpegPixels = ReadJpegArgb(jpeg);
    std::vector<uint8_t> tables, abbreviated;
    // Character 1 gets the file in two tags, tables and remainder. It can match jpegPixels only if
    // the decoder brings the two together again.
    SplitJpegTables(jpeg, &tables, &abbreviated);
    PngPicture png;
    png.width = 9;
    png.height = 7;
    png.samples = PhotoSamples(9, 7, 4, 8, 3);
    const std::vector<uint8_t> pngFile = WritePng(png);
    int w, h;
    std::vector<uint8_t> rgba = ReadPngRgba(pngFile, &w, &h);
    std::vector<uint32_t> pngPixels;
    // The reader returns four bytes per pixel; they are packed into one premultiplied value here
    // because the decoded buffer is compared in that form.
    for (size_t i = 0; i < rgba.size(); i += 4)
        pngPixels.push_back(PremultipliedArgb(rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]));
    GifPicture gif;
    gif.screenWidth = 6;
    gif.screenHeight = 5;
    gif.globalTable = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    GifFrame frame;
    frame.width = 6;
    frame.height = 5;
    frame.indices.assign(30, 0);
    // The 12 table bytes are four RGB entries, so the indexes cycle through 0 to 3. Index 2 is the
    // transparent one, which is why character 5 is expected to report alpha.
    for (size_t i = 0; i < 30; ++i) frame.indices[i] = uint8_t(i % 4);
    frame.transparentIndex = 2;
    gif.frames.push_back(frame);
    const std::vector<uint8_t> gifFile = WriteGif(gif);
    const std::vector<uint32_t> gifPixels = ReadGifFirstImage(gifFile, &w, &h);
    // A short alpha plane: the first pixels get it, the rest stay opaque.
    std::vector<uint8_t> alpha(100);
    // The value wraps at a byte: entry 51 is 255 and entry 52 is 260 - 256 = 4. The 100 entries
    // cover four rows of 21 pixels and 16 pixels of the fifth, so the plane ends in the middle of
    // a row.
    for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = uint8_t(i * 5);

    MovieBuilder movie;
    movie.AddTag(kTagJpegTables, TagWriter().Bytes(tables));
    AddBitmapTag(movie, kTagJpegBitmap, TagWriter().U16(1).Bytes(abbreviated));
    // The four extra bytes are a JPEG end marker and start marker in front of the file's own start
    // marker. The expected pixels are the same as without them, so the decoder has to get past
    // this prefix.
    AddBitmapTag(movie, kTagJpegBitmap2, TagWriter().U16(2).Bytes(Cat({0xFF, 0xD9, 0xFF, 0xD8}, jpeg)));
    // The 32-bit number after the id is the byte length of the image; it marks where the JPEG
    // stops and the deflated alpha plane starts.
    AddBitmapTag(movie, kTagJpegBitmapWithAlpha,
                 TagWriter().U16(3).U32(uint32_t(jpeg.size())).Bytes(jpeg).Bytes(ZlibCompress(alpha)));
    // The tag code is the same as for the JPEG in character 2, so only the data can tell the
    // decoder that this is a PNG and the next one a GIF.
    AddBitmapTag(movie, kTagJpegBitmap2, TagWriter().U16(4).Bytes(pngFile));
    AddBitmapTag(movie, kTagJpegBitmap2, TagWriter().U16(5).Bytes(gifFile));
    // PNG and GIF data in a tag with an alpha plane: the plane is not used.
    AddBitmapTag(movie, kTagJpegBitmapWithAlpha,
                 TagWriter().U16(6).U32(uint32_t(pngFile.size())).Bytes(pngFile).Bytes(ZlibCompress({0, 0, 0})));
    AddBitmapTag(movie, kTagJpegBitmapWithAlpha,
                 TagWriter().U16(7).U32(uint32_t(gifFile.size())).Bytes(gifFile).Bytes(ZlibCompress({0, 0, 0})));
    movie.ShowFrame();
    Stage stage;
    stage.Load(movie.Build());

    EXPECT_EQ(Pixels32(Decode(stage, 1)), jpegPixels);
    const PixelBuffer* two = Decode(stage, 2);
    EXPECT_EQ(Pixels32(two), jpegPixels);
    EXPECT_EQ(two->hasAlpha, 0);

    const PixelBuffer* three = Decode(stage, 3);
    EXPECT_EQ(three->hasAlpha, 1);
    std::vector<uint32_t> expected = jpegPixels;
    for (size_t i = 0; i < alpha.size(); ++i) {
        // Colours are capped at alpha, not multiplied by it. With alpha 0x64, the colour C8 64 32
        // becomes 64 64 64 32 in A, R, G, B order. The cap keeps each channel within its alpha, as
        // premultiplied pixels require.
        uint32_t c = expected[i] & 0xFFFFFF, a = alpha[i], out = a << 24;
        for (int s = 0; s < 24; s += 8) out |= std::min((c >> s) & 255, a) << s;
        expected[i] = out;
    }
    EXPECT_EQ(Pixels32(three), expected);

    EXPECT_EQ(Pixels32(Decode(stage, 4)), pngPixels);
    const PixelBuffer* five = Decode(stage, 5);
    EXPECT_EQ(Pixels32(five), gifPixels);
    EXPECT_EQ(five->hasAlpha, 1);
    EXPECT_EQ(Pixels32(Decode(stage, 6)), pngPixels);
    EXPECT_EQ(Pixels32(Decode(stage, 7)), gifPixels);
}

// A lossless tag body: format, size, colour table (formats 0 to 3), then the rows, deflated.
TagWriter LosslessBody(uint16_t id, int format, int width, int height, const std::vector<uint8_t>& table,
                       int count, const std::vector<uint8_t>& rows, size_t keep = SIZE_MAX) {
    TagWriter t;
    t.U16(id).U8(uint32_t(format)).U16(uint32_t(width)).U16(uint32_t(height));
    // The count is stored less one so that 256 entries fit in a byte. Formats above 3 have no
    // colour table and so no count byte.
    if (format <= 3) t.U8(uint32_t(count - 1));
    // Table and rows form a single zlib stream, so a cut can fall in either of them.
    std::vector<uint8_t> z = ZlibCompress(Cat(table, rows));
    // keep counts compressed bytes, not inflated ones; the default leaves the stream whole.
    if (keep < z.size()) z.resize(keep);
    return t.Bytes(z);
}

TEST(BitmapCharacterTest, LosslessFormatsWithAndWithoutAlpha) {
    struct Case {
        int format, width, height;
    };
    // At 1, 2, 4, 8 and 16 bits per pixel, the first five widths give rows of 37, 34, 36, 40 and
    // 48 bits. None fills whole 32-bit units, so a wrong row length would shift the rows after the
    // first.
    const Case cases[] = {{0, 37, 3}, {1, 17, 2}, {2, 9, 4}, {3, 5, 3}, {4, 3, 2}, {5, 3, 2}};
    std::mt19937 rng(5);
    for (const Case& c : cases) {
        for (bool withAlpha : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "format " << c.format << (withAlpha ? " with alpha" : ""));
            // One entry fewer than the indexes can address: 1, 3, 15 and 255 for formats 0 to 3.
            // Even format 3 thus leaves an entry past the count, number 255, to be checked for
            // zero.
            const int count = c.format <= 3 ? std::min(256, 1 << (1 << c.format)) - 1 : 0;
            std::vector<uint8_t> table(size_t(count) * (withAlpha ? 4 : 3));
            for (auto& v : table) v = uint8_t(rng());
            const int32_t rowBytes = PixelBuffer::RowBytes(static_cast<BitmapFormat>(c.format), c.width);
            std::vector<uint8_t> rows(size_t(rowBytes) * c.height);
            for (auto& v : rows) v = uint8_t(rng());
            MovieBuilder movie;
            AddBitmapTag(movie, withAlpha ? kTagLosslessBitmapWithAlpha : kTagLosslessBitmap,
                         LosslessBody(9, c.format, c.width, c.height, table, count, rows));
            movie.ShowFrame();
            Stage stage;
            stage.Load(movie.Build());
            const PixelBuffer* p = Decode(stage, 9);
            ASSERT_NE(p->bits, nullptr);
            EXPECT_EQ(int(p->format), c.format);
            EXPECT_EQ(p->width, c.width);
            EXPECT_EQ(p->height, c.height);
            EXPECT_EQ(p->rowBytes, rowBytes);
            EXPECT_EQ(p->hasAlpha, withAlpha ? 1 : 0);
            if (c.format <= 3) {
                ASSERT_NE(p->colorTable, nullptr);
                EXPECT_EQ(p->colorTable->count, uint32_t(count));
                const int n = withAlpha ? 4 : 3;
                for (int i = 0; i < 256; ++i) {
                    // Stored as B, G, R, A; entries past the count are transparent black.
                    const uint8_t* e = p->colorTable->entries[i];
                    const uint8_t* in = &table[size_t(i) * n];
                    const std::vector<uint8_t> want =
                        i < count ? std::vector<uint8_t>{in[2], in[1], in[0], uint8_t(withAlpha ? in[3] : 255)}
                                  : std::vector<uint8_t>{0, 0, 0, 0};
                    ASSERT_EQ(std::vector<uint8_t>(e, e + 4), want) << "entry " << i;
                }
                // Index rows keep the byte layout of the stream, padding included, so the whole
                // block can be compared at once.
                EXPECT_EQ(std::memcmp(p->bits, rows.data(), rows.size()), 0);
            } else if (c.format == 4) {
                // Each 16-bit pixel has its high byte first in the stream and is a native value in
                // the buffer: bytes 0x12, 0x34 have to read back as 0x1234.
                for (size_t i = 0; i + 1 < rows.size(); i += 2) {
                    uint16_t v;
                    std::memcpy(&v, p->bits + i, 2);
                    ASSERT_EQ(v, uint16_t(rows[i] << 8 | rows[i + 1])) << i;
                }
            } else {
                for (size_t i = 0; i + 3 < rows.size(); i += 4) {
                    uint32_t v;
                    std::memcpy(&v, p->bits + i, 4);
                    // A, R, G, B in the stream; A kept as it is stored even without alpha.
                    ASSERT_EQ(v, uint32_t(rows[i]) << 24 | uint32_t(rows[i + 1]) << 16 | uint32_t(rows[i + 2]) << 8 |
                                     rows[i + 3])
                        << i;
                }
            }
        }
    }
}

// What zlib itself gets out of a stream cut after keep bytes.
std::vector<uint8_t> InflatedPrefix(const std::vector<uint8_t>& data, size_t keep) {
    std::vector<uint8_t> z = ZlibCompress(data);
    z.resize(std::min(keep, z.size()));
    std::vector<uint8_t> out(data.size());
    // Zeroing the struct leaves the allocator hooks null, which makes zlib use its own default
    // allocation.
    z_stream s{};
    inflateInit(&s);
    s.next_in = z.data();
    s.avail_in = uInt(z.size());
    s.next_out = out.data();
    s.avail_out = uInt(out.size());
    // The return code isn't checked because running out of input is the expected end for a cut
    // stream; what matters is how much was written before that.
    inflate(&s, Z_SYNC_FLUSH);
    out.resize(out.size() - s.avail_out);
    inflateEnd(&s);
    return out;
}

TEST(BitmapCharacterTest, LosslessEdges) {
    // A 256-entry table from count byte 255; a format above 5 makes nothing; a zlib stream cut
    // short leaves the rows and entries it never reached zero, never old memory.
    std::vector<uint8_t> table(256 * 3);
    std::vector<uint8_t> rows(size_t(64) * 64);
    std::mt19937 rng(9);
    // Setting the low bit keeps every source byte nonzero, so a zero in a decoded buffer can only
    // be a byte the stream didn't supply.
    for (auto& v : table) v = uint8_t(rng() | 1);
    for (auto& v : rows) v = uint8_t(rng() | 1);
    std::vector<uint8_t> argb(size_t(64) * 64 * 4);
    for (auto& v : argb) v = uint8_t(rng() | 1);
    MovieBuilder movie;
    AddBitmapTag(movie, kTagLosslessBitmap, LosslessBody(1, 3, 64, 64, table, 256, rows));
    AddBitmapTag(movie, kTagLosslessBitmap, LosslessBody(2, 6, 4, 4, {}, 0, std::vector<uint8_t>(64, 1)));
    AddBitmapTag(movie, kTagLosslessBitmap, LosslessBody(3, 3, 64, 64, table, 256, rows, 700));
    AddBitmapTag(movie, kTagLosslessBitmapWithAlpha, LosslessBody(4, 5, 64, 64, {}, 0, argb, 5000));
    AddBitmapTag(movie, kTagLosslessBitmap, LosslessBody(5, 3, 4, 1, {1, 2, 3, 4, 5, 6}, 2, {0, 1, 2, 255}));
    movie.ShowFrame();
    Stage stage;
    stage.Load(movie.Build());

    const PixelBuffer* full = Decode(stage, 1);
    ASSERT_NE(full->colorTable, nullptr);
    EXPECT_EQ(full->colorTable->count, 256u);
    // Table entries are R, G, B in the tag but B, G, R, A in memory, so the first source byte of
    // entry 255 is found at position 2.
    EXPECT_EQ(full->colorTable->entries[255][2], table[255 * 3]);
    EXPECT_FALSE(Decode(stage, 2)->HasPixels());

    // Cut inside the table: the entries reached come through, the others and every row are 0.
    const std::vector<uint8_t> tablePart = InflatedPrefix(Cat(table, rows), 700);
    ASSERT_LT(tablePart.size(), table.size());
    // Has to come before the decode: the zeros expected below prove something only if the memory
    // handed to the decoder isn't zero already.
    DirtyTheHeap(64 * 64);
    const PixelBuffer* cut = Decode(stage, 3);
    ASSERT_NE(cut->bits, nullptr);
    EXPECT_EQ(cut->colorTable->count, 256u);
    // Counts the entries that arrived whole. If 695 bytes came through, that would be 231 entries
    // and two bytes over, and entry 231 would have to keep alpha 0.
    const size_t reached = tablePart.size() / 3;
    EXPECT_EQ(cut->colorTable->entries[reached - 1][2], tablePart[(reached - 1) * 3]);
    EXPECT_EQ(cut->colorTable->entries[reached - 1][3], 255);
    EXPECT_EQ(cut->colorTable->entries[reached][3], 0) << "an entry the stream never reached";
    EXPECT_TRUE(std::all_of(cut->bits, cut->bits + 64 * 64, [](uint8_t b) { return b == 0; }));

    // Cut inside the rows: the bytes reached as zlib gives them, byte-swapped into place, then 0.
    const std::vector<uint8_t> rowPart = InflatedPrefix(argb, 5000);
    ASSERT_GT(rowPart.size(), 4u);
    // Keeps the zero check below from being empty: whole + 4 is then at most 16380 of the 16384
    // bytes.
    ASSERT_LT(rowPart.size(), argb.size() - 4);
    DirtyTheHeap(64 * 64 * 4);
    const PixelBuffer* cutArgb = Decode(stage, 4);
    ASSERT_NE(cutArgb->bits, nullptr);
    const size_t whole = rowPart.size() / 4 * 4;
    // Mirrors the byte position within each pixel, as A, R, G, B in the stream lies as B, G, R, A
    // in memory. Buffer byte 5, for example, is stream byte 4 + 3 - 1 = 6.
    for (size_t i = 0; i < whole; ++i) ASSERT_EQ(cutArgb->bits[i], rowPart[(i & ~size_t(3)) + 3 - (i & 3)]) << i;
    // Starts one pixel after the whole ones, because the pixel split by the cut may be partly
    // filled.
    EXPECT_TRUE(std::all_of(cutArgb->bits + whole + 4, cutArgb->bits + 64 * 64 * 4, [](uint8_t b) { return b == 0; }));

    // Indexes past a two-entry table read entries that are 0.
    const PixelBuffer* small = Decode(stage, 5);
    ASSERT_NE(small->colorTable, nullptr);
    for (int i : {2, 255}) EXPECT_EQ(std::vector<uint8_t>(small->colorTable->entries[i], small->colorTable->entries[i] + 4),
                                     std::vector<uint8_t>(4, 0));
}

TEST(BitmapCharacterTest, AlphaPlaneLengthIsClampedToTheTag) {
    // A declared image length that runs past the tag: the image is what the tag holds.
    const std::vector<uint8_t> jpeg = WriteJpeg(8, 8, JpegKind::Gray, 2);
    // The first length is merely too long; the second is so near the 32-bit limit that adding an
    // offset of 16 or more to it would wrap round to a small number.
    for (uint32_t declared : {uint32_t(jpeg.size()) + 1000, 0xFFFFFFF0u}) {
        MovieBuilder movie;
        // No alpha plane is written. Once the length is clamped, the image takes up the rest of
        // the tag, so hasAlpha has to be 0.
        AddBitmapTag(movie, kTagJpegBitmapWithAlpha, TagWriter().U16(1).U32(declared).Bytes(jpeg));
        movie.AddTag(kTagLosslessBitmap, TagWriter().U16(2).U8(0xFF).U8(0xFF));  // bytes that follow the tag
        movie.ShowFrame();
        Stage stage;
        stage.Load(movie.Build());
        const PixelBuffer* p = Decode(stage, 1);
        EXPECT_EQ(Pixels32(p), ReadJpegArgb(jpeg)) << declared;
        EXPECT_EQ(p->hasAlpha, 0) << declared;
    }
}

TEST(BitmapCharacterTest, DecodingHappensOnceAndAgainAfterARelease) {
    const std::vector<uint8_t> jpeg = WriteJpeg(16, 16, JpegKind::Rgb, 8);
    std::vector<uint8_t> tables, image;
    SplitJpegTables(jpeg, &tables, &image);
    std::vector<uint8_t> otherTables, unused;
    SplitJpegTables(WriteJpeg(16, 16, JpegKind::Rgb, 8, 20), &otherTables, &unused);
    MovieBuilder movie;
    // The image is in frame 1 and its tables in frame 2, so a single Tick separates the empty
    // first attempt from the successful one.
    AddBitmapTag(movie, kTagJpegBitmap, TagWriter().U16(1).Bytes(image));
    AddBitmapTag(movie, kTagJpegBitmap2, TagWriter().U16(2).Bytes({0xFF, 0xD8, 0x12, 0x34}));
    movie.ShowFrame();
    movie.AddTag(kTagJpegTables, TagWriter().Bytes(tables));
    movie.AddTag(kTagJpegTables, TagWriter().Bytes(otherTables));  // only the first counts
    movie.ShowFrame();
    Stage stage;
    stage.Load(movie.Build());

    // Before the movie's tables arrive the image stays empty, and is tried again on its next use.
    EXPECT_FALSE(Decode(stage, 1)->HasPixels());
    stage.Tick();
    ASSERT_NE(stage.level.jpegTables, nullptr);
    PixelBuffer* p = Decode(stage, 1);
    const std::vector<uint32_t> expected = ReadJpegArgb(jpeg);
    EXPECT_EQ(Pixels32(p), expected);

    const uint8_t* first = p->bits;
    // An unchanged pointer alone wouldn't prove much, since a second decode could reuse the same
    // memory. The flipped byte would be restored by a second decode, so its survival shows that
    // none took place.
    p->bits[0] ^= 0xFF;
    Decode(stage, 1);
    EXPECT_EQ(p->bits, first) << "a decoded character is not decoded again";
    EXPECT_NE(Pixels32(p), expected);
    // p stays usable because it points to the buffer record in the dictionary, but first must not
    // be read from here on.
    stage.level.dictionary.ReleaseBitmaps();
    EXPECT_FALSE(p->HasPixels());
    EXPECT_EQ(Pixels32(Decode(stage, 1)), expected);

    // A corrupt image stays empty, however often it is used; the shared decoder still works after.
    EXPECT_FALSE(Decode(stage, 2)->HasPixels());
    EXPECT_FALSE(Decode(stage, 2)->HasPixels());
    // Forces character 1 through the decoder again; otherwise the last check would only see the
    // pixels it already held.
    stage.level.dictionary.ReleaseBitmaps();
    EXPECT_EQ(Pixels32(Decode(stage, 1)), expected);
}

}  // namespace
}  // namespace tvx
