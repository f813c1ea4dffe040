// Device fonts over fontconfig and FreeType: the generic family names, whether a family is
// installed, and drawing runs of glyphs into a 32-bit surface at given device advances.
#pragma once
#include <cstdint>

namespace tvx {

// "_sans", "_serif" and "_typewriter" (any ASCII case) become fontconfig's generic families, and the
// Japanese "_ゴシック", "_等幅" and "_明朝" (UTF-8 or Shift-JIS bytes) sans-serif, monospace and serif
// with *language "ja"; other names pass, *language null.
const char* MapDeviceFontName(const char* name, const char** language = nullptr);
// Whether a face name can be drawn as itself: a generic family, or an installed family (cached).
bool DeviceFaceInstalled(const char* face);

// The face a format's name list resolves to: the fontconfig family and the language (empty for none)
// the match is asked for.
struct DeviceFaceChoice {
    char family[128] = {};
    char language[8] = {};
};
// The list is split at commas (spaces around a name dropped, each name cut to 31 characters); the
// first installed name wins. Otherwise the fallback of the font language: 1 serif, 2 sans-serif for
// "ja", 3 serif for "ko", 4 and 5 sans-serif for "zh-cn" and "zh-tw"; any other keeps the last name.
DeviceFaceChoice ChooseDeviceFace(const char* list, int32_t fontLanguage);
// The first installed face of a comma-separated list (true), else the last name tried (false).
bool FirstInstalledDeviceFace(const char* list, DeviceFaceChoice* choice);
// Whether the desktop's font configuration asks for sub-pixel (LCD) smoothing: fontconfig's sub-pixel
// order (rgba) of the default sans-serif face is one of rgb, bgr, vrgb, vbgr and smoothing is on. With
// a configuration file (tests) that file is read into a configuration of its own instead.
bool IsClearTypeEnabled(const char* configFile = nullptr);
// Whether an installed font's family is the name (mapped, without regard to case).
bool DeviceFontFamilyExists(const char* name);
// Calls back once for every family of installed outline fonts (UTF-8 names, sorted, without
// duplicates, none beginning with "@"); the count.
int32_t EnumerateDeviceFonts(void (*callback)(const char* family, void* context), void* context);

// 32-bit pixels (blue, green, red, alpha bytes, premultiplied) that device text is laid over. The step
// between rows is negative for a bottom-up surface; no pixels (null) draw nothing.
struct DevicePixels {
    uint8_t* firstRow = nullptr;
    int64_t rowStep = 0;
    int32_t width = 0, height = 0;
    uint8_t* Row(int32_t y) const { return firstRow + y * rowStep; }
};

struct DeviceTextCanvas;

// Takes device text in place of pixels (a printed page keeps it as text): runs of glyphs of one face
// file and rectangles, in device pixels.
class DeviceTextSink {
public:
    // Codes of one face (the file, the face's index in it) with the em `pixelHeight` device pixels, widened
    // by aspect; the baseline starts at (x, y), each glyph advanced by its entry; only what falls inside
    // the canvas's clip shows.
    virtual void Run(const char* file, int32_t faceIndex, int32_t pixelHeight, double aspect, int64_t x, int64_t y,
                     uint32_t rgb, const uint32_t* codes, int32_t count, const int32_t* advances,
                     const DeviceTextCanvas& canvas) = 0;
    // A rectangle (right and bottom exclusive, already cut to the clip) of a colour (alpha << 24 | rgb).
    virtual void Rect(int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t argb) = 0;

protected:
    ~DeviceTextSink() = default;
};

// A drawing session of device text on a surface: glyphs land only inside the clip (pixels, right
// and bottom exclusive). With a sink, everything goes to it instead of the pixels.
struct DeviceTextCanvas {
    DevicePixels pixels;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    DeviceTextSink* sink = nullptr;
};

// A device-font request for static text: the face list as the movie gives it, its flags byte (0x02
// bold, 0x04 italic, high nibble 2 for Japanese) and the face it resolves to (the first installed
// name of the list, else the last name) with the language the match is asked for.
struct DeviceFontRequest {
    char name[256] = {};
    uint8_t flags = 0;
    int32_t height = 0;
    DeviceFaceChoice face;
    // Fills the request; with check, answers whether a face of the list is installed (without it, true).
    bool Build(int32_t size, const char* faceList, int32_t faceLength, uint8_t styleFlags, bool check);
};

// Draws one run of static text: the em is `height` device pixels, aspect (16.16) widens the
// glyphs when it differs from 1.0 by more than 0x80; (x, y) is the baseline start. Codes are
// UTF-16 units (two bytes each, little-endian) when wide, else single bytes (Latin-1).
void MeasureDeviceFont(const DeviceTextCanvas& canvas, const DeviceFontRequest& request, int32_t height, int32_t aspect,
                       int32_t x, int32_t y, uint32_t rgb, const uint8_t* text, int32_t length, bool wideCodes,
                       const int32_t* advances);
// Closes the faces that MeasureDeviceFont keeps open for the next runs, and the open faces no font uses.
void ReleaseDeviceFontCache();

// Receives a glyph's outline: closed contours of straight, quadratic and cubic pieces, in 64ths of a
// device pixel from the pen on the baseline, y growing downwards.
class GlyphPathSink {
public:
    virtual void MoveTo(int32_t x, int32_t y) = 0;
    virtual void LineTo(int32_t x, int32_t y) = 0;
    virtual void QuadTo(int32_t cx, int32_t cy, int32_t x, int32_t y) = 0;
    virtual void CubicTo(int32_t c1x, int32_t c1y, int32_t c2x, int32_t c2y, int32_t x, int32_t y) = 0;

protected:
    ~GlyphPathSink() = default;
};

struct SharedFace;
struct CachedGlyph;

// A face chosen by fontconfig for a name (the best match, installed or not) and style. Fonts of one file
// share its opened face (and the advances measured with it); a few faces no font uses stay open.
class DeviceFont {
public:
    // Null when no face can be opened. A language (fontconfig's tag, "ja") prefers faces that cover it.
    static DeviceFont* Open(const char* name, bool bold, bool italic, const char* language = nullptr);
    ~DeviceFont();
    DeviceFont(const DeviceFont&) = delete;
    DeviceFont& operator=(const DeviceFont&) = delete;

    // Draws the codes with their baseline starting at (originX, originY), device pixels, each glyph
    // advanced by its entry of advances; pixel height and aspect (width over height) set the size.
    // The colour (0xRRGGBB, opaque) is laid over the 32-bit surface by each glyph's coverage.
    void DrawRun(const DevicePixels& target, int32_t originX, int32_t originY, int32_t pixelHeight, double aspect,
                 uint32_t rgb, const uint32_t* codes, int32_t count, const int32_t* advances);
    // The same inside the canvas's clip.
    void DrawRun(const DeviceTextCanvas& canvas, int32_t originX, int32_t originY, int32_t pixelHeight, double aspect,
                 uint32_t rgb, const uint32_t* codes, int32_t count, const int32_t* advances);
    const char* Path() const { return path_; }
    // A code the face lacks is drawn and measured in the first face of fontconfig's sorted fallback
    // list that has it; up to 16 such faces stay open until this drops them.
    void ReleaseLinkedFaces();
    // The outline of one code as DrawRun draws it (hinted alike, at that size) to the sink; false when
    // the face cannot take the size or the glyph has no outline (a blank, a bitmap-only face).
    bool GetGlyphPath(int32_t pixelHeight, double aspect, uint32_t code, GlyphPathSink* sink);

    // Advances of the codes in whole device pixels, hinted as DrawRun draws them, at the size DrawRun
    // takes; false (advances untouched) when the face cannot take the size.
    bool GetAdvances(int32_t pixelHeight, double aspect, const uint32_t* codes, int32_t count, int32_t* advances);
    // Ascent and descent (both positive) and the average character width at that size, whole pixels.
    bool GetMetrics(int32_t pixelHeight, double aspect, int32_t* ascent, int32_t* descent, int32_t* averageWidth);

private:
    static constexpr int32_t kMaxLinked = 16;
    DeviceFont() = default;
    // Opens a font file; the font lock is held.
    static DeviceFont* OpenFile(const char* file, int index);
    // Closes the face and everything it holds; the font lock is held.
    void CloseLocked();
    void ReleaseLinkedFacesLocked();
    // The face (this one or a linked one) that has the code, sized; null when none can take the size.
    DeviceFont* FontFor(uint32_t code, int32_t pixelHeight, double aspect);
    // The glyph's coverage at the face's current size, rendered once and kept with the face; the font lock
    // is held.
    const CachedGlyph* RenderedGlyph(uint32_t code);
    // Sets the face's pixel size unless it already has it; the font lock is held.
    bool SetSize(int32_t pixelHeight, double aspect);
    SharedFace* shared_ = nullptr;
    void* face_ = nullptr;  // FT_Face, the shared face's
    char* path_ = nullptr;
    int32_t index_ = 0;  // of the face within its file
    // What the face was matched for (null family for linked faces), and the shared list of fallbacks
    // sorted for it, taken when a missing code first needs them.
    char* family_ = nullptr;
    char language_[8] = {};
    bool bold_ = false, italic_ = false;
    void* sorted_ = nullptr;  // FcFontSet
    DeviceFont* linked_[kMaxLinked] = {};
    int32_t linkedCount_ = 0;
};

}  // namespace tvx
