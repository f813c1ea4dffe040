/*
 * Records run-time drawing as an array of fixed-size commands and keeps its bounds current as it
 * grows. The drawing methods clamp and pack their arguments for AddCommand, which makes room,
 * tracks the pen and line style, widens the bounds, stores the command and tells the owner. Fills
 * and moves first append kClosePending, so that a replay can close a path left open. Once a line
 * style with a miter has been set, each appended command also has the stroke bounds measured on
 * the outline. Matrices, gradients and bitmap links belong to the commands that point to them.
 */
#include "render/DrawnShape.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "core/MemoryHeap.h"
#include "bitmap/BitmapCacheView.h"
#include "bitmap/BitmapData.h"
#include "player/DisplayObject.h"
#include "render/RenderState.h"
#include "render/EdgeBuilder.h"

namespace tvx {

namespace {

// Float to integer toward zero, held to the 32-bit range.
int32_t Truncate(double v) {
    // NaN passes through std::clamp unchanged, and converting it to int32_t is undefined, so it
    // becomes 0 here.
    if (!(v == v)) return 0;
    return int32_t(std::clamp(v, -2147483648.0, 2147483647.0));
}

double ClampPercent(double v) { return !(v == v) ? 0 : std::clamp(v, 0.0, 100.0); }

// The copy is built in place in a heap block, or null comes back when there is no room. FreeMemory
// takes the block back but runs no destructor; a type that needs one must have it called first, as
// FreeOwned does.
template <class T>
T* CopyBlock(const T& value) {
    void* block = AllocateMemory(sizeof(T));
    return block ? new (block) T(value) : nullptr;
}

void Unite(Rect* into, const Rect& r) {
    if (r.IsEmpty()) return;
    // The first real rectangle replaces cleared bounds outright instead of being joined with them.
    if (into->IsEmpty()) {
        *into = r;
        return;
    }
    Rect joined;
    Rect::Union(*into, r, &joined);
    *into = joined;
}

}  // namespace

// Clear notifies the owner, so the owner must already be able to take Invalidate and
// ReleaseRenderCache while the shape is being built.
DrawnShape::DrawnShape(DisplayObject* owner_) : owner(owner_) {
    notifyOwner = 1;
    Clear();
}

DrawnShape::~DrawnShape() {
    for (uint32_t i = 0; i < count; ++i) FreeOwned(commands[i]);
    FreeMemory(commands);
}

void DrawnShape::FreeOwned(DrawCommand& command) {
    if (command.code == DrawCommand::kBitmapFill && command.owned[1])
        static_cast<BitmapDataLink*>(command.owned[1])->~BitmapDataLink();
    FreeMemory(command.owned[0]);
    FreeMemory(command.owned[1]);
    command.owned[0] = command.owned[1] = nullptr;
}

int32_t DrawnShape::Version() const { return owner ? owner->GetVersion() : 8; }

void DrawnShape::NotifyOwner() {
    if (!owner) return;
    owner->Invalidate();
    owner->ReleaseRenderCache();
    if (owner->WantsBitmapCache()) owner->props->bitmapCache->changeFlags |= BitmapCacheView::kContentChanged;
}

void DrawnShape::Clear() {
    for (uint32_t i = 0; i < count; ++i) FreeOwned(commands[i]);
    FreeMemory(commands);
    commands = nullptr;
    count = capacity = 0;
    strokeBounds.SetEmpty();
    pathBounds.SetEmpty();
    NotifyOwner();
    penX = penY = 0;
    // Resetting widestMiter also ends the exact measuring after each command until LineStyle sets
    // another miter.
    lineWidth = lineMiter = widestMiter = 0;
    scalingFlags &= ~(kSomeNoScale | kSomeScaling);
}

bool DrawnShape::AddCommand(uint32_t code, int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5, int32_t a6,
                            void* owned0, void* owned1) {
    const int32_t version = Version();
    DrawCommand command;
    command.code = code;
    const int32_t values[6] = {a1, a2, a3, a4, a5, a6};
    std::memcpy(command.a, values, sizeof(values));
    command.owned[0] = owned0;
    command.owned[1] = owned1;
    if (count + 1 > capacity) {
        // Grows by 50 while short, then by half the count: 950 commands get room for 1000, and
        // 1000 get room for 1500.
        const uint32_t grown = count < 1000 ? capacity + 50 : capacity + count / 2;
        auto* array = static_cast<DrawCommand*>(AllocateMemory(sizeof(DrawCommand) * size_t(grown)));
        if (!array) {
            // Only the new command is lost: the recorded drawing stays as it was.
            FreeOwned(command);
            return false;
        }
        // The byte copy carries the owned pointers over, so the old array is freed without
        // FreeOwned; calling it would free blocks the new array still uses.
        if (count) std::memcpy(static_cast<void*>(array), commands, sizeof(DrawCommand) * count);
        FreeMemory(commands);
        commands = array;
        capacity = grown;
    }
    // Pen, style and bounds change only after room is certain, so a failed append leaves them as
    // they were.
    switch (code) {
        case DrawCommand::kLineStyle:
            lineWidth = a1;
            lineMiter = a6;
            // The two bits are tested apart because one style can set both flags: 0x02 alone sets
            // kSomeNoScale and kSomeScaling, 0x06 only the first, 0 only the second.
            if (a5 & 0x06) scalingFlags |= kSomeNoScale;
            if ((a5 & 0x06) != 0x06) scalingFlags |= kSomeScaling;
            break;
        case DrawCommand::kMoveTo:
            // A move widens no bounds; only the segment drawn from here does.
            penX = a1, penY = a2;
            break;
        case DrawCommand::kLineTo:
        case DrawCommand::kCurveTo: {
            CurveSegment s;
            s.x0 = penX, s.y0 = penY;
            if (code == DrawCommand::kLineTo) {
                s.x1 = a1, s.y1 = a2;
                s.cx = int32_t((int64_t(s.x0) + s.x1) / 2), s.cy = int32_t((int64_t(s.y0) + s.y1) / 2);
                s.isLine = 1;
            } else {
                s.cx = a1, s.cy = a2, s.x1 = a3, s.y1 = a4;
                s.isLine = 0;
            }
            Rect r;
            if (version >= 8) {
                if (s.isLine) CurveControlBounds(s, &r);
                else CurveBounds(s, &r);
                Unite(&pathBounds, r);
                // Half the width, rounded up, is the usual reach of a stroke. With a miter the
                // larger value wins: width 40 and miter 768 give (768 + 256) * 40 / 512 = 80
                // instead of 20.
                int32_t allowance = (lineWidth + 1) / 2;
                if (lineMiter > 0)
                    allowance = std::max<int32_t>(allowance, int32_t((int64_t(lineMiter) + 256) * lineWidth / 512));
                r.Inflate(allowance);
            } else {
                // Before version 8 the control points and the full line width are used, which
                // gives looser bounds than the curve's true extent.
                CurveControlBounds(s, &r);
                r.Inflate(lineWidth);
            }
            Unite(&strokeBounds, r);
            penX = s.x1, penY = s.y1;
            break;
        }
        default:
            break;
    }
    commands[count++] = command;
    if (notifyOwner) NotifyOwner();
    if (version < 8) pathBounds = strokeBounds;
    // LineStyle raises widestMiter before it appends, so its own command is already followed by a
    // measurement. Each one covers the whole outline, which makes long mitered drawings costly to
    // record.
    if (widestMiter > 0) MeasureMiteredStrokes();
    return true;
}

void DrawnShape::MeasureMiteredStrokes() {
    // The miter allowance only guesses; long miters are measured on the outline itself.
    RenderState identity;
    identity.matrix.SetIdentity(owner ? owner->GetPlayer() : nullptr);
    identity.colorTransform.SetIdentity();
    Rect exact;
    ComputeStrokeBounds(identity, &exact);
    // An empty result means nothing is drawn yet, and the bounds gathered so far stay.
    if (!exact.IsEmpty()) strokeBounds = exact;
}

void DrawnShape::BeginFill(uint32_t color, double alpha, bool noFill) {
    AddCommand(DrawCommand::kClosePending);
    // Alpha is stored as 0..255, cut toward zero: 50 percent is 127.5 and becomes 127.
    AddCommand(DrawCommand::kSolidFill, noFill, int32_t(color & 0xffffff), Truncate(ClampPercent(alpha) * 255));
}

bool DrawnShape::BeginGradientFill(bool linear, int32_t n, const uint32_t* colors, double* alphas, const int32_t* ratios,
                                   const TransformMatrix& matrix, bool noFill, int32_t modeAndFocal, bool lineStyleFill) {
    // DrawnGradient has room for 16 stops; further ones are ignored.
    n = std::clamp(n, 0, 16);
    for (int32_t i = 0; i < n; ++i) alphas[i] = ClampPercent(alphas[i]);
    for (int32_t i = 0; i < n; ++i)
        if (ratios[i] < 0 || ratios[i] > 255) return false;
    TransformMatrix* m = CopyBlock(matrix);
    DrawnGradient g;
    g.stopCount = uint8_t(n);
    for (int32_t i = 0; i < n; ++i) {
        g.ratios[i] = uint8_t(ratios[i]);
        g.colors[i][0] = uint8_t(colors[i] >> 16);
        g.colors[i][1] = uint8_t(colors[i] >> 8);
        g.colors[i][2] = uint8_t(colors[i]);
        g.colors[i][3] = uint8_t(Truncate(alphas[i] * 0.01 * 255));
    }
    DrawnGradient* record = CopyBlock(g);
    // Both blocks must exist before anything is appended, so a failed copy leaves the commands
    // untouched.
    if (!m || !record) {
        FreeMemory(m);
        FreeMemory(record);
        return false;
    }
    AddCommand(DrawCommand::kClosePending);
    // AddCommand takes over both blocks even when it fails, so they must not be freed here
    // afterwards.
    return AddCommand(DrawCommand::kGradientFill, noFill, 0, linear ? 1 : 0, 0, modeAndFocal, lineStyleFill, m, record);
}

void DrawnShape::BeginBitmapFill(BitmapDataLink* link, const TransformMatrix* matrix, bool clip, bool smoothing) {
    // If this copy fails the fill is still recorded with a null matrix, so readers of owned[0]
    // must allow for null, as Duplicate does.
    TransformMatrix* m = CopyBlock(matrix ? *matrix : TransformMatrix());
    AddCommand(DrawCommand::kClosePending);
    AddCommand(DrawCommand::kBitmapFill, 0, 0, clip ? 1 : 0, smoothing ? 1 : 0, 0, 0, m, link);
}

void DrawnShape::LineStyle(double thickness, uint32_t color, double alpha, bool noLine, uint32_t flags, int32_t miter) {
    const double t = !(thickness == thickness) ? 0 : std::clamp(thickness, 0.0, 255.0);
    // Widths are kept in twentieths: 1.5 becomes 30, and the limit of 255 becomes 5100.
    const int32_t width = Truncate(t * 20);
    if (flags & 0x20) {
        miter = std::max(miter, 256);
        widestMiter = std::max(widestMiter, miter);
        miter = std::min(miter, 65535);
    } else {
        // Zero is what AddCommand reads as a line style without a miter allowance.
        miter = 0;
    }
    AddCommand(DrawCommand::kLineStyle, width, int32_t(color & 0xffffff), Truncate(ClampPercent(alpha) * 255), noLine,
               int32_t(flags & 0xffff), miter);
}

void DrawnShape::MoveTo(int32_t x, int32_t y) {
    AddCommand(DrawCommand::kClosePending);
    AddCommand(DrawCommand::kMoveTo, x, y);
}

void DrawnShape::LineTo(int32_t x, int32_t y, bool advance) { AddCommand(DrawCommand::kLineTo, x, y, advance ? 1 : 0); }

void DrawnShape::CurveTo(int32_t cx, int32_t cy, int32_t ax, int32_t ay) { AddCommand(DrawCommand::kCurveTo, cx, cy, ax, ay); }

void DrawnShape::EndFill() {
    AddCommand(DrawCommand::kClosePending);
    AddCommand(DrawCommand::kEndFill);
}

// Replays the commands through the copy's own AddCommand, which rebuilds its bounds, pen, line
// style and scaling flags and notifies the new owner. Owned blocks are copied first, since two
// shapes sharing one would both free it.
DrawnShape* DrawnShape::Duplicate(DisplayObject* newOwner) const {
    void* block = AllocateMemory(sizeof(DrawnShape));
    if (!block) return nullptr;
    auto* copy = new (block) DrawnShape(newOwner);
    for (uint32_t i = 0; i < count; ++i) {
        const DrawCommand& c = commands[i];
        void* o0 = nullptr;
        void* o1 = nullptr;
        int32_t a6 = c.a[5];
        if (c.code == DrawCommand::kGradientFill) {
            o0 = c.owned[0] ? CopyBlock(*static_cast<const TransformMatrix*>(c.owned[0])) : nullptr;
            o1 = c.owned[1] ? CopyBlock(*static_cast<const DrawnGradient*>(c.owned[1])) : nullptr;
            // A gradient needs both blocks, so if either copy fails this command is left out and
            // the rest still go over.
            if (!o0 || !o1) {
                FreeMemory(o0);
                FreeMemory(o1);
                continue;
            }
        } else if (c.code == DrawCommand::kBitmapFill) {
            o0 = c.owned[0] ? CopyBlock(*static_cast<const TransformMatrix*>(c.owned[0])) : nullptr;
            o1 = c.owned[1] ? CopyBlock(*static_cast<const BitmapDataLink*>(c.owned[1])) : nullptr;
            // The copied link must name the new owner as its holder, not the one it was copied
            // from.
            if (o1) static_cast<BitmapDataLink*>(o1)->SetHolder(newOwner);
            a6 = 0;
        }
        copy->AddCommand(c.code, c.a[0], c.a[1], c.a[2], c.a[3], c.a[4], a6, o0, o1);
    }
    // Re-adding measured only the allowance (the copy knew of no miter yet); one exact pass
    // over the whole copy gives the bounds the original has.
    copy->widestMiter = widestMiter;
    if (widestMiter > 0) copy->MeasureMiteredStrokes();
    return copy;
}

// The reference is to a live member: later commands change what it shows, and it ends with the
// shape.
const Rect& DrawnShape::GetBounds(bool full) const {
    return !full && Version() >= 8 ? pathBounds : strokeBounds;
}

}  // namespace tvx
