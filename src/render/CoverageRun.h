// What the sub-rows of one anti-aliased pixel row record, and the coverage runs the resolver
// makes of it. Each sub-row keeps its spans in x order, each span pointing at the stack of
// fills visible over it; the resolver walks the sub-rows side by side, so that a run is the
// stretch between two neighbouring span ends of any sub-row. Nothing is split or copied
// while the sub-rows are swept.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "render/FillRecord.h"
#include "render/PixelLanes.h"

namespace tvx {

class ScanlineRenderer;
struct FillRecord;

constexpr int kRunStackDepth = 24;  // fills per sub-row of a run (movie version 8 and later)
constexpr int kRunStackDepthOld = 12;  // before version 8

// The needs-destination byte of a stack: 1 with a layer-group or glyph-transform fill, and this
// bit too when no opaque fill lies under them, so that the colours depend on what the target holds.
constexpr uint8_t kStackReadsTarget = 2;

// The fills visible over one span of a sub-row, topmost first, with what they imply. Stored
// with only its first `count` fills.
struct SpanStack {
    int32_t count;
    uint8_t hasNonSolid;
    uint8_t hasTransparent;
    uint8_t needsDestination;
    // Whole pixels with these fills in every sub-row are drawn by the fills, not by laying the
    // stack's colour: translucent fills over translucent ones, or a fill with its own writer.
    uint8_t selfPainted;
    // One of the pass's shared stacks (see RunPool::SharedStack), of which no two hold the same fills.
    uint8_t shared;
    // The stack laid over itself, deepest first, when its fills are all solid and none needs
    // the destination: what every pixel of the span gets from this sub-row.
    PixelLanes color;
    FillRecord* fills[kRunStackDepth];

    // Collects the visible stack of an active fill list; a full stack keeps its topmost fills
    // and lets deeper ones overwrite its last slot (12 slots before version 8, else 24).
    void Collect(FillRecord* first, int32_t movieVersion);
    // The commonest stack, an opaque solid on top, set in place; false for any other.
    inline bool TakeCoveringSolid(FillRecord* top);
    // The same fills in the same order.
    bool SameFills(const SpanStack& other) const {
        if (this == &other) return true;
        if (count != other.count || (shared & other.shared)) return false;
        for (int32_t i = 0; i < count; ++i)
            if (fills[i] != other.fills[i]) return false;
        return true;
    }
    // The three flags above, read as one word with its top byte 0.
    uint32_t FlagWord() const {
        uint32_t word;
        std::memcpy(&word, &hasNonSolid, sizeof word);
        return word & 0xffffffu;
    }
    // Bytes a stored stack of n fills takes, kept a multiple of 8.
    static constexpr size_t StoredSize(int32_t n) { return offsetof(SpanStack, fills) + sizeof(FillRecord*) * size_t(n); }
};

// One span of a sub-row: [x0, x1) in sub-pixels, within the clip. Spans whose stack is empty
// (every fill clipped away) still mark where runs begin and end.
struct RowSpan {
    int32_t x0;
    int32_t x1;
    const SpanStack* stack;
};

// A stretch of sub-pixel columns [x0, x1) of a pixel row over which every sub-row sees one
// stack or none: the stacks of the sub-rows that saw one, in sub-row order.
struct CoverageRun {
    int32_t x0;
    int32_t x1;
    int32_t rowCount;  // sub-rows with a non-empty stack
    uint8_t hasNonSolid;
    uint8_t hasTransparent;
    uint8_t needsDestination;  // a transparent fill of kind 3 or inside a layer group
    uint8_t rowsDiffer;  // some sub-row's stack differs from the first one's
    const SpanStack* rows[4];

    FillRecord* Fill(int32_t row, int32_t position) const { return rows[row]->fills[position]; }
    int32_t FillCount(int32_t row) const { return rows[row]->count; }
    PixelLanes RowColor(int32_t row) const { return rows[row]->color; }
    // The stack of one sub-row, topmost first, copied out; returns its count.
    int32_t CopyStack(int32_t row, FillRecord** out) const;

    // The run [from, to) of the sub-rows whose current span begins at or before from.
    template <int32_t kRows>
    void Gather(int32_t from, int32_t to, const RowSpan* const* spans) {
        x0 = from;
        x1 = to;
        int32_t count = 0;
        uint32_t flags = 0;
        for (int32_t row = 0; row < kRows; ++row) {
            if (spans[row]->x0 > from) continue;
            const SpanStack* stack = spans[row]->stack;
            if (stack->count == 0) continue;
            flags |= stack->FlagWord();
            if (count > 0 && !(flags >> 24) && stack != rows[0] && !stack->SameFills(*rows[0])) flags |= 1u << 24;
            rows[count++] = stack;
        }
        // Count and flags in one store, so that any later read of them is forwarded from it.
        const uint64_t word = uint32_t(count) | (uint64_t(flags) << 32);
        static_assert(offsetof(CoverageRun, hasNonSolid) == offsetof(CoverageRun, rowCount) + 4);
        std::memcpy(&rowCount, &word, sizeof word);
    }
};

// The recording of a pass: stacks in blocks reused for every pixel row and freed after the
// pass, and the span list of each sub-row of the current pixel row.
class RunPool {
public:
    static constexpr int32_t kBlockBytes = 16384;
    static constexpr int32_t kMaxBlocks = 1024;
    static constexpr int32_t kMaxRows = 4;

    RunPool();
    ~RunPool();
    RunPool(const RunPool&) = delete;
    RunPool& operator=(const RunPool&) = delete;

    // Room for a whole stack after the last one stored, or null when no block can be had; the
    // stack is kept by StoreStack.
    SpanStack* StackSpace() {
        if (used_ + sizeof(SpanStack) <= size_t(kBlockBytes) && block_) return reinterpret_cast<SpanStack*>(block_ + used_);
        return StackSpaceInNextBlock();
    }
    void StoreStack(const SpanStack* stack) { used_ += SpanStack::StoredSize(stack->count); }
    // Appends a span to a sub-row's list; false (and the row marked incomplete) when the list
    // cannot grow.
    bool AddSpan(int32_t row, int32_t x0, int32_t x1, const SpanStack* stack) {
        // One slot always stays free for the end mark.
        if (spanCounts_[row] + 1 >= spanCapacity_[row] && !GrowSpans(row)) return false;
        spans_[row][spanCounts_[row]++] = RowSpan{x0, x1, stack};
        // Byte reads: each is forwarded from the byte the stack's collection stored.
        colorsOnly_ &= !(stack->hasNonSolid | stack->needsDestination);
        return true;
    }
    // Every stack recorded since the spans were cleared is solid colours, whose sum the
    // stack holds.
    bool ColorsOnly() const { return colorsOnly_; }
    const RowSpan* Spans(int32_t row) const { return spans_[row]; }
    int32_t SpanCount(int32_t row) const { return spanCounts_[row]; }
    // A sub-row's spans followed by an end mark, a span at INT32_MAX.
    const RowSpan* TerminatedSpans(int32_t row) {
        static const RowSpan kEnd = {INT32_MAX, INT32_MAX, nullptr};
        if (!spans_[row]) return &kEnd;
        spans_[row][spanCounts_[row]] = kEnd;
        return spans_[row];
    }
    void ClearSpans();
    // The runs of the last resolved row when it had few, for rows that repeat it.
    static constexpr int32_t kMaxKeptRuns = 16;
    void ForgetRuns() { keptRuns_ = 0; }
    // The row resolved kept no runs: a row repeating it is resolved from the spans again.
    void KeepNoRuns() { keptRuns_ = -1; }
    void KeepRun(const CoverageRun& run) {
        if (keptRuns_ >= 0 && keptRuns_ < kMaxKeptRuns && (kept_ || MakeKeptRuns())) kept_[keptRuns_++] = run;
        else keptRuns_ = -1;
    }
    // The kept runs, or null when the row had too many.
    const CoverageRun* KeptRuns(int32_t* count) const {
        *count = keptRuns_;
        return keptRuns_ >= 0 ? kept_ : nullptr;
    }
    // The stack of the active fill list, kept for the whole pass and shared by every span over the
    // same fills: a set of fills recurs in every sub-row and pixel row it covers, and finding its stack
    // is cheaper than collecting it, and lets the resolver compare stacks by pointer. `set` holds the
    // active fills' bits (kSetWords words); every active fill must have one, so that the set decides
    // the list and its order (see ScanlineRenderer::AddShape). Null when the stack is not kept (a
    // full table or store): the caller collects one of its own.
    static constexpr int32_t kSetWords = 4;
    const SpanStack* SharedStack(const uint64_t* set, FillRecord* activeFills, int32_t movieVersion) {
        const uint64_t key = SetKey(set);
        if (shared_) {
            const SharedEntry& entry = shared_[key >> (64 - kSharedBits)];
            if (entry.pass == pass_ && SameSet(entry.set, set)) return entry.stack;
        }
        return FindSharedStack(key, set, activeFills, movieVersion);
    }

    // Bytes of stacks stored since the last rewind.
    size_t StoredBytes() const { return size_t(blockNumber_ < 0 ? 0 : blockNumber_) * kBlockBytes + used_; }

    // Starts storing stacks in the first block again; false when something could not be
    // recorded since the last rewind.
    bool RewindStacks();
    // Whether the current row's recording is whole, and marking it not.
    bool Intact() const { return !failed_; }
    void MarkFailed() { failed_ = true; }
    // Frees every block and span list.
    void Reset();
    // After a pass: frees the stack blocks but the first, and keeps the span lists: small,
    // and wanted again by the next pass.
    void ReleaseStacks();

    // Per pixel of a row, zero between rows: the sample sums of the row's colours as steps
    // (sums: from this pixel on; parts: this pixel only, both in 16-bit lanes that wrap), the
    // samples of a row's one sampled fill as steps in the same way, span ends (bit 0: inside the
    // pixel; bit 1: at its left side), and where some sub-rows' stacks draw whole pixels by
    // their fills, those sub-rows (bit per sub-row; bit 7: their fills differ) and the first
    // one's stack.
    struct PixelCells {
        PixelLanes* steps;
        PixelLanes* parts;
        int32_t* counts;
        int32_t* countParts;
        const SpanStack** stacks;
        uint8_t* split;
        uint8_t* rows;
        int32_t pixels;
    };
    // Cells for pixels 0 .. pixels - 1; null when they cannot be allocated.
    PixelCells* Cells(int32_t pixels);

    int32_t BlockCount() const;
    // Lowers the number of stack blocks the pool may make (at most kMaxBlocks), as memory
    // pressure would; used to exercise rows that cannot record everything.
    void LimitBlocks(int32_t blocks);

private:
    // A set of fills and its stack; stacks are kept once for each list of fills, which several
    // sets may show (fills under an opaque one do not).
    struct SharedEntry {
        const uint64_t* set;  // kSetWords words in the shared store; for stacks, their fills' hash
        const SpanStack* stack;
        uint32_t pass;  // the entry is empty unless it is this pass's
    };
    static constexpr int32_t kSharedBits = 13;
    static constexpr int32_t kSharedEntries = 1 << kSharedBits;
    static constexpr int32_t kMaxSharedBlocks = 64;
    static uint64_t SetKey(const uint64_t* set) {
        return (set[0] * 0x9e3779b97f4a7c15ull) ^ (set[1] * 0xc2b2ae3d27d4eb4full) ^ (set[2] * 0x165667b19e3779f9ull) ^
               (set[3] * 0xd6e8feb86659fd93ull);
    }
    static bool SameSet(const uint64_t* a, const uint64_t* b) {
        return ((a[0] ^ b[0]) | (a[1] ^ b[1]) | (a[2] ^ b[2]) | (a[3] ^ b[3])) == 0;
    }
    const SpanStack* FindSharedStack(uint64_t key, const uint64_t* set, FillRecord* activeFills, int32_t movieVersion);
    // The kept stack with the fills of `stack`, kept now if there is none; null when it cannot be.
    const SpanStack* KeepSharedStack(const SpanStack& stack);
    void* SharedSpace(size_t bytes);

    SpanStack* StackSpaceInNextBlock();
    bool GrowSpans(int32_t row);
    bool MakeKeptRuns();

    size_t used_;
    uint8_t* block_;
    uint8_t** blockIndex_;
    int32_t blockNumber_;
    int32_t blockLimit_ = kMaxBlocks;
    bool failed_ = false;
    bool colorsOnly_ = true;
    PixelCells cells_ = {};
    RowSpan* spans_[kMaxRows] = {};
    CoverageRun* kept_ = nullptr;  // kMaxKeptRuns, made on first use
    int32_t keptRuns_ = -1;
    int32_t spanCounts_[kMaxRows] = {};
    int32_t spanCapacity_[kMaxRows] = {};
    SharedEntry* shared_ = nullptr;  // kSharedEntries by set, then kSharedEntries by fills; made on first use
    uint32_t pass_ = 1;
    int32_t sharedCount_ = 0;
    uint8_t* sharedBlocks_[kMaxSharedBlocks] = {};
    int32_t sharedBlockCount_ = 0;  // blocks in use this pass
    size_t sharedUsed_ = 0;         // in the last of them
};

inline bool SpanStack::TakeCoveringSolid(FillRecord* top) {
    if (!top->IsCovering() || top->kind != kFillSolid) return false;
    fills[0] = top;
    count = 1;
    hasNonSolid = hasTransparent = needsDestination = shared = 0;
    selfPainted = top->ownWriter;
    color = top->color;
    return true;
}

}  // namespace tvx
