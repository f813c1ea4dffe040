// Blend groups inside the rasterizer: the fills of a group are composited into a transparent
// buffer (or pixel) first, the group's colour transform is applied to the result, and the result
// is blended onto what lies below in the group's blend state.
#include <algorithm>
#include <cstring>

#include "render/FillRecord.h"
#include "render/LayerStack.h"
#include "render/PixelBlend.h"
#include "render/ScanlineRenderer.h"

namespace tvx {

namespace {

// Whether fill f (with a stack) belongs to the group whose number at level L0 is group.
bool InGroup(const FillRecord* f, int32_t level0, uint16_t group) {
    return f->layers && f->layers->count > level0 && f->layers->layerNumbers[level0] == group;
}

// The first level above `level` that is a group of its own (count when none).
int32_t GroupLevel(const LayerStack* s, int32_t level) {
    int32_t k = level + 1;
    while (k < s->count && s->states[k] == kBlendNormal) ++k;
    return k;
}

bool StartsGroup(FillRecord* const* stack, int32_t n, int32_t k) {
    if (n < 2) return false;
    const LayerStack* a = stack[n - 1]->layers;
    const LayerStack* b = stack[n - 2]->layers;
    return b && b->count - 1 >= k && a->count - 1 >= k && a->layerNumbers[k] == b->layerNumbers[k];
}

// Alpha and erase do nothing on a target that keeps no alpha channel.
bool SkippedOnOpaqueTarget(const FillRecord* f, int32_t k) {
    if (!f->renderer || f->renderer->alphaTarget) return false;
    for (int32_t i = k; i < f->layers->count; ++i)
        if (f->layers->states[i] == kBlendAlpha || f->layers->states[i] == kBlendErase) return true;
    return false;
}

PixelLanes Blend(PixelLanes source, PixelLanes destination, uint8_t mode) {
    return mode < kBlendLayer ? LanesOver(source, destination) : BlendPixels(source, destination, mode);
}

}  // namespace

int32_t ScanlineRenderer::CompositeLayerSpan(FillRecord* const* stack, int32_t n, int32_t x0, int32_t x1,
                                             PixelLanes* destination, int32_t level) {
    const int32_t level0 = std::max(level, 0);
    if (n <= 0 || !stack[n - 1]->layers || stack[n - 1]->layers->count <= level0) return n;
    const uint16_t group = stack[n - 1]->layers->layerNumbers[level0];
    while (n > 0) {
        FillRecord* f = stack[n - 1];
        if (!InGroup(f, level0, group)) return n;
        LayerStack* s = f->layers;
        const int32_t k = GroupLevel(s, level);
        const uint8_t mode = k < s->count ? s->states[k] : uint8_t(kBlendNormal);
        if (level < 0 && k < s->count && SkippedOnOpaqueTarget(f, k)) {
            --n;
            continue;
        }
        if (StartsGroup(stack, n, k)) {
            PixelLanes buffer[kCompositeChunk];
            std::memset(buffer, 0, sizeof(PixelLanes) * size_t(x1 - x0));
            n = CompositeLayerSpan(stack, n, x0, x1, buffer, k);
            s->currentLevel = uint8_t(k);
            if (s->PrepareTable(k)) TransformPixelRow(*s->cells[k]->table, buffer, x1 - x0);
            if (mode < kBlendLayer) BlendOverRun(buffer, destination, x1 - x0);
            else BlendPixelRun(buffer, destination, x1 - x0, mode, false);
        } else {
            const uint8_t saved = f->transparent;
            f->transparent = mode;
            s->currentLevel = uint8_t(k | 0x80);
            f->compositingPainter(f, x0, x1, destination);
            f->transparent = saved;
            --n;
        }
    }
    return n;
}

int32_t ScanlineRenderer::CompositeFillStack(FillRecord* const* stack, int32_t n, int32_t px, uint32_t key,
                                             PixelLanes* destination, int32_t level) {
    const int32_t level0 = std::max(level, 0);
    if (n <= 0 || !stack[n - 1]->layers || stack[n - 1]->layers->count <= level0) return n;
    const uint16_t group = stack[n - 1]->layers->layerNumbers[level0];
    while (n > 0) {
        FillRecord* f = stack[n - 1];
        if (!InGroup(f, level0, group)) return n;
        LayerStack* s = f->layers;
        const int32_t k = GroupLevel(s, level);
        const uint8_t mode = k < s->count ? s->states[k] : uint8_t(kBlendNormal);
        if (level < 0 && k < s->count && SkippedOnOpaqueTarget(f, k)) {
            --n;
            continue;
        }
        if (StartsGroup(stack, n, k)) {
            PixelLanes pixel = 0;
            n = CompositeFillStack(stack, n, px, key, &pixel, k);
            s->currentLevel = uint8_t(k);
            if (s->PrepareTable(k)) TransformPixelRow(*s->cells[k]->table, &pixel, 1);
            *destination = Blend(pixel, *destination, mode);
        } else {
            PixelLanes c = FillColorAt(f, px, key);
            if (mode >= kBlendLayer) {
                s->currentLevel = uint8_t(k | 0x80);
                ApplyLayerTables(s, &c, 1);
            }
            *destination = Blend(c, *destination, mode);
            --n;
        }
    }
    return n;
}

}  // namespace tvx
