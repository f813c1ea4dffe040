// The drawing methods' arguments as scripts pass them, read back from the clip's drawn shape.
#include <gtest/gtest.h>

#include "ClipFixture.h"
#include "render/DrawnShape.h"

namespace tvx {
namespace {

class DrawingNativesTest : public ClipFixture {
public:
    const DrawnShape* Shape() { return ClipA()->owner->props->drawnShape; }
    // The last recorded command of a code, or null.
    const DrawCommand* Last(uint32_t code) {
        const DrawnShape* s = Shape();
        for (uint32_t i = s != nullptr ? s->count : 0; i > 0; --i)
            if (s->commands[i - 1].code == code) return &s->commands[i - 1];
        return nullptr;
    }
    int Count(uint32_t code) {
        int n = 0;
        const DrawnShape* s = Shape();
        for (uint32_t i = 0; s != nullptr && i < s->count; ++i) n += s->commands[i].code == code;
        return n;
    }
    static const DrawnGradient* StopsOf(const DrawCommand* c) { return static_cast<const DrawnGradient*>(c->owned[1]); }
};

// beginGradientFill(type, colors, alphas, ratios, matrix, extra...) on a, stops of the given count.
std::string Gradient(const std::string& type, int colors, int alphas, int ratios, const std::string& extra = "",
                     int extraCount = 0, const std::string& matrix = "'a' 1 'b' 0 'c' 0 'd' 1 'tx' 0 'ty' 0 6 makeObject") {
    auto array = [](int n, int step) {
        std::string s;
        for (int i = n - 1; i >= 0; --i) s += std::to_string(i * step % 256) + " ";
        return s + std::to_string(n) + " makeArray ";
    };
    return extra + matrix + " " + array(ratios, 13) + array(alphas, 5) + array(colors, 4099) + "'" + type + "' " +
           std::to_string(5 + extraCount) + " $a 'beginGradientFill' call pop ";
}

class DrawingVersionTest : public DrawingNativesTest, public ::testing::WithParamInterface<int> {};

TEST_P(DrawingVersionTest, FillAndLineArguments) {
    const int version = GetParam();
    BootClips(version);
    Words("50.5 255 2 $a 'beginFill' call pop");
    ASSERT_NE(Last(DrawCommand::kSolidFill), nullptr);
    // Whole percentages before version 8.
    EXPECT_EQ(Last(DrawCommand::kSolidFill)->a[2], version >= 8 ? 12877 : 12750);
    EXPECT_EQ(Last(DrawCommand::kSolidFill)->a[0], 0);
    // Without a colour, beginFill only ends the fill.
    Words("undefined 1 $a 'beginFill' call pop");
    EXPECT_EQ(Last(DrawCommand::kSolidFill)->a[0], 1);
    // Six arguments are only heard from version 8, which reads the spread method.
    int before = Count(DrawCommand::kGradientFill);
    Words(Gradient("linear", 3, 3, 3, "'reflect' ", 1));
    EXPECT_EQ(Count(DrawCommand::kGradientFill), before + (version >= 8 ? 1 : 0));
    if (version >= 8) {
        EXPECT_EQ(Last(DrawCommand::kGradientFill)->a[4], 0x800);
    }
    // 20 stops give 16 from version 8, 8 before.
    Words(Gradient("radial", 20, 20, 20));
    EXPECT_EQ(StopsOf(Last(DrawCommand::kGradientFill))->stopCount, version >= 8 ? 16 : 8);
    // A string colour counts as 0 before version 8 and converts from it.
    Words("'a' 1 'b' 0 'c' 0 'd' 1 'tx' 0 'ty' 0 6 makeObject 0 1 makeArray 100 1 makeArray '255' 1 makeArray "
          "'linear' 5 $a 'beginGradientFill' call pop");
    EXPECT_EQ(StopsOf(Last(DrawCommand::kGradientFill))->colors[0][2], version >= 8 ? 255 : 0);
    Words("0.9 1 $a 'lineStyle' call pop");
    EXPECT_EQ(Last(DrawCommand::kLineStyle)->a[0], 0);
    EXPECT_EQ(Last(DrawCommand::kLineStyle)->a[3], 0);
    Words("undefined 1 $a 'lineStyle' call pop");
    EXPECT_EQ(Last(DrawCommand::kLineStyle)->a[3], 1);
    Words("5 'miter' 'square' 'none' true 100 255 3 8 $a 'lineStyle' call pop");
    EXPECT_EQ(Last(DrawCommand::kLineStyle)->a[0], 60);
    EXPECT_EQ(Last(DrawCommand::kLineStyle)->a[4], version >= 8 ? 0x1 | 0x6 | 0x280 | 0x20 : 0);
    EXPECT_EQ(Last(DrawCommand::kLineStyle)->a[5], version >= 8 ? 5 * 256 : 0);
}

INSTANTIATE_TEST_SUITE_P(Versions, DrawingVersionTest, ::testing::Values(7, 8));

TEST_F(DrawingNativesTest, GradientRequestsThatDrawNothing) {
    BootClips(8);
    Words(Gradient("linear", 3, 3, 2));
    Words(Gradient("Linear", 3, 3, 3));
    Words(Gradient("linear", 3, 3, 3, "", 0, "'matrixType' 'Box' 'x' 0 'y' 0 'w' 10 'h' 10 'r' 0 6 makeObject"));
    Words(Gradient("linear", 3, 3, 3, "", 0, "'matrixType' 'box' 'x' 0 'y' 0 'w' 10 'h' 10 4 makeObject"));
    Words(Gradient("linear", 3, 3, 3, "", 0, "'a' 1 'b' 0 'd' 0 'e' 1 'g' 0 5 makeObject"));
    EXPECT_EQ(Count(DrawCommand::kGradientFill), 0);
    // No argument ends the gradient: a request with no fill and no stops.
    Words("0 $a 'beginGradientFill' call pop");
    ASSERT_EQ(Count(DrawCommand::kGradientFill), 1);
    EXPECT_EQ(Last(DrawCommand::kGradientFill)->a[0], 1);
}

TEST_F(DrawingNativesTest, FocalPointsBoxesAndCoordinates) {
    BootClips(8);
    Words(Gradient("radial", 2, 2, 2, "-2 'linearRGB' 'repeat' ", 3));
    EXPECT_EQ(Last(DrawCommand::kGradientFill)->a[4], 0x1000 | 0x200 | 0x101);
    Words(Gradient("radial", 2, 2, 2, "'linearRGB' 'pad' ", 2));
    EXPECT_EQ(Last(DrawCommand::kGradientFill)->a[4], 0x200);
    Words(Gradient("linear", 2, 2, 2, "", 0, "'matrixType' 'box' 'x' 10 'y' 20 'w' 100 'h' 50 'r' 0 6 makeObject"));
    const auto* m = static_cast<const TransformMatrix*>(Last(DrawCommand::kGradientFill)->owned[0]);
    // The gradient square (1638.4 pixels) scaled to the box and centred on it.
    EXPECT_NEAR(m->GetA(), 100 / 1638.4, 1e-6);
    EXPECT_NEAR(m->GetD(), 50 / 1638.4, 1e-6);
    EXPECT_EQ(m->tx, 1200);
    EXPECT_EQ(m->ty, 900);
    Words("0 0 / 1.06 2 $a 'moveTo' call pop 1000000000000.0 -1000000000000.0 2 $a 'lineTo' call pop");
    const DrawCommand* move = Last(DrawCommand::kMoveTo);
    EXPECT_EQ(move->a[0], 21);
    EXPECT_EQ(move->a[1], 0);
}

TEST_F(DrawingNativesTest, ScaleNineGrid) {
    BootClips(8);
    CheckWords({
        {"", "$a .scale9Grid", "undefined"},
        {"$a 'scale9Grid' 'x' 1 'y' 2 'width' 30 'height' 40 4 makeObject set", "$a .scale9Grid .width", "number:30"},
        {"", "$a .scale9Grid .y", "number:2"},
        {"$a 'scale9Grid' 'x' 1 1 makeObject set", "$a .scale9Grid", "undefined"},
    });
}

// The setter answers whether the grid applies to the clip as it stands: content around the grid on
// every side, and a matrix that only scales by positive factors.
TEST_F(DrawingNativesTest, ScaleNineGridSetterAnswersWhetherTheGridApplies) {
    BootClips(8);
    Words("'set9' 13 901 2 'ASnative' callf setvar $a 'set9' $set9 set");
    auto grid = [](int x, int y, int w, int h) {
        return "'r' 'x' " + std::to_string(x) + " 'y' " + std::to_string(y) + " 'width' " + std::to_string(w) +
               " 'height' " + std::to_string(h) + " 4 makeObject 1 $a 'set9' call setvar";
    };
    CheckWords({
        // Nothing drawn yet: no content for a grid.
        {grid(10, 10, 80, 80), "$r", "bool:false"},
        {"0 1 $a 'beginFill' call pop 0 0 2 $a 'moveTo' call pop 0 100 2 $a 'lineTo' call pop "
         "100 100 2 $a 'lineTo' call pop 100 0 2 $a 'lineTo' call pop 0 $a 'endFill' call pop " +
             grid(10, 10, 80, 80),
         "$r", "bool:true"},
        {"$a '_xscale' 300 set " + grid(10, 10, 80, 80), "$r", "bool:true"},
        // A margin of zero, a grid past the content, or no rectangle at all.
        {grid(0, 10, 90, 80), "$r", "bool:false"},
        {grid(10, 10, 95, 80), "$r", "bool:false"},
        {"'r' 1 1 $a 'set9' call setvar", "$r", "bool:false"},
        // Mirrored or rotated clips ignore their grid, though it is kept.
        {"$a '_xscale' -100 set " + grid(10, 10, 80, 80), "$r", "bool:false"},
        {"", "$a .scale9Grid .width", "number:80"},
        {"$a '_xscale' 100 set $a '_rotation' 30 set " + grid(10, 10, 80, 80), "$r", "bool:false"},
    });
}

}  // namespace
}  // namespace tvx
