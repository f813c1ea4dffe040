/*
 * Style tables and edge records are written as tag bytes, read back through a ShapeBuilder held by
 * ParsedShape, and compared with values worked out by hand. The tag code given when writing and
 * when reading selects the layout, so both sides must agree on it. A style reader runs first and
 * fills the one-based fill and line tables; ReadShapeRecords then steps through the records,
 * checking style indexes against those tables and moving the pen. Fields such as the morph ratio
 * and the renderer are set on the builder before its style reader runs, because widths are
 * computed during that read. Many cases put a plain style after the one under test, so a wrong
 * byte length shows up as a wrong colour.
 */
#include <gtest/gtest.h>

#include "ShapeFixture.h"
#include "host/PlatformContext.h"
#include "render/ScanlineRenderer.h"

namespace tvx {
namespace {

using namespace testing;

// A builder positioned at style arrays written for a tag code.
std::vector<uint8_t> Arrays(int code, const StyleTables& styles) {
    // The code passed here must also go to ParsedShape: a solid colour takes three bytes under tag
    // 2 but four under tag 32.
    return builder::StyleArrayBytes(code, styles);
}

// The three-fill case also uses the extended count, so that form must be accepted for a short
// table and not just for one that needs it.
TEST(StyleReaderTest, CountsAndTables) {
    struct Case {
        size_t fills;
        bool extended;
    } cases[] = {{3, true}, {254, false}, {300, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fills);
        StyleTables styles;
        // Red carries the index modulo 256, which identifies the entry: with 300 fills the last
        // has i = 299 and red 43.
        for (size_t i = 0; i < c.fills; ++i) styles.fills.push_back(FillStyleDesc::Solid({uint8_t(i), 2, 3}));
        styles.extendedFillCount = c.extended;
        styles.lines.resize(128);
        ParsedShape p(Arrays(32, styles), 32);
        ASSERT_TRUE(p.builder->ReadStyleArrays());
        EXPECT_EQ(p.builder->fillStyleCount, int32_t(c.fills));
        EXPECT_EQ(p.builder->lineStyleCount, 128);
        // Slot 0 stays null because index 0 in a record means no style; real styles run from 1 to
        // the count inclusive.
        EXPECT_EQ(p.builder->fillStyles[0], nullptr);
        // The last style is the last one written, numbered after all before it.
        FillRecord* last = p.builder->fillStyles[c.fills];
        EXPECT_EQ(LaneRed(last->color), (c.fills - 1) & 0xff);
        EXPECT_EQ(last->sortKey & 0xffff, c.fills);
        EXPECT_EQ(p.builder->lineStyles[128].fill->sortKey & 0xffff, c.fills + 128);
    }
}

TEST(StyleReaderTest, ExtendedLineStyleFlagsAndMiterLimits) {
    // Miter limits are 8.8 fixed point: 0x0280 is 2.5, and the default 0x300 is 3.0. In the first
    // row the start cap bit 0x80 reappears as the end cap bit 0x200, giving 0x280.
    struct Case {
        int code;
        uint16_t flags;
        uint16_t miter;
        uint16_t expectFlags;
        uint16_t expectMiter;
    } cases[] = {
        {67, 0x80, 0, 0x280, 0x300},     // square start cap copied to the end cap
        {67, 0x20, 0x0080, 0x20, 0x100},  // a miter limit below 1.0 reads as 1.0
        {80, 0x0120, 0x0280, 0x0120, 0x0280},
        {80, 0x0010, 0x9999, 0x0010, 0x300},  // bevel: no limit field, the default stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        StyleTables styles;
        LineStyleDesc line;
        line.flags = c.flags;
        line.miterLimit = c.miter;
        line.color = {10, 20, 30, 255};
        styles.lines = {line, line};
        ParsedShape p(Arrays(c.code, styles), c.code);
        ASSERT_TRUE(p.builder->ReadStyleArrays());
        ASSERT_EQ(p.builder->lineStyleCount, 2);
        for (int k = 1; k <= 2; ++k) {
            EXPECT_EQ(p.builder->lineStyles[k].flags, c.expectFlags);
            EXPECT_EQ(p.builder->lineStyles[k].miterLimit, c.expectMiter);
            // Reading stayed in step: the second style's colour is intact.
            EXPECT_EQ(Rgb(p.builder->lineStyles[k].fill->color), 0x0a141eu);
        }
    }
}

TEST(StyleReaderTest, ColoursArePremultipliedAndMarkedTranslucent) {
    StyleTables styles;
    styles.fills = {FillStyleDesc::Solid({200, 100, 50, 255}), FillStyleDesc::Solid({200, 100, 50, 0})};
    LineStyleDesc line;
    line.color = {10, 20, 30, 128};
    styles.lines = {line};
    ParsedShape p(Arrays(32, styles), 32);
    ASSERT_TRUE(p.builder->ReadStyleArrays());
    FillRecord* opaque = p.builder->fillStyles[1];
    EXPECT_EQ(Rgb(opaque->color), 0xc86432u);
    EXPECT_EQ(opaque->transparent, 0);
    // Premultiplying by alpha 0 clears the colour lanes too, so the whole word is 0 and the 200,
    // 100, 50 are gone.
    EXPECT_EQ(p.builder->fillStyles[2]->color, 0u);
    EXPECT_EQ(p.builder->fillStyles[2]->transparent, 1);
    // A line style keeps its colour in a fill record of its own. At alpha 128 the lanes scale by
    // 128/255: 10, 20, 30 become 5, 10, 15.
    FillRecord* stroke = p.builder->lineStyles[1].fill;
    EXPECT_EQ(Rgb(stroke->color), 0x050a0fu);
    EXPECT_EQ(LaneAlpha(stroke->color), 128u);
    EXPECT_EQ(stroke->transparent, 1);

    // Tag 2 has no alpha bytes: the same bytes read three-byte colours.
    StyleTables rgb;
    rgb.fills = {FillStyleDesc::Solid({1, 2, 3}), FillStyleDesc::Solid({4, 5, 6})};
    ParsedShape q(Arrays(2, rgb), 2);
    ASSERT_TRUE(q.builder->ReadStyleArrays());
    EXPECT_EQ(Rgb(q.builder->fillStyles[2]->color), 0x040506u);
    EXPECT_EQ(LaneAlpha(q.builder->fillStyles[2]->color), 255u);
}

TEST(StyleReaderTest, GradientTypesAndTransparency) {
    struct Case {
        uint8_t type;
        uint8_t spread;
        uint8_t stopAlpha;
        uint32_t expectType;
        bool expectTransparent;
    } cases[] = {
        {0x12, 1, 255, 0x13, false},  // reflected radial goes to the focal painter
        {0x12, 0, 255, 0x12, false},
        {0x10, 0, 255, 0x10, false},
        {0x10, 0, 254, 0x10, true},
        {0x13, 2, 255, 0x13, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type) * 100 + c.spread);
        StyleTables styles;
        FillStyleDesc g;
        g.type = c.type;
        g.spread = c.spread;
        // Written into every case, but it may show up only for type 0x13 input.
        g.focalPoint = -128;
        g.stops = {{0, {255, 0, 0, 255}}, {255, {0, 0, 255, c.stopAlpha}}};
        styles.fills = {g, FillStyleDesc::Solid({7, 8, 9})};
        ParsedShape p(Arrays(32, styles), 32);
        ASSERT_TRUE(p.builder->ReadStyleArrays());
        FillRecord* f = p.builder->fillStyles[1];
        ASSERT_EQ(f->kind, kFillGradient);
        auto* data = static_cast<GradientFillData*>(f->payload);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->type, c.expectType);
        EXPECT_EQ(data->stopCount, 2);
        EXPECT_EQ(data->ratios[1], 255);
        // The expectation follows the type that was written, not the one stored: the reflected
        // 0x12 row ends up as 0x13 yet keeps focal point 0.
        EXPECT_EQ(data->focalPoint, c.type == 0x13 ? -128 : 0);
        // One stop below 255 is enough to mark the whole fill: the row with alpha 254 is
        // transparent although its first stop is opaque.
        EXPECT_EQ(f->transparent != 0, c.expectTransparent);
        EXPECT_EQ(Rgb(p.builder->fillStyles[2]->color), 0x070809u);
    }
}

TEST(StyleReaderTest, MorphLineWidthsInterpolateWithHalfUpRounding) {
    struct Case {
        // Ratio 0 gives the start width and 65535 the end width; 32768 is halfway, 100 + 200 / 2 =
        // 200.
        int32_t ratio;
        uint16_t width;
    } cases[] = {{0, 100}, {32768, 200}, {65535, 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ratio);
        MorphDesc morph;
        LineStyleDesc line;
        line.width = 100, line.endWidth = 300;
        line.flags = 0x02;  // no vertical scale: the width is the x of (w, w), exact under identity
        morph.styles.lines = {line};
        std::vector<uint8_t> bytes = builder::MorphStylesAndRecords(68, morph);
        // ReadMorphStyleArrays expects to begin at the style arrays, so these four bytes have to
        // go before the reader is set up.
        bytes.erase(bytes.begin(), bytes.begin() + 4);  // the offset word
        ParsedShape p(bytes, 68);
        // Must precede the read, which stores the already interpolated width; changing the ratio
        // later would leave that width as it was.
        p.builder->morphRatio = c.ratio;
        ASSERT_TRUE(p.builder->ReadMorphStyleArrays());
        EXPECT_EQ(p.builder->lineStyles[1].width, c.width);
    }
}

TEST(StyleReaderTest, UnscaledLineWidthsFollowTheRendererScale) {
    ScanlineRenderer renderer(&GetPlatformContext());
    renderer.scale = 4;
    LineStyleDesc line;
    line.width = 40;
    // Equal start and end widths make the morph result independent of the ratio, leaving the
    // renderer's scale as the only influence.
    line.endWidth = 40;
    line.flags = 0x06;
    StyleTables styles;
    styles.lines = {line};
    ParsedShape stat(Arrays(80, styles), 80);
    stat.builder->renderer = &renderer;
    ASSERT_TRUE(stat.builder->ReadStyleArrays());
    EXPECT_EQ(stat.builder->lineStyles[1].width, 8);  // 40 x 4 / 20

    MorphDesc morph;
    morph.styles.lines = {line};
    std::vector<uint8_t> bytes = builder::MorphStylesAndRecords(81, morph);
    bytes.erase(bytes.begin(), bytes.begin() + 4);
    ParsedShape mor(bytes, 81);
    mor.builder->renderer = &renderer;
    ASSERT_TRUE(mor.builder->ReadMorphStyleArrays());
    EXPECT_EQ(mor.builder->lineStyles[1].width, 10);  // 40 x 4 / 16
}

TEST(StyleReaderTest, BitmapFillWithoutABitmapIsOpaqueRed) {
    StyleTables styles;
    FillStyleDesc bitmap;
    bitmap.type = 0x41;
    bitmap.bitmapId = 7;
    // The matrix is still present in the bytes when the bitmap cannot be found. The reader has to
    // consume it, or the solid fill after it would not come out as 1, 2, 3.
    bitmap.matrix.hasScale = true;
    bitmap.matrix.scaleX = bitmap.matrix.scaleY = 20 << 16;
    styles.fills = {bitmap, FillStyleDesc::Solid({1, 2, 3})};
    ParsedShape p(Arrays(32, styles), 32);
    ASSERT_TRUE(p.builder->ReadStyleArrays());
    EXPECT_EQ(p.builder->fillStyles[1]->kind, kFillSolid);
    EXPECT_EQ(Rgb(p.builder->fillStyles[1]->color), 0xff0000u);
    EXPECT_EQ(Rgb(p.builder->fillStyles[2]->color), 0x010203u);
}

// ---- records ----

struct RecordCase {
    const char* what;
    std::vector<ShapeRecord> records;
    std::vector<int32_t> results;  // of each ReadShapeRecords call
};

TEST(ShapeRecordReaderTest, RecordsAndPen) {
    ShapeRecord zeroMove = ShapeRecord::Move(0, 0);
    zeroMove.bits = 0;
    StyleTables styles;
    styles.fills = {FillStyleDesc::Solid({1, 1, 1}), FillStyleDesc::Solid({2, 2, 2})};
    styles.lines = {LineStyleDesc()};
    ParsedShape p(builder::ShapeStylesAndRecords(
                      32, ShapeDesc{styles,
                                    {ShapeRecord::Move(100, 200), zeroMove, ShapeRecord::Line(3, -5),
                                     ShapeRecord::Line(0, 7), ShapeRecord::Line(-9, 0),
                                     ShapeRecord::Curve(10, 0, 0, 10)}}),
                  32);
    ShapeBuilder& b = *p.builder;
    ASSERT_TRUE(b.ReadStyleArrays());
    // Filled in when ReadShapeRecords returns 0, meaning an edge; a nonzero result reports a state
    // change or the end, so the segment is inspected only after a 0.
    CurveSegment s;
    EXPECT_EQ(b.ReadShapeRecords(&s), 1);
    EXPECT_EQ(b.pen.x, 100);
    EXPECT_EQ(b.pen.y, 200);
    EXPECT_EQ(b.ReadShapeRecords(&s), 1);  // n = 0: two empty fields move to (0, 0)
    EXPECT_EQ(b.pen.x, 0);
    EXPECT_EQ(b.pen.y, 0);
    ASSERT_EQ(b.ReadShapeRecords(&s), 0);
    EXPECT_EQ(s.x0, 0);
    EXPECT_EQ(s.y0, 0);
    // A straight edge also gets a control point, its midpoint. Halving is an arithmetic shift that
    // rounds down, so 3 gives 1 and -5 gives -3 rather than -2.
    EXPECT_EQ(s.cx, 1);
    EXPECT_EQ(s.cy, -3);  // -5 >> 1
    EXPECT_EQ(s.x1, 3);
    EXPECT_EQ(s.y1, -5);
    EXPECT_EQ(s.isLine, 1);
    ASSERT_EQ(b.ReadShapeRecords(&s), 0);  // vertical: only y moves
    EXPECT_EQ(s.x1, 3);
    EXPECT_EQ(s.y1, 2);
    ASSERT_EQ(b.ReadShapeRecords(&s), 0);  // horizontal: only x moves
    EXPECT_EQ(s.x1, -6);
    EXPECT_EQ(s.y1, 2);
    ASSERT_EQ(b.ReadShapeRecords(&s), 0);
    EXPECT_EQ(s.isLine, 0);
    // The control point is relative to the pen and the end point to the control point: (-6, 2) +
    // (10, 0) = (4, 2), then + (0, 10) = (4, 12).
    EXPECT_EQ(s.cx, 4);
    EXPECT_EQ(s.cy, 2);
    EXPECT_EQ(s.x1, 4);
    EXPECT_EQ(s.y1, 12);
    EXPECT_EQ(b.ReadShapeRecords(&s), ShapeBuilder::kEndRecord);
    // Past the end record nothing more is read.
    EXPECT_EQ(b.ReadShapeRecords(&s), ShapeBuilder::kEndRecord);
}

TEST(ShapeRecordReaderTest, EdgesGoThroughTheMatrix) {
    TransformMatrix m;
    // The scale terms are 16.16, while tx and ty are added as plain integers: the move to (5, 5)
    // lands on (2 x 5 + 10, 3 x 5 - 4) = (20, 11).
    m.a.fixed = 2 << 16;
    m.d.fixed = 3 << 16;
    m.tx = 10;
    m.ty = -4;
    ParsedShape p(builder::ShapeStylesAndRecords(
                      32, ShapeDesc{{}, {ShapeRecord::Move(5, 5), ShapeRecord::Line(3, -5)}}),
                  32, m);
    // Needed even with empty tables, since their counts still stand ahead of the records.
    ASSERT_TRUE(p.builder->ReadStyleArrays());
    CurveSegment s;
    EXPECT_EQ(p.builder->ReadShapeRecords(&s), 1);
    ASSERT_EQ(p.builder->ReadShapeRecords(&s), 0);
    EXPECT_EQ(s.x0, 20);
    EXPECT_EQ(s.y0, 11);
    EXPECT_EQ(s.x1, 26);
    EXPECT_EQ(s.y1, -4);
    EXPECT_EQ(s.cx, 23);
    // The midpoint is taken after the transform: (11 - 4) >> 1 = 3. Halving the untransformed
    // delta first would give 5 - 3 = 2, which maps to 3 x 2 - 4 = 2.
    EXPECT_EQ(s.cy, 3);
}

TEST(ShapeRecordReaderTest, StyleIndexesBeyondTheTablesBecomeZero) {
    StyleTables styles;
    styles.fills = {FillStyleDesc::Solid({1, 1, 1}), FillStyleDesc::Solid({2, 2, 2})};
    styles.lines = {LineStyleDesc()};
    // Four-bit fields leave room to write indexes larger than the tables, such as fill 3 of two.
    styles.fillBits = 4;
    styles.lineBits = 4;
    StyleTables more;
    more.fills = {FillStyleDesc::Solid({3, 3, 3}), FillStyleDesc::Solid({4, 4, 4}), FillStyleDesc::Solid({5, 5, 5})};
    ShapeRecord renew = ShapeRecord::Styles(3, 4, 1);
    renew.newStyles = more;
    ParsedShape p(builder::ShapeStylesAndRecords(
                      32, ShapeDesc{styles,
                                    {ShapeRecord::Styles(2, 3, 1), ShapeRecord::Styles(std::nullopt, std::nullopt, 2),
                                     renew}}),
                  32);
    ShapeBuilder& b = *p.builder;
    ASSERT_TRUE(b.ReadStyleArrays());
    CurveSegment s;
    // The result combines one bit per changed item: 0x02 and 0x04 for the two fills, 0x08 for the
    // line, 0x10 for new tables and 0x01 for a move.
    EXPECT_EQ(b.ReadShapeRecords(&s), 0x0e);
    EXPECT_EQ(b.fillStyle0, 2);  // equal to the count: kept
    EXPECT_EQ(b.fillStyle1, 0);  // past it: none
    EXPECT_EQ(b.lineStyle, 1);
    EXPECT_EQ(b.ReadShapeRecords(&s), 0x08);
    EXPECT_EQ(b.lineStyle, 0);
    // New tables: the indexes of the same record are checked against them, and the fills
    // are numbered after the two fill and one line styles before.
    EXPECT_EQ(b.ReadShapeRecords(&s), 0x1e);
    EXPECT_EQ(b.fillStyleCount, 3);
    EXPECT_EQ(b.fillStyle0, 3);
    EXPECT_EQ(b.fillStyle1, 0);
    EXPECT_EQ(b.lineStyle, 0);
    EXPECT_EQ(b.fillStyles[1]->sortKey & 0xffff, 4u);
    EXPECT_EQ(Rgb(b.fillStyles[3]->color), 0x050505u);
    EXPECT_EQ(b.ReadShapeRecords(&s), ShapeBuilder::kEndRecord);
}

TEST(ShapeRecordReaderTest, ZeroFillBitsReadIndexZero) {
    StyleTables styles;
    styles.fills = {FillStyleDesc::Solid({1, 1, 1})};
    // With a field width of zero the index 1 below leaves no bits in the stream. The record still
    // announces a fill change, so the reader returns 0x02 and selects no style.
    styles.fillBits = 0;
    ParsedShape p(builder::ShapeStylesAndRecords(32, ShapeDesc{styles, {ShapeRecord::Styles(1, std::nullopt)}}), 32);
    ASSERT_TRUE(p.builder->ReadStyleArrays());
    CurveSegment s;
    EXPECT_EQ(p.builder->ReadShapeRecords(&s), 0x02);
    EXPECT_EQ(p.builder->fillStyle0, 0);
}

}  // namespace
}  // namespace tvx
