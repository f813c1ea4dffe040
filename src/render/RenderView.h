// A view that display objects draw into: the stage view, or a bitmap cache above an instance. Least form
// until rendering views are built: it knows its display root and gathers the areas to redraw.
#pragma once
#include <cstdint>

#include "core/Rect.h"

namespace tvx {

class DisplayRoot;

class RenderView {
public:
    static constexpr int kMaxInvalidRects = 4;

    explicit RenderView(DisplayRoot* root) : displayRoot(root) {}
    virtual ~RenderView() = default;
    RenderView(const RenderView&) = delete;
    RenderView& operator=(const RenderView&) = delete;

    // Adds a stage rectangle to the areas to redraw; a full list merges the new area into its first one.
    void AddInvalidRect(const Rect& area, bool grow) {
        if (area.IsEmpty()) return;
        Rect r = area;
        if (grow) r.Inflate(2);
        if (invalidCount < kMaxInvalidRects) {
            invalid[invalidCount++] = r;
        } else {
            Rect::Union(invalid[0], r, &invalid[0]);
        }
    }
    void ClearInvalidRects() { invalidCount = 0; }

    DisplayRoot* displayRoot;
    Rect invalid[kMaxInvalidRects];
    int32_t invalidCount = 0;
    bool redraw = false;
};

}  // namespace tvx
