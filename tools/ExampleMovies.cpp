/*
 * Builds two complete movies as byte vectors, a tiny one with three labelled frames and an
 * interactive showcase, along with the 5 x 7 dot font the showcase writes its text in. The glyph
 * table drives the font: its order gives the font's codes and the indices that text tags store, so
 * font and text agree only while both come from it. The showcase first defines its characters
 * under fixed ids, then places them on a single main frame. Its parts meet through the main
 * timeline's click count and the instance names given at placement, which the scripts spell out as
 * paths.
 */
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"  // designated initialisers name only some fields

#include "ExampleMovies.h"

#include <algorithm>
#include <cmath>

#include "ActionAssembler.h"
#include "BitWriter.h"
#include "ButtonTags.h"
#include "MovieBuilder.h"
#include "ShapeTags.h"

namespace tvx::builder {

std::vector<uint8_t> BuildHelloMovie() {
    MovieBuilder movie;
    // The rate is 8.8 fixed point: 0x0C00 is 12 frames a second.
    movie.SetVersion(8).SetCompressed(true).SetStageSize(550, 400).SetFrameRate(0x0C00);
    movie.AddTag(kTagFileAttributes, TagWriter().U32(0));
    movie.AddTag(kTagBackgroundColor, TagWriter().Rgb(0x33, 0x66, 0x99));
    // A label belongs to the frame being built, so it has to be added before the ShowFrame that
    // closes that frame.
    for (const char* label : {"hello", "tvx", "player"}) {
        movie.AddTag(kTagFrameLabel, TagWriter().String(label));
        movie.ShowFrame();
    }
    return movie.Build();
}

// ---- the block font ----

namespace {

constexpr int kDot = 128;  // em units per dot; 5 x 7 dots stand on the baseline

// Rows run from top to bottom, five characters each, and '#' marks a filled dot.
struct BlockGlyph {
    char code;
    const char* rows[7];
};

// An entry's position is its glyph index. The space must stay first, because characters without a
// glyph fall back to index 0. Codes ascend, as a font's code table expects, and text tags store
// the index in 5 bits, so the table can hold at most 32 entries.
constexpr BlockGlyph kBlockGlyphs[] = {
    {' ', {".....", ".....", ".....", ".....", ".....", ".....", "....."}},
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'C', {".####", "#....", "#....", "#....", "#....", "#....", ".####"}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'I', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "#####"}},
    {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},
    {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
};

// A glyph's outline: one square per dot, filled by style 1.
std::vector<uint8_t> GlyphShape(const BlockGlyph& glyph) {
    std::vector<ShapeRecord> records;
    for (int row = 0; row < 7; ++row) {
        for (int col = 0; col < 5; ++col) {
            if (glyph.rows[row][col] != '#') continue;
            // Y grows downwards and the baseline is 0, so row 0 starts at -896 and row 6 at -128,
            // its lower edge resting on the baseline.
            ShapeRecord move = ShapeRecord::Move(col * kDot, (row - 7) * kDot);
            // The fill is selected once, in the first move; the chosen style stays in force for
            // the squares after it. A blank glyph has no records and selects nothing.
            if (records.empty()) move.fill0 = 1;
            records.push_back(move);
            records.push_back(ShapeRecord::Line(kDot, 0));
            records.push_back(ShapeRecord::Line(0, kDot));
            records.push_back(ShapeRecord::Line(-kDot, 0));
            records.push_back(ShapeRecord::Line(0, -kDot));
        }
    }
    std::vector<uint8_t> bytes = {0x10};  // one fill bit, no line bits
    // The final 1 and 0 are the fill and line bit counts again and must agree with the byte above,
    // or the records would be read at the wrong widths.
    const std::vector<uint8_t> body = ShapeRecordBytes(11, records, 1, 0);
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

// Gives the table position of a character, 2 for 'C' for example. Lower case, digits and other
// characters without a glyph come out as 0, a blank.
int GlyphIndex(char c) {
    const std::string& codes = BlockFontCodes();
    const size_t at = codes.find(c);
    return at == std::string::npos ? 0 : int(at);
}

}  // namespace

const std::string& BlockFontCodes() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const std::string codes = [] {
        std::string s;
        for (const BlockGlyph& g : kBlockGlyphs) s += g.code;
        return s;
    }();
    return codes;
}

FontDesc BlockFont(uint16_t id) {
    FontDesc font;
    // The showcase adds this font's body under the same tag number, 48; change both together.
    font.code = 48;
    font.id = id;
    font.flags = 0x80;
    font.name = "Block";
    // Seven dots above the baseline and one below make 8 * 128 = 1024 units, the em size that
    // BlockTextBody divides by.
    font.ascent = 7 * kDot;
    font.descent = kDot;
    font.leading = 0;
    // The four lists run in parallel, one entry per glyph in table order. Each advance is five
    // dots plus an empty column, and the bounds are the full 5 x 7 cell even for the space.
    for (const BlockGlyph& g : kBlockGlyphs) {
        font.codes.push_back(uint16_t(g.code));
        font.glyphShapes.push_back(GlyphShape(g));
        font.advances.push_back(6 * kDot);
        font.bounds.push_back(RectDesc{0, 5 * kDot, -7 * kDot, 0});
    }
    return font;
}

TagWriter BlockTextBody(uint16_t id, uint16_t font, const std::string& text, uint16_t height, Rgba color,
                        int32_t x, int32_t y) {
    // Scales the 768-unit advance to the text height in twips: height 900 gives 675, so the ten
    // characters of "TVX PLAYER" are 6750 wide. The advance is stored below in 12 signed bits, at
    // most 2047, which limits the height to 2730.
    const int32_t advance = 6 * kDot * height / 1024;
    const int32_t width = advance * int32_t(text.size());
    TagWriter w;
    // y is the baseline, so the bounds reach a full height above it and a seventh below.
    w.U16(id).Rect(RectDesc{x, x + width, y - height, y + height / 7}).Matrix(MatrixDesc());
    w.U8(5).U8(12);  // glyph and advance bits
    // The fields must follow the flag byte in this order. The position has to fit 16 signed bits,
    // and the length is a single byte, so one call can carry at most 255 characters.
    w.U8(0x8f).U16(font).Rgb(color.r, color.g, color.b).S16(x).S16(y).U16(height).U8(uint32_t(text.size()));
    {
        // The inner block ends the bit writer's life before the closing byte goes to the same tag.
        BitWriter bits = w.Bits();
        for (char c : text) {
            bits.WriteUBits(uint32_t(GlyphIndex(c)), 5);
            bits.WriteSBits(advance, 12);
        }
    }
    // A zero byte ends the list of text records.
    w.U8(0);
    return w;
}

// ---- the showcase ----

namespace {

using L = ShowcaseLayout;

// Splits 0xRRGGBB and makes it opaque: 0x336699 becomes 51, 102, 153. Bits above the low 24 are
// dropped by the casts.
Rgba Color(uint32_t rgb) { return Rgba{uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb), 255}; }

// A filled polygon shape (points in twips) with one fill style.
void AddPolygon(MovieBuilder& movie, uint16_t id, const std::vector<std::pair<int32_t, int32_t>>& points,
                const FillStyleDesc& fill) {
    // The bounds start from the first point, so the list must not be empty.
    int32_t x0 = points[0].first, x1 = x0, y0 = points[0].second, y1 = y0;
    for (const auto& [x, y] : points) {
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
    ShapeDesc shape;
    shape.styles.fills = {fill};
    shape.records = PolygonRecords(points, 1);
    movie.AddTag(32, ShapeBody(32, id, RectDesc{x0, x1, y0, y1}, shape));
}

std::vector<std::pair<int32_t, int32_t>> Box(int32_t x, int32_t y, int32_t w, int32_t h) {
    return {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
}

// A regular polygon or star around the origin (twips): points alternate between the two radii.
std::vector<std::pair<int32_t, int32_t>> Star(int points, double outer, double inner) {
    std::vector<std::pair<int32_t, int32_t>> out;
    for (int i = 0; i < 2 * points; ++i) {
        // Starts straight up and steps by half a point. Star(5, 1000, 420) begins with (0, -1000)
        // and then (247, -340). Equal radii give a near circle: Star(24, 1200, 1200) has 48
        // corners.
        const double a = M_PI * i / points - M_PI / 2, r = i % 2 ? inner : outer;
        out.push_back({int32_t(std::lround(r * std::cos(a))), int32_t(std::lround(r * std::sin(a)))});
    }
    return out;
}

// variable = variable + 1
ActionAssembler& Increment(ActionAssembler& a, const char* variable) {
    // The first name stays at the bottom of the stack for setVariable, while getVariable uses up
    // the second. With clicks at 2 the stack ends as "clicks", 3.
    return a.PushString(variable).PushString(variable).Op("getVariable").PushInt(1).Op("add").Op("setVariable");
}

// target._rotation = target._rotation + degrees
ActionAssembler& Turn(ActionAssembler& a, const char* target, int degrees) {
    // Property 10 is the rotation. The first target and index wait on the stack for setProperty;
    // the second pair is consumed by getProperty.
    return a.PushString(target).PushInt(10).PushString(target).PushInt(10).Op("getProperty").PushInt(degrees).Op("add")
        .Op("setProperty");
}

}  // namespace

std::vector<uint8_t> BuildShowcaseMovie() {
    MovieBuilder movie;
    movie.SetVersion(8).SetCompressed(true).SetStageSize(L::kWidth, L::kHeight).SetFrameRate(0x1800);
    movie.AddTag(kTagFileAttributes, TagWriter().U32(0));
    movie.AddTag(kTagBackgroundColor, TagWriter().Rgb(L::kBackground >> 16, (L::kBackground >> 8) & 0xFF, L::kBackground & 0xFF));
    movie.AddTag(48, FontBody(BlockFont(1)));

    // A banner in a linear gradient, and a sun in a radial one.
    MatrixDesc banner;
    banner.hasScale = true;
    // A gradient is defined on a square 32768 units wide centred on the origin, and scales are
    // 16.16 fixed point. Here 22000 / 65536 * 32768 = 11000 twips, the banner's 550 pixels; the
    // translation then moves the centre to the middle of the banner.
    banner.scaleX = 550 * 20 * 65536 / 32768;
    banner.scaleY = 110 * 20 * 65536 / 32768;
    banner.tx = 275 * 20;
    banner.ty = 55 * 20;
    AddPolygon(movie, 2, Box(0, 0, 550 * 20, 110 * 20),
               FillStyleDesc::Gradient(0x10, banner, {{0, Rgba{120, 40, 160, 255}}, {255, Rgba{20, 160, 170, 255}}}));
    MatrixDesc sun;
    sun.hasScale = true;
    // A radial gradient has radius 16384, so a scale of 4800 / 65536 brings it to 1200 twips, the
    // radius of the sun.
    sun.scaleX = sun.scaleY = 1200 * 65536 / 16384;
    AddPolygon(movie, 3, Star(24, 1200, 1200),
               FillStyleDesc::Gradient(0x12, sun, {{0, Rgba{255, 250, 200, 255}}, {160, Rgba{250, 170, 40, 255}},
                                                   {255, Rgba{200, 80, 20, 255}}}));
    movie.AddTag(kTagStaticText, BlockTextBody(4, 1, "TVX PLAYER", 900, Rgba{255, 255, 255, 255}, 40 * 20, 80 * 20));

    // The spinner: a star that turns by script, six degrees a frame.
    AddPolygon(movie, 5, Star(5, 1000, 420), FillStyleDesc::Solid(Rgba{240, 120, 40, 255}));
    {
        MovieBuilder spin;
        AddPlace(spin, {.depth = 1, .character = 5});
        ActionAssembler a;
        // The path must match the instance name given when the sprite is placed below.
        Turn(a, "_root.spinner", 6);
        spin.AddTag(kTagActions, a.Build());
        spin.ShowFrame();
        // The second frame makes the clip loop, which runs the script in its first frame again; a
        // clip with one frame would run it only once.
        spin.ShowFrame();
        AddSprite(movie, 6, spin);
    }
    // The star the button turns, in a clip of its own.
    AddPolygon(movie, 7, Star(4, 1000, 380), FillStyleDesc::Solid(Rgba{230, 230, 240, 255}));
    {
        MovieBuilder star;
        AddPlace(star, {.depth = 1, .character = 7});
        star.ShowFrame();
        AddSprite(movie, 8, star);
    }

    // The button: up, over and down faces, the same rectangle as hit area, and its label in every state.
    const int32_t w = L::kButtonW * 20, h = L::kButtonH * 20;
    AddPolygon(movie, 10, Box(0, 0, w, h), FillStyleDesc::Solid(Color(L::kUp)));
    AddPolygon(movie, 11, Box(0, 0, w, h), FillStyleDesc::Solid(Color(L::kOver)));
    AddPolygon(movie, 12, Box(0, 0, w, h), FillStyleDesc::Solid(Color(L::kDown)));
    movie.AddTag(kTagStaticText, BlockTextBody(13, 1, "PRESS", 600, Rgba{255, 255, 255, 255}, 45 * 20, 47 * 20));
    ActionAssembler click;
    // The button sits on the main timeline, so the plain name reaches the same variable the lamps
    // read as _root.clicks.
    Increment(click, "clicks");
    Turn(click, "_root.star", 30);
    std::vector<uint8_t> clickBytes = click.Build();
    clickBytes.pop_back();
    // The states are bits: 1 up, 2 over, 4 down, 8 hit area. The label's 7 covers the three
    // visible faces, and its depth 5 puts it above them.
    movie.AddTag(kTagButton2, Button2Body(14, false,
                                          {{.states = 1, .character = 10, .depth = 1},
                                           {.states = 2, .character = 11, .depth = 2},
                                           {.states = 4, .character = 12, .depth = 3},
                                           {.states = 8, .character = 10, .depth = 4},
                                           {.states = 7, .character = 13, .depth = 5}},
                                          {{0x008, clickBytes}}));

    // Five lamps: lamp n lights once the button was clicked n times.
    AddPolygon(movie, 15, Star(12, 300, 300), FillStyleDesc::Solid(Color(L::kLampOff)));
    AddPolygon(movie, 16, Star(12, 300, 300), FillStyleDesc::Solid(Color(L::kLampOn)));
    for (int n = 1; n <= 5; ++n) {
        MovieBuilder lamp;
        AddPlace(lamp, {.depth = 1, .character = 15});
        ActionAssembler check;
        // Tests n - 1 < clicks, which is the same as clicks >= n: lamp 3 compares 2 with the count
        // and lights at the third click. Frame numbers in GotoFrame count from 0, so 2 is the
        // third, lit frame.
        check.PushInt(n - 1).PushString("_root.clicks").Op("getVariable").Op("less").If("on").Jump("off");
        check.Label("on").GotoFrame(2).Op("stop").Label("off");
        lamp.AddTag(kTagActions, check.Build());
        lamp.ShowFrame();
        // Unlit, the lamp goes on looking between its first two frames.
        lamp.AddTag(kTagActions, ActionAssembler().GotoFrame(0).Op("play").Build());
        lamp.ShowFrame();
        // The move swaps the lit shape in at depth 1 in place of the unlit one.
        AddPlace(lamp, {.move = true, .depth = 1, .character = 16});
        lamp.AddTag(kTagActions, ActionAssembler().Op("stop").Build());
        lamp.ShowFrame();
        AddSprite(movie, uint16_t(20 + n), lamp);
    }

    ActionAssembler start;
    // Gives the count a number before the first click adds to it. The main timeline has a single
    // frame, so it does not loop back and reset the count.
    start.PushString("clicks").PushInt(0).Op("setVariable");
    movie.AddTag(kTagActions, start.Build());
    // Higher depths are drawn over lower ones, so the banner lies beneath its text.
    AddPlace(movie, {.depth = 1, .character = 2});
    AddPlace(movie, {.depth = 2, .character = 3, .matrix = MatrixDesc::Translate(460 * 20, 190 * 20)});
    AddPlace(movie, {.depth = 3, .character = 4});
    AddPlace(movie, {.depth = 4, .character = 6, .matrix = MatrixDesc::Translate(150 * 20, 180 * 20), .name = "spinner"});
    AddPlace(movie, {.depth = 5, .character = 8, .matrix = MatrixDesc::Translate(300 * 20, 180 * 20), .name = "star"});
    AddPlace(movie, {.depth = 6, .character = 14, .matrix = MatrixDesc::Translate(L::kButtonX * 20, L::kButtonY * 20),
                     .name = "press"});
    for (int n = 1; n <= 5; ++n) {
        // Depths 7 to 11 continue after the button's 6, and ids 21 to 25 are the lamp sprites
        // defined above. Lamps stand 40 pixels apart, so lamp 3 is 80 pixels right of the first.
        AddPlace(movie, {.depth = uint16_t(6 + n), .character = uint16_t(20 + n),
                         .matrix = MatrixDesc::Translate((L::kLampX + 40 * (n - 1)) * 20, L::kLampY * 20),
                         .name = "lamp" + std::to_string(n)});
    }
    movie.ShowFrame();
    return movie.Build();
}

}  // namespace tvx::builder
