// Test helper: one fill of any kind drawn over a whole 32-bit surface (or a polygon of it),
// at a chosen anti-aliasing scale, with either resolver.
#pragma once
#include <cstdint>
#include <cstring>
#include <deque>
#include <new>
#include <vector>

#include "EdgeListBuilder.h"
#include "core/MemoryHeap.h"
#include "host/PlatformContext.h"
#include "render/ScanlineRenderer.h"
#include "render/ShapeBuilder.h"

namespace tvx::testing {

struct PaintScene {
    TestSurface surface;
    ScanlineRenderer renderer{&GetPlatformContext()};
    std::deque<FillRecord> fills;
    std::deque<EdgeListBuilder> edges;

    // A 32-bit target unless another format (and palette conversion selector) is asked for.
    PaintScene(int width, int height, int scale, bool vector = true, int format = 8, int selector = 1)
        : surface(width, height, format) {
        renderer.useVectorResolver = vector;
        renderer.useVectorPaths = vector;
        renderer.conversionSelector = selector;
        renderer.SetTarget(&surface.buffer, nullptr, scale);
        std::memset(surface.buffer.bits, 0, size_t(surface.buffer.rowStride) * surface.buffer.height);
        renderer.ResetEdgeTable();
    }
    ~PaintScene() {
        for (FillRecord& f : fills) f.Release();
    }

    FillRecord* NewFill(uint8_t kind) {
        FillRecord& f = fills.emplace_back();
        f.Init(&renderer);
        f.SetKind(kind);
        return &f;
    }
    GradientFillData* NewGradient(FillRecord** out) {
        FillRecord* f = NewFill(kFillGradient);
        f->payload = new (AllocateMemory(sizeof(GradientFillData))) GradientFillData();
        *out = f;
        return static_cast<GradientFillData*>(f->payload);
    }
    // The polygon (in pixels) filled with the fill; the whole surface when empty.
    void Add(FillRecord* fill, std::vector<Point2> pixels = {}) {
        const int s = renderer.scale;
        if (pixels.empty())
            pixels = {{0, 0}, {double(surface.buffer.width), 0}, {double(surface.buffer.width), double(surface.buffer.height)},
                      {0, double(surface.buffer.height)}};
        for (Point2& p : pixels) p = {p.x * s, p.y * s};
        edges.emplace_back().AddContour(Polygon(pixels), fill, nullptr, kEdgeRuleOneFill);
        fill->sortKey = uint32_t(fills.size());
        renderer.AddShape(edges.back().head, fill, nullptr, nullptr);
    }
    void Draw() {
        for (FillRecord& f : fills) f.Prepare();
        renderer.Flush();
    }
    uint32_t Pixel(int x, int y) const { return surface.Pixel32(x, y); }
    std::vector<uint8_t> Bytes() const {
        return std::vector<uint8_t>(surface.buffer.bits,
                                    surface.buffer.bits + size_t(surface.buffer.rowStride) * surface.buffer.height);
    }
};

}  // namespace tvx::testing
