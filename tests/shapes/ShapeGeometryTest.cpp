/*
 * Checks the edge and fill lists that ShapeBuilder makes from shape and morph bytes. A test
 * describes a shape with the movie builder, turns it into bytes for a tag code, wraps them in a
 * ParsedShape with the same code, sets flags such as glyph, asMask or morphRatio on the builder,
 * and only then runs the build call. Edges point at the builder's own fill records, so fills and
 * strokes are told apart by comparing pointers, valid while the ParsedShape lives. The last tests
 * feed cut-off data, false counts and out-of-range indexes, and expect the build to end with few
 * edges or none.
 */
#include <gtest/gtest.h>

#include <set>

#include "ShapeFixture.h"

namespace tvx {
namespace {

using namespace testing;

// Coordinates are in twips. The outline closes back to its first point, and no side is horizontal,
// so all three sides leave an edge.
const std::vector<std::pair<int32_t, int32_t>> kTriangle = {{0, 0}, {200, 100}, {0, 200}};

StyleTables TwoFillsOneLine() {
    StyleTables styles;
    styles.fills = {FillStyleDesc::Solid({255, 0, 0}), FillStyleDesc::Solid({0, 0, 255})};
    LineStyleDesc line;
    line.width = 40;
    line.color = {0, 255, 0};
    styles.lines = {line};
    return styles;
}

// The rule counts cover stroke edges as well as fill edges, so they can add up to more than the
// fill count.
struct EdgeCounts {
    int fill = 0, stroke = 0, rule0 = 0, rule1 = 0, rule2 = 0;
};

// An edge is a stroke when its fill A is the very record owned by line style 1; edges of a second
// line style would be counted as fills. The test for a null strokeFill matters because an edge
// without a fill A would otherwise compare equal to a missing line style.
EdgeCounts Count(const ParsedShape& p) {
    EdgeCounts c;
    FillRecord* strokeFill = p.builder->lineStyleCount ? p.builder->lineStyles[1].fill : nullptr;
    for (RasterEdge* e : p.Edges()) {
        if (strokeFill && e->fillA == strokeFill) ++c.stroke;
        else ++c.fill;
        (e->edgeRule == 0 ? c.rule0 : e->edgeRule == 1 ? c.rule1 : c.rule2)++;
    }
    return c;
}

TEST(ShapeGeometryTest, EveryShapeTagCodeGivesItsFillAndStrokeEdges) {
    for (int code : {2, 22, 32, 67, 80, 83}) {
        SCOPED_TRACE(code);
        ShapeDesc shape{TwoFillsOneLine(), builder::PolygonRecords(kTriangle, 2, 1)};
        ParsedShape p(builder::ShapeStylesAndRecords(code, shape), code);
        p.builder->BuildShapeGeometry(true, false);
        ASSERT_EQ(p.builder->fillStyleCount, 2);
        const EdgeCounts c = Count(p);
        // Two sloped sides; the vertical one is an edge too (only horizontal lines are dropped).
        EXPECT_EQ(c.fill, 3);
        // As stroke edges are counted here too, exactly three also means that no stroke edge
        // carries rule 1.
        EXPECT_EQ(c.rule1, 3);
        EXPECT_GT(c.stroke, 0);
        for (RasterEdge* e : p.Edges()) {
            if (e->fillA == p.builder->lineStyles[1].fill) continue;
            EXPECT_EQ(e->fillA, p.builder->fillStyles[2]);
            EXPECT_EQ(Rgb(e->fillA->color), 0x0000ffu);
            EXPECT_EQ(e->fillB, nullptr);
        }
        // The sides as drawn: (0,0)-(200,100) down, (200,100)-(0,200) down, (0,200)-(0,0) up.
        std::set<std::tuple<int, int, int, int, int>> sides;
        // Edges are stored from top to bottom whichever way they were drawn, and direction keeps
        // the drawn sense. The side drawn from (0,200) up to (0,0) is therefore expected as 0, 0,
        // 0, 200 with direction -1. A set is used so that list order does not matter.
        for (RasterEdge* e : p.Edges())
            if (e->fillA != p.builder->lineStyles[1].fill) sides.insert({e->x0, e->y0, e->x1, e->y1, e->direction});
        EXPECT_EQ(sides, (std::set<std::tuple<int, int, int, int, int>>{
                             {0, 0, 200, 100, 1}, {200, 100, 0, 200, 1}, {0, 0, 0, 200, -1}}));
    }
}

TEST(ShapeGeometryTest, FillPairsAndRules) {
    // Rule 1 marks an edge with one fill, 0 an edge with a fill on both sides, and 2 a glyph
    // outline. An expected style index of 0 means that side has no fill.
    struct Case {
        const char* what;
        std::optional<uint32_t> fill0, fill1;
        bool glyph;
        uint8_t rule;
        int leftStyle, rightStyle;  // expected fill A and fill B as style indexes
    } cases[] = {
        {"left only", 1, std::nullopt, false, 1, 1, 0},
        {"right only moves to the left", std::nullopt, 1, false, 1, 1, 0},
        {"two fills", 1, 2, false, 0, 1, 2},
        {"the same fill twice stays a two-fill edge", 2, 2, false, 0, 2, 2},
        {"glyph outline", 1, std::nullopt, true, 2, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ShapeRecord> records = builder::PolygonRecords(kTriangle, 0);
        // The first record carries the style choice for the whole outline. An empty optional
        // leaves that side unselected, which is not the same as writing index 0.
        records[0].fill0 = c.fill0;
        records[0].fill1 = c.fill1;
        ParsedShape p(builder::ShapeStylesAndRecords(32, ShapeDesc{TwoFillsOneLine(), records}), 32);
        p.builder->glyph = c.glyph;
        p.builder->BuildShapeGeometry(true, false);
        const auto edges = p.Edges();
        ASSERT_EQ(edges.size(), 3u);
        for (RasterEdge* e : edges) {
            EXPECT_EQ(e->edgeRule, c.rule);
            EXPECT_EQ(e->fillA, p.builder->fillStyles[c.leftStyle]);
            EXPECT_EQ(e->fillB, p.builder->fillStyles[c.rightStyle]);
        }
    }
}

TEST(ShapeGeometryTest, NoStrokesAndMasks) {
    ShapeDesc shape{TwoFillsOneLine(), builder::PolygonRecords(kTriangle, 1, 1)};
    {
        ParsedShape p(builder::ShapeStylesAndRecords(32, shape), 32);
        p.builder->BuildShapeGeometry(true, true);
        EXPECT_EQ(Count(p).stroke, 0);
        EXPECT_EQ(Count(p).fill, 3);
    }
    {
        // A clip layer: one mask fill at the head of the list takes every fill's place, no strokes.
        ParsedShape p(builder::ShapeStylesAndRecords(32, shape), 32);
        // This has to be set before the build, because the fill is attached to each edge as the
        // edge is made.
        p.builder->asMask = true;
        p.builder->BuildShapeGeometry(true, false);
        ASSERT_NE(p.fills, nullptr);
        EXPECT_EQ(p.fills->kind, kFillMask);
        const auto edges = p.Edges();
        ASSERT_EQ(edges.size(), 3u);
        for (RasterEdge* e : edges) EXPECT_EQ(e->fillA, p.fills);
    }
}

TEST(ShapeGeometryTest, AMoveEndsOneStrokedPathAndStartsAnother) {
    std::vector<ShapeRecord> records = builder::PolygonRecords({{0, 0}, {400, 0}}, 0, 1);
    // The second path asks for no line of its own, so the choice made in the first path stays in
    // force across the move.
    for (const ShapeRecord& r : builder::PolygonRecords({{0, 400}, {400, 400}}, 0, 0)) records.push_back(r);
    ParsedShape p(builder::ShapeStylesAndRecords(32, ShapeDesc{TwoFillsOneLine(), records}), 32);
    p.builder->BuildShapeGeometry(true, false);
    int above = 0, below = 0;
    // Both paths are horizontal and leave no edges themselves, so what is counted is stroke
    // outline. With a width of 40 the outlines lie around y = 0 and y = 400, and 200 separates
    // them cleanly.
    for (RasterEdge* e : p.Edges()) (e->y1 <= 200 ? above : below)++;
    // Both horizontal paths are stroked with the line style the first record chose.
    EXPECT_GT(above, 0);
    EXPECT_EQ(above, below);
}

// ---- morphs ----

MorphDesc Square(uint32_t fill0, uint32_t fill1) {
    // A 1000-twip square that grows to 2000 x 3000, with fill 1 going from red to blue. The
    // arguments choose the fills on the two sides of the start outline.
    MorphDesc m;
    m.styles.fills = {FillStyleDesc::Morph({255, 0, 0}, {0, 0, 255}), FillStyleDesc::Morph({0, 0, 0}, {0, 0, 0})};
    LineStyleDesc line;
    line.width = 0, line.endWidth = 0;
    m.styles.lines = {line};
    m.startRecords = builder::PolygonRecords({{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}}, fill0, 1);
    m.startRecords[0].fill1 = fill1;
    m.endRecords = builder::PolygonRecords({{0, 0}, {2000, 0}, {2000, 3000}, {0, 3000}}, 0);
    // The end outline supplies positions only; which styles apply is decided by the start records.
    m.endRecords[0].fill0.reset();
    return m;
}

// For a vertical side x0 is its column and y1 its bottom, so each pair names one side. Equal pairs
// merge, which is why the caller checks the edge count separately.
std::set<std::pair<int, int>> Tops(const ParsedShape& p) {
    std::set<std::pair<int, int>> out;
    for (RasterEdge* e : p.Edges()) out.insert({e->x0, e->y1});
    return out;
}

TEST(MorphGeometryTest, EveryMorphTagCodeInterpolatesEdgesAndColours) {
    // Ratios run from 0 to 65535. At 32768, halfway, the right side is at 1000 + (2000 - 1000) / 2
    // = 1500 and the bottom at 1000 + (3000 - 1000) / 2 = 2000.
    struct Ratio {
        int32_t ratio;
        int32_t right, bottom;
        uint32_t red, blue;
    } ratios[] = {{0, 1000, 1000, 255, 0}, {32768, 1500, 2000, 128, 128}, {65535, 2000, 3000, 0, 255}};
    for (int code : {46, 68, 81, 84}) {
        for (const Ratio& r : ratios) {
            // Packs both loop values into one number: code 46 at ratio 32768 shows as 4632768.
            // Ratios stay below 100000, so the digits never mix.
            SCOPED_TRACE(code * 100000 + r.ratio);
            ParsedShape p(builder::MorphStylesAndRecords(code, Square(1, 0)), code, TransformMatrix(), 8);
            p.builder->morphRatio = r.ratio;
            p.builder->BuildMorphGeometry();
            const auto edges = p.Edges();
            ASSERT_EQ(edges.size(), 2u);  // the two vertical sides; the horizontal ones make no edges
            EXPECT_EQ(Tops(p), (std::set<std::pair<int, int>>{{0, r.bottom}, {r.right, r.bottom}}));
            FillRecord* fill = edges[0]->fillA;
            EXPECT_EQ(LaneRed(fill->color), r.red);
            EXPECT_EQ(LaneBlue(fill->color), r.blue);
            // A line style of width 0 draws no stroke in a morph.
            for (RasterEdge* e : edges) EXPECT_EQ(e->fillA, p.builder->fillStyles[1]);
        }
    }
}

TEST(MorphGeometryTest, PairingStylesAndCurves) {
    // The same fill on both sides is handed on as a one-fill edge; a lone right fill stays right.
    {
        // This differs from a plain shape, where the same fill on both sides stays a two-fill edge
        // with rule 0.
        ParsedShape p(builder::MorphStylesAndRecords(46, Square(1, 1)), 46);
        p.builder->BuildMorphGeometry();
        for (RasterEdge* e : p.Edges()) {
            EXPECT_EQ(e->edgeRule, 1);
            EXPECT_EQ(e->fillB, nullptr);
        }
    }
    {
        MorphDesc m = Square(0, 2);
        m.startRecords[0].fill0.reset();
        ParsedShape p(builder::MorphStylesAndRecords(46, m), 46);
        p.builder->BuildMorphGeometry();
        // Without this an empty edge list would pass, since the loop below would check nothing.
        ASSERT_FALSE(p.Edges().empty());
        for (RasterEdge* e : p.Edges()) {
            EXPECT_EQ(e->edgeRule, 0);
            EXPECT_EQ(e->fillA, nullptr);
            EXPECT_EQ(e->fillB, p.builder->fillStyles[2]);
        }
    }
    {
        // A straight start edge paired with a curved end edge: the control point comes from the
        // straight edge's midpoint. A move-to between end edges only moves the end pen.
        MorphDesc m;
        m.styles.fills = {FillStyleDesc::Morph({1, 2, 3}, {1, 2, 3})};
        m.startRecords = {ShapeRecord::Styles(1, std::nullopt), ShapeRecord::Line(0, 200)};
        // Curve values are relative: the control point is (100, 100) from the pen, and the end
        // point is (-100, 100) from there, which is (0, 200). Both shapes thus end at the same
        // point, and only the control point moves with the ratio.
        m.endRecords = {ShapeRecord::Move(0, 0), ShapeRecord::Curve(100, 100, -100, 100)};
        ParsedShape p(builder::MorphStylesAndRecords(46, m), 46, TransformMatrix(), 7);
        p.builder->morphRatio = 32768;
        p.builder->BuildMorphGeometry();
        const auto edges = p.Edges();
        ASSERT_EQ(edges.size(), 1u);
        EXPECT_EQ(edges[0]->lineFlag, 0);
        EXPECT_EQ(edges[0]->cx, 50);  // halfway from the line's midpoint (0, 100) to (100, 100)
        EXPECT_EQ(edges[0]->cy, 100);
        EXPECT_EQ(edges[0]->x1, 0);
        EXPECT_EQ(edges[0]->y1, 200);
    }
}

TEST(MorphGeometryTest, AnEndShapeOutsideTheTagDrawsNothing) {
    // The first offset is the largest signed 32-bit value, so adding to it would overflow; the
    // second reads as -1 when taken as signed; the third is simply past the end of the tag. The
    // start shape is intact, but without its partner it makes no edges either.
    for (uint32_t offset : {0x7fffffffu, 0xffffffffu, 100000u}) {
        SCOPED_TRACE(offset);
        MorphDesc m = Square(1, 0);
        m.offsetOverride = offset;
        ParsedShape p(builder::MorphStylesAndRecords(46, m), 46);
        p.builder->BuildMorphGeometry();
        EXPECT_EQ(p.edges, nullptr);
    }
}

// ---- hostile data ----

TEST(HostileShapeTest, EveryTruncationReadsOnlyTheDataThatIsThere) {
    StyleTables styles = TwoFillsOneLine();
    FillStyleDesc g;
    g.type = 0x10;
    g.stops = {{0, {1, 2, 3, 4}}, {255, {5, 6, 7, 8}}};
    styles.fills.push_back(g);
    ShapeDesc shape{styles, builder::PolygonRecords(kTriangle, 1, 1)};
    shape.records.push_back(ShapeRecord::Curve(300, 300, -300, 300));
    const std::vector<uint8_t> whole = builder::ShapeStylesAndRecords(83, shape);
    size_t fullEdges = 0;
    // Runs from no bytes at all up to and including the full length, so the cut falls at each byte
    // of the styles, the gradient and the records.
    for (size_t n = 0; n <= whole.size(); ++n) {
        ParsedShape p(std::vector<uint8_t>(whole.begin(), whole.begin() + n), 83);
        p.builder->BuildShapeGeometry(true, false);
        if (n == whole.size()) {
            fullEdges = p.Edges().size();
        } else {
            EXPECT_LE(p.Edges().size(), 64u);
        }
    }
    // Shows that the uncut data really parses, with more than the triangle's three edges, so the
    // cut-off runs started from a working shape.
    EXPECT_GT(fullEdges, 3u);

    MorphDesc morph = Square(1, 0);
    const std::vector<uint8_t> wholeMorph = builder::MorphStylesAndRecords(84, morph);
    for (size_t n = 0; n <= wholeMorph.size(); ++n) {
        ParsedShape p(std::vector<uint8_t>(wholeMorph.begin(), wholeMorph.begin() + n), 84);
        p.builder->morphRatio = 30000;
        p.builder->BuildMorphGeometry();
        if (n == wholeMorph.size()) {
            EXPECT_EQ(p.Edges().size(), 2u);
        }
    }
}

TEST(HostileShapeTest, CountsAndIndexesBeyondTheData) {
    {
        // 65,535 fill and line styles announced, three present.
        StyleTables styles = TwoFillsOneLine();
        // A count byte of 0xff says that a 16-bit count follows, here 65,535. The real array is
        // then appended without its own one-byte count.
        std::vector<uint8_t> bytes = {0xff, 0xff, 0xff};
        const std::vector<uint8_t> real = builder::StyleArrayBytes(32, styles);
        bytes.insert(bytes.end(), real.begin() + 1, real.end());
        ParsedShape p(bytes, 32);
        ASSERT_TRUE(p.builder->ReadStyleArrays());
        EXPECT_LE(p.builder->fillStyleCount, 4);
        int listed = 0;
        for (FillRecord* f = p.fills; f; f = f->next) ++listed;
        EXPECT_LT(listed, 16);
    }
    {
        // Records without an end: the end of the data ends the shape.
        ShapeDesc shape{TwoFillsOneLine(), builder::PolygonRecords(kTriangle, 1)};
        shape.endRecord = false;
        ParsedShape p(builder::ShapeStylesAndRecords(32, shape), 32);
        p.builder->BuildShapeGeometry(true, false);
        EXPECT_EQ(p.Edges().size(), 3u);
    }
    {
        // Indexes past the tables select nothing.
        StyleTables styles = TwoFillsOneLine();
        // Index 200 needs eight bits to be written whole; in a narrower field it would be cut to
        // some other index and the test would not reach past the tables.
        styles.fillBits = 8;
        styles.lineBits = 8;
        ShapeDesc shape{styles, builder::PolygonRecords(kTriangle, 200, 77)};
        ParsedShape p(builder::ShapeStylesAndRecords(32, shape), 32);
        p.builder->BuildShapeGeometry(true, false);
        EXPECT_EQ(p.edges, nullptr);
    }
}

}  // namespace
}  // namespace tvx
