// Coverage runs of one anti-aliased pixel row and the pool they come from.
#pragma once
#include <cstdint>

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
    // Records the visible stack of the active fill list as the next sub-row of this run.
    void AddFills(FillRecord* first, int32_t movieVersion);
    void AddStack(const SpanStack& stack);
};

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
    CoverageRun* Allocate();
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
    int32_t usedCount_;
    CoverageRun* currentBlock_;
    CoverageRun** blockIndex_;
    int32_t blockNumber_;
    int32_t blockLimit_ = kMaxBlocks;
    bool failed_ = false;
};

}  // namespace tvx
