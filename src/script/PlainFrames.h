// The frame record of a plain call, pushed in place: shared by the long way of a call
// (CorePlayerCalls.cpp) and the call whose site knows its callee (LookupPaths.cpp).
#pragma once
#include <cstdint>

#include "core/GarbageCollector.h"
#include "core/ValueArray.h"
#include "player/CorePlayer.h"
#include "script/FrameEntry.h"
#include "script/FrameStack.h"
#include "script/LookupPaths.h"
#include "script/ScopeEntry.h"
#include "script/ScriptFrame.h"
#include "script/ScriptFunction.h"
#include "script/ScriptObject.h"
#include "script/ScriptValue.h"

namespace tvx {
namespace frames {

// The header flag of a function defined with registers that preloads "this".
constexpr uint16_t kPreloadsThis = 0x0001;

// The store barrier with its common answer (no marking under way) decided in place: a plain call
// stores a handful of fields and values into its frame.
// The arguments a call takes: its count word's number, none when negative, at most what the operand stack
// holds above the callee's onStack words.
inline int32_t CallArgumentCount(uint32_t countWord, uint32_t depth, uint32_t onStack) {
    int32_t argc = static_cast<int32_t>(countWord) >> 3;
    int32_t available = static_cast<int32_t>(depth - onStack);
    if (argc < 0) argc = 0;
    return argc > available ? available : argc;
}

inline void FrameBarrier(const void* field, uint32_t word) {
    GarbageCollector::WriteBarrierAt(field, WordToPointer(word & ~7u));
}

template <class T>
inline void StoreFramePointer(GcPointer<T>* field, T* p) {
    FrameBarrier(field, PointerToWord(p));
    field->setRaw(p);
}

// MoveArgumentsIn's loop for an untraced frame from argument i on (at `argument`, the rest below it),
// once one needs a count: an object, or a register named before.
void MoveCountedArgumentsIn(const ScriptFunction::PlainCall& shape, ScriptValue* arguments, ScriptValue* registers,
                            uint32_t registerCount, const ScriptValue* argument, int32_t i, int32_t argc);

// Each argument goes from the caller's stack (the first on top, under onStack values dropped with them)
// into the frame's arguments and straight into its parameter's register, in the parameters' order (a
// register named twice keeps the last; a register named before holds a counted value only when it was an
// object); parameters no argument fills are undefined, and "this" is preloaded when the function asks.
// Traced frames store through the barrier; records of the frame stack, a root, do not.
template <bool kTraced>
[[gnu::always_inline]] inline void MoveArgumentsIn(CorePlayer* player, const ScriptFunction::PlainCall& shape,
                                                   ScriptValue* arguments, ScriptValue* registers,
                                                   uint32_t registerCount, ScriptValue self, int32_t argc,
                                                   uint32_t onStack) {
    ValueArray& stack = *player->OperandStack();
    const ScriptValue* argument = stack.Data() + stack.Count() - onStack;
    for (int32_t i = 0; i < argc; ++i) {
        ScriptValue v = *--argument;
        if (kTraced) FrameBarrier(&arguments[i], v.word);
        arguments[i] = v;
        uint8_t reg = i < shape.parameterCount ? shape.parameterRegisters[i] : 0xFF;
        if (reg >= registerCount) continue;
        uint32_t tag = v.word & 7;
        if (tag == ScriptValue::kTagObject || tag == ScriptValue::kTagCell || registers[reg].word != ScriptValue::kUndefined) {
            if (!kTraced) [[unlikely]] {
                // Counting goes out of line with the rest of the arguments: a call in this loop would
                // make every call keep its values aside around it.
                MoveCountedArgumentsIn(shape, arguments, registers, registerCount, argument, i, argc);
                break;
            }
            if (kTraced) {
                registers[reg].AssignWithBarrier(&v);
            } else {
                registers[reg].Assign(&v);
            }
        } else {
            if (kTraced) FrameBarrier(&registers[reg], v.word);
            registers[reg].word = v.word;
        }
    }
    stack.Drop(onStack + static_cast<uint32_t>(argc));
    for (int32_t i = argc; i < shape.parameterCount; ++i) {
        uint8_t reg = shape.parameterRegisters[i];
        if (reg < registerCount && registers[reg].word != ScriptValue::kUndefined) registers[reg].Clear();
    }
    if ((shape.flags & kPreloadsThis) && registerCount > 1) {
        if (kTraced) {
            registers[1].AssignWithBarrier(&self);
        } else {
            registers[1].Assign(&self);
        }
    }
}

// PushRegisterFrame for the commonest call: a record of the frame stack, emptied when it was given
// back (every slot undefined, every field as a new frame has it), with room for the slots in place.
// Only the few words such a call sets are written, none through the barrier: the records are a root.
[[gnu::always_inline]] inline ScriptFrame* PushStackRecord(CorePlayer* player, ScriptFrame* frame,
                                                          ScriptFunction* script, int version, ScriptValue self,
                                                          int32_t argc, uint32_t onStack) {
    const ScriptFunction::PlainCall& shape = script->Plain();
    uint32_t registerCount = shape.registerCount;
    ScriptValue* slots = frame->inlineSlots;
    ScriptValue* registers = slots + argc;
    frame->slotsInline = 1;
    frame->slotsUsed = static_cast<uint8_t>(static_cast<uint32_t>(argc) + registerCount);
    if (argc > 0) frame->argumentValues.setRaw(slots);
    if (registerCount > 0) frame->registers.setRaw(registers);
    frame->registerCount = static_cast<uint8_t>(registerCount);
    frame->list = &frame->ownList;
    frame->localsInObject = 0;
    frame->kind = ScriptFrame::kCall;
    frame->version = static_cast<uint8_t>(version);
    frame->callee.setRaw(script);
    frame->constantPool.setRaw(script->constantPool.get());
    frame->next.setRaw(player->topFrame);
    frame->argumentCount = argc;
    player->topFrame = frame;
    ++player->frameDepth;
    if (version >= 6) [[likely]] {
        ScopeEntry* chain = script->capturedScope.get();
        frame->scopeChain.setRaw(chain);
        frame->scopeBorrowed = chain != nullptr ? 1 : 0;
    }
    MoveArgumentsIn<false>(player, shape, slots, registers, registerCount, self, argc, onStack);
    return frame;
}

// The record of a bare call of a plain function of version 6 or later, taken from the frame stack: only
// the few words the callee's decoded operations, the variable reads along its chain and its return read
// (callee, pool, chain, the caller below it, its block's version, registers after the arguments in the
// record's window of the register stack, its block's code, bounds and clip, and the kind and locals flags chain readers ask).
// Everything else a call frame holds is written when something needs the general frame
// (ScriptFrame::CompleteLightRecord); a record that stays light is given back with GiveBackLightRecord.
[[gnu::always_inline]] inline ScriptFrame* PushLightRecord(CorePlayer* player, ScriptFrame* frame,
                                                          ScriptFunction* script, ScriptValue self, int32_t argc,
                                                          uint32_t onStack, Timeline* frameTarget) {
    const ScriptFunction::PlainCall& shape = script->Plain();
    uint32_t registerCount = shape.registerCount;
    ScriptValue* window = player->frameStack->TakeWindow(frame, static_cast<uint32_t>(argc) + registerCount);
    ScriptValue* registers = window + argc;
    frame->slotsInline = 1;
    frame->localsInObject = 0;
    frame->kind = ScriptFrame::kCall;
    frame->registers.setRaw(registers);
    frame->registerCount = static_cast<uint8_t>(registerCount);
    frame->list = &frame->ownList;
    frame->callee.setRaw(script);
    frame->constantPool.setRaw(script->constantPool.get());
    frame->next.setRaw(player->topFrame);
    player->topFrame = frame;
    ++player->frameDepth;
    ScopeEntry* chain = script->capturedScope.get();
    frame->scopeChain.setRaw(chain);
    frame->scopeBorrowed = chain != nullptr ? 1 : 0;
    const uint8_t* code = script->Code() + shape.bodyOffset;
    ActionBlock& block = frame->callBlock;
    block.code = code;
    block.begin = code;
    block.size = shape.bodyLength > 0 ? shape.bodyLength : 0;
    block.timeline = frameTarget;
    // The version its block runs under, as EnterVersion gives it when the callee is entered.
    frame->version = static_cast<uint8_t>(BlockVersion(player, &block));
    MoveArgumentsIn<false>(player, shape, window, registers, registerCount, self, argc, onStack);
    return frame;
}

// Pushes the frame of a call of a function read as plain or kept-in-frame (CorePlayerCalls.cpp).
ScriptFrame* PushRegisterFrame(CorePlayer* player, ScriptFunction* script, int version, ScriptValue self,
                               int32_t argc, uint32_t onStack);

// EnterKnownCallee's call of a callee of version 6 on whose calls keep their locals in the frame (an
// older-form function, or one with registers that still has locals): what the long way's frame would
// hold, with its "this" and "super" steps, from the site's memory. A bare call (listBody false) takes a
// light record that also holds those locals (2); else the frame as the long way makes it (1). 0: the
// general call's; -1: the long way's (the function's choice of locals not made yet, or none).
int EnterOlderCallee(CorePlayer* player, ScriptFunction* script, const CallSite& site, ScriptObject* receiver,
                     bool method, ScriptValue name, Timeline* target, uint32_t countWord, uint32_t depth,
                     uint32_t onStack, bool listBody);

// EnterOlderCallee's commonest call, in place: a bare call (listBody false) whose receiver is none or a
// plain object of the running sandbox, whose super needs no steps (no method, or the method found on the
// receiver or its first prototype: the object before the holder is then the receiver itself), into a
// record of the frame stack. Every other call goes to EnterOlderCallee.
[[gnu::always_inline]] inline int EnterOlderCalleeInPlace(CorePlayer* player, ScriptFunction* script,
                                                          const CallSite& site, ScriptObject* receiver, bool method,
                                                          ScriptValue name, Timeline* target, uint32_t countWord,
                                                          uint32_t depth, uint32_t onStack, bool listBody) {
    const ScriptFunction::PlainCall& shape = script->Plain();
    ScopeEntry* captured = script->capturedScope.get();
    const int32_t argc = CallArgumentCount(countWord, depth, onStack);
    uint8_t held = script->keptLocals;
    if (listBody || held == 0 ||
        static_cast<uint32_t>(argc) + shape.registerCount > ScriptFrame::kInlineSlots || player->frameStack == nullptr ||
        (method && (site.path.start != receiver || site.path.count > 2)) ||
        (receiver != nullptr && ((receiver->flags & kObjectIsSuper) || receiver->GetSecurityContext() != player->currentContext ||
                                 receiver->GetDisplayObject() != nullptr)))
        [[unlikely]]
        return EnterOlderCallee(player, script, site, receiver, method, name, target, countWord, depth, onStack, listBody);
    ScriptFrame* record = player->frameStack->TakeLight();
    if (record == nullptr) [[unlikely]]
        return EnterOlderCallee(player, script, site, receiver, method, name, target, countWord, depth, onStack, listBody);
    Timeline* frameTarget = target;
    if (!captured->clipFree) {
        ScriptObject* clipObject = captured->FindTargetClip();
        if (clipObject != nullptr && clipObject->GetTimeline() != nullptr) frameTarget = clipObject->GetTimeline();
    }
    ScriptValue self;
    if (receiver != nullptr) self.word = PointerToWord(receiver) | ScriptValue::kTagObject;
    ScriptFrame* frame = PushLightRecord(player, record, script, self, argc, onStack, frameTarget);
    // The parameters kept by name and "arguments" are read from the record while it is light.
    if (argc > 0) frame->argumentValues.setRaw(frame->window);
    frame->argumentCount = argc;
    if (receiver == nullptr) held &= static_cast<uint8_t>(~ScriptFrame::kLocalSuper);
    frame->superSteps = 0;
    frame->callVersion = static_cast<uint8_t>(script->version);
    frame->outerName = 0;
    // The record is a root holding the object word itself: "this" is counted only if it is completed.
    frame->localThis.word = self.word;
    frame->localsInFrame = held | ScriptFrame::kThisUncounted;
    return 2;
}

}  // namespace frames
}  // namespace tvx
