// The actions that reach variables, members, functions and handlers: the interpreter decodes the
// record and calls these bodies with the running block's context.
#include <cmath>
#include <cstring>

#include "core/MemoryHeap.h"
#include "core/NumberText.h"
#include "core/ValueArray.h"
#include "net/SecurityScope.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/MovieStream.h"
#include "player/Timeline.h"
#include "remote/SharedObjectData.h"
#include "script/ActionCodes.h"
#include "script/ActionList.h"
#include "script/ClipObject.h"
#include "script/ConstantPool.h"
#include "script/LookupPaths.h"
#include "script/RememberedStores.h"
#include "script/ScopeEntry.h"
#include "script/ScriptActions.h"
#include "script/ScriptFrame.h"
#include "script/ScriptFunction.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

// Low byte first: the bytes 34 12 (hex) give 0x1234. The caller must have checked that both bytes
// are there.
inline uint16_t ReadU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

ScriptValue Pop(CorePlayer* player) {
    ScriptValue v;
    player->PopValue(&v);
    return v;
}

// The operand made a property name; undefined when it cannot be one.
ScriptValue PopName(CorePlayer* player) {
    ScriptValue v = Pop(player).Resolved();
    if (v.IsInternedString()) return v;
    ScriptValue name;
    player->ValueToName(&name, v);
    return name;
}

ScriptValue ObjectValue(ScriptObject* o) {
    ScriptValue v;
    v.SetObject(o);
    return v;
}

// A count from the stack: never below 0, never more than the values the stack holds.
int32_t PopCount(CorePlayer* player) {
    // The count itself is popped before OperandCount is asked, so the limit covers only the values
    // below it: a count of 10 above 3 values gives 3.
    int32_t n = ScriptValue::ToInteger(Pop(player));
    if (n < 0) return 0;
    int32_t available = player->OperandCount();
    return n < available ? n : available;
}

// A text of the payload from p, cut at the payload's end; a copy from the general heap (null
// without memory). *after is the byte after its terminator.
char* PayloadText(const uint8_t* p, const uint8_t* limit, const uint8_t** after) {
    const uint8_t* q = p;
    while (q < limit && *q != 0) ++q;
    size_t length = static_cast<size_t>(q - p);
    // The caller owns the copy and frees it on each way out. *after is set even when there is no
    // memory, so a caller can go on reading the payload before it looks at the text.
    char* text = static_cast<char*>(AllocateMemory(length + 1));
    if (text != nullptr) {
        std::memcpy(text, p, length);
        text[length] = 0;
    }
    *after = q < limit ? q + 1 : limit;
    return text;
}

// False for frame code, whose variables belong to a clip: ActionGetVariable and ActionSetVariable
// then ask MayScriptClip before the general read or store, which they do not ask for other frames.
bool HasLocalScope(const ScriptFrame* frame) {
    return frame->kind != ScriptFrame::kQueued;
}

// The version rules of a delete: those of the target's movie, level 0's without a target.
int TargetVersion(CorePlayer* player, Timeline* target) {
    if (target == nullptr) target = player->rootLevel;
    return target != nullptr ? target->GetVersion() : player->CurrentVersion();
}

}  // namespace

// ---- variables ----

namespace {

// arguments.length or arguments[i] right after a read of the running frame's own arguments, while
// the frame keeps its locals: answered without building the array when nothing could see it built
// (CorePlayer::ReadArgumentsMember). The push of the key and the member read are taken along and
// counted as they would count.
bool TakeArgumentsMember(ActionContext& c, ScriptValue name) {
    CorePlayer* player = c.player;
    const uint8_t* p = c.next;
    // Five bytes cover the push code, its two length bytes and the start of an item. The counter
    // limit leaves room for the 3 added below (0xFFFB + 3 = 0xFFFE still fits 16 bits), and the
    // depth limit for the two values, array and key, that the ordinary way would put on the stack.
    if (c.end - p < 5 || p[0] != kActionPush || player->pendingCompletion != 0 || player->scriptAbort ||
        player->actionCounter > 0xFFFB || player->OperandCount() + 2 >= static_cast<int>(CorePlayer::kMaxOperandDepth))
        return false;
    int32_t length = p[1] | (p[2] << 8);
    const uint8_t* item = p + 3;
    // The payload must end inside the block with at least one byte after it, which has to be the
    // member read; only then may item[length] be looked at.
    if (length < 2 || length >= c.end - item || item[length] != kActionGetMember) return false;
    ScriptValue key;
    // One item must fill the whole payload, or the push carries more than the key. Type 8 is a
    // one-byte pool index (length 2), 9 a two-byte index (length 3), 0 a text, where "length" with
    // its terminator makes 1 + 7 = 8, and 7 a 32-bit integer (1 + 4 = 5).
    if ((item[0] == 8 && length == 2) || (item[0] == 9 && length == 3)) {
        uint32_t index = item[0] == 8 ? item[1] : static_cast<uint32_t>(item[1] | (item[2] << 8));
        if (ConstantPool* pool = c.frame->constantPool.get()) pool->Get(index, &key);
    } else if (item[0] == 0 && length == 8 && std::memcmp(item + 1, "length", 7) == 0) {
        key = player->Names().Standard().length;
    } else if (item[0] == 7 && length == 5) {
        int32_t n = static_cast<int32_t>(static_cast<uint32_t>(item[1]) | (static_cast<uint32_t>(item[2]) << 8) |
                                         (static_cast<uint32_t>(item[3]) << 16) | (static_cast<uint32_t>(item[4]) << 24));
        // Negative and large indexes are left to the ordinary read.
        if (n < 0 || n > 0xFFFF) return false;
        key = ScriptValue::FromInteger(n);
    } else {
        return false;
    }
    ScriptValue value;
    // Up to here this function has moved neither c.next nor the counter and has pushed nothing, so
    // after a false the caller goes on as if it had not asked.
    if (!ReadArgumentsMember(player, c.frame, name, key, &value)) return false;
    player->actionCounter = static_cast<uint16_t>(player->actionCounter + 3);  // the push, its item, the read
    // item + length is the byte of the member read, so the next record is one further: with a
    // payload of 2 bytes, c.next moves on by 3 + 2 + 1 = 6.
    c.next = item + length + 1;
    player->PushValue(value);
    return true;
}

// The locals of frame code (which hold its "this"), when they are the first object of its chain: what
// InnermostLocals gives a function's frame. Null otherwise.
ScriptObject* QueuedFrameLocals(CorePlayer* player, const ScriptFrame* frame) {
    if (frame->kind != ScriptFrame::kQueued || frame->version4 || frame != player->topFrame) return nullptr;
    ScriptObject* locals = frame->locals.get();
    const ScopeEntry* first = frame->scopeChain.get();
    // A first entry that still has a code range belongs to a with block, whose object would have
    // to be asked before the locals, so the shortcut is given up.
    if (locals == nullptr || first == nullptr || first->rangeStart != 0 || first->GetObject() != locals) return nullptr;
    if (locals->nativeKind == kNativeKindArray) return nullptr;
    return player->MayAccessObject(locals, 1) ? locals : nullptr;
}

}  // namespace

// Ways are tried from the cheapest to the general one: the function's own locals, what this record
// remembered, a remembered entry, a remembered child clip, and at last GetVariable. Each way ends
// in one push, and a name that could not be made pushes undefined, so the stack depth after the
// action does not depend on the way taken. A new shortcut must keep that and give just the value
// GetVariable would.
void ActionGetVariable(ActionContext& c) {
    CorePlayer* player = c.player;
    ScriptValue name = PopName(player);
    // A plain variable of the running function's own locals is read in place.
    if (player->scriptFastPaths) {
        ScriptValue local;
        if (c.frame->localsInFrame != 0) {
            // Has to come before ReadFrameLocal: once a plain read has pushed its value, the
            // member read that follows can no longer be taken along.
            if (TakeArgumentsMember(c, name)) return;
            if (player->ReadFrameLocal(c.frame, name, &local)) {
                player->PushValue(local);
                return;
            }
        }
        if (ScriptObject* locals = InnermostLocals(player, c.frame)) {
            if (ScriptProperty* slot = FindLocalSlot(player, locals, name.word, false)) {
                player->PushValue(ScriptValue(slot->value.ResolvedWord()));
                return;
            }
        }
    }
    Timeline* target = CurrentTarget(c);
    ScriptValue value;
    // A remembered read asks no access question: when the clip is plainly the running code's to read
    // (MayScriptClip's first answers), the flags set around the general read are not needed for it.
    int memberFlags = 1;
    if (player->scriptFastPaths && c.frame->localsInFrame == 0 && name.IsInternedString()) {
        if (c.frame->kind == ScriptFrame::kQueued && c.frame == player->topFrame) {
            // c.current, the address of the record, is what the memory is kept under;
            // KeepTimelineRead and KeepTimelineChild below fill it when a slower way has found the
            // variable.
            if (RecallTimelineVariable(player, c.current, target, name, &value)) {
                player->PushValue(value);
                return;
            }
        }
        const ClipObject* clipObject = target != nullptr ? target->GetRootObject() : nullptr;
        // Frame code takes the remembered ways only when its clip has the very security context
        // that is running, or has no clip object. In other cases it goes down to the MayScriptClip
        // question.
        if (HasLocalScope(c.frame) || clipObject == nullptr ||
            (player->currentContext != nullptr && clipObject->GetSecurityContext() == player->currentContext)) {
            // Frame code's "this" is an entry of its locals, which no remembered path ends in. Only "this":
            // looking every other name up there first cost each timeline variable read a miss.
            const ScriptValue thisName = player->Names().Standard().thisName;
            // The words are compared first because that is cheap; only where case does not count
            // is another spelling, such as "THIS", compared as text.
            const bool readsThis = name.word == thisName.word ||
                                   (!player->IsLookupCaseSensitive() && NamesEqual(name, thisName));
            if (ScriptObject* locals = readsThis ? QueuedFrameLocals(player, c.frame) : nullptr) {
                if (ScriptProperty* slot = FindLocalSlot(player, locals, name.word, false)) {
                    player->PushValue(ScriptValue(slot->value.ResolvedWord()));
                    return;
                }
            }
            const LookupPath* used = nullptr;
            if (ScriptProperty* p = player->RecallVariableEntry(target, name, nullptr, &used)) {
                // A read of "this" is not kept for the record: on the next run the record's memory
                // is asked first and would answer before the frame's locals are looked at.
                if (c.frame->kind == ScriptFrame::kQueued && c.frame == player->topFrame && !readsThis)
                    KeepTimelineRead(player, c.current, target, name, used);
                player->PushValue(ScriptValue(p->value.ResolvedWord()));
                return;
            }
            if (RecallChildVariable(player, target, name, &value, nullptr)) {
                if (c.frame->kind == ScriptFrame::kQueued && c.frame == player->topFrame && !readsThis)
                    KeepTimelineChild(player, c.current, target, name);
                player->PushValue(value);
                return;
            }
            // Set only after both recalls above have missed. When this branch was not entered the
            // flags stay 1, so GetVariable is not told of a try that was not made.
            memberFlags |= kVariableRecallTried;
        }
    }
    if (name.IsInternedString()) {
        PlayerFlagScope flag;
        bool allowed = true;
        if (!HasLocalScope(c.frame)) {
            // One flag object is entered twice: with 0 while the access question is asked, and
            // further down with the answer for the read itself. Code with a local scope skips the
            // question and reads with 1.
            flag.Enter(player, 0);
            allowed = player->MayScriptClip(target, 1);
        }
        if (!allowed && NamesEqual(name, player->Names().Standard().parent)) {
            // The parent of a clip that may not be scripted is still given.
            DisplayObject* parent = target != nullptr && target->owner != nullptr ? target->owner->parent : nullptr;
            if (parent != nullptr && parent->timeline != nullptr) value = ObjectValue(parent->timeline->GetRootObject());
        } else {
            // A refused clip does not end the read: GetVariable is still called, but under flag 0.
            flag.Enter(player, allowed ? 1 : 0);
            player->GetVariable(target, name, &value, nullptr, memberFlags);
        }
    }
    player->PushValue(value);
}

// The value lies above the name, and nothing is pushed. A slot in the function's locals is written
// at once; any other store first settles whether the clip may be scripted, then tries the record's
// remembered entry, then the general store.
void ActionSetVariable(ActionContext& c) {
    CorePlayer* player = c.player;
    ScriptValue value = Pop(player);
    ScriptValue name = PopName(player);
    if (!name.IsInternedString()) return;
    // A plain variable the running function already has is written in place.
    if (player->scriptFastPaths && !player->scriptAbort) {
        if (ScriptObject* locals = InnermostLocals(player, c.frame)) {
            // The last argument is true for a slot to be written, where the reads in
            // ActionGetVariable pass false. A null sends the store the general way, so a name the
            // function does not hold yet is not created here.
            if (ScriptProperty* slot = FindLocalSlot(player, locals, name.word, true)) {
                locals->SetSlotValue(slot, value);
                return;
            }
        }
    }
    Timeline* target = CurrentTarget(c);
    PlayerFlagScope flag;
    bool allowed = HasLocalScope(c.frame);
    if (!allowed) {
        flag.Enter(player, 0);
        allowed = player->MayScriptClip(target, 1);
    }
    flag.Enter(player, 1);
    if (allowed) {
        // Must stay behind the access question, as StoreIntoTimelineVariable relies on its caller
        // having asked it. A false means nothing was written, so the general store can follow
        // without storing twice.
        if (c.frame == player->topFrame && StoreIntoTimelineVariable(player, c.current, target, name, value)) return;
        player->SetVariableByPath(target, name, value);
        // Kept after the store because the variable may exist only from then on: the first run of
        // "x = 1" creates x the general way, and a later run at this record can write the
        // remembered entry.
        if (c.frame == player->topFrame) KeepTimelineStore(player, c.current, target, name);
        return;
    }
    // A clip the code may not script still takes its built-in properties; a name with a target part
    // is checked against the clip it names.
    int32_t index = player->BuiltInPropertyIndex(name);
    if (index >= 0) {
        player->SetClipPropertyByIndex(target, index, value);
        return;
    }
    // Only a name with a path, such as "/ball:x", gets a general store here, since it may name
    // another clip. A plain "x" on a refused clip is dropped without a word.
    const char* text = player->NameText(name);
    if (text != nullptr && player->FindLastPathSeparator(text)) player->SetVariableByPath(target, name, value);
}

void ActionDefineLocal(ActionContext& c, bool declare) {
    CorePlayer* player = c.player;
    // A bare declaration ("var x;") has only the name on the stack; popping a value for it would
    // take one that belongs to something else.
    ScriptValue value = declare ? ScriptValue() : Pop(player);
    ScriptValue name = PopName(player);
    if (!name.IsInternedString()) return;
    ScriptFrame* frame = c.frame;
    if (frame->IsFunctionFrame() && frame->ownsStorage) {
        ScriptObject* locals = frame->locals.get();
        if (locals == nullptr) return;
        // Declaring again keeps what is there: after "var x = 5;" a later "var x;" leaves 5. With
        // a value (declare false) the member is always set.
        if (declare && locals->FindPropertyByRule(name) != nullptr) return;
        locals->SetMember(name, value, kDontDelete);
        return;
    }
    Timeline* target = CurrentTarget(c);
    if (!player->MayScriptClip(target, 1)) return;
    if (declare) {
        ScriptValue existing;
        // The same rule for a timeline variable: it is stored as undefined only when GetVariable
        // finds none.
        if (player->GetVariable(target, name, &existing, nullptr, 0)) return;
    }
    player->SetVariableByPath(target, name, value);
}

// ---- members ----

void ActionGetMember(ActionContext& c) {
    // The name lies above the object. When the operand gives no object or the name cannot be made,
    // the result is undefined, and one value is pushed in every case. From version 7 on the strict
    // read is used.
    CorePlayer* player = c.player;
    ScriptValue name = PopName(player);
    ScriptObject* object = player->ValueToObject(Pop(player));
    ScriptValue value;
    if (object != nullptr && name.IsInternedString()) {
        if (c.version >= 7) {
            player->GetMemberStrict(object, name, &value, 1, nullptr);
        } else {
            player->GetMember(object, name, &value, 1, nullptr);
        }
    }
    player->PushValue(value);
}

// The stack holds object, name, value, with the value on top; nothing is pushed. The three are
// popped before any test, so a refused assignment leaves the stack at the same depth as a made
// one.
void ActionSetMember(ActionContext& c) {
    CorePlayer* player = c.player;
    ScriptValue value = Pop(player);
    ScriptValue name = PopName(player);
    ScriptObject* object = player->ValueToObject(Pop(player));
    if (object == nullptr || !name.IsNonEmptyName()) return;
    if (Timeline* clip = object->GetTimeline()) {
        // On a clip a built-in property name wins over a member of the same name: the value goes
        // to the property and SetMember is not reached.
        int32_t index = player->BuiltInPropertyIndex(name);
        if (index >= 0) {
            player->SetClipPropertyByIndex(clip, index, value);
            return;
        }
        // A clip's object takes its class when first asked for a prototype, as member reads do, so that
        // an assignment before any read still reaches the class's accessors.
        if (object->GetProto() == nullptr) player->AttachClassByName(object, "MovieClip", false);
    }
    object->SetMember(name, value, 0);
}

// The name is on top, with the object below it only for the form withObject. One boolean is pushed
// whatever happens; it is false when the name cannot be made or, from version 7 on, when the
// operand gives no object.
void ActionDelete(ActionContext& c, bool withObject) {
    CorePlayer* player = c.player;
    Timeline* target = CurrentTarget(c);
    ScriptValue name = PopName(player);
    bool result = false;
    if (withObject) {
        ScriptObject* object = player->ValueToObject(Pop(player));
        if (object != nullptr) {
            // Members below a shared object's data are deleted through its tracking.
            result = name.IsInternedString() && (SharedObjectData::IsTracked(object)
                                                     ? SharedObjectData::DeleteProperty(object, name)
                                                     : object->DeleteProperty(name));
        } else if (TargetVersion(player, target) < 7) {
            // Older movies delete the variable of that name instead.
            result = name.IsInternedString() && player->DeleteVariable(target, name);
        }
    } else {
        result = name.IsInternedString() && player->DeleteVariable(target, name);
    }
    ScriptValue v;
    v.SetBool(result);
    player->PushValue(v);
}

// ---- enumeration ----

void CorePlayer::PushEnumerableNames(ScriptObject* object) {
    // Names already pushed, so that a prototype's name hidden by a nearer one is not pushed twice.
    uint32_t smallSeen[64];
    // The first 64 names need no heap memory. The 65th moves the list to a heap array of 128, and
    // each further overflow doubles it.
    uint32_t* seen = smallSeen;
    uint32_t seenCount = 0;
    uint32_t seenCapacity = 64;
    bool strict = IsLookupCaseSensitive();
    int steps = 0;
    for (ScriptObject* o = object; o != nullptr; o = o->GetProto()) {
        // Ends a prototype chain that loops or is far too long by aborting the script. Names
        // pushed before that stay on the stack, and the break still reaches the FreeMemory at the
        // end.
        if (++steps > kMaxProtoSteps) {
            scriptAbort = true;
            break;
        }
        ScriptProperty* table = o->Table();
        for (uint32_t i = 0; table != nullptr && i < o->used; ++i) {
            ScriptProperty* p = &table[i];
            if (!p->IsLive() || (p->GetFlags() & kDontEnum)) continue;
            ScriptValue name = p->Name();
            // Where case does not count, the folded twin stands for all spellings, so "Name" on
            // the object hides "name" on its prototype. The name pushed keeps its own spelling.
            uint32_t key = strict ? name.word : CaseFoldedTwin(p->NamePointer());
            bool known = false;
            for (uint32_t k = 0; k < seenCount && !known; ++k) known = seen[k] == key;
            if (known) continue;
            if (seenCount == seenCapacity) {
                uint32_t* grown = static_cast<uint32_t*>(AllocateMemory(seenCapacity * 2 * sizeof(uint32_t)));
                // Without memory for a larger list the name is left out rather than pushed
                // unrecorded, since a second one further up the chain could not be recognised. The
                // old list stays in use.
                if (grown == nullptr) continue;
                std::memcpy(grown, seen, seenCount * sizeof(uint32_t));
                // Only an array from the heap may be freed; the first one lies on the call stack.
                if (seen != smallSeen) FreeMemory(seen);
                seen = grown;
                seenCapacity *= 2;
            }
            seen[seenCount++] = key;
            PushValue(name);
        }
    }
    if (seen != smallSeen) FreeMemory(seen);
}

// An undefined value is pushed first as the end mark, then the names above it, so a loop can pop
// names until it meets the mark. For an object whose table holds a and b the stack becomes
// undefined, a, b, and b comes off first. byObject tells whether the operand is the object itself
// or the name of a variable holding it.
void ActionEnumerate(ActionContext& c, bool byObject) {
    CorePlayer* player = c.player;
    ScriptValue operand = Pop(player);
    player->PushValue(ScriptValue());
    ScriptValue value = operand;
    if (!byObject) {
        ScriptValue name;
        player->ValueToName(&name, operand);
        value = ScriptValue();
        // Returning here leaves just the end mark, which makes the loop run zero times.
        if (!name.IsInternedString() || !player->GetVariable(CurrentTarget(c), name, &value, nullptr, 1)) return;
    }
    value = value.Resolved();
    ScriptObject* object = nullptr;
    if (value.Tag() == ScriptValue::kTagObject) {
        object = value.GetObjectPointer();
    } else if (value.Tag() == ScriptValue::kTagClip) {
        object = player->ValueToObject(value);
        Timeline* clip = object != nullptr ? object->GetTimeline() : nullptr;
        // A clip that may not be scripted or has no owner gives no names at all, neither its
        // children nor the members of its object.
        if (clip == nullptr || !player->MayScriptClip(clip, 1) || clip->owner == nullptr) return;
        // Child names go on the stack before the members, so they lie deeper and the script meets
        // them last.
        for (DisplayObject* d = clip->owner->firstChild; d != nullptr; d = d->nextSibling) {
            if (d->name.IsInternedString()) player->PushValue(d->name);
        }
    }
    if (object != nullptr) player->PushEnumerableNames(object);
}

// ---- classes ----

bool CorePlayer::IsInstanceOf(ScriptValue value, ScriptValue constructor) {
    value = value.Resolved();
    // Only objects and clips can be instances; a plain number or string is answered before
    // ValueToObject could wrap it.
    if (value.Tag() != ScriptValue::kTagObject && value.Tag() != ScriptValue::kTagClip) return false;
    ScriptObject* object = ValueToObject(value);
    ScriptObject* c = ValueToObject(constructor);
    if (object == nullptr || c == nullptr) return false;
    // The comparison is with what the constructor's "prototype" member holds now, so replacing
    // that member changes the answer for objects made earlier.
    ScriptProperty* p = c->FindPropertyByRule(names_.Standard().prototype);
    ScriptObject* prototype = p != nullptr ? p->value.GetObjectPointer() : nullptr;
    if (prototype == nullptr) return false;
    int steps = 0;
    // Starts at the object's prototype and not at the object: C.prototype itself is no instance of
    // C unless C.prototype appears further up its own chain.
    for (ScriptObject* o = object->GetProto(); o != nullptr; o = o->GetProto()) {
        if (++steps > kMaxProtoSteps) {
            scriptAbort = true;
            return false;
        }
        if (o == prototype) return true;
        // Each interface, then the first interface of each interface in turn.
        for (uint32_t i = 0; i < o->GetInterfaceCount(); ++i) {
            int depth = 0;
            for (ScriptObject* k = o->GetInterface(i); k != nullptr; k = k->GetInterfaceCount() > 0 ? k->GetInterface(0) : nullptr) {
                if (k == prototype) return true;
                // The depth is counted afresh for each interface, so that a loop among interfaces
                // ends too; as above, the script is aborted and the answer is false.
                if (++depth > kMaxProtoSteps) {
                    scriptAbort = true;
                    return false;
                }
            }
        }
    }
    return false;
}

// The stack holds the constructor on top, then the count, then that many interface constructors.
// What is recorded on the class's prototype are the prototypes of those interfaces, which is what
// IsInstanceOf compares with.
void ActionImplements(ActionContext& c) {
    CorePlayer* player = c.player;
    ScriptObject* constructor = player->ValueToObject(Pop(player));
    double count = player->ValueToNumber(Pop(player), 0);
    // Written as !(count >= 1) so that NaN is refused as well; count < 1 would be false for it and
    // let it through.
    if (constructor == nullptr || !(count >= 1)) return;
    const StandardNames& sn = player->Names().Standard();
    ScriptProperty* p = constructor->FindPropertyByRule(sn.prototype);
    ScriptObject* prototype = p != nullptr ? p->value.GetObjectPointer() : nullptr;
    if (prototype == nullptr) return;
    // More interfaces than the stack holds cannot be popped: the count is clamped to it.
    uint32_t n = count < player->OperandCount() ? static_cast<uint32_t>(count) : static_cast<uint32_t>(player->OperandCount());
    ScriptValue* list = n > 0 ? static_cast<ScriptValue*>(AllocateMemory(n * sizeof(ScriptValue))) : nullptr;
    // Runs even when no list could be had, because the interfaces must leave the stack in any
    // case.
    for (uint32_t i = 0; i < n; ++i) {
        ScriptObject* interface = player->ValueToObject(Pop(player));
        ScriptProperty* ip = interface != nullptr ? interface->FindPropertyByRule(sn.prototype) : nullptr;
        // An interface without a prototype object leaves an undefined entry, so the others keep
        // their places and every element of the list is set.
        if (list != nullptr) list[i] = ip != nullptr && ip->value.IsObject() ? ip->value.Resolved() : ScriptValue();
    }
    if (list != nullptr) {
        prototype->SetInterfaces(list, n);
        FreeMemory(list);
    }
}

// The object is on top and the constructor below it. A cast converts nothing: the same value is
// pushed back when IsInstanceOf agrees, and null, not undefined, when it does not.
void ActionCast(ActionContext& c) {
    CorePlayer* player = c.player;
    ScriptValue object = Pop(player);
    ScriptValue constructor = Pop(player);
    if (player->IsInstanceOf(object, constructor)) {
        player->PushValue(object);
    } else {
        ScriptValue null;
        null.SetNull();
        player->PushValue(null);
    }
}

// Gives the subclass a new prototype object whose own prototype is that of the superclass, so a
// lookup goes from the instance to the subclass and on to the superclass. The superclass
// constructor is not run. The old prototype of the subclass is replaced, so methods must be added
// after this action, not before. Nothing is pushed.
void ActionExtends(ActionContext& c) {
    CorePlayer* player = c.player;
    ScriptObject* superclass = player->ValueToObject(Pop(player));
    ScriptObject* subclass = player->ValueToObject(Pop(player));
    if (superclass == nullptr || subclass == nullptr) return;
    ScriptObject* prototype = player->CreateScriptObject(0);
    if (prototype == nullptr) return;
    const StandardNames& sn = player->Names().Standard();
    if (ScriptProperty* p = superclass->FindPropertyByRule(sn.prototype))
        prototype->SetProto(p->value.Resolved(), kDontEnum | kDontDelete);
    prototype->SetMember(sn.constructorHidden, ObjectValue(superclass), kDontEnum | kVisibleFrom6);
    // Done last, when the new object is already linked to the superclass.
    subclass->SetMember(sn.prototype, ObjectValue(prototype), kDontEnum | kDontDelete);
}

// ---- with ----

void ActionWith(ActionContext& c) {
    CorePlayer* player = c.player;
    ScriptObject* object = player->ValueToObject(Pop(player));
    // A payload too short to hold a size counts as an empty body.
    int32_t size = c.payloadLength >= 2 ? ReadU16(c.payload) : 0;
    // A body that would reach past the block is refused: nothing beyond the block is read.
    if (size > c.end - c.next) {
        c.next = c.end;
        return;
    }
    ScriptFrame* frame = c.frame;
    ScopeEntry* chain = frame->scopeChain.get();
    if (object != nullptr && chain != nullptr) {
        uint32_t start = CodePosition(c, c.next);
        // The entry holds for start up to and including start + size: a body of 20 bytes at
        // position 100 gets 100 to 120. ScopeEntry::TrimToPosition drops it for a position outside
        // that range.
        ScopeEntry* pushed = player->PushScope(object, chain, start, start + static_cast<uint32_t>(size));
        if (pushed != chain && pushed != nullptr) {
            // c.next is left alone, so the body runs next with the object in front of the chain.
            frame->SetScopeChain(pushed);
            return;
        }
    }
    // No object, no chain or no new entry: the body is jumped over, as running it would resolve
    // its names in the wrong scope.
    c.next += size;
}

// ---- functions ----

namespace {

// The scope a function keeps: with and catch entries hold for code ranges of the defining block;
// the body lies inside them, so they hold for the whole call and are kept without a range.
ScopeEntry* CaptureScope(ScopeEntry* chain) {
    ScriptObject* ranged[16];
    int n = 0;
    ScopeEntry* e = chain;
    // Gathers the entries in front that have a range. The first one without a range ends the walk,
    // and from there outwards the chain is shared, not copied.
    while (e != nullptr && e->rangeStart != 0 && n < 16) {
        ranged[n++] = e->GetObject();
        e = e->Next();
    }
    // Outside any with block the chain itself is kept and nothing is allocated.
    if (n == 0) return chain;
    ScopeEntry* captured = e;
    // Built from the outermost inwards, since each new entry links to the one outside it: for the
    // chain b, a, locals the list is {b, a}, so a is put before locals, then b before a. The old
    // entries stay untouched, because the defining block still trims them by their ranges.
    for (int i = n - 1; i >= 0; --i) {
        // An object that GetObject no longer gives is left out and the rest of the chain kept.
        if (ranged[i] == nullptr) continue;
        ScopeEntry* made = ScopeEntry::Create(ranged[i], captured, 0, 0);
        if (made != nullptr) captured = made;
    }
    return captured;
}

}  // namespace

// Checks the record's header, steps over the body, makes a function and its prototype object, and
// hands the code to SetDefinition. An unnamed function is pushed as a value; a named one is stored
// under its name and pushes nothing. The name copy belongs to this method, so every return after
// PayloadText has to free it.
void ActionDefineFunction(ActionContext& c, bool withRegisters) {
    CorePlayer* player = c.player;
    const uint8_t* p = c.payload;
    const uint8_t* limit = c.payload + c.payloadLength;
    const uint8_t* definition = nullptr;
    char* name = PayloadText(p, limit, &definition);
    p = definition;
    // Walk the header to the body size.
    bool whole = true;
    uint16_t parameters = 0;
    if (limit - p >= 2) {
        // After the name come the parameter count, three more bytes in the form with registers,
        // the parameters, each a terminated text led by one byte in that form, and last the body
        // size. For f(a, b) without registers that is "f", 2, "a", "b", size. Each step checks the
        // limit before it reads.
        parameters = ReadU16(p);
        p += 2;
    } else {
        whole = false;
    }
    if (whole && withRegisters) {
        if (limit - p >= 3) {
            p += 3;
        } else {
            whole = false;
        }
    }
    for (uint16_t i = 0; whole && i < parameters; ++i) {
        if (withRegisters) {
            if (p >= limit) {
                whole = false;
                break;
            }
            ++p;
        }
        while (p < limit && *p != 0) ++p;
        // Reaching the limit means the text has no terminator, so the header is cut short.
        if (p >= limit) {
            whole = false;
            break;
        }
        ++p;
    }
    if (!whole || limit - p < 2) {
        FreeMemory(name);
        return;
    }
    int32_t bodySize = ReadU16(p);
    const uint8_t* headerEnd = p + 2;
    // A body that would reach past the block is refused: the block ends here.
    if (bodySize > c.end - c.next) {
        FreeMemory(name);
        c.next = c.end;
        return;
    }
    const uint8_t* body = c.next;
    // Moved before anything below can fail: if memory runs out, the body is still passed over and
    // not run as code of the defining block.
    c.next += bodySize;

    ScriptObject* prototype = player->CreateScriptObject(0);
    ScriptFunction* function = player->CreateFunctionObject();
    // The name is tested only here; it is null when PayloadText got no memory, and name[0] is read
    // further down.
    if (prototype == nullptr || function == nullptr || name == nullptr) {
        FreeMemory(name);
        return;
    }
    player->AttachClassByName(function, "Function", true);
    player->AttachClassByName(prototype, "Object", false);
    const StandardNames& sn = player->Names().Standard();
    // The two objects point at each other, so f.prototype.constructor is f again. Both links are
    // kept out of enumeration and cannot be deleted.
    prototype->SetMember(sn.constructor, ScriptValue::Pointer(function, ScriptValue::kTagObject), kDontEnum | kDontDelete);
    function->SetMember(sn.prototype, ScriptValue::Pointer(prototype, ScriptValue::kTagObject), kDontEnum | kDontDelete);

    ScriptFrame* frame = c.frame;
    ScopeEntry* scope = CaptureScope(frame->scopeChain.get());
    MovieStream* movie = c.block->timeline != nullptr ? c.block->timeline->rootMovie : nullptr;
    bool stored;
    // Header and body lie side by side, so they are passed as one run from definition on: a header
    // of 8 bytes and a body of 20 give a length of 28.
    if (headerEnd == body) {
        stored = function->SetDefinition(definition, static_cast<int32_t>(body + bodySize - definition),
                                         reinterpret_cast<uintptr_t>(definition), frame->constantPool.get(), scope,
                                         withRegisters, movie);
    } else {
        // The record's length disagrees with its header: header and body are joined in a copy.
        int32_t headerLength = static_cast<int32_t>(headerEnd - definition);
        uint8_t* joined = static_cast<uint8_t*>(AllocateMemory(static_cast<size_t>(headerLength + bodySize) + 1));
        if (joined == nullptr) {
            FreeMemory(name);
            return;
        }
        std::memcpy(joined, definition, static_cast<size_t>(headerLength));
        std::memcpy(joined + headerLength, body, static_cast<size_t>(bodySize));
        // The bytes lie in a copy that is freed right after, so no movie is passed with them. The
        // third argument is still the address of the original definition, as in the other case.
        stored = function->SetDefinition(joined, headerLength + bodySize, reinterpret_cast<uintptr_t>(definition),
                                         frame->constantPool.get(), scope, withRegisters, nullptr);
        FreeMemory(joined);
    }
    // The function takes the version of the block that defines it, not that of a later caller.
    function->version = static_cast<uint8_t>(c.version);
    if (!stored) {
        FreeMemory(name);
        return;
    }

    ScriptValue value = ScriptValue::Pointer(function, ScriptValue::kTagObject);
    if (name[0] == 0) {
        player->PushValue(value);
    } else {
        ScriptValue interned;
        player->InternName(&interned, name);
        // From version 6 on, a named function inside a function becomes a local of it. In older
        // versions, and in code without storage of its own, it becomes a variable of the current
        // target.
        if (c.version >= 6 && frame->IsFunctionFrame() && frame->ownsStorage && player->immediateRuns == 0) {
            if (ScriptObject* locals = frame->locals.get()) locals->SetMember(interned, value, kDontDelete);
        } else {
            player->SetVariableByPath(CurrentTarget(c), interned, value);
        }
    }
    FreeMemory(name);
}

// Serves four codes in two shapes. A call or "new" by name has name, argument count and arguments
// from the top of the stack down; the method forms have method, object, count and arguments. The
// arguments stay on the stack for CallMethod.
void ActionCall(ActionContext& c, uint8_t code) {
    CorePlayer* player = c.player;
    Timeline* target = CurrentTarget(c);
    int pushed = 0;
    if (code == kActionCallFunction || code == kActionNew) {
        ScriptValue name = PopName(player);
        int32_t argc = PopCount(player);
        pushed = player->CallMethod(nullptr, target, name, argc, code == kActionNew, nullptr, 1, 0);
    } else {
        ScriptValue method = Pop(player).Resolved();
        ScriptObject* object = player->ValueToObject(Pop(player));
        int32_t argc = PopCount(player);
        if (object == nullptr) {
            // With no object there is no CallMethod to take the arguments, so they are dropped
            // here and one undefined stands for the result.
            for (int32_t i = 0; i < argc; ++i) player->DropValue();
            player->PushValue(ScriptValue());
            return;
        }
        ScriptValue name;
        // Where case counts, an undefined method stays undefined for CallMethod; otherwise it is
        // turned into a name like any other value.
        if (!(player->IsLookupCaseSensitive() && method.IsUndefined())) {
            if (method.IsInternedString()) {
                name = method;
            } else {
                player->ValueToName(&name, method);
            }
        }
        // A method of a clip is called with that clip as its target: for ball.play() it is ball's
        // timeline. Other objects get the current target.
        Timeline* clip = object->GetTimeline() != nullptr ? object->GetTimeline() : target;
        pushed = player->CallMethod(object, clip, name, argc, code == kActionNewMethod, nullptr, 1, 0);
    }
    if (pushed == 1) {
        // The same flag ActionCallFrame sets after PushFrame: a new frame lies on top and has to
        // run before this block goes on.
        c.flags.callPushed = true;
    } else if (c.block->code == nullptr) {
        // The call can have taken the code of the running block away; with none left to read, the
        // block must stop.
        c.flags.stopped = true;
    }
}

// ---- call frame ----

void ActionCallFrame(ActionContext& c) {
    CorePlayer* player = c.player;
    // Asked before anything is popped. A frame whose code calls itself would otherwise push frames
    // without end.
    if (player->frameDepth >= player->scriptRecursionLimit) {
        player->scriptAbort = true;
        return;
    }
    ScriptValue expression = Pop(player);
    char* text = player->ValueToString(expression);
    if (text == nullptr) return;
    // Stays -1 when the text gives a clip but no frame; then nothing is queued and the frame
    // pushed below has an empty list.
    int32_t frameNumber = -1;
    Timeline* clip = player->ResolveFrameTarget(text, CurrentTarget(c), &frameNumber);
    FreeMemory(text);
    if (clip == nullptr) return;
    ScriptFrame* frame = ScriptFrame::Create(player);
    if (frame == nullptr) return;
    // The list must be there first, because QueueFrameActions puts the actions of the called frame
    // into it.
    frame->UseOwnList();
    if (frameNumber >= 0) player->QueueFrameActions(clip, frameNumber, frame->list);
    // Makes the actions run as frame code: HasLocalScope is false for them, so their variables are
    // those of the clip.
    frame->kind = ScriptFrame::kQueued;
    // Pushed last, when it is complete. Nothing runs inside this call; the actions start after it
    // returns.
    player->PushFrame(frame);
    c.flags.callPushed = true;
}

}  // namespace tvx
