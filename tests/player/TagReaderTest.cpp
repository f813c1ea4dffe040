// Tag headers, bit fields and records of the tag reader, on hand-written bytes and on movies made by the
// movie builder.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "MovieBuilder.h"
#include "core/MemoryHeap.h"
#include "player/TagReader.h"

using tvx::TagReader;
using tvx::builder::MatrixDesc;
using tvx::builder::TagWriter;

namespace {

TagReader ReaderOver(const std::vector<uint8_t>& bytes, int32_t limit = TagReader::kNoLimit) {
    TagReader r;
    r.Init(bytes.data(), 0, 8, limit, static_cast<int32_t>(bytes.size()));
    r.limit = limit;
    return r;
}

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(TagReader, ShortAndLongHeaders) {
    // Short form: code 9, length 3. Long form with a length below 63 must be honoured as written.
    std::vector<uint8_t> bytes = {0x43, 0x02, 1, 2, 3};
    bytes = Concat(bytes, tvx::builder::EncodeTagHeader(77, 5, /*forceLong=*/true));
    bytes = Concat(bytes, {9, 9, 9, 9, 9});
    bytes = Concat(bytes, {0x00, 0x00});
    TagReader r = ReaderOver(bytes);
    int32_t end = static_cast<int32_t>(bytes.size());

    EXPECT_EQ(r.ReadTagHeader(end), 9);
    EXPECT_EQ(r.tagStart, 0);
    EXPECT_EQ(r.position, 2);
    EXPECT_EQ(r.tagEnd, 5);
    r.position = r.tagEnd;

    EXPECT_EQ(r.ReadTagHeader(end), 77);
    EXPECT_EQ(r.tagStart, 5);
    EXPECT_EQ(r.position, 11);  // 2 + 4 header bytes
    EXPECT_EQ(r.tagEnd, 16);
    r.position = r.tagEnd;

    EXPECT_EQ(r.ReadTagHeader(end), 0);
    EXPECT_EQ(r.tagEnd, end);
}

TEST(TagReader, IncompleteHeadersWaitWithPositionUnchanged) {
    std::vector<uint8_t> bytes = tvx::builder::EncodeTagHeader(12, 200);  // long form: 6 header bytes
    bytes.resize(6 + 200, 0xAB);
    // Every cut before the whole tag has arrived: -1 and the reader exactly as before.
    for (int32_t avail : {0, 1, 2, 3, 5, 6, 100, 205}) {
        TagReader r = ReaderOver(bytes);
        r.tagEnd = 1234;
        r.tagCode = 55;
        EXPECT_EQ(r.ReadTagHeader(avail), -1) << avail;
        EXPECT_EQ(r.position, 0) << avail;
        EXPECT_EQ(r.tagEnd, 1234) << avail;
        EXPECT_EQ(r.tagCode, 55) << avail;
    }
    TagReader r = ReaderOver(bytes);
    EXPECT_EQ(r.ReadTagHeader(206), 12);
    EXPECT_EQ(r.tagEnd, 206);
}

TEST(TagReader, CorruptHeaders) {
    // A negative long length: -2 with the position after the length field.
    std::vector<uint8_t> negative = {0x3F, 0x03, 0x00, 0x00, 0x00, 0x80};
    TagReader r = ReaderOver(negative);
    EXPECT_EQ(r.ReadTagHeader(6), -2);
    EXPECT_EQ(r.position, 6);

    // A negative position, or a position beyond the limit.
    std::vector<uint8_t> fine = {0x40, 0x00, 0x40, 0x00};
    r = ReaderOver(fine, 2);
    r.position = -1;
    EXPECT_EQ(r.ReadTagHeader(4), -2);
    r.position = 3;
    EXPECT_EQ(r.ReadTagHeader(4), -2);
    EXPECT_EQ(r.position, 3);
    r.position = 2;  // at the limit: a valid start
    EXPECT_EQ(r.ReadTagHeader(4), 1);
}

TEST(TagReader, BitFields) {
    std::vector<uint8_t> bytes = {0x80, 0x00, 0x00, 0x00, 0xDE, 0xAD, 0xBE, 0xEF, 0x12, 0x34, 0x56, 0x78};
    TagReader r = ReaderOver(bytes);
    EXPECT_EQ(r.ReadSBits(1), -1);
    EXPECT_EQ(r.ReadUBits(0), 0u);
    EXPECT_EQ(r.position, 4);  // one refill of four bytes
    EXPECT_EQ(r.bitCount, 31);
    r.ResetBits();
    EXPECT_EQ(r.ReadUBits(32), 0xDEADBEEFu);
    EXPECT_EQ(r.bitCount, 0);
    EXPECT_EQ(r.position, 8);

    // Fields spanning a refill: the remaining bits form the high part.
    r.position = 4;
    r.ResetBits();
    EXPECT_EQ(r.ReadUBits(28), 0xDEADBEEu);
    EXPECT_EQ(r.ReadUBits(8), 0xF1u);  // 4 bits of 0xEF, then 4 bits of 0x12
    EXPECT_EQ(r.ReadSBits(4), 2);
    EXPECT_EQ(r.ReadSBits(8), 0x34);
    EXPECT_EQ(r.ReadSBits(4), 0x5);
    EXPECT_EQ(r.ReadSBits(4), 0x6);
    EXPECT_TRUE(!r.ReadBit());  // 0x78 = 0111 1000
    EXPECT_TRUE(r.ReadBit());
    EXPECT_EQ(r.ReadSBits(3), -1);  // 111
    EXPECT_EQ(r.ReadSBits(3), 0);

    // UnreadWholeBytes returns the position to just past the last byte a bit was taken from.
    r.position = 4;
    r.ResetBits();
    r.ReadUBits(9);
    r.UnreadWholeBytes();
    EXPECT_EQ(r.position, 6);
    EXPECT_EQ(r.bitCount, 7);
}

TEST(TagReader, BitsPastTheDataReadAsZero) {
    // The buffer ends after two bytes: a refill must not touch memory beyond them.
    uint8_t* two = static_cast<uint8_t*>(tvx::AllocateMemory(2));
    two[0] = 0xFF;
    two[1] = 0xFF;
    TagReader r;
    r.Init(two, 0, 8, TagReader::kNoLimit, 2);
    EXPECT_EQ(r.ReadUBits(32), 0xFFFF0000u);
    EXPECT_EQ(r.ReadUBits(32), 0u);
    r.position = 1;
    r.ResetBits();
    EXPECT_EQ(r.ReadU32(), 0xFFu);
    r.position = 0;
    tvx::Rect rect;
    r.ReadRect(&rect);                 // n = 31 from 0xFF: reads far past the data
    EXPECT_EQ(rect.xmin, -(1 << 20));  // 11 set bits after the 5-bit count, then zeros
    EXPECT_EQ(rect.xmax, 0);
    EXPECT_EQ(rect.ymax, 0);
    r.position = 0;
    r.ReadStringBounded();  // no terminator: stops at the data's end
    EXPECT_EQ(r.position, 2);
    tvx::FreeMemory(two);
}

TEST(TagReader, RectangleRecordMatchesTheKnownHeaderBytes) {
    // The frame rectangle of a 550 x 400 pixel stage, as every such movie stores it.
    std::vector<uint8_t> known = {0x78, 0x00, 0x05, 0x5F, 0x00, 0x00, 0x0F, 0xA0, 0x00};
    EXPECT_EQ(TagWriter().Rect({0, 11000, 0, 8000}).Data(), known);
    known.push_back(0x42);
    TagReader r = ReaderOver(known);
    tvx::Rect rect;
    r.ReadRect(&rect);
    EXPECT_EQ(rect.xmin, 0);
    EXPECT_EQ(rect.xmax, 11000);
    EXPECT_EQ(rect.ymin, 0);
    EXPECT_EQ(rect.ymax, 8000);
    EXPECT_EQ(r.position, 9);
    EXPECT_EQ(r.ReadU8(), 0x42u);

    // n = 0: four zeros from one byte.
    std::vector<uint8_t> empty = {0x00, 0x7F};
    r = ReaderOver(empty);
    rect.xmin = 5;
    r.ReadRect(&rect);
    EXPECT_EQ(rect.xmin, 0);
    EXPECT_EQ(rect.ymax, 0);
    EXPECT_EQ(r.position, 1);
}

TEST(TagReader, MatrixRecords) {
    MatrixDesc plain = MatrixDesc::Translate(-300, 4000);
    MatrixDesc scaled = plain;
    scaled.hasScale = true;
    scaled.scaleX = 0x18000;
    scaled.scaleY = -0x8000;
    MatrixDesc rotated = scaled;
    rotated.hasRotate = true;
    rotated.rotateSkew0 = 0x4000;
    rotated.rotateSkew1 = -0x20000;
    MatrixDesc zeroTranslate;
    zeroTranslate.translateBits = 0;
    for (const MatrixDesc& m : {plain, scaled, rotated, zeroTranslate}) {
        TagWriter w;
        w.Matrix(m).U8(0x5A);
        TagReader r = ReaderOver(w.Data());
        tvx::TransformMatrix out;
        r.ReadMatrix(&out);
        EXPECT_EQ(out.a.fixed, m.hasScale ? m.scaleX : 0x10000);
        EXPECT_EQ(out.d.fixed, m.hasScale ? m.scaleY : 0x10000);
        EXPECT_EQ(out.b.fixed, m.hasRotate ? m.rotateSkew0 : 0);
        EXPECT_EQ(out.c.fixed, m.hasRotate ? m.rotateSkew1 : 0);
        EXPECT_EQ(out.tx, m.tx);
        EXPECT_EQ(out.ty, m.ty);
        EXPECT_EQ(out.mode, 0);
        EXPECT_EQ(r.ReadU8(), 0x5Au) << "byte after the record";
    }
    // Neither scale nor rotate and a zero-width translation: one byte, 0 0 00000 -> identity.
    std::vector<uint8_t> one = {0x00};
    TagReader r = ReaderOver(one);
    tvx::TransformMatrix out;
    r.ReadMatrix(&out);
    EXPECT_EQ(r.position, 1);
    EXPECT_EQ(out.a.fixed, 0x10000);
    EXPECT_EQ(out.d.fixed, 0x10000);
    EXPECT_EQ(out.tx, 0);
}

TEST(TagReader, ColorTransformRecords) {
    tvx::builder::ColorTransformDesc none;
    tvx::builder::ColorTransformDesc mul;
    mul.hasMultiply = true;
    mul.redMul = 128;
    mul.greenMul = -256;
    mul.blueMul = 512;
    mul.alphaMul = 64;
    tvx::builder::ColorTransformDesc both = mul;
    both.hasAdd = true;
    both.redAdd = -255;
    both.greenAdd = 10;
    both.blueAdd = 0;
    both.alphaAdd = 100;
    for (bool withAlpha : {false, true}) {
        for (const auto& cx : {none, mul, both}) {
            TagWriter w;
            w.ColorTransform(cx, withAlpha).U8(0xA5);
            TagReader r = ReaderOver(w.Data());
            tvx::ColorTransformRecord out;
            out.alphaMultiplier = 7;
            out.alphaAdder = 7;
            r.ReadColorXform(&out, withAlpha);
            EXPECT_EQ(out.flags, (cx.hasMultiply ? 1u : 0u) | (cx.hasAdd ? 2u : 0u));
            EXPECT_EQ(out.redMultiplier, cx.hasMultiply ? cx.redMul : 256);
            EXPECT_EQ(out.greenMultiplier, cx.hasMultiply ? cx.greenMul : 256);
            EXPECT_EQ(out.blueMultiplier, cx.hasMultiply ? cx.blueMul : 256);
            EXPECT_EQ(out.alphaMultiplier, cx.hasMultiply && withAlpha ? cx.alphaMul : 256);
            EXPECT_EQ(out.redAdder, cx.hasAdd ? cx.redAdd : 0);
            EXPECT_EQ(out.greenAdder, cx.hasAdd ? cx.greenAdd : 0);
            EXPECT_EQ(out.alphaAdder, cx.hasAdd && withAlpha ? cx.alphaAdd : 0);
            EXPECT_EQ(r.ReadU8(), 0xA5u);
        }
    }
}

TEST(TagReader, ColoursAndStrings) {
    TagWriter w;
    w.Rgb(10, 20, 30).Rgba(1, 2, 3, 4).String("hello").String("");
    w.U8('x');  // unterminated at the end of the data
    TagReader r = ReaderOver(w.Data());
    tvx::ColorWords c;
    r.ReadRgb(&c, false);
    EXPECT_EQ(c.red, 10);
    EXPECT_EQ(c.green, 20);
    EXPECT_EQ(c.blue, 30);
    EXPECT_EQ(c.alpha, 255);
    uint32_t packed = 0;
    r.ReadPackedRgba(&packed, true);
    EXPECT_EQ(packed, 0x04030201u);
    EXPECT_STREQ(r.ReadString(), "hello");
    EXPECT_EQ(r.position, 13);
    char* copy = r.ReadStringCopy();
    EXPECT_STREQ(copy, "");
    tvx::FreeMemory(copy);
    copy = r.ReadStringCopy();  // no terminator before the data ends: stops there
    EXPECT_STREQ(copy, "x");
    EXPECT_EQ(r.position, static_cast<int32_t>(w.Size()));
    tvx::FreeMemory(copy);
}

TEST(TagReader, BoundedStringsStopAtTheLimit) {
    std::vector<uint8_t> bytes = {'a', 'b', 'c', 'd', 'e', 0};
    TagReader r = ReaderOver(bytes, 3);
    char* copy = r.ReadStringBoundedCopy();
    EXPECT_STREQ(copy, "abc");
    EXPECT_EQ(r.position, 3);
    tvx::FreeMemory(copy);
    // At the limit: nothing more is read.
    EXPECT_NE(r.ReadStringBounded(), nullptr);
    EXPECT_EQ(r.position, 3);
    r.position = 4;
    EXPECT_EQ(r.ReadStringBounded(), nullptr);
    r.position = -1;
    EXPECT_EQ(r.ReadStringBoundedCopy(), nullptr);
}

TEST(TagReader, ReadBytesStaysInsideTheTag) {
    std::vector<uint8_t> bytes = tvx::builder::EncodeTagHeader(30, 4);
    bytes = Concat(bytes, {1, 2, 3, 4, 99, 99});
    TagReader r = ReaderOver(bytes);
    ASSERT_EQ(r.ReadTagHeader(static_cast<int32_t>(bytes.size())), 30);
    uint8_t out[8] = {};
    EXPECT_EQ(r.ReadBytes(out, 8), 4);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 5), (std::vector<uint8_t>{1, 2, 3, 4, 0}));
    EXPECT_EQ(r.ReadBytes(out, 8), 0);
    // A limit inside the tag refuses the whole copy.
    r = ReaderOver(bytes);
    ASSERT_EQ(r.ReadTagHeader(6), 30);
    r.limit = 4;
    EXPECT_EQ(r.ReadBytes(out, 4), 0);
    EXPECT_EQ(r.position, 2);
}

TEST(TagReader, SoundInfoKeepsEightEnvelopePoints) {
    TagWriter w;
    w.U8(0x20 | 0x0F).U32(100).U32(9000).U16(3).U8(10);
    for (uint32_t i = 0; i < 10; ++i) w.U32(i * 1000).U16(i).U16(100 + i);
    w.U8(0xEE);
    TagReader r = ReaderOver(w.Data());
    tvx::SoundInfo info;
    r.ReadSoundInfo(&info);
    EXPECT_EQ(info.syncFlags, 2);
    EXPECT_EQ(info.inPoint, 100u);
    EXPECT_EQ(info.outPoint, 9000u);
    EXPECT_EQ(info.loopCount, 3);
    EXPECT_EQ(info.pointCount, 10);
    EXPECT_EQ(info.points[7].position, 7000u);
    EXPECT_EQ(info.points[7].leftLevel, 7);
    EXPECT_EQ(info.points[7].rightLevel, 107);
    EXPECT_EQ(r.ReadU8(), 0xEEu);

    // Without an output record: only moved past.
    TagReader skip = ReaderOver(w.Data());
    skip.ReadSoundInfo(nullptr);
    EXPECT_EQ(skip.position, static_cast<int32_t>(w.Size()) - 1);
}

TEST(TagReader, RecordsStopAtTheTagEnd) {
    // A one-byte tag followed by a tag of 0xFF bytes: nothing of the second may be read as the first's.
    std::vector<uint8_t> bytes = tvx::builder::EncodeTagHeader(30, 1);
    bytes.push_back('a');
    bytes = Concat(bytes, tvx::builder::EncodeTagHeader(31, 6));
    bytes = Concat(bytes, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0});
    auto inTag = [&]() {
        TagReader r = ReaderOver(bytes);
        EXPECT_EQ(r.ReadTagHeader(static_cast<int32_t>(bytes.size())), 30);
        return r;
    };
    TagReader r = inTag();
    EXPECT_EQ(r.ReadU16(), static_cast<uint32_t>('a'));
    EXPECT_TRUE(r.PastTagEnd());
    r = inTag();
    EXPECT_EQ(r.ReadU8(), static_cast<uint32_t>('a'));
    EXPECT_FALSE(r.PastTagEnd());
    EXPECT_EQ(r.TagBytesLeft(), 0);
    EXPECT_EQ(r.ReadU32(), 0u);
    r = inTag();
    r.ReadU8();
    tvx::Rect rect;
    r.ReadRect(&rect);
    EXPECT_TRUE(rect.xmin == 0 && rect.xmax == 0 && rect.ymin == 0 && rect.ymax == 0);
    tvx::ColorTransformRecord cx;
    r.ReadColorXform(&cx, true);
    EXPECT_EQ(cx.flags, 0u);
    // A string the tag's end cuts is none; the copies hold what the tag has.
    r = inTag();
    EXPECT_EQ(r.ReadString(), nullptr);
    EXPECT_EQ(r.position, 3);
    r = inTag();
    EXPECT_EQ(r.ReadStringBounded(), nullptr);
    r = inTag();
    char* copy = r.ReadStringBoundedCopy();
    EXPECT_STREQ(copy, "a");
    tvx::FreeMemory(copy);
    r = inTag();
    copy = r.ReadStringCopy();
    EXPECT_STREQ(copy, "a");
    tvx::FreeMemory(copy);
    // Headers are still read beyond the tag.
    r.position = r.tagEnd;
    EXPECT_EQ(r.ReadTagHeader(static_cast<int32_t>(bytes.size())), 31);
    EXPECT_STREQ(r.ReadString(), "\xFF\xFF\xFF\xFF\xFF");
}
