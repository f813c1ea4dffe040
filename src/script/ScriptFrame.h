// One entry of the player's frame stack: the interpreter runs a list of blocks in it.
#pragma once
#include <cstdint>

#include "core/GarbageCollector.h"
#include "script/ActionList.h"
#include "script/ScriptValue.h"

namespace tvx {

class CorePlayer;
class FrameStack;
class ScopeEntry;
class ScriptObject;
class Timeline;
struct ConstantPool;
struct TryRecord;

// It holds locals, scope chain, constant pool and registers. Frames are records of the player's frame
// stack (FrameStack.h) while it has room, else collected objects kept for reuse: a popped frame is
// emptied and given back, and the arguments and registers of small calls live in the frame itself,
// so that a call allocates nothing.
class ScriptFrame : public CollectedObject {
public:
    enum Kind : uint8_t { kQueued = 0, kCall = 1, kConstruct = 2 };
    static constexpr uint32_t kInlineSlots = 16;

    // A spare frame of the player's when there is one, else a new one; null when memory ran out.
    static ScriptFrame* Create(CorePlayer* player);
    // Empties the frame and keeps it for reuse, or destroys it when the player keeps enough.
    static void Dispose(ScriptFrame* frame);
    explicit ScriptFrame(CorePlayer* owner) : player(owner) {}
    ~ScriptFrame() override;
    // Lets go of what the frame holds and gives every field its first value again, for reuse.
    void Empty();
    // Dispose for a frame that holds nothing counted but its registers, as a plain call's does (its
    // chain borrowed or gone, its slots in the frame, no locals, try records or arguments object):
    // only its registers' objects and the "this" it keeps are let go. False, with nothing done, for any other frame.
    static bool DisposePlain(ScriptFrame* frame);
    // DisposePlain for a record of the frame stack whose call kept nothing (FrameStack.h, inline:
    // every plain call's pop).
    bool GiveBackCallRecord(FrameStack* stack);
    // GiveBackCallRecord for a record whose call ran bare (FrameStack.h).
    bool GiveBackBareRecord(FrameStack* stack);
    // A light record (PushLightRecord) made a call frame: the fields only a general frame reads and its
    // block as a bare call's block stands (FrameStack.cpp: only what needs the general frame pays).
    void CompleteLightRecord();
    // The give-back of a light record that stayed light: only the words its call wrote (FrameStack.h).
    void GiveBackLightRecord(FrameStack* stack);
    // The words a light call wrote, as a new frame has them (FrameStack.h).
    void ForgetLightCall();
    // What a light record whose call kept its locals in it holds beyond a plain call's: its "this", the
    // arguments view, the locals flags, and a locals object and counted chain a lookup may have built.
    void LetGoOfLocals();
    // Lets go of the "this" the frame keeps with its locals, counted or not.
    void ReleaseLocalThis() {
        if (localsInFrame & kThisUncounted) {
            localThis.word = ScriptValue::kUndefined;
            localsInFrame &= static_cast<uint8_t>(~kThisUncounted);
        } else if (localThis.word != ScriptValue::kUndefined) {
            localThis.Clear();
        }
    }
    // The fields a call sets, as a new frame has them (FrameStack.h).
    void ResetCallFields();

    // Makes room for argc arguments and registerCount registers, all undefined: in the frame when
    // they fit, else in collector arrays. False when memory ran out.
    bool ReserveSlots(int32_t argc, uint32_t registers) {
        if (argc < 0) argc = 0;
        if (static_cast<uint32_t>(argc) + registers > kInlineSlots) return ReserveHeapSlots(argc, registers);
        slotsInline = 1;
        uint32_t used = static_cast<uint32_t>(argc) + registers;
        if (used > slotsUsed) slotsUsed = static_cast<uint8_t>(used);
        if (argc > 0) argumentValues.setRaw(inlineSlots);
        if (registers > 0) this->registers.setRaw(inlineSlots + argc);
        registerCount = static_cast<uint8_t>(registers);
        return true;
    }
    // Whether the registers lie in collected memory, where stores must pass the write barrier; the
    // frame stack's records are a root the collector scans again before it finishes.
    bool RegistersTraced() const { return !(stackRecord && slotsInline); }
    // Makes the frame run its own list (blocks queued on ownList).
    void UseOwnList() { list = &ownList; }

    void EnsureLocals();
    void ReleaseLocals();
    bool IsFunctionFrame() const;
    void SetScopeChain(ScopeEntry* chain);
    // Takes the chain its callee captured without counting it: the callee, which the frame holds
    // for as long as it runs, counts it already. Any later chain is counted as usual. Only for a
    // frame that holds no chain yet, as every frame from Create does.
    void BorrowCapturedScope(ScopeEntry* chain) {
        GarbageCollector::WriteBarrierAt(&scopeChain, chain);
        scopeChain.setRaw(chain);
        scopeBorrowed = chain != nullptr ? 1 : 0;
    }
    void SetConstantPool(ConstantPool* pool);

    ScriptValue argumentsValue;
    // A call whose body meets its locals only by name keeps them in the frame: "this" here (counted),
    // the parameters in argumentValues, "arguments" in argumentsValue. The locals object is built
    // only when code looks up one of them in a way the frame cannot answer
    // (CorePlayer::SettleFrameLocals).
    ScriptValue localThis;
    // For such a call of an older movie: the clip object its scope chain would hold (counted).
    ScriptValue callClipObject;
    GcPointer<ScriptFrame> next;
    ActionList* list = nullptr;  // the frame's own list when it owns its storage, else one of the player's
    Timeline* target = nullptr;
    Timeline* thisClip = nullptr;
    GcPointer<ScriptObject> locals;
    GcPointer<ConstantPool> constantPool;
    GcPointer<ScriptObject> callee;
    CorePlayer* player;
    GcPointer<ScopeEntry> scopeChain;
    GcPointer<TryRecord> tryRecords;
    GcPointer<ScriptValue> argumentValues;
    int32_t argumentCount = 0;
    uint8_t version4 = 0;
    uint8_t version = 0;
    uint8_t kind = kQueued;
    uint8_t registerCount = 0;
    uint8_t localsInObject = 1;
    uint8_t ownsStorage = 1;
    uint8_t targetSet = 0;
    // The arguments and registers lie in the record's own room: inlineSlots, or its window of the
    // register stack for a light record.
    uint8_t slotsInline = 0;
    // How many of inlineSlots the call took: only those can hold anything but undefined, so a reset
    // need not touch the rest.
    uint8_t slotsUsed = 0;
    uint8_t scopeBorrowed = 0;  // scopeChain is the callee's captured chain, not counted by the frame
    // Non-zero while the locals live in the fields above, not in an object: kLocalsInFrame and the
    // names the object would hold.
    // kThisUncounted: localThis is not counted (a light record, itself a root, holds it; the count is
    // taken when the record is completed).
    enum : uint8_t {
        kLocalsInFrame = 1,
        kLocalThis = 2,
        kLocalArguments = 4,
        kLocalSuper = 8,
        kOlderChain = 16,
        kThisUncounted = 32
    };
    uint8_t localsInFrame = 0;
    uint8_t superSteps = 0;     // for such a call: prototypes between the receiver and the method's holder
    uint8_t callVersion = 0;    // and the version its parameter names were read under
    uint32_t outerName = 0;     // and the last name found to be none of its locals (a plain name)
    // A record of the player's frame stack (FrameStack.h) rather than a collected object; kept through
    // every reset, as is whether the stack has it out.
    uint8_t stackRecord = 0;
    uint8_t stackInUse = 0;
    // Given back by a light call with the words it wrote left as they were (FrameStack::GiveLight).
    uint8_t lightLeft = 0;
    GcPointer<ScriptValue> registers;
    // A light record's arguments then registers, on the frame stack's register stack (FrameStack.h);
    // null for every other frame. Kept until the record goes back.
    ScriptValue* window = nullptr;
    // The body block of a plain call (CorePlayer::CallPlainFunction), queued on ownList without
    // taking one from the heap.
    ActionBlock callBlock{};
    ActionList ownList;
    ScriptValue inlineSlots[kInlineSlots];

private:
    // ReserveSlots for calls whose slots do not fit in the frame.
    bool ReserveHeapSlots(int32_t argc, uint32_t count);
    // The fields as a new frame has them.
    void ResetFields();
    // The collector the frame's heap slots come from.
    GarbageCollector* SlotCollector() const;
    // What the frame holds: registers' objects, storage, list, scope chain, locals, arguments object.
    void ReleaseContents();
};

}  // namespace tvx
