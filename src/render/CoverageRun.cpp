#include "render/CoverageRun.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "core/MemoryHeap.h"
#include "render/FillRecord.h"
#include "render/ScanlineRenderer.h"

namespace tvx {

RunPool::RunPool()
    : usedCount_(kRunsPerBlock), currentBlock_(nullptr), blockIndex_(nullptr), blockNumber_(-1) {
    blockIndex_ = static_cast<CoverageRun**>(AllocateMemory(sizeof(CoverageRun*) * kMaxBlocks));
    if (blockIndex_) std::memset(blockIndex_, 0, sizeof(CoverageRun*) * kMaxBlocks);
}

RunPool::~RunPool() {
    Reset();
    FreeMemory(blockIndex_);
}

CoverageRun* RunPool::AllocateFromNextBlock() {
    // The index is bounded: past its last block a row keeps what it has.
    if (!blockIndex_ || blockNumber_ + 1 >= blockLimit_) {
        failed_ = true;
        return nullptr;
    }
    CoverageRun* block = blockIndex_[blockNumber_ + 1];
    if (!block) {
        block = static_cast<CoverageRun*>(AllocateMemory(sizeof(CoverageRun) * kRunsPerBlock));
        if (!block) {
            failed_ = true;
            return nullptr;
        }
        blockIndex_[blockNumber_ + 1] = block;
    }
    ++blockNumber_;
    currentBlock_ = block;
    usedCount_ = 1;
    return &block[0];
}

bool RunPool::Rewind() {
    usedCount_ = kRunsPerBlock;
    currentBlock_ = nullptr;
    blockNumber_ = -1;
    const bool whole = !failed_;
    failed_ = false;
    return whole;
}

void RunPool::Reset() {
    if (blockIndex_) {
        for (int32_t i = 0; i < kMaxBlocks && blockIndex_[i]; ++i) {
            FreeMemory(blockIndex_[i]);
            blockIndex_[i] = nullptr;
        }
    }
    Rewind();
}

void RunPool::LimitBlocks(int32_t blocks) { blockLimit_ = blocks < 0 ? 0 : blocks > kMaxBlocks ? kMaxBlocks : blocks; }

int32_t RunPool::BlockCount() const {
    int32_t n = 0;
    while (blockIndex_ && n < kMaxBlocks && blockIndex_[n]) ++n;
    return n;
}

CoverageRun* CoverageRun::Split(ScanlineRenderer* renderer, int32_t x) {
    CoverageRun* right = renderer->runPool.Allocate();
    if (right) SplitInto(right, x);
    return right;
}

void SpanStack::Collect(FillRecord* first, int32_t movieVersion) {
    if (first && first->IsCovering() && first->kind == kFillSolid) {
        // The commonest stack: one opaque colour on top.
        fills[0] = first;
        count = 1;
        hasNonSolid = hasTransparent = needsDestination = 0;
        color = first->color;
        return;
    }
    const int32_t limit = movieVersion < 8 ? kRunStackDepthOld : kRunStackDepth;
    count = 0;
    hasNonSolid = hasTransparent = needsDestination = 0;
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
    color = 0;
    if (count > 0 && !hasNonSolid && !needsDestination) {
        // Solid colours do not change during a pass: composited once for every run and pixel.
        color = fills[count - 1]->color;
        for (int32_t i = count - 2; i >= 0; --i) color = LanesOver(fills[i]->color, color);
    }
}

int32_t CoverageRun::CopyStack(int32_t row, FillRecord** out) const {
    const int32_t n = fillCounts[row];
    for (int32_t i = 0; i < n; ++i) out[i] = stacks[i][row];
    return n;
}

void CoverageRun::AddFills(FillRecord* first, int32_t movieVersion) {
    SpanStack stack;
    stack.Collect(first, movieVersion);
    AddStack(stack);
}

}  // namespace tvx
