// Printing a clip as paths rather than pixels: every shape of the clip's subtree is built by the same
// geometry builders the rasterizer uses (in their print mode, which keeps curves whole and strokes as centre
// lines with their widths), and its edges are chained into one path per fill, lowest fill first, filled or
// stroked with the fill's colour and alpha. Clip layers become clip paths.
//
// Only what paths can show exactly is printed this way: shapes and morph shapes with solid fills and plain
// strokes, inside clips, buttons and clip layers. A page holding anything else (gradients, bitmaps, text,
// video, masks, blend modes, filters or caches) is refused as a whole, and the caller prints it as a
// picture, so a page never mixes the two.
#pragma once
#include <cstdint>
#include <vector>

#include "core/Rect.h"
#include "sys/PdfPages.h"

namespace tvx {

class CorePlayer;
class DisplayObject;
struct FillRecord;
struct RasterEdge;
struct RenderState;

// The page being printed: the steps it records are replayed into the document by PdfPages.
class GdiPrintDevice {
public:
    // Device units a point: geometry is built at this resolution.
    static constexpr double kUnitsPerPoint = 16;

    std::vector<PageOp> ops;

    void SaveDC() { Add(PageOp::kSave); }
    void RestoreDC() { Add(PageOp::kRestore); }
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

private:
    void Add(PageOp::Kind kind) {
        PageOp op;
        op.kind = kind;
        ops.push_back(op);
    }
};

// Turns the edges of one object into paths on the device.
class GdiPrinter {
public:
    explicit GdiPrinter(GdiPrintDevice* device) : device_(device) {}

    // Takes the object's edges (the list stays the caller's).
    void CollectEdges(RasterEdge* list);
    // Emits every fill's path, lowest fill first: filled or stroked, or (clip mode) all of them as one clip
    // path. False when a fill is of a kind paths cannot show.
    bool EmitPaths(bool clipMode);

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

    GdiPrintDevice* device_;
    std::vector<Edge> edges_;
};

// Draws the target's subtree (as it shows at its current frame) over area (twips of the space the target
// is placed in) onto the device, scaled by unitsPerTwip, after filling the area with the background colour
// (alpha << 24 | blue << 16 | green << 8 | red, premultiplied; straightened for the page). False, with the
// device left as it was, when the page holds anything that must be printed as a picture.
bool PrintPageAsVectors(CorePlayer* player, DisplayObject* target, const Rect& area, double unitsPerTwip,
                        uint32_t background, GdiPrintDevice* device);

}  // namespace tvx
