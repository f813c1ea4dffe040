// Blend groups in the rasterizer, against a reference that composites the same rectangles layer
// by layer at every sub-sample: a group is laid together first, then transformed and blended
// once; alpha and erase need an alpha target; groups nest.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "PaintScene.h"
#include "render/LayerStack.h"
#include "render/PixelBlend.h"

namespace tvx {
namespace {

using testing::PaintScene;
using testing::Point2;

struct Box {
    double x0, y0, x1, y1;  // pixels
    PixelLanes color;
    // Edges land on whole sub-pixels of the scale.
    bool Has(double x, double y, int scale) const {
        auto r = [scale](double v) { return double(std::lround(v * scale)) / scale; };
        return x >= r(x0) && x < r(x1) && y >= r(y0) && y < r(y1);
    }
    std::vector<Point2> Polygon() const { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }
};

// A tree of groups: a node is either a box or a group with a blend state, an optional colour
// transform and children drawn in order.
struct Node {
    Box box{};
    bool isGroup = false;
    uint8_t state = kBlendNormal;
    ColorTransformRecord transform;
    std::vector<Node> children;
};

// Draws the tree as the display walk would: each group takes a level and a layer number; each box
// adds a plain level of its own.
// With `reused`, the boxes take its fills in order instead of new ones (a later pass of the same
// scene); without, the new fills are appended to `made` when given.
void AddTree(PaintScene& scene, const Node& node, LayerStack* parent, std::vector<FillRecord*>* made = nullptr,
             const FillRecord* const* reused = nullptr, size_t* next = nullptr) {
    if (!node.isGroup) {
        FillRecord* f = reused ? const_cast<FillRecord*>(reused[(*next)++]) : scene.NewFill(kFillSolid);
        if (made && !reused) made->push_back(f);
        f->color = node.box.color;
        f->transparent = LaneAlpha(f->color) < 255;
        if (!parent) {
            scene.Add(f, node.box.Polygon());
            return;
        }
        LayerStack s;
        s.Assign(*parent);
        s.states[s.count] = kBlendNormal;
        s.cells[s.count] = nullptr;
        ++s.count;
        const int s0 = scene.renderer.scale;
        std::vector<Point2> p = node.box.Polygon();
        for (Point2& q : p) q = {q.x * s0, q.y * s0};
        scene.edges.emplace_back().AddContour(testing::Polygon(p), f, nullptr, kEdgeRuleOneFill);
        scene.renderer.AddShape(scene.edges.back().head, f, nullptr, &s);
        s.FreeCells();
        return;
    }
    LayerStack s;
    if (parent) s.Assign(*parent);
    const int top = s.count++;
    s.states[top] = node.state;
    s.cells[top] = nullptr;
    if (node.transform.flags) s.SetCell(top, &node.transform);
    scene.renderer.NextLayer(&s);
    for (const Node& c : node.children) AddTree(scene, c, &s, made, reused, next);
    s.FreeCells();
}

// The tree composited at one sample point onto dest, layer by layer.
// Group buffers always keep alpha; the stage keeps it only when it is an alpha target.
PixelLanes Reference(const Node& node, double x, double y, PixelLanes dest, bool alphaTarget, int scale) {
    if (!node.isGroup) return node.box.Has(x, y, scale) ? LanesOver(node.box.color, dest) : dest;
    // A group acts only where one of its boxes is drawn.
    std::function<bool(const Node&)> covers = [&](const Node& n) {
        if (!n.isGroup) return n.box.Has(x, y, scale);
        for (const Node& c : n.children)
            if (covers(c)) return true;
        return false;
    };
    if (!covers(node)) return dest;
    PixelLanes group = 0;
    for (const Node& c : node.children) group = Reference(c, x, y, group, true, scale);
    if (node.transform.flags) {
        LayerStack s;
        s.count = 1;
        s.SetCell(0, &node.transform);
        s.PrepareTable(0);
        TransformPixelRow(*s.cells[0]->table, &group, 1);
        s.FreeCells();
    }
    if (!alphaTarget && (node.state == kBlendAlpha || node.state == kBlendErase)) return dest;
    return node.state < kBlendLayer ? LanesOver(group, dest) : BlendPixels(group, dest, node.state);
}

Node BoxNode(double x0, double y0, double x1, double y1, PixelLanes c) {
    Node n;
    n.box = {x0, y0, x1, y1, c};
    return n;
}
Node Group(uint8_t state, std::vector<Node> children) {
    Node n;
    n.isGroup = true;
    n.state = state;
    n.children = std::move(children);
    return n;
}

const PixelLanes kWhite = MakePixelLanes(255, 255, 255, 255);
const PixelLanes kRed = MakePixelLanes(40, 30, 220, 255), kBlue = MakePixelLanes(200, 90, 20, 255);
const PixelLanes kHalfGreen = MakePixelLanes(10, 100, 20, 128);

// Renders the tree over a white background and compares every pixel with the reference, averaged
// over the sub-samples that the rasterizer takes at its scale.
void ExpectMatchesReference(const Node& tree, int scale, bool alphaTarget, const char* name) {
    constexpr int kW = 32, kH = 24;
    PaintScene scene(kW, kH, scale);
    scene.renderer.alphaTarget = alphaTarget;
    FillRecord* background = scene.NewFill(kFillSolid);
    background->color = kWhite;
    scene.Add(background);
    AddTree(scene, tree, nullptr);
    scene.Draw();
    int misses = 0;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            PixelLanes sum = 0;
            for (int sy = 0; sy < scale; ++sy)
                for (int sx = 0; sx < scale; ++sx)
                    sum += Reference(tree, x + double(sx) / scale, y + double(sy) / scale, kWhite, alphaTarget, scale);
            const PixelLanes expected = LanesShiftRight(sum, 2 * ScaleShift(scale));
            if (PackLanesToPixel(expected) != scene.Pixel(x, y) && misses++ < 4)
                ADD_FAILURE() << name << " scale " << scale << " at " << x << "," << y << ": "
                              << std::hex << scene.Pixel(x, y) << " expected " << PackLanesToPixel(expected);
        }
    }
}

// Two overlapping boxes in a multiply group: the group is laid together first and multiplied
// once, so the overlap shows the upper colour multiplied by white, not the two multiplied.
TEST(LayerGroupTest, AMultiplyGroupCompositesOnce) {
    const Node tree = Group(kBlendMultiply, {BoxNode(4, 4, 20, 16, kRed), BoxNode(12.5, 8.25, 28, 22, kBlue)});
    for (int scale : {1, 4}) ExpectMatchesReference(tree, scale, false, "multiply");
    // The overlap is the blue box alone.
    PaintScene scene(32, 24, 1);
    FillRecord* background = scene.NewFill(kFillSolid);
    background->color = kWhite;
    scene.Add(background);
    AddTree(scene, tree, nullptr);
    scene.Draw();
    EXPECT_EQ(scene.Pixel(15, 12), PackLanesToPixel(kBlue));
}

// A group faded to half as a whole: the boxes do not show through each other.
TEST(LayerGroupTest, AGroupTransformAppliesToTheWhole) {
    Node tree = Group(kBlendLayer, {BoxNode(4, 4, 20, 16, kRed), BoxNode(12.5, 8.25, 28, 22, kBlue)});
    tree.transform.alphaMultiplier = 128;
    tree.transform.UpdateFlags();
    for (int scale : {1, 4}) ExpectMatchesReference(tree, scale, false, "faded");
    // A transparent pixel of a group stays transparent under an alpha-adding transform.
    Node added = Group(kBlendLayer, {BoxNode(4, 4, 10, 10, kHalfGreen)});
    added.transform.alphaAdder = 200;
    added.transform.UpdateFlags();
    ExpectMatchesReference(added, 1, false, "alpha adder");
}

// Alpha and erase straight onto a target without alpha change nothing, and with an alpha target
// act on it; inside a layer group they act on the group's own transparent buffer either way.
TEST(LayerGroupTest, AlphaAndEraseNeedAnAlphaTarget) {
    for (uint8_t state : {kBlendAlpha, kBlendErase}) {
        const Node direct = Group(state, {BoxNode(8, 6, 18.5, 14.25, kHalfGreen)});
        const Node inLayer = Group(kBlendLayer, {BoxNode(2, 2, 30, 20, kRed), direct});
        for (int scale : {1, 4}) {
            for (bool alphaTarget : {false, true}) {
                ExpectMatchesReference(direct, scale, alphaTarget, "direct");
                ExpectMatchesReference(inLayer, scale, alphaTarget, "in a layer");
            }
        }
    }
    // Erasing a hole in a layer lets the white below show; erasing the stage of a target without
    // alpha leaves it alone.
    for (bool alphaTarget : {false, true}) {
        PaintScene scene(8, 8, 1);
        scene.renderer.alphaTarget = alphaTarget;
        FillRecord* background = scene.NewFill(kFillSolid);
        background->color = kRed;
        scene.Add(background);
        AddTree(scene, Group(kBlendLayer, {BoxNode(0, 0, 8, 4, kBlue), Group(kBlendErase, {BoxNode(2, 2, 4, 6, kBlue)})}),
                nullptr);
        AddTree(scene, Group(kBlendErase, {BoxNode(6, 6, 8, 8, kBlue)}), nullptr);
        scene.Draw();
        EXPECT_EQ(scene.Pixel(3, 3), PackLanesToPixel(kRed));
        EXPECT_EQ(scene.Pixel(1, 1), PackLanesToPixel(kBlue));
        EXPECT_EQ(scene.Pixel(7, 7), alphaTarget ? 0u : PackLanesToPixel(kRed));
    }
}

// Nested groups of several modes, translucent members and a normal group in between, at both
// scales: the span path and the per-pixel path match the reference.
TEST(LayerGroupTest, NestedGroupsMatchLayerByLayerCompositing) {
    Node inner = Group(kBlendScreen, {BoxNode(6, 3, 14.5, 19, kBlue), BoxNode(10, 10.75, 25, 15, kHalfGreen)});
    Node normal = Group(kBlendNormal, {BoxNode(20, 2, 30, 9.5, kRed)});
    Node tree = Group(kBlendDifference, {BoxNode(1, 1, 18, 12, kHalfGreen), inner, normal,
                                         Group(kBlendHardlight, {BoxNode(3.5, 14, 29, 23, kRed)})});
    tree.transform.redMultiplier = 200;
    tree.transform.blueAdder = 30;
    tree.transform.UpdateFlags();
    for (int scale : {1, 2, 4}) ExpectMatchesReference(tree, scale, false, "nested");
}

// Two passes of one renderer (the second reads what the first left) on a 32 x 24 target of the
// format, by the plain or the vector forms: the bytes after each pass. Without `second`, the
// second pass draws the first one's fills again.
constexpr int kPassW = 32, kPassH = 24;
struct TwoPasses {
    std::vector<uint8_t> bytes[2];
};
TwoPasses DrawTwice(const std::vector<Node>& first, int format, int scale, bool vector,
                    const std::vector<Node>* second = nullptr) {
    PaintScene scene(kPassW, kPassH, scale, vector, format, 0);
    scene.renderer.alphaTarget = format == 8;
    std::vector<FillRecord*> made;
    TwoPasses out;
    for (int pass = 0; pass < 2; ++pass) {
        size_t next = 0;
        const bool again = pass == 1 && !second;
        for (const Node& n : pass && second ? *second : first)
            AddTree(scene, n, nullptr, &made, again ? made.data() : nullptr, &next);
        scene.Draw();
        out.bytes[pass] = scene.Bytes();
    }
    return out;
}

// A multiply group and a faded layer group over plain fills that leave part of the stage bare,
// drawn twice on 32-bit, opaque 32-bit and 5-6-5 targets: both forms give the same bytes, and
// wherever every sub-sample is covered the pixel is the layer-by-layer composite over what the
// target held (a fresh opaque target reads as opaque white, a fresh premultiplied one as nothing).
// Pixels that a group covers in some sub-rows only must let the destination through only the
// uncovered ones, also where the destination is translucent; over columns of different colours
// left by a first pass each pixel reads its own.
TEST(LayerGroupTest, GroupsOverOtherFillsMatchTheReferenceInBothForms) {
    Node faded = Group(kBlendLayer, {BoxNode(2, 12, 16, 23.5, kHalfGreen), BoxNode(8.25, 1, 30, 10, kRed)});
    faded.transform.alphaMultiplier = 160;
    faded.transform.greenAdder = 40;
    faded.transform.UpdateFlags();
    const std::vector<Node> nodes = {
        BoxNode(0, 0, 24, 18, MakePixelLanes(180, 200, 120, 255)), BoxNode(10, 6, 30, 22, kHalfGreen),
        Group(kBlendMultiply,
              {BoxNode(4, 4, 20, 16, kRed), BoxNode(12.5, 8.25, 28, 22, kBlue), BoxNode(28.25, 18.25, 29.75, 21.5, kRed)}),
        faded};
    std::vector<Node> columnList;
    for (int x = 0; x < kPassW; ++x) {
        const uint32_t a = x % 3 ? 255 : 90;
        columnList.push_back(BoxNode(x, 0, x + 1, kPassH, MakePixelLanes(uint32_t(37 * x) % 256 * (a + 1) >> 8,
                                                                        uint32_t(90 + 29 * x) % 256 * (a + 1) >> 8, 200 * (a + 1) >> 8, a)));
    }
    const std::vector<Node>& columns = columnList;
    std::function<bool(const Node&, double, double, int)> covers = [&](const Node& n, double x, double y, int scale) {
        if (!n.isGroup) return n.box.Has(x, y, scale);
        for (const Node& c : n.children)
            if (covers(c, x, y, scale)) return true;
        return false;
    };
    for (int format : {5, 7, 8}) {
        const bool alpha = format == 8;
        const size_t bytesPerPixel = format == 5 ? 2 : 4;
        for (int scale : {1, 2, 4}) {
          for (const std::vector<Node>* first : {&nodes, &columns}) {
            const std::vector<Node>* passes[2] = {first, &nodes};
            const TwoPasses forms[2] = {DrawTwice(*first, format, scale, false, passes[1]),
                                        DrawTwice(*first, format, scale, true, passes[1])};
            for (int pass = 0; pass < 2; ++pass)
                EXPECT_EQ(forms[0].bytes[pass], forms[1].bytes[pass]) << "format " << format << " scale " << scale << " pass " << pass;
            auto pixelAt = [&](const std::vector<uint8_t>& bytes, int x, int y) {
                uint32_t v = 0;
                std::memcpy(&v, bytes.data() + size_t(y) * (bytes.size() / kPassH) + size_t(x) * bytesPerPixel, bytesPerPixel);
                return v;
            };
            // What the target holds, as lanes, and lanes as the target stores them.
            auto read = [&](uint32_t v) {
                if (format == 5) return MakePixelLanes(WidenFiveBits(v), WidenSixBits(v >> 5), WidenFiveBits(v >> 11), 255);
                return alpha ? UnpackPixelToLanes(v) : UnpackPixelToLanes(v | 0xff000000u);
            };
            auto store = [&](PixelLanes c) {
                if (format == 5) return uint32_t(((LaneRed(c) & 0xf8) << 8) | ((LaneGreen(c) & 0xfc) << 3) | LaneBlue(c) >> 3);
                return PackLanesToPixel(c) & (alpha ? 0xffffffffu : 0xffffffu);
            };
            // A pixel split between runs lays their average over the destination in one step, which
            // rounds the destination's share apart from compositing each sample: a step of the
            // stored field either way.
            auto near = [&](uint32_t got, uint32_t expected) {
                static constexpr int kFields565[3][2] = {{0, 5}, {5, 6}, {11, 5}};
                for (int k = 0; k < (format == 5 ? 3 : 4); ++k) {
                    const int shift = format == 5 ? kFields565[k][0] : 8 * k;
                    const uint32_t mask = format == 5 ? (1u << kFields565[k][1]) - 1 : 0xff;
                    if (std::abs(int(got >> shift & mask) - int(expected >> shift & mask)) > 1) return false;
                }
                return true;
            };
            for (int vector = 0; vector < 2; ++vector) {
                int misses = 0;
                for (int pass = 0; pass < 2; ++pass) {
                    for (int y = 0; y < kPassH; ++y) {
                        for (int x = 0; x < kPassW; ++x) {
                            const PixelLanes before = pass ? read(pixelAt(forms[vector].bytes[0], x, y)) : alpha ? 0 : kWhite;
                            PixelLanes sum = 0;
                            bool whole = true;
                            for (int sy = 0; sy < scale; ++sy) {
                                for (int sx = 0; sx < scale; ++sx) {
                                    const double px = x + double(sx) / scale, py = y + double(sy) / scale;
                                    PixelLanes c = before;
                                    bool any = false;
                                    for (const Node& n : *passes[pass]) {
                                        any = any || covers(n, px, py, scale);
                                        c = Reference(n, px, py, c, alpha, scale);
                                    }
                                    whole = whole && any;
                                    sum += c;
                                }
                            }
                            if (!whole) continue;
                            const uint32_t expected = store(LanesShiftRight(sum, 2 * ScaleShift(scale)));
                            uint32_t got = pixelAt(forms[vector].bytes[pass], x, y);
                            if (format == 7) got &= 0xffffff;
                            if (!near(got, expected) && misses++ < 4)
                                ADD_FAILURE() << (vector ? "vector" : "plain") << " format " << format << " scale " << scale
                                              << " pass " << pass << " at " << x << "," << y << ": " << std::hex << got
                                              << " expected " << expected;
                        }
                    }
                }
            }
          }
        }
    }
}

// Random scenes of plain boxes and groups of every stage mode, some faded, drawn twice on each
// target: both forms give the same bytes, including pixels so thinly covered that they average to
// nothing on a fresh target.
TEST(LayerGroupTest, RandomGroupScenesGiveTheSameBytesInBothForms) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> quarterX(-8, 136), quarterY(-8, 104);
    auto color = [&] {
        const uint32_t a = byte(rng) < 100 ? 255 : uint32_t(byte(rng));
        auto lane = [&] { return uint32_t(byte(rng)) * (a + 1) >> 8; };
        const uint32_t b = lane(), g = lane(), r = lane();
        return MakePixelLanes(b, g, r, a);
    };
    auto box = [&] {
        int x0 = quarterX(rng), x1 = quarterX(rng), y0 = quarterY(rng), y1 = quarterY(rng);
        if (x0 > x1) std::swap(x0, x1);
        if (y0 > y1) std::swap(y0, y1);
        return BoxNode(x0 / 4.0, y0 / 4.0, (x1 + 1) / 4.0, (y1 + 1) / 4.0, color());
    };
    int differing = 0;
    for (int trial = 0; trial < 160; ++trial) {
        std::vector<Node> nodes;
        for (int i = 0; i < 3; ++i) {
            if (byte(rng) < 128) {
                nodes.push_back(box());
                continue;
            }
            uint8_t state = uint8_t(kBlendLayer + byte(rng) % 13);
            if (state == kBlendAlpha || state == kBlendErase) state = kBlendMultiply;
            Node g = Group(state, {box(), box()});
            if (byte(rng) < 128) {
                g.transform.alphaMultiplier = int16_t(byte(rng));
                g.transform.redAdder = int16_t(byte(rng) - 128);
                g.transform.UpdateFlags();
            }
            nodes.push_back(g);
        }
        for (int format : {5, 7, 8}) {
            for (int scale : {1, 2, 4}) {
                const TwoPasses plain = DrawTwice(nodes, format, scale, false), vector = DrawTwice(nodes, format, scale, true);
                for (int pass = 0; pass < 2; ++pass) {
                    if (plain.bytes[pass] != vector.bytes[pass] && differing++ < 4)
                        ADD_FAILURE() << "trial " << trial << " format " << format << " scale " << scale << " pass " << pass;
                }
            }
        }
    }
    EXPECT_EQ(differing, 0);
}

}  // namespace
}  // namespace tvx
