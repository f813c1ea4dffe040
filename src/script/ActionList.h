// Byte code waiting to run: blocks of actions queued on the player's lists.
#pragma once
#include <cstdint>

namespace tvx {

class CorePlayer;
class SecurityContext;
class Timeline;

class ActionList;

// One piece of byte code to run. The code may only be read between begin and begin + size: the body of
// the tag (or function) it came from. Every record, payload and branch is checked against it.
// Blocks hold no collected references, so they live in the general heap.
//
// A block on a list that names a timeline is also on that timeline's chain of queued blocks, so that
// cancelling a clip's blocks costs what the clip has queued, not what every clip has.
struct ActionBlock {
    // Null when memory ran out.
    static ActionBlock* Create(const uint8_t* code, int32_t size, uintptr_t sourcePosition,
                               uint32_t contextWord, Timeline* timeline, int32_t eventIndex,
                               SecurityContext* context);
    static void Destroy(ActionBlock* block);

    // Moves the code (and its source position) n bytes on; nothing for a block without code.
    // Inline: the record loop advances its block at every call.
    void Advance(int32_t n) {
        if (code == nullptr) return;
        code += n;
        hiddenSourcePosition -= static_cast<uintptr_t>(n);  // the complement of a sum
    }
    // Forgets code, clip, event and context: the interpreter skips it in place.
    void Cancel();
    // Forgets the clip only (a construct request taken), leaving the clip's chain.
    void ForgetTimeline();
    // Every field as a block of size bytes of code at its first record has it, unlinked. For a block on
    // no list.
    void Set(const uint8_t* code, int32_t size, uintptr_t sourcePosition, uint32_t contextWord,
             Timeline* timeline, int32_t eventIndex, SecurityContext* context, uint8_t keptInFrame) {
        SetSource(sourcePosition);
        this->contextWord = contextWord;
        this->code = code;
        begin = code;
        this->size = code != nullptr && size > 0 ? size : 0;
        this->timeline = timeline;
        this->eventIndex = eventIndex;
        securityContext = context;
        next = nullptr;
        inFrame = keptInFrame;
    }

    // Where the code came from and where it stands now, in the code's own numbering. Kept
    // complemented: a call's block lives in its frame, whose words the marker reads as possible
    // references, and the address of code since freed may be where a collected object now starts.
    uintptr_t SourcePosition() const { return ~hiddenSourcePosition; }
    uintptr_t SourceStart() const { return ~hiddenSourceStart; }
    void SetSource(uintptr_t position) {
        hiddenSourcePosition = ~position;
        hiddenSourceStart = ~position;
    }

    uintptr_t hiddenSourcePosition;
    uintptr_t hiddenSourceStart;
    uint32_t contextWord;
    const uint8_t* code;   // the next action to run; null for cancelled blocks and construct requests
    const uint8_t* begin;  // the first byte the block may read
    int32_t size;          // bytes from begin the block may read
    Timeline* timeline;    // the clip the actions belong to, or null
    int32_t eventIndex;    // clip-event index, -1 for none
    SecurityContext* securityContext;
    ActionBlock* next;
    // The list the block is on (null: none), and its neighbours on its timeline's chain of queued
    // blocks (Timeline::queuedBlocks), which it is on exactly while it has both a list and a timeline.
    ActionList* list;
    ActionBlock* clipPrevious;
    ActionBlock* clipNext;
    uint8_t inFrame;  // the block of a call, kept in its frame: never freed by the list
};

// Cancels every block on the timeline's chain; a timeline that goes calls it so that no block keeps it.
void CancelTimelineBlocks(Timeline* timeline);

// Records the interpreter decoded ahead are kept per block while the code bytes stay as they were;
// called when code may have been freed or changed (a run starts, a function's code or a movie's
// data goes), it makes every such record stale.
void ForgetDecodedCode();
// Bytes handed in to run (a queued block's) may lie where freed code lay: the next run that starts
// with no script running forgets what was decoded (ForgetDecodedCodeIfNew). A run that only calls
// functions (a timer, a listener) has nothing new to forget: their code forgets when it goes.
void NoteNewCode();
void ForgetDecodedCodeIfNew();

class ActionList {
public:
    ActionList() = default;
    ~ActionList() { Clear(); }
    ActionList(const ActionList&) = delete;
    ActionList& operator=(const ActionList&) = delete;

    bool IsEmpty() const { return head_ == nullptr; }
    ActionBlock* First() const { return head_; }
    int32_t Count() const;
    // The i-th block (0 <= i < Count()).
    const ActionBlock& At(int32_t i) const;

    // Appends a block of size bytes of code unless the queueing rules refuse it; true when queued.
    // Without a security context the clip's movie gives it; a clip event is refused for movies older
    // than version 6, and a busy list takes nothing.
    bool QueueActions(CorePlayer* player, const uint8_t* code, int32_t size, uintptr_t sourcePosition,
                      Timeline* timeline, int32_t eventIndex, SecurityContext* context = nullptr);
    // QueueActions for the one block of a call, kept in the caller's storage (the frame's) rather than
    // taken from the heap: only into an empty list, and the block is never freed by the list.
    bool QueueFrameBlock(ActionBlock* block, CorePlayer* player, const uint8_t* code, int32_t size,
                         uintptr_t sourcePosition, Timeline* timeline, SecurityContext* context);
    void Append(ActionBlock* block) {
        block->next = nullptr;
        if (tail_ != nullptr) {
            tail_->next = block;
        } else {
            head_ = block;
        }
        tail_ = block;
        block->list = this;
        if (block->timeline != nullptr) LinkToTimeline(block);
    }
    // Moves every block of other, in order, in front of this list's blocks.
    void PrependList(ActionList* other);
    // Moves the clip's blocks, in order, to the end of destination; with keepFirst the first block stays.
    void RemoveClip(Timeline* timeline, ActionList* destination, bool keepFirst);
    // Neutralises the clip's blocks in place; with keepLoadAndUnload the blocks of its load and unload
    // events stay.
    void CancelClip(Timeline* timeline, bool keepLoadAndUnload);
    // Frees every block.
    void Clear();
    // Takes the one block a call keeps in its frame off the list, which then is empty; false, with
    // nothing done, when the list holds anything else.
    bool TakeFrameBlock(ActionBlock* block) {
        if (head_ != block || tail_ != block || !block->inFrame) return false;
        head_ = nullptr;
        tail_ = nullptr;
        LeaveList(block);
        return true;
    }
    // Unlinks and frees the first block.
    void DropFirst();

    bool busy = false;

private:
    // The block joins, or leaves, its timeline's chain as it joins or leaves a list.
    static void LinkToTimeline(ActionBlock* block);
    static void LeaveList(ActionBlock* block);

    ActionBlock* head_ = nullptr;
    ActionBlock* tail_ = nullptr;
};

}  // namespace tvx
