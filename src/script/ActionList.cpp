/*
 * Queues blocks of byte code on singly linked lists that are consumed from the head. A block that
 * names a timeline is also threaded on that timeline's doubly linked chain, whichever list holds
 * it. Queueing settles the security context first, then fills a block and appends it; leaving a
 * list takes the block off the chain before it is destroyed or handed on. Destroyed heap blocks go
 * to a small per-thread store that creation draws on first.
 */
#include "script/ActionList.h"

#include "core/MemoryHeap.h"
#include "net/SecurityContext.h"
#include "player/ClipEventList.h"
#include "player/CorePlayer.h"
#include "player/MovieStream.h"
#include "player/Timeline.h"

namespace tvx {

// ---- ActionBlock ----

namespace {

// Every call queues one block and drops it when it returns: a few freed blocks are kept per thread
// for the next ones.
constexpr int kSpareBlocks = 32;
// Chained through the blocks' own next field, last in first out; what is left is freed when the
// thread ends.
struct SpareBlocks {
    ActionBlock* first = nullptr;
    int count = 0;
    ~SpareBlocks() {
        while (first != nullptr) {
            ActionBlock* b = first;
            first = b->next;
            FreeMemory(b);
        }
    }
};
thread_local SpareBlocks spareBlocks;

}  // namespace

ActionBlock* ActionBlock::Create(const uint8_t* code, int32_t size, uintptr_t sourcePosition,
                                 uint32_t contextWord, Timeline* timeline, int32_t eventIndex,
                                 SecurityContext* context) {
    ActionBlock* block = spareBlocks.first;
    if (block != nullptr) {
        spareBlocks.first = block->next;
        --spareBlocks.count;
    } else {
        block = static_cast<ActionBlock*>(AllocateMemory(sizeof(ActionBlock)));
    }
    if (block == nullptr) return nullptr;
    if (code != nullptr) NoteNewCode();
    // A reused block still carries its old links, and Set writes every field except these three.
    block->list = nullptr;
    block->clipPrevious = nullptr;
    block->clipNext = nullptr;
    block->Set(code, size, sourcePosition, contextWord, timeline, eventIndex, context, 0);
    return block;
}

void ActionBlock::Destroy(ActionBlock* block) {
    // A frame block's storage belongs to the call, so it must reach neither the heap nor the spare
    // store.
    if (block == nullptr || block->inFrame) return;
    if (spareBlocks.count >= kSpareBlocks) {
        FreeMemory(block);
        return;
    }
    block->next = spareBlocks.first;
    spareBlocks.first = block;
    ++spareBlocks.count;
}

// The block keeps its list and next, so it stays linked and the blocks behind it remain reachable.
void ActionBlock::Cancel() {
    ForgetTimeline();
    code = nullptr;
    eventIndex = -1;
    securityContext = nullptr;
}

void ActionBlock::ForgetTimeline() {
    if (timeline == nullptr) return;
    // Only a block on a list is on the chain; otherwise the clip links mean nothing and must not
    // be followed.
    if (list != nullptr) {
        if (clipPrevious != nullptr) {
            clipPrevious->clipNext = clipNext;
        } else {
            timeline->queuedBlocks = clipNext;
        }
        if (clipNext != nullptr) clipNext->clipPrevious = clipPrevious;
        clipPrevious = nullptr;
        clipNext = nullptr;
    }
    timeline = nullptr;
}

// Ends because each Cancel unlinks the chain's current head.
void CancelTimelineBlocks(Timeline* timeline) {
    while (ActionBlock* b = timeline->queuedBlocks) b->Cancel();
}

// ---- ActionList ----

void ActionList::LinkToTimeline(ActionBlock* block) {
    // The chain's order means nothing: a cancel touches each block of it once.
    Timeline* t = block->timeline;
    block->clipPrevious = nullptr;
    block->clipNext = t->queuedBlocks;
    if (t->queuedBlocks != nullptr) t->queuedBlocks->clipPrevious = block;
    t->queuedBlocks = block;
}

void ActionList::LeaveList(ActionBlock* block) {
    if (block->timeline != nullptr) {
        // Off the chain, keeping the clip: a call's block may still be read after it left its list.
        Timeline* t = block->timeline;
        block->ForgetTimeline();
        block->timeline = t;
    }
    // Cleared last: ForgetTimeline unlinks from the chain only while list is still set.
    block->list = nullptr;
}

// Cancelled blocks count too, as they stay linked.
int32_t ActionList::Count() const {
    int32_t n = 0;
    for (const ActionBlock* b = head_; b != nullptr; b = b->next) ++n;
    return n;
}

const ActionBlock& ActionList::At(int32_t i) const {
    const ActionBlock* b = head_;
    while (i-- > 0) b = b->next;
    return *b;
}

namespace {

// The sandbox a block queued under context runs under, and whether it is built-in code (the block's
// context word); false when the block may not be queued.
bool QueuedContext(CorePlayer* player, Timeline* timeline, int32_t eventIndex, SecurityContext** context,
                   uint32_t* derived) {
    // Older movies run no script handler methods.
    if (timeline != nullptr && eventIndex != -1 && timeline->GetVersion() < 6) return false;
    SecurityContext* c = *context;
    if (c == nullptr) {
        if (timeline == nullptr) return false;
        MovieStream* movie = timeline->rootMovie;
        c = movie != nullptr ? movie->GetSecurityContext() : nullptr;
        if (c == nullptr) return false;
    }
    // Built-in code of the running domain runs as that domain's version-7 code does, not as itself.
    *derived = c->IsCopy() ? 1 : 0;
    SecurityContext* current = player != nullptr ? player->currentContext : nullptr;
    // The swap changes the sandbox only: derived was settled above, so the block is still marked
    // as built-in code.
    if (*derived && !player->buildingGlobals && current != nullptr && current->Version() >= 7 &&
        current->DomainRecord() == c->DomainRecord()) {
        c = current;
    }
    *context = c;
    return true;
}

}  // namespace

bool ActionList::QueueActions(CorePlayer* player, const uint8_t* code, int32_t size, uintptr_t sourcePosition,
                              Timeline* timeline, int32_t eventIndex, SecurityContext* context) {
    uint32_t derived = 0;
    // Refusals come before Create, so there is no block to give back. The check also replaces
    // context with the one the block will run under.
    if (busy || !QueuedContext(player, timeline, eventIndex, &context, &derived)) return false;
    ActionBlock* block = ActionBlock::Create(code, size, sourcePosition, derived, timeline, eventIndex, context);
    if (block == nullptr) return false;
    Append(block);
    return true;
}

bool ActionList::QueueFrameBlock(ActionBlock* block, CorePlayer* player, const uint8_t* code, int32_t size,
                                 uintptr_t sourcePosition, Timeline* timeline, SecurityContext* context) {
    uint32_t derived = 0;
    if (busy || !IsEmpty() || !QueuedContext(player, timeline, -1, &context, &derived)) return false;
    // The last argument, 1, sets inFrame, which makes Destroy leave the block alone.
    block->Set(code, size, sourcePosition, derived, timeline, -1, context, 1);
    Append(block);
    return true;
}

void ActionList::PrependList(ActionList* other) {
    if (other == nullptr || other == this || other->IsEmpty()) return;
    for (ActionBlock* b = other->head_; b != nullptr; b = b->next) b->list = this;
    // With A, B in other and C here, the result is A, B, C and the tail stays C; if this list was
    // empty, the tail becomes B. The timeline chains need no change.
    other->tail_->next = head_;
    if (tail_ == nullptr) tail_ = other->tail_;
    head_ = other->head_;
    // Emptied so that clearing other cannot destroy the blocks that moved.
    other->head_ = nullptr;
    other->tail_ = nullptr;
}

// Cancelled blocks no longer name a timeline, so removing a clip leaves them where they are.
void ActionList::RemoveClip(Timeline* timeline, ActionList* destination, bool keepFirst) {
    ActionBlock* previous = nullptr;
    ActionBlock* b = head_;
    if (keepFirst && b != nullptr) {
        previous = b;
        b = b->next;
    }
    while (b != nullptr) {
        // Read before the block moves on, since both Append and Destroy overwrite next.
        ActionBlock* next = b->next;
        if (b->timeline == timeline) {
            if (previous != nullptr) {
                previous->next = next;
            } else {
                head_ = next;
            }
            // Taking the clip's blocks from X, Y, X leaves Y as head and, once the last X goes, as
            // tail.
            if (tail_ == b) tail_ = previous;
            // The block keeps its timeline here, so Append puts it back on the same chain.
            LeaveList(b);
            if (destination != nullptr) {
                destination->Append(b);
            } else {
                ActionBlock::Destroy(b);
            }
        } else {
            previous = b;
        }
        b = next;
    }
}

void ActionList::CancelClip(Timeline* timeline, bool keepLoadAndUnload) {
    if (timeline == nullptr) return;
    ActionBlock* next;
    for (ActionBlock* b = timeline->queuedBlocks; b != nullptr; b = next) {
        // Read first, because Cancel clears the block's chain links.
        next = b->clipNext;
        // The chain spans all lists, so blocks queued elsewhere are passed over.
        if (b->list != this) continue;
        // Matched by begin, which stays fixed while code advances as the block runs.
        if (keepLoadAndUnload && timeline->clipEvents.IsLoadOrUnloadAction(b->begin, b->eventIndex)) continue;
        b->Cancel();
    }
}

void ActionList::Clear() {
    while (head_ != nullptr) DropFirst();
}

void ActionList::DropFirst() {
    ActionBlock* first = head_;
    if (first == nullptr) return;
    head_ = first->next;
    if (head_ == nullptr) tail_ = nullptr;
    // Must precede Destroy, or the timeline's chain would still point at a freed or reused block.
    LeaveList(first);
    ActionBlock::Destroy(first);
}

}  // namespace tvx
