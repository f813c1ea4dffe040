#include "script/ScriptFrame.h"

#include <new>

#include "player/CorePlayer.h"
#include "script/ActionList.h"
#include "script/ConstantPool.h"
#include "script/FrameStack.h"
#include "script/ScopeEntry.h"
#include "script/ScriptObject.h"

namespace tvx {

// Inlined into the plain call's pop, which runs once a call: a call's fields, then those only a frame
// that kept its locals or its own storage changed.
[[gnu::always_inline]] inline void ScriptFrame::ResetFields() {
    ResetCallFields();
    thisClip = nullptr;
    localsInFrame = 0;
    ownsStorage = 1;
}

ScriptFrame* ScriptFrame::Create(CorePlayer* player) {
    if (player->frameStack != nullptr) {
        if (ScriptFrame* frame = player->frameStack->Take()) return frame;
    }
    if (player->spareFrameCount > 0) return player->spareFrames[--player->spareFrameCount];
    GarbageCollector* collector = player->GetCollector();
    return collector != nullptr ? new (collector) ScriptFrame(player) : nullptr;
}

void ScriptFrame::Dispose(ScriptFrame* frame) {
    if (frame == nullptr) return;
    CorePlayer* owner = frame->player;
    if (frame->stackRecord) {
        frame->Empty();
        owner->frameStack->Give(frame);
        return;
    }
    if (owner == nullptr || owner->spareFrameCount >= CorePlayer::kSpareFrames ||
        CollectorOfObject(frame) != owner->GetCollector()) {
        delete frame;
        return;
    }
    // The memory stays allocated (the player's root keeps it); only its contents start again.
    frame->Empty();
    owner->spareFrames[owner->spareFrameCount++] = frame;
}

void ScriptFrame::Empty() {
    ReleaseContents();
    ResetFields();
}

bool ScriptFrame::DisposePlain(ScriptFrame* frame) {
    CorePlayer* owner = frame->player;
    // Every frame comes from Create, so from the player's collector, as Dispose would keep it. A plain
    // frame that fell off its end has let go of its chain already.
    if (!(frame->scopeBorrowed || !frame->scopeChain) || !frame->slotsInline || !frame->ownsStorage || frame->list != &frame->ownList ||
        frame->locals || frame->tryRecords || frame->argumentsValue.word != ScriptValue::kUndefined ||
        owner == nullptr || (!frame->stackRecord && owner->spareFrameCount >= CorePlayer::kSpareFrames))
        return false;
    for (ScriptValue *r = frame->registers.get(), *end = r + frame->registerCount; r < end; ++r) {
        uint32_t tag = r->word & 7;
        if (tag == ScriptValue::kTagObject || tag == ScriptValue::kTagCell) r->Clear();
    }
    frame->argumentValues.setRaw(nullptr);
    frame->registers.setRaw(nullptr);
    frame->list = nullptr;
    frame->scopeChain.setRaw(nullptr);
    frame->scopeBorrowed = 0;
    // Kept values live only while the frame keeps its locals (SettleFrameLocals lets them go).
    if (frame->localsInFrame != 0) {
        frame->ReleaseLocalThis();
        frame->callClipObject.Clear();
    }
    frame->ResetFields();
    if (frame->stackRecord) {
        owner->frameStack->Give(frame);
    } else {
        owner->spareFrames[owner->spareFrameCount++] = frame;
    }
    return true;
}

GarbageCollector* ScriptFrame::SlotCollector() const {
    return stackRecord ? player->GetCollector() : CollectorOfObject(this);
}

bool ScriptFrame::ReserveHeapSlots(int32_t argc, uint32_t count) {
    GarbageCollector* collector = SlotCollector();
    ScriptValue* arguments = argc > 0 ? NewUndefinedValueArray(collector, static_cast<uint32_t>(argc)) : nullptr;
    ScriptValue* slots = count > 0 ? NewUndefinedValueArray(collector, count) : nullptr;
    if ((argc > 0 && arguments == nullptr) || (count > 0 && slots == nullptr)) {
        if (arguments != nullptr) collector->Free(arguments);
        if (slots != nullptr) collector->Free(slots);
        return false;
    }
    if (arguments != nullptr) StoreGcPointer(&argumentValues, arguments);
    if (slots != nullptr) StoreGcPointer(&registers, slots);
    registerCount = static_cast<uint8_t>(count);
    return true;
}

ScriptFrame::~ScriptFrame() { ReleaseContents(); }

void ScriptFrame::ReleaseContents() {
    if (ownsStorage) {
        if (registers) {
            // Only objects are counted: other words are let go as they are.
            for (ScriptValue* r = registers.get(), *end = r + registerCount; r < end; ++r) {
                uint32_t tag = r->word & 7;
                if (tag == ScriptValue::kTagObject || tag == ScriptValue::kTagCell) r->Clear();
            }
        }
        if (!slotsInline) {
            GarbageCollector* collector = SlotCollector();
            if (collector != nullptr && argumentValues) collector->Free(argumentValues.get());
            if (collector != nullptr && registers) collector->Free(registers.get());
        }
        if (list != &ownList) delete list;
    }
    argumentValues.setRaw(nullptr);
    registers.setRaw(nullptr);
    list = nullptr;
    if (scopeBorrowed) {
        scopeChain.setRaw(nullptr);
        scopeBorrowed = 0;
    } else {
        StoreCountedRef<ScopeEntry>(&scopeChain, nullptr);
    }
    StoreCountedRef<ScriptObject>(&locals, nullptr);
    if (argumentsValue.word != ScriptValue::kUndefined) argumentsValue.Clear();
    ReleaseLocalThis();
    if (callClipObject.word != ScriptValue::kUndefined) callClipObject.Clear();
}

void ScriptFrame::EnsureLocals() {
    if (locals || !localsInObject) return;
    ScriptObject* object = player->CreateScriptObject(4);
    if (object != nullptr) StoreCountedRef(&locals, object);
}

void ScriptFrame::ReleaseLocals() {
    StoreCountedRef<ScriptObject>(&locals, nullptr);
    callee.setRaw(nullptr);
    thisClip = nullptr;
}

bool ScriptFrame::IsFunctionFrame() const {
    if (version <= 5) return static_cast<bool>(next);
    return static_cast<bool>(callee);
}

void ScriptFrame::SetScopeChain(ScopeEntry* chain) {
    if (scopeBorrowed) {
        if (chain == scopeChain.get()) return;
        // The borrowed chain was never counted here: only the new one is.
        scopeBorrowed = 0;
        if (chain != nullptr) AddObjectRef(chain);
        BarrierForField(&scopeChain, PointerToWord(chain));
        scopeChain.setRaw(chain);
        return;
    }
    StoreCountedRefIfChanged(&scopeChain, chain);
}

void ScriptFrame::SetConstantPool(ConstantPool* pool) {
    StoreGcPointer(&constantPool, pool);
}

}  // namespace tvx
