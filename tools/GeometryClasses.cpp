// The geometry classes of tavro.geom: Rectangle, Point and Matrix are script classes of the
// class-definition movie, written here in postfix words. Every new instance is made by looking the class
// up by name at call time, so a movie that replaces a class changes what the methods return.
#include "GeometryClasses.h"

#include <string>
#include <vector>

#include "ScriptWords.h"

namespace tvx::builder {

namespace {

// Words that make a new instance from the arguments and count already pushed.
const char* const kNewPoint = " $tavro .geom 'Point' new ";
const char* const kNewRect = " $tavro .geom 'Rectangle' new ";
const char* const kNewMatrix = " $tavro .geom 'Matrix' new ";

void Function(ActionAssembler& a, const std::vector<std::string>& params, const std::string& body) {
    EmitFunction(a, params, body);
}

std::string Prototype(const char* cls) { return std::string(" $tavro .geom .") + cls + " .prototype "; }

// Puts a function on the class's prototype. setMember needs object, name and value on the stack in
// that order, so the first two go out before the function. The class must be defined earlier,
// since its prototype is fetched when the statement runs.
void Method(ActionAssembler& a, const char* cls, const char* name, const std::vector<std::string>& params,
            const std::string& body) {
    EmitWords(a, Prototype(cls) + "'" + name + "'");
    Function(a, params, body);
    a.Op("setMember");
}

// The function goes on the class itself, not its prototype, so the bodies work from their
// parameters alone and do not read this.
void Static(ActionAssembler& a, const char* cls, const char* name, const std::vector<std::string>& params,
            const std::string& body) {
    EmitWords(a, std::string("$tavro .geom .") + cls + " '" + name + "'");
    Function(a, params, body);
    a.Op("setMember");
}

// A getter/setter pair installed with addProperty; the setter takes one argument named v.
void Accessor(ActionAssembler& a, const char* cls, const char* name, const std::string& get,
              const std::string& set) {
    // Call arguments are pushed last first, so setter, getter, name and the count 3 reach
    // addProperty as name, getter, setter. Its result is popped to leave the stack level.
    Function(a, {"v"}, set);
    Function(a, {}, get);
    EmitWords(a, std::string("'") + name + "' 3" + Prototype(cls) + "'addProperty' call pop");
}

// Must precede the Method and Accessor calls for the same class, which extend the prototype of the
// function stored here.
void Class(ActionAssembler& a, const char* cls, const std::vector<std::string>& params, const std::string& body) {
    EmitWords(a, std::string("$tavro .geom '") + cls + "'");
    Function(a, params, body);
    a.Op("setMember");
}

void WriteRectangle(ActionAssembler& a) {
    const char* R = "Rectangle";
    // No arguments gives all zeros. Any other count takes the four fields from the parameters, so
    // a single argument leaves the other three undefined.
    Class(a, R, {"x", "y", "width", "height"},
          "$arguments .length 0 == ! if:args 0 $this 'setEmpty' call pop jmp:end "
          "L:args ^x $x set ^y $y set ^width $width set ^height $height set L:end");
    Method(a, R, "clone", {}, std::string("@height @width @y @x 4") + kNewRect + "ret");
    Method(a, R, "setEmpty", {}, "^x 0 set ^y 0 set ^width 0 set ^height 0 set");
    // A side is empty when it is not greater than 0, so negative sizes count too. ||:end jumps
    // with the first true result still on the stack for ret.
    Method(a, R, "isEmpty", {}, "@width 0 > ! ||:end @height 0 > ! L:end ret");
    // Moves the left edge and keeps the right one. The width is written first because it needs the
    // old x: x 10 and width 30 with left set to 15 give width 30 + (10 - 15) = 25, then x 15, and
    // right is still 40.
    Accessor(a, R, "left", "@x ret", "^width @width @x $v - + set ^x $v set");
    Accessor(a, R, "right", "@x @width + ret", "^width $v @x - set");
    Accessor(a, R, "top", "@y ret", "^height @height @y $v - + set ^y $v set");
    Accessor(a, R, "bottom", "@y @height + ret", "^height $v @y - set");
    // Both sizes are written before x and y for the same reason as in left, and bottomRight stays
    // put. The getter returns a new Point, so changing that point does not move the rectangle.
    Accessor(a, R, "topLeft", std::string("@y @x 2") + kNewPoint + "ret",
             "^width @width @x $v .x - + set ^height @height @y $v .y - + set ^x $v .x set ^y $v .y set");
    Accessor(a, R, "bottomRight", std::string("@y @height + @x @width + 2") + kNewPoint + "ret",
             "^width $v .x @x - set ^height $v .y @y - set");
    Accessor(a, R, "size", std::string("@height @width 2") + kNewPoint + "ret",
             "^width $v .x set ^height $v .y set");
    // Grows by dx on both sides, so the centre stays: x 10, width 30 and dx 5 give x 5 and width
    // 40. Negative amounts shrink, with no stop at zero.
    Method(a, R, "inflate", {"dx", "dy"},
           "^x @x $dx - set ^width @width 2 $dx * + set ^y @y $dy - set ^height @height 2 $dy * + set");
    Method(a, R, "inflatePoint", {"p"}, "$p .y $p .x 2 $this 'inflate' call pop");
    Method(a, R, "offset", {"dx", "dy"}, "^x @x $dx + set ^y @y $dy + set");
    Method(a, R, "offsetPoint", {"p"}, "$p .y $p .x 2 $this 'offset' call pop");
    // The left and top edges are inside, the right and bottom ones outside: with x 0 and width 10,
    // px 0 passes and px 10 fails.
    Method(a, R, "contains", {"px", "py"},
           "$px @x < ! &&:end $px @x @width + < &&:end $py @y < ! &&:end $py @y @height + < L:end ret");
    Method(a, R, "containsPoint", {"p"}, "$p .y $p .x 2 $this 'contains' call ret");
    // Registers 1 and 2 hold the right and bottom edges of r, 3 and 4 those of this. Edges may
    // coincide, but r must reach beyond x and y: in a span from 0 to 10 a zero-width r at 0 fails,
    // while one at 5 passes.
    Method(a, R, "containsRectangle", {"r"},
           "$r .x $r .width + >r1 $r .y $r .height + >r2 @x @width + >r3 @y @height + >r4 "
           "$r .x @x < ! &&:end $r .x r3 < &&:end $r .y @y < ! &&:end $r .y r4 < &&:end "
           "r1 @x > &&:end r1 r3 > ! &&:end r2 @y > &&:end r2 r4 > ! L:end ret");
    // x and y are set first because width and height subtract them: spans 0 to 10 and 6 to 16 give
    // x 6 and width 10 - 6 = 4. Spans that only touch give width 0, and the result is then reset
    // to zeros, position included.
    Method(a, R, "intersection", {"r"},
           std::string("0") + kNewRect + ">r1 "
           "0 $this 'isEmpty' call if:empty 0 $r 'isEmpty' call if:empty "
           "r1 'x' @x $r .x 2 $Math 'max' call set "
           "r1 'y' @y $r .y 2 $Math 'max' call set "
           "r1 'width' @x @width + $r .x $r .width + 2 $Math 'min' call r1 .x - set "
           "r1 'height' @y @height + $r .y $r .height + 2 $Math 'min' call r1 .y - set "
           "r1 .width 0 > ! if:empty r1 .height 0 > ! if:empty r1 ret "
           "L:empty 0 r1 'setEmpty' call pop r1 ret");
    Method(a, R, "intersects", {"r"}, "$r 1 $this 'intersection' call >r1 0 r1 'isEmpty' call ! ret");
    // An empty rectangle adds nothing, wherever it lies, and the result is a clone of the other
    // one. Otherwise gaps are covered: spans 0 to 10 and 20 to 25 give x 0 and width 25.
    Method(a, R, "union", {"r"},
           std::string("0 $this 'isEmpty' call ! if:mine 0 $r 'clone' call ret "
                       "L:mine 0 $r 'isEmpty' call ! if:both 0 $this 'clone' call ret L:both 0") +
               kNewRect + ">r1 "
               "r1 'x' @x $r .x 2 $Math 'min' call set "
               "r1 'y' @y $r .y 2 $Math 'min' call set "
               "r1 'width' @x @width + $r .x $r .width + 2 $Math 'max' call r1 .x - set "
               "r1 'height' @y @height + $r .y $r .height + 2 $Math 'max' call r1 .y - set r1 ret");
    Method(a, R, "equals", {"r"},
           "$r $tavro .geom .Rectangle instanceOf &&:end $r .x @x == &&:end $r .y @y == &&:end "
           "$r .width @width == &&:end $r .height @height == L:end ret");
    Method(a, R, "toString", {},
           "'(x=' @x + ',~y=' + @y + ',~w=' + @width + ',~h=' + @height + ')' + ret");
}

void WritePoint(ActionAssembler& a) {
    const char* P = "Point";
    Class(a, P, {"x", "y"},
          "$arguments .length 0 == ! if:args ^x 0 set ^y 0 set jmp:end L:args ^x $x set ^y $y set L:end");
    // p1 must have the subtract method, while p2 needs only x and y.
    Static(a, P, "distance", {"p1", "p2"}, "$p2 1 $p1 'subtract' call .length ret");
    Static(a, P, "polar", {"len", "angle"},
           std::string("$len $angle 1 $Math 'sin' call * $len $angle 1 $Math 'cos' call * 2") + kNewPoint + "ret");
    // f weighs p1, so 1 gives p1 and 0 gives p2: x values 10 and 20 with f 0.25 give 20 + 0.25 *
    // (10 - 20) = 17.5.
    Static(a, P, "interpolate", {"p1", "p2", "f"},
           std::string("$p2 .y $f $p1 .y $p2 .y - * + $p2 .x $f $p1 .x $p2 .x - * + 2") + kNewPoint + "ret");
    // The setter does nothing: the length stays derived from x and y.
    Accessor(a, P, "length", "@x @x * @y @y * + 1 $Math 'sqrt' call ret", "");
    Method(a, P, "clone", {}, std::string("@y @x 2") + kNewPoint + "ret");
    Method(a, P, "offset", {"dx", "dy"}, "^x @x $dx + set ^y @y $dy + set");
    Method(a, P, "equals", {"p"},
           "$p $tavro .geom .Point instanceOf &&:end $p .x @x == &&:end $p .y @y == L:end ret");
    Method(a, P, "subtract", {"v"}, std::string("@y $v .y - @x $v .x - 2") + kNewPoint + "ret");
    Method(a, P, "add", {"v"}, std::string("@y $v .y + @x $v .x + 2") + kNewPoint + "ret");
    // The length is kept in register 1 because its getter would change as x is rewritten. (3, 4)
    // with thickness 10 has length 5 and is multiplied by 2 to (6, 8). A zero length leaves the
    // point alone and avoids dividing by 0.
    Method(a, P, "normalize", {"thickness"},
           "@length >r1 r1 0 > ! if:end $thickness r1 / >r2 ^x @x r2 * set ^y @y r2 * set L:end");
    Method(a, P, "toString", {}, "'(x=' @x + ',~y=' + @y + ')' + ret");
}

// rotation, x and y of createBox and createGradientBox count as 0 when fewer arguments are passed (an
// undefined that is passed stays undefined); they land in registers 1 to 3.
const char* const kBoxDefaults =
    "$rotation >r1 $x >r2 $y >r3 "
    "$arguments .length 3 < ! if:d3 0 >r1 L:d3 "
    "$arguments .length 4 < ! if:d4 0 >r2 L:d4 "
    "$arguments .length 5 < ! if:d5 0 >r3 L:d5 ";

// concat fills registers with all six results before storing the first, since its formulas read
// the old fields and m may be this very matrix. rotate and scale are built on it and so act after
// what the matrix already does.
void WriteMatrix(ActionAssembler& a) {
    const char* M = "Matrix";
    Class(a, M, {"a", "b", "c", "d", "tx", "ty"},
          "$arguments .length 0 == ! if:args 0 $this 'identity' call pop jmp:end "
          "L:args ^a $a set ^b $b set ^c $c set ^d $d set ^tx $tx set ^ty $ty set L:end");
    // With the four cross terms 0 the result's b and c stay exactly 0, even beside an infinite scale.
    Method(a, M, "concat", {"m"},
           "@a $m .a * >r1 @d $m .d * >r4 0 >r2 0 >r3 @tx $m .a * $m .tx + >r5 @ty $m .d * $m .ty + >r6 "
           "@b 0 == ! if:cross @c 0 == ! if:cross $m .b 0 == ! if:cross $m .c 0 == ! if:cross jmp:store "
           "L:cross r1 @b $m .c * + >r1 r4 @c $m .b * + >r4 r2 @a $m .b * @b $m .d * + + >r2 "
           "r3 @c $m .a * @d $m .c * + + >r3 r5 @ty $m .c * + >r5 r6 @tx $m .b * + >r6 "
           "L:store ^a r1 set ^b r2 set ^c r3 set ^d r4 set ^tx r5 set ^ty r6 set");
    // Without cross terms the new a and d are stored first and then used: a 2 and tx 10 become a
    // 0.5 and tx -5. Otherwise a determinant of 0 gives the identity. Register 3 saves the old a
    // for the new d, and the old translation goes through deltaTransformPoint only once a to d are
    // inverted, then is negated.
    Method(a, M, "invert", {},
           std::string("@b 0 == ! if:general @c 0 == ! if:general "
                       "^a 1 @a / set ^d 1 @d / set ^b 0 set ^c 0 set "
                       "^tx 0 @a - @tx * set ^ty 0 @d - @ty * set jmp:end "
                       "L:general @a @d * @b @c * - >r1 r1 0 == ! if:regular 0 $this 'identity' call pop jmp:end "
                       "L:regular 1 r1 / >r2 @a >r3 ^a @d r2 * set ^b 0 @b - r2 * set ^c 0 @c - r2 * set "
                       "^d r3 r2 * set @ty @tx 2") +
               kNewPoint + "1 $this 'deltaTransformPoint' call >r4 ^tx 0 r4 .x - set ^ty 0 r4 .y - set L:end");
    // Earlier contents are dropped, and the translation is stored last so that neither rotation
    // nor scale alters it. Registers 2 and 3 are read after concat has used its own 1 to 6, so
    // each call must have separate registers.
    Method(a, M, "createBox", {"scaleX", "scaleY", "rotation", "x", "y"},
           std::string(kBoxDefaults) +
               "0 $this 'identity' call pop r1 1 $this 'rotate' call pop "
               "$scaleY $scaleX 2 $this 'scale' call pop ^tx r2 set ^ty r3 set");
    // The translation is the centre of the box: width 819.2 and x 10 give scaleX 0.5 and tx 409.6
    // + 10 = 419.6.
    Method(a, M, "createGradientBox", {"width", "height", "rotation", "x", "y"},
           std::string(kBoxDefaults) +
               "r3 $height 2 / + r2 $width 2 / + r1 $height 1638.4 / $width 1638.4 / 5 $this 'createBox' call pop");
    Method(a, M, "clone", {}, std::string("@ty @tx @d @c @b @a 6") + kNewMatrix + "ret");
    Method(a, M, "identity", {}, "^a 1 set ^b 0 set ^c 0 set ^d 1 set ^tx 0 set ^ty 0 set");
    // Appends (cos, sin, -sin, cos, 0, 0), pushed from ty back to a. Going through concat turns
    // the existing translation as well.
    Method(a, M, "rotate", {"angle"},
           std::string("0 0 $angle 1 $Math 'cos' call 0 $angle 1 $Math 'sin' call - "
                       "$angle 1 $Math 'sin' call $angle 1 $Math 'cos' call 6") +
               kNewMatrix + "1 $this 'concat' call pop");
    Method(a, M, "translate", {"dx", "dy"}, "^tx @tx $dx + set ^ty @ty $dy + set");
    Method(a, M, "scale", {"sx", "sy"}, std::string("0 0 $sy 0 0 $sx 6") + kNewMatrix + "1 $this 'concat' call pop");
    // Leaves tx and ty out, which invert depends on when it maps the old translation.
    Method(a, M, "deltaTransformPoint", {"p"},
           std::string("@b $p .x * @d $p .y * + @a $p .x * @c $p .y * + 2") + kNewPoint + "ret");
    Method(a, M, "transformPoint", {"p"},
           std::string("@b $p .x * @d $p .y * + @ty + @a $p .x * @c $p .y * + @tx + 2") + kNewPoint + "ret");
    Method(a, M, "toString", {},
           "'(a=' @a + ',~b=' + @b + ',~c=' + @c + ',~d=' + @d + ',~tx=' + @tx + ',~ty=' + @ty + ')' + ret");
}

// The native class (1105) brings its constructor, accessors and concat; the text form is script.
void WriteColorTransform(ActionAssembler& a) {
    // Each piece ends in +, so one string is on the stack whenever the next member is added.
    std::string body = "'(redMultiplier=' @redMultiplier +";
    for (const char* member : {"greenMultiplier", "blueMultiplier", "alphaMultiplier", "redOffset", "greenOffset",
                               "blueOffset", "alphaOffset"})
        body += std::string(" ',~") + member + "=' + @" + member + " +";
    Method(a, "ColorTransform", "toString", {}, body + " ')' + ret");
}

}  // namespace

// The classes may be written in any order, as method bodies look them up when called, but
// ColorTransform must already exist in tavro.geom because only its prototype is extended.
void WriteGeometryClasses(ActionAssembler& a) {
    WriteRectangle(a);
    WritePoint(a);
    WriteMatrix(a);
    WriteColorTransform(a);
}

}  // namespace tvx::builder
