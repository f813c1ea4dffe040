// Natives run in place by their call record: which ones may be, and the call that runs them.
#include "script/DirectNatives.h"

#include <cmath>
#include <limits>

#include "core/ScriptString.h"
#include "core/ValueArray.h"
#include "net/SecurityContext.h"
#include "net/SecurityScope.h"
#include "player/CorePlayer.h"
#include "player/Timeline.h"
#include "script/ClipMemberReads.h"
#include "script/LookupPaths.h"
#include "script/MovieClipNatives.h"
#include "script/NativeBinding.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

// Array's push, pop, shift, unshift and slice (ArrayNatives.cpp numbers them so).
constexpr int32_t kArrayPush = 1;
constexpr int32_t kArrayPop = 2;
constexpr int32_t kArrayShift = 4;
constexpr int32_t kArrayUnshift = 5;
constexpr int32_t kArraySlice = 6;
// Math's methods are 0 (abs) to 19 (isFinite).
constexpr int32_t kMathMethods = 20;
constexpr int32_t kMathRandom = 11;
constexpr int32_t kMathIsNaN = 18;
constexpr int32_t kMathIsFinite = 19;
// parseInt and parseFloat (GlobalFunctions.cpp numbers them so), Number's constructor.
constexpr int32_t kParseInt = 2;
constexpr int32_t kParseFloat = 3;
constexpr int32_t kNumberConstructor = 2;

// A number the value word holds itself (MakeNumberValue's integer form): no box, nothing to keep.
inline bool IsSmallNumber(double x) {
    if (!(x >= ScriptValue::kIntMin && x <= ScriptValue::kIntMax)) return false;
    return static_cast<double>(static_cast<int32_t>(x)) == x;
}

// The most arguments passed in place: the general call too keeps up to eight on the machine stack.
constexpr int32_t kMostArguments = 8;

// The prototype chain StoresArePlain last walked from an array's prototype on (GetProto's walk), told
// again by shapes: while every object keeps its shape (no name added or deleted, no prototype or sandbox
// replaced) and the walk would run under the same circumstances, it would meet the same objects. The
// accessor flag is read itself: accessors added to an entry a watch already marked change no shape.
struct PlainChainMemory {
    const CorePlayer* player = nullptr;
    const SecurityContext* context;
    uint64_t attributes;
    uint8_t version;
    bool caseRule;
    uint8_t count;
    const ScriptObject* chain[kPathLength];
    uint64_t shapes[kPathLength];
    // Where the array walked last held its __proto__ entry: arrays made alike hold it at the same place.
    uint32_t protoSlot = ~0u;
};
thread_local PlainChainMemory plainArrayChain;

// Whether the access test answers yes for o at once, as CorePlayer::MayAccessObject does before it asks
// CanAccessObject (which may report a violation): no sandbox and no hook, o of the running sandbox, or of
// another of the same domain.
bool AccessAnsweredAtOnce(const CorePlayer* player, const ScriptObject* o) {
    SecurityContext* running = player->currentContext;
    if (running == nullptr) return player->canAccessHook == nullptr;
    SecurityContext* owner = o->GetSecurityContext();
    return owner == running || (owner != nullptr && owner->DomainRecord() == running->DomainRecord());
}

// Stores into the array and removals from it call no script: no watch or accessor is met on the way.
// Only the array's own prototype is looked up by name when the rest of its chain is remembered.
// 0: not plain; 1: plain; 2: plain, the chain the one plainArrayChain holds.
enum : int { kStoresRunScript = 0, kStoresPlain = 1, kStoresPlainRemembered = 2 };
// The array's prototype as GetProto finds it, read at the slot remembered: an exact lookup meets the one
// entry of that name wherever it is, and its access test answers at once. Null when that is not sure.
ScriptObject* ProtoAtRememberedSlot(CorePlayer* player, const ScriptObject* array, bool caseRule) {
    const uint32_t slot = plainArrayChain.protoSlot;
    if (!caseRule || slot >= array->used || (array->flags & kObjectArgumentsPending) ||
        !(array->flags & kObjectMayHaveProto))
        return nullptr;
    const ScriptProperty& e = array->Table()[slot];
    // No attribute cell (so no version marks) and the name itself.
    const uint32_t protoName = player->Names().Standard().proto.ResolvedWord() & ~7u;
    if ((e.nameWord & 4) != 0 || (e.nameWord & ~7u) != protoName || (e.value.word & 7) != ScriptValue::kTagObject ||
        (e.value.word & ~7u) == 0 || !AccessAnsweredAtOnce(player, array))
        return nullptr;
    return static_cast<ScriptObject*>(WordToPointer(e.value.word & ~7u));
}

// The slot of the array's own __proto__ entry for ProtoAtRememberedSlot, or none.
uint32_t ProtoSlotOf(CorePlayer* player, const ScriptObject* array) {
    const uint32_t protoName = player->Names().Standard().proto.ResolvedWord() & ~7u;
    const ScriptProperty* t = array->Table();
    for (uint32_t i = 0; i < array->used && i < 8; ++i) {
        if (t[i].NamePointer() == protoName) return i;
    }
    return ~0u;
}

int StoresArePlain(CorePlayer* player, ScriptObject* array) {
    if (array->nativeKind != kNativeKindArray || array->Extension()->watchTable.get() != nullptr ||
        (array->flags & kObjectHasAccessors))
        return kStoresRunScript;
    const bool caseRule = player->IsLookupCaseSensitive();
    ScriptObject* first = ProtoAtRememberedSlot(player, array, caseRule);
    if (first == nullptr) first = array->GetProto();
    if (first == nullptr) return kStoresPlain;
    const PlainChainMemory& m = plainArrayChain;
    if (m.player == player && m.chain[0] == first && m.context == player->currentContext &&
        m.version == player->runningVersion && m.attributes == PropertyAttributeEpoch() &&
        player->canAccessHook == nullptr) {
        // Each object is read only once the one holding it is known unchanged (the first: the array's).
        int i = 0;
        for (; i < m.count; ++i) {
            const ScriptObject* o = m.chain[i];
            if (o->shape != m.shapes[i] || (o->flags & kObjectHasAccessors)) break;
        }
        if (i == m.count && m.caseRule == caseRule) return kStoresPlainRemembered;
    }
    PlainChainMemory made;
    made.count = 0;
    // Remembered only when the access test answers every object at once: the walk's checks of them
    // would then report nothing.
    bool remember = player->canAccessHook == nullptr;
    int steps = 1;
    for (ScriptObject* o = first; o != nullptr; o = o->GetProto()) {
        if ((o->flags & kObjectHasAccessors) || ++steps > kMaxProtoSteps) return kStoresRunScript;
        if (!AccessAnsweredAtOnce(player, o)) {
            remember = false;
        } else if (made.count == kPathLength) {
            remember = false;
        } else if (remember) {
            made.chain[made.count] = o;
            made.shapes[made.count] = o->shape;
            ++made.count;
        }
    }
    if (remember && !player->scriptAbort) {
        made.context = player->currentContext;
        made.attributes = PropertyAttributeEpoch();
        made.version = player->runningVersion;
        made.caseRule = player->IsLookupCaseSensitive();
        made.player = player;
        made.protoSlot = ProtoSlotOf(player, array);
        plainArrayChain = made;
    }
    return remember && !player->scriptAbort ? kStoresPlainRemembered : kStoresPlain;
}

// Whether the access test answers every object of the chain StoresArePlain just answered
// kStoresPlainRemembered for at once, for the code running now (the native's sandbox, once entered): a
// walk along it by the native's stores would report nothing.
bool PlainChainOpen(const CorePlayer* player) {
    const PlainChainMemory& m = plainArrayChain;
    if (m.player != player || player->canAccessHook != nullptr) return false;
    for (int i = 0; i < m.count; ++i) {
        if (!AccessAnsweredAtOnce(player, m.chain[i])) return false;
    }
    return true;
}

// A primitive's number, the small integers and doubles read in place.
[[gnu::always_inline]] inline double NumberOf(ScriptValue v, CorePlayer* player) {
    if ((v.word & 7) == ScriptValue::kTagInteger) return static_cast<double>(static_cast<int32_t>(v.word) >> 3);
    if ((v.word & 7) == ScriptValue::kTagDouble) return *static_cast<const double*>(WordToPointer(v.word & ~7u));
    return ScriptValue::ToNumber(v, 0, player);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// String's constructor and the methods a primitive string runs in place (StringNatives.cpp numbers
// them so): each reads its string and converts its arguments to numbers or strings, nothing else.
constexpr uint32_t kStringConstructor = 0;
constexpr int32_t kStringValueOf = 1;
constexpr int32_t kStringCharAt = 5;
constexpr int32_t kStringCharCodeAt = 6;
constexpr int32_t kStringIndexOf = 8;
constexpr int32_t kStringLastIndexOf = 9;
constexpr int32_t kStringSlice = 10;
constexpr int32_t kStringSubstring = 11;
constexpr int32_t kStringSplit = 12;
constexpr int32_t kStringSubstr = 13;

// valueOf to substr, but split: its array would be made under the native's own sandbox, which only
// the general call enters.
bool RunsOnPrimitiveString(NativeDispatcher dispatcher, uint32_t index) {
    return dispatcher == NativeString && index >= static_cast<uint32_t>(kStringValueOf) &&
           index <= static_cast<uint32_t>(kStringSubstr) && index != static_cast<uint32_t>(kStringSplit);
}

// Whether the method reads argument i as an index (through ToInteger) and nothing else.
bool ReadsIndexAt(uint32_t index, int32_t i) {
    switch (index) {
        case kStringCharAt:
        case kStringCharCodeAt:
            return i == 0;
        case kStringSlice:
        case kStringSubstring:
        case kStringSubstr:
            return i <= 1;
        case kStringIndexOf:
        case kStringLastIndexOf:
            return i == 1;
        default:
            return false;
    }
}

// The prototype the wrapper of a primitive string would take: the general call wraps it with what
// _global's own String entry holds, and `new` gives the wrapper that function's own prototype entry.
// Null unless the entry holds the native String constructor, its prototype is an object, and no
// object of that chain has accessors: then making the wrapper (its length, constructor and
// prototype stored) would run nothing and could be seen by nothing.
ScriptObject* FindStringWrapperPrototype(CorePlayer* player) {
    ScriptObject* global = player->GetGlobalObject(true);
    if (global == nullptr) return nullptr;
    const StandardNames& sn = player->Names().Standard();
    ScriptValue className = sn.stringClass;
    ScriptProperty* entry = global->FindPropertyByRule(className);
    ScriptObject* constructor = entry != nullptr ? entry->value.GetObjectPointer() : nullptr;
    if (constructor == nullptr || constructor->Extension()->nativeDispatcher != NativeString ||
        constructor->Extension()->nativeData.word != kStringConstructor)
        return nullptr;
    ScriptProperty* p = constructor->FindPropertyByRule(sn.prototype);
    ScriptObject* prototype = p != nullptr ? ScriptValue(p->value.ResolvedWord()).GetObjectPointer() : nullptr;
    int steps = 0;
    for (ScriptObject* o = prototype; o != nullptr; o = o->GetProto()) {
        if ((o->flags & (kObjectHasAccessors | kObjectIsSuper)) || ++steps > kMaxProtoSteps) return nullptr;
    }
    return prototype;
}

// What FindStringWrapperPrototype found, and how it was reached: _global's String entry and the
// constructor's prototype entry by slot, the prototype's chain by its objects. While every object keeps
// its shape (no entry added or deleted, no prototype or sandbox replaced), the two entries hold the same
// words and the lookups ran under the same circumstances, the walk would find the same prototype again.
struct StringWrapperMemory {
    const CorePlayer* player = nullptr;
    bool nativeString;  // the class entry must hold the native String constructor
    const SecurityContext* context;
    uint64_t attributes;
    uint8_t version;
    bool caseRule;
    uint8_t count;  // objects on the prototype's chain, the prototype first
    const ScriptObject* global;
    uint64_t globalShape;
    uint32_t globalSlot, globalSlotName, constructorWord;
    uint64_t constructorShape;
    uint32_t prototypeSlot, prototypeSlotName, prototypeWord;
    const ScriptObject* chain[kPathLength];
    uint64_t shapes[kPathLength];
};
thread_local StringWrapperMemory stringWrapperMemory;
// The same memory of _global's Array and its prototype's chain (ArraysAreMadeUnseen).
thread_local StringWrapperMemory arrayPrototypeMemory;

// The entry at slot of an object that kept its shape, when it still holds the name it held.
inline const ScriptProperty* EntryAt(const ScriptObject* o, uint32_t slot, uint32_t slotName) {
    if (slot >= o->used) return nullptr;
    const ScriptProperty* p = &o->Table()[slot];
    return p->NamePointer() == slotName ? p : nullptr;
}

// Whether the remembered walk stands: every check a shape, an entry's word or a flag, no name looked up.
inline ScriptObject* RecallStringWrapperPrototype(const CorePlayer* player, const StringWrapperMemory& m) {
    if (m.player != player || m.context != player->currentContext || m.version != player->runningVersion ||
        m.attributes != PropertyAttributeEpoch() || player->canAccessHook != nullptr)
        return nullptr;
    const ScriptObject* global = player->GetGlobalObject();
    if (global != m.global || global->shape != m.globalShape) return nullptr;
    const ScriptProperty* entry = EntryAt(global, m.globalSlot, m.globalSlotName);
    if (entry == nullptr || entry->value.word != m.constructorWord) return nullptr;
    // The entry holds the constructor, so it lives; its shape tells it from one made where it lay.
    const ScriptObject* constructor = static_cast<const ScriptObject*>(WordToPointer(m.constructorWord & ~7u));
    if (constructor->shape != m.constructorShape ||
        (m.nativeString && (constructor->Extension()->nativeDispatcher != NativeString ||
                            constructor->Extension()->nativeData.word != kStringConstructor)))
        return nullptr;
    entry = EntryAt(constructor, m.prototypeSlot, m.prototypeSlotName);
    if (entry == nullptr || entry->value.word != m.prototypeWord) return nullptr;
    // Each object is read only once the one holding it is known unchanged. Accessors added to an entry
    // a watch already marked change neither a shape nor the epoch: the flag is read itself.
    for (int i = 0; i < m.count; ++i) {
        const ScriptObject* o = m.chain[i];
        if (o->shape != m.shapes[i] || (o->flags & kObjectHasAccessors)) return nullptr;
    }
    if (m.caseRule != player->IsLookupCaseSensitive()) return nullptr;
    return const_cast<ScriptObject*>(m.chain[0]);
}

// Remembers the walk that just found prototype, when every step of it can be told again by shapes:
// plain object words in both entries, objects open to the running code, a chain of at most
// kPathLength objects.
void RememberClassPrototype(CorePlayer* player, ScriptObject* prototype, ScriptValue className, bool nativeString,
                            StringWrapperMemory* m) {
    m->player = nullptr;
    if (player->canAccessHook != nullptr) return;
    ScriptObject* global = player->GetGlobalObject();
    if (global == nullptr || !IsOpenToRunningCode(player, global)) return;
    const ScriptProperty* entry = global->FindPropertyByRule(className);
    if (entry == nullptr || (entry->value.word & 7) != ScriptValue::kTagObject) return;
    ScriptObject* constructor = static_cast<ScriptObject*>(WordToPointer(entry->value.word & ~7u));
    if (!IsOpenToRunningCode(player, constructor)) return;
    const ScriptProperty* p = constructor->FindPropertyByRule(player->Names().Standard().prototype);
    if (p == nullptr || p->value.word != (PointerToWord(prototype) | ScriptValue::kTagObject)) return;
    StringWrapperMemory made;
    made.nativeString = nativeString;
    made.count = 0;
    int steps = 0;
    // The chain as the finder walked it: the wrapper's by its lookups, an array's by its links.
    for (ScriptObject* o = prototype; o != nullptr; o = nativeString ? o->GetProto() : o->protoLink.get()) {
        if (made.count == kPathLength || !IsOpenToRunningCode(player, o) || ++steps > kMaxProtoSteps) return;
        made.chain[made.count] = o;
        made.shapes[made.count] = o->shape;
        ++made.count;
    }
    made.context = player->currentContext;
    made.attributes = PropertyAttributeEpoch();
    made.version = player->runningVersion;
    made.caseRule = player->IsLookupCaseSensitive();
    made.global = global;
    made.globalShape = global->shape;
    made.globalSlot = static_cast<uint32_t>(entry - global->Table());
    made.globalSlotName = entry->NamePointer();
    made.constructorWord = entry->value.word;
    made.constructorShape = constructor->shape;
    made.prototypeSlot = static_cast<uint32_t>(p - constructor->Table());
    made.prototypeSlotName = p->NamePointer();
    made.prototypeWord = p->value.word;
    made.player = player;
    *m = made;
}

ScriptObject* StringWrapperPrototype(CorePlayer* player) {
    if (ScriptObject* remembered = RecallStringWrapperPrototype(player, stringWrapperMemory)) return remembered;
    ScriptObject* prototype = FindStringWrapperPrototype(player);
    if (prototype != nullptr && !player->scriptAbort) {
        RememberClassPrototype(player, prototype, player->Names().Standard().stringClass, true, &stringWrapperMemory);
    }
    return prototype;
}


// Names the wrapper holds itself, so that a read of them never reaches the prototype.
bool WrapperHoldsName(CorePlayer* player, ScriptValue name) {
    const StandardNames& sn = player->Names().Standard();
    return NamesEqual(name, sn.length) || NamesEqual(name, sn.constructor) || NamesEqual(name, sn.constructorHidden) ||
           NamesEqual(name, sn.proto);
}

// Kept doubles as the string methods read them: an argument read as an index is converted to an
// integer (ScriptValue::ToInteger), so the integer word of that conversion reads alike when it is
// small; any other argument (a text, concat's parts), and any integer past the small range, takes the
// double's box.
void TakeKeptStringArguments(CorePlayer* player, uint32_t index, int32_t argc, ScriptValue* args, KeptNumbers* kept) {
    for (int32_t i = 0; i < argc && i < KeptNumbers::kArguments; ++i) {
        if (((kept->mask >> i) & 1) == 0) continue;
        double x = kept->value[i];
        int32_t n = static_cast<int32_t>(NumberToUint32(x));
        if (ReadsIndexAt(index, i) && n >= ScriptValue::kIntMin && n <= ScriptValue::kIntMax) {
            args[i].word = static_cast<uint32_t>(n) << 3;
        } else {
            args[i].SetNumber(x, player);
        }
    }
    kept->mask = 0;
}

// CallNativeDirect for a method called on a primitive string: String's methods that read only the
// string run on it without the wrapper the general call makes; the site learns them here.
// The count of a call's arguments as the general call takes it (at most those on the stack), -1 when
// more than a call in place passes; with primitiveOnly also -1 when one is an object or a clip, which
// converts through script (the general call's). top: just above the first argument.
[[gnu::always_inline]] inline int32_t ArgumentsInPlace(uint32_t countWord, uint32_t depth, uint32_t onStack,
                                                       const ScriptValue* top, bool primitiveOnly) {
    int32_t argc = static_cast<int32_t>(countWord) >> 3;
    const int32_t available = static_cast<int32_t>(depth - onStack);
    if (argc < 0) argc = 0;
    if (argc > available) argc = available;
    if (argc > kMostArguments) return -1;
    for (int32_t i = 0; primitiveOnly && i < argc; ++i) {
        uint32_t word = top[-1 - i].word;
        uint32_t tag = (word & 7) == ScriptValue::kTagCell ? top[-1 - i].ResolvedWord() & 7 : word & 7;
        if (tag == ScriptValue::kTagObject || tag == ScriptValue::kTagClip) return -1;
    }
    return argc;
}

bool CallOnPrimitiveString(CorePlayer* player, Timeline* target, ScriptValue name, uint32_t countWord,
                           uint32_t objectWord, uint32_t onStack, CallSite& site, const uint8_t* record,
                           KeptNumbers* kept) {
    if (player->scriptAbort || !player->scriptFastPaths) return false;
    ValueArray& stack = *player->OperandStack();
    const uint32_t depth = stack.Count();
    if (depth < onStack || (countWord & 7) != ScriptValue::kTagInteger) return false;
    if ((name.word & 7) == ScriptValue::kTagCell) name = ScriptValue(name.ResolvedWord());
    if ((name.word & 7) == ScriptValue::kTagString) player->ValueToName(&name, name);
    if ((name.word & 7) != ScriptValue::kTagName || (name.word & ~7u) == 0 ||
        static_cast<const ScriptString*>(WordToPointer(name.word & ~7u))->length == 0)
        return false;
    // At the limit the general call aborts the scripts (already while it wraps the string).
    if (player->frameDepth >= player->scriptRecursionLimit || player->nativeNesting >= player->scriptRecursionLimit) return false;
    // The natives read the string as they would read the wrapper's only when the conversion of the
    // wrapper gives that very string back; otherwise it asks the wrapper, which may run script.
    const ScriptString* text = static_cast<const ScriptString*>(WordToPointer(objectWord & ~7u));
    if (text == nullptr || text->length == 0 || (text->oldMovie != 0) != (player->CurrentVersion() < 6)) return false;

    bool known = site.site == record && site.method == kStringReceiver;
    // A record whose callee is no such native tries again only at its 2nd, 4th, 8th... call.
    if (known && site.direct == 0) {
        uint32_t misses = site.misses + 1u;
        site.misses = static_cast<uint8_t>(misses >= 255 ? 128 : misses);
        if (misses < 255 && (misses & (misses - 1)) != 0) return false;
    }
    ScriptObject* prototype = StringWrapperPrototype(player);
    if (prototype == nullptr) return false;
    ScriptObject* f = known && site.direct != 0 ? RecallCalleeFrom(player, site, prototype, name) : nullptr;
    if (f == nullptr) {
        // Learned here: the read from the prototype, remembered as a plain read of it, stands for the
        // wrapper's while the wrapper holds no such name itself.
        if (WrapperHoldsName(player, name)) return false;
        const bool strict = player->IsLookupCaseSensitive();
        player->RememberMemberPath(prototype, name, strict);
        const LookupPath* path = nullptr;
        ScriptProperty* entry = player->RecallMemberEntry(prototype, name, strict, nullptr, &path);
        site.site = record;
        site.method = kStringReceiver;
        site.direct = 0;
        site.plainVersion = 0;
        site.startStandsForNoClip = 0;
        if (entry == nullptr || path == nullptr) return false;
        uint32_t functionWord = entry->value.word;
        if ((functionWord & 7) != ScriptValue::kTagObject || (functionWord & ~7u) == 0) return false;
        f = static_cast<ScriptObject*>(WordToPointer(functionWord & ~7u));
        const ScriptObjectExtension* extension = f->Extension();
        if (!RunsOnPrimitiveString(extension->nativeDispatcher, extension->nativeData.word)) return false;
        site.misses = 0;
        site.functionWord = functionWord;
        site.functionShape = f->shape;
        site.direct = DirectNeeds::kDirect | DirectNeeds::kNoSandbox | DirectNeeds::kPrimitiveArguments;
        site.dispatcher = extension->nativeDispatcher;
        site.nativeIndex = extension->nativeData.word;
        site.path = *path;
    }
    const ScriptObjectExtension* extension = f->Extension();
    if (extension->nativeDispatcher != site.dispatcher || extension->nativeData.word != site.nativeIndex) return false;

    const ScriptValue* top = stack.Data() + (depth - onStack);
    const int32_t argc = ArgumentsInPlace(countWord, depth, onStack, top, true);
    if (argc < 0) return false;
    // The native gets the string itself as this: it reads nothing else of the wrapper the general
    // call would make, which nothing could reach afterwards.
    ScriptValue args[kMostArguments];
    for (int32_t i = 0; i < argc; ++i) args[i] = top[-1 - i];
    if (kept != nullptr && kept->mask != 0) TakeKeptStringArguments(player, site.nativeIndex, argc, args, kept);
    stack.Drop(onStack + static_cast<uint32_t>(argc));
    NativeCall call{player, target, argc, args, 0, ScriptValue(), ScriptValue(objectWord),
                    static_cast<int32_t>(site.nativeIndex)};
    ++player->nativeNesting;
    site.dispatcher(&call);
    --player->nativeNesting;
    player->PushValue(call.result);
    const uint32_t tag = call.result.word & 7;
    if (tag == ScriptValue::kTagObject || tag == ScriptValue::kTagCell) call.result.Clear();
    return true;
}

// Math's methods on numbers, read where they lie (kept ones from kept): the result replaces the
// operands and arguments. False, with nothing done, for one that is no function of numbers to numbers.
[[gnu::always_inline]] inline bool RunMathInPlace(CorePlayer* player, const CallSite& site, const ScriptValue* top,
                                                  int32_t argc, uint32_t onStack, KeptNumbers* kept) {
    ValueArray& stack = *player->OperandStack();
    const uint32_t keptMask = kept != nullptr ? kept->mask : 0;
    double x = argc > 0 ? ((keptMask & 1) ? kept->value[0] : NumberOf(top[-1], player)) : kNaN;
    double y = argc > 1 ? ((keptMask & 2) ? kept->value[1] : NumberOf(top[-2], player)) : kNaN;
    const int32_t index = static_cast<int32_t>(site.nativeIndex);
    double r;
    bool number = MathNumber(index, argc, x, y, &r);
    if (!number && index == kMathRandom) {
        r = MathRandom(player);
        number = true;
    }
    ScriptValue result;
    if (number) {
        // The integer form straight away, as MakeNumberValue would make it; a double stays out of
        // its box when the caller keeps it.
        if (IsSmallNumber(r)) {
            result.word = static_cast<uint32_t>(static_cast<int32_t>(r)) << 3;
        } else if (kept != nullptr) {
            kept->resultKept = true;
            kept->result = r;
        } else {
            tvx::MakeNumberValue(&result, r, player->GetCollector());
        }
    } else if (index == kMathIsNaN || index == kMathIsFinite) {
        result.SetBool(index == kMathIsNaN ? std::isnan(x) : std::isfinite(x));
        number = true;
    }
    if (!number) return false;
    // Every argument is read or passed over alike: the rest (past the second) need nothing.
    // The result takes the lowest slot let go (none counted: operands and numbers), else a new one.
    const uint32_t taken = onStack + static_cast<uint32_t>(argc);
    if (keptMask != 0) kept->mask = 0;
    if (taken > 0) {
        stack.Drop(taken - 1);
        stack.Data()[stack.Count() - 1] = result;
    } else {
        player->PushValue(result);
    }
    return true;
}

// The rest of a native's call in place, once its callee is known and its arguments counted: this as
// needs says, the arguments off the stack (kept doubles boxed, each once), under its own sandbox unless
// it needs none, its result pushed as the general call pushes it.
// plainArrayThis: this is an array whose chain StoresArePlain found plain and remembered; with that chain
// answered at once by the access test under the native's sandbox, NativeCall::thisStoresPlain is set.
bool RunNativeInPlace(CorePlayer* player, const CallSite& site, ScriptObject* f, Timeline* clip, ScriptObject* receiver,
                      const ScriptValue* top, int32_t argc, uint32_t onStack, KeptNumbers* kept,
                      bool plainArrayThis = false) {
    ValueArray& stack = *player->OperandStack();
    const uint8_t needs = site.direct;
    ScriptValue self;
    if (receiver != nullptr && !(needs & DirectNeeds::kIgnoresThis)) self.SetObject(receiver);
    ScriptValue args[kMostArguments];
    for (int32_t i = 0; i < argc; ++i) args[i] = top[-1 - i];
    // Kept doubles the native reads as values take their boxes here, each once.
    if (kept != nullptr) {
        for (int32_t i = 0; i < argc; ++i) {
            if ((kept->mask >> i) & 1) args[i].SetNumber(kept->value[i], player);
        }
        kept->mask = 0;
    }
    stack.Drop(onStack + static_cast<uint32_t>(argc));
    SecurityScope security;
    if (!(needs & DirectNeeds::kNoSandbox) && f->GetSecurityContext() != player->currentContext)
        security.Enter(player, f->GetSecurityContext());
    if (plainArrayThis) plainArrayThis = PlainChainOpen(player);
    NativeCall call{player, clip, argc, args, 0, ScriptValue(), self, static_cast<int32_t>(site.nativeIndex)};
    call.thisStoresPlain = plainArrayThis;
    ++player->nativeNesting;
    site.dispatcher(&call);
    --player->nativeNesting;
    // The result slot holds a count of its own, the operand stack none; only objects are counted.
    player->PushValue(call.result);
    const uint32_t tag = call.result.word & 7;
    if (tag == ScriptValue::kTagObject || tag == ScriptValue::kTagCell) call.result.Clear();
    return true;
}

// A name as a call record holds it, made a name (a cell's word, a text interned); false for anything
// that is no non-empty name.
inline bool CallNameInPlace(CorePlayer* player, ScriptValue* name) {
    if ((name->word & 7) == ScriptValue::kTagCell) *name = ScriptValue(name->ResolvedWord());
    if ((name->word & 7) == ScriptValue::kTagString) player->ValueToName(name, *name);
    return (name->word & 7) == ScriptValue::kTagName && (name->word & ~7u) != 0 &&
           static_cast<const ScriptString*>(WordToPointer(name->word & ~7u))->length != 0;
}

// CallNativeInPlace for a call record that calls a native as a function (callFunction: a variable, no
// receiver): the site's remembered variable path finds the callee again, which only natives that never
// read this take (DirectFunctionNeedsOf).
bool CallNativeFunctionInPlace(CorePlayer* player, Timeline* target, ScriptValue name, uint32_t countWord,
                               uint32_t onStack, CallSite& site, const uint8_t* record, KeptNumbers* kept) {
    ValueArray& stack = *player->OperandStack();
    const uint32_t depth = stack.Count();
    if (depth < onStack || (countWord & 7) != ScriptValue::kTagInteger || !CallNameInPlace(player, &name)) return false;
    // At the limit the general call aborts the scripts.
    if (player->frameDepth >= player->scriptRecursionLimit || player->nativeNesting >= player->scriptRecursionLimit)
        return false;
    ScriptObject* scope = nullptr;
    ScriptObject* f = player->RecallCallee(site, record, nullptr, target, name, &scope);
    if (f == nullptr) return false;
    const ScriptObjectExtension* extension = f->Extension();
    if (extension->nativeDispatcher != site.dispatcher || extension->nativeData.word != site.nativeIndex) return false;
    const ScriptValue* top = stack.Data() + (depth - onStack);
    const int32_t argc =
        ArgumentsInPlace(countWord, depth, onStack, top, (site.direct & DirectNeeds::kPrimitiveArguments) != 0);
    if (argc < 0) return false;
    if (site.dispatcher == NativeMath && RunMathInPlace(player, site, top, argc, onStack, kept)) return true;
    return RunNativeInPlace(player, site, f, target, nullptr, top, argc, onStack, kept);
}

}  // namespace

bool ArraysAreMadeUnseen(CorePlayer* player) {
    if (RecallStringWrapperPrototype(player, arrayPrototypeMemory) != nullptr) return true;
    // What CreateArray's class would be: _global's own Array entry and that object's own prototype.
    ScriptObject* global = player->GetGlobalObject(true);
    const StandardNames& sn = player->Names().Standard();
    ScriptProperty* c = global != nullptr ? global->FindPropertyByRule(sn.array) : nullptr;
    ScriptObject* cls = c != nullptr ? c->value.GetObjectPointer() : nullptr;
    ScriptProperty* proto = cls != nullptr ? cls->FindPropertyByRule(sn.prototype) : nullptr;
    ScriptObject* prototype = proto != nullptr ? ScriptValue(proto->value.ResolvedWord()).GetObjectPointer() : nullptr;
    int steps = 0;
    for (ScriptObject* o = prototype; o != nullptr; o = o->protoLink.get()) {
        if ((o->flags & kObjectHasAccessors) || ++steps >= kMaxProtoSteps) return false;
    }
    if (prototype != nullptr && !player->scriptAbort)
        RememberClassPrototype(player, prototype, sn.array, false, &arrayPrototypeMemory);
    return true;
}

uint8_t DirectNeedsOf(NativeDispatcher dispatcher, int32_t index) {
    using namespace DirectNeeds;
    if (dispatcher == NativeMath && index >= 0 && index < kMathMethods)
        return kDirect | kNoSandbox | kPrimitiveArguments | kIgnoresThis;
    // Reads, stores and removals on this alone; unshift stores its arguments as they are, as push does.
    if (dispatcher == NativeArray &&
        (index == kArrayPush || index == kArrayPop || index == kArrayShift || index == kArrayUnshift))
        return kDirect | kPlainArrayThis;
    // Slice makes its array under the sandbox it runs in, its own: the switch into it is kept.
    if (dispatcher == NativeArray && index == kArraySlice) return kDirect | kPlainArrayThis | kPrimitiveArguments;
    // Drawing into a clip: its own sandbox is entered, as the general call enters it.
    if (dispatcher == NativeMovieClipDrawing && DrawingMethodTakesNumbersOnly(index))
        return kDirect | kPrimitiveArguments | kClipThis;
    return 0;
}

uint8_t DirectFunctionNeedsOf(NativeDispatcher dispatcher, int32_t index) {
    using namespace DirectNeeds;
    // isNaN and isFinite (Math's numbering), or a Math method kept in a variable: numbers only.
    if (dispatcher == NativeMath && index >= 0 && index < kMathMethods)
        return kDirect | kNoSandbox | kPrimitiveArguments | kIgnoresThis;
    // parseInt, parseFloat, and Number and String called as functions convert primitives: their texts
    // may follow the sandbox's code page, so its own is entered as the general call enters it.
    if ((dispatcher == NativeGlobalFunctions && (index == kParseInt || index == kParseFloat)) ||
        (dispatcher == NativeNumber && index == kNumberConstructor) ||
        (dispatcher == NativeString && index == static_cast<int32_t>(kStringConstructor)))
        return kDirect | kPrimitiveArguments | kIgnoresThis;
    return 0;
}

bool CorePlayer::CallNativeDirect(Timeline* target, ScriptValue name, uint32_t countWord, uint32_t objectWord,
                                  uint32_t onStack, CallSite& site, const uint8_t* record) {
    return CallNativeInPlace(this, target, name, countWord, objectWord, onStack, site, record, nullptr);
}

// The native a site recalled, run on the arguments where they lie, the first on top under the record's
// operands; false, with nothing done, where the general call must take it.
[[gnu::always_inline]] static inline bool RunFoundNativeInPlace(CorePlayer* player, CallSite& site, ScriptObject* f,
                                                                Timeline* clip, ScriptObject* receiver,
                                                                uint32_t countWord, uint32_t depth, uint32_t onStack,
                                                                KeptNumbers* kept) {
    const uint8_t needs = site.direct;
    const ScriptValue* top = player->OperandStack()->Data() + (depth - onStack);
    const int32_t argc =
        ArgumentsInPlace(countWord, depth, onStack, top, (needs & DirectNeeds::kPrimitiveArguments) != 0);
    if (argc < 0) return false;
    int stores = kStoresPlain;
    if ((needs & DirectNeeds::kPlainArrayThis) && (stores = StoresArePlain(player, receiver)) == kStoresRunScript)
        return false;

    // Math on numbers reads them where they lie: no call record, no conversion that could run script.
    if (site.dispatcher == NativeMath && RunMathInPlace(player, site, top, argc, onStack, kept)) return true;

    // From here on this is the general call, less its look-up: this as it takes it (under the
    // caller's sandbox), operands and arguments off the stack, then the native.
    // Push and unshift append their elements when SetMember's walk for an inherited setter would find none.
    return RunNativeInPlace(player, site, f, clip, receiver, top, argc, onStack, kept,
                            site.dispatcher == NativeArray &&
                                (site.nativeIndex == kArrayPush || site.nativeIndex == kArrayUnshift) &&
                                stores == kStoresPlainRemembered);
}

bool CallNativeOnObjectInPlace(CorePlayer* player, Timeline* target, ScriptValue name, uint32_t countWord,
                               uint32_t objectWord, uint32_t onStack, CallSite& site, const uint8_t* record,
                               KeptNumbers* kept) {
    // Anything but an object that stands for no clip and starts the site's path is the general one's.
    ScriptObject* receiver = (objectWord & 7) == ScriptValue::kTagObject
                                 ? static_cast<ScriptObject*>(WordToPointer(objectWord & ~7u))
                                 : nullptr;
    if (receiver == nullptr || receiver != site.path.start || site.method != 1 || receiver->GetTimeline() != nullptr)
        return CallNativeInPlace(player, target, name, countWord, objectWord, onStack, site, record, kept);
    const uint8_t needs = site.direct;
    if (needs == 0 || site.site != record || player->scriptAbort || !player->scriptFastPaths) return false;
    ValueArray& stack = *player->OperandStack();
    const uint32_t depth = stack.Count();
    if (depth < onStack || (countWord & 7) != ScriptValue::kTagInteger || (receiver->flags & kObjectIsSuper)) return false;
    // At the limit the general call aborts the scripts.
    if (player->frameDepth >= player->scriptRecursionLimit || player->nativeNesting >= player->scriptRecursionLimit)
        return false;
    // The name a pool gives: an interned one, tested as CallNameInPlace tests it.
    if ((name.word & 7) != ScriptValue::kTagName || (name.word & ~7u) == 0 ||
        static_cast<const ScriptString*>(WordToPointer(name.word & ~7u))->length == 0)
        return false;
    ScriptObject* f = RecallCalleeFrom(player, site, receiver, name);
    if (f == nullptr) return false;
    const ScriptObjectExtension* extension = f->Extension();
    if (extension->nativeDispatcher != site.dispatcher || extension->nativeData.word != site.nativeIndex) return false;
    return RunFoundNativeInPlace(player, site, f, target, receiver, countWord, depth, onStack, kept);
}

bool CallNativeInPlace(CorePlayer* player, Timeline* target, ScriptValue name, uint32_t countWord,
                       uint32_t objectWord, uint32_t onStack, CallSite& site, const uint8_t* record,
                       KeptNumbers* kept) {
    if (IsPrimitiveStringWord(objectWord))
        return CallOnPrimitiveString(player, target, name, countWord, objectWord, onStack, site, record, kept);
    const uint8_t needs = site.direct;
    // A record calling a function (the site learned it so): no receiver.
    if (site.method == 0) {
        if (needs == 0 || site.site != record || player->scriptAbort || !player->scriptFastPaths) return false;
        return CallNativeFunctionInPlace(player, target, name, countWord, onStack, site, record, kept);
    }
    if (needs == 0 || site.site != record || player->scriptAbort || !player->scriptFastPaths) return false;
    ValueArray& stack = *player->OperandStack();
    const uint32_t depth = stack.Count();
    const bool clipWord = (objectWord & 7) == ScriptValue::kTagClip && (needs & DirectNeeds::kClipThis);
    if (depth < onStack || (countWord & 7) != ScriptValue::kTagInteger ||
        ((objectWord & 7) != ScriptValue::kTagObject && !clipWord) || (objectWord & ~7u) == 0)
        return false;
    // A non-empty name, tested in place: this runs on every call.
    if (!CallNameInPlace(player, &name)) return false;
    // At the limit the general call aborts the scripts.
    if (player->frameDepth >= player->scriptRecursionLimit || player->nativeNesting >= player->scriptRecursionLimit)
        return false;

    ScriptObject* receiver = ObjectOfWordInPlace(objectWord);
    if (receiver == nullptr || (clipWord && !IsOpenToRunningCode(player, receiver))) return false;
    if (receiver->flags & kObjectIsSuper) return false;
    Timeline* clip = receiver->GetTimeline() != nullptr ? receiver->GetTimeline() : target;
    ScriptObject* unusedScope = nullptr;
    ScriptObject* f = player->RecallCallee(site, record, receiver, clip, name, &unusedScope);
    if (f == nullptr) return false;
    const ScriptObjectExtension* extension = f->Extension();
    if (extension->nativeDispatcher != site.dispatcher || extension->nativeData.word != site.nativeIndex) return false;

    return RunFoundNativeInPlace(player, site, f, clip, receiver, countWord, depth, onStack, kept);
}

}  // namespace tvx
