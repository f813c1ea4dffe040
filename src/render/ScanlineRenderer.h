// The anti-aliasing scanline rasterizer: edges are sorted into per-scanline buckets, swept
// top to bottom in an x-ordered active list, and their crossings paint the fills between them.
// At scale 1 spans go straight to the destination row; at scales 2 and 4 every pixel row is
// swept as 2 or 4 sub-rows whose fill stacks are recorded in coverage runs, then resolved.
#pragma once
#include <cstdint>

#include "render/CoverageRun.h"
#include "render/PixelFormat.h"
#include "render/FillRecord.h"
#include "render/PixelLanes.h"
#include "render/RasterDispatch.h"
#include "render/RasterEdge.h"

namespace tvx {

class PlatformContext;
class OffscreenBuffer;
struct Rect;
struct TransformMatrix;
struct LayerStack;
class CorePlayer;

enum EdgeStepKind : uint8_t { kStepNone = 0, kStepLine, kStepCurve };

// An edge while the sweep crosses it.
struct ActiveEdge {
    // What every scanline touches comes first, within one cache line.
    ActiveEdge* next;  // the free list's link
    int32_t x;       // crossing x at the current scanline, sub-pixels
    int32_t bottom;  // retires when the sweep reaches it
    CrossingHandler cross;
    FillRecord* fillA;
    FillRecord* fillB;
    int32_t direction;
    uint8_t step;
    int64_t x16;
    int64_t slope;  // line: x per scanline, 16.16
    // Curve: x(t) = x0 + t (bx + ax t) and y(t) = y0 + t (by + ay t), solved for t at each
    // sample row, with by^2 and 4 ay kept for the root.
    double curveX0, curveAx, curveBx;
    double curveY0, curveBy, curveBy2, curveAy4;
};

class ScanlineRenderer {
public:
    explicit ScanlineRenderer(PlatformContext* displayTables, CorePlayer* player = nullptr);
    ~ScanlineRenderer();
    ScanlineRenderer(const ScanlineRenderer&) = delete;
    ScanlineRenderer& operator=(const ScanlineRenderer&) = delete;

    // Fills a context's dispatch tables; the context's construction calls it once.
    static void InstallDisplayTables(PlatformContext& context);

    // Binds a destination (or none), clipped to clip (in pixels; null: the whole surface),
    // and replaces the anti-aliasing scale when scale is not 0.
    void SetTarget(OffscreenBuffer* surface, const Rect* clip, int32_t scale);
    void ResetEdgeTable();
    int32_t AddEdges(RasterEdge* edges);
    // Adds an object: its edges, and its fills stamped with the next layer number, clipped by
    // clipFill and, inside blend groups, given their own copy of the layer stack.
    void AddShape(RasterEdge* edges, FillRecord* fills, FillRecord* clipFill, LayerStack* layers);
    // For a group whose own content is culled: stamps the layer number and moves past it.
    void NextLayer(LayerStack* layers);
    void Flush();
    void RenderEdges();

    // Moving between device pixels and sub-pixels.
    void ScalePoint(int32_t* x, int32_t* y) const;
    void UnscalePoint(int32_t* x, int32_t* y) const;
    void ScaleRect(Rect* rect) const;
    void UnscaleRect(Rect* rect) const;
    // The input followed by a uniform scale of 1 / scale (float for version-8 players).
    void ToDeviceMatrix(const TransformMatrix& in, TransformMatrix* out) const;
    void UnscaleMatrix(TransformMatrix* matrix) const;

    // One sub-pixel scanline of the sweep, and what its crossings do.
    void ProcessScanline();
    static void CrossTwoFillEdge(ScanlineRenderer* renderer, ActiveEdge* edge);
    static void CrossOneFillEdge(ScanlineRenderer* renderer, ActiveEdge* edge);
    static void CrossWindingEdge(ScanlineRenderer* renderer, ActiveEdge* edge);
    void PaintSpanTo(int32_t x);
    void CompositeSpan(int32_t x0, int32_t x1, FillRecord* const* stack, int32_t count);
    // Blend groups over a span: the stack is topmost first and fill n (stack[n - 1]) the lowest
    // not yet composited; the fills of the group at `level` (-1: the outermost call) are consumed
    // upwards and the new n returned. The same for one pixel of an anti-aliased run.
    int32_t CompositeLayerSpan(FillRecord* const* stack, int32_t n, int32_t x0, int32_t x1, PixelLanes* destination,
                               int32_t level);
    int32_t CompositeFillStack(FillRecord* const* stack, int32_t n, int32_t px, uint32_t key, PixelLanes* destination,
                               int32_t level);
    void SelectRow(int32_t pixelRow);
    // The pixel row the last sub-row completed, from its coverage runs.
    void ResolveRow();
    void WritePixel(int32_t x, PixelLanes pixel);
    // One pixel of the current row through the row reader.
    PixelLanes ReadPixel(int32_t x);

    // Settings the owner of the renderer may change.
    int32_t scale = 1;
    uint32_t qualityFlags = 0;
    int32_t conversionSelector = 1;  // palette targets: 0 nearest, 1 ordered dither, 2 error diffusion
    int32_t solidDitherMode = 1;     // 0 none, 1 ordered pattern, 2 through the row writer
    int32_t ditherOriginX = 0;
    int32_t ditherOriginY = 0;
    int32_t movieVersion = 8;  // of the running code; from the player when the target is bound
    bool useVectorPaths;       // the vector row writers; as the processor reports
    bool useVectorResolver;    // the vector anti-aliasing resolver; as the processor reports
    bool shareStacks = true;   // stacks of recurring sets of fills kept for the pass (RunPool::SharedStack)
    bool drawn = false;        // a pass has finished on this renderer
    bool alphaTarget = false;

    // Target geometry, read by the row readers and writers and the painters.
    OffscreenBuffer* target = nullptr;
    // Palette targets: the 4096-cell inverse table (r4 << 8 | g4 << 4 | b4) and the colour
    // entries (blue, green, red, alpha per index), from the surface's palette when it has one.
    const uint8_t* inverseTable = nullptr;
    const uint8_t* paletteEntries = nullptr;
    uint8_t* bits = nullptr;
    int32_t rowBytes = 0;
    SurfaceFormat pixelFormat = SurfaceFormat::None;
    int32_t targetHeight = 0;
    int32_t targetWidth = 0;
    bool bottomUp = false;
    int32_t xOrigin = 0;
    uint8_t* rowAddress = nullptr;
    int32_t pixelRow = 0;
    RowReader rowReader = nullptr;
    RowWriter rowWriter = nullptr;
    PixelConverter pixelConverter = nullptr;

    // Error-diffusion rows (three signed terms per position, one spare position each side).
    int32_t* ditherRows = nullptr;
    int32_t* ditherCurrent = nullptr;
    int32_t* ditherNext = nullptr;
    int32_t ditherRowLength = 0;
    bool EnsureDitherRows();

    // Clip in sub-pixels and in pixels (half-open).
    int32_t clipXmin = 0, clipXmax = 0, clipYmin = 0, clipYmax = 0;
    int32_t pixelClipXmin = 0, pixelClipXmax = 0, pixelClipYmin = 0, pixelClipYmax = 0;

    PlatformContext* displayTables;
    CorePlayer* player;
    RunPool runPool;

    // Sweep state.
    FillRecord* activeFills = nullptr;
    int32_t pendingX = 0;
    // The active edges in sweep order, with their x beside them: sorting and inserting move
    // pointers within one array instead of chasing links through scattered edges.
    ActiveEdge** activeEdges = nullptr;
    int32_t* activeX = nullptr;
    int32_t activeCount = 0;
    int32_t currentY = 0;
    bool rowOpen = false;  // the current pixel row's sub-rows have begun recording
    bool repeatingRow = false;  // the row resolved is swept as the one above was
    uint32_t layerCounter = 0;
    bool edgesPending = false;
    bool tableEmpty = true;

    int32_t BandHeight() const { return bandHeight_; }

private:
    void ActivateEdges(int32_t y);
    // Whether the pixel row starting at sub-row y would be swept exactly as the one above.
    bool RowRepeats(int32_t y) const;
    void InitActiveEdge(ActiveEdge* active, const RasterEdge* edge, int32_t y);
    static void StepEdge(ActiveEdge* active, int32_t y);
    void SortActiveEdges();
    // Puts an arriving edge in the list; from is where the last arrival went (-1: none). Returns
    // its index, or -1 when the list cannot grow.
    int32_t InsertActiveEdge(ActiveEdge* edge, int32_t from);
    void ReleaseActiveEdges();
    ActiveEdge* AllocateActiveEdge();
    void FreeActiveEdge(ActiveEdge* edge);
    void FreeActiveEdgePages();
    void EnterFill(FillRecord* fill, int32_t x);
    void LeaveFill(FillRecord* fill, int32_t x);
    void ToggleFill(FillRecord* fill, int32_t x);
    void PaintSpan(int32_t x);
    // Empties the active fill list, clearing the inside flags of the fills it held.
    void LeaveAllFills();
    void PaintSpanDirect(int32_t start, int32_t x);
    // Records [start, x) with a stored stack in the current sub-row's span list.
    void RecordSpan(int32_t start, int32_t x, const SpanStack* stack);
    void NoteSpanEvent(const SpanStack* stack);
    void ReplaySpans();
    void FreeDitherRows();

    RasterEdge** buckets_ = nullptr;
    int32_t bucketCapacity_ = 0;
    int32_t bandHeight_ = 0;
    int32_t lowestTop_ = 0x7fffffff;
    int32_t highestBottom_ = 0;
    int32_t lastRetired_ = 0;  // the last scanline after which an edge retired
    bool activeSorted_ = true;  // the active list is in x order (the last step kept it so)
    FillRecord* topCovering_ = nullptr;  // the first covering fill of the active fill list
    // The active fills as a set of bits, one per fill that has a bit this pass, and how many active
    // fills have none (while any is active, stacks are not shared; see RunPool::SharedStack).
    uint64_t activeSet_[RunPool::kSetWords] = {};
    int32_t unsharedActive_ = 0;
    // Who holds each bit this pass: a fill's bit counts only while it is the holder, so a bit left
    // from an earlier pass is never mistaken for another fill's.
    static constexpr int32_t kSetBits = 64 * RunPool::kSetWords;
    FillRecord* setBitHolder_[kSetBits] = {};
    int32_t nextSetBit_ = 0;
    void ToggleSetBit(FillRecord* f) {
        const uint32_t bit = f->setBit;
        if (bit < uint32_t(kSetBits) && setBitHolder_[bit] == f) activeSet_[bit >> 6] ^= uint64_t(1) << (bit & 63);
        else unsharedActive_ += f->inside ? 1 : -1;
    }
    bool edgesArrived_ = false;          // the last activation brought edges

    // The visible changes of the last sub-row swept (scales 2 and 4): the edge that made each
    // and the stack it recorded (null when no fill was active), kept in the run pool.
    struct SpanEvent {
        const ActiveEdge* edge;
        const SpanStack* stack;
    };
    static constexpr int32_t kNoEvents = -0x40000000;
    SpanEvent* events_ = nullptr;
    int32_t eventCount_ = 0, eventCapacity_ = 0;
    int32_t eventsY_ = kNoEvents;  // the sub-row the events describe
    bool recording_ = false;
    ActiveEdge* crossingEdge_ = nullptr;

    // Stable sort of the active list through packed (x, position) keys; false when the keys
    // have no room.
    bool SortActiveEdgesByKeys();
    uint64_t* sortKeys_ = nullptr;
    ActiveEdge** sortEdges_ = nullptr;
    int32_t sortCapacity_ = 0;
    int32_t activeCapacity_ = 0;

    // Fixed-size blocks of active edges, handed out from pages of 64.
    struct EdgePage;
    EdgePage* edgePages_ = nullptr;
    ActiveEdge* freeEdges_ = nullptr;
};

// log2 of an anti-aliasing scale (0 for 1).
int32_t ScaleShift(int32_t scale);

}  // namespace tvx
