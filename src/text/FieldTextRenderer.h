// The text renderer a field measures and draws through: it holds the format last selected and
// answers advances and font metrics for it, from the movie's glyph outlines (mode 2) or a device font
// (mode 1), and draws runs, rectangles and frames in the same units.
#pragma once
#include <cstdint>

#include "core/Rect.h"
#include "core/TransformMatrix.h"
#include "render/ColorTransformRecord.h"
#include "text/TextFormats.h"

namespace tvx {

struct CharacterRecord;
class DeviceFont;
class HashTable;
class ScanlineRenderer;
class TextFieldEngine;
struct DeviceTextCanvas;
struct FillRecord;
struct LineStyle;
struct RasterEdge;

// Where a field is drawn: outlines become edges and fills for the rasterizer, device fonts are
// written into the canvas's pixels.
class GlyphRunRenderer;

struct FieldDrawTarget {
    ScanlineRenderer* renderer = nullptr;      // null: outlines build no fills
    const DeviceTextCanvas* canvas = nullptr;  // null: device text is not drawn
    TransformMatrix matrix;                    // field twips to the rasterizer's sub-pixels
    ColorTransformRecord colorTransform;
    // The device pixel that lies at the canvas's pixel (0, 0): a buffer of the field's own area.
    int32_t canvasX = 0, canvasY = 0;
    // Set while the field's mask is built: every shape, device glyphs as their outlines, is made of
    // this one fill, each turned clockwise so that shapes laid over one another add up.
    FillRecord* maskFill = nullptr;
};

class FieldTextRenderer {
public:
    static constexpr uint16_t kNoGlyph = 0xFFFF;

    explicit FieldTextRenderer(TextFieldEngine* owner) : engine(owner) {}
    virtual ~FieldTextRenderer();
    FieldTextRenderer(const FieldTextRenderer&) = delete;
    FieldTextRenderer& operator=(const FieldTextRenderer&) = delete;

    // Calls nest; only the outermost pair picks the mode and the target (null: measuring).
    void Begin(const FieldDrawTarget* drawTarget = nullptr);
    void End();
    void SetFormat(FieldCharFormat* format, int32_t version);
    // Advance of count entries in the selected format from x, in the field's device units.
    double MeasureChars(const CharEntry* entries, int32_t count, int32_t flags, double x);
    // Ascent, descent and average width of the selected format's font, device units.
    void GetFontMetrics(int32_t* ascent, int32_t* descent, int32_t* averageWidth);

    // The embedded font of a format: a font character with layout information, or null.
    const CharacterRecord* FindFont(const CharFormat& format, uint32_t* codeTableOffset) const;
    // Glyph index of a code through the font's code table; kNoGlyph when the font has none.
    uint16_t MapChar(const CharacterRecord* font, uint32_t code);
    // count glyph indexes (AllocateMemory), kNoGlyph for codes without a glyph; null without a font.
    uint16_t* MapGlyphs(const CharFormat& format, const uint16_t* codes, int32_t count);
    const HashTable* GetKerningTable(const CharFormat& format) const;
    // Units per em of a font's outlines: the third font tag draws on a 20 times finer grid.
    static int32_t EmSquare(const CharacterRecord* font);

    // ---- drawing (between Begin(target) and End) ----
    // A run in the selected format, starting at x with its baseline at y (device units of the field).
    void DrawRun(const CharEntry* entries, int32_t count, int32_t x, int32_t y, uint32_t color);
    // A run of embedded glyphs on the advanced path: queued into the glyph cache's run of this drawing.
    void DrawAdvancedRun(const CharEntry* entries, int32_t count, int32_t x, int32_t y, uint32_t color);
    // A rectangle in device units of the field (right and bottom exclusive).
    void FillRect(const Rect& rect, uint32_t color);
    // The field's frame: the background fills the rectangle, the border runs along its four edges.
    void DrawBox(const Rect& rect, uint32_t borderColor, uint32_t backgroundColor, bool drawBorder,
                 bool drawBackground);
    // The solid fill of a colour (through the field's colour transform) on a list, shared by every
    // shape of that colour; null without a drawing target.
    FillRecord* GetTextColorFill(uint32_t color, FillRecord** list);
    // Edges of one glyph outline under m (field twips to sub-pixels) onto glyph list `list`, painted by
    // fill; false when the glyph has no outline to read.
    bool BuildGlyphShape(const CharacterRecord* font, uint16_t glyph, const TransformMatrix& m, FillRecord* fill,
                         int32_t list);
    // The one-pixel line style of the border colour for outline frames.
    void MakeBorderStroke(uint32_t color, LineStyle* out);
    // Whether a run can go to the device as 8-bit text: always in movies up to version 5 (their codes
    // are the code page's), else when every code is ASCII.
    bool CanUseNarrowText(const CharEntry* entries, int32_t count) const;
    // New 0-terminated copies (AllocateMemory) of the codes: 8-bit, double-byte codes as lead and trail
    // bytes; and 16-bit. Null when memory ran out.
    static char* MakeNarrowText(const CharEntry* entries, int32_t count, int32_t* length);
    static uint16_t* MakeWideText(const CharEntry* entries, int32_t count);

    TextFieldEngine* engine;
    int32_t mode = 0;  // 1 device fonts, 2 embedded outlines
    int32_t depth = 0;
    FieldCharFormat* current = nullptr;
    // The embedded font of the current format, looked up when a format is selected.
    const CharacterRecord* currentFont = nullptr;
    int32_t currentVersion = 8;
    const FieldDrawTarget* target = nullptr;
    int32_t activeList = 1;  // the glyph list rectangles go to
    // The advanced path's run of the current drawing, made by its first advanced run (owned).
    GlyphRunRenderer* glyphRun = nullptr;

    // A device font at one size, with the advances measured so far.
    struct DeviceFace {
        DeviceFace* next;
        DeviceFont* font;  // null when nothing could be opened: everything measures 0
        bool ownsFont;     // faces of one name and style at other sizes share the first one's font
        bool bold, italic;
        int32_t width, height;  // pixels per em across and down
        int32_t ascent, descent, averageWidth;
        int16_t* pages[256];  // advances by code, 256 to a page; -1 not measured yet
        char name[CharFormat::kMaxNameLength * 4 + 1];  // fontconfig family
        char language[8];                               // language the face was matched for, or empty
    };

private:
    double MeasureOutlineChars(const CharacterRecord* font, const CharEntry* entries, int32_t count);
    // The current format's outline advances, read once for a run so that the per-glyph step is a table
    // look-up and a multiply.
    struct OutlineAdvances {
        const CharacterRecord* font;
        const uint8_t* table;
        const uint16_t* map;
        const HashTable* kerning;  // null unless the format kerns
        int32_t size, em, spacing;
        int64_t fixedScale;  // 16.16 twips per font unit
        bool floatScale, snap;
        // Twips the pen moves after glyph i of a run (kerning with the next code, letter spacing, whole
        // pixels for small text); 0 for a code without a glyph.
        int32_t operator()(const CharEntry* entries, int32_t i, int32_t count) const;
        // The same without truncating to whole twips: the advanced path moves its pen in floats.
        double Exact(const CharEntry* entries, int32_t i, int32_t count) const;
        // The font units of glyph i with its kerning, or INT32_MIN for a code without a glyph.
        int32_t FontUnits(const CharEntry* entries, int32_t i, int32_t count) const;
    };
    OutlineAdvances AdvancesFor(const CharacterRecord* font, const uint16_t* map) const;
    void DrawOutlineRun(const CharEntry* entries, int32_t count, int32_t x, int32_t y, uint32_t color);
    void DrawDeviceRun(const CharEntry* entries, int32_t count, int32_t x, int32_t y, uint32_t color);
    // The device glyphs of a run as outlines onto the text list (building a mask).
    void DrawDeviceOutlineRun(const CharEntry* entries, int32_t count, int32_t x, int32_t y);
    // The codes and advances (device pixels) a device run draws, a surrogate pair one code; how many.
    int32_t DeviceRunCodes(DeviceFace* face, const CharEntry* entries, int32_t count, uint32_t* codes,
                           int32_t* advances);
    // The character beyond the basic plane whose surrogate pair starts at entry i (movies of version 6 on),
    // else 0.
    uint32_t PairAt(const CharEntry* entries, int32_t i, int32_t count) const;
    // A device-pixel rectangle onto the active list as edges of the mask fill.
    void AddDeviceMaskRect(const Rect& pixels);
    // While a mask is built: the edges list gained since before turned clockwise.
    void TurnMaskPiece(int32_t list, const RasterEdge* before);
    // The code a device font draws for an entry: old movies' codes are the system code page's.
    uint32_t DeviceCode(uint16_t code);
    // The rectangle's corners through the target's matrix, as edges painting fill onto list.
    void AddOutlineRect(const Rect& rect, FillRecord* fill, int32_t list);
    // The device-pixel rectangle of a field rectangle, and the colour as drawn there.
    Rect DeviceRect(const Rect& rect) const;
    uint32_t DeviceColor(uint32_t color) const;
    double MeasureDeviceChars(const CharEntry* entries, int32_t count);
    // The device face of the current format (cached on the format); null when no font can be opened.
    DeviceFace* CurrentDeviceFace();
    DeviceFace* FindDeviceFace(const char* name, const char* language, bool bold, bool italic, int32_t width,
                               int32_t height);
    int32_t DeviceAdvance(DeviceFace* face, uint32_t code);
    // The code-to-glyph map of a font, built once per font; null when memory ran out.
    const uint16_t* GlyphMap(const CharacterRecord* font);

    const CharacterRecord* mappedFont_ = nullptr;
    uint16_t* glyphMap_ = nullptr;  // 65536 entries
    DeviceFace* deviceFaces_ = nullptr;
    // Unicode of the 256 single-byte codes of the system code page, made on first need.
    uint16_t* codePageMap_ = nullptr;
};

}  // namespace tvx
