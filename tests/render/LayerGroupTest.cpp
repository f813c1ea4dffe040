// Blend groups in the rasterizer, against a reference that composites the same rectangles layer
// by layer at every sub-sample: a group is laid together first, then transformed and blended
// once; alpha and erase need an alpha target; groups nest.
#include <gtest/gtest.h>

#include <functional>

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
void AddTree(PaintScene& scene, const Node& node, LayerStack* parent) {
    if (!node.isGroup) {
        FillRecord* f = scene.NewFill(kFillSolid);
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
    for (const Node& c : node.children) AddTree(scene, c, &s);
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

}  // namespace
}  // namespace tvx
