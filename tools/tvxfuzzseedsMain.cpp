// Writes the starting corpora of the fuzz targets (fuzz/) into a folder, one subfolder per target:
// tvxfuzzseeds <folder>. Every movie is made by the movie builder.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"  // designated initialisers name only some fields

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../fuzz/H263FuzzInput.h"
#include "ActionAssembler.h"
#include "ButtonTags.h"
#include "ExampleMovies.h"
#include "ImageWriter.h"
#include "MovieBuilder.h"
#include "RandomActions.h"
#include "ScreenVideoEncoder.h"
#include "sound/Mp3Decoder.h"
#include "TimelineTags.h"
#include "TvvWriter.h"

namespace {

using namespace tvx;
using namespace tvx::builder;
using Bytes = std::vector<uint8_t>;

bool WriteFile(const std::string& path, const Bytes& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    // An empty seed has no buffer at all: fwrite must not be handed its null pointer.
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// Movies with the tags the timeline handles: shapes, a sprite, places of every kind with matrices, colour
// transforms, names, filters and clip actions, removes, labels, a font, init actions.
Bytes RichMovie(uint8_t version, bool compressed) {
    MovieBuilder movie;
    movie.SetVersion(version).SetCompressed(compressed);
    if (version >= 8) movie.AddTag(kTagFileAttributes, TagWriter().U32(0));
    movie.AddTag(kTagBackgroundColor, TagWriter().Rgb(10, 20, 30));
    AddShape(movie, kTagShape, 1, {0, 200, 0, 200});
    AddShape(movie, kTagShape4, 2, {0, 20, 0, 20}, {0, 20, 0, 20}, 1);
    FontDesc font;
    font.id = 3;
    font.flags = 0x80 | 0x04 | 0x08;
    font.name = "F";
    font.codes = {65, 66};
    font.advances = {10, 20};
    font.bounds = {{0, 1, 0, 1}, {0, 2, 0, 2}};
    font.kerning = {{65, 66, 3}};
    movie.AddTag(kTagFont3, FontBody(font));
    MovieBuilder sprite;
    AddPlace(sprite, {.depth = 1, .character = 1, .matrix = MatrixDesc::Translate(100, 100)});
    sprite.ShowFrame();
    AddPlace(sprite, {.move = true, .depth = 1, .matrix = MatrixDesc::Translate(140, 140)});
    sprite.ShowFrame();
    AddSprite(movie, 10, sprite);
    movie.AddTag(kTagInitActions, TagWriter().U16(10).U8(0));
    ColorTransformDesc half;
    half.hasMultiply = true;
    half.redMul = 128;
    MatrixDesc turned;
    turned.hasScale = turned.hasRotate = true;
    turned.scaleX = 0x8000;
    turned.rotateSkew0 = 0x4000;
    turned.tx = 300;
    AddPlace(movie, {.depth = 1, .character = 1, .matrix = turned, .colorTransform = half});
    AddPlace(movie, {.depth = 2, .character = 10, .name = "spr",
                     .clipActions = ClipActionsBytes(version, {{.events = 0x4, .actions = {0}}})});
    AddPlace(movie, {.depth = 3, .character = 2, .filters = FilterListBytes({BlurFilterBytes(1, 1, 1)}),
                     .blendMode = 2}, true);
    movie.AddTag(kTagFrameLabel, TagWriter().String("start"));
    movie.ShowFrame();
    AddPlace(movie, {.move = true, .depth = 1, .matrix = MatrixDesc::Translate(5, 5)});
    movie.AddTag(kTagPlace, PlaceBody(1, 4, MatrixDesc::Translate(0, 600), half));
    movie.AddTag(kTagActions, TagWriter().U8(0));
    movie.ShowFrame();
    movie.AddTag(kTagRemove, TagWriter().U16(1).U16(4));
    AddRemove2(movie, 3);
    movie.ShowFrame();
    return movie.Build();
}

// The movie target's input: a frame byte and four piece sizes before the movie.
Bytes MovieInput(uint8_t frames, std::vector<uint8_t> sizes, const Bytes& movie) {
    Bytes out{frames};
    out.insert(out.end(), sizes.begin(), sizes.end());
    out.insert(out.end(), movie.begin(), movie.end());
    return out;
}

std::vector<Bytes> MovieSeeds() {
    std::vector<Bytes> seeds;
    seeds.push_back(MovieInput(0x12, {255, 255, 255, 255}, BuildHelloMovie()));
    seeds.push_back(MovieInput(0x31, {1, 7, 30, 200}, RichMovie(8, false)));
    seeds.push_back(MovieInput(0x25, {13, 2, 255, 64}, RichMovie(8, true)));
    seeds.push_back(MovieInput(0x03, {40, 40, 40, 40}, RichMovie(6, false)));
    seeds.push_back(MovieInput(0x44, {9, 100, 3, 255}, RichMovie(5, true)));
    MovieBuilder tiny;
    tiny.ShowFrame();
    seeds.push_back(MovieInput(0, {2, 2, 2, 2}, tiny.Build()));
    return seeds;
}

// The tag record target: byte 0 bit 7 picks the round trip, otherwise arbitrary reads (version, limit,
// start, twelve operations, then the data).
std::vector<Bytes> TagRecordSeeds() {
    std::vector<Bytes> seeds;
    for (uint8_t what : {0x80, 0x81, 0x9D, 0x82, 0x9E, 0x8E}) {
        Bytes seed{what, 3, 1, 2, 3};
        for (int i = 0; i < 40; ++i) seed.push_back(static_cast<uint8_t>(i * 37 + what));
        seeds.push_back(seed);
    }
    TagWriter records;
    records.Rect({0, 11000, 0, 8000}).Matrix(MatrixDesc::Translate(20, -40)).String("name").Rgba(1, 2, 3, 4);
    ColorTransformDesc cx;
    cx.hasAdd = true;
    cx.redAdd = -5;
    records.ColorTransform(cx, true).U16(0x1234).U32(7);
    const std::vector<uint8_t>& body = records.Data();
    for (uint8_t limit : {0, 20, 255}) {
        Bytes seed{0x08, limit, 0, 0, 0, 40, 0};  // start 0 after the -40 shift
        for (uint8_t op : {5, 6, 9, 8, 7, 1, 2, 10, 11, 12, 13 | 0x40, 15}) seed.push_back(op);
        seed.insert(seed.end(), body.begin(), body.end());
        seeds.push_back(seed);
    }
    MovieBuilder movie;
    movie.AddTag(kTagFrameLabel, TagWriter().String("label"));
    movie.AddTag(kTagBackgroundColor, TagWriter().Rgb(1, 2, 3), true);
    Bytes tags = movie.Tags();
    Bytes seed{0x08, 0xFF, 0xFF, 0xFF, 0xFF, 40, 0};
    for (int i = 0; i < 12; ++i) seed.push_back(i % 2 ? 9 : 15);
    seed.insert(seed.end(), tags.begin(), tags.end());
    seeds.push_back(seed);
    return seeds;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::vector<Bytes> TextSeeds() {
    return {Text("plain ascii"), Text("caf\xC3\xA9 \xE2\x82\xAC \xEF\xBF\xBD"), Text("\xEF\xBB\xBFmarked"),
            Bytes{0xFE, 0xFF, 0, 'h', 0, 'i', 0xD8, 0x3D, 0xDE, 0x00}, Bytes{0xFF, 0xFE, 'h', 0, 'i', 0, 0xAC, 0x20},
            Text("cut \xE2\x82"), Text("\xF0\x9F\x98\x80 four"), Text("\xC0\x80 overlong \x80\xBF stray")};
}

// An options byte, then XML text.
Bytes XmlInput(uint8_t options, const std::string& text) {
    Bytes out{options};
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

std::vector<Bytes> XmlSeeds() {
    return {XmlInput(0x03, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><!DOCTYPE r [<!ENTITY e 'x'>]>"
                           "<r a='1' b=\"&amp;&#65;&#x263A;\"><c/>text &lt;&nbsp;<![CDATA[<raw>]]><!-- c --></r>"),
            XmlInput(0x07, "  <a>\n <b id='x' xmlns:p='u'>&#233;</b>  </a>  "),
            XmlInput(0x04, "<a b='1\n2'>&LT;&unknown;&</a></z>"),
            XmlInput(0x1B, "<p><font face='Times' size='12'>x  \t y</font></p>"),
            XmlInput(0x02, "<cross-domain-policy><allow-access-from domain=\"*.example.com\" to-ports=\"80,1024-2000\" "
                           "secure=\"false\"/></cross-domain-policy>"),
            XmlInput(0x03, "<a><![CDATA[x"), XmlInput(0x03, "<!-- never closed")};
}

// The XML seeds without their options byte.
std::vector<Bytes> XmlTextSeeds() {
    std::vector<Bytes> seeds = XmlSeeds();
    for (Bytes& b : seeds) b.erase(b.begin());
    return seeds;
}

// HTML fields: byte 0 picks version 6-8, multiline (4), condenseWhite (8) and a style sheet (16); then the
// markup.
std::vector<Bytes> HtmlTextSeeds() {
    return {XmlInput(0x06, "<p align=\"center\"><font face=\"Mono\" size=\"+2\" color=\"#FF0000\">a<b>b</b></font></p>"),
            XmlInput(0x05, "<textformat leftmargin=\"4\" tabstops=\"10,20\"><li>x<tab>y</li></textformat>"
                           "<a href=\"u\" target=\"_t\"><u>l</u></a><br>z<sbr>"),
            XmlInput(0x0E, "a<img src=\"p.png\" width=\"10\" height=\"9\" align=\"right\" id=\"i\">b  <br>  c"
                           "<span class=\"k\">s</span><q>&lt;&amp;&nbsp;</q>"),
            XmlInput(0x04, "<b><i>x</b>y</i><font kerning=\"true\" letterspacing=\"2.5\">k</font><p>p<p>q"),
            XmlInput(0x16, "<p>a</p><hide>x</p>y</hide>z<em>i</em>j<span class=\"k\">b</span><a href=\"u\">l</a>"
                           "<li class=\"k\">m</li><other>o</other>")};
}

// Static text bodies from the matrix on (byte 0: tag, font kind, wide codes, version): two lines of two
// records, one sharing the first's baseline, and a record past the font's glyphs.
std::vector<Bytes> StaticTextSeeds() {
    std::vector<Bytes> seeds;
    auto body = [](const StaticTextDesc& t) {
        std::vector<uint8_t> b = StaticTextBody(t).Data();
        // Without the id and the bounds (a rectangle of 1 + 4 x 12 bits: 7 bytes).
        return std::vector<uint8_t>(b.begin() + 2 + 7, b.end());
    };
    StaticTextDesc t;
    t.bounds = {0, 1200, 0, 1200};
    StaticTextRecord first;
    first.font = 1, first.height = 240, first.color = Rgba{200, 0, 0, 255}, first.x = 20, first.y = 300;
    first.glyphs = {{0, 120}, {1, 120}};
    StaticTextRecord same = first;
    same.font.reset(), same.color.reset(), same.y.reset(), same.x = 300;
    same.glyphs = {{2, 120}};
    StaticTextRecord below = first;
    below.y = 700, below.glyphs = {{3, 120}, {0, 120}};
    t.records = {first, same, below};
    for (uint8_t options : {0x0C, 0x09, 0x02, 0x06}) {
        Bytes b{options};
        const std::vector<uint8_t> rest = body(t);
        b.insert(b.end(), rest.begin(), rest.end());
        seeds.push_back(b);
    }
    StaticTextDesc outside = t;
    outside.records = {first};
    outside.records[0].glyphs = {{7, 100}, {0, 100}};
    Bytes b{0x08};
    const std::vector<uint8_t> rest = body(outside);
    b.insert(b.end(), rest.begin(), rest.end());
    seeds.push_back(b);
    return seeds;
}

// Embedded fonts for the advanced text path: options, size, rotation and a code, then a font's body after
// its id (glyphs: a square, a curved bowl with a square hole, a collinear run and a lone line).
std::vector<Bytes> GlyphOutlineSeeds() {
    auto glyph = [](const std::vector<ShapeRecord>& records) {
        Bytes b = {0x10};
        const Bytes body = ShapeRecordBytes(11, records, 1, 0);
        b.insert(b.end(), body.begin(), body.end());
        return b;
    };
    ShapeRecord start = ShapeRecord::Move(100, -800);
    start.fill0 = 1;
    const Bytes square = glyph({start, ShapeRecord::Line(600, 0), ShapeRecord::Line(0, 700), ShapeRecord::Line(-600, 0),
                                ShapeRecord::Line(0, -700)});
    ShapeRecord bowlStart = ShapeRecord::Move(500, -900);
    bowlStart.fill0 = 1;
    const Bytes bowl = glyph({bowlStart, ShapeRecord::Curve(400, 0, 0, 400), ShapeRecord::Curve(0, 400, -400, 0),
                              ShapeRecord::Curve(-400, 0, 0, -400), ShapeRecord::Curve(0, -400, 400, 0),
                              ShapeRecord::Move(400, -600), ShapeRecord::Line(0, 200), ShapeRecord::Line(200, 0),
                              ShapeRecord::Line(0, -200), ShapeRecord::Line(-200, 0)});
    const Bytes run = glyph({start, ShapeRecord::Line(300, 0), ShapeRecord::Line(300, 0), ShapeRecord::Line(-300, 500),
                             ShapeRecord::Line(-300, -500)});
    const Bytes line = glyph({start, ShapeRecord::Line(0, 700)});
    std::vector<Bytes> seeds;
    for (int code : {48, 75}) {
        FontDesc font;
        font.code = code;
        font.id = 1;
        font.flags = code == 75 ? 0x80 | 0x04 : 0x80;
        font.name = "Seed";
        font.codes = {'A', 'o', 'z', '|'};
        font.glyphShapes = {square, bowl, run, line};
        font.advances = {800, 900, 700, 300};
        font.bounds = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
        const Bytes body = FontBody(font).Data();
        for (const Bytes& options : {Bytes{uint8_t(code == 75), 24, 0, 'A'}, Bytes{uint8_t(0x0A | (code == 75)), 96, 16, 'o'},
                                     Bytes{uint8_t(0x14 | (code == 75)), 40, 64, 'z'}}) {
            Bytes seed = options;
            seed.insert(seed.end(), body.begin() + 2, body.end());
            seeds.push_back(seed);
        }
    }
    return seeds;
}

// Style-sheet text: byte 0 bit 0 picks version 8 (else 7).
std::vector<Bytes> CssTextSeeds() {
    return {XmlInput(0x01, "p{color:#FF0000}\nh1, h2 , .x { font-size: 12px; margin-left : 3 ;}\n/* c */ a:hover{}"),
            XmlInput(0x00, "a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p{text-decoration:underline;-x-y:1}"),
            XmlInput(0x01, "\"Times New Roman\", serif, Mono"), XmlInput(0x00, "#00ff00")};
}

// Upload bodies: byte 0 the length of the file name that follows, then the file's bytes.
std::vector<Bytes> UploadBodySeeds() {
    return {Text(std::string("\x05") + "a.txthello"), Text(std::string("\x0a") + "q\"u\r\nx\xC3\xBC.b\r\n--\r\n"),
            Text(std::string("\x00"))};
}

// Download URLs whose last segment becomes the default file name.
std::vector<Bytes> DownloadNameSeeds() {
    return {Text("http://h/d/x%20y.zip?z=1"), Text("http://h/d/%2E%2E"), Text("http://h/a:b%2F%00c\\e.txt#f")};
}

// Lists of dropped locations, as file managers and browsers hand them over.
std::vector<Bytes> DropListSeeds() {
    return {Text("file:///home/a/b%20c.tvx\r\n"),
            Text("# from a browser\r\n\r\n  file://localhost/m.tvx?x#y \r\nfile:///2\n"), Text("http://h/m.tvx\n"),
            Text("file:/a%00b%zz%4"), Text("file://other/p\r\nfile:///q")};
}

// Answers of the dialog child.
std::vector<Bytes> DialogAnswerSeeds() {
    return {Text(std::string("P\0/a b\0/c\0", 10)), Text(std::string("B\0" "2\0", 4)),
            Text(std::string("T\0http://h/\0", 12)),
            Text(std::string("R\0Office\0" "2\0" "5\0" "1\0" "59500\0" "84200\0" "0\0", 29))};
}

// One input field: byte 0 picks version 5-8 and the flags (4 wrap, 8 multiline, 16 outlines); then records
// of an operation and two arguments.
std::vector<Bytes> TextEditSeeds() {
    return {// Type "Hi", press at 10,5, drag to 40,5, release, cut (9), paste (11), draw.
            Bytes{0x1F, 0x00, 40, 0, 0x00, 73, 0, 0x04, 18, 13, 0x05, 48, 13, 0x06, 48, 13,
                  0x03, 9, 0, 0x03, 11, 0, 0x0E, 0, 0},
            // maxChars 4, restrict "a-z", type "ABCDEF", Shift+Home, overwrite mode, type, word left.
            Bytes{0x0B, 0x07, 4, 0, 0x08, 0, 0, 0x00, 33, 0, 0x00, 34, 0, 0x00, 35, 0, 0x00, 36, 0,
                  0x83, 3, 1, 0x0C, 0, 0, 0x00, 40, 0, 0x03, 1, 2},
            // Multiline wrap: replaceText with a line end, scrolls, auto-size, a double-byte code.
            Bytes{0x0D, 0x0B, 5, 3, 0x0B, 7, 1, 0x09, 3, 9, 0x0D, 2, 0, 0x01, 0x81, 0x40, 0x0E, 0, 0}};
}

std::vector<Bytes> PolicySeeds() {
    return {XmlInput(0x01, "<cross-domain-policy><allow-access-from domain=\"*\" to-ports=\"80,443,1024-2000\"/>"
                           "</cross-domain-policy>"),
            XmlInput(0x03, "<cross-domain-policy><allow-access-from domain=\"*.a.com\" to-ports=\"*\" "
                           "secure=\"false\"/><allow-access-from domain=\"10.0.0.1\" to-ports=\"843\"/>"
                           "</cross-domain-policy>"),
            XmlInput(0x00, "<?xml version=\"1.0\"?><!DOCTYPE cross-domain-policy SYSTEM \"x.dtd\">"
                           "<cross-domain-policy><allow-access-from domain=\"a.com\"/></cross-domain-policy>"),
            XmlInput(0x01, "<cross-domain-policy><allow-access-from domain=\"a.com\" to-ports=\"80-70000,x\">"
                           "<allow-access-from domain=\"b.com\"/></allow-access-from></cross-domain-policy>")};
}

// AMF0 values: ordinary graphs, and the shapes that once broke readers: 100,000-deep nesting, counts of
// 2^32-1, references past the table, 65,537 objects.
void AmfText(Bytes* out, const std::string& s) {
    out->push_back(static_cast<uint8_t>(s.size() >> 8));
    out->push_back(static_cast<uint8_t>(s.size()));
    out->insert(out->end(), s.begin(), s.end());
}

// ---- chunk stream: byte 0 chooses the start (bit 0: after the handshake) and the piece sizes ----

void ChunkU32(Bytes* out, uint32_t v) {
    for (int i = 3; i >= 0; --i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A format-0 chunk and format-3 continuations of a message (the extended timestamp when it needs one).
void ChunkMessage(Bytes* out, uint32_t channel, uint8_t type, uint32_t timestamp, uint32_t streamId,
                  const Bytes& payload, uint32_t chunkSize) {
    auto basic = [&](int format) {
        if (channel < 64) {
            out->push_back(static_cast<uint8_t>(format << 6 | channel));
        } else if (channel < 320) {
            out->push_back(static_cast<uint8_t>(format << 6));
            out->push_back(static_cast<uint8_t>(channel - 64));
        } else {
            out->push_back(static_cast<uint8_t>(format << 6 | 1));
            out->push_back(static_cast<uint8_t>((channel - 64) & 0xFF));
            out->push_back(static_cast<uint8_t>((channel - 64) >> 8));
        }
    };
    const bool extended = timestamp >= 0xFFFFFF;
    const uint32_t field = extended ? 0xFFFFFF : timestamp;
    const uint32_t length = static_cast<uint32_t>(payload.size());
    basic(0);
    for (int i = 2; i >= 0; --i) out->push_back(static_cast<uint8_t>(field >> (8 * i)));
    for (int i = 2; i >= 0; --i) out->push_back(static_cast<uint8_t>(length >> (8 * i)));
    out->push_back(type);
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(streamId >> (8 * i)));
    if (extended) ChunkU32(out, timestamp);
    size_t done = 0;
    for (;;) {
        const size_t n = std::min<size_t>(chunkSize, payload.size() - done);
        out->insert(out->end(), payload.begin() + static_cast<long>(done), payload.begin() + static_cast<long>(done + n));
        done += n;
        if (done >= payload.size()) break;
        basic(3);
        if (extended) ChunkU32(out, timestamp);
    }
}

void ChunkControl(Bytes* out, uint8_t type, const Bytes& payload) { ChunkMessage(out, 2, type, 0, 0, payload, 0xFFFFFF); }

std::vector<Bytes> ChunkSeeds() {
    auto value = [](uint32_t v) {
        Bytes b;
        ChunkU32(&b, v);
        return b;
    };
    Bytes payload(300);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 13);
    // After the handshake: control traffic, messages on one-, two- and three-byte channel ids, an extended
    // timestamp, a cut message then its abort.
    Bytes chunks = {0x01};
    ChunkMessage(&chunks, 3, 20, 10, 0, payload, 128);
    ChunkControl(&chunks, 1, value(4096));
    ChunkControl(&chunks, 5, value(1000));
    Bytes bandwidth = value(500000);
    bandwidth.push_back(2);
    ChunkControl(&chunks, 6, bandwidth);
    ChunkControl(&chunks, 4, {0, 6, 1, 2, 3, 4});
    ChunkControl(&chunks, 3, value(5000));
    ChunkMessage(&chunks, 100, 9, 0x1000000, 1, payload, 4096);
    ChunkMessage(&chunks, 65599, 8, 40, 2, payload, 4096);
    Bytes cut;
    ChunkMessage(&cut, 7, 9, 0, 1, Bytes(9000, 7), 4096);
    chunks.insert(chunks.end(), cut.begin(), cut.begin() + 200);
    ChunkControl(&chunks, 2, value(7));
    // From the handshake: version 3, S1, S2, then a message.
    Bytes hello = {0x02, 3};
    for (int i = 0; i < 2 * 1536; ++i) hello.push_back(static_cast<uint8_t>(i));
    ChunkMessage(&hello, 3, 20, 0, 0, payload, 128);
    // A server of version 2, and a chunk size of 0.
    Bytes old = {0x04, 2, 0x03, 0, 0};
    Bytes zero = {0x05};
    ChunkControl(&zero, 1, value(0));
    return {chunks, hello, old, zero};
}

// ---- a server's command message: AMF0 values ----

void AmfString(Bytes* out, const std::string& s) {
    out->push_back(2);
    out->push_back(static_cast<uint8_t>(s.size() >> 8));
    out->push_back(static_cast<uint8_t>(s.size()));
    out->insert(out->end(), s.begin(), s.end());
}

void AmfNumber(Bytes* out, double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    out->push_back(0);
    for (int i = 7; i >= 0; --i) out->push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

// An object of string members.
void AmfObject(Bytes* out, const std::vector<std::pair<std::string, std::string>>& members) {
    out->push_back(3);
    for (const auto& [name, value] : members) {
        out->push_back(static_cast<uint8_t>(name.size() >> 8));
        out->push_back(static_cast<uint8_t>(name.size()));
        out->insert(out->end(), name.begin(), name.end());
        AmfString(out, value);
    }
    out->insert(out->end(), {0, 0, 9});
}

std::vector<Bytes> NetCommandSeeds() {
    std::vector<Bytes> seeds;
    auto command = [&](const std::string& name, double id, bool info) {
        Bytes b;
        AmfString(&b, name);
        AmfNumber(&b, id);
        b.push_back(5);
        if (info) AmfObject(&b, {{"level", "status"}, {"code", "NetConnection.Connect.Success"}});
        seeds.push_back(b);
    };
    command("_result", 1, true);
    command("_error", 1, true);
    command("_result", 2, true);
    command("onStatus", 0, true);
    command("toString", 5, false);
    command("/a/b/test", 6, false);
    command("missing", 0, false);
    Bytes many;
    AmfString(&many, "valueOf");
    AmfNumber(&many, 9);
    for (int i = 0; i < 70; ++i) AmfNumber(&many, i);
    seeds.push_back(many);
    return seeds;
}

// ---- a server's shared-object message: header, then events ----

void SoText(Bytes* out, const std::string& s) {
    out->push_back(static_cast<uint8_t>(s.size() >> 8));
    out->push_back(static_cast<uint8_t>(s.size()));
    out->insert(out->end(), s.begin(), s.end());
}

void SoU32(Bytes* out, uint32_t v) {
    for (int i = 3; i >= 0; --i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void SoEvent(Bytes* out, uint8_t type, const Bytes& body) {
    out->push_back(type);
    SoU32(out, static_cast<uint32_t>(body.size()));
    out->insert(out->end(), body.begin(), body.end());
}

std::vector<Bytes> SharedObjectMessageSeeds() {
    auto head = [](uint32_t version) {
        Bytes b;
        SoText(&b, "chat");
        SoU32(&b, version);
        SoU32(&b, 0);
        SoU32(&b, 0);
        return b;
    };
    Bytes change;
    SoText(&change, "x");
    AmfNumber(&change, 5);
    Bytes nested;
    SoText(&nested, "o");
    AmfObject(&nested, {{"a", "b"}});
    Bytes names;
    SoText(&names, "x");
    SoText(&names, "o");
    Bytes send;
    AmfString(&send, "hello");
    AmfNumber(&send, 1);
    Bytes status;
    SoText(&status, "SharedObject.Flush.Failed");
    SoText(&status, "error");
    Bytes name;
    SoText(&name, "x");

    Bytes sync = head(1);
    SoEvent(&sync, 11, {});
    SoEvent(&sync, 8, {});
    SoEvent(&sync, 4, change);
    SoEvent(&sync, 4, nested);
    Bytes answers = head(2);
    SoEvent(&answers, 5, names);
    SoEvent(&answers, 6, send);
    SoEvent(&answers, 7, status);
    SoEvent(&answers, 9, name);
    SoEvent(&answers, 3, change);
    SoEvent(&answers, 99, {1, 2, 3});
    // A body claiming far more than the message holds.
    Bytes huge = head(3);
    huge.push_back(4);
    SoU32(&huge, 0xFFFFFFF0);
    huge.insert(huge.end(), {0, 1, 'x'});
    return {sync, answers, huge};
}

// Reply packets of a remote-call gateway: version, headers, bodies.
std::vector<Bytes> CallReplySeeds() {
    std::vector<Bytes> seeds;
    auto u16 = [](Bytes* b, size_t v) {
        b->push_back(static_cast<uint8_t>(v >> 8));
        b->push_back(static_cast<uint8_t>(v));
    };
    auto text = [&](Bytes* b, const std::string& s) {
        u16(b, s.size());
        b->insert(b->end(), s.begin(), s.end());
    };
    auto entry = [&](Bytes* b, const std::string& name, const Bytes& value) {
        text(b, name);
        text(b, "null");
        for (int shift = 24; shift >= 0; shift -= 8) b->push_back(static_cast<uint8_t>(value.size() >> shift));
        b->insert(b->end(), value.begin(), value.end());
    };
    Bytes number;
    AmfNumber(&number, 3);
    Bytes status;
    AmfObject(&status, {{"level", "error"}, {"code", "Oops"}});
    Bytes results{0, 0, 0, 0, 0, 3};
    entry(&results, "/1/onResult", number);
    entry(&results, "/1/onStatus", status);
    entry(&results, "toString", number);
    seeds.push_back(results);
    Bytes header{0, 0, 0, 1};
    text(&header, "Credentials");
    header.push_back(1);
    header.insert(header.end(), {0, 0, 0, 9});
    header.insert(header.end(), number.begin(), number.end());
    u16(&header, 1);
    entry(&header, "/2/onResult", number);
    seeds.push_back(header);
    seeds.push_back({0, 3, 0, 0, 0, 0, 0});
    seeds.push_back({0, 0, 0, 0, 0xFF, 0xFF, 0});
    return seeds;
}

// Proxy-discovery replies: a good one, an offer, and one whose option runs past the datagram.
std::vector<Bytes> ProxyReplySeeds() {
    auto datagram = [](const std::string& vendor, uint8_t type) {
        Bytes d(240, 0);
        d[0] = 2;
        d[236] = 0x63, d[237] = 0x82, d[238] = 0x53, d[239] = 0x63;
        const std::string identity = "Brambletun Tavro Proxy Auto-Discovery";
        d.push_back(60);
        d.push_back(static_cast<uint8_t>(identity.size()));
        d.insert(d.end(), identity.begin(), identity.end());
        d.insert(d.end(), {53, 1, type, 43, static_cast<uint8_t>(vendor.size())});
        d.insert(d.end(), vendor.begin(), vendor.end());
        d.push_back(255);
        return d;
    };
    std::vector<Bytes> seeds;
    seeds.push_back(datagram("tag=kpadresp;proxyinfo=10.0.0.5:1935;affinity=2;wait=300;zone=x", 5));
    seeds.push_back(datagram("tag=kpadresp;proxyinfo=10.0.0.5:1935", 2));
    Bytes overrun = datagram("tag=kpadresp;proxyinfo=h:1", 5);
    overrun.pop_back();
    overrun.insert(overrun.end(), {43, 200, 't'});
    seeds.push_back(overrun);
    return seeds;
}

// HTTP tunnel answers: scripts of a flags byte (bit 0 status 200, bit 1 cut, bit 2 a second request,
// bits 3-7 the piece size less one), a 16-bit length and the body; the first is the open answer.
std::vector<Bytes> TunnelReplySeeds() {
    auto script = [](Bytes* out, uint8_t flags, const std::string& body) {
        out->push_back(flags);
        out->push_back(static_cast<uint8_t>(body.size() >> 8));
        out->push_back(static_cast<uint8_t>(body.size()));
        out->insert(out->end(), body.begin(), body.end());
    };
    std::vector<Bytes> seeds;
    Bytes flowing;
    script(&flowing, 1 | (7 << 3), "s1\n");
    script(&flowing, 1, std::string("\x01") + "hello");
    script(&flowing, 1 | 4 | (2 << 3), std::string("\x21") + std::string(300, 'x'));
    script(&flowing, 1, std::string("\x03", 1));
    script(&flowing, 1 | 2, std::string("\x05") + "cut");
    seeds.push_back(flowing);
    Bytes closing;
    script(&closing, 1, std::string(31, 'q') + "\r\n");
    script(&closing, 1, std::string("\x20") + "bye");
    seeds.push_back(closing);
    Bytes badId;
    script(&badId, 1, "a/b\n");
    seeds.push_back(badId);
    Bytes refused;
    script(&refused, 1 | (31 << 3), "Az09-_.\r\n");
    script(&refused, 0, "");
    seeds.push_back(refused);
    return seeds;
}

std::vector<Bytes> AmfSeeds() {
    std::vector<Bytes> seeds;
    Bytes graph{3};
    AmfText(&graph, "n");
    graph.insert(graph.end(), {0, 0x3F, 0xF8, 0, 0, 0, 0, 0, 0});
    AmfText(&graph, "s");
    graph.push_back(2);
    AmfText(&graph, "\xC3\xA9t\xC3\xA9");
    AmfText(&graph, "list");
    graph.insert(graph.end(), {10, 0, 0, 0, 3, 5, 6, 7, 0, 0});
    AmfText(&graph, "map");
    graph.insert(graph.end(), {8, 0, 0, 0, 2});
    AmfText(&graph, "1");
    graph.insert(graph.end(), {1, 1});
    AmfText(&graph, "x");
    graph.insert(graph.end(), {11, 0x42, 0x71, 0xF7, 0x1F, 0xB0, 0x4C, 0xB0, 0, 0, 0});
    graph.insert(graph.end(), {0, 0, 9});
    AmfText(&graph, "t");
    graph.push_back(16);
    AmfText(&graph, "Point");
    AmfText(&graph, "x");
    graph.insert(graph.end(), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9});
    AmfText(&graph, "xml");
    graph.insert(graph.end(), {15, 0, 0, 0, 7, '<', 'a', '>', 'b', '<', '/', 'a'});
    graph.insert(graph.end(), {0, 0, 9});
    seeds.push_back(graph);
    // Past the reader's nesting limit of 512 levels, within the target's longest input.
    Bytes deep;
    for (int i = 0; i < 1000; ++i) deep.insert(deep.end(), {3, 0, 1, 'a'});
    seeds.push_back(deep);
    seeds.push_back({10, 0xFF, 0xFF, 0xFF, 0xFF, 5});
    seeds.push_back({8, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 9});
    seeds.push_back({3, 0, 1, 'a', 7, 0, 9, 0, 1, 'b', 7, 0xFF, 0xFF, 0, 0, 9});
    // Many objects, then references to the last, to one past it and to the array itself (the limit of 65,535
    // references needs 260 KB: the codec's tests hold it).
    Bytes many{10, 0, 0, 0x03, 0x87};
    for (int i = 0; i < 900; ++i) many.insert(many.end(), {3, 0, 0, 9});
    many.insert(many.end(), {7, 0x03, 0x84, 7, 0, 0, 7, 0x03, 0x85});
    seeds.push_back(many);
    seeds.push_back({12, 0, 0, 0, 3, 'a', 'b', 'c'});
    return seeds;
}

// Shared-object files: a tag of code 2 around "TCSO", version 4, the kept word, the name "so" and the data.
Bytes SolImage(const Bytes& data) {
    Bytes body{'T', 'C', 'S', 'O', 0, 4, 0, 0, 0, 0, 0, 2, 's', 'o', 0, 0, 0, 0};
    body.insert(body.end(), data.begin(), data.end());
    uint32_t n = static_cast<uint32_t>(body.size());
    Bytes file{0x00, 0xBF, static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
               static_cast<uint8_t>(n)};
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

std::vector<Bytes> SolSeeds() {
    Bytes members;
    AmfText(&members, "n");
    members.insert(members.end(), {0, 0x40, 0, 0, 0, 0, 0, 0, 0, 0});
    AmfText(&members, "o");
    members.push_back(3);
    AmfText(&members, "self");
    members.insert(members.end(), {7, 0, 0, 0, 0, 9, 0});
    Bytes deep;
    AmfText(&deep, "d");
    for (int i = 0; i < 700; ++i) deep.insert(deep.end(), {10, 0, 0, 0, 1});
    Bytes truncated = SolImage(members);
    truncated.resize(truncated.size() - 5);
    return {SolImage(members), SolImage(deep), truncated, SolImage({})};
}

// An options byte, then a base and a relative URL text apart at a zero byte.
Bytes UrlInput(uint8_t options, const std::string& base, const std::string& relative) {
    Bytes out{options};
    out.insert(out.end(), base.begin(), base.end());
    out.push_back(0);
    out.insert(out.end(), relative.begin(), relative.end());
    return out;
}

std::vector<Bytes> UrlSeeds() {
    return {UrlInput(0x40, "http://www.a.b.com:8080/d/m.tvx?x=1#f", "../x/y.xml"),
            UrlInput(0x49, "file:///C|/dir/a%20b.tvx", "\\\\server.example.com\\share\\f.tvx"),
            UrlInput(0x04, "ftp://user:pw@files.example.com:21/a", "/root/%2e%2E/%252e%252e/b"),
            UrlInput(0x98, "xmlsocket://a.b.c:1024", "a=1&b=%41+c&&=x&useCodepage=true&d=%82%A0"),
            UrlInput(0x23, "_level2/", "rtmp://media.example.com/app"),
            UrlInput(0x71, "\\\\10.1.2.3\\share", "C:\\dir\\movie.tvx"),
            UrlInput(0xFF, "https://h/%", "\xC3+\xE3\x81%4")};
}

Bytes NumberInput(int32_t value, uint8_t radix, const std::string& text) {
    uint32_t v = static_cast<uint32_t>(value);
    Bytes out{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
              static_cast<uint8_t>(v >> 24), radix};
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

std::vector<Bytes> NumberSeeds() {
    return {NumberInput(0, 10, "  -42"), NumberInput(-2147483647 - 1, 2, "0x1F"), NumberInput(255, 16, "ff"),
            NumberInput(123456, 36, "zz9"), NumberInput(7, 8, "0777"), NumberInput(-1, 10, "1.5e-3"),
            NumberInput(99, 10, "12.75E+300"), NumberInput(5, 10, "_level0/clip:var.scroll")};
}

std::vector<Bytes> Mp3Seeds() {
    return {{0xFF, 0xFB, 0x90, 0x64}, {0xFF, 0xF3, 0x48, 0xC4}, {0xFF, 0xE3, 0x18, 0xC0},
            {0xFF, 0xFD, 0xE0, 0x00}, {0xFF, 0xFF, 0xA2, 0x40}};
}

// Streams of four frames with the sync, version and rate of real ones and random bodies, so side
// information and main data of every kind are decoded; byte 0 is the target's control byte.
std::vector<Bytes> Mp3StreamSeeds() {
    static const uint8_t kHeaders[][4] = {{0xFF, 0xFB, 0x90, 0x44}, {0xFF, 0xFA, 0x90, 0xC0},
                                         {0xFF, 0xF3, 0x80, 0x64}, {0xFF, 0xE3, 0x48, 0xC4}};
    std::vector<Bytes> seeds;
    uint32_t noise = 7;
    for (const auto& header : kHeaders) {
        tvx::Mp3FrameInfo info;
        tvx::ParseMp3FrameHeader(header, &info);
        Bytes seed{static_cast<uint8_t>(seeds.size() * 0x13 + 0x12)};
        for (int f = 0; f < 4; ++f) {
            seed.insert(seed.end(), header, header + 4);
            for (int i = 4; i < info.frameLengthBits / 8; ++i) {
                noise = noise * 1103515245u + 12345u;
                // Small values keep the side information plausible now and then.
                seed.push_back(static_cast<uint8_t>((i < 40 && (f & 1)) ? (noise >> 16) & 0x0F : noise >> 16));
            }
        }
        seeds.push_back(seed);
    }
    return seeds;
}

// MPEG audio frames of one header and a counted filler, and a free-format stream's (bit-rate index 0, so
// that only the distance between headers gives the frames' length).
Bytes Mp3FramesOf(std::initializer_list<uint8_t> header, int count, int freeLength = 0) {
    tvx::Mp3FrameInfo info;
    const int length = freeLength > 0 ? freeLength
                       : tvx::ParseMp3FrameHeader(header.begin(), &info) ? info.frameLengthBits / 8
                                                                        : 4;
    Bytes out;
    for (int f = 0; f < count; ++f) {
        out.insert(out.end(), header);
        for (int i = 4; i < length; ++i) out.push_back(static_cast<uint8_t>(i * 7 + f));
    }
    return out;
}

Bytes Joined(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Junk that reads as a layer II frame of 1728 bytes, longer than any layer III frame; an ID3v1 tag; an ID3v2
// tag of n bytes of padding.
Bytes LongFrameJunk() {
    Bytes junk{0xFF, 0xFD, 0xE8, 0x00};
    junk.resize(1728, 0x11);
    return junk;
}

Bytes Id3v1Tag() {
    Bytes tag{'T', 'A', 'G'};
    tag.resize(128, ' ');
    return tag;
}

Bytes Id3v2Tag(uint32_t n) {
    Bytes tag{'I', 'D', '3', 4, 0, 0, uint8_t(n >> 21 & 0x7F), uint8_t(n >> 14 & 0x7F), uint8_t(n >> 7 & 0x7F),
              uint8_t(n & 0x7F)};
    tag.resize(10 + n, 0);
    return tag;
}

// A streamed sound: the cut seed and the deliveries' bound, then its data: frames alone, after and before
// junk, junk reading as a long frame between them, an ID3v1 tag, frames of two MPEG versions, a frame cut off.
std::vector<Bytes> StreamedSoundSeeds() {
    const Bytes mpeg1 = Mp3FramesOf({0xFF, 0xFB, 0x90, 0x64}, 1), mpeg2 = Mp3FramesOf({0xFF, 0xF3, 0x48, 0xC4}, 1);
    const Bytes frames = Mp3FramesOf({0xFF, 0xFB, 0x90, 0x64}, 11);
    const Bytes junk{1, 2, 3, 0xFF, 0xFF, 0xFF, 0xE0, 0};
    Bytes cutOff = mpeg1;
    cutOff.resize(200);
    return {Joined({{7, 3}, frames}),
            Joined({{9, 4}, frames, LongFrameJunk(), mpeg1}),
            Joined({{200, 1}, junk, frames, junk, mpeg1, mpeg1, Id3v1Tag()}),
            Joined({{31, 7}, mpeg1, mpeg2, mpeg2, junk, mpeg1, mpeg2, LongFrameJunk(), cutOff}),
            Joined({{0, 0}, Id3v2Tag(300), frames, {'T', 'A', 'G', 0}, mpeg1})};
}

// What a person opened: flags (bit 0 named .mp3, bit 1 the length declared) and the pieces' bound, then the
// body: MP3s of two frames and junk, of one frame and an ID3v1 tag, free-format ones behind an ID3v2 tag and
// zero bytes, a movie, a video file and an image.
std::vector<Bytes> MediaJudgeSeeds() {
    const Bytes two = Mp3FramesOf({0xFF, 0xFB, 0x90, 0x64}, 2);
    const Bytes freeFormat = Mp3FramesOf({0xFF, 0xFB, 0x00, 0x64}, 5, 600);
    TvvWriter video(4);
    for (int i = 0; i < 3; ++i) video.Audio(uint32_t(100 * i), {0x3E, 1, 2, 3, 4});
    return {Joined({{1, 2}, two, Bytes(300, 0)}),
            Joined({{3, 0}, two, Bytes(300, 0xFF)}),
            Joined({{5, 5}, Mp3FramesOf({0xFF, 0xFB, 0x90, 0x64}, 1), Id3v1Tag()}),
            Joined({{7, 1}, Id3v2Tag(3000), freeFormat}),
            Joined({{9, 6}, Bytes(50, 0), freeFormat}),
            Joined({{1, 3}, Id3v2Tag(100), Mp3FramesOf({0xFF, 0xFB, 0x90, 0x64}, 4)}),
            // Its frames far behind the tag, near the end of the bytes looked at past it.
            Joined({{1, 7}, Id3v2Tag(100), Bytes(65000, 0), freeFormat}),
            Joined({{2, 4}, RichMovie(8, false)}),
            Joined({{0, 7}, RichMovie(8, true)}),
            Joined({{1, 2}, video.Bytes()}),
            Joined({{0, 3}, WriteSimplePng(4, 3, 2, 8, false, std::vector<uint32_t>(36, 0x40))})};
}

// The raw action target: byte 0 the version (and bit 7 the movie), for the movie a tag count, then code.
// ID3 tags: a version 2.3 tag with text, URL and comment frames, unsynchronised; a version 2.4 tag with
// a compressed frame; an ID3v1 tag at the end of some bytes. The first byte sets the piece size.
std::vector<Bytes> Id3Seeds() {
    auto frame = [](const char* id, Bytes body, uint16_t flags) {
        Bytes f(id, id + 4);
        uint32_t n = static_cast<uint32_t>(body.size());
        for (int shift : {21, 14, 7, 0}) f.push_back(static_cast<uint8_t>((n >> shift) & 0x7F));
        f.push_back(static_cast<uint8_t>(flags >> 8));
        f.push_back(static_cast<uint8_t>(flags));
        f.insert(f.end(), body.begin(), body.end());
        return f;
    };
    auto tag = [](int version, uint8_t flags, const Bytes& frames) {
        Bytes t = {7, 'I', 'D', '3', static_cast<uint8_t>(version), 0, flags};
        uint32_t n = static_cast<uint32_t>(frames.size());
        for (int shift : {21, 14, 7, 0}) t.push_back(static_cast<uint8_t>((n >> shift) & 0x7F));
        t.insert(t.end(), frames.begin(), frames.end());
        return t;
    };
    Bytes text = {1, 0xFF, 0xFE, 'H', 0, 'i', 0, 0, 0};
    Bytes comment = {0, 'e', 'n', 'g', 'd', 0, 'c', 'o', 'm', 'm', 'e', 'n', 't'};
    Bytes url = {0, 'h', 0, 'h', 't', 't', 'p', ':', '/', '/', 'x'};
    Bytes frames = frame("TIT2", text, 0);
    Bytes more = frame("COMM", comment, 0);
    frames.insert(frames.end(), more.begin(), more.end());
    more = frame("WXXX", url, 0);
    frames.insert(frames.end(), more.begin(), more.end());
    std::vector<Bytes> seeds = {tag(4, 0, frames), tag(4, 0x80, frames)};
    Bytes plain = {0, 'c', 'o', 'm', 'p', 'r', 'e', 's', 's', 'e', 'd'};
    uLongf packedSize = compressBound(static_cast<uLong>(plain.size()));
    Bytes packed(packedSize);
    compress(packed.data(), &packedSize, plain.data(), static_cast<uLong>(plain.size()));
    packed.resize(packedSize);
    Bytes body = {0, 0, 0, static_cast<uint8_t>(plain.size())};
    body.insert(body.end(), packed.begin(), packed.end());
    seeds.push_back(tag(4, 0, frame("TALB", body, 0x0009)));
    Bytes v1 = {3};
    v1.resize(200, 0x55);
    Bytes tail(128, 0);
    std::memcpy(tail.data(), "TAGtitle", 8);
    v1.insert(v1.end(), tail.begin(), tail.end());
    seeds.push_back(v1);
    return seeds;
}

std::vector<Bytes> ActionBlockSeeds() {
    ActionAssembler counting;
    counting.ConstantPool({"i", "s"}).Push({PushItem::Int(0)}).StoreRegister(1).Code(0x17).Label("top");
    counting.Push({PushItem::Register(1)}).Code(0x50).StoreRegister(1);
    counting.Push({PushItem::Int(20), PushItem::Constant(1)}).Code(0x17).Code(0x48).If("top").Code(0x17);
    ActionAssembler values;
    values.Push({PushItem::String("1"), PushItem::Int(2)}).Op("add").Push({PushItem::Double(0.5)}).Op("divide");
    values.Push({PushItem::String("a"), PushItem::Int(1), PushItem::Int(1)}).Op("makeObject").Op("typeOf");
    values.Push({PushItem::Int(-8), PushItem::Int(1)}).Op("shiftRightUnsigned").Op("toString").Op("stringLength");
    ActionAssembler body;
    body.Push({PushItem::Register(1)}).Op("return");
    ActionAssembler nested;
    nested.DefineFunction2("f", 3, 0, {{1, "a"}}, body).With(body).Try(body, &body, nullptr, "e");
    std::vector<Bytes> seeds;
    for (const ActionAssembler* a : {&counting, &values, &nested}) {
        Bytes code = a->Build();
        for (uint8_t first : {0x04, 0x01, 0x82}) {
            Bytes seed{first};
            if (first & 0x80) seed.push_back(2);
            seed.insert(seed.end(), code.begin(), code.end());
            if (first & 0x80) seed.insert(seed.end(), code.begin(), code.end());
            seeds.push_back(seed);
        }
    }
    // Long programs of the random block writer: grown from short seeds alone, inputs stay near their
    // seeds' length for hours although the target takes 4,096 bytes.
    SeededChoices choices(11);
    RandomActionWriter writer(choices);
    for (int records : {60, 120, 240, 400}) {
        for (uint8_t first : {0x03, 0x84}) {
            Bytes seed{first};
            if (first & 0x80) seed.push_back(3);
            for (int blocks = first & 0x80 ? 4 : 1; blocks > 0; --blocks) {
                Bytes code = writer.Block(first & 0x80 ? records / 4 : records);
                seed.insert(seed.end(), code.begin(), code.end());
            }
            if (seed.size() <= 4096) seeds.push_back(seed);
        }
    }
    return seeds;
}

// The structure-aware target: byte 0 as above, then the assembler's choices.
std::vector<Bytes> ActionAssemblySeeds() {
    std::vector<Bytes> seeds;
    SeededChoices choices(7);
    for (uint8_t first : {0x00, 0x01, 0x02, 0x03, 0x04, 0x80, 0x84}) {
        Bytes seed{first};
        for (int i = 0; i < 300; ++i) seed.push_back(static_cast<uint8_t>(choices.Below(256)));
        seeds.push_back(seed);
    }
    // Longer inputs buy more records (see the target): programs of up to a few hundred records.
    for (size_t length : {1000, 2200, 4096}) {
        for (uint8_t first : {0x02, 0x83}) {
            Bytes seed{first};
            while (seed.size() < length) seed.push_back(static_cast<uint8_t>(choices.Below(256)));
            seeds.push_back(seed);
        }
    }
    return seeds;
}

// Samples of a smooth picture with a little noise, each below top.
std::vector<uint32_t> Picture(int width, int height, int channels, uint32_t top) {
    std::vector<uint32_t> out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) out.push_back(uint32_t(x * (3 + c) + y * 5 + ((x * y) & 3)) % top);
    return out;
}

std::vector<Bytes> PngSeeds() {
    std::vector<Bytes> seeds;
    const Bytes plte = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9};
    struct Kind {
        int colorType, depth;
    };
    for (Kind k : {Kind{0, 1}, Kind{0, 4}, Kind{0, 16}, Kind{2, 8}, Kind{2, 16}, Kind{3, 2}, Kind{3, 8}, Kind{4, 8},
                   Kind{6, 8}, Kind{6, 16}}) {
        const int channels = k.colorType == 2 ? 3 : k.colorType == 4 ? 2 : k.colorType == 6 ? 4 : 1;
        const uint32_t top = k.colorType == 3 ? 4 : 1u << k.depth;
        std::vector<Bytes> chunks;
        if (k.colorType == 3) chunks = {PngChunk("PLTE", plte), PngChunk("tRNS", {0, 128})};
        if (k.colorType == 0) chunks = {PngChunk("tRNS", {0, 1}), PngChunk("gAMA", {0, 0, 0xB1, 0x8F})};
        if (k.colorType == 2 && k.depth == 8) chunks = {PngChunk("tRNS", {0, 1, 0, 2, 0, 3})};
        for (bool interlace : {false, true})
            seeds.push_back(WriteSimplePng(11, 9, k.colorType, k.depth, interlace, Picture(11, 9, channels, top), chunks));
    }
    return seeds;
}

std::vector<Bytes> GifSeeds() {
    Bytes table;
    for (int i = 0; i < 16; ++i) table.insert(table.end(), {uint8_t(i * 16), uint8_t(255 - i * 16), uint8_t(i * 7)});
    std::vector<Bytes> seeds;
    for (bool interlace : {false, true}) {
        for (int transparent : {-1, 3}) {
            std::vector<uint32_t> p = Picture(13, 11, 1, 16);
            seeds.push_back(WriteLiteralGif(13, 11, table, Bytes(p.begin(), p.end()), interlace, transparent));
        }
    }
    return seeds;
}

Bytes JpegOf(int width, int height, int components, bool progressive) {
    std::vector<uint32_t> p = Picture(width, height, components, 256);
    return WriteJpegFile(width, height, components, Bytes(p.begin(), p.end()), 75, progressive);
}

// The JPEG target: byte 0 bit 0 splits the rest at byte 1's share into tables and image.
std::vector<Bytes> JpegSeeds() {
    std::vector<Bytes> seeds;
    for (int components : {1, 3, 4}) {
        for (bool progressive : {false, true}) {
            Bytes seed = {0, 0};
            const Bytes file = JpegOf(24, 16, components, progressive);
            seed.insert(seed.end(), file.begin(), file.end());
            seeds.push_back(seed);
        }
    }
    // The whole file after a tables datastream, and after FF D9.
    const Bytes file = JpegOf(16, 16, 3, false);
    Bytes split = {1, uint8_t(4 * 255 / (file.size() + 4)), 0xFF, 0xD8, 0xFF, 0xD9};
    split.insert(split.end(), file.begin(), file.end());
    seeds.push_back(split);
    Bytes prefixed = {0, 0, 0xFF, 0xD9};
    prefixed.insert(prefixed.end(), file.begin(), file.end());
    seeds.push_back(prefixed);
    return seeds;
}

// The bitmap tag target: tag choice and tables flag, the tables' share, then tables and body.
std::vector<Bytes> BitmapTagSeeds() {
    std::vector<Bytes> seeds;
    auto seed = [&](uint8_t choice, const Bytes& tables, const Bytes& body) {
        Bytes s = {choice, uint8_t(tables.size() * 255 / std::max<size_t>(1, tables.size() + body.size()))};
        s.insert(s.end(), tables.begin(), tables.end());
        s.insert(s.end(), body.begin(), body.end());
        seeds.push_back(s);
    };
    const Bytes jpeg = JpegOf(16, 8, 3, false);
    std::vector<uint32_t> rgba = Picture(5, 4, 4, 256);
    const Bytes png = WriteSimplePng(5, 4, 6, 8, false, rgba);
    Bytes gifTable = {0, 0, 0, 255, 255, 255};
    const Bytes gif = WriteLiteralGif(4, 4, gifTable, Bytes(16, 1), false, 0);
    seed(1, {}, jpeg);
    seed(1, {}, png);
    seed(5, {}, gif);
    Bytes alpha = ZlibCompress(Bytes(128, 100));
    Bytes jpeg3 = {uint8_t(jpeg.size()), uint8_t(jpeg.size() >> 8), 0, 0};
    jpeg3.insert(jpeg3.end(), jpeg.begin(), jpeg.end());
    jpeg3.insert(jpeg3.end(), alpha.begin(), alpha.end());
    seed(2, {}, jpeg3);
    for (uint8_t format : {3, 4, 5}) {
        for (uint8_t code : {3, 4}) {
            Bytes body = {format, 6, 0, 3, 0};
            Bytes raw;
            if (format == 3) {
                body.push_back(3);
                for (int i = 0; i < 4 * (code == 4 ? 4 : 3); ++i) raw.push_back(uint8_t(i * 40));
            }
            const int rowBytes = format == 3 ? 8 : format == 4 ? 12 : 24;
            for (int i = 0; i < rowBytes * 3; ++i) raw.push_back(uint8_t(i * 11));
            Bytes z = ZlibCompress(raw);
            body.insert(body.end(), z.begin(), z.end());
            seed(code, {}, body);
        }
    }
    return seeds;
}

// The loader stream target: records of [kind][two length or value bytes][payload]; kinds 0 data, 1
// failed, 2 opened, 3 complete, 4 length, 5 status, 6 final URL.
std::vector<Bytes> LoaderStreamSeeds() {
    auto record = [](Bytes* out, uint8_t kind, int value, const Bytes& payload = {}) {
        out->push_back(kind);
        out->push_back(uint8_t(value & 0xFF));
        out->push_back(uint8_t((value >> 8) & 0xFF));
        out->insert(out->end(), payload.begin(), payload.end());
    };
    Bytes movie = RichMovie(8, false);
    if (movie.size() > 2000) movie.resize(2000);
    std::string url = "http://127.0.0.1/final.tvx";
    Bytes urlBytes(url.begin(), url.end());
    std::vector<Bytes> seeds;
    Bytes ok{1};
    record(&ok, 5, 200);
    record(&ok, 2, 0);
    record(&ok, 6, int(urlBytes.size()), urlBytes);
    record(&ok, 4, int(movie.size()));
    record(&ok, 0, int(movie.size() / 2), Bytes(movie.begin(), movie.begin() + long(movie.size() / 2)));
    record(&ok, 0, int(movie.size() - movie.size() / 2), Bytes(movie.begin() + long(movie.size() / 2), movie.end()));
    record(&ok, 3, 0);
    seeds.push_back(ok);
    Bytes missing{2};
    record(&missing, 5, 404);
    record(&missing, 1, 0);
    seeds.push_back(missing);
    // Records after the end, repeated ends, both ends.
    Bytes after{3};
    record(&after, 5, 200);
    record(&after, 2, 0);
    record(&after, 3, 0);
    record(&after, 1, 0);
    record(&after, 0, 3, {1, 2, 3});
    record(&after, 3, 0);
    seeds.push_back(after);
    return seeds;
}

// The export and import target: options, the export body's length, the export body, the import body.
Bytes ExportImportInput(uint8_t options, const Bytes& exports, const Bytes& imports) {
    Bytes out{options, static_cast<uint8_t>(exports.size())};
    out.insert(out.end(), exports.begin(), exports.end());
    out.insert(out.end(), imports.begin(), imports.end());
    return out;
}

std::vector<Bytes> ExportImportSeeds() {
    const std::string url = "file:///fuzz/lib.tvx";
    auto entries = [](std::initializer_list<std::pair<uint16_t, const char*>> list) {
        Bytes b{static_cast<uint8_t>(list.size()), 0};
        for (const auto& [id, name] : list) {
            b.push_back(static_cast<uint8_t>(id));
            b.push_back(static_cast<uint8_t>(id >> 8));
            for (const char* c = name; *c; ++c) b.push_back(static_cast<uint8_t>(*c));
            b.push_back(0);
        }
        return b;
    };
    Bytes exports = entries({{1, "a"}, {2, "libsym"}, {3, "x"}});
    Bytes urlBytes(url.begin(), url.end());
    urlBytes.push_back(0);
    Bytes import57 = urlBytes;
    Bytes list = entries({{9, "libsym"}, {1, "a"}, {10, "missing"}});
    import57.insert(import57.end(), list.begin(), list.end());
    Bytes import71 = urlBytes;
    import71.push_back(1);
    import71.push_back(0);
    import71.insert(import71.end(), list.begin(), list.end());
    Bytes cut = exports;
    cut.resize(cut.size() - 3);
    return {ExportImportInput(0x11, exports, import57), ExportImportInput(0x37, exports, import71),
            ExportImportInput(0x3B, exports, import71), ExportImportInput(0x00, cut, import57),
            ExportImportInput(0x26, Bytes{0xFF, 0xFF, 1, 0}, import71)};
}

// H.263-style inputs: the choice byte, then the pictures that follow the target's own key frame (inter and
// disposable ones), and one input whose last picture changes the size.
std::vector<Bytes> H263Seeds() {
    std::vector<Bytes> seeds;
    auto append = [](Bytes& input, const Bytes& packet) {
        input.push_back(static_cast<uint8_t>(packet.size() >> 8));
        input.push_back(static_cast<uint8_t>(packet.size()));
        input.insert(input.end(), packet.begin(), packet.end());
    };
    for (uint8_t choice : {0x00, 0x05, 0x0a, 0x03, 0x01}) {
        const std::vector<Bytes> packets = h263fuzz::EncodeScene(h263fuzz::SizeOf(choice), 5);
        Bytes input{choice};
        for (size_t i = 1; i < packets.size(); ++i) append(input, packets[i]);
        if (choice == 0x03) append(input, h263fuzz::EncodeScene(h263fuzz::kSizes[2], 1)[0]);
        seeds.push_back(input);
    }
    return seeds;
}

// Video files for VideoFileFuzz: four piece sizes, then the file. Screen video and H.263-style pictures
// after data and sound, a sound-only file, a longer header, and a file cut inside its first picture.
std::vector<Bytes> VideoFileSeeds() {
    std::vector<Bytes> seeds;
    auto seed = [&seeds](std::initializer_list<uint8_t> pieces, const Bytes& file) {
        Bytes input(pieces);
        input.insert(input.end(), file.begin(), file.end());
        seeds.push_back(input);
    };
    ScreenVideoEncoder encoder(1, 16, 16);
    TvvWriter screen(1);
    for (int f = 0; f < 3; ++f) {
        ScreenPicture p{40, 24, std::vector<uint32_t>(40 * 24, 0x204080u + uint32_t(f * 40))};
        screen.Video(uint32_t(66 * f), encoder.Encode(p, f == 0));
    }
    seed({255, 255, 255, 255}, screen.Bytes());
    seed({1, 7, 3, 200}, screen.Bytes());
    TvvWriter h263(5, 13);
    h263.Data(0, DataCall("onMetaData", {AmfArg::Number(176), AmfArg::Number(144)}));
    const std::vector<Bytes> packets = h263fuzz::EncodeScene(h263fuzz::kSizes[1], 3);
    for (size_t i = 0; i < packets.size(); ++i) {
        h263.Audio(uint32_t(40 * i), {0x3E, 0, 0, 0, 0});
        Bytes message{uint8_t(i == 0 ? 0x12 : 0x22)};
        message.insert(message.end(), packets[i].begin(), packets[i].end());
        h263.Video(uint32_t(40 * i), message);
    }
    seed({16, 16, 16, 16}, h263.Bytes());
    Bytes cut = h263.Bytes();
    cut.resize(cut.size() / 3);
    seed({5, 255, 255, 255}, cut);
    TvvWriter sound(4);
    for (int i = 0; i < 3; ++i) sound.Audio(uint32_t(100 * i), {0x3E, 1, 2, 3, 4});
    seed({255, 255, 255, 255}, sound.Bytes());
    return seeds;
}

// VP6-style records (kind and display size, 16-bit length, payload) after the target's own key frame: inter
// frames of every header kind, a header read, a colour/alpha pair and its offset, a post-processing setting.
std::vector<Bytes> Vp6Seeds() {
    auto record = [](int kind, int sizeCode, const Bytes& payload) {
        Bytes r = {static_cast<uint8_t>(kind | sizeCode << 2), static_cast<uint8_t>(payload.size() >> 8),
                   static_cast<uint8_t>(payload.size())};
        r.insert(r.end(), payload.begin(), payload.end());
        return r;
    };
    Bytes inter = {0x94, 0x00, 0x05, 0x6b, 0x31, 0xc4, 0x09, 0x7e, 0x52, 0xa0, 0x11, 0x3c, 0xfe, 0x00, 0x47};
    Bytes shared = {0x92, 0xd3, 0x18, 0x66, 0x05, 0xb9, 0xf0, 0x2a, 0x71, 0x80};
    Bytes key16 = {0x28, 0x40, 0x00, 0x08, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x37, 0x99, 0xe2, 0x10};
    Bytes pair = {0x00, 0x00, 0x0e};
    pair.insert(pair.end(), key16.begin(), key16.end());
    pair.insert(pair.end(), key16.begin(), key16.end());
    Bytes seed0 = record(0, 0x1b, inter);
    Bytes more = record(0, 0x24, shared);
    seed0.insert(seed0.end(), more.begin(), more.end());
    Bytes seed1 = record(1, 0, key16);
    more = record(0, 0x12, key16);
    seed1.insert(seed1.end(), more.begin(), more.end());
    Bytes seed2 = record(3, 0, Bytes{5});
    more = record(2, 0x09, pair);
    seed2.insert(seed2.end(), more.begin(), more.end());
    return {seed0, seed1, seed2};
}

bool WriteSeeds(const std::string& folder, const std::string& target, const std::vector<Bytes>& seeds) {
    std::string dir = folder + "/" + target;
    mkdir(dir.c_str(), 0777);
    for (size_t i = 0; i < seeds.size(); ++i) {
        std::string path = dir + "/seed-" + std::to_string(i);
        if (!WriteFile(path, seeds[i])) {
            std::fprintf(stderr, "tvxfuzzseeds: cannot write %s\n", path.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

// Filter lists of every type after the target's control byte (format, scales, in-place runs, pattern).
std::vector<Bytes> FilterListSeeds() {
    const uint8_t black[4] = {0, 0, 0, 255};
    tvx::builder::TagWriter bevel;
    bevel.U8(3).Rgba(255, 255, 255, 255).Rgba(0, 0, 0, 255).U32(0x50000).U32(0x30000).U32(0xC90F).U32(0x40000);
    bevel.U16(0x100).U8(0x90 | 2);
    tvx::builder::TagWriter convolution;
    convolution.U8(5).U8(3).U8(3).U32(0x41100000).U32(0);  // divisor 9, bias 0
    for (int i = 0; i < 9; ++i) convolution.U32(0x3F800000);  // 1.0
    convolution.Rgba(0, 0, 0, 0).U8(2);
    tvx::builder::TagWriter matrix;
    matrix.U8(6);
    for (int i = 0; i < 20; ++i) matrix.U32(i % 6 == 0 ? 0x3F800000 : 0);
    const std::vector<std::vector<uint8_t>> lists = {
        FilterListBytes({DropShadowFilterBytes(black, 0x40000, 0x40000, 0xC90F, 0x40000, 0x100, 0x21)}),
        FilterListBytes({BlurFilterBytes(0x80000, 0x20000, 3), GradientFilterBytes(4, 3), GradientFilterBytes(7, 2)}),
        FilterListBytes({bevel.Data(), convolution.Data(), matrix.Data()}),
    };
    std::vector<Bytes> seeds;
    uint8_t control = 0;
    for (const auto& list : lists) {
        for (uint8_t extra : {0x00, 0x09, 0x36}) {
            Bytes seed{static_cast<uint8_t>(control++ * 0x10 | extra)};
            seed.insert(seed.end(), list.begin(), list.end());
            seeds.push_back(seed);
        }
    }
    return seeds;
}

// BitmapData methods: three bitmaps of each format mix, and one record per operation with arguments
// inside the bitmaps (operation, bitmaps, rectangle, colour, point, flags).
std::vector<Bytes> BitmapDataSeeds() {
    std::vector<Bytes> seeds;
    for (uint8_t formats : {0, 5, 7}) {
        Bytes seed = {formats, 12, 9, 30, 20, 7, 7};
        for (uint8_t op = 0; op < 16; ++op) {
            const uint8_t record[16] = {op, uint8_t(op % 3), uint8_t((op + 1) % 3), 1, 2, 9, 6, uint8_t(op * 17),
                                        0x40, 0x80, 0xC0, 0xFF, 2, 3, uint8_t(op), uint8_t(op * 5)};
            seed.insert(seed.end(), record, record + 16);
        }
        seeds.push_back(seed);
    }
    return seeds;
}

// Button tags: both kinds, every version, with state and hit records over the movie's characters,
// condition records, sounds and colour transforms (choice byte, the two shares, then the bodies).
std::vector<Bytes> ButtonTagSeeds() {
    using namespace tvx::builder;
    std::vector<Bytes> seeds;
    const std::vector<ButtonRecordDesc> records = {{.states = 1, .character = 1, .depth = 1},
                                                   {.states = 2, .character = 2, .depth = 2},
                                                   {.states = 4, .character = 3, .depth = 3},
                                                   {.states = 8, .character = 1, .depth = 4},
                                                   {.states = 0x0B, .character = 3, .depth = 5,
                                                    .filters = FilterListBytes({BlurFilterBytes(0x40000, 0x40000, 1)}),
                                                    .blendMode = 3}};
    const std::vector<ButtonConditionDesc> conditions = {{0x001, {0x07}}, {0x00C, {0x06}}, {0x1F0, {}}};
    for (uint8_t choice = 0; choice < 16; ++choice) {
        Bytes body = (choice & 1) ? Button2Body(9, false, records, conditions).Data() : ButtonBody(9, records, {0x07}).Data();
        body.erase(body.begin(), body.begin() + ((choice & 1) ? 3 : 2));
        Bytes s = {choice, 0, 0};
        s.insert(s.end(), body.begin(), body.end());
        seeds.push_back(s);
    }
    return seeds;
}

// Screen video: the version choice byte, then packets of the builder's encoder (each a u16 length and the
// packet) for small desktop-like pictures, with every block option of the second version.
std::vector<Bytes> ScreenVideoSeeds() {
    std::vector<Bytes> seeds;
    for (int variant = 0; variant < 8; ++variant) {
        const int version = variant == 0 ? 1 : 2;
        ScreenVideoEncoder enc(version, 16 * (1 + variant % 3), 16 * (1 + variant % 2));
        enc.options.prime = variant & 1;
        enc.options.band = variant & 2;
        enc.options.colourCodes = variant & 4;
        enc.options.secondSet = variant == 6;
        if (variant == 7) {
            enc.options.paletteBytes.resize(384);
            for (int i = 0; i < 384; ++i) enc.options.paletteBytes[i] = uint8_t(i * 11);
        }
        ScreenPicture picture{37, 21, std::vector<uint32_t>(37 * 21, 0x336699)};
        Bytes seed = {uint8_t(version == 2 ? 1 : 0)};
        for (int frame = 0; frame < 3; ++frame) {
            for (int y = 3 + frame; y < 9 + frame; ++y)
                for (int x = 2; x < 30; ++x) picture.pixels[size_t(y) * 37 + x] = (x * 40 + frame * 8) & 0xf8f8f8;
            const Bytes packet = enc.Encode(picture, frame == 0);
            seed.push_back(uint8_t(packet.size() >> 8));
            seed.push_back(uint8_t(packet.size()));
            seed.insert(seed.end(), packet.begin(), packet.end());
        }
        seeds.push_back(seed);
    }
    return seeds;
}

// ProductPackageFuzz: signed contents (odd first bytes; the target signs them) of a valid package, a size
// at the limit, a body that does not inflate and another magic; and unsigned bytes (even first bytes).
std::vector<Bytes> ProductPackageSeeds() {
    std::vector<Bytes> seeds;
    Bytes program(3000);
    for (size_t i = 0; i < program.size(); ++i) program[i] = uint8_t((i * 2654435761u >> 13) & (i % 3 ? 0xFF : 0x0F));
    const Bytes body = ZlibCompress(program);
    auto content = [&](uint8_t form, const char* magic, uint32_t size, const Bytes& rest) {
        Bytes b{form};
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(magic[i]));
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(size >> (8 * i)));
        b.insert(b.end(), rest.begin(), rest.end());
        return b;
    };
    seeds.push_back(content(3, "Dazo", uint32_t(program.size()), body));
    seeds.push_back(content(1, "Dazo", uint32_t(program.size()), body));
    seeds.push_back(content(3, "Dazo", uint32_t(10 * (body.size() + 8) - 1), body));
    seeds.push_back(content(3, "Dazo", 100, Bytes(40, 0x55)));
    seeds.push_back(content(3, "MZ\x90\x00", 10, body));
    seeds.push_back(content(0, "0\x82\x01\x00", 0, Bytes(64, 0x30)));
    return seeds;
}


// TVV files for the progressive reader (two leading bytes choose the piece sizes and the seeks): a file of
// audio, key and inter frames and data calls; the same cut short; headers that lie.
std::vector<Bytes> ProgressiveSeeds() {
    TvvWriter file(5);
    for (uint32_t t = 0; t <= 1000; t += 100) {
        file.Audio(t, Bytes(20 + t / 50, 0x3E));
        file.Video(t, {static_cast<uint8_t>((t % 500 == 0 ? 0x10 : 0x20) | 2), 1, 2});
        if (t % 300 == 0) file.Data(t, DataCall("onCue", {AmfArg::Text("x"), AmfArg::Number(t)}));
    }
    auto with = [](uint8_t pieces, uint8_t seeks, const Bytes& body) {
        Bytes b{pieces, seeks};
        b.insert(b.end(), body.begin(), body.end());
        return b;
    };
    const Bytes& whole = file.Bytes();
    Bytes cut(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2));
    Bytes lying{'T', 'V', 'V', 1, 5, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    Bytes bigTag{'T', 'V', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0, 8, 0xFF, 0xFF, 0xFF, 0, 0, 0};
    return {with(0, 0, whole), with(7, 0x55, whole), with(3, 0xFF, cut), with(1, 0, lying), with(9, 1, bigTag)};
}

// Commands a server sends on a stream: statuses (a bad name among them), answers, calls with and without
// an id.
std::vector<Bytes> NetStreamCommandSeeds() {
    std::vector<Bytes> seeds = NetCommandSeeds();
    Bytes badName;
    AmfString(&badName, "onStatus");
    AmfNumber(&badName, 0);
    badName.push_back(5);
    AmfObject(&badName, {{"level", "error"}, {"code", "NetStream.Publish.BadName"}});
    seeds.push_back(badName);
    return seeds;
}

// A device listing a few formats (one scaling, with a step of 0), a mode, then whole, short and empty
// frames of the configured size and of others.
std::vector<Bytes> CameraFrameSeeds() {
    auto word = [](Bytes* b, uint32_t v) {
        b->push_back(static_cast<uint8_t>(v >> 8));
        b->push_back(static_cast<uint8_t>(v));
    };
    Bytes seed = {3};
    word(&seed, 320), word(&seed, 240), seed.push_back(10), seed.push_back(1);
    word(&seed, 640), word(&seed, 480), seed.push_back(30), seed.push_back(2);
    word(&seed, 160), word(&seed, 640), word(&seed, 120), word(&seed, 480), seed.push_back(0), seed.push_back(8);
    word(&seed, 352), word(&seed, 288), seed.push_back(30), seed.push_back(0);
    word(&seed, 420), word(&seed, 340), seed.push_back(30), seed.push_back(1);
    for (uint32_t choice : {0u, 150u, 200u, 0u}) {
        word(&seed, 640), word(&seed, 480), seed.push_back(static_cast<uint8_t>(choice));
    }
    word(&seed, 100), word(&seed, 80), seed.push_back(0);
    return {seed};
}

// Blocks of loud and quiet sound at several rates and gains, with echo suppression and a clock that
// jumps back.
std::vector<Bytes> AudioBlockSeeds() {
    Bytes seed = {1, 18, 0, 160, 5, 0x80 | 7, 2, 10, 0, 5, 0x20};
    for (int i = 0; i < 512; ++i) seed.push_back(static_cast<uint8_t>(i * 13));
    const uint8_t more[] = {3, 1, 5, 0xC3, 4, 0xF0, 5, 0x81, 1, 40, 5, 0x85, 0, 120, 5, 0x80, 1, 0, 5, 0x80};
    seed.insert(seed.end(), std::begin(more), std::end(more));
    return {seed};
}

// Audio and video of every frame type, timestamps stepping on, back and across the wrap, takes between.
std::vector<Bytes> PublishQueueSeeds() {
    Bytes seed = {75, 4, 0xFF, 0xFF};
    const uint8_t ops[] = {0x02, 0, 0, 0x06, 0x01, 0xF4, 0x0A, 0x03, 0xE8, 0x00, 0xFF, 0x00, 0x0E, 0x7F, 0xFF,
                           170,  171, 240, 0x01, 0x80, 0x00, 0x02, 0x10, 0x00, 0x06, 0x00, 0x40, 252, 30,
                           0x02, 0x00, 0x01, 171, 255, 0x02, 0x00, 0x01};
    seed.insert(seed.end(), std::begin(ops), std::end(ops));
    return {seed};
}

// Audio messages for the live output: raw sound, ADPCM, speech (whole and short), an MP3 frame header with
// little behind it, silence, a codec without a decoder; each led by its control and length bytes.
std::vector<Bytes> AttachedAudioSeeds() {
    auto message = [](Bytes* out, uint8_t control, Bytes payload) {
        out->push_back(control);
        out->push_back(static_cast<uint8_t>(payload.size()));
        out->insert(out->end(), payload.begin(), payload.end());
    };
    Bytes steady;
    for (int i = 0; i < 30; ++i) message(&steady, static_cast<uint8_t>(0x14 + (i % 3)), Bytes(201, static_cast<uint8_t>(i)));
    Bytes mixed;
    Bytes raw(101, 0x10);
    raw[0] = 0x3E;
    Bytes adpcm(80, 0x55);
    adpcm[0] = 0x16;
    Bytes speech(65, 0x21);
    speech[0] = 0x52;
    Bytes shortSpeech(10, 0x21);
    shortSpeech[0] = 0x42;
    Bytes mp3{0x2E, 0xFF, 0xFB, 0x90, 0x64, 0, 0, 0};
    message(&mixed, 0x11, raw);
    message(&mixed, 0x22, adpcm);
    message(&mixed, 0x13, speech);
    message(&mixed, 0x04, shortSpeech);
    message(&mixed, 0x31, mp3);
    message(&mixed, 0x05, {});
    message(&mixed, 0x45, {0x9E, 1, 2, 3});
    message(&mixed, 0x11, raw);
    return {steady, mixed};
}

// Operation triples for the playback buffer: messages of each kind, takes, mixer ticks, reports, resets.
std::vector<Bytes> PlaybackBufferSeeds() {
    Bytes steady{20};
    for (int i = 0; i < 40; ++i) {
        steady.insert(steady.end(), {0, 9, 20});   // audio: 9 bytes
        steady.insert(steady.end(), {1, 4, 0});    // video
        steady.insert(steady.end(), {2, 6, 0});    // data
        steady.insert(steady.end(), {4, 25, 0});   // a mixer tick
        steady.insert(steady.end(), {3, 1, 0});    // take video
        steady.insert(steady.end(), {3, 2, 0});    // take data
        steady.insert(steady.end(), {5, 0, 0});    // report
    }
    Bytes hostile{0, 0, 0x3F, 0xFF, 0, 0x50, 1, 1, 63, 0xFF, 2, 200, 0, 6, 0, 1, 4, 200, 0, 7, 0, 0, 6, 2, 0};
    return {steady, hostile};
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s folder\n", argc > 0 ? argv[0] : "tvxfuzzseeds");
        return 2;
    }
    std::string folder = argv[1];
    mkdir(folder.c_str(), 0777);
    bool ok = WriteSeeds(folder, "MovieStreamFuzz", MovieSeeds()) && WriteSeeds(folder, "TagRecordFuzz", TagRecordSeeds()) &&
              WriteSeeds(folder, "TextEncodingFuzz", TextSeeds()) && WriteSeeds(folder, "NumberTextFuzz", NumberSeeds()) &&
              WriteSeeds(folder, "UrlTextFuzz", UrlSeeds()) &&
              WriteSeeds(folder, "XmlTokenizerFuzz", XmlSeeds()) &&
              WriteSeeds(folder, "XmlParserFuzz", XmlTextSeeds()) &&
              WriteSeeds(folder, "PolicyFileFuzz", PolicySeeds()) &&
              WriteSeeds(folder, "HtmlTextFuzz", HtmlTextSeeds()) &&
              WriteSeeds(folder, "CssTextFuzz", CssTextSeeds()) &&
              WriteSeeds(folder, "StaticTextFuzz", StaticTextSeeds()) &&
              WriteSeeds(folder, "GlyphOutlineFuzz", GlyphOutlineSeeds()) &&
              WriteSeeds(folder, "AmfReaderFuzz", AmfSeeds()) && WriteSeeds(folder, "SolFileFuzz", SolSeeds()) &&
              WriteSeeds(folder, "Mp3FrameHeaderFuzz", Mp3Seeds()) &&
              WriteSeeds(folder, "Mp3DecoderFuzz", Mp3StreamSeeds()) &&
              WriteSeeds(folder, "StreamedSoundFuzz", StreamedSoundSeeds()) &&
              WriteSeeds(folder, "MediaJudgeFuzz", MediaJudgeSeeds()) &&
              WriteSeeds(folder, "ActionBlockFuzz", ActionBlockSeeds()) &&
              WriteSeeds(folder, "ActionAssemblyFuzz", ActionAssemblySeeds()) &&
              WriteSeeds(folder, "PngDecoderFuzz", PngSeeds()) && WriteSeeds(folder, "GifDecoderFuzz", GifSeeds()) &&
              WriteSeeds(folder, "JpegDecoderFuzz", JpegSeeds()) &&
              WriteSeeds(folder, "BitmapTagFuzz", BitmapTagSeeds()) &&
              WriteSeeds(folder, "LoaderStreamFuzz", LoaderStreamSeeds()) &&
              WriteSeeds(folder, "VideoFileFuzz", VideoFileSeeds()) &&
              WriteSeeds(folder, "ExportImportFuzz", ExportImportSeeds()) &&
              WriteSeeds(folder, "FilterListFuzz", FilterListSeeds()) && WriteSeeds(folder, "Id3Fuzz", Id3Seeds()) &&
              WriteSeeds(folder, "ButtonTagFuzz", ButtonTagSeeds()) &&
              WriteSeeds(folder, "BitmapDataFuzz", BitmapDataSeeds()) &&
              WriteSeeds(folder, "TextEditFuzz", TextEditSeeds()) &&
              WriteSeeds(folder, "ScreenVideoFuzz", ScreenVideoSeeds()) &&
              WriteSeeds(folder, "H263DecoderFuzz", H263Seeds()) &&
              WriteSeeds(folder, "Vp6DecoderFuzz", Vp6Seeds()) &&
              WriteSeeds(folder, "ChunkReceiverFuzz", ChunkSeeds()) &&
              WriteSeeds(folder, "NetCommandFuzz", NetCommandSeeds()) &&
              WriteSeeds(folder, "SharedObjectMessageFuzz", SharedObjectMessageSeeds()) &&
              WriteSeeds(folder, "UploadBodyFuzz", UploadBodySeeds()) &&
              WriteSeeds(folder, "DownloadNameFuzz", DownloadNameSeeds()) &&
              WriteSeeds(folder, "DropListFuzz", DropListSeeds()) &&
              WriteSeeds(folder, "DialogAnswerFuzz", DialogAnswerSeeds()) &&
              WriteSeeds(folder, "ProductPackageFuzz", ProductPackageSeeds()) &&
              WriteSeeds(folder, "ProgressiveReaderFuzz", ProgressiveSeeds()) &&
              WriteSeeds(folder, "PlaybackBufferFuzz", PlaybackBufferSeeds()) &&
              WriteSeeds(folder, "NetStreamCommandFuzz", NetStreamCommandSeeds()) &&
              WriteSeeds(folder, "AttachedAudioFuzz", AttachedAudioSeeds()) &&
              WriteSeeds(folder, "CameraFrameFuzz", CameraFrameSeeds()) &&
              WriteSeeds(folder, "AudioBlockFuzz", AudioBlockSeeds()) &&
              WriteSeeds(folder, "PublishQueueFuzz", PublishQueueSeeds()) &&
              WriteSeeds(folder, "CallReplyFuzz", CallReplySeeds()) &&
              WriteSeeds(folder, "ProxyReplyFuzz", ProxyReplySeeds()) &&
              WriteSeeds(folder, "TunnelReplyFuzz", TunnelReplySeeds());
    return ok ? 0 : 1;
}
