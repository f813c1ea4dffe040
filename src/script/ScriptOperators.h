// The interpreter's view of the running block, shared by the loop and the operator actions.
#pragma once
#include <cstdint>

#include "script/ScriptValue.h"

namespace tvx {

struct ActionBlock;
class CorePlayer;
class ScriptFrame;

// Why a block stopped running.
struct BlockFlags {
    bool callPushed = false;
    bool returned = false;
    bool stopped = false;
    bool keepTarget = false;  // the next block the run loop runs keeps its frame's target
};

// State of the block being run.
struct ActionContext {
    CorePlayer* player;
    ScriptFrame* frame;
    ActionBlock* block;
    ScriptValue* localRegisters;
    const uint8_t* end;      // one past the last byte of the block
    const uint8_t* current;  // the record being run
    const uint8_t* next;     // where the next record starts
    const uint8_t* payload;
    int32_t payloadLength;
    int version;
    int skipCount;
    BlockFlags flags;
};

// Stack, arithmetic, comparison, logical, bitwise and string actions; other codes do nothing.
void RunOperator(ActionContext& c, uint8_t code);

// Result of a comparison: folds following not actions and an if action into a branch, else pushes
// the boolean; a result below 0 pushes undefined.
void PushBooleanResult(ActionContext& c, int result);

}  // namespace tvx

namespace tvx {

constexpr uint8_t kNativeKindString = 6;

// Whether two values are of one type class: equal types, strings with names, integers with doubles.
bool HasSameTypeClass(ScriptValue a, ScriptValue b);
// Three-way comparison of the 16-bit units of two string values.
int StringValuesCompare(ScriptValue a, ScriptValue b);

}  // namespace tvx
