// Rectangle, Point and Matrix of tavro.geom: the script classes of the class-definition movie, checked
// against the worked examples and against affine maps computed here.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "GlobalsFixture.h"
#include "ScriptWords.h"
#include "core/TransformMatrix.h"
#include "script/NativeCall.h"
#include "script/ObjectReaders.h"

namespace tvx {
namespace {

using builder::ActionAssembler;
using builder::EmitWords;

// Builds small stack programs as text, runs them in a booted player and compares the results with
// expected strings or with affine maps computed in C++. The helpers return words that push a new
// rectangle, point or matrix, so they can be joined into longer programs; numbers carry 17
// significant digits, enough for a double to survive the trip through text. Table tests boot and
// evaluate in one fixture call, while the large matrix test gathers its operations into one
// program, runs it once and reads variables back. The last tests reach the classes from native
// code and read plain script objects as matrices.
std::string Num(double x) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", x);
    return text;
}
// Words that make a new instance of a geometry class from the numbers given.
std::string New(const char* cls, const std::vector<double>& args) {
    // Arguments go on the stack last first, so that the first one ends on top, under the count:
    // Rect(1, 2, 3, 4) becomes "4 3 2 1 4 $tavro .geom 'Rectangle' new ". The trailing space lets
    // callers append more words directly.
    std::string w;
    for (size_t i = args.size(); i-- > 0;) w += Num(args[i]) + " ";
    return w + std::to_string(args.size()) + " $tavro .geom '" + cls + "' new ";
}
std::string Rect(double x, double y, double w, double h) { return New("Rectangle", {x, y, w, h}); }
std::string Pt(double x, double y) { return New("Point", {x, y}); }
std::string Mat(const std::vector<double>& m) { return New("Matrix", m); }

class GeometryTest : public GlobalsFixture {
public:
    // Each case holds setup words, an expression and the expected description of its value. The
    // boot comes first, so a test that must prepare the level between the boot and the words calls
    // Boot and CheckWords itself.
    void Check(const std::vector<WordCase>& cases) {
        Boot(8);
        CheckWords(cases);
    }
};

// A call takes its arguments, their count, the object and then the method name. An object just
// made by "new" is already on top, so "2 swap" slips the count beneath it. Where two rectangles
// are written, the first is the argument and the second the receiver. Arguments read backwards: "5
// 10" asks about the point (10, 5), which lies on the excluded right edge.
TEST_F(GeometryTest, RectangleMembers) {
    // No arguments at all gives four zeros, whereas a single argument leaves the other members
    // undefined; the cases keep the two apart, and both count as empty.
    const std::string empty = "0 $tavro .geom 'Rectangle' new ";
    // Moving an edge keeps the opposite one: left 10 to 5 turns width 20 into 25, and top 10 to 30
    // uses up the whole height of 20. Inflating by (1, 2) moves the corner by that much and grows
    // the size by twice it, so 10 by 10 becomes 12 by 14.
    Check({
        {"", empty + "0 swap 'toString' call", "string:(x=0, y=0, w=0, h=0)"},
        {"", empty + "0 swap 'isEmpty' call", "bool:true"},
        {"", "1 1 $tavro .geom 'Rectangle' new .y", "undefined"},
        {"", "1 1 $tavro .geom 'Rectangle' new 0 swap 'isEmpty' call", "bool:true"},
        {"", Rect(1, 2, 3, 4) + "0 swap 'toString' call", "string:(x=1, y=2, w=3, h=4)"},
        {"", "0 0 " + Rect(0, 0, 10, 10) + "2 swap 'contains' call", "bool:true"},
        {"", "5 9.99 " + Rect(0, 0, 10, 10) + "2 swap 'contains' call", "bool:true"},
        {"", "5 10 " + Rect(0, 0, 10, 10) + "2 swap 'contains' call", "bool:false"},
        // (0, 10): the bottom edge is outside.
        {"", "10 0 " + Rect(0, 0, 10, 10) + "2 swap 'contains' call", "bool:false"},
        {"", Rect(0, 0, 10, 10) + "1 " + Rect(0, 0, 10, 10) + "'containsRectangle' call", "bool:true"},
        {"", Rect(1, 1, 20, 2) + "1 " + Rect(0, 0, 10, 10) + "'containsRectangle' call", "bool:false"},
        // The right edge stays where it was.
        {"'s' " + Rect(10, 10, 20, 20) + "setvar $s 'left' 5 set", "0 $s 'toString' call",
         "string:(x=5, y=10, w=25, h=20)"},
        {"'s' " + Rect(10, 10, 20, 20) + "setvar $s 'top' 30 set", "0 $s 'toString' call",
         "string:(x=10, y=30, w=20, h=0)"},
        {"'s' " + Rect(10, 10, 20, 20) + "setvar $s 'bottomRight' " + Pt(40, 50) + "set",
         "0 $s 'toString' call", "string:(x=10, y=10, w=30, h=40)"},
        {"'s' " + Rect(10, 10, 20, 20) + "setvar $s 'topLeft' " + Pt(0, 5) + "set", "0 $s 'toString' call",
         "string:(x=0, y=5, w=30, h=25)"},
        {"", Rect(1, 2, 3, 4) + ".bottomRight 0 swap 'toString' call", "string:(x=4, y=6)"},
        {"", Rect(1, 2, 3, 4) + ".size 0 swap 'toString' call", "string:(x=3, y=4)"},
        {"", Rect(1, 2, 3, 4) + ".right", "number:4"},
        {"'s' " + Rect(0, 0, 10, 10) + "setvar 2 1 2 $s 'inflate' call pop", "0 $s 'toString' call",
         "string:(x=-1, y=-2, w=12, h=14)"},
        // Script addition joins a string.
        {"'s' " + Rect(0, 0, 1, 1) + "setvar 2 '1' 2 $s 'offset' call pop", "$s .x", "string:01"},
        {"", Rect(1, 2, 3, 4) + "1 " + Rect(1, 2, 3, 4) + "'equals' call", "bool:true"},
        {"", "'x' 1 'y' 2 'width' 3 'height' 4 4 makeObject 1 " + Rect(1, 2, 3, 4) + "'equals' call",
         "bool:false"},
    });
}

// An empty intersection comes back as all zeros, not as a sliver at the touching edge. A union
// skips an empty operand instead of stretching to its origin. Otherwise it spans both: (0, 1, 2,
// 2) with (5, 5, 1, 1) reaches from 0 to 6 across and from 1 to 6 down, hence w=6 and h=5.
TEST_F(GeometryTest, RectangleIntersectionAndUnion) {
    Check({
        {"", Rect(5, 5, 10, 10) + "1 " + Rect(0, 0, 10, 10) + "'intersection' call 0 swap 'toString' call",
         "string:(x=5, y=5, w=5, h=5)"},
        // Touching edges meet in a width of 0: empty.
        {"", Rect(10, 0, 5, 5) + "1 " + Rect(0, 0, 10, 10) + "'intersection' call 0 swap 'toString' call",
         "string:(x=0, y=0, w=0, h=0)"},
        {"", Rect(10, 0, 5, 5) + "1 " + Rect(0, 0, 10, 10) + "'intersects' call", "bool:false"},
        {"", Rect(9, 9, 5, 5) + "1 " + Rect(0, 0, 10, 10) + "'intersects' call", "bool:true"},
        {"", "0 $tavro .geom 'Rectangle' new 1 " + Rect(1, 2, 3, 4) + "'union' call 0 swap 'toString' call",
         "string:(x=1, y=2, w=3, h=4)"},
        {"", Rect(5, 5, 1, 1) + "1 " + Rect(0, 1, 2, 2) + "'union' call 0 swap 'toString' call",
         "string:(x=0, y=1, w=6, h=5)"},
    });
}

// Assigning length changes nothing. Normalizing (3, 4) to 10 multiplies by 10 / 5, and a zero
// vector stays zero. The interpolation factor weighs the first point, which is the one written
// last here: a factor of 1 returns (0, 0), not (10, 20).
TEST_F(GeometryTest, PointMembers) {
    Check({
        {"", "0 $tavro .geom 'Point' new 0 swap 'toString' call", "string:(x=0, y=0)"},
        {"", "3 1 $tavro .geom 'Point' new .y", "undefined"},
        {"'s' " + Pt(3, 4) + "setvar $s 'length' 10 set", "0 $s 'toString' call", "string:(x=3, y=4)"},
        {"", Pt(3, 4) + ".length", "number:5"},
        {"'s' " + Pt(0, 0) + "setvar 1 1 $s 'normalize' call pop", "0 $s 'toString' call", "string:(x=0, y=0)"},
        {"'s' " + Pt(3, 4) + "setvar 5 1 $s 'normalize' call pop", "0 $s 'toString' call", "string:(x=3, y=4)"},
        {"'s' " + Pt(3, 4) + "setvar 10 1 $s 'normalize' call pop", "0 $s 'toString' call", "string:(x=6, y=8)"},
        {"", "0.5 " + Pt(10, 20) + Pt(0, 0) + "3 $tavro .geom .Point 'interpolate' call 0 swap 'toString' call",
         "string:(x=5, y=10)"},
        {"", "1 " + Pt(10, 20) + Pt(0, 0) + "3 $tavro .geom .Point 'interpolate' call 0 swap 'toString' call",
         "string:(x=0, y=0)"},
        {"", Pt(3, 4) + Pt(0, 0) + "2 $tavro .geom .Point 'distance' call", "number:5"},
        {"", "0 2 2 $tavro .geom .Point 'polar' call 0 swap 'toString' call", "string:(x=2, y=0)"},
        {"", Pt(1, 2) + "1 " + Pt(10, 20) + "'subtract' call 0 swap 'toString' call", "string:(x=9, y=18)"},
        {"", Pt(1, 2) + "1 " + Pt(10, 20) + "'add' call 0 swap 'toString' call", "string:(x=11, y=22)"},
        {"", Pt(1, 2) + "1 " + Pt(1, 2) + "'equals' call", "bool:true"},
        {"", Pt(1, 3) + "1 " + Pt(1, 2) + "'equals' call", "bool:false"},
    });
}

// Inverting {2, 0, 0, 4, 10, 20} gives tx = -(0.5 * 10) and ty = -(0.25 * 20), both -5. The
// singular case has determinant 1 * 4 - 2 * 2 = 0 and loses its translation too. A gradient box
// without offsets is centred on half its size, so 100 by 50 gives tx=50 and ty=25.
TEST_F(GeometryTest, MatrixExamples) {
    Check({
        {"", "0 $tavro .geom 'Matrix' new 0 swap 'toString' call", "string:(a=1, b=0, c=0, d=1, tx=0, ty=0)"},
        {"'s' " + Mat({2, 0, 0, 4, 10, 20}) + "setvar 0 $s 'invert' call pop", "0 $s 'toString' call",
         "string:(a=0.5, b=0, c=0, d=0.25, tx=-5, ty=-5)"},
        // A singular matrix inverts to the identity.
        {"'s' " + Mat({1, 2, 2, 4, 5, 5}) + "setvar 0 $s 'invert' call pop", "0 $s 'toString' call",
         "string:(a=1, b=0, c=0, d=1, tx=0, ty=0)"},
        {"'s' " + Mat({}) + "setvar 3 2 2 $s 'createBox' call pop", "0 $s 'toString' call",
         "string:(a=2, b=0, c=0, d=3, tx=0, ty=0)"},
        {"'s' " + Mat({}) + "setvar 50 100 2 $s 'createGradientBox' call pop", "0 $s 'toString' call",
         "string:(a=" + Num(100 / 1638.4) + ", b=0, c=0, d=" + Num(50 / 1638.4) + ", tx=50, ty=25)"},
        // An undefined that is passed stays undefined.
        {"'s' " + Mat({}) + "setvar undefined 0 3 2 4 $s 'createBox' call pop", "$s .tx", "undefined"},
    });
}

// Affine maps as the script classes compute them, next to the same maps computed here.
struct Affine {
    // A point maps to x' = a * x + c * y + tx and y' = b * x + d * y + ty. The order matches the
    // Matrix constructor's arguments, so brace lists can serve both.
    double a, b, c, d, tx, ty;
};
// The translation of m passes through n as well: (10, -4) followed by a scale of 3 and 0.5 becomes
// (30, -2).
Affine Then(const Affine& m, const Affine& n) {  // m followed by n
    return {m.a * n.a + m.b * n.c, m.a * n.b + m.b * n.d, m.c * n.a + m.d * n.c,
            m.c * n.b + m.d * n.d, m.tx * n.a + m.ty * n.c + n.tx, m.tx * n.b + m.ty * n.d + n.ty};
}
// Needs a nonzero determinant; unlike the script class, it has no identity fallback for a singular
// matrix.
Affine Inverse(const Affine& m) {
    double det = m.a * m.d - m.b * m.c;
    Affine r{m.d / det, -m.b / det, -m.c / det, m.a / det, 0, 0};
    // Uses the linear part already inverted in r, so it must come after r is filled.
    r.tx = -(r.a * m.tx + r.c * m.ty);
    r.ty = -(r.b * m.tx + r.d * m.ty);
    return r;
}

TEST_F(GeometryTest, MatrixOperationsAgreeWithAffineMapsComputedHere) {
    // Each matrix here must be invertible, since all are passed to Inverse. The determinants are
    // 6.5, 3.1875, 1 and -3.5. The entries are also short binary fractions, which the exact text
    // comparison of the points below relies on.
    const Affine ms[] = {{2, 0.5, -1, 3, 10, -4}, {0.25, -2, 1.5, 0.75, -7, 2.5}, {1, 0, 0, 1, 3, 4},
                         {-3, 1, 2, 0.5, 0, 0}};
    auto words = [](const Affine& m) { return Mat({m.a, m.b, m.c, m.d, m.tx, m.ty}); };
    // The setup words leave their result in $s; expected is the same map worked out in C++.
    struct Op {
        std::string setup;
        Affine expected;
    };
    std::vector<Op> ops;
    for (const Affine& m : ms) {
        // Pairs every matrix with every other in both orders, and with itself, so a concat that
        // multiplied the wrong way round would show.
        for (const Affine& n : ms)
            ops.push_back({"'s' " + words(m) + "setvar " + words(n) + "1 $s 'concat' call pop", Then(m, n)});
        ops.push_back({"'s' " + words(m) + "setvar 0 $s 'invert' call pop", Inverse(m)});
        // The words push the y factor first, so this scales x by 3 and y by 0.5; translate below
        // likewise moves by (5, -2).
        ops.push_back({"'s' " + words(m) + "setvar 0.5 3 2 $s 'scale' call pop", Then(m, {3, 0, 0, 0.5, 0, 0})});
        ops.push_back({"'s' " + words(m) + "setvar -2 5 2 $s 'translate' call pop",
                       {m.a, m.b, m.c, m.d, m.tx + 5, m.ty - 2}});
        // Must stay equal to the 0.7 written in the rotate words.
        double t = 0.7;
        ops.push_back({"'s' " + words(m) + "setvar 0.7 1 $s 'rotate' call pop",
                       Then(m, {std::cos(t), std::sin(t), -std::sin(t), std::cos(t), 0, 0})});
    }
    // A point through transformPoint and deltaTransformPoint.
    Boot(8);
    ActionAssembler a;
    // Same order as the want array below, because one index walks both.
    const char* fields[] = {"a", "b", "c", "d", "tx", "ty"};
    for (size_t i = 0; i < ops.size(); ++i) {
        // Every setup overwrites $s, so its six members are copied to variables such as m0a and
        // m0tx before the next operation is emitted.
        EmitWords(a, ops[i].setup);
        for (const char* f : fields) EmitWords(a, "'m" + std::to_string(i) + f + "' $s ." + f + " setvar");
    }
    for (size_t i = 0; i < std::size(ms); ++i) {
        // The matrix is the receiver and the point (1.5, -2) its argument. The p variables hold
        // full transforms, the q variables the ones without translation.
        EmitWords(a, "'p" + std::to_string(i) + "' " + Pt(1.5, -2) + "1 " + words(ms[i]) + "'transformPoint' call setvar");
        EmitWords(a, "'q" + std::to_string(i) + "' " + Pt(1.5, -2) + "1 " + words(ms[i]) +
                         "'deltaTransformPoint' call setvar");
    }
    Run(a);
    // Strips the seven characters of "number:" and parses the rest. Any other kind of value fails
    // here with its name, and the NAN returned fails the comparison that uses it too.
    auto number = [&](const std::string& name) {
        std::string v = Var(name.c_str());
        EXPECT_EQ(v.rfind("number:", 0), 0u) << name << " = " << v;
        return v.rfind("number:", 0) == 0 ? std::strtod(v.c_str() + 7, nullptr) : NAN;
    };
    for (size_t i = 0; i < ops.size(); ++i) {
        const double want[] = {ops[i].expected.a, ops[i].expected.b, ops[i].expected.c,
                               ops[i].expected.d, ops[i].expected.tx, ops[i].expected.ty};
        // The tolerance is absolute near zero and grows with the size of the value: for an
        // expected 30 it is 3.1e-8. The sines, cosines and divisions need this room for rounding.
        for (int k = 0; k < 6; ++k)
            EXPECT_NEAR(number("m" + std::to_string(i) + fields[k]), want[k], 1e-9 * (1 + std::fabs(want[k])))
                << ops[i].setup << " ." << fields[k];
    }
    for (size_t i = 0; i < std::size(ms); ++i) {
        const Affine& m = ms[i];
        ScriptObject* p = ObjectVar(("p" + std::to_string(i)).c_str());
        ScriptObject* q = ObjectVar(("q" + std::to_string(i)).c_str());
        // Stops the test before Member is given a null object.
        ASSERT_NE(p, nullptr);
        ASSERT_NE(q, nullptr);
        // Compared as text with no tolerance, which works because every product and sum here is
        // exact: the first matrix gives 2 * 1.5 + 2 + 10 = 15 for p and 5 for q.
        EXPECT_EQ(Member(p, "x"), "number:" + Num(m.a * 1.5 + m.c * -2 + m.tx));
        EXPECT_EQ(Member(p, "y"), "number:" + Num(m.b * 1.5 + m.d * -2 + m.ty));
        EXPECT_EQ(Member(q, "x"), "number:" + Num(m.a * 1.5 + m.c * -2));
        EXPECT_EQ(Member(q, "y"), "number:" + Num(m.b * 1.5 + m.d * -2));
    }
}

// A movie that replaces a class changes what the methods make: they look it up by name at each call.
TEST_F(GeometryTest, NewInstancesComeFromTheClassAsNamedAtTheCall) {
    // The rectangle exists before Point is replaced, yet its size is built by the replacement:
    // Rectangle receives only two arguments, which leaves w and h undefined.
    Check({
        {"'s' " + Rect(1, 2, 3, 4) + "setvar $tavro .geom 'Point' $tavro .geom .Rectangle set",
         "$s .size 0 swap 'toString' call", "string:(x=3, y=4, w=undefined, h=undefined)"},
    });
}

// Fixed arguments behind the plain native signature, so that scripts can call the helper by name
// without passing any.
void MakeTestRectangle(NativeCall* call) { MakeRectangle(call, 1, -2, 3, 4); }
void MakeTestPoint(NativeCall* call) { MakePoint(call, 5, 6); }

// Natives make instances through the classes as they stand when called.
TEST_F(GeometryTest, NativesMakeInstancesOfTheNamedClasses) {
    Boot(8);
    // Defined on the level after the boot, where the words find the functions by bare name through
    // callf.
    player.DefineNativeFunction(Level(), "mkRect", MakeTestRectangle, 0);
    player.DefineNativeFunction(Level(), "mkPt", MakeTestPoint, 0);
    ActionAssembler replace;
    // Pushes the object and member name; the function emitted next is the value, and setMember
    // stores it as the new Point. The program is only assembled here and must run after the cases
    // that expect the original class.
    EmitWords(replace, "$tavro .geom 'Point'");
    builder::EmitFunction(replace, {"x", "y"}, "^sum $x $y + set");
    replace.Op("setMember");
    // The two leading zeros are argument counts, the inner for mkRect and the outer for toString.
    // Deleting Rectangle comes last because afterwards mkRect has no class to build from and
    // yields undefined.
    CheckWords({
        {"", "0 0 'mkRect' callf 'toString' call", "string:(x=1, y=-2, w=3, h=4)"},
        {"", "0 'mkRect' callf $tavro .geom .Rectangle instanceOf", "bool:true"},
        {"", "0 0 'mkPt' callf 'toString' call", "string:(x=5, y=6)"},
        {"$tavro .geom 'Rectangle' deleteMember pop", "0 'mkRect' callf", "undefined"},
    });
    Run(replace);
    // The replacement constructor receives the native's 5 and 6 and stores their sum.
    CheckWords({{"", "0 'mkPt' callf .sum", "number:11"}});
}

TEST_F(GeometryTest, MatricesReadAtAScale) {
    Boot(8);
    // The trivial expression is only there to run the setup, which stores a full matrix object and
    // one lacking ty.
    CheckWords({
        {"'m' 'a' 2 'b' 0.5 'c' -1 'd' 3 'tx' 1.5 'ty' -2.25 6 makeObject setvar "
         "'short' 'a' 2 'b' 0.5 'c' -1 'd' 3 'tx' 1.5 5 makeObject setvar",
         "1", "number:1"},
    });
    ScriptValue m = Level()->FindPropertyByRule(Name("m"))->value;
    TransformMatrix same, half, read;
    ASSERT_TRUE(ReadMatrixObject(&player, m, &read));
    // The last argument is the number of units to a pixel. At 20 the result must equal the
    // ordinary reading exactly, mode included; at 10 every entry is halved, the linear part as
    // well as the translation.
    ASSERT_TRUE(ValueToScaledMatrix(&player, m, &same, 20));
    ASSERT_TRUE(ValueToScaledMatrix(&player, m, &half, 10));
    EXPECT_TRUE(TransformMatrix::NearlyEquals(same, read, 0));
    EXPECT_EQ(same.mode, read.mode);
    EXPECT_DOUBLE_EQ(half.GetA(), 1.0);
    EXPECT_DOUBLE_EQ(half.GetB(), 0.25);
    EXPECT_DOUBLE_EQ(half.GetC(), -0.5);
    EXPECT_DOUBLE_EQ(half.GetD(), 1.5);
    // 1.5 px is 30 twips, halved 15; -2.25 px is -45 twips, halved and truncated toward zero -22.
    EXPECT_EQ(half.tx, 15);
    EXPECT_EQ(half.ty, -22);
    // A missing member makes the read fail rather than default to zero. The output is reused here,
    // so checks on half belong above this line.
    EXPECT_FALSE(ValueToScaledMatrix(&player, Level()->FindPropertyByRule(Name("short"))->value, &half, 20));
}

}  // namespace
}  // namespace tvx
