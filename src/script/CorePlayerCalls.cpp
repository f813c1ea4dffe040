// The one call entry: finds the function and its receiver, handles new and super, and calls a native
// dispatcher at once or prepares the frame of a script function for the interpreter.
#include <cstring>

#include "core/GarbageCollector.h"
#include "core/MemoryHeap.h"
#include "core/ScriptString.h"
#include "core/ValueArray.h"
#include "net/SecurityContext.h"
#include "net/SecurityScope.h"
#include "player/CorePlayer.h"
#include "player/CharacterRecord.h"
#include "player/ClipEventList.h"
#include "player/DisplayObject.h"
#include "player/MovieStream.h"
#include "player/Timeline.h"
#include "script/ActionList.h"
#include "script/ClipMemberReads.h"
#include "script/ClipObject.h"
#include "script/ClipRef.h"
#include "script/DirectNatives.h"
#include "script/FrameStack.h"
#include "script/FunctionBody.h"
#include "script/LookupPaths.h"
#include "script/NativeCallbacks.h"
#include "script/PlainFrames.h"
#include "script/ScriptActions.h"
#include "script/ScopeEntry.h"
#include "script/ScriptFrame.h"
#include "script/ScriptFunction.h"
#include "script/ScriptObject.h"

namespace tvx {

using namespace frames;

namespace {


// Flags of a function defined with registers.
enum : uint16_t {
    kPreloadThis = 0x0001,
    kSuppressThis = 0x0002,
    kPreloadArguments = 0x0004,
    kSuppressArguments = 0x0008,
    kPreloadSuper = 0x0010,
    kSuppressSuper = 0x0020,
    kPreloadRoot = 0x0040,
    kPreloadParent = 0x0080,
    kPreloadGlobal = 0x0100,
};

inline uint16_t ReadU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// The object at the end of a super reference's links; the object itself for any other.
ScriptObject* RealObject(ScriptObject* o) {
    for (int n = 0; o != nullptr && (o->flags & kObjectIsSuper) && n < kMaxProtoSteps; ++n) {
        ScriptObject* inner = o->GetInnerObject();
        if (inner == nullptr) break;
        o = inner;
    }
    return o;
}

ScriptValue ValueOf(ScriptObject* o) {
    ScriptValue v;
    if (o != nullptr) v.SetObject(o);
    return v;
}

// ValueToObject, with plain object values (most functions and receivers), undefined and null taken
// as they are.
ScriptObject* ObjectOfValue(CorePlayer* player, ScriptValue v) {
    if ((v.word & 7) == ScriptValue::kTagObject) return static_cast<ScriptObject*>(WordToPointer(v.word & ~7u));
    if (v.word == ScriptValue::kUndefined || v.word == ScriptValue::kNull) return nullptr;
    return player->ValueToObject(v);
}

// A super reference standing for an object.
ScriptObject* MakeSuperReference(CorePlayer* player, ScriptObject* referent) {
    ScriptObject* s = player->CreateScriptObject(0);
    if (s == nullptr) return nullptr;
    s->flags |= kObjectIsSuper;
    ScriptValue v = ScriptValue::Pointer(referent, ScriptValue::kTagObject);
    s->innerValue.AssignWithBarrier(&v);
    return s;
}

// The top of a clip's chain of parents.
Timeline* RootTimeline(Timeline* t) {
    DisplayObject* d = t->owner;
    if (d == nullptr) return t;
    for (int n = 0; d->parent != nullptr && d->parent->timeline != nullptr && n < 4096; ++n) d = d->parent;
    return d->timeline != nullptr ? d->timeline : t;
}

// Reads the parameter part of a stored definition; false when it runs past its end.
struct DefinitionHeader {
    uint16_t parameterCount = 0;
    uint8_t registerCount = 0;
    uint16_t flags = 0;
    const uint8_t* parameters = nullptr;  // the first parameter record
    const uint8_t* body = nullptr;
    int32_t bodyLength = 0;
};

bool ReadDefinitionHeader(const uint8_t* code, int32_t length, bool withRegisters, DefinitionHeader* h) {
    const uint8_t* p = code;
    const uint8_t* end = code + length;
    int32_t fixed = withRegisters ? 5 : 2;
    if (code == nullptr || end - p < fixed) return false;
    h->parameterCount = ReadU16(p);
    if (withRegisters) {
        h->registerCount = p[2];
        h->flags = ReadU16(p + 3);
    }
    p += fixed;
    h->parameters = p;
    for (uint16_t i = 0; i < h->parameterCount; ++i) {
        if (withRegisters) {
            if (p >= end) return false;
            ++p;
        }
        while (p < end && *p != 0) ++p;
        if (p >= end) return false;
        ++p;
    }
    if (end - p < 2) return false;
    int32_t bodyLength = ReadU16(p);
    p += 2;
    if (bodyLength > end - p) return false;
    h->body = p;
    h->bodyLength = bodyLength;
    return true;
}

// The interned names of a function's parameters under a version: interned on the first call and
// kept by the function, so that calls hash no names. Null when memory ran out.
ScriptValue* ParameterNames(CorePlayer* player, ScriptFunction* f, const DefinitionHeader& h, int version) {
    if (f->parameterNames && f->parameterNamesVersion == version) return f->parameterNames.get();
    if (h.parameterCount == 0) return nullptr;
    ScriptValue* names = NewUndefinedValueArray(CollectorOfObject(f), h.parameterCount);
    if (names == nullptr) return nullptr;
    const uint8_t* p = h.parameters;
    for (uint16_t i = 0; i < h.parameterCount; ++i) {
        if (f->defineFunction2) ++p;
        const char* name = reinterpret_cast<const char*>(p);
        while (*p != 0) ++p;
        ++p;
        ScriptValue v;
        player->InternCString(&v, name, version);
        BarrierForField(&names[i], v.word);
        names[i] = v;
    }
    StoreGcPointer(&f->parameterNames, names);
    f->parameterNamesVersion = static_cast<uint8_t>(version);
    return names;
}

// Whether calls of the function may keep their locals in the frame: the body meets them only by
// name, and no parameter kept by name takes the place of another local ("this", "arguments",
// "super") or a name that changes the object itself ("__proto__", "__resolve"). The first call
// decides; the function keeps the answer.
bool LocalsInFrame(CorePlayer* player, ScriptFunction* f, const DefinitionHeader& h, int version) {
    if (f->localsInFrame != 0) return f->localsInFrame == 1;
    bool keep = f->Plain().inFrame && BodyMeetsLocalsOnlyByName(h.body, h.bodyLength);
    ScriptValue* names = keep ? ParameterNames(player, f, h, version) : nullptr;
    const StandardNames& sn = player->Names().Standard();
    const uint8_t* p = h.parameters;
    for (uint16_t i = 0; keep && i < h.parameterCount; ++i) {
        uint8_t reg = f->defineFunction2 ? *p++ : 0;
        const char* text = reinterpret_cast<const char*>(p);
        while (*p != 0) ++p;
        ++p;
        if (reg != 0) continue;
        keep = names != nullptr && !NamesEqual(names[i], sn.thisName) && !NamesEqual(names[i], sn.arguments) &&
               !NamesEqual(names[i], sn.superName) && !(text[0] == '_' && text[1] == '_');
    }
    f->localsInFrame = keep ? 1 : 2;
    // What EnterOlderCalleeInPlace's calls keep, read once here.
    if (keep && f->version >= 6 && f->capturedScope) {
        const uint16_t flags = f->Plain().flags;
        uint8_t held = ScriptFrame::kLocalsInFrame;
        if (!(flags & (kSuppressThis | kPreloadThis))) held |= ScriptFrame::kLocalThis;
        if (!(flags & kSuppressArguments)) held |= ScriptFrame::kLocalArguments;
        if (!(flags & kSuppressSuper)) held |= ScriptFrame::kLocalSuper;
        f->keptLocals = held;
    }
    return keep;
}

// The header of a function whose definition was read before (its plain shape is set).
DefinitionHeader KnownHeader(const ScriptFunction* f) {
    const ScriptFunction::PlainCall& shape = f->Plain();
    DefinitionHeader h;
    h.parameterCount = shape.parameterCount;
    h.registerCount = shape.registerCount;
    h.flags = shape.flags;
    h.parameters = f->Code() + (f->defineFunction2 ? 5 : 2);
    h.body = f->Code() + shape.bodyOffset;
    h.bodyLength = shape.bodyLength;
    return h;
}

// Which of the locals a frame keeps a name reads, under the lookup's case rule; for a parameter also
// its index (the last parameter of the name, as the last store into the object would win).
// kNeedsObject: a name only the object can answer ("super", or any when the names are lacking).
enum class FrameLocal { kNone, kThis, kArguments, kParameter, kNeedsObject };

FrameLocal FindFrameLocal(CorePlayer* player, ScriptFrame* frame, ScriptValue name, int32_t* index) {
    uint8_t held = frame->localsInFrame;
    bool exact = player->IsLookupCaseSensitive();
    auto same = [&](ScriptValue local) { return exact ? local.word == name.word : NamesEqual(local, name); };
    const StandardNames& sn = player->Names().Standard();
    if ((held & ScriptFrame::kLocalThis) && same(sn.thisName)) return FrameLocal::kThis;
    if ((held & ScriptFrame::kLocalArguments) && same(sn.arguments)) return FrameLocal::kArguments;
    if ((held & ScriptFrame::kLocalSuper) && same(sn.superName)) return FrameLocal::kNeedsObject;
    ScriptFunction* f = static_cast<ScriptFunction*>(frame->callee.get());
    const ScriptFunction::PlainCall& shape = f->Plain();
    if (shape.parameterCount == 0) return FrameLocal::kNone;
    // The names interned for this version already (every call after the first), else interned now.
    ScriptValue* names = f->parameterNames && f->parameterNamesVersion == frame->callVersion
                             ? f->parameterNames.get()
                             : ParameterNames(player, f, KnownHeader(f), frame->callVersion);
    if (names == nullptr) return FrameLocal::kNeedsObject;
    for (int32_t i = shape.parameterCount - 1; i >= 0; --i) {
        if (shape.parameterRegisters[i] == ScriptFunction::kByName && same(names[i])) {
            *index = i;
            return FrameLocal::kParameter;
        }
    }
    return FrameLocal::kNone;
}

// Keeps a value in an empty slot of a frame, counted, as it stands: whether the running code may
// reach it was decided when the value was taken.
void KeepInFrame(ScriptValue* slot, ScriptValue v) {
    if (ScriptObject* o = v.GetObjectPointer()) {
        BarrierForField(slot, v.word);
        AddObjectRef(o);
        slot->word = v.word;
    } else if ((v.word & 7) != ScriptValue::kTagCell) {
        slot->word = v.word;
    }
}


}  // namespace

namespace frames {

[[gnu::noinline]] void MoveCountedArgumentsIn(const ScriptFunction::PlainCall& shape, ScriptValue* arguments,
                                               ScriptValue* registers, uint32_t registerCount,
                                               const ScriptValue* argument, int32_t i, int32_t argc) {
    for (; i < argc; ++i, --argument) {
        ScriptValue v = *argument;
        arguments[i] = v;
        uint8_t reg = i < shape.parameterCount ? shape.parameterRegisters[i] : 0xFF;
        if (reg >= registerCount) continue;
        uint32_t tag = v.word & 7;
        if (tag == ScriptValue::kTagObject || tag == ScriptValue::kTagCell || registers[reg].word != ScriptValue::kUndefined) {
            registers[reg].Assign(&v);
        } else {
            registers[reg].word = v.word;
        }
    }
}

// Pushes the frame of a call of a function read as plain or kept-in-frame (ScriptFunction::Plain):
// its slots in the frame when they fit, its captured chain borrowed (version 6 on), the arguments
// moved off the operand stack (the first on top, under onStack values dropped with them) into the
// frame and the parameters' registers, and "this" preloaded when the function asks. Null, with
// nothing changed, when memory ran out.
ScriptFrame* PushRegisterFrame(CorePlayer* player, ScriptFunction* script, int version, ScriptValue self,
                               int32_t argc, uint32_t onStack) {
    const ScriptFunction::PlainCall& shape = script->Plain();
    if (argc < 0) argc = 0;
    if (static_cast<uint32_t>(argc) + shape.registerCount <= ScriptFrame::kInlineSlots && player->frameStack != nullptr)
        [[likely]] {
        if (ScriptFrame* record = player->frameStack->Take())
            return PushStackRecord(player, record, script, version, self, argc, onStack);
    }
    ScriptFrame* frame = ScriptFrame::Create(player);
    if (frame == nullptr) return nullptr;
    if (!frame->ReserveSlots(argc, shape.registerCount)) {
        ScriptFrame::Dispose(frame);
        return nullptr;
    }
    frame->UseOwnList();
    frame->localsInObject = 0;
    frame->kind = ScriptFrame::kCall;
    frame->version = static_cast<uint8_t>(version);
    // A record of the frame stack is a root: its stores need no barrier.
    bool traced = !frame->stackRecord;
    if (traced) [[unlikely]] {
        StoreFramePointer(&frame->callee, static_cast<ScriptObject*>(script));
        StoreFramePointer(&frame->constantPool, script->constantPool.get());
        StoreFramePointer(&frame->next, player->topFrame);
    } else {
        frame->callee.setRaw(script);
        frame->constantPool.setRaw(script->constantPool.get());
        frame->next.setRaw(player->topFrame);
    }
    frame->argumentCount = argc;
    // PushFrame, in place.
    player->topFrame = frame;
    ++player->frameDepth;
    if (version >= 6) [[likely]] frame->BorrowCapturedScope(script->capturedScope.get());

    ScriptValue* arguments = frame->argumentValues.get();
    ScriptValue* registers = frame->registers.get();
    if (frame->RegistersTraced()) [[unlikely]] {
        MoveArgumentsIn<true>(player, shape, arguments, registers, shape.registerCount, self, argc, onStack);
    } else {
        MoveArgumentsIn<false>(player, shape, arguments, registers, shape.registerCount, self, argc, onStack);
    }
    return frame;
}

}  // namespace frames

namespace {

// Queues the function's body (offset and length from its Code()) as the frame's one block, kept in
// the frame; without a sandbox of its own the body runs under the caller's.
void QueueBody(ScriptFrame* frame, ScriptFunction* script, int32_t offset, int32_t length, Timeline* frameTarget) {
    CorePlayer* player = frame->player;
    SecurityContext* context = script->GetSecurityContext();
    const uint8_t* body = script->Code() + offset;
    uintptr_t source = script->DefinitionWord() + static_cast<uintptr_t>(offset);
    ActionBlock* block = &frame->callBlock;
    if (context != nullptr && !context->IsCopy() && frame->list == &frame->ownList && frame->ownList.IsEmpty() &&
        !frame->ownList.busy) {
        // What the queueing rules give a movie's own sandbox on a call's fresh list: the block as it is.
        block->Set(body, length, source, 0, frameTarget, -1, context, 1);
        frame->ownList.Append(block);
        return;
    }
    if (!frame->list->QueueFrameBlock(block, player, body, length, source, frameTarget, context) && context == nullptr)
        frame->list->QueueFrameBlock(block, player, body, length, source, frameTarget, player->currentContext);
}

// Prototypes from the receiver up to the first object that holds the method's name itself.
uint8_t StepsToHolder(ScriptObject* receiver, ScriptObject* holder) {
    int steps = 0;
    for (ScriptObject* o = receiver; holder != nullptr && o != nullptr && o != holder && steps < kMaxProtoSteps;
         o = o->GetProto()) {
        ++steps;
    }
    return static_cast<uint8_t>(steps);
}

// Marks a call's frame as keeping its locals (the function passed LocalsInFrame): what the locals
// object would hold is kept in the frame, and an older movie's chain is built with the object.
// Captured chains (version 6 on) are the caller's to borrow.
void KeepLocalsInFrame(ScriptFrame* frame, uint16_t flags, int version, Timeline* frameTarget, ScriptObject* receiver,
                       ScriptObject* holder, ScriptValue self) {
    uint8_t held = ScriptFrame::kLocalsInFrame;
    if (version < 6) {
        held |= ScriptFrame::kOlderChain;
        if (ClipObject* clipObject = frameTarget != nullptr ? frameTarget->GetRootObject() : nullptr)
            KeepInFrame(&frame->callClipObject, ScriptValue::Pointer(clipObject, ScriptValue::kTagObject));
    }
    if (!(flags & (kSuppressThis | kPreloadThis))) held |= ScriptFrame::kLocalThis;
    if (!(flags & (kSuppressArguments | kPreloadArguments))) held |= ScriptFrame::kLocalArguments;
    if (!(flags & kSuppressSuper) && version >= 6 && receiver != nullptr) {
        held |= ScriptFrame::kLocalSuper;
        frame->superSteps = StepsToHolder(receiver, holder);
    }
    KeepInFrame(&frame->localThis, self);
    frame->callVersion = static_cast<uint8_t>(version);
    frame->outerName = 0;
    frame->localsInFrame = held;
}

}  // namespace

namespace frames {

int EnterOlderCallee(CorePlayer* player, ScriptFunction* script, const CallSite& site, ScriptObject* receiver,
                     bool method, ScriptValue name, Timeline* target, uint32_t countWord, uint32_t depth,
                     uint32_t onStack, bool listBody) {
    const ScriptFunction::PlainCall& shape = script->Plain();
    const int version = script->version;
    ScopeEntry* captured = script->capturedScope.get();
    // Whether its calls may keep their locals in the frame is the long way's to decide, once.
    if (version < 6 || captured == nullptr || script->localsInFrame != 1) return -1;
    if (receiver != nullptr && (receiver->flags & kObjectIsSuper)) return 0;
    const int32_t argc = CallArgumentCount(countWord, depth, onStack);
    Timeline* frameTarget = target;
    if (!captured->clipFree) {
        ScriptObject* clipObject = captured->FindTargetClip();
        if (clipObject != nullptr && clipObject->GetTimeline() != nullptr) frameTarget = clipObject->GetTimeline();
    }
    uint8_t held = ScriptFrame::kLocalsInFrame;
    if (!(shape.flags & (kSuppressThis | kPreloadThis))) held |= ScriptFrame::kLocalThis;
    if (!(shape.flags & kSuppressArguments)) held |= ScriptFrame::kLocalArguments;
    uint8_t superSteps = 0;
    if (!(shape.flags & kSuppressSuper) && receiver != nullptr) {
        held |= ScriptFrame::kLocalSuper;
        if (method) {
            // The path the recall just followed from this very receiver ends at the holder, the object
            // before it the last that lacked the name (reported from version 7); any other receiver
            // asks the site's path again.
            ScriptObject* lacking = nullptr;
            if (site.path.start == receiver) {
                if (site.path.count >= 2 && player->CurrentVersion() >= 7)
                    lacking = site.path.objects[site.path.count - 2];
            } else {
                lacking = player->LackingOnCallSite(site, receiver, name);
            }
            superSteps = StepsToHolder(receiver, lacking);
        }
    }
    // "this" as ValueOf gives it, in place for a plain object of the running sandbox.
    ScriptValue self;
    if (receiver != nullptr && receiver->GetSecurityContext() == player->currentContext &&
        player->currentContext != nullptr && receiver->GetDisplayObject() == nullptr) {
        self.word = PointerToWord(receiver) | ScriptValue::kTagObject;
    } else {
        self = ValueOf(receiver);
    }
    ScriptFrame* frame = nullptr;
    bool light = false;
    if (static_cast<uint32_t>(argc) + shape.registerCount <= ScriptFrame::kInlineSlots &&
        player->frameStack != nullptr) [[likely]] {
        if (ScriptFrame* record = player->frameStack->Take()) {
            if (!listBody) {
                frame = PushLightRecord(player, record, script, self, argc, onStack, frameTarget);
                // The parameters kept by name and "arguments" are read from the record while it is light.
                if (argc > 0) frame->argumentValues.setRaw(frame->window);
                frame->argumentCount = argc;
                light = true;
            } else {
                frame = PushStackRecord(player, record, script, version, self, argc, onStack);
            }
        }
    }
    if (frame == nullptr) frame = PushRegisterFrame(player, script, version, self, argc, onStack);
    if (frame == nullptr) return 0;
    frame->superSteps = superSteps;
    frame->callVersion = static_cast<uint8_t>(version);
    frame->outerName = 0;
    if (light && (self.word & 7) == ScriptValue::kTagObject) {
        // The record is a root that holds the object itself: it is counted only if the record is completed.
        frame->localThis.word = self.word;
        frame->localsInFrame = held | ScriptFrame::kThisUncounted;
        return 2;
    }
    KeepInFrame(&frame->localThis, self);
    frame->localsInFrame = held;
    if (light) return 2;
    SecurityContext* context = player->currentContext;
    ActionBlock* block = &frame->callBlock;
    block->Set(script->Code() + shape.bodyOffset, shape.bodyLength,
               script->DefinitionWord() + static_cast<uintptr_t>(shape.bodyOffset), context->IsCopy() ? 1 : 0,
               frameTarget, -1, context, 1);
    if (listBody) frame->ownList.Append(block);
    return 1;
}

}  // namespace frames

bool CorePlayer::ReadFrameLocal(ScriptFrame* frame, ScriptValue name, ScriptValue* out) {
    if (frame == nullptr || frame->localsInFrame == 0 || (name.word & 7) != ScriptValue::kTagName) return false;
    int32_t index = 0;
    // A value reads as the object's store would have kept it: an object the running sandbox may not
    // reach is undefined.
    auto stored = [this](ScriptValue v) {
        ScriptObject* o = v.GetObjectPointer();
        return o != nullptr && !MayAccessObject(o, 0) ? ScriptValue() : v;
    };
    switch (FindFrameLocal(this, frame, name, &index)) {
        case FrameLocal::kThis:
            *out = stored(frame->localThis);
            return true;
        case FrameLocal::kArguments:
            // The object's accessor is a native call, which the recursion limit stops: that case
            // goes the long way.
            if (frame != topFrame || frameDepth >= scriptRecursionLimit || nativeNesting >= scriptRecursionLimit)
                return false;
            if (frame->argumentsValue.IsNullOrUndefined()) {
                ScriptValue v;
                v.SetObject(MakeArgumentsArray(frame));
                frame->argumentsValue.AssignWithBarrier(&v);
            }
            *out = ScriptValue(frame->argumentsValue.ResolvedWord());
            return true;
        case FrameLocal::kParameter:
            *out = index < frame->argumentCount ? stored(frame->argumentValues.get()[index]) : ScriptValue();
            return true;
        default:
            return false;
    }
}

bool ReadArgumentsMember(CorePlayer* player, ScriptFrame* frame, ScriptValue name, ScriptValue key, ScriptValue* out) {
    if (frame == nullptr || frame != player->topFrame || !(frame->localsInFrame & ScriptFrame::kLocalArguments) ||
        frame->argumentsValue.word != ScriptValue::kUndefined || (name.word & 7) != ScriptValue::kTagName)
        return false;
    if (player->frameDepth >= player->scriptRecursionLimit || player->nativeNesting >= player->scriptRecursionLimit)
        return false;
    const StandardNames& sn = player->Names().Standard();
    // The interned name itself is the frame's "arguments" under either case rule (no parameter kept by
    // name may take that name, and "this" is another); any other spelling asks the frame.
    int32_t index = 0;
    if (name.word != sn.arguments.word && FindFrameLocal(player, frame, name, &index) != FrameLocal::kArguments)
        return false;
    int32_t element = -1;
    if (key.word != sn.length.word) {
        if ((key.word & 7) != ScriptValue::kTagInteger) return false;
        element = static_cast<int32_t>(key.word) >> 3;
        if (element < 0 || element >= frame->argumentCount) return false;
    }
    // The array would be an instance of Array: storing its members meets no setter when no object
    // of that prototype chain has accessors, and then nothing sees it built.
    if (!ArraysAreMadeUnseen(player)) return false;
    if (element < 0) {
        out->word = static_cast<uint32_t>(frame->argumentCount) << 3;
        return true;
    }
    ScriptValue v = frame->argumentValues.get()[element];
    ScriptObject* o = v.GetObjectPointer();
    *out = o != nullptr && !player->MayAccessObject(o, 0) ? ScriptValue() : v;
    return true;
}

bool ReadKeptLocal(CorePlayer* player, ScriptFrame* frame, ScriptValue name, ScriptValue* out) {
    const uint8_t held = frame->localsInFrame;
    if (held == 0 || (name.word & 7) != ScriptValue::kTagName) return false;
    // The key SettleFrameLocalsFor keeps for a name it found to be none of the locals.
    const bool exact = player->IsLookupCaseSensitive();
    if ((name.word ^ (exact ? 0u : 2u)) == frame->outerName) return false;
    int32_t index = -1;
    ScriptFunction* f = static_cast<ScriptFunction*>(frame->callee.get());
    if (exact && f->parameterNames && f->parameterNamesVersion == frame->callVersion) {
        // FindFrameLocal's answer when names match by their words alone: "this" if kept, none for
        // "arguments" and "super" (no parameter kept by name is called so), else the last parameter
        // kept by name of that name.
        const StandardNames& sn = player->Names().Standard();
        if (name.word == sn.thisName.word) {
            if (!(held & ScriptFrame::kLocalThis)) return false;
        } else {
            const ScriptFunction::PlainCall& shape = f->Plain();
            const ScriptValue* names = f->parameterNames.get();
            for (int32_t i = shape.parameterCount - 1; i >= 0; --i) {
                if (names[i].word == name.word && shape.parameterRegisters[i] == ScriptFunction::kByName) {
                    index = i;
                    break;
                }
            }
            if (index < 0) return false;
        }
    } else {
        switch (FindFrameLocal(player, frame, name, &index)) {
            case FrameLocal::kThis:
                index = -1;
                break;
            case FrameLocal::kParameter:
                break;
            default:
                return false;
        }
    }
    ScriptValue v = index < 0 ? frame->localThis
                              : index < frame->argumentCount ? frame->argumentValues.get()[index] : ScriptValue();
    // As the object's store would have kept it: an object the running sandbox may not reach is undefined.
    const uint32_t tag = v.word & 7;
    if (tag == ScriptValue::kTagObject || tag == ScriptValue::kTagCell) {
        ScriptObject* o = v.GetObjectPointer();
        if (o != nullptr && !player->MayAccessObject(o, 0)) v = ScriptValue();
    }
    *out = v;
    return true;
}

void CorePlayer::SettleFrameLocalsFor(ScriptValue name) {
    ScriptFrame* frame = topFrame;
    if (frame == nullptr || frame->localsInFrame == 0) return;
    // The remembered name carries the case rule it was found under (a name word's tag is 5, never 7).
    uint32_t key = name.word ^ (IsLookupCaseSensitive() ? 0u : 2u);
    if (key == frame->outerName) return;
    // A plain name that is none of the locals misses the object: the chain after it answers alike.
    if (!(frame->localsInFrame & ScriptFrame::kOlderChain) && (name.word & 7) == ScriptValue::kTagName) {
        const char* text = NameText(name);
        int32_t index = 0;
        if (text != nullptr && FindLastPathSeparator(text) == nullptr &&
            FindFrameLocal(this, frame, name, &index) == FrameLocal::kNone) {
            BarrierForField(&frame->outerName, key);
            frame->outerName = key;
            return;
        }
    }
    SettleFrameLocals(frame);
}

void CorePlayer::SettleFrameLocals(ScriptFrame* frame) {
    uint8_t held = frame->localsInFrame;
    if (held == 0) return;
    frame->localsInFrame = 0;
    ScriptFunction* f = static_cast<ScriptFunction*>(frame->callee.get());
    // Built as the call would have built it: in the function's sandbox.
    SecurityScope security;
    if (f->GetSecurityContext() != currentContext) security.Enter(this, f->GetSecurityContext());
    frame->localsInObject = 1;
    frame->EnsureLocals();
    ScriptObject* locals = frame->locals.get();
    if (locals == nullptr) {
        if (held & ScriptFrame::kThisUncounted) {
            frame->localThis.word = ScriptValue::kUndefined;
        } else {
            frame->localThis.Clear();
        }
        frame->callClipObject.Clear();
        return;
    }
    if (held & ScriptFrame::kOlderChain) {
        ScopeEntry* chain = nullptr;
        if (ScriptObject* global = GetGlobalObject(true)) chain = PushScope(global, nullptr, 0, 0);
        if (ScriptObject* clipObject = frame->callClipObject.GetObjectPointer()) chain = PushScope(clipObject, chain, 0, 0);
        frame->SetScopeChain(PushScope(locals, chain, 0, 0));
    } else {
        frame->SetScopeChain(PushScope(locals, frame->scopeChain.get(), 0, 0));
    }
    const StandardNames& sn = names_.Standard();
    if (held & ScriptFrame::kLocalThis) locals->SetMember(sn.thisName, frame->localThis, kDontEnum | kDontDelete);
    if (held & ScriptFrame::kLocalArguments) locals->DefineArgumentsAccessor();
    const ScriptFunction::PlainCall& shape = f->Plain();
    ScriptValue* names = shape.parameterCount > 0 ? ParameterNames(this, f, KnownHeader(f), frame->callVersion) : nullptr;
    for (int32_t i = 0; names != nullptr && i < shape.parameterCount; ++i) {
        if (shape.parameterRegisters[i] != ScriptFunction::kByName) continue;
        ScriptValue value = i < frame->argumentCount ? frame->argumentValues.get()[i] : ScriptValue();
        locals->SetMember(names[i], value, 0);
    }
    ScriptObject* receiver = ObjectOfValue(this, frame->localThis);
    if ((held & ScriptFrame::kLocalSuper) && receiver != nullptr) {
        ScriptObject* super = MakeSuperReference(this, receiver);
        for (int i = 0; super != nullptr && i < frame->superSteps; ++i) super = MakeSuperReference(this, super);
        if (super != nullptr)
            locals->SetMember(sn.superName, ScriptValue::Pointer(super, ScriptValue::kTagObject), kDontEnum | kDontDelete);
    }
    // The object holds them now: a frame keeps values of its own only while it keeps its locals.
    if (held & ScriptFrame::kThisUncounted) {
        frame->localThis.word = ScriptValue::kUndefined;
    } else {
        frame->localThis.Clear();
    }
    frame->callClipObject.Clear();
}

void CorePlayer::PushPendingValue(const ScriptValue& value) {
    // A value the stack cannot take stops the scripts (PushValue).
    if (operands_) PushValue(value);
}

int CorePlayer::OperandCount() const {
    return operands_ ? static_cast<int>(operands_->Count()) : 0;
}

bool CorePlayer::FindBuiltInMethod(ScriptObject* object, ScriptValue name, ScriptValue* out, int lookupMode,
                                   ScriptObject** holder) {
    ScriptValue value;
    ScriptObject* foundOn = nullptr;
    ClearedSecurityScope cleared;
    cleared.Enter(this);
    if (!GetMemberByCaseRule(object, name, &value, lookupMode, holder != nullptr ? &foundOn : nullptr)) return false;
    cleared.Leave();
    ScriptObject* method = ValueToObject(value);
    SecurityContext* context = method != nullptr ? method->GetSecurityContext() : nullptr;
    if (context == nullptr || !context->IsCopy()) return false;
    *out = value;
    if (holder != nullptr) *holder = foundOn;
    return true;
}

int CorePlayer::CallMethod(ScriptObject* object, void* targetPointer, ScriptValue methodName, int argc,
                           int construct, ScriptObject* function, int lookupMode, int constructEvent) {
    Timeline* target = static_cast<Timeline*>(targetPointer);
    // The count comes from script: it takes no more values than the stack holds, and never fewer than 0.
    if (argc < 0) argc = 0;
    if (argc > OperandCount()) argc = OperandCount();
    // Stopped scripts run nothing, but the call still takes its arguments and leaves its one result: the
    // native that called reads that value as it reads any other call's.
    if (scriptAbort) {
        for (int i = 0; i < argc; ++i) DropValue();
        PushValue(ScriptValue());
        return 0;
    }

    ScriptValue functionValue;
    ScriptValue thisValue;
    ScriptObject* holder = nullptr;
    bool found = false;
    if (function != nullptr) {
        functionValue = ValueOf(function);
        thisValue = ValueOf(object);
        found = true;
    } else if (!methodName.IsNonEmptyName()) {
        functionValue = ValueOf(object);
        found = true;
    } else if (object == nullptr) {
        ScriptObject* scope = nullptr;
        found = GetVariable(target, methodName, &functionValue, &scope, lookupMode);
        thisValue = ValueOf(scope);
    } else {
        found = LookUpMethod(object, methodName, lookupMode, &functionValue, construct ? nullptr : &holder);
        thisValue = ValueOf(object);
    }
    return CallFound(target, found, functionValue, thisValue, holder, argc, construct, function, constructEvent);
}

bool CorePlayer::LookUpMethod(ScriptObject* object, ScriptValue methodName, int lookupMode, ScriptValue* functionValue,
                              ScriptObject** holder) {
    // The method is looked up with the access-check flag cleared: a getter it meets sees 0.
    PlayerFlagScope flag;
    flag.Enter(this, 0);
    bool found = GetMemberByCaseRule(object, methodName, functionValue, lookupMode, holder);
    flag.Leave();
    SecurityContext* owner = found ? nullptr : object->GetSecurityContext();
    if (owner != nullptr && owner->IsPrivileged()) {
        // The player's settings movies reach the built-in methods of their objects whatever code calls.
        found = FindBuiltInMethod(object, methodName, functionValue, lookupMode, holder);
        // Otherwise the ordinary lookup once more, for what __resolve does; the call finds nothing.
        if (!found) {
            ScriptValue ignored;
            GetMemberByCaseRule(object, methodName, &ignored, lookupMode, nullptr);
        }
    }
    return found;
}

int CorePlayer::CallFound(Timeline* target, bool found, ScriptValue functionValue, ScriptValue thisValue,
                          ScriptObject* holder, int argc, int construct, ScriptObject* function, int constructEvent) {
    if (frameDepth >= scriptRecursionLimit || nativeNesting >= scriptRecursionLimit) {
        scriptAbort = true;
        found = false;
    }
    ScriptObject* f = found && !scriptAbort ? ObjectOfValue(this, functionValue) : nullptr;

    // A script function that keeps everything in registers, or its locals in the frame, gets the frame
    // a plain call gets, and no sandbox is entered for it: nothing runs before its body but the frame's
    // set-up, which makes no object and asks no access question, and its body's block enters the
    // function's sandbox itself. Only a receiver that the sandbox could answer otherwise (a clip or a
    // primitive, taken under the function's sandbox) needs the general way when that would switch.
    if (f != nullptr && !construct && scriptFastPaths && !(f->flags & kObjectIsSuper) &&
        f->Extension()->nativeDispatcher == nullptr && f->IsFunction()) {
        ScriptFunction* script = static_cast<ScriptFunction*>(f);
        const ScriptFunction::PlainCall& shape = script->Plain();
        uint32_t thisTag = thisValue.word & 7;
        bool plainReceiver = thisTag == ScriptValue::kTagObject || thisValue.word == ScriptValue::kUndefined ||
                             thisValue.word == ScriptValue::kNull ||
                             (thisTag == ScriptValue::kTagClip && shape.plain);
        if ((shape.plain || shape.inFrame) &&
            (plainReceiver || !SecurityScope::WouldSwitch(this, f->GetSecurityContext())) &&
            PushCallFrameAsPlain(script, target, thisValue, holder, argc))
            return 1;
    }

    // A function of the running sandbox runs under it as it is: nothing to enter.
    SecurityScope security;
    if (f != nullptr && f->GetSecurityContext() != currentContext) security.Enter(this, f->GetSecurityContext());

    // super(...): the constructor of the class above the one the reference stands for.
    ScriptObject* receiver = ObjectOfValue(this, thisValue);
    bool superCall = false;
    if (f != nullptr && (f->flags & kObjectIsSuper)) {
        ScriptObject* referred = f->GetInnerObject();
        ScriptObject* from = referred;
        if (referred != nullptr && !(referred->flags & kObjectIsSuper)) from = referred->GetProto();
        ScriptValue constructor;
        ScriptObject* c = nullptr;
        if (from != nullptr && GetMember(from, names_.Standard().constructorHidden, &constructor, 0, nullptr))
            c = ValueToObject(constructor);
        if (c != nullptr) {
            thisValue = ScriptValue::Pointer(f, ScriptValue::kTagObject);
            receiver = f;
            f = c;
            superCall = true;
        }
    }

    // new: a fresh object is the receiver, an instance of the function.
    if (f != nullptr && construct) {
        if (function == nullptr) {
            ScriptObject* made = CreateScriptObject(0);
            thisValue = ValueOf(made);
            receiver = made;
        }
        if (receiver != nullptr) {
            const StandardNames& sn = names_.Standard();
            if (ScriptProperty* p = f->FindPropertyByRule(sn.prototype))
                receiver->SetProto(ScriptValue(p->value.ResolvedWord()), kDontEnum | kDontDelete);
            ScriptValue fv = ScriptValue::Pointer(f, ScriptValue::kTagObject);
            if (!IsLookupCaseSensitive()) receiver->SetMember(sn.constructor, fv, kDontEnum | kVisibleBelow6);
            receiver->SetMember(sn.constructorHidden, fv, kDontEnum | kVisibleFrom6);
        }
        if (target != nullptr) target->FinishConstruct(constructEvent != 0);
    }

    // Native functions run at once.
    if (f != nullptr && f->Extension()->nativeDispatcher != nullptr) {
        ScriptValue small[8];
        ScriptValue* args = argc <= 8 ? small : static_cast<ScriptValue*>(AllocateMemory(argc * sizeof(ScriptValue)));
        // Values moved into native memory are seen by the marker only through a root over them (the
        // small array is on the scanned stack).
        const bool rooted = args != small && args != nullptr;
        CollectorRoot keepArgs(rooted ? GetCollector() : nullptr, args, rooted ? argc * sizeof(ScriptValue) : 0);
        for (int i = 0; i < argc; ++i) {
            ScriptValue v;
            PopValue(&v);
            if (args != nullptr) args[i] = v;
        }
        ScriptValue result;
        if (args != nullptr || argc == 0) {
            NativeCall call{this, target, argc, args, construct || superCall ? 1 : 0, ScriptValue(), ScriptValue(),
                            static_cast<int32_t>(f->Extension()->nativeData.word)};
            call.thisValue = receiver != nullptr && (receiver->flags & kObjectIsSuper) ? ValueOf(RealObject(receiver))
                                                                                       : thisValue;
            ++nativeNesting;
            f->Extension()->nativeDispatcher(&call);
            --nativeNesting;
            result = construct ? call.thisValue : call.result;
            // The result slot holds a count of its own. The operand stack holds none (the safe point
            // keeps what it names), so the slot's count goes once the value is pushed.
            if (args != small) FreeMemory(args);
            PushValue(result);
            call.result.Clear();
            return 0;
        }
        if (args != small) FreeMemory(args);
        PushValue(result);
        return 0;
    }

    ScriptFunction* script = f != nullptr && f->IsFunction() ? static_cast<ScriptFunction*>(f) : nullptr;
    ScriptValue thisForFrame = receiver != nullptr && (receiver->flags & kObjectIsSuper) ? ValueOf(RealObject(receiver))
                                                                                         : thisValue;
    DefinitionHeader header;
    if (script == nullptr ||
        !ReadDefinitionHeader(script->Code(), script->CodeLength(), script->defineFunction2 != 0, &header)) {
        for (int i = 0; i < argc; ++i) DropValue();
        PushValue(ScriptValue());
        return 0;
    }

    // The frame runs for the clip where the function was defined (from version 6), else for the clip
    // it is called on.
    int version = script->version != 0 ? script->version : CurrentVersion();
    Timeline* frameTarget = target;
    ScopeEntry* captured = script->capturedScope.get();
    if (version >= 6) {
        ScriptObject* clipObject = captured != nullptr ? captured->FindTargetClip() : nullptr;
        if (clipObject != nullptr && clipObject->GetTimeline() != nullptr) frameTarget = clipObject->GetTimeline();
    } else {
        ScriptObject* thisObject = ValueToObject(thisValue);
        if (thisObject != nullptr && thisObject->GetTimeline() != nullptr) frameTarget = thisObject->GetTimeline();
        if (frameTarget == nullptr && captured != nullptr) {
            ScriptObject* clipObject = captured->FindTargetClip();
            if (clipObject != nullptr) frameTarget = clipObject->GetTimeline();
        }
    }

    ScriptFrame* frame = ScriptFrame::Create(this);
    if (frame == nullptr || !frame->ReserveSlots(argc, header.registerCount)) {
        ScriptFrame::Dispose(frame);
        for (int i = 0; i < argc; ++i) DropValue();
        PushValue(ScriptValue());
        return 0;
    }
    frame->UseOwnList();
    ScriptValue* arguments = frame->argumentValues.get();
    ScriptValue* registers = frame->registers.get();
    uint16_t flags = header.flags;
    // The locals stay in the frame when the body meets them only by name (and a chain stays behind
    // them: a frame without one looks in its clip and _global instead).
    bool inFrame = script->needsActivation && scriptFastPaths && !(flags & kPreloadSuper) &&
                   !(receiver != nullptr && (receiver->flags & kObjectIsSuper)) &&
                   (version < 6 || captured != nullptr) && LocalsInFrame(this, script, header, version);
    frame->localsInObject = script->needsActivation && !inFrame;
    frame->kind = construct ? ScriptFrame::kConstruct : ScriptFrame::kCall;
    frame->version = static_cast<uint8_t>(version);
    StoreGcPointer(&frame->callee, static_cast<ScriptObject*>(script));
    frame->argumentCount = argc;
    frame->SetConstantPool(script->constantPool.get());
    PushFrame(frame);
    frame->EnsureLocals();
    ScriptObject* locals = frame->locals.get();

    // Scope: the locals in front of the chain the function captured; older movies look in the
    // locals, the clip and _global.
    if (inFrame) {
        if (version >= 6) frame->BorrowCapturedScope(captured);
        KeepLocalsInFrame(frame, flags, version, frameTarget, receiver, holder, thisForFrame);
    } else {
        ScopeEntry* chain = nullptr;
        if (version >= 6) {
            chain = locals != nullptr ? PushScope(locals, captured, 0, 0) : captured;
        } else {
            if (ScriptObject* global = GetGlobalObject(true)) chain = PushScope(global, nullptr, 0, 0);
            ClipObject* clipObject = frameTarget != nullptr ? frameTarget->GetRootObject() : nullptr;
            if (clipObject != nullptr) chain = PushScope(clipObject, chain, 0, 0);
            if (locals != nullptr) chain = PushScope(locals, chain, 0, 0);
        }
        frame->SetScopeChain(chain);
    }

    const StandardNames& sn = names_.Standard();
    if (!(flags & kSuppressThis) && !(flags & kPreloadThis) && locals != nullptr)
        locals->SetMember(sn.thisName, thisForFrame, kDontEnum | kDontDelete);
    if (!(flags & kSuppressArguments) && !(flags & kPreloadArguments) && locals != nullptr)
        locals->DefineArgumentsAccessor();

    // Arguments: the first one is on top of the stack.
    for (int i = 0; i < argc; ++i) {
        ScriptValue v;
        PopValue(&v);
        // The frame may be an old, already scanned one: the store passes the barrier.
        BarrierForField(&arguments[i], v.word);
        arguments[i] = v;
    }
    const uint8_t* p = header.parameters;
    int parameterVersion = version;
    ScriptValue* names = locals != nullptr ? ParameterNames(this, script, header, parameterVersion) : nullptr;
    for (uint16_t i = 0; i < header.parameterCount; ++i) {
        uint8_t reg = 0;
        if (script->defineFunction2) reg = *p++;
        const char* name = reinterpret_cast<const char*>(p);
        while (*p != 0) ++p;
        ++p;
        ScriptValue value = i < argc ? arguments[i] : ScriptValue();
        if (reg != 0) {
            if (reg < header.registerCount) registers[reg].AssignWithBarrier(&value);
            continue;
        }
        if (locals == nullptr) continue;
        ScriptValue parameter;
        if (names != nullptr) {
            parameter = names[i];
        } else {
            InternCString(&parameter, name, parameterVersion);
        }
        locals->SetMember(parameter, value, 0);
    }

    // super: a reference to the receiver, one more link for every prototype the method was found above.
    ScriptObject* super = nullptr;
    if (!(flags & kSuppressSuper) && version >= 6 && receiver != nullptr && !inFrame) {
        super = MakeSuperReference(this, receiver);
        int steps = StepsToHolder(receiver, holder);
        for (int i = 0; super != nullptr && i < steps; ++i) super = MakeSuperReference(this, super);
        if (super != nullptr && !(flags & kPreloadSuper) && locals != nullptr)
            locals->SetMember(sn.superName, ScriptValue::Pointer(super, ScriptValue::kTagObject), kDontEnum | kDontDelete);
    }

    // Preloaded registers, from 1 upward in a fixed order.
    uint32_t next = 1;
    auto preload = [&](ScriptValue v) {
        if (next < header.registerCount) registers[next].AssignWithBarrier(&v);
        ++next;
    };
    if (flags & kPreloadThis) preload(thisForFrame);
    if (flags & kPreloadArguments) preload(ValueOf(MakeArgumentsArray(frame)));
    if (flags & kPreloadSuper) preload(super != nullptr ? ScriptValue::Pointer(super, ScriptValue::kTagObject) : ScriptValue());
    if ((flags & kPreloadRoot) && frameTarget != nullptr) preload(ValueOf(RootTimeline(frameTarget)->GetRootObject()));
    if (flags & kPreloadParent) {
        DisplayObject* parent = frameTarget != nullptr && frameTarget->owner != nullptr ? frameTarget->owner->parent : nullptr;
        if (parent != nullptr && parent->timeline != nullptr) preload(ValueOf(parent->timeline->GetRootObject()));
    }
    if (flags & kPreloadGlobal) preload(ValueOf(GetGlobalObject(true)));

    QueueBody(frame, script, static_cast<int32_t>(header.body - script->Code()), header.bodyLength, frameTarget);
    if (construct) PushValue(thisValue);
    return 1;
}

bool CorePlayer::PushCallFrameAsPlain(ScriptFunction* script, Timeline* target, ScriptValue thisValue,
                                      ScriptObject* holder, int argc) {
    const ScriptFunction::PlainCall& shape = script->Plain();
    int version = script->version != 0 ? script->version : CurrentVersion();
    ScopeEntry* captured = script->capturedScope.get();
    if (shape.plain ? version < 6
                    : (version >= 6 && captured == nullptr) || !LocalsInFrame(this, script, KnownHeader(script), version))
        return false;
    // A clip receiver of a plain function is never a super reference, and nothing else reads it. Only
    // an object can be a super reference: declining one takes nothing back.
    uint32_t thisTag = thisValue.word & 7;
    ScriptObject* receiver = thisTag == ScriptValue::kTagClip && shape.plain ? nullptr : ObjectOfValue(this, thisValue);
    bool superReceiver = receiver != nullptr && (receiver->flags & kObjectIsSuper);
    if (superReceiver && !shape.plain) return false;
    ScriptValue self = superReceiver ? ValueOf(RealObject(receiver)) : thisValue;

    // The frame runs for the clip where the function was defined, else for the one it is called on;
    // in older movies for the clip it is called on, else the one where it was defined.
    Timeline* frameTarget = target;
    if (version >= 6) {
        ScriptObject* clipObject = captured != nullptr ? captured->FindTargetClip() : nullptr;
        if (clipObject != nullptr && clipObject->GetTimeline() != nullptr) frameTarget = clipObject->GetTimeline();
    } else {
        if (receiver != nullptr && receiver->GetTimeline() != nullptr) frameTarget = receiver->GetTimeline();
        if (frameTarget == nullptr && captured != nullptr) {
            ScriptObject* clipObject = captured->FindTargetClip();
            if (clipObject != nullptr) frameTarget = clipObject->GetTimeline();
        }
    }
    ScriptFrame* frame = PushRegisterFrame(this, script, version, self, argc, 0);
    if (frame == nullptr) return false;
    if (shape.inFrame) KeepLocalsInFrame(frame, shape.flags, version, frameTarget, receiver, holder, self);
    QueueBody(frame, script, shape.bodyOffset, shape.bodyLength, frameTarget);
    return true;
}

bool CorePlayer::CallPlainFunction(Timeline* target, bool method, ScriptValue name, uint32_t countWord,
                                   uint32_t objectWord, uint32_t onStack, const uint8_t* record) {
    if (record != nullptr)
        return CallPlainFunction(target, method, name, countWord, objectWord, onStack, CallSiteSlot(record), record);
    // Without a record nothing is remembered: the site is neither read nor written.
    static thread_local CallSite none;
    return CallPlainFunction(target, method, name, countWord, objectWord, onStack, none, nullptr);
}

bool CorePlayer::CallPlainFunction(Timeline* target, bool method, ScriptValue name, uint32_t countWord,
                                   uint32_t objectWord, uint32_t onStack, CallSite& callSite, const uint8_t* record,
                                   bool listBody, bool knownAsked) {
    if (!knownAsked) {
        int entered = EnterKnownCallee(target, method, name, countWord, objectWord, onStack, callSite, record, listBody);
        if (entered >= 0) return entered != 0;
    }
    ValueArray& stack = *operands_;
    uint32_t depth = stack.Count();
    if (depth < onStack || scriptAbort) return false;
    if ((name.word & 7) == ScriptValue::kTagCell) name = ScriptValue(name.ResolvedWord());
    // A name pushed as text is interned, as the general way does.
    if ((name.word & 7) == ScriptValue::kTagString) ValueToName(&name, name);
    // A non-empty name, tested in place: this runs on every call.
    if ((countWord & 7) != ScriptValue::kTagInteger || (name.word & 7) != ScriptValue::kTagName ||
        (name.word & ~7u) == 0 || static_cast<const ScriptString*>(WordToPointer(name.word & ~7u))->length == 0)
        return false;
    if (frameDepth >= scriptRecursionLimit || nativeNesting >= scriptRecursionLimit) return false;

    ScriptObject* receiver = nullptr;
    if (method) {
        receiver = ObjectOfWordInPlace(objectWord);
        if (receiver == nullptr) return false;
        // A clip reference converts through an access test: the call stays here only when it passes.
        if ((objectWord & 7) == ScriptValue::kTagClip && !IsOpenToRunningCode(this, receiver)) return false;
        if (Timeline* clip = receiver->GetTimeline()) target = clip;
    }
    // The function the record called the last time, when the read would find it again; else the
    // remembered read, and what it finds is remembered for the record.
    CallSite* site = record != nullptr ? &callSite : nullptr;
    ScriptObject* recalled = site != nullptr ? RecallCallee(*site, record, receiver, target, name, &receiver) : nullptr;
    if (recalled != nullptr && recalled->Extension()->nativeDispatcher != nullptr) {
        // A native the record remembers the general call must run: nothing more to find here.
        if (site->direct == 0) return false;
        recalled = nullptr;
    }
    ScriptFunction* script = static_cast<ScriptFunction*>(recalled);
    const CallSite* known = script != nullptr ? site : nullptr;  // the site's path is the one this call took
    if (known != nullptr && site->misses != 0) site->misses = 0;
    if (script == nullptr) {
        ScriptProperty* entry;
        const LookupPath* path = nullptr;
        if (method) {
            const bool strict = IsLookupCaseSensitive();
            entry = RecallMemberEntry(receiver, name, strict, nullptr, &path);
            // A receiver whose own entries change between calls (an array pushed to) never meets the
            // path its last read left: a record new to the site traces it now, as that read would.
            if (entry == nullptr && site != nullptr && site->site != record && scriptFastPaths) {
                RememberMemberPath(receiver, name, strict);
                entry = RecallMemberEntry(receiver, name, strict, nullptr, &path);
            }
            // A method of a clip's class: the read passes the clip (no entry, no child of the name)
            // and goes on along a path from its prototype, remembered as any other.
            if (entry == nullptr && site != nullptr && receiver->GetTimeline() != nullptr) {
                if (ScriptObject* next = ClipReadGoesOnTo(this, receiver, name, strict)) {
                    entry = RecallMemberEntry(next, name, strict, nullptr, &path);
                    if (entry == nullptr) {
                        RememberMemberPath(next, name, strict);
                        entry = RecallMemberEntry(next, name, strict, nullptr, &path);
                    }
                }
            }
        } else {
            entry = RecallVariableEntry(target, name, &receiver, &path);
        }
        if (entry == nullptr) return false;
        uint32_t functionWord = entry->value.word;
        if ((functionWord & 7) == ScriptValue::kTagCell) functionWord = entry->value.ResolvedWord();
        if ((functionWord & 7) != ScriptValue::kTagObject || (functionWord & ~7u) == 0) return false;
        ScriptObject* f = static_cast<ScriptObject*>(WordToPointer(functionWord & ~7u));
        if ((f->flags & kObjectIsSuper) || !f->IsFunction()) return false;
        // A native is the general call's: the record remembers it with what running it in place needs
        // (CallNativeDirect; none for a native only the general call runs, so that the next call stops at
        // once above).
        const ScriptObjectExtension* extension = f->Extension();
        uint8_t direct = 0;
        const bool native = extension->nativeDispatcher != nullptr;
        if (native && scriptFastPaths) {
            const int32_t index = static_cast<int32_t>(extension->nativeData.word);
            direct = method ? DirectNeedsOf(extension->nativeDispatcher, index)
                            : DirectFunctionNeedsOf(extension->nativeDispatcher, index);
        }
        // Only a word the entry holds itself (no shared cell) can be compared later. A record that keeps
        // missing (one record, many receivers) takes a new path only at its 2nd, 4th, 8th... miss in a
        // row: copying one at every call would cost more than the hits it brings.
        if (site != nullptr && path != nullptr && entry->value.word == functionWord) {
            bool fresh = site->site != record;
            uint32_t misses = fresh ? 0 : site->misses + 1u;
            bool learn = fresh || (misses >= 2 && (misses & (misses - 1)) == 0) || misses >= 255;
            if (misses >= 255) misses = 128;
            site->misses = static_cast<uint8_t>(misses);
            if (learn) {
                site->site = record;
                site->method = method;
                site->functionWord = functionWord;
                site->functionShape = f->shape;
                site->direct = direct;
                site->plainVersion = 0;
                site->startStandsForNoClip = 0;
                site->dispatcher = extension->nativeDispatcher;
                site->nativeIndex = extension->nativeData.word;
                site->path = *path;
                known = site;
            }
        }
        if (native) return false;
        script = static_cast<ScriptFunction*>(f);
    }
    if (script->GetSecurityContext() != currentContext) return false;
    const ScriptFunction::PlainCall& shape = script->Plain();
    SecurityContext* context = currentContext;
    if (context == nullptr) return false;
    int version = script->version != 0 ? script->version : CurrentVersion();
    bool preloadThis = (shape.flags & kPreloadThis) != 0;
    bool inFrame = false;
    if (shape.plain) [[likely]] {
        if (version < 6) return false;
    } else {
        if (!shape.inFrame || (version >= 6 && script->capturedScope.get() == nullptr) ||
            !LocalsInFrame(this, script, KnownHeader(script), version))
            return false;
        inFrame = true;
    }
    if ((preloadThis || inFrame) && receiver != nullptr && (receiver->flags & kObjectIsSuper)) return false;

    const int32_t argc = frames::CallArgumentCount(countWord, depth, onStack);

    // The frame runs for the clip where the function was defined, else for the one it is called on;
    // in older movies for the clip it is called on, else the one where it was defined.
    Timeline* frameTarget = target;
    ScopeEntry* captured = script->capturedScope.get();
    // this, as a store of it would keep it: taken only when the frame keeps it.
    ScriptValue self = preloadThis || inFrame ? ValueOf(receiver) : ScriptValue();
    if (version >= 6) [[likely]] {
        ScriptObject* clipObject = captured != nullptr && !captured->clipFree ? captured->FindTargetClip() : nullptr;
        if (clipObject != nullptr && clipObject->GetTimeline() != nullptr) frameTarget = clipObject->GetTimeline();
    } else {
        ScriptObject* thisObject = ObjectOfValue(this, self);
        if (thisObject != nullptr && thisObject->GetTimeline() != nullptr) frameTarget = thisObject->GetTimeline();
        if (frameTarget == nullptr && captured != nullptr) {
            ScriptObject* clipObject = captured->FindTargetClip();
            if (clipObject != nullptr) frameTarget = clipObject->GetTimeline();
        }
    }

    // The commonest call takes its record here, in place; the rest go the general way.
    ScriptFrame* frame = nullptr;
    if (static_cast<uint32_t>(argc) + shape.registerCount <= ScriptFrame::kInlineSlots && frameStack != nullptr)
        [[likely]] {
        if (ScriptFrame* record = frameStack->Take())
            frame = PushStackRecord(this, record, script, version, self, argc, onStack);
    }
    if (frame == nullptr) frame = PushRegisterFrame(this, script, version, self, argc, onStack);
    if (frame == nullptr) return false;
    if (inFrame) [[unlikely]] {
        // The locals the object would hold, kept in the frame as CallMethod keeps them.
        uint8_t held = ScriptFrame::kLocalsInFrame;
        if (version < 6) {
            held |= ScriptFrame::kOlderChain;
            if (ClipObject* clipObject = frameTarget != nullptr ? frameTarget->GetRootObject() : nullptr)
                KeepInFrame(&frame->callClipObject, ScriptValue::Pointer(clipObject, ScriptValue::kTagObject));
        }
        if (!(shape.flags & (kSuppressThis | kPreloadThis))) held |= ScriptFrame::kLocalThis;
        if (!(shape.flags & kSuppressArguments)) held |= ScriptFrame::kLocalArguments;
        if (!(shape.flags & kSuppressSuper) && version >= 6 && receiver != nullptr) {
            held |= ScriptFrame::kLocalSuper;
            // What the method's lookup reports for super, as the general call's lookup reports it
            // (asked again only here: plain calls need no super).
            ScriptObject* holder = nullptr;
            if (method && known != nullptr) {
                holder = LackingOnCallSite(*known, receiver, name);
            } else if (method) {
                RecallMemberEntry(receiver, name, IsLookupCaseSensitive(), &holder);
            }
            frame->superSteps = StepsToHolder(receiver, holder);
        }
        KeepInFrame(&frame->localThis, self);
        frame->callVersion = static_cast<uint8_t>(version);
        frame->outerName = 0;
        frame->localsInFrame = held;
    }

    const uint8_t* body = script->Code() + shape.bodyOffset;
    uintptr_t source = script->DefinitionWord() + static_cast<uintptr_t>(shape.bodyOffset);
    // The block QueueActions would queue, kept in the frame. Built-in code (a copied sandbox) would
    // run under the running sandbox, which is already its own.
    ActionBlock* block = &frame->callBlock;
    block->Set(body, shape.bodyLength, source, context->IsCopy() ? 1 : 0, frameTarget, -1, context, 1);
    if (listBody) frame->ownList.Append(block);
    // What this callee's own version and header decided holds for it at every later hit of the site
    // (a callee keeping its locals in the frame is entered by EnterOlderCallee).
    if (known != nullptr && script->version >= 6) site->plainVersion = script->version;
    return true;
}

int CorePlayer::CallMethodAndRun(ScriptObject* object, void* target, ScriptValue methodName, int argc, int construct,
                                 ScriptObject* function, int lookupMode, int constructEvent, const int32_t* startedAt) {
    if (scriptAbort)
        return CallMethod(object, target, methodName, argc, construct, function, lookupMode, constructEvent);
    const int32_t depth = OperandCount();
    int32_t before = depth - (argc < 0 ? 0 : argc > depth ? depth : argc);
    int pushed = -1;
    // From outside every run the call stands for the outermost run, its start and end around the body.
    const bool outermost = interpreterDepth == 0;
    auto tryDirect = [&](FunctionCallback& callback, int count) {
        return outermost ? callback.TryDirectOutermost(count, startedAt) : callback.TryDirectOnce(count);
    };
    auto runPushed = [&] {
        if (outermost) {
            RunActions(1, startedAt);
        } else {
            RunPushedCall();
        }
    };
    // A script function called on the receiver it is given (getters, setters, watchers): its body runs
    // straight from here when it can.
    if (function != nullptr && construct == 0) {
        FunctionCallback callback(this, function, target, object);
        if (tryDirect(callback, argc) >= 0) pushed = 1;
    } else if (function == nullptr && construct == 0 && object != nullptr && methodName.IsNonEmptyName() &&
               scriptFastPaths) {
        // A method by name (clip events, listeners, method timers): looked up once, as CallMethod looks it
        // up, and its body run straight from here when it can be; else the call goes on with what the
        // lookup found.
        int count = depth - before;
        ScriptValue functionValue;
        ScriptObject* holder = nullptr;
        bool found = LookUpMethod(object, methodName, lookupMode, &functionValue, &holder);
        ScriptObject* f = found && !scriptAbort ? ObjectOfValue(this, functionValue) : nullptr;
        if (f != nullptr) {
            FunctionCallback callback(this, f, target, object);
            if (tryDirect(callback, count) >= 0) pushed = 1;
        }
        if (pushed < 0) {
            pushed = CallFound(static_cast<Timeline*>(target), found, functionValue, ValueOf(object), holder, count, 0,
                               nullptr, constructEvent);
            if (pushed == 1) runPushed();
        }
    }
    if (pushed < 0) {
        pushed = CallMethod(object, target, methodName, argc, construct, function, lookupMode, constructEvent);
        if (pushed == 1) runPushed();
    }
    // A callee that ended by throwing left no result: the caller still gets exactly one value.
    while (OperandCount() < before + 1) PushValue(ScriptValue());
    // From outside every run no run is left to use what a body pushed and never took: the caller finds
    // its stack as it was, with the one result on top (a construct's object was pushed before its body).
    if (outermost && OperandCount() > before + 1) {
        ScriptValue result = construct != 0 ? OperandStack()->Data()[before] : OperandStack()->Data()[OperandCount() - 1];
        while (OperandCount() > before + 1) DropValue();
        OperandStack()->Data()[before] = result;
    }
    return pushed;
}

int CorePlayer::CallFunctionObject(ScriptObject* function, void* target, int argc) {
    // What CallMethod would find for such a call: any doubt (a count out of range, a clip, a native, a
    // limit reached, an object the sandbox hides) goes its way. An access hook is asked by CallMethod
    // alone, so that it is asked once per call as before.
    if (function != nullptr && !scriptAbort && scriptFastPaths && canAccessHook == nullptr && argc >= 0 &&
        argc <= OperandCount() && frameDepth < scriptRecursionLimit && nativeNesting < scriptRecursionLimit &&
        function->IsFunction() && !(function->flags & kObjectIsSuper) &&
        function->Extension()->nativeDispatcher == nullptr && function->GetDisplayObject() == nullptr) {
        ScriptFunction* script = static_cast<ScriptFunction*>(function);
        const ScriptFunction::PlainCall& shape = script->Plain();
        // An undefined receiver never needs the sandbox switched before the body's block switches it.
        if ((shape.plain || shape.inFrame) && MayAccessObject(function, 0) &&
            PushCallFrameAsPlain(script, static_cast<Timeline*>(target), ScriptValue(), nullptr, argc))
            return 1;
    }
    return CallMethod(nullptr, target, ScriptValue(), argc, 0, function, 0, 0);
}

int CorePlayer::CallMethodByName(ScriptObject* object, void* target, const char* methodName, int argc, int construct,
                                 ScriptObject* function, int lookupMode, int constructEvent) {
    ScriptValue name;
    InternCString(&name, methodName, LookupVersion());
    return CallMethod(object, target, name, argc, construct, function, lookupMode, constructEvent);
}

// ---- script classes of placed clips ----

void CorePlayer::ConstructClipClass(Timeline* clip) {
    DisplayObject* instance = clip != nullptr ? clip->owner : nullptr;
    if (instance == nullptr || instance->character == nullptr) return;
    // Buttons, fields and videos get their object here: nothing of theirs has asked for it yet.
    const uint8_t ownKind = instance->character->kind;
    const bool ownClass = ownKind == kCharButton || ownKind == kCharEditText || ownKind == kCharVideo;
    ClipObject* object = ownClass ? clip->EnsureRootObject() : clip->GetRootObject();
    if (object == nullptr) return;
    SecurityScope security;
    security.EnterForObject(this, object);
    uint8_t kind = instance->character->kind;
    ScriptObject* cls = nullptr;
    if (kind == kCharSprite) {
        cls = FindRegisteredClass(instance->character->exportName);
        if (cls == nullptr) AttachClass(object, names_.Standard().movieClipClass, false);
    } else if ((kind == kCharButton || kind == kCharEditText || kind == kCharVideo) && instance->name.IsNonEmptyName() &&
               !(instance->flags & DisplayObject::kAutomaticName)) {
        // Buttons, fields and videos named by their placement are instances of the global class of their
        // kind (the names the player makes up do not count).
        const char* className = kind == kCharButton ? "Button" : kind == kCharEditText ? "TextField" : "Video";
        ScriptObject* global = GetGlobalObject(true);
        ScriptValue member;
        if (global != nullptr && GetMemberByName(global, className, &member, 0, nullptr)) cls = ValueToObject(member);
    }
    if (cls == nullptr) {
        clip->FinishConstruct(true);
        return;
    }
    // The clip's object outlives its timeline and forgets it when the timeline goes: held across the
    // constructor, it tells whether the constructor removed the clip.
    AddObjectRef(object);
    CallMethodAndRun(object, clip, ScriptValue(), 0, 1, cls, 0, 1);
    DropValue();
    bool alive = object->GetTimeline() == clip;
    ReleaseObjectRef(object);
    if (!alive) return;
    // A class may bring onLoad: a sprite that was placed without clip actions (which raise the load
    // event themselves) gets its load event after the constructor.
    int32_t load = ClipEventIndex(kEventLoad);
    if (kind == kCharSprite && clip->clipEvents.GetAllFlags() == 0 && (object->GetHandlerMask() & (1u << load)))
        MainList()->QueueActions(this, nullptr, 0, 0, clip, load);
}

void Timeline::RunConstructEvent() {
    // Stopped scripts run nothing: a frame pushed for them would never be run, nor popped.
    if (player == nullptr || player->scriptAbort) return;
    // Only clip actions answer the construct event (no method bears its name): a clip placed without
    // any for it needs no frame to run them in.
    if (!(clipEvents.GetAllFlags() & kEventConstruct)) return;
    ScriptFrame* frame = ScriptFrame::Create(player);
    if (frame == nullptr) return;
    frame->UseOwnList();
    if (!clipEvents.DispatchClipEvent(kEventConstruct, 0, false, frame->list) || frame->list->IsEmpty()) {
        ScriptFrame::Dispose(frame);
        return;
    }
    player->PushFrame(frame);
    player->RunActions(1);
}

// ---- the arguments object ----

ScriptObject* CorePlayer::MakeArgumentsArray(ScriptFrame* frame) {
    ScriptObject* array = CreateArray(static_cast<uint32_t>(frame->argumentCount));
    if (array == nullptr) return nullptr;
    // Each element is a new name of a fresh array: unless a prototype has a setter that could take
    // the store, storing it is adding its entry, and the length is set once at the end.
    bool plain = MayAccessObject(array, 1);
    int steps = 0;
    for (ScriptObject* p = array->protoLink.get(); plain && p != nullptr; p = p->protoLink.get())
        plain = !(p->flags & kObjectHasAccessors) && ++steps < kMaxProtoSteps;
    bool cs = IsLookupCaseSensitive();
    for (int32_t i = 0; i < frame->argumentCount; ++i) {
        ScriptValue name;
        IntToName(&name, i);
        if (!plain) {
            array->SetMember(name, frame->argumentValues.get()[i], 0);
            continue;
        }
        ScriptProperty* e = array->AddEntry(name, 0, cs);
        if (e == nullptr) break;
        array->SetSlotValue(e, frame->argumentValues.get()[i]);
    }
    if (plain && frame->argumentCount > 0) array->SetLength(frame->argumentCount, false);
    const StandardNames& sn = names_.Standard();
    array->SetMember(sn.callee, ValueOf(frame->callee.get()), kDontEnum | kDontDelete);
    ScriptFrame* below = frame->next.get();
    ScriptValue caller;
    if (below != nullptr && below->callee) {
        caller = ValueOf(below->callee.get());
    } else {
        caller.SetNull();
    }
    array->SetMember(sn.caller, caller, kDontEnum | kDontDelete);
    return array;
}

namespace {

// The two natives behind a frame's "arguments": 0 reads (building the array on first read), 1 writes.
void ArgumentsAccessor(NativeCall* call) {
    CorePlayer* player = call->player;
    ScriptFrame* frame = player->topFrame;
    if (frame == nullptr) return;
    if (call->methodIndex == 1) {
        ScriptValue v = call->argc > 0 ? call->args[0] : ScriptValue();
        frame->argumentsValue.AssignWithBarrier(&v);
        call->result.Assign(&v);
        return;
    }
    if (frame->argumentsValue.IsNullOrUndefined()) {
        ScriptValue v;
        v.SetObject(player->MakeArgumentsArray(frame));
        frame->argumentsValue.AssignWithBarrier(&v);
    }
    ScriptValue held(frame->argumentsValue.ResolvedWord());
    call->result.Assign(&held);
}

}  // namespace

bool ScriptObject::DefineArgumentsAccessor() {
    CorePlayer* player = Player();
    if (player == nullptr) return false;
    ScriptObject** accessors = player->argumentsAccessors;
    for (int i = 0; i < 2; ++i) {
        if (accessors[i] != nullptr) continue;
        ScriptObject* f = player->CreateScriptObject(0);
        if (f == nullptr) return false;
        f->SetNativeHandler(ArgumentsAccessor);
        f->SetNativeData(static_cast<uint32_t>(i));
        // Shared by every sandbox: it runs under its caller's, and the array it makes is the caller's.
        f->SetSecurityContext(nullptr);
        f->SetSecondSecurityContext(nullptr);
        AddObjectRef(f);
        accessors[i] = f;
    }
    ScriptValue getter = ScriptValue::Pointer(accessors[0], ScriptValue::kTagObject);
    ScriptValue setter = ScriptValue::Pointer(accessors[1], ScriptValue::kTagObject);
    ScriptValue name = player->Names().Standard().arguments;
    uint64_t before = shape;
    ScriptProperty* entry = SetMember(name, ScriptValue(), 0);
    if (entry == nullptr) return false;
    // An inherited setter took the store: the general way finds or makes the own entry.
    if (!OwnsEntry(entry)) return AddProperty(name, getter, setter, 0);
    bool added = shape != before;
    // Most functions never look at "arguments": the fresh entry holds its place in the table and its
    // accessor is defined by the first lookup that finds it (Settled). With the fast paths off it is
    // defined at once, which the tests compare against.
    if (added && player->scriptFastPaths) {
        flags |= kObjectArgumentsPending | kObjectHasAccessors;
        return true;
    }
    // A call's fresh locals watch this one name: the smallest table holds it.
    return AttachAccessors(entry, added, name, getter, setter, 0, 2);
}

namespace {

// Told by the text, so that no player is needed: interned names are unique, so only the locals'
// own "arguments" entry matches.
bool IsArgumentsEntry(const ScriptProperty* e) {
    static constexpr char kText[] = "arguments";
    ScriptString* s = e->NameString();
    if (s == nullptr || s->length != 9) return false;
    const uint16_t* text = s->GetWideText();
    for (int i = 0; i < 9; ++i) {
        if (text == nullptr || text[i] != static_cast<uint16_t>(kText[i])) return false;
    }
    return true;
}

}  // namespace

bool ScriptObject::AttachArgumentsAccessor(ScriptProperty* e) {
    flags &= ~kObjectArgumentsPending;
    CorePlayer* player = Player();
    if (player == nullptr || player->argumentsAccessors[0] == nullptr || player->argumentsAccessors[1] == nullptr)
        return false;
    ScriptValue getter = ScriptValue::Pointer(player->argumentsAccessors[0], ScriptValue::kTagObject);
    ScriptValue setter = ScriptValue::Pointer(player->argumentsAccessors[1], ScriptValue::kTagObject);
    // No lookup has seen the plain entry (each settles it first), so no remembered path holds it:
    // marking it moves no attribute epoch, as when it is defined with the entry.
    return AttachAccessors(e, true, e->Name(), getter, setter, 0, 2);
}

// The lookup is const; defining the accessor it finds changes nothing a reader could have seen.
void ScriptObject::SettleArgumentsAt(ScriptProperty* e) const {
    if (IsArgumentsEntry(e)) const_cast<ScriptObject*>(this)->AttachArgumentsAccessor(e);
}

void ScriptObject::SettleArguments() const {
    if (!(flags & kObjectArgumentsPending)) return;
    ScriptObject* self = const_cast<ScriptObject*>(this);
    ScriptProperty* t = table.get();
    for (uint32_t i = 0; t != nullptr && i < used; ++i) {
        if (t[i].IsLive() && IsArgumentsEntry(&t[i])) {
            self->AttachArgumentsAccessor(&t[i]);
            return;
        }
    }
    self->flags &= ~kObjectArgumentsPending;
}

}  // namespace tvx
