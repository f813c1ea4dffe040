// One entry of the player's frame stack: the interpreter runs a list of blocks in it.
#pragma once
#include <cstdint>

#include "core/GarbageCollector.h"
#include "script/ScriptValue.h"

namespace tvx {

class ActionList;
class CorePlayer;
class ScopeEntry;
class ScriptObject;
class Timeline;
struct ConstantPool;
struct TryRecord;

// A collected object: it holds locals, scope chain, constant pool and registers.
class ScriptFrame : public CollectedObject {
public:
    enum Kind : uint8_t { kQueued = 0, kCall = 1, kConstruct = 2 };

    static ScriptFrame* Create(CorePlayer* player);
    explicit ScriptFrame(CorePlayer* owner) : player(owner) {}
    ~ScriptFrame() override;

    void EnsureLocals();
    void ReleaseLocals();
    bool IsFunctionFrame() const;
    void SetScopeChain(ScopeEntry* chain);
    void SetConstantPool(ConstantPool* pool);

    ScriptValue argumentsValue;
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
    GcPointer<ScriptValue> registers;
};

}  // namespace tvx
