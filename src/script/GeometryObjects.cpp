// Native values made into instances of the script geometry classes, and matrices read at a scale.
#include "core/TransformMatrix.h"
#include "player/CorePlayer.h"
#include "player/Timeline.h"
#include "script/NativeCall.h"
#include "script/ObjectReaders.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

// Builds script objects from native integers by running a script class's constructor, and reads a
// script matrix back into native form. MakeRectangle and MakePoint hand their numbers to
// ConstructByPath, whose fixed array allows at most four, and ConstructClassByPath then looks the
// class up, calls it and leaves the object in call->result. ValueToScaledMatrix goes the other way
// and calls no constructor.
void ConstructByPath(NativeCall* call, const char* path, const int32_t* args, int count) {
    ScriptValue values[4];
    for (int i = 0; i < count; ++i) values[i].SetInt(args[i], call->player);
    ConstructClassByPath(call, path, values, count);
}

}  // namespace

void ConstructClassByPath(NativeCall* call, const char* path, const ScriptValue* args, int count) {
    CorePlayer* player = call->player;
    ScriptValue name;
    player->InternName(&name, path);
    ScriptValue cls;
    ScriptObject* scope = nullptr;
    if (!player->GetVariable(static_cast<Timeline*>(call->target), name, &cls, &scope, 0)) return;
    ScriptObject* constructor = cls.Resolved().GetObjectPointer();
    if (constructor == nullptr || player->scriptAbort) return;
    // Pushing from last to first leaves args[0] on top of the operand stack: for a rectangle,
    // height goes in first and x last.
    for (int i = count - 1; i >= 0; --i) player->PushValue(args[i]);
    if (player->CallMethodByName(constructor, call->target, "", count, 1, nullptr, 0, 0) == 1) player->RunActions(1);
    // An aborted run or an empty stack leaves call->result as it was.
    if (player->scriptAbort || player->OperandCount() == 0) return;
    ScriptValue v;
    player->PopValue(&v);
    call->result.Assign(&v);
}

void MakeRectangle(NativeCall* call, int32_t x, int32_t y, int32_t width, int32_t height) {
    const int32_t args[] = {x, y, width, height};
    ConstructByPath(call, "tavro.geom.Rectangle", args, 4);
}

void MakePoint(NativeCall* call, int32_t x, int32_t y) {
    const int32_t args[] = {x, y};
    ConstructByPath(call, "tavro.geom.Point", args, 2);
}

bool ValueToScaledMatrix(CorePlayer* player, ScriptValue value, TransformMatrix* out, int32_t scale) {
    TransformMatrix m;
    if (!ReadMatrixObject(player, value, &m)) return false;
    // Terms scale by s / 20 (s = 20 keeps the matrix); the translation in whole twips, truncated.
    const double k = scale * 0.05;
    out->mode = m.mode;
    // The 64-bit product keeps a large translation from overflowing before the division. At scale
    // 10, k is 0.5 and a tx of 45 becomes 450 / 20 = 22, while -45 becomes -22.
    out->Set(m.GetA() * k, m.GetB() * k, m.GetC() * k, m.GetD() * k,
             static_cast<int32_t>(static_cast<int64_t>(m.tx) * scale / 20),
             static_cast<int32_t>(static_cast<int64_t>(m.ty) * scale / 20));
    return true;
}

}  // namespace tvx
