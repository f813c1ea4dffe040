// Bodies of the variable, member, function, call, class and exception actions, called by the
// interpreter's dispatch with the running block's context.
#pragma once
#include <cstdint>

#include "core/GarbageCollector.h"
#include "script/ActionList.h"
#include "script/ScriptFrame.h"
#include "script/ScriptOperators.h"
#include "script/ScriptValue.h"

namespace tvx {

class CorePlayer;
class ScriptFrame;
class ScriptObject;
struct ScriptProperty;
class Timeline;

// The frame's target when one was set, else the block's clip. Inline: the record loop asks at every
// call and every entry of its fast lane.
inline Timeline* CurrentTarget(const ActionContext& c) {
    return c.frame->targetSet ? c.frame->target : c.block->timeline;
}

// Positions inside the running block, counted from 1 so that 0 means none.
inline uint32_t CodePosition(const ActionContext& c, const uint8_t* p) {
    return static_cast<uint32_t>(p - c.block->begin) + 1;
}

void ActionGetVariable(ActionContext& c);
void ActionSetVariable(ActionContext& c);
void ActionDefineLocal(ActionContext& c, bool declare);
void ActionGetMember(ActionContext& c);
void ActionSetMember(ActionContext& c);
void ActionDelete(ActionContext& c, bool withObject);
void ActionEnumerate(ActionContext& c, bool byObject);
void ActionImplements(ActionContext& c);
void ActionCast(ActionContext& c);
void ActionExtends(ActionContext& c);
void ActionWith(ActionContext& c);
void ActionDefineFunction(ActionContext& c, bool withRegisters);
void ActionCall(ActionContext& c, uint8_t code);
void ActionCallFrame(ActionContext& c);
void ActionTry(ActionContext& c);
void ActionThrow(ActionContext& c);
void ActionReturn(ActionContext& c);
// Runs one record through its action: the dispatch of every record no fast path took. The caller
// counts the record.
void RunGeneralRecord(ActionContext& c, uint8_t code);
// The count reached 65,536: the time check runs (and marking moves on); the count to go on with.
uint32_t CountedToLimit(CorePlayer* player);
// Frames, play and stop, set target, clips, numbered properties, target paths, trace, quality, sounds.
void ActionTimelineControl(ActionContext& c, uint8_t code);
// Stops the clip's timeline and its streaming sound.
void StopClip(Timeline* clip);
// Goes to a 0-based frame (negative: the first) and stops.
void GotoClipAndStop(Timeline* clip, int32_t frame);
// Removes a clip that a script made (depths 0x4000 to below 0x104000); any other clip stays.
void RemoveScriptClip(CorePlayer* player, Timeline* clip);

// A guarded range of a frame's code, with its catch and finally blocks (positions in the block).
struct TryRecord : public CollectedObject {
    TryRecord() { Init(); }
    // Every field 0, except that the exception is caught by name (no register) into an undefined name.
    void Init() {
        tryStart = tryEnd = catchStart = catchEnd = finallyStart = finallyEnd = stackDepth = 0;
        catchRegister = -1;
        state = 0;
        savedCompletion = 0;
        frame.word = 0;
        next.word = 0;
        catchName = ScriptValue(ScriptValue::kUndefined);
    }
    uint32_t tryStart;
    uint32_t tryEnd;
    uint32_t catchStart;
    uint32_t catchEnd;
    uint32_t finallyStart;
    uint32_t finallyEnd;
    uint32_t stackDepth;
    int32_t catchRegister;
    uint8_t state;  // 1 once its finally block was entered
    int32_t savedCompletion;
    GcPointer<ScriptFrame> frame;
    GcPointer<TryRecord> next;
    ScriptValue catchName;
};

// The exception step before an action at *pos: leaving finally blocks and guarded ranges, delivering
// a pending throw or return. May move *pos; false when the block must end here.
bool RunExceptionStep(ActionContext& c, const uint8_t** pos);
// Forgets the frame's handler records (its block has ended).
void DropTryRecords(ScriptFrame* frame);

// The locals object that a name without a path reaches first, when reads and writes there may take
// the short way: the running frame runs a function, its innermost scope is its own locals with no code
// range, and the running code may use them. Null otherwise.
ScriptObject* InnermostLocals(CorePlayer* player, const ScriptFrame* frame);
// The locals' own slot of a plain interned name (no path) holding a plain value, as a variable read
// (or, with forWrite, a variable write) would reach it; null when the name must go the long way.
ScriptProperty* FindLocalSlot(CorePlayer* player, ScriptObject* locals, uint32_t nameWord, bool forWrite);
// arguments.length or arguments[i] (key "length" or a small integer) of a frame that keeps its locals
// (ScriptFrame::localsInFrame), when name reads its "arguments" and the array is not built yet:
// answered without building it when nothing could see it built. False otherwise.
bool ReadArgumentsMember(CorePlayer* player, ScriptFrame* frame, ScriptValue name, ScriptValue key, ScriptValue* out);
// A variable read by name of the running frame's "this" or one of its parameters kept in the frame
// (ScriptFrame::localsInFrame), answered as the variable read's action answers it (ReadFrameLocal).
// False for any other name, "arguments" among them (reading it builds the array), and for the last name
// the frame found to be none of its locals.
bool ReadKeptLocal(CorePlayer* player, ScriptFrame* frame, ScriptValue name, ScriptValue* out);

}  // namespace tvx
