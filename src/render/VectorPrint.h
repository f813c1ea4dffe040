// Printing a clip as paths rather than pixels: every shape, static text and script drawing of the clip's
// subtree is built by the same geometry builders the rasterizer uses (in their print mode, which keeps curves
// whole and strokes as centre lines with their widths; sliced by scaling grids as on the screen), and its
// edges are chained into one path per fill, lowest fill first, filled or stroked with the fill's colour and
// alpha. Clip layers become clip paths, masks soft masks.
//
// Gradient fills become the document's own shadings (the fill's stops, spread and matrix) and bitmap fills
// patterns of the bitmap's own pixels, each filling its path. What those cannot show (a matrix that
// flattens the fill, pixels that come from elsewhere) is drawn by the player's own rasterizer into a picture
// of its own over the fill's bounds (a quarter of the device resolution, finer for bitmaps that would lose
// pixels) and placed on the page clipped to the fill's path, so the page stays a vector page.
//
// Text fields drawn with the system's fonts are printed as text (searchable in the document).
//
// A page holding what none of these can show (outline text fields, video, blend modes, filters or caches,
// gradients and bitmaps under a scaling grid) is refused as a whole, and the caller prints it as a picture.
#pragma once
#include <cstdint>
#include <vector>

#include "core/Rect.h"
#include "player/PrintJobRecord.h"
#include "sys/PdfPages.h"

namespace tvx {

class CorePlayer;
class DisplayObject;
struct ColorTransformRecord;
struct TransformMatrix;
struct FillRecord;
struct RasterEdge;
struct RenderState;
struct PrintFillSource;

// The print back end. A page being printed records its steps (ops, and the pictures, texts and paints they
// name); finished pages go into the job's document (BeginDocument, AddPage, EndDocument), whose steps are
// replayed into it by PdfPages.
class GdiPrintDevice {
public:
    // Device units a point: geometry is built at this resolution.
    static constexpr double kUnitsPerPoint = 16;

    // Starts the document on the job's paper; false when it cannot be made (nothing is printed).
    bool BeginDocument(const PrintJobRecord& job);
    // A finished page: its paths, else its picture (DrawBitmap).
    bool AddPage(const PrintedPage& page);
    // A picture stretched onto (x, y, width, height) points of a page of its own.
    bool DrawBitmap(const uint8_t* pixels, int32_t pixelWidth, int32_t pixelHeight, double x, double width, double y,
                    double height);
    // Finishes the document; false when any page failed. Its bytes are DocumentBytes().
    bool EndDocument();
    const std::string& DocumentBytes() const { return document_.Bytes(); }

    std::vector<PageOp> ops;
    std::vector<PageImage> images;  // the pictures the ops draw
    std::vector<PageText> texts;    // and the text runs
    std::vector<PagePaint> paints;  // and the gradients and bitmaps that fill paths

    void SaveDC() { Add(PageOp::kSave); }
    void RestoreDC() { Add(PageOp::kRestore); }
    // Drawing from here to the next RestoreDC stays inside the rectangle (device units).
    void ClipToRect(const Rect& rect);
    // A rectangle (device units) filled with a straight colour.
    void FillRectSolid(const Rect& rect, const uint8_t rgba[4]);
    // The path built so far, filled or stroked with a straight colour, or made the clip.
    void FillPathSolid(const uint8_t rgba[4], bool evenOdd);
    void StrokePathSolid(double width, const uint8_t rgba[4]);
    void ClipToPath(bool evenOdd);
    void MoveTo(double x, double y);
    void LineTo(double x, double y);
    // A quadratic from the current point, as the cubic that draws it.
    void QuadTo(double fromX, double fromY, double cx, double cy, double x, double y);
    void ClosePath() { Add(PageOp::kClosePath); }
    // What is drawn between BeginMask and EndMask is the mask (only where it is opaque counts) of what is
    // drawn between EndMask and EndMasked. They nest.
    void BeginMask();
    void EndMask();
    void EndMasked();
    // The picture stretched over rect (device units), inside the path built so far (which it uses up): an
    // opaque picture, or one whose alpha lets the page show through.
    void DrawBitmapClipped(double x, double y, double width, double height, PageImage picture, bool evenOdd);
    void DrawMaskedBitmap(double x, double y, double width, double height, PageImage picture, bool evenOdd);
    // The path built so far (which it uses up) filled with a gradient or picture.
    void FillPathPaint(PagePaint paint, bool evenOdd);
    // A run of text kept as text (device units).
    void DrawTextRun(PageText text);
    // A text field drawn with the system's fonts, as text: its frame as rectangles, its runs as text, at the
    // matrix (field twips to device units). False when it must be printed otherwise (turned or mirrored,
    // or drawn from the movie's outlines).
    bool DrawTextField(DisplayObject* object, const TransformMatrix& matrix, const ColorTransformRecord& colorTransform);

private:
    void Add(PageOp::Kind kind) {
        PageOp op;
        op.kind = kind;
        ops.push_back(op);
    }
    PdfPages document_;
    bool documentFailed_ = false;
};

// Turns the edges of one object into paths on the device.
class GdiPrinter {
public:
    // source: where the fills of the edges come from, to draw the ones paths cannot show; without it such
    // fills refuse the page.
    explicit GdiPrinter(GdiPrintDevice* device, const PrintFillSource* source = nullptr)
        : device_(device), source_(source) {}

    // Takes the object's edges (the list stays the caller's).
    void CollectEdges(RasterEdge* list);
    // Emits every fill's path, lowest fill first: filled or stroked, or (clip mode) all of them as one clip
    // path, or (mask mode) each filled opaque as part of a mask. False when a fill is of a kind paths cannot
    // show.
    bool EmitPaths(bool clipMode, bool maskMode = false);

private:
    struct Edge {
        double x0, y0, cx, cy, x1, y1;
        bool straight;
        FillRecord* fill[2];
        uint16_t width;
        bool winding;
    };
    // The unused edge of the fill that goes on from (x, y): one starting there, else (when the path is not
    // winding, where direction does not count) one ending there, which is then turned round. -1 for none.
    int32_t FindNextEdge(const FillRecord* fill, double x, double y, bool winding, std::vector<bool>* used);

    // The gradient or bitmap fill kept as what it is (a shading, the bitmap's own pixels) filling the path
    // built so far. False when it cannot be (a matrix that flattens it, a bitmap of pixels from elsewhere or
    // too large): the path is then still there.
    bool DrawFillPaint(const FillRecord* fill, bool evenOdd);
    // The fill drawn as a picture over bounds (device units), clipped to the path built so far. False
    // when no picture could be made (the path is then dropped).
    bool DrawFillPicture(const FillRecord* fill, double x0, double y0, double x1, double y1, bool evenOdd);

    GdiPrintDevice* device_;
    const PrintFillSource* source_;
    std::vector<Edge> edges_;
};

// Draws the target's subtree (as it shows at its current frame) over area (twips of the space the target
// is placed in) onto the device, scaled by unitsPerTwip, after filling the area with the background colour
// (alpha << 24 | blue << 16 | green << 8 | red, premultiplied; straightened for the page). False, with the
// device left as it was, when the page holds anything that must be printed as a picture.
bool PrintPageAsVectors(CorePlayer* player, DisplayObject* target, const Rect& area, double unitsPerTwip,
                        uint32_t background, GdiPrintDevice* device);

}  // namespace tvx
