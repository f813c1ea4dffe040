// Coverage runs of one anti-aliased pixel row and the pool they come from.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "render/PixelLanes.h"

namespace tvx {

class ScanlineRenderer;
struct FillRecord;

constexpr int kRunStackDepth = 24;  // fills per sub-row of a run (movie version 8 and later)
constexpr int kRunStackDepthOld = 12;  // before version 8

// The fills visible over one span of a sub-row, topmost first, with what they imply.
struct SpanStack {
    FillRecord* fills[kRunStackDepth];
    int32_t count;
    uint8_t hasNonSolid;
    uint8_t hasTransparent;
    uint8_t needsDestination;
    // The stack laid over itself, deepest first, when its fills are all solid and none needs
    // the destination: what every pixel of the span gets from this sub-row.
    PixelLanes color;
    // Collects the visible stack of an active fill list; a full stack keeps its topmost fills
    // and lets deeper ones overwrite its last slot (12 slots before version 8, else 24).
    void Collect(FillRecord* first, int32_t movieVersion);
};

// A stretch of sub-pixel columns [x0, x1) with, for each sub-row that reached it, the stack of
// fills visible there (topmost first).
struct CoverageRun {
    int32_t x0;
    int32_t x1;
    CoverageRun* next;
    int32_t rowCount;  // sub-rows that added a non-empty stack
    uint8_t hasNonSolid;
    uint8_t rowsDiffer;
    uint8_t hasTransparent;
    uint8_t needsDestination;  // a transparent fill of kind 3 or inside a layer group
    uint8_t fillCounts[4];
    // Each sub-row's stack composited when it was recorded (see SpanStack::color); read only
    // while the run has neither non-solid fills nor fills that need the destination.
    PixelLanes rowColors[4];
    // Stacks held position by position, so that the top fills of all four sub-rows share one
    // cache line; a run of solid fills is resolved from the header and row colours alone.
    FillRecord* stacks[kRunStackDepth][4];

    FillRecord* Fill(int32_t row, int32_t position) const { return stacks[position][row]; }
    // The stack of one sub-row, topmost first, copied out; returns its count.
    int32_t CopyStack(int32_t row, FillRecord** out) const;

    // Cuts the run at x (x0 < x < x1); returns the right part, or null when the pool is empty.
    CoverageRun* Split(ScanlineRenderer* renderer, int32_t x);
    // The cut itself, into a run already taken from the pool.
    inline void SplitInto(CoverageRun* right, int32_t x);
    // Records the visible stack of the active fill list as the next sub-row of this run.
    void AddFills(FillRecord* first, int32_t movieVersion);
    inline void AddStack(const SpanStack& stack);
};

void CoverageRun::SplitInto(CoverageRun* right, int32_t x) {
    // Only the recorded positions are copied; only the top fills matter while none is
    // transparent. The header and the top position go as one fixed-size copy.
    int32_t depth = rowCount > 0 ? 1 : 0;
    if (hasTransparent)
        for (int32_t r = 0; r < rowCount; ++r) depth = depth > fillCounts[r] ? depth : fillCounts[r];
    constexpr size_t kHeader = offsetof(CoverageRun, stacks);
    if (depth > 0) std::memcpy(static_cast<void*>(right), this, kHeader + sizeof(stacks[0]));
    else std::memcpy(static_cast<void*>(right), this, kHeader);
    for (int32_t i = 1; i < depth; ++i) std::memcpy(right->stacks[i], stacks[i], sizeof(stacks[0]));
    right->x0 = x;
    right->x1 = x1;
    right->next = next;
    x1 = x;
    next = right;
}

void CoverageRun::AddStack(const SpanStack& stack) {
    if (rowCount >= 4 || stack.count == 0) return;
    const int32_t slot = rowCount;
    const int32_t n = stack.count;
    // Stacks are short: a plain loop compares as it copies. A slot overwritten by deeper
    // fills of a full stack is compared only in its final state.
    bool differs = slot > 0 && !rowsDiffer && n != fillCounts[0];
    for (int32_t i = 0; i < n; ++i) {
        stacks[i][slot] = stack.fills[i];
        differs = differs || (slot > 0 && stacks[i][0] != stack.fills[i]);
    }
    if (differs) rowsDiffer = 1;
    hasNonSolid |= stack.hasNonSolid;
    hasTransparent |= stack.hasTransparent;
    needsDestination |= stack.needsDestination;
    fillCounts[slot] = uint8_t(n);
    rowColors[slot] = stack.color;
    ++rowCount;
}

// Runs in blocks of 40, reused for every pixel row of a pass and freed after it.
class RunPool {
public:
    static constexpr int32_t kRunsPerBlock = 40;
    static constexpr int32_t kMaxBlocks = 1024;

    RunPool();
    ~RunPool();
    RunPool(const RunPool&) = delete;
    RunPool& operator=(const RunPool&) = delete;

    // The next free run (not cleared), or null when a block cannot be had or the index is full.
    CoverageRun* Allocate() {
        if (usedCount_ < kRunsPerBlock) return &currentBlock_[usedCount_++];
        return AllocateFromNextBlock();
    }
    // Starts handing out the blocks already made from the first again; false when an
    // allocation failed since the last rewind.
    bool Rewind();
    // Frees every block.
    void Reset();

    int32_t BlockCount() const;
    // Lowers the number of blocks the pool may make (at most kMaxBlocks), as memory
    // pressure would; used to exercise the rows that run out of runs.
    void LimitBlocks(int32_t blocks);

private:
    CoverageRun* AllocateFromNextBlock();

    int32_t usedCount_;
    CoverageRun* currentBlock_;
    CoverageRun** blockIndex_;
    int32_t blockNumber_;
    int32_t blockLimit_ = kMaxBlocks;
    bool failed_ = false;
};

}  // namespace tvx
