#include "script/FrameStack.h"

#include <new>

#include "core/MemoryHeap.h"
#include "net/SecurityContext.h"
#include "script/ScopeEntry.h"
#include "script/ScriptFunction.h"

namespace tvx {

namespace {
constexpr uint32_t kWindowValues = FrameStack::kRecords * ScriptFrame::kInlineSlots;
}

FrameStack* FrameStack::Create(CorePlayer* player, GarbageCollector* collector) {
    void* block = AllocateMemory(sizeof(ScriptFrame) * kRecords);
    if (block == nullptr) return nullptr;
    void* windowBlock = AllocateMemory(sizeof(ScriptValue) * kWindowValues);
    if (windowBlock == nullptr) {
        FreeMemory(block);
        return nullptr;
    }
    ScriptFrame* records = static_cast<ScriptFrame*>(block);
    for (uint32_t i = 0; i < kRecords; ++i) {
        ScriptFrame* f = ::new (&records[i]) ScriptFrame(player);
        f->stackRecord = 1;
    }
    ScriptValue* windows = static_cast<ScriptValue*>(windowBlock);
    for (uint32_t i = 0; i < kWindowValues; ++i) ::new (&windows[i]) ScriptValue();
    FrameStack* stack = new FrameStack(collector, records, windows);
    if (stack == nullptr) {
        for (uint32_t i = 0; i < kRecords; ++i) records[i].~ScriptFrame();
        FreeMemory(block);
        FreeMemory(windowBlock);
    }
    return stack;
}

FrameStack::FrameStack(GarbageCollector* collector, ScriptFrame* records, ScriptValue* windows)
    : CollectorRoot(collector, records, sizeof(ScriptFrame) * kRecords),
      records_(records),
      end_(records + kRecords),
      next_(records),
      windows_(windows),
      windowTop_(windows),
      windowRoot_(collector, this, windows) {}

FrameStack::WindowRoot::WindowRoot(GarbageCollector* collector, const FrameStack* stack, const ScriptValue* values)
    : CollectorRoot(collector, values, sizeof(ScriptValue) * kWindowValues), stack_(stack) {}

size_t FrameStack::WindowRoot::ScannedSize() const {
    return sizeof(ScriptValue) * static_cast<size_t>(stack_->windowTop_ - stack_->windows_);
}

FrameStack::~FrameStack() {
    // Frames still in use when the player goes let go of what they hold, as a collected frame's
    // destructor does.
    Detach();
    windowRoot_.Detach();
    for (uint32_t i = 0; i < kRecords; ++i) {
        if (records_[i].lightLeft) records_[i].ForgetLightCall();
        records_[i].~ScriptFrame();
    }
    FreeMemory(records_);
    FreeMemory(windows_);
}

void FrameStack::GiveOutOfOrder(ScriptFrame* frame) {
    if (frame + 1 != next_) {
        ++outOfOrder_;
        return;
    }
    // The top came back: so do the records below it that were given back before it, and their windows
    // (the lowest one last).
    next_ = frame;
    LetGoOfWindow(frame);
    while (next_ != records_ && !next_[-1].stackInUse) {
        --next_;
        --outOfOrder_;
        LetGoOfWindow(next_);
    }
}

[[gnu::noinline]] void ClearRegistersFrom(ScriptValue* r, ScriptValue* end) {
    for (; r < end; ++r) {
        if ((r->word & 6) == 6) r->ReleaseObject();
        r->word = ScriptValue::kUndefined;
    }
}

size_t FrameStack::ScannedSize() const {
    return sizeof(ScriptFrame) * static_cast<size_t>(next_ - records_);
}

// The rest of a call frame, as PushStackRecord and the block's Set would have left it for a bare call:
// its arguments as the frame sees them (in front of the registers), its kind and locals, and its block
// with source, sandbox and position (the code reached so far stays where it is).
void ScriptFrame::CompleteLightRecord() {
    ScriptFunction* script = static_cast<ScriptFunction*>(callee.get());
    // The slots stay in the record's window: the run's lane and the natives hold their addresses.
    ScriptValue* base = registers.get();
    int32_t argc = static_cast<int32_t>(base - window);
    slotsUsed = static_cast<uint8_t>(static_cast<uint32_t>(argc) + registerCount);
    if (argc > 0) argumentValues.setRaw(window);
    argumentCount = argc;
    if (registerCount == 0) registers.setRaw(nullptr);
    // A "this" kept with the locals is counted from here on, as a general frame's is.
    if (localsInFrame & kThisUncounted) {
        localsInFrame &= static_cast<uint8_t>(~kThisUncounted);
        if (ScriptObject* o = localThis.GetObjectPointer()) AddObjectRef(o);
    }
    const uint8_t* at = callBlock.code;
    SecurityContext* context = script->GetSecurityContext();
    callBlock.Set(callBlock.begin, callBlock.size,
                  script->DefinitionWord() + static_cast<uintptr_t>(script->Plain().bodyOffset),
                  context->IsCopy() ? 1 : 0, callBlock.timeline, -1, context, 1);
    callBlock.Advance(static_cast<int32_t>(at - callBlock.begin));
}

void ScriptFrame::LetGoOfLocals() {
    ReleaseLocalThis();
    if (callClipObject.word != ScriptValue::kUndefined) callClipObject.Clear();
    if (argumentsValue.word != ScriptValue::kUndefined) argumentsValue.Clear();
    if (locals) StoreCountedRef<ScriptObject>(&locals, nullptr);
    if (!scopeBorrowed && scopeChain) StoreCountedRef<ScopeEntry>(&scopeChain, nullptr);
    argumentValues.setRaw(nullptr);
    argumentCount = 0;
    localsInFrame = 0;
    outerName = 0;
}

}  // namespace tvx
