#include "script/ScriptFrame.h"

#include "player/CorePlayer.h"
#include "script/ActionList.h"
#include "script/ConstantPool.h"
#include "script/ScopeEntry.h"
#include "script/ScriptObject.h"

namespace tvx {

ScriptFrame* ScriptFrame::Create(CorePlayer* player) {
    GarbageCollector* collector = player->GetCollector();
    return collector != nullptr ? new (collector) ScriptFrame(player) : nullptr;
}

ScriptFrame::~ScriptFrame() {
    if (ownsStorage) {
        GarbageCollector* collector = CollectorOfObject(this);
        if (collector != nullptr) {
            if (argumentValues) collector->Free(argumentValues.get());
            if (registers) {
                for (int i = 0; i < registerCount; ++i) registers.get()[i].Clear();
                collector->Free(registers.get());
            }
        }
        delete list;
    }
    argumentValues.setRaw(nullptr);
    registers.setRaw(nullptr);
    list = nullptr;
    StoreCountedRef<ScopeEntry>(&scopeChain, nullptr);
    StoreCountedRef<ScriptObject>(&locals, nullptr);
    argumentsValue.Clear();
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
    StoreCountedRefIfChanged(&scopeChain, chain);
}

void ScriptFrame::SetConstantPool(ConstantPool* pool) {
    StoreGcPointer(&constantPool, pool);
}

}  // namespace tvx
