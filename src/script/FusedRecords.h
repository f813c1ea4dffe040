// The records loops of integer work and variable reads are made of, decoded once per block run and
// run together by the fast lane, a small loop of its own that the interpreter enters at pushes and
// jumps (Interpreter.cpp). A decoded record is trusted only for the block bounds it was read under
// (GenerationOfBlock) while the code epoch stays (ForgetDecodedCode); it leaves stack, registers,
// branch and action count as the records run one by one would, or does nothing and hands the record
// back to the general loop.
#pragma once
#include <cstdint>

#include "script/ActionCodes.h"
#include "script/ActionList.h"
#include "script/ScriptFrame.h"
#include "script/ScriptOperators.h"
#include "script/ScriptValue.h"

namespace tvx {

struct ConstantPool;
struct ScriptProperty;
class CorePlayer;
class ScriptObject;
class Timeline;

// Frames without a register file use the run's four.
constexpr int kLocalRegisterCount = 4;

// Small integers: the value word holds the number shifted left by three.
constexpr int32_t kSmallIntMin = -268435456;
constexpr int32_t kSmallIntMax = 268435455;

inline bool IsSmallInt(uint32_t word) {
    return (word & 7) == 0;
}
inline int32_t SmallIntOf(uint32_t word) {
    return static_cast<int32_t>(word) >> 3;
}
inline uint32_t SmallIntWord(int32_t n) {
    return static_cast<uint32_t>(n) << 3;
}

// The end of an if record at p that a comparison may fold in: its offset is the first two payload
// bytes and the record ends where its declared length says. Null when p is no whole if record.
inline const uint8_t* FoldableIfEnd(const uint8_t* p, const uint8_t* end) {
    if (end - p < 5 || p[0] != kActionIf) return nullptr;
    int32_t length = p[1] | (p[2] << 8);
    if (length < 2 || length > end - (p + 3)) return nullptr;
    return p + 3 + length;
}

// The running frame's registers as the fast paths read them.
struct RegisterFile {
    ScriptValue* base;
    uint32_t count;
    bool traced;  // frame registers live in collector memory: stores report to the barrier
};

inline RegisterFile RegistersOf(ActionContext& c) {
    ScriptFrame* f = c.frame;
    if (f->registerCount > 0) return {f->registers.get(), f->registerCount, true};
    return {c.localRegisters, kLocalRegisterCount, false};
}

// The records a loop of integer work is made of, run in a small loop of their own: pairs (above)
// and jumps. The state the loop needs is kept apart so that it stays in machine registers.
// A name's slot found during one stay in the fast lane: nothing the lane runs adds, removes or marks
// a property, so the slot holds until the lane is left.
// Variables of outer scopes and members are found through remembered lookup paths: what those
// trust holds as long, so their slots are kept the same way, read-only.
struct LaneSlot {
    uint32_t index;  // of the name in the lane's constant pool; kNone for none
    bool writable;
    const ScriptObject* object;  // a member's object; null for a variable
    ScriptProperty* slot;
    static constexpr uint32_t kNone = 0xFFFFFFFF;
};

struct FastLane {
    CorePlayer* player;
    RegisterFile registers;
    const ScriptFrame* frame;
    ScriptObject* locals;  // InnermostLocals of the frame, or null; taken when a local form first needs it
    bool localsKnown;
    const ConstantPool* pool;
    Timeline* target;     // the current target, as variable reads see it
    bool exactMembers;    // members are read with exact names (version 7 and later)
    LaneSlot slots[4];
    uint32_t nextSlot;
    const uint8_t* begin;
    const uint8_t* end;
    uint32_t generation;
    uint32_t counter;  // actions counted since the last time check, below 0x10000
};

// Where a block's bounds got their generation, under which code epoch.
struct BlockGeneration {
    const uint8_t* begin;
    int32_t size;
    uint32_t epoch;
    uint32_t generation;
};
constexpr uint32_t kBlockGenerations = 64;
inline thread_local BlockGeneration blockGenerations[kBlockGenerations];
inline thread_local uint32_t codeEpoch = 1;

inline BlockGeneration& BlockGenerationSlot(const ActionBlock* block) {
    return blockGenerations[(reinterpret_cast<uintptr_t>(block->begin) >> 4) % kBlockGenerations];
}
// A new generation for the block's bounds (when they have none under the current epoch).
uint32_t NewBlockGeneration(const ActionBlock* block);

// The generation of the block's bounds under the current code epoch.
inline uint32_t GenerationOfBlock(const ActionBlock* block) {
    const BlockGeneration& g = BlockGenerationSlot(block);
    if (g.begin == block->begin && g.size == block->size && g.epoch == codeEpoch) return g.generation;
    return NewBlockGeneration(block);
}

// Runs records from pos while they are decoded records and jumps that keep to their integer paths
// and do not reach the time check; returns the first record it left for the general loop (pos
// itself when it ran none). The caller guarantees that nothing needs looking at between records.
const uint8_t* RunFastLane(FastLane& lane, const uint8_t* pos);

}  // namespace tvx
