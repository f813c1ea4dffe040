/*
 * Stores what the sub-rows of a pixel row record: stacks of visible fills, and the spans that
 * point at them. A stack is collected from the active fill list, either once per pass through the
 * shared table or into block space handed out in order, and spans then refer to it by pointer.
 * RewindStacks refills the same blocks from the start, so spans made earlier must be finished with
 * by then. ReleaseStacks ends a pass but keeps some memory for the next, while Reset gives back
 * nearly everything. A failed stack or span allocation is remembered in one flag, which
 * RewindStacks reports and clears.
 */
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
    // A null entry means that the block has not been made; the loops that count or free blocks
    // stop at the first one.
    if (blockIndex_) std::memset(blockIndex_, 0, sizeof(uint8_t*) * kMaxBlocks);
}

RunPool::~RunPool() {
    Reset();
    // Reset still reads the index and leaves it allocated, so it is freed last.
    FreeMemory(blockIndex_);
}

SpanStack* RunPool::StackSpaceInNextBlock() {
    // The index is bounded: past its last block a row keeps what it has.
    if (!blockIndex_ || blockNumber_ + 1 >= blockLimit_) {
        failed_ = true;
        return nullptr;
    }
    // A block made before the last rewind is found here and used again without allocating.
    uint8_t* block = blockIndex_[blockNumber_ + 1];
    if (!block) {
        block = static_cast<uint8_t*>(AllocateMemory(kBlockBytes));
        if (!block) {
            failed_ = true;
            return nullptr;
        }
        blockIndex_[blockNumber_ + 1] = block;
    }
    // The position moves only once a block is in hand, so after a failure the current block stays
    // current.
    ++blockNumber_;
    block_ = block;
    used_ = 0;
    return reinterpret_cast<SpanStack*>(block);
}

bool RunPool::GrowSpans(int32_t row) {
    // AddSpan keeps one slot for the end mark, so the first 256 slots hold 255 spans and the next
    // span doubles the list to 512. If that fails, the old list stays as it was.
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
    // Made on the first KeepRun. On failure KeepRun sets the count to -1, so a repeated row is
    // resolved from its spans.
    kept_ = static_cast<CoverageRun*>(AllocateMemory(sizeof(CoverageRun) * kMaxKeptRuns));
    return kept_ != nullptr;
}

void RunPool::ClearSpans() {
    for (int32_t row = 0; row < kMaxRows; ++row) spanCounts_[row] = 0;
    // AddSpan can only turn this off, so it has to start true for each new set of spans.
    colorsOnly_ = true;
}

RunPool::PixelCells* RunPool::Cells(int32_t pixels) {
    if (pixels <= cells_.pixels) return &cells_;
    const size_t n = size_t(pixels);
    // One zeroed allocation is cut into seven arrays. The two int32_t arrays together take 8 bytes
    // per pixel, which keeps the pointers after them aligned, and the byte arrays come last. Old
    // contents are not carried over, so growing belongs between rows, when the cells are zero.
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
    // With no current block, the next StackSpace call goes on to block 0.
    block_ = nullptr;
    blockNumber_ = -1;
    const bool whole = !failed_;
    failed_ = false;
    return whole;
}

void* RunPool::SharedSpace(size_t bytes) {
    // A request must fit in one block, since a fresh block is not checked against its size.
    if (sharedBlockCount_ == 0 || sharedUsed_ + bytes > size_t(kBlockBytes)) {
        if (sharedBlockCount_ == kMaxSharedBlocks) return nullptr;
        if (!sharedBlocks_[sharedBlockCount_]) {
            sharedBlocks_[sharedBlockCount_] = static_cast<uint8_t*>(AllocateMemory(kBlockBytes));
            if (!sharedBlocks_[sharedBlockCount_]) return nullptr;
        }
        ++sharedBlockCount_;
        sharedUsed_ = 0;
    }
    void* space = sharedBlocks_[sharedBlockCount_ - 1] + sharedUsed_;
    // Rounding up to 8 keeps the next piece aligned: 37 bytes would use 40.
    sharedUsed_ += (bytes + 7) & ~size_t(7);
    return space;
}

const SpanStack* RunPool::KeepSharedStack(const SpanStack& stack) {
    // Mixing the fills in one after another makes the hash depend on their order, as equality of
    // stacks does.
    uint64_t hash = uint64_t(stack.count) * 0x9e3779b97f4a7c15ull;
    for (int32_t i = 0; i < stack.count; ++i)
        hash = (hash ^ uint64_t(reinterpret_cast<uintptr_t>(stack.fills[i]))) * 0xc2b2ae3d27d4eb4full;
    SharedEntry* byFills = shared_ + kSharedEntries;
    uint32_t at = uint32_t(hash >> (64 - kSharedBits));
    for (int32_t probe = 0; probe < 8; ++probe, at = (at + 1) & (kSharedEntries - 1)) {
        SharedEntry& entry = byFills[at];
        if (entry.pass == pass_) {
            const SpanStack* kept = entry.stack;
            if (kept->count != stack.count) continue;
            int32_t i = 0;
            while (i < stack.count && kept->fills[i] == stack.fills[i]) ++i;
            if (i == stack.count) return kept;
            continue;
        }
        auto* kept = static_cast<SpanStack*>(SharedSpace(SpanStack::StoredSize(stack.count)));
        if (!kept) return nullptr;
        std::memcpy(static_cast<void*>(kept), &stack, SpanStack::StoredSize(stack.count));
        // Lets SameFills tell two shared stacks apart by address alone, which holds because equal
        // fills always return the stack already kept.
        kept->shared = 1;
        entry = SharedEntry{nullptr, kept, pass_};
        return kept;
    }
    return nullptr;
}

const SpanStack* RunPool::FindSharedStack(uint64_t key, const uint64_t* set, FillRecord* activeFills,
                                          int32_t movieVersion) {
    if (!shared_) {
        shared_ = static_cast<SharedEntry*>(AllocateMemory(sizeof(SharedEntry) * 2 * kSharedEntries));
        if (!shared_) return nullptr;
        std::memset(shared_, 0, sizeof(SharedEntry) * 2 * kSharedEntries);
    }
    // The top 13 bits of the key choose the first of up to eight slots, wrapping from 8191 to 0.
    // Entries are not removed during a pass, so the first empty slot proves that the set is not in
    // the table.
    uint32_t at = uint32_t(key >> (64 - kSharedBits));
    for (int32_t probe = 0; probe < 8; ++probe, at = (at + 1) & (kSharedEntries - 1)) {
        SharedEntry& entry = shared_[at];
        if (entry.pass == pass_) {
            if (SameSet(entry.set, set)) return entry.stack;
            continue;
        }
        // Not kept yet: kept now, unless the table is crowded.
        if (sharedCount_ >= kSharedEntries * 3 / 4) return nullptr;
        SpanStack collected;
        collected.Collect(activeFills, movieVersion);
        const SpanStack* kept = KeepSharedStack(collected);
        auto* keptSet = static_cast<uint64_t*>(SharedSpace(sizeof(uint64_t) * kSetWords));
        // The entry is written only when both pieces were stored, so a failure leaves the slot
        // empty and the caller collects its own stack.
        if (!kept || !keptSet) return nullptr;
        for (int32_t w = 0; w < kSetWords; ++w) keptSet[w] = set[w];
        entry = SharedEntry{keptSet, kept, pass_};
        ++sharedCount_;
        return kept;
    }
    return nullptr;
}

void RunPool::ReleaseStacks() {
    if (blockIndex_) {
        for (int32_t i = 1; i < kMaxBlocks && blockIndex_[i]; ++i) {
            FreeMemory(blockIndex_[i]);
            blockIndex_[i] = nullptr;
        }
    }
    // The shared stacks of the pass are dropped with it; the first block is kept for the next.
    for (int32_t i = 1; i < kMaxSharedBlocks && sharedBlocks_[i]; ++i) {
        FreeMemory(sharedBlocks_[i]);
        sharedBlocks_[i] = nullptr;
    }
    sharedBlockCount_ = 0;
    sharedUsed_ = 0;
    sharedCount_ = 0;
    // A new pass number empties the whole shared table without touching it. Zero is skipped
    // because it marks entries that were never filled.
    if (++pass_ == 0) {
        // Pass numbers wrapped: entries of a pass long gone could look current.
        if (shared_) std::memset(shared_, 0, sizeof(SharedEntry) * 2 * kSharedEntries);
        pass_ = 1;
    }
    // The spans and the current block may point into memory just freed, so both are dropped here.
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
    FreeMemory(sharedBlocks_[0]);
    sharedBlocks_[0] = nullptr;
    FreeMemory(shared_);
    shared_ = nullptr;
    // The other cell arrays lie in this same allocation.
    FreeMemory(cells_.steps);
    cells_ = {};
    RewindStacks();
}

// The limit is checked only on moving to another block; blocks already made are not freed.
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
    hasNonSolid = hasTransparent = needsDestination = selfPainted = shared = 0;
    for (FillRecord* f = first; f; f = f->activeNext) {
        // A mask, or a fill outside its clip, takes no slot and does not end the walk, even when
        // opaque.
        if (f->kind == kFillMask) continue;
        if (f->clipFill && !f->ClipChainInside()) continue;
        // With 12 slots and 14 translucent fills, slots 0 to 10 keep the top eleven and the last
        // slot ends up with the fourteenth. An opaque fill at the bottom therefore still gets in.
        if (count >= limit) count = limit - 1;
        fills[count++] = f;
        if (f->kind != kFillSolid) hasNonSolid = 1;
        if (!f->transparent) break;
        hasTransparent = 1;
        if (f->kind == kFillGlyphTransform || f->layers) needsDestination = 1;
    }
    // The walk stops at the first opaque fill, so a transparent last fill means that nothing
    // opaque lies beneath.
    if (needsDestination && fills[count - 1]->transparent) needsDestination |= kStackReadsTarget;
    if (count > 0) {
        // Without transparency the stack is a single opaque fill, so its own writer decides.
        if (!hasTransparent) selfPainted = fills[0]->ownWriter;
        else if (count > 1) selfPainted = fills[count - 1]->transparent != 0;
        else selfPainted = fills[0]->compositingPainter != SolidCompositingPainter;
    }
    color = 0;
    if (count > 0 && !hasNonSolid && !needsDestination) {
        // Solid colours do not change during a pass: composited once for every run and pixel.
        color = fills[count - 1]->color;
        // Index 0 is topmost, so the sum starts at the deepest fill and lays each higher one over
        // it.
        for (int32_t i = count - 2; i >= 0; --i) color = LanesOver(fills[i]->color, color);
    }
}

int32_t CoverageRun::CopyStack(int32_t row, FillRecord** out) const {
    // The row counts only sub-rows that saw a stack, so it must be below rowCount, and `out` needs
    // room for up to 24 fills.
    const int32_t n = rows[row]->count;
    for (int32_t i = 0; i < n; ++i) out[i] = rows[row]->fills[i];
    return n;
}

}  // namespace tvx
