// Try, throw and return through finally blocks: handler records on the frame and the step before
// every action that leaves guarded ranges and delivers a pending throw or return.
#include <string>

#include "core/ValueArray.h"
#include "player/CorePlayer.h"
#include "script/ScopeEntry.h"
#include "script/ScriptActions.h"
#include "script/ScriptFrame.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

inline uint16_t ReadU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void RemoveFirstRecord(ScriptFrame* frame) {
    TryRecord* r = frame->tryRecords.get();
    if (r == nullptr) return;
    StoreGcPointer(&frame->tryRecords, r->next.get());
    r->next.setRaw(nullptr);
    delete r;
}

// Cuts the operand stack back to a depth.
void CutStack(CorePlayer* player, uint32_t depth) {
    while (static_cast<uint32_t>(player->OperandCount()) > depth) player->DropValue();
}

ScriptValue* CatchRegister(ActionContext& c, int32_t number) {
    ScriptFrame* f = c.frame;
    if (number < 0) return nullptr;
    if (f->registerCount > 0) return number < f->registerCount ? &f->registers.get()[number] : nullptr;
    return number < 4 ? &c.localRegisters[number] : nullptr;
}

}  // namespace

void DropTryRecords(ScriptFrame* frame) {
    while (frame->tryRecords) RemoveFirstRecord(frame);
}

void ActionTry(ActionContext& c) {
    CorePlayer* player = c.player;
    const uint8_t* p = c.payload;
    const uint8_t* limit = c.payload + c.payloadLength;
    if (limit - p < 7) return;
    uint8_t flags = p[0];
    int32_t trySize = ReadU16(p + 1);
    int32_t catchSize = ReadU16(p + 3);
    int32_t finallySize = ReadU16(p + 5);
    p += 7;
    bool hasCatch = (flags & 1) != 0;
    bool hasFinally = (flags & 2) != 0 && finallySize != 0;
    int32_t total = trySize + (hasCatch ? catchSize : 0) + (hasFinally ? finallySize : 0);
    // Blocks that would reach past the block are refused: the block ends, nothing beyond is read.
    if (total > c.end - c.next) {
        c.next = c.end;
        return;
    }
    if (!hasCatch && !hasFinally) return;
    TryRecord* r = new (player->GetCollector()) TryRecord();
    if (r == nullptr) return;
    uint32_t start = CodePosition(c, c.next);
    r->tryStart = start;
    r->tryEnd = start + static_cast<uint32_t>(trySize);
    uint32_t after = r->tryEnd;
    if (hasCatch) {
        r->catchStart = after;
        r->catchEnd = after + static_cast<uint32_t>(catchSize);
        after = r->catchEnd;
    }
    if (hasFinally) {
        r->finallyStart = after;
        r->finallyEnd = after + static_cast<uint32_t>(finallySize);
    }
    r->stackDepth = static_cast<uint32_t>(player->OperandCount());
    if (flags & 4) {
        r->catchRegister = p < limit ? *p : -1;
        if (p >= limit) r->catchRegister = 0x7FFFFFFF;  // names no register the frame has
    } else {
        const uint8_t* q = p;
        while (q < limit && *q != 0) ++q;
        if (q < limit) {
            player->InternName(&r->catchName, reinterpret_cast<const char*>(p));
        } else {
            // A name cut by the end of the record is read up to there.
            std::string text(reinterpret_cast<const char*>(p), static_cast<size_t>(q - p));
            player->InternName(&r->catchName, text.c_str());
        }
        // A record made while a marking is under way is black: a name interned just now is still white.
        BarrierForField(&r->catchName, r->catchName.word);
    }
    StoreGcPointer(&r->next, c.frame->tryRecords.get());
    StoreGcPointer(&c.frame->tryRecords, r);
}

void ActionThrow(ActionContext& c) {
    CorePlayer* player = c.player;
    ScriptFrame* frame = c.frame;
    int32_t pending = player->pendingCompletion;
    TryRecord* first = frame->tryRecords.get();
    bool removed = false;
    int32_t removedCompletion = 0;
    if (first != nullptr && first->state == 1) {
        // Thrown from inside a finally block: that block is left for good.
        removedCompletion = first->savedCompletion;
        RemoveFirstRecord(frame);
        removed = true;
    }
    ScriptValue thrown;
    player->PopValue(&thrown);
    if (removed || pending != 0) {
        if (pending == 2) player->DropValue();
        if (pending == 1 || removedCompletion == 1) player->thrownValues->Pop();
    }
    if (!player->thrownValues->Push(thrown)) {
        // No room to carry the value: scripts stop rather than lose track of the throw.
        player->scriptAbort = true;
        return;
    }
    player->pendingCompletion = 1;
}

void ActionReturn(ActionContext& c) {
    c.flags.returned = true;
    CorePlayer* player = c.player;
    TryRecord* first = c.frame->tryRecords.get();
    if (first != nullptr) {
        if (first->state == 0) {
            // Finally blocks run first; the value to return stays on top of the stack.
            c.flags.returned = false;
            player->pendingCompletion = 2;
        } else {
            if (first->savedCompletion == 1) player->thrownValues->Pop();
            player->pendingCompletion = 0;
        }
        return;
    }
    if (player->pendingCompletion == 1) {
        player->pendingCompletion = 0;
        player->thrownValues->Pop();
    }
}

bool RunExceptionStep(ActionContext& c, const uint8_t** pos) {
    CorePlayer* player = c.player;
    ScriptFrame* frame = c.frame;
    uint32_t at = CodePosition(c, *pos);
    TryRecord* r = frame->tryRecords.get();
    // Leaving a finally block: what it interrupted goes on.
    if (r != nullptr && r->state == 1 && r->frame.get() == frame && (at < r->finallyStart || at >= r->finallyEnd)) {
        int32_t saved = r->savedCompletion;
        RemoveFirstRecord(frame);
        player->pendingCompletion = saved;
        r = frame->tryRecords.get();
    }
    if (player->pendingCompletion == 0) {
        while (r != nullptr && r->state == 0 && (at < r->tryStart || at >= r->tryEnd)) {
            RemoveFirstRecord(frame);
            r = frame->tryRecords.get();
        }
        return true;
    }
    if (player->pendingCompletion == 2) {
        while (r != nullptr && r->finallyStart == 0) {
            RemoveFirstRecord(frame);
            r = frame->tryRecords.get();
        }
        if (r == nullptr) {
            c.flags.returned = true;
            player->pendingCompletion = 0;
            return false;
        }
    } else if (r == nullptr) {
        return false;
    }
    if (r->catchStart != 0 && player->pendingCompletion == 1) {
        ScriptObject* scope = player->CreateScriptObject(0);
        ScriptValue thrown = player->thrownValues->Pop();
        if (r->catchName.IsInternedString()) {
            if (scope != nullptr) scope->SetMember(r->catchName, thrown, 0);
        } else if (ScriptValue* slot = CatchRegister(c, r->catchRegister)) {
            if (frame->registerCount > 0) BarrierForField(slot, thrown.word);
            slot->Assign(&thrown);
        }
        if (scope != nullptr && frame->scopeChain) {
            ScopeEntry* chain = player->PushScope(scope, frame->scopeChain.get(), r->catchStart, r->catchEnd);
            if (chain != nullptr) frame->SetScopeChain(chain);
        }
        *pos = c.block->begin + (r->catchStart - 1);
        // What the try block left on the stack goes, whether or not a finally block follows: the
        // catch block would otherwise leave it to the code after the statement.
        CutStack(player, r->stackDepth);
        if (r->finallyStart != 0) {
            // The record now guards the catch block, and its finally block still follows.
            r->tryStart = r->catchStart;
            r->tryEnd = r->catchEnd;
            r->catchStart = 0;
            r->catchEnd = 0;
        } else {
            RemoveFirstRecord(frame);
        }
        player->pendingCompletion = 0;
        return true;
    }
    if (r->state == 1 || r->finallyStart == 0) return true;
    ScriptValue kept;
    bool keep = player->pendingCompletion == 2;
    if (keep) player->PopValue(&kept);
    CutStack(player, r->stackDepth);
    if (keep) player->PushValue(kept);
    *pos = c.block->begin + (r->finallyStart - 1);
    r->state = 1;
    StoreGcPointer(&r->frame, frame);
    r->savedCompletion = player->pendingCompletion;
    player->pendingCompletion = 0;
    return true;
}

}  // namespace tvx
