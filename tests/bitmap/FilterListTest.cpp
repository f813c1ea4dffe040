// Filter lists of place-object records: bytes to fields, one record per type, and lists cut short.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "TagWriter.h"
#include "TimelineTags.h"
#include "bitmap/FilterList.h"
#include "player/TagReader.h"

namespace tvx {
namespace {

using builder::TagWriter;

// Reads a list from bytes that form a tag ending at tagEnd; bytes after it exist but belong to others.
struct ListRead {
    FilterList list;
    // What Read returned: the offset just after the last byte consumed, counted from the start of
    // the bytes.
    int32_t end = 0;
    ListRead(const std::vector<uint8_t>& bytes, int32_t tagEnd) {
        // The reader ends with this constructor, and many tests pass a temporary vector, so the
        // fields checked later must have been copied out of the bytes.
        TagReader r;
        r.Init(bytes.data(), 0, 8, TagReader::kNoLimit, static_cast<int32_t>(bytes.size()));
        r.tagEnd = tagEnd;
        end = list.Read(&r);
    }
    explicit ListRead(const std::vector<uint8_t>& bytes) : ListRead(bytes, static_cast<int32_t>(bytes.size())) {}
};

// Gives the bit pattern of a float so that it can be written as a 32-bit field; 2.0f becomes
// 0x40000000.
uint32_t FloatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

TEST(FilterListRead, CountZeroConsumesOneByte) {
    ListRead r({0, 0xAA, 0xBB});
    EXPECT_EQ(r.list.count, 0);
    EXPECT_EQ(r.end, 1);
}

TEST(FilterListRead, DropShadowFields) {
    const uint8_t rgba[4] = {0x11, 0x22, 0x33, 0x44};
    // Lengths and angle are 16.16 fixed point: 0x48000 / 65536 = 4.5. Strength stays the stored
    // integer. The last byte, 0xA3, is 1010 0011 in binary: inner set, knockout clear,
    // compositeSource set, and 3 in the low five bits for quality.
    ListRead r(builder::FilterListBytes(
        {builder::DropShadowFilterBytes(rgba, 0x48000, 0x20000, -0x10000, 0x40000, 0x180, 0xA3)}));
    ASSERT_EQ(r.list.count, 1);
    auto* f = static_cast<DropShadowFilter*>(r.list.head);
    EXPECT_EQ(f->GetTypeNumber(), kFilterDropShadow);
    // The stream has R, G, B, A, while the field has alpha in its top byte.
    EXPECT_EQ(f->color, 0x44112233u);
    EXPECT_EQ(f->blurX, 4.5);
    EXPECT_EQ(f->blurY, 2.0);
    EXPECT_EQ(f->angle, -1.0);
    EXPECT_EQ(f->distance, 4.0);
    EXPECT_EQ(f->strength, 0x180);
    EXPECT_TRUE(f->inner);
    EXPECT_FALSE(f->knockout);
    EXPECT_TRUE(f->compositeSource);
    EXPECT_EQ(f->quality, 3);
    EXPECT_EQ(f->shadowColor, 0xFF000000u);
    EXPECT_FALSE(f->bevel);
    EXPECT_FALSE(f->onTop);
    // Count byte, type byte, then 4 colour bytes, four 4-byte numbers, 2 bytes of strength and 1
    // of flags, which makes 23.
    EXPECT_EQ(r.end, 1 + 1 + 23);
}

TEST(FilterListRead, BlurGlowBevel) {
    TagWriter w;
    w.U8(3);
    // Quality is the upper five bits, here 31; the 5 in the lower three bits must have no effect.
    w.U8(1).U32(0x30000).U32(0x8000).U8(0x1F << 3 | 5);                                    // blur
    // A glow record has no angle or distance, so both are expected to be 0. In 0x5F only the
    // knockout flag is set above the five quality bits.
    w.U8(2).Rgba(1, 2, 3, 4).U32(0x10000).U32(0x20000).U16(0x200).U8(0x5F);               // glow
    // In a bevel the fifth bit is onTop, which leaves four bits for quality: 0x1A gives onTop and
    // 10, where a glow would read 26.
    w.U8(3).Rgba(9, 8, 7, 6).Rgba(5, 4, 3, 2).U32(0).U32(0).U32(0x8000).U32(0x30000).U16(0x100).U8(0x1A);  // bevel
    ListRead r(w.Data());
    ASSERT_EQ(r.list.count, 3);
    auto* blur = static_cast<BlurFilter*>(r.list.head);
    EXPECT_EQ(blur->GetTypeNumber(), kFilterBlur);
    EXPECT_EQ(blur->blurX, 3.0);
    EXPECT_EQ(blur->blurY, 0.5);
    EXPECT_EQ(blur->quality, 31);
    auto* glow = static_cast<GlowFilter*>(blur->next);
    EXPECT_EQ(glow->GetTypeNumber(), kFilterGlow);
    EXPECT_EQ(glow->color, 0x04010203u);
    EXPECT_EQ(glow->angle, 0.0);
    EXPECT_EQ(glow->distance, 0.0);
    EXPECT_EQ(glow->strength, 0x200);
    EXPECT_FALSE(glow->inner);
    EXPECT_TRUE(glow->knockout);
    EXPECT_FALSE(glow->compositeSource);
    EXPECT_EQ(glow->quality, 31);
    EXPECT_EQ(glow->shadowColor, 0xFF000000u);
    auto* bevel = static_cast<BevelFilter*>(glow->next);
    EXPECT_EQ(bevel->GetTypeNumber(), kFilterBevel);
    EXPECT_EQ(bevel->color, 0x06090807u);        // the first colour is the highlight
    EXPECT_EQ(bevel->shadowColor, 0x02050403u);  // the second the shadow
    EXPECT_EQ(bevel->angle, 0.5);
    EXPECT_EQ(bevel->distance, 3.0);
    EXPECT_TRUE(bevel->onTop);
    EXPECT_EQ(bevel->quality, 10);
    EXPECT_TRUE(bevel->bevel);
    EXPECT_EQ(r.list.tail, bevel);
    EXPECT_EQ(r.end, static_cast<int32_t>(w.Data().size()));
}

TEST(FilterListRead, GradientKeepsSixteenOfTwentyStops) {
    for (uint8_t type : {uint8_t(4), uint8_t(7)}) {
        ListRead r(builder::FilterListBytes({builder::GradientFilterBytes(type, 20)}));
        ASSERT_EQ(r.list.count, 1);
        auto* g = static_cast<GradientGlowFilter*>(r.list.head);
        EXPECT_EQ(g->GetTypeNumber(), type);
        EXPECT_EQ(g->bevel, type == 7);
        EXPECT_EQ(g->stops.stopCount, 16);
        EXPECT_EQ(g->stops.colors[15][0], 15);
        // The ratio is still the one spaced for 20 stops, 15 * 255 / 19 = 201, so the first 16
        // stops are kept as they are and not spread out again.
        EXPECT_EQ(g->stops.ratios[15], 15 * 255 / 19);
        // Blur and flags come after all 20 colours and ratios.
        EXPECT_EQ(g->blurX, 4.0);
        EXPECT_TRUE(g->compositeSource);
        EXPECT_EQ(g->quality, 1);
        // All 20 stops are consumed although 16 are kept: count, type and stop count, 20 times 4
        // colour bytes and a ratio, then 19 bytes of parameters, 122 in total. Stopping at 16
        // would misread everything after them.
        EXPECT_EQ(r.end, 1 + 1 + 1 + 20 * 5 + 19);
        EXPECT_EQ(g->RampColor(0) >> 24, 255u);  // the ramp is built
    }
}

TEST(FilterListRead, ConvolutionAndColorMatrix) {
    TagWriter w;
    w.U8(2);
    w.U8(5).U8(2).U8(1).U32(FloatBits(2.0f)).U32(FloatBits(-1.5f)).U32(FloatBits(1.0f)).U32(FloatBits(3.0f));
    // Only the lowest bit of 0xFE is clear, and preserveAlpha is the flag expected to be false.
    // The unused upper bits are set to show that they don't disturb the two flags.
    w.Rgba(10, 20, 30, 40).U8(0xFE);
    w.U8(6);
    for (int i = 0; i < 20; ++i) w.U32(FloatBits(i * 0.25f));
    ListRead r(w.Data());
    ASSERT_EQ(r.list.count, 2);
    auto* c = static_cast<ConvolutionFilter*>(r.list.head);
    EXPECT_EQ(c->matrixX, 2);
    EXPECT_EQ(c->matrixY, 1);
    EXPECT_EQ(c->matrixCount, 2);
    EXPECT_EQ(c->divisor, 2.0f);
    EXPECT_EQ(c->bias, -1.5f);
    EXPECT_EQ(c->matrix[0], 1.0f);
    EXPECT_EQ(c->matrix[1], 3.0f);
    EXPECT_EQ(c->color, 0x280A141Eu);
    EXPECT_TRUE(c->clamp);
    EXPECT_FALSE(c->preserveAlpha);
    auto* m = static_cast<ColorMatrixFilter*>(c->next);
    EXPECT_EQ(m->matrix[19], 4.75f);
    EXPECT_TRUE(m->fixedReady);  // prepared on reading
}

TEST(FilterListRead, UnknownTypesAreSkippedByteByByte) {
    TagWriter w;
    // An unknown type uses up its own byte and one of the four counted entries, but adds no
    // filter. The 8 after the two blur sizes is the blur's quality byte, not another type.
    w.U8(4).U8(8).U8(0xFF).U8(1).U32(0x10000).U32(0x10000).U8(8).U8(9);
    ListRead r(w.Data());
    ASSERT_EQ(r.list.count, 1);
    EXPECT_EQ(r.list.head->GetTypeNumber(), kFilterBlur);
    EXPECT_EQ(r.end, static_cast<int32_t>(w.Data().size()));  // four entries: 8, 0xFF, the blur, 9
}

TEST(FilterListRead, HugeMovieKernelIsConsumedAndClampedTo15) {
    TagWriter w;
    w.U8(2).U8(5).U8(20).U8(17).U32(FloatBits(1.0f)).U32(0);
    // Each value names its place, row * 100 + column, so the checks below can tell which source
    // cell ended up where.
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 20; ++x) w.U32(FloatBits(float(y * 100 + x)));
    w.Rgba(0, 0, 0, 0).U8(0);
    w.U8(1).U32(0x10000).U32(0x10000).U8(8);
    ListRead r(w.Data());
    ASSERT_EQ(r.list.count, 2);
    auto* c = static_cast<ConvolutionFilter*>(r.list.head);
    EXPECT_EQ(c->matrixX, 15);
    EXPECT_EQ(c->matrixY, 15);
    EXPECT_EQ(c->matrix[14 * 15 + 14], 1414.0f);
    // Rows are repacked to the new width. Copying the 20-wide rows straight through would put 15
    // at this index, not 100.
    EXPECT_EQ(c->matrix[1 * 15 + 0], 100.0f);
    // The blur is found only if all 340 kernel values were consumed, not just the 225 that were
    // kept.
    EXPECT_EQ(c->next->GetTypeNumber(), kFilterBlur);
}

// Every cut of a list ends it cleanly with the entries wholly inside the cut, and reads nothing beyond.
TEST(FilterListRead, ListCutAtEveryByte) {
    const uint8_t rgba[4] = {1, 2, 3, 255};
    std::vector<std::vector<uint8_t>> entries = {
        builder::DropShadowFilterBytes(rgba, 0x40000, 0x40000, 0, 0x40000, 0x100, 0x21),
        builder::BlurFilterBytes(0x20000, 0x20000, 2),
        builder::GradientFilterBytes(4, 3),
    };
    TagWriter conv;
    conv.U8(5).U8(3).U8(3).U32(FloatBits(9.0f)).U32(0);
    for (int i = 0; i < 9; ++i) conv.U32(FloatBits(1.0f));
    conv.Rgba(0, 0, 0, 0).U8(3);
    entries.push_back(conv.Data());
    std::vector<uint8_t> bytes = builder::FilterListBytes(entries);
    std::vector<size_t> entryEnds;
    size_t at = 1;
    // Offsets start after the count byte. The 24-byte drop shadow ends at 25, so it counts as
    // complete from a cut of 25 on and must be absent at 24.
    for (const auto& e : entries) entryEnds.push_back(at += e.size());
    ListRead whole(bytes);
    ASSERT_EQ(whole.list.count, 4);
    // Bytes past the cut are filled with a pattern that would be read as fields.
    std::vector<uint8_t> padded = bytes;
    padded.insert(padded.end(), 64, 0x7F);
    // Both ends are included: at 0 even the count byte is outside the tag, and at the full size
    // all four filters must come through.
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
        std::vector<uint8_t> data = padded;
        for (size_t k = cut; k < data.size(); ++k) data[k] = 0x7F;
        ListRead r(data, static_cast<int32_t>(cut));
        int32_t complete = 0;
        while (complete < 4 && entryEnds[complete] <= cut) ++complete;
        ASSERT_EQ(r.list.count, complete) << cut;
        const BitmapFilter* a = r.list.head;
        // Runs along the shorter list; the count check above guarantees that b has a partner for
        // each a.
        for (const BitmapFilter* b = whole.list.head; a; a = a->next, b = b->next) EXPECT_TRUE(a->Equals(*b)) << cut;
    }
}

TEST(FilterListOps, AssignIsEqualAndOrder) {
    TagWriter w;
    w.U8(2).U8(1).U32(0x10000).U32(0x10000).U8(8).U8(2).Rgba(1, 2, 3, 4).U32(0).U32(0).U16(0x100).U8(1);
    ListRead a(w.Data());
    FilterList copy;
    copy.Assign(a.list);
    // Equality goes by the filters' values and order, not by address, so a list of clones counts
    // as equal.
    EXPECT_TRUE(copy.IsEqual(a.list));
    EXPECT_NE(copy.head, a.list.head);  // clones, not shared
    copy.Assign(copy);                  // self-assignment keeps the list
    EXPECT_EQ(copy.count, 2);
    TagWriter swapped;
    swapped.U8(2).U8(2).Rgba(1, 2, 3, 4).U32(0).U32(0).U16(0x100).U8(1).U8(1).U32(0x10000).U32(0x10000).U8(8);
    ListRead b(swapped.Data());
    EXPECT_FALSE(b.list.IsEqual(a.list));  // the same filters in another order
    copy.Clear();
    EXPECT_EQ(copy.head, nullptr);
    EXPECT_EQ(copy.count, 0);
    EXPECT_FALSE(copy.IsEqual(a.list));
}

TEST(FilterOps, NaNParametersNeverEqualAndDisplacementScale) {
    BlurFilter a, b;
    EXPECT_TRUE(a.Equals(b));
    a.blurX = b.blurX = std::nan("");
    EXPECT_FALSE(a.Equals(b));
    // NaN is unequal to itself, so Equals can't return true merely because both sides are the same
    // object.
    EXPECT_FALSE(a.Equals(a));
    DisplacementMapFilter d1, d2;
    EXPECT_TRUE(d1.Equals(d2));
    d2.scaleY = 1;
    EXPECT_FALSE(d1.Equals(d2));
    GlowFilter glow;
    DropShadowFilter shadow;
    shadow.color = glow.color, shadow.blurX = glow.blurX, shadow.blurY = glow.blurY;
    shadow.strength = glow.strength, shadow.angle = 0, shadow.distance = 0;
    EXPECT_FALSE(shadow.Equals(glow));  // same fields, other type
}

TEST(FilterOps, QualityFactorAndMatrixPreparation) {
    EXPECT_EQ(BlurQualityFactor(0), 0.0f);
    EXPECT_EQ(BlurQualityFactor(3), 2.7f);
    EXPECT_EQ(BlurQualityFactor(10), 4.6f);
    EXPECT_EQ(BlurQualityFactor(15), 7.0f);
    ColorMatrixFilter m;
    m.PrepareMatrix();
    EXPECT_TRUE(m.alphaOnly);
    // The matrix has four rows of four factors and an offset. Index 18 is row 3, column 3, alpha
    // from alpha, and 19 is that row's offset; scaling alpha alone keeps alphaOnly true.
    m.matrix[18] = 0.5f;
    // The flags and fixed-point values are worked out by this call, so it has to follow each
    // change to the matrix before they are read.
    m.PrepareMatrix();
    EXPECT_TRUE(m.alphaOnly);
    m.matrix[19] = 1;  // an alpha offset is no longer alpha-only
    m.PrepareMatrix();
    EXPECT_FALSE(m.alphaOnly);
    EXPECT_TRUE(m.fixedReady);
    EXPECT_EQ(m.fixedCoefficients[3 * 4 + 3], 1024);  // alpha from alpha, 0.5 x 2048
    EXPECT_EQ(m.fixedOffsets[3], 1);
    m.matrix[4] = 8000.5f;  // an offset out of range
    m.PrepareMatrix();
    EXPECT_FALSE(m.fixedReady);
    // Takes the bad offset away so that the NaN is the only term left that can fail; the 0.5 and 1
    // set earlier have already passed.
    m.matrix[4] = 0;
    m.matrix[1] = std::nanf("");  // a NaN term never passes the range checks
    m.PrepareMatrix();
    EXPECT_FALSE(m.fixedReady);
    EXPECT_FALSE(m.alphaOnly);
}

TEST(FilterOps, SetMatrixSizeKeepsEntriesByFlatIndex) {
    ConvolutionFilter c;
    ASSERT_TRUE(c.SetMatrixSize(2, 2));
    for (int i = 0; i < 4; ++i) c.matrix[i] = float(i + 1);
    ASSERT_TRUE(c.SetMatrixSize(3, 2));
    EXPECT_EQ(c.matrixCount, 6);
    // The value keeps its flat index, not its cell: 4 was at row 1, column 1 of the 2 x 2 kernel
    // and is at row 1, column 0 of the 3 x 2 one. The added entries are 0.
    EXPECT_EQ(c.matrix[3], 4.0f);
    EXPECT_EQ(c.matrix[5], 0.0f);
    ASSERT_TRUE(c.SetMatrixSize(1, 1));  // smaller: the array and its count stay
    // After shrinking, matrixCount is the size of the array, not of the kernel, so matrixX *
    // matrixY has to be used for the number of active entries.
    EXPECT_EQ(c.matrixCount, 6);
    EXPECT_EQ(c.matrixX, 1);
}

}  // namespace
}  // namespace tvx
