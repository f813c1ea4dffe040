// The player's frame stack: call frames kept side by side in one block, taken and given back in call
// order, so that a call takes no collector object and no heap block.
//
// Contract:
// - Take hands out the record just above the highest one in use, or null when every record is in use
//   (the caller then makes its frame in the collector, as deep recursion always did).
// - Give takes back a record its frame has emptied. A record given back below one still in use stays
//   reserved until the records above it come back too, so records leave and return in any order.
// - The block is native memory with a 32-bit address (the program's allocator), never collected. The
//   collector scans it as a root range that ends at the top record in use, read at each scan: whatever a
//   frame in use holds (callee, pool, chain, locals, arguments, registers) stays alive while it runs, and
//   records above the top are never read. A record given back below one still in use holds nothing the
//   scan could keep.
// - A light record given back on top (GiveBackLightRecord) keeps the words its call wrote: only a light
//   push (TakeLight) takes it as it is, since it writes them all again; Take forgets them first.
// - A light record's arguments and registers lie in a window of the register stack beside the records
//   (TakeWindow), packed one call's after its caller's, rather than in the record's own slots. The
//   register stack is a root of its own scanned up to its top window, read at each scan; a window goes
//   back with its record (on top at once, below a record in use when the records above it come back),
//   every value in it undefined again, so the next window starts as a new call's registers do.
// Stand-in: a record is a whole ScriptFrame rather than a few words: a light record writes only the words a
// plain call needs (its arguments and registers in its window), but in a record the general frame's size,
// and every call links it as the player's topFrame, so every reader of a frame meets a whole ScriptFrame
// and none promotes a record in place. Records of other calls keep their slots in the record itself.
#pragma once
#include <cassert>
#include <cstdint>

#include "core/GarbageCollector.h"
#include "script/ScriptFrame.h"

namespace tvx {

class CorePlayer;
class FrameStack : public CollectorRoot {
public:
    static constexpr uint32_t kRecords = 256;

    // Null when memory ran out.
    static FrameStack* Create(CorePlayer* player, GarbageCollector* collector);
    ~FrameStack() override;

    // Inline: every call takes a record and gives it back.
    ScriptFrame* Take() {
        ScriptFrame* frame = TakeLight();
        if (frame != nullptr && frame->lightLeft) [[unlikely]] frame->ForgetLightCall();
        return frame;
    }
    // Take for a light push (frames::PushLightRecord), which writes again every word a light call left.
    ScriptFrame* TakeLight() {
        if (next_ == end_) [[unlikely]] return nullptr;
        ScriptFrame* frame = next_++;
        frame->stackInUse = 1;
        return frame;
    }
    // Give for a light record whose slots are emptied: on top, its other words stay as its call left them
    // (above the top the scan reads nothing); below a record in use, they are forgotten first.
    void GiveLight(ScriptFrame* frame) {
        if (frame + 1 == next_ && outOfOrder_ == 0) [[likely]] {
            frame->stackInUse = 0;
            frame->lightLeft = 1;
            next_ = frame;
            // The window word stays with the others the call left: TakeLight's push writes it again,
            // Take forgets it.
            windowTop_ = frame->window;
            return;
        }
        // Its window stays reserved with it until the records above come back.
        ScriptValue* window = frame->window;
        frame->ForgetLightCall();
        frame->window = window;
        Give(frame);
    }
    void Give(ScriptFrame* frame) {
        frame->stackInUse = 0;
        if (frame + 1 == next_ && outOfOrder_ == 0) [[likely]] {
            next_ = frame;
            LetGoOfWindow(frame);
            return;
        }
        GiveOutOfOrder(frame);
    }
    uint32_t InUse() const { return static_cast<uint32_t>(next_ - records_); }

    // The window of a light record just taken: count values at the register stack's top, all undefined.
    // It never runs out: a light call has at most kInlineSlots values and each record at most one window.
    // Windows lie in the order of their records: only the record just taken on top takes one.
    ScriptValue* TakeWindow(ScriptFrame* frame, uint32_t count) {
        assert(frame + 1 == next_);
        ScriptValue* window = windowTop_;
        assert(window + count <= windows_ + kRecords * ScriptFrame::kInlineSlots);
        frame->window = window;
        windowTop_ = window + count;
        return window;
    }
    // The values in windows now, from the bottom of the register stack (for tests).
    uint32_t WindowValuesInUse() const { return static_cast<uint32_t>(windowTop_ - windows_); }

private:
    // The register stack as a root: its windows up to the top one, read at each scan.
    class WindowRoot : public CollectorRoot {
    public:
        WindowRoot(GarbageCollector* collector, const FrameStack* stack, const ScriptValue* values);

    private:
        size_t ScannedSize() const override;
        const FrameStack* stack_;
    };

    FrameStack(GarbageCollector* collector, ScriptFrame* records, ScriptValue* windows);
    // A record's window goes back with it, its values already undefined; the register stack's top
    // comes down to it when it is the top record's.
    void LetGoOfWindow(ScriptFrame* frame) {
        if (frame->window != nullptr) {
            windowTop_ = frame->window;
            frame->window = nullptr;
        }
    }
    // Give for a record above which others are still in use, or below which others came back first.
    void GiveOutOfOrder(ScriptFrame* frame);
    // The records up to the top one in use.
    size_t ScannedSize() const override;

    ScriptFrame* records_;
    ScriptFrame* end_;
    ScriptFrame* next_;     // the record Take hands out next
    uint32_t outOfOrder_ = 0;  // records given back while records above them were in use
    ScriptValue* windows_;     // the register stack: kInlineSlots values a record
    ScriptValue* windowTop_;   // the value TakeWindow hands out next
    WindowRoot windowRoot_;
};

// The registers from r to end undefined, the objects they held let go.
void ClearRegistersFrom(ScriptValue* r, ScriptValue* end);

// What every call set in its record, back as a kept record has it.
inline void ResetCallState(ScriptFrame* f) {
    f->next.setRaw(nullptr);
    f->target = nullptr;
    f->outerName = 0;
    f->constantPool.setRaw(nullptr);
    f->callee.setRaw(nullptr);
    f->tryRecords.setRaw(nullptr);
    f->argumentCount = 0;
    f->version4 = 0;
    f->version = 0;
    f->kind = ScriptFrame::kQueued;
    f->registerCount = 0;
    f->localsInObject = 1;
    f->targetSet = 0;
    f->slotsInline = 0;
    // A completed light record's slots are its window of the register stack.
    ScriptValue* slot = f->window != nullptr ? f->window : f->inlineSlots;
    switch (f->slotsUsed) {
        case 3: slot[2].word = ScriptValue::kUndefined; [[fallthrough]];
        case 2: slot[1].word = ScriptValue::kUndefined; [[fallthrough]];
        case 1: slot[0].word = ScriptValue::kUndefined; [[fallthrough]];
        case 0: break;
        default:
            for (uint32_t i = 0, n = f->slotsUsed; i < n; ++i) slot[i].word = ScriptValue::kUndefined;
    }
    f->slotsUsed = 0;
}

// A record's slots, registers and borrowed chain let go: only its registers' objects are released.
inline void ReleaseRecordSlots(ScriptFrame* f) {
    for (ScriptValue *r = f->registers.get(), *end = r + f->registerCount; r < end; ++r) {
        uint32_t tag = r->word & 7;
        if (tag == ScriptValue::kTagObject || tag == ScriptValue::kTagCell) r->Clear();
    }
    f->argumentValues.setRaw(nullptr);
    f->registers.setRaw(nullptr);
    f->list = nullptr;
    f->scopeChain.setRaw(nullptr);
    f->scopeBorrowed = 0;
}

// ResetFields for a call frame that kept nothing and has let go of its slots, list and chain:
// localsInFrame, thisClip and ownsStorage were never changed by such a call. The remembered name goes
// too: locals that could not be settled leave it behind.
inline void ScriptFrame::ResetCallFields() {
    if (!ownList.IsEmpty() && !ownList.TakeFrameBlock(&callBlock)) ownList.Clear();
    // A kept frame holds no address its last call's block had (the source words are hidden): the
    // marker reads every word of a frame, and the memory may come to hold a collected object.
    callBlock.code = nullptr;
    callBlock.begin = nullptr;
    // A block that left its list only keeps its clip; one still queued leaves the clip's chain.
    if (callBlock.list == nullptr) {
        callBlock.timeline = nullptr;
    } else {
        callBlock.ForgetTimeline();
    }
    callBlock.securityContext = nullptr;
    callBlock.next = nullptr;
    callBlock.list = nullptr;
    ownList.busy = false;
    ResetCallState(this);
}

// DisposePlain's commonest case, in place: a record of the frame stack whose call kept nothing but its
// slots in the record and perhaps its locals in the frame (its chain borrowed or gone, no locals object,
// no try records, no arguments object). Only its registers' objects are let go; false, with nothing done, for
// any other frame.
inline bool ScriptFrame::GiveBackCallRecord(FrameStack* stack) {
    if (!stackRecord || !slotsInline || list != &ownList || !ownsStorage || locals || tryRecords ||
        argumentsValue.word != ScriptValue::kUndefined || !(scopeBorrowed || !scopeChain))
        return false;
    // Locals the call kept in the frame (no object built): only what they hold is let go.
    if (localsInFrame != 0) [[unlikely]] LetGoOfLocals();
    ReleaseRecordSlots(this);
    ResetCallFields();
    stack->Give(this);
    return true;
}

// GiveBackCallRecord for a record whose call ran bare (the decoded form's plain call whose block was
// never queued): nothing but its operations ran in it, so it holds no locals, try records, arguments
// object, list or counted chain, and only what the call set is reset. False, with nothing done, for a
// frame that is no such record (its slots on the heap, its locals kept in the frame).
inline bool ScriptFrame::GiveBackBareRecord(FrameStack* stack) {
    if (!stackRecord || !slotsInline || localsInFrame != 0) [[unlikely]]
        return false;
    ReleaseRecordSlots(this);
    // As ResetCallFields leaves a record: no address of the call's block stays behind.
    callBlock.code = nullptr;
    callBlock.begin = nullptr;
    callBlock.timeline = nullptr;
    callBlock.securityContext = nullptr;
    ResetCallState(this);
    stack->Give(this);
    return true;
}

// Only what PushLightRecord and the bare run wrote is reset: a light record met no general action, so
// it holds no try records, arguments object or list, and locals or a counted chain only when its call
// kept its locals in it.
inline void ScriptFrame::GiveBackLightRecord(FrameStack* stack) {
    // A call keeping its locals in the record (EnterOlderCallee) lets go of them first, and of the
    // object they became when a lookup built it.
    if ((localsInFrame | localsInObject) != 0) [[unlikely]] LetGoOfLocals();
    // The arguments in front of the registers were copied in uncounted; the registers' objects are
    // counted. Objects and cells (tags 6 and 7) are let go out of line, so that the commonest return (no
    // register holds one) clears the slots with no call in the loop.
    ScriptValue* r = registers.get();
    ScriptValue* end = r + registerCount;
    for (ScriptValue* a = window; a < r; ++a) a->word = ScriptValue::kUndefined;
    for (; r < end; ++r) {
        if ((r->word & 6) == 6) [[unlikely]] {
            ClearRegistersFrom(r, end);
            break;
        }
        r->word = ScriptValue::kUndefined;
    }
    stack->GiveLight(this);
}

// The words a light call wrote (PushLightRecord) as a new frame has them.
inline void ScriptFrame::ForgetLightCall() {
    registers.setRaw(nullptr);
    registerCount = 0;
    list = nullptr;
    callee.setRaw(nullptr);
    constantPool.setRaw(nullptr);
    next.setRaw(nullptr);
    scopeChain.setRaw(nullptr);
    scopeBorrowed = 0;
    slotsInline = 0;
    localsInObject = 1;
    kind = kQueued;
    version = 0;
    callBlock.code = nullptr;
    callBlock.begin = nullptr;
    callBlock.timeline = nullptr;
    window = nullptr;
    lightLeft = 0;
}

}  // namespace tvx
