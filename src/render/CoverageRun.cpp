#include "render/CoverageRun.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "core/MemoryHeap.h"
#include "render/FillRecord.h"
#include "render/ScanlineRenderer.h"

namespace tvx {

RunPool::RunPool() : used_(0), block_(nullptr), blockIndex_(nullptr), blockNumber_(-1) {
    blockIndex_ = static_cast<uint8_t**>(AllocateMemory(sizeof(uint8_t*) * kMaxBlocks));
    if (blockIndex_) std::memset(blockIndex_, 0, sizeof(uint8_t*) * kMaxBlocks);
}

RunPool::~RunPool() {
    Reset();
    FreeMemory(blockIndex_);
}

SpanStack* RunPool::StackSpaceInNextBlock() {
    // The index is bounded: past its last block a row keeps what it has.
    if (!blockIndex_ || blockNumber_ + 1 >= blockLimit_) {
        failed_ = true;
        return nullptr;
    }
    uint8_t* block = blockIndex_[blockNumber_ + 1];
    if (!block) {
        block = static_cast<uint8_t*>(AllocateMemory(kBlockBytes));
        if (!block) {
            failed_ = true;
            return nullptr;
        }
        blockIndex_[blockNumber_ + 1] = block;
    }
    ++blockNumber_;
    block_ = block;
    used_ = 0;
    return reinterpret_cast<SpanStack*>(block);
}

bool RunPool::GrowSpans(int32_t row) {
    const int32_t capacity = spanCapacity_[row] ? 2 * spanCapacity_[row] : 256;
    auto* grown = static_cast<RowSpan*>(AllocateMemory(sizeof(RowSpan) * size_t(capacity)));
    if (!grown) {
        failed_ = true;
        return false;
    }
    if (spanCounts_[row]) std::memcpy(grown, spans_[row], sizeof(RowSpan) * size_t(spanCounts_[row]));
    FreeMemory(spans_[row]);
    spans_[row] = grown;
    spanCapacity_[row] = capacity;
    return true;
}

bool RunPool::MakeKeptRuns() {
    kept_ = static_cast<CoverageRun*>(AllocateMemory(sizeof(CoverageRun) * kMaxKeptRuns));
    return kept_ != nullptr;
}

void RunPool::ClearSpans() {
    for (int32_t row = 0; row < kMaxRows; ++row) spanCounts_[row] = 0;
    colorsOnly_ = true;
}

RunPool::PixelCells* RunPool::Cells(int32_t pixels) {
    if (pixels <= cells_.pixels) return &cells_;
    const size_t n = size_t(pixels);
    const size_t bytes = (2 * sizeof(PixelLanes) + 2 * sizeof(int32_t) + sizeof(SpanStack*) + 2) * n;
    auto* block = static_cast<uint8_t*>(AllocateMemory(bytes));
    if (!block) return nullptr;
    std::memset(block, 0, bytes);
    FreeMemory(cells_.steps);
    cells_.steps = reinterpret_cast<PixelLanes*>(block);
    cells_.parts = cells_.steps + n;
    cells_.counts = reinterpret_cast<int32_t*>(cells_.parts + n);
    cells_.countParts = cells_.counts + n;
    cells_.stacks = reinterpret_cast<const SpanStack**>(cells_.countParts + n);
    cells_.split = reinterpret_cast<uint8_t*>(cells_.stacks + n);
    cells_.rows = cells_.split + n;
    cells_.pixels = pixels;
    return &cells_;
}

bool RunPool::RewindStacks() {
    used_ = 0;
    block_ = nullptr;
    blockNumber_ = -1;
    const bool whole = !failed_;
    failed_ = false;
    return whole;
}

void RunPool::ReleaseStacks() {
    if (blockIndex_) {
        for (int32_t i = 1; i < kMaxBlocks && blockIndex_[i]; ++i) {
            FreeMemory(blockIndex_[i]);
            blockIndex_[i] = nullptr;
        }
    }
    ClearSpans();
    RewindStacks();
}

void RunPool::Reset() {
    ReleaseStacks();
    if (blockIndex_) {
        FreeMemory(blockIndex_[0]);
        blockIndex_[0] = nullptr;
    }
    for (int32_t row = 0; row < kMaxRows; ++row) {
        FreeMemory(spans_[row]);
        spans_[row] = nullptr;
        spanCounts_[row] = spanCapacity_[row] = 0;
    }
    FreeMemory(kept_);
    kept_ = nullptr;
    keptRuns_ = -1;
    FreeMemory(cells_.steps);
    cells_ = {};
    RewindStacks();
}

void RunPool::LimitBlocks(int32_t blocks) { blockLimit_ = blocks < 0 ? 0 : blocks > kMaxBlocks ? kMaxBlocks : blocks; }

int32_t RunPool::BlockCount() const {
    int32_t n = 0;
    while (blockIndex_ && n < kMaxBlocks && blockIndex_[n]) ++n;
    return n;
}

void SpanStack::Collect(FillRecord* first, int32_t movieVersion) {
    if (first && TakeCoveringSolid(first)) return;
    const int32_t limit = movieVersion < 8 ? kRunStackDepthOld : kRunStackDepth;
    count = 0;
    hasNonSolid = hasTransparent = needsDestination = selfPainted = 0;
    for (FillRecord* f = first; f; f = f->activeNext) {
        if (f->kind == kFillMask) continue;
        if (f->clipFill && !f->ClipChainInside()) continue;
        if (count >= limit) count = limit - 1;
        fills[count++] = f;
        if (f->kind != kFillSolid) hasNonSolid = 1;
        if (!f->transparent) break;
        hasTransparent = 1;
        if (f->kind == kFillGlyphTransform || f->layers) needsDestination = 1;
    }
    if (needsDestination && fills[count - 1]->transparent) needsDestination |= kStackReadsTarget;
    if (count > 0) {
        if (!hasTransparent) selfPainted = fills[0]->ownWriter;
        else if (count > 1) selfPainted = fills[count - 1]->transparent != 0;
        else selfPainted = fills[0]->compositingPainter != SolidCompositingPainter;
    }
    color = 0;
    if (count > 0 && !hasNonSolid && !needsDestination) {
        // Solid colours do not change during a pass: composited once for every run and pixel.
        color = fills[count - 1]->color;
        for (int32_t i = count - 2; i >= 0; --i) color = LanesOver(fills[i]->color, color);
    }
}

int32_t CoverageRun::CopyStack(int32_t row, FillRecord** out) const {
    const int32_t n = rows[row]->count;
    for (int32_t i = 0; i < n; ++i) out[i] = rows[row]->fills[i];
    return n;
}

}  // namespace tvx
