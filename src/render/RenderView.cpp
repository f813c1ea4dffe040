/*
 * Keeps the list of areas to redraw on a drawing target. AddInvalidRect clips each change to the
 * extent, stores it and tries a merge at once, so the list stays short; Optimize makes the merges
 * that pay and re-cuts pairs that still overlap. Each entry of areas belongs to the rectangle at
 * the same index, and the merge costs depend on that. SetTarget refreshes the extent through
 * UpdateExtent whenever the buffer changes.
 */
#include "render/RenderView.h"

#include <algorithm>

#include "host/OffscreenBuffer.h"

namespace tvx {

// ---- the list ----

int32_t InvalidRectList::AreaOf(const Rect& r) {
    return int32_t(uint32_t(r.xmax - r.xmin) * uint32_t(r.ymax - r.ymin));
}

bool InvalidRectList::MergeCheapestPair(bool force) {
    if (count <= 1) return false;
    // Starting at 0 accepts only pairs that save area. Two 10 x 10 squares side by side cost 200 -
    // 100 - 100 = 0 and stay apart; overlapping by half they cost 150 - 200 = -50 and merge.
    int32_t best = force ? 0x7fffffff : 0;
    int32_t bi = -1, bj = -1;
    for (int32_t i = 0; i < count - 1; ++i) {
        for (int32_t j = i + 1; j < count; ++j) {
            Rect u;
            Rect::Union(rects[i], rects[j], &u);
            const int32_t cost = int32_t(uint32_t(AreaOf(u)) - uint32_t(areas[j]) - uint32_t(areas[i]));
            if (cost < best) {
                best = cost;
                bi = i;
                bj = j;
            }
        }
    }
    if (bi < 0) return false;
    Rect::Union(rects[bi], rects[bj], &rects[bi]);
    areas[bi] = AreaOf(rects[bi]);
    // bi is below bj, so closing the gap at bj leaves the merged entry where it is.
    for (int32_t k = bj; k < count - 1; ++k) {
        rects[k] = rects[k + 1];
        areas[k] = areas[k + 1];
    }
    --count;
    return true;
}

void InvalidRectList::Optimize() {
    while (MergeCheapestPair(false)) {
    }
    for (int32_t i = 0; i < count - 1; ++i) {
        for (int32_t j = i + 1; j < count; ++j) {
            Rect& a = rects[i];
            Rect& b = rects[j];
            if (a.xmin < b.xmax && b.xmin < a.xmax && a.ymin < b.ymax && b.ymin < a.ymax) {
                SplitOverlap(&a, &b);
                areas[i] = AreaOf(a);
                areas[j] = AreaOf(b);
            }
        }
    }
}

void InvalidRectList::SplitOverlap(Rect* a, Rect* b) {
    // The pair is seen as three bands, the middle one spanning both widths. Squares covering 0..10
    // and 5..15 on both axes give bands of 50, 75 and 50; either merge totals 200, so a gets 0..10
    // by 0..5 and b gets 0..15 by 5..15.
    Rect top = a->ymin < b->ymin ? Rect{a->xmin, a->xmax, a->ymin, b->ymin} : Rect{b->xmin, b->xmax, b->ymin, a->ymin};
    Rect middle{std::min(a->xmin, b->xmin), std::max(a->xmax, b->xmax), std::max(a->ymin, b->ymin),
                std::min(a->ymax, b->ymax)};
    Rect bottom =
        a->ymax < b->ymax ? Rect{b->xmin, b->xmax, a->ymax, b->ymax} : Rect{a->xmin, a->xmax, b->ymax, a->ymax};
    Rect upper, lower;
    Rect::Union(top, middle, &upper);
    Rect::Union(middle, bottom, &lower);
    // The piece that merges with the middle band is the one that wastes less; a tie keeps the top strip apart.
    if (int32_t(uint32_t(AreaOf(upper)) + uint32_t(AreaOf(bottom))) <
        int32_t(uint32_t(AreaOf(top)) + uint32_t(AreaOf(lower)))) {
        *a = upper;
        *b = bottom;
    } else {
        *a = top;
        *b = lower;
    }
}

void InvalidRectList::Append(const Rect& r) {
    if (count == kMaxRects) MergeCheapestPair(true);
    rects[count] = r;
    areas[count] = AreaOf(r);
    ++count;
}

// ---- the view ----

RenderView::RenderView(PlatformContext* host, DisplayRoot* root, CorePlayer* player)
    : displayRoot(root), corePlayer(player), renderer(host, player) {
    UpdateExtent();
}

RenderView::~RenderView() {
    if (target && !targetBorrowed) delete target;
}

void RenderView::SetTarget(OffscreenBuffer* buffer, bool borrowed) {
    // Passing the current buffer again must not delete it; that call may just change who owns it.
    if (target && target != buffer && !targetBorrowed) delete target;
    target = buffer;
    targetBorrowed = borrowed ? 1 : 0;
    targetFormat = buffer ? int32_t(buffer->format) : kNoTargetFormat;
    UpdateExtent();
}

void RenderView::UpdateExtent() {
    if (target && target->bits) {
        extent = Rect{0, target->width, 0, target->height};
    } else {
        extent = Rect{0, kDefaultExtent, 0, kDefaultExtent};
    }
    renderer.ScaleRect(&extent);
}

void RenderView::AddInvalidRect(const Rect& rect, bool grow) {
    if (!active || capturing) return;
    Rect r = rect;
    if (grow) r.Inset(-2 * renderer.scale);
    if (!Rect::Overlaps(r, extent)) return;
    Rect clipped;
    Rect::Intersect(extent, r, &clipped);
    if (clipped.IsEmpty()) return;
    invalid.rects[invalid.count] = clipped;
    invalid.areas[invalid.count] = InvalidRectList::AreaOf(clipped);
    ++invalid.count;
    Rect::Union(invalidUnion, clipped, &invalidUnion);
    // Reaching four entries forces a merge, so this method leaves a free slot for its own next
    // call.
    invalid.MergeCheapestPair(invalid.count == InvalidRectList::kMaxRects);
}

}  // namespace tvx
