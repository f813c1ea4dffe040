// The byte-code interpreter: runs the frames of the player's frame stack, block by block and
// record by record. Every record, payload and branch is checked against the block's own bytes.
#include <cfenv>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <new>

#include "core/GarbageCollector.h"
#include "core/MemoryHeap.h"
#include "sys/SystemClock.h"
#include "net/SecurityScope.h"
#include "player/CorePlayer.h"
#include "player/DisplayRoot.h"
#include "player/MovieStream.h"
#include "player/Timeline.h"
#include "script/ActionCodes.h"
#include "script/ActionList.h"
#include "script/ClipObject.h"
#include "script/ConstantPool.h"
#include "script/LookupVersionScope.h"
#include "script/ScopeEntry.h"
#include "script/ScriptActions.h"
#include "script/UrlActions.h"
#include "script/ScriptFrame.h"
#include "script/ScriptObject.h"
#include "script/ScriptOperators.h"

namespace tvx {

namespace {

constexpr int kMaxNestedRuns = 256;
constexpr int kLocalRegisterCount = 4;
constexpr int kMaxScopeChainLength = 16;

inline uint16_t ReadU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// The end of an if record at p that a comparison may fold in: its offset is the first two payload
// bytes and the record ends where its declared length says. Null when p is no whole if record.
inline const uint8_t* FoldableIfEnd(const uint8_t* p, const uint8_t* end) {
    if (end - p < 5 || p[0] != kActionIf) return nullptr;
    int32_t length = ReadU16(p + 1);
    if (length < 2 || length > end - (p + 3)) return nullptr;
    return p + 3 + length;
}

// At p, after a comparison: up to two nots and an if that can be folded into the record. Gives the
// test's inversion, the first action after the if and its target (the block's end when it leaves the block).
bool DecodeFoldedIf(const uint8_t* p, const uint8_t* begin, const uint8_t* end, uint8_t* invert,
                    const uint8_t** afterIf, const uint8_t** target) {
    for (int i = 0; i < 2 && p < end && *p == kActionNot; ++i, ++p) *invert ^= 1;
    *afterIf = FoldableIfEnd(p, end);
    if (*afterIf == nullptr) return false;
    const uint8_t* t = *afterIf + static_cast<int16_t>(ReadU16(p + 3));
    *target = t < begin || t > end ? end : t;
    return true;
}
inline uint32_t ReadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Scripts run with round-to-nearest whatever the caller had; restored on every way out.
class ScriptFpuMode {
public:
    ScriptFpuMode() : saved_(std::fegetround()) {
        if (saved_ != FE_TONEAREST) std::fesetround(FE_TONEAREST);
    }
    ~ScriptFpuMode() {
        if (saved_ != FE_TONEAREST) std::fesetround(saved_);
    }

private:
    int saved_;
};

}  // namespace

namespace {

// ---- the operand stack ----

inline void Push(CorePlayer* player, ScriptValue v) {
    player->PushValue(v);
}
inline ScriptValue Pop(CorePlayer* player) {
    ScriptValue v;
    player->PopValue(&v);
    return v;
}

ScriptValue* RegisterSlot(ActionContext& c, uint32_t number) {
    ScriptFrame* f = c.frame;
    if (f->registerCount > 0) return number < f->registerCount ? &f->registers.get()[number] : nullptr;
    return number < kLocalRegisterCount ? &c.localRegisters[number] : nullptr;
}

// A branch may only land inside the block; any other target ends the block.
void BranchFrom(ActionContext& c, const uint8_t* from, int16_t offset) {
    const uint8_t* target = from + offset;
    if (target < c.block->begin || target > c.end) {
        c.next = c.end;
        return;
    }
    c.next = target;
}

// ---- integer fast paths: operands read in place, the result written into the freed slot ----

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

bool AddIntegers(ValueArray& stack) {
    uint32_t n = stack.Count();
    if (n < 2) return false;
    ScriptValue* p = stack.Data() + n - 2;
    if (!IsSmallInt(p[0].word | p[1].word)) return false;
    int32_t sum = SmallIntOf(p[0].word) + SmallIntOf(p[1].word);
    if (sum < kSmallIntMin || sum > kSmallIntMax) return false;
    stack.Pop();
    p[0].word = SmallIntWord(sum);
    return true;
}

bool StepInteger(ValueArray& stack, int32_t delta) {
    uint32_t n = stack.Count();
    if (n < 1) return false;
    ScriptValue* p = stack.Data() + n - 1;
    if (!IsSmallInt(p->word)) return false;
    int32_t r = SmallIntOf(p->word) + delta;
    if (r < kSmallIntMin || r > kSmallIntMax) return false;
    p->word = SmallIntWord(r);
    return true;
}

bool LessIntegers(ActionContext& c, ValueArray& stack) {
    uint32_t n = stack.Count();
    if (n < 2) return false;
    ScriptValue* p = stack.Data() + n - 2;
    if (!IsSmallInt(p[0].word | p[1].word)) return false;
    int result = SmallIntOf(p[0].word) < SmallIntOf(p[1].word);
    stack.Pop();
    stack.Pop();
    PushBooleanResult(c, result);
    return true;
}

// ---- a push of two integers run together with the records that consume it ----

// The running frame's registers as the fast paths read them.
struct RegisterFile {
    ScriptValue* base;
    uint32_t count;
    bool traced;  // frame registers live in collector memory: stores report to the barrier
};

RegisterFile RegistersOf(ActionContext& c) {
    ScriptFrame* f = c.frame;
    if (f->registerCount > 0) return {f->registers.get(), f->registerCount, true};
    return {c.localRegisters, kLocalRegisterCount, false};
}

// The bytes a register (4) or 32-bit integer (7) push item takes; 0 for any other type.
inline int32_t IntegerItemSize(uint8_t type) {
    return type == 4 ? 2 : type == 7 ? 5 : 0;
}

// A push of two integer items (registers or literals) with the add, subtract or comparison after it,
// or of one item with an increment or decrement, and what that folds in (not, not, if after a
// comparison; store register and pop after arithmetic), decoded once per block run: loops meet the
// same records again and again.
// kStoreBranch is the step and test at the bottom of a loop: a sum stored in a register and left on
// the stack, a push of one more integer item, a comparison and an if, as in
//   push r1; increment; store register r1; push N; less; if top
// (the sum is always an add there: a subtracted literal is stored negated).
struct alignas(64) PairRecord {
    enum Form : uint8_t { kNotPair, kPushResult, kStore, kBranch, kStoreBranch, kLocalBranch, kLocalStep,
                        kLocalStepBranch, kVariableStore, kMemberStore };
    static constexpr uint8_t kLiteral = 0xFF;  // no register has this number

    const uint8_t* pos;   // the push record; with the generation, the key
    uint32_t generation;  // the block bounds it was decoded under
    uint8_t form;
    uint8_t code;    // kActionAdd (also increment, decrement), kActionSubtract, kActionLess,
                     // kActionGreater, kActionEquals or kActionStrictEquals; for kStoreBranch the
                     // comparison
    uint8_t invert;  // the comparison's result is negated by the folded nots
    uint8_t storeRegister;
    uint8_t registerA;  // kLiteral, or the register an item reads
    uint8_t registerB;
    uint8_t weight;  // actions counted for the records run together
    uint8_t registerC;  // kStoreBranch: the item compared with the sum
    uint32_t wordA;  // a literal's small-integer word; undefined for a register item
    uint32_t wordB;
    uint32_t wordC;
    const uint8_t* after;   // where the next record starts (for a branch: when not taken)
    const uint8_t* target;  // a taken branch's destination, already limited to the block
    // Where the records at after and target were last found, so that a loop goes from one pair to
    // the next without looking them up; checked like any cached record before use.
    PairRecord* nextAfter;
    PairRecord* nextTarget;
};
// kLocalBranch and kLocalStep work on a local variable named by a constant-pool entry (its index in
// wordA) instead of register A:
//   push name; getVariable; push item; comparison; [not [not]]; if     (kLocalBranch, item C)
//   push name, name; getVariable; increment|decrement; setVariable     (kLocalStep, the step in wordB)
// kLocalStepBranch is a kLocalStep, [a jump,] then a kLocalBranch on the same name: the step at the
// bottom of a loop and the test it goes back to, met once per turn instead of twice.
// kVariableStore and kMemberStore read a variable, or a member of the object in register A, named by
// a constant-pool entry (index in wordA) and move the value into a register:
//   push name; getVariable; storeRegister n; pop            (kVariableStore)
//   push register A, name; getMember; storeRegister n; pop  (kMemberStore)

static_assert(sizeof(PairRecord) == 64, "a record fills one cache line");

constexpr uint32_t kPairCacheSize = 256;
thread_local PairRecord pairCache[kPairCacheSize];
// A cached record is trusted for the block bounds it was read under, while the bytes stay the same:
// each block's bounds get a generation, kept until the code epoch moves (ForgetDecodedCode), so a
// function called again and again finds its records decoded.
thread_local uint32_t blockGeneration = 0;
thread_local uint32_t codeEpoch = 1;

struct BlockGeneration {
    const uint8_t* begin;
    int32_t size;
    uint32_t epoch;
    uint32_t generation;
};
constexpr uint32_t kBlockGenerations = 64;
thread_local BlockGeneration blockGenerations[kBlockGenerations];

inline PairRecord& PairCacheSlot(const uint8_t* pos) {
    // The records of one loop lie close together: their low address bits tell them apart.
    return pairCache[reinterpret_cast<uintptr_t>(pos) % kPairCacheSize];
}

uint32_t NextBlockGeneration() {
    if (++blockGeneration == 0) {
        // After a wrap old records could carry a live generation again.
        for (PairRecord& r : pairCache) r.pos = nullptr;
        for (BlockGeneration& g : blockGenerations) g.begin = nullptr;
        blockGeneration = 1;
    }
    return blockGeneration;
}

uint32_t GenerationOfBlock(const ActionBlock* block) {
    BlockGeneration& g = blockGenerations[(reinterpret_cast<uintptr_t>(block->begin) >> 4) % kBlockGenerations];
    if (g.begin == block->begin && g.size == block->size && g.epoch == codeEpoch) return g.generation;
    uint32_t generation = NextBlockGeneration();
    g = {block->begin, block->size, codeEpoch, generation};
    return generation;
}

// ---- the innermost activation's own variables ----

// Where a name's slot in a locals object was last found: trusted while the object keeps that table
// with no property added and the slot still holds the name.
struct LocalSlot {
    const ScriptObject* locals;
    const ScriptProperty* table;
    uint32_t used;
    uint32_t name;
    uint32_t index;
    bool writable;
};
constexpr uint32_t kLocalSlotCacheSize = 64;
thread_local LocalSlot localSlotCache[kLocalSlotCacheSize];

// Accessors, watches, read-only and the version marks make a read or write go the long way.
constexpr uint32_t kUnplainAttributes =
    kWatched | kReadOnly | kVisibleFrom6 | kVisibleFrom7 | kVisibleFrom8 | kVisibleBelow6;

// A name that is not empty and holds no path separator. A write of it may also skip the upkeep of
// handler masks and of __proto__ and __resolve when it starts with neither "on" nor "_".
bool IsPlainName(const uint16_t* text, bool* writable) {
    if (text == nullptr || text[0] == 0) return false;
    for (const uint16_t* p = text; *p != 0; ++p) {
        if (*p == ':' || *p == '.' || *p == '/') return false;
    }
    *writable = !(text[0] == 'o' && text[1] == 'n') && text[0] != '_';
    return true;
}

}  // namespace

ScriptObject* InnermostLocals(CorePlayer* player, const ScriptFrame* frame) {
    if (frame->kind == ScriptFrame::kQueued || frame->version4) return nullptr;
    ScriptObject* locals = frame->locals.get();
    const ScopeEntry* first = frame->scopeChain.get();
    if (locals == nullptr || first == nullptr || first->rangeStart != 0 || first->GetObject() != locals) return nullptr;
    if (locals->nativeKind == kNativeKindArray || frame != player->topFrame) return nullptr;
    return player->MayAccessObject(locals, 1) ? locals : nullptr;
}

ScriptProperty* FindLocalSlot(CorePlayer* player, ScriptObject* locals, uint32_t nameWord, bool forWrite) {
    if ((nameWord & 7) != ScriptValue::kTagName) return nullptr;
    uint32_t pointer = nameWord & ~7u;
    LocalSlot& cached = localSlotCache[((pointer >> 3) ^ (PointerToWord(locals) >> 4)) % kLocalSlotCacheSize];
    ScriptProperty* table = locals->Table();
    ScriptProperty* slot;
    if (cached.locals == locals && cached.table == table && cached.used == locals->used && cached.name == nameWord &&
        cached.index < locals->used && table[cached.index].NamePointer() == pointer) {
        slot = locals->Settled(&table[cached.index]);
    } else {
        ScriptValue name(nameWord);
        bool writable = false;
        if (!IsPlainName(name.GetWideText(), &writable)) return nullptr;
        // The lookup reads and writes of variables make: exact, or without case for older movies.
        slot = player->IsLookupCaseSensitive() ? locals->FindPropertyExact(name) : locals->FindProperty(name, false);
        if (slot == nullptr) return nullptr;
        // A slot found under another case of the name is used, never remembered.
        if (slot->NamePointer() == pointer)
            cached = {locals, table, locals->used, nameWord, static_cast<uint32_t>(slot - table), writable};
        if (forWrite && !writable) return nullptr;
        if (slot->GetFlags() & kUnplainAttributes) return nullptr;
        return slot;
    }
    if (forWrite && !cached.writable) return nullptr;
    if (slot->GetFlags() & kUnplainAttributes) return nullptr;
    return slot;
}

namespace {

// Reads a register or integer item; false for a literal outside the small-integer range.
bool DecodeIntegerItem(const uint8_t* p, uint8_t* number, uint32_t* word) {
    if (*p == 4) {
        *number = p[1];
        *word = ScriptValue::kUndefined;
        return true;
    }
    int32_t n = static_cast<int32_t>(ReadU32(p + 1));
    *number = PairRecord::kLiteral;
    *word = SmallIntWord(n);
    return n >= kSmallIntMin && n <= kSmallIntMax;
}

// A jump right after the records is taken with them (and counted): a loop's last step goes straight
// back to its test. Only one: a jump to itself must still pass the time check.
const uint8_t* FollowJump(const uint8_t* p, const uint8_t* begin, const uint8_t* end, uint8_t* weight) {
    if (end - p < 3 || p[0] != kActionJump) return p;
    int32_t length = ReadU16(p + 1);
    const uint8_t* next = p + 3 + length;
    if (length < 2 || length > end - (p + 3)) return p;
    const uint8_t* target = next + static_cast<int16_t>(ReadU16(p + 3));
    ++*weight;
    return target < begin || target > end ? end : target;
}

// After the sum at after: store register n (no pop), a push of one integer item, a comparison, up
// to two nots and an if. True when the record took that form (kStoreBranch).
bool DecodeStoreAndTest(PairRecord* r, const uint8_t* after, const uint8_t* begin, const uint8_t* end) {
    if (end - after < 3 || after[0] != kActionStoreRegister) return false;
    int32_t storeLength = ReadU16(after + 1);
    const uint8_t* push = after + 3 + storeLength;
    if (storeLength < 1 || storeLength >= end - (after + 3) || *push != kActionPush || end - push < 3) return false;
    int32_t pushLength = ReadU16(push + 1);
    const uint8_t* item = push + 3;
    if (pushLength < 2 || pushLength >= end - item || IntegerItemSize(item[0]) != pushLength) return false;
    const uint8_t* compare = item + pushLength;
    uint8_t code = *compare;
    if (code != kActionLess && code != kActionGreater && code != kActionEquals && code != kActionStrictEquals) return false;
    uint32_t addend = r->wordB;
    if (r->code == kActionSubtract) {
        // x - b runs as x + (-b): only for a literal whose negation is a small integer.
        if (r->registerB != PairRecord::kLiteral) return false;
        int32_t b = SmallIntOf(r->wordB);
        if (-b < kSmallIntMin || -b > kSmallIntMax) return false;
        addend = SmallIntWord(-b);
    }
    uint8_t registerC = 0;
    uint32_t wordC = 0;
    if (!DecodeIntegerItem(item, &registerC, &wordC)) return false;
    uint8_t invert = 0;
    const uint8_t* afterIf = nullptr;
    const uint8_t* target = nullptr;
    if (!DecodeFoldedIf(compare + 1, begin, end, &invert, &afterIf, &target)) return false;
    r->form = PairRecord::kStoreBranch;
    r->wordB = addend;
    r->code = code;
    r->invert = invert;
    r->storeRegister = after[3];
    r->registerC = registerC;
    r->wordC = wordC;
    // The store, then the push with its item and the comparison; the nots and the if are folded in.
    r->weight = static_cast<uint8_t>(r->weight + 4);
    r->after = afterIf;
    r->target = target;
    return true;
}

// After the push of a name, at next: getVariable, a push of one integer item, a comparison, up to
// two nots and an if. True, with the test filled in (the item in C), when they are there.
bool DecodeLocalTest(PairRecord* r, const uint8_t* next, const uint8_t* begin, const uint8_t* end) {
    if (next >= end || *next != kActionGetVariable) return false;
    const uint8_t* push = next + 1;
    if (end - push < 3 || *push != kActionPush) return false;
    int32_t pushLength = ReadU16(push + 1);
    const uint8_t* item = push + 3;
    if (pushLength < 2 || pushLength >= end - item || IntegerItemSize(item[0]) != pushLength) return false;
    uint8_t registerC = 0;
    uint32_t wordC = 0;
    if (!DecodeIntegerItem(item, &registerC, &wordC)) return false;
    const uint8_t* compare = item + pushLength;
    uint8_t code = *compare;
    if (code != kActionLess && code != kActionGreater && code != kActionEquals && code != kActionStrictEquals)
        return false;
    uint8_t invert = 0;
    const uint8_t* afterIf = nullptr;
    const uint8_t* target = nullptr;
    if (!DecodeFoldedIf(compare + 1, begin, end, &invert, &afterIf, &target)) return false;
    r->code = code;
    r->invert = invert;
    r->registerC = registerC;
    r->wordC = wordC;
    r->after = afterIf;
    r->target = target;
    return true;
}

// After a read at read (getVariable or getMember): storeRegister n; pop. Fills the store in and
// returns true when they are there.
bool DecodeReadStore(PairRecord* r, const uint8_t* read, uint8_t code, const uint8_t* begin, const uint8_t* end) {
    if (read >= end || *read != code) return false;
    const uint8_t* store = read + 1;
    if (end - store < 3 || *store != kActionStoreRegister) return false;
    int32_t length = ReadU16(store + 1);
    const uint8_t* pop = store + 3 + length;
    if (length < 1 || length >= end - (store + 3) || *pop != kActionPop) return false;
    r->storeRegister = store[3];
    r->after = FollowJump(pop + 1, begin, end, &r->weight);
    return true;
}

// The local-variable forms from a push whose first item is a constant-pool name (kLocalBranch,
// kLocalStep, kLocalStepBranch, kVariableStore); the record stays kNotPair for anything else.
void DecodeLocal(PairRecord* r, const uint8_t* payload, const uint8_t* next, const uint8_t* begin,
                 const uint8_t* end) {
    int32_t size = payload[0] == 8 ? 2 : 3;
    if (next - payload < size) return;
    uint32_t index = payload[0] == 8 ? payload[1] : ReadU16(payload + 1);
    const uint8_t* second = payload + size;
    if (second == next) {
        r->wordA = index;
        if (DecodeLocalTest(r, next, begin, end)) {
            r->form = PairRecord::kLocalBranch;
            r->weight = 6;  // push and its item, getVariable, push and its item, the comparison
            return;
        }
        r->weight = 4;  // push and its item, getVariable, the store (which takes its pop)
        if (DecodeReadStore(r, next, kActionGetVariable, begin, end)) r->form = PairRecord::kVariableStore;
        return;
    }
    // The same name twice, then getVariable, increment or decrement and setVariable.
    if (second + size != next || second[0] != payload[0] || std::memcmp(second, payload, static_cast<size_t>(size)) != 0)
        return;
    if (end - next < 3 || next[0] != kActionGetVariable || next[2] != kActionSetVariable) return;
    if (next[1] != kActionIncrement && next[1] != kActionDecrement) return;
    r->form = PairRecord::kLocalStep;
    r->code = kActionAdd;
    r->wordA = index;
    r->wordB = SmallIntWord(next[1] == kActionIncrement ? 1 : -1);
    r->weight = 6;  // push and its two items, getVariable, the step, setVariable
    r->after = FollowJump(next + 3, begin, end, &r->weight);
    // A push of the same name alone there starts the loop's test: taken with the step.
    const uint8_t* test = r->after;
    if (end - test < 3 + size || *test != kActionPush || ReadU16(test + 1) != size) return;
    if (std::memcmp(test + 3, payload, static_cast<size_t>(size)) != 0) return;
    // Filled in only when the whole test is there; otherwise the step alone stands.
    if (!DecodeLocalTest(r, test + 3 + size, begin, end)) return;
    r->form = PairRecord::kLocalStepBranch;
    r->weight = static_cast<uint8_t>(r->weight + 6);
}

// Decodes the records from the push at pos (payload to next) into the record; every byte it looks
// at lies inside the block, as the records run one by one would check.
void DecodePair(PairRecord* r, uint32_t generation, const uint8_t* pos, const uint8_t* payload,
                const uint8_t* next, const uint8_t* begin, const uint8_t* end) {
    r->pos = pos;
    r->generation = generation;
    r->form = PairRecord::kNotPair;
    r->nextAfter = nullptr;
    r->nextTarget = nullptr;
    r->target = nullptr;  // no branch: the lane never takes an after for a target
    if (next - payload < 2 || next >= end) return;
    if (payload[0] == 8 || payload[0] == 9) {
        DecodeLocal(r, payload, next, begin, end);
        return;
    }
    int32_t firstSize = IntegerItemSize(payload[0]);
    if (firstSize == 0 || next - payload < firstSize) return;
    if (payload[0] == 4 && next - payload >= 4 && (payload[2] == 8 || payload[2] == 9)) {
        // A register and a constant-pool name, read as a member.
        int32_t nameSize = payload[2] == 8 ? 2 : 3;
        if (payload + 2 + nameSize != next) return;
        r->registerA = payload[1];
        r->wordA = payload[2] == 8 ? payload[3] : ReadU16(payload + 3);
        r->weight = 5;  // push and its two items, getMember, the store
        if (DecodeReadStore(r, next, kActionGetMember, begin, end)) r->form = PairRecord::kMemberStore;
        return;
    }
    if (!DecodeIntegerItem(payload, &r->registerA, &r->wordA)) return;
    uint8_t code = *next;
    if (payload + firstSize == next) {
        // One item: an increment or decrement after it is an add of 1 or -1 (the same integer path).
        if (code != kActionIncrement && code != kActionDecrement) return;
        r->registerB = PairRecord::kLiteral;
        r->wordB = SmallIntWord(code == kActionIncrement ? 1 : -1);
        code = kActionAdd;
    } else {
        const uint8_t* second = payload + firstSize;
        if (next - second < 2) return;
        int32_t secondSize = IntegerItemSize(second[0]);
        if (secondSize == 0 || second + secondSize != next) return;
        if (!DecodeIntegerItem(second, &r->registerB, &r->wordB)) return;
    }
    const uint8_t* after = next + 1;
    r->code = code;
    r->invert = 0;
    r->registerC = PairRecord::kLiteral;
    r->wordC = ScriptValue::kUndefined;
    // The push, its items and the operator, as the records one by one count them; folded records are
    // not counted.
    r->weight = static_cast<uint8_t>(2 + (payload + firstSize == next ? 1 : 2));
    switch (code) {
        case kActionAdd:
        case kActionSubtract:
            if (DecodeStoreAndTest(r, after, begin, end)) return;
            // store register n; pop: the result moves into the register.
            if (end - after >= 3 && after[0] == kActionStoreRegister) {
                int32_t length = ReadU16(after + 1);
                const uint8_t* pop = after + 3 + length;
                if (length >= 1 && length < end - (after + 3) && *pop == kActionPop) {
                    r->form = PairRecord::kStore;
                    r->storeRegister = after[3];
                    ++r->weight;  // the store, which takes its pop
                    r->after = FollowJump(pop + 1, begin, end, &r->weight);
                    return;
                }
            }
            r->form = PairRecord::kPushResult;
            r->after = FollowJump(after, begin, end, &r->weight);
            return;
        case kActionLess:
        case kActionGreater:
        case kActionEquals:
        case kActionStrictEquals:
            // The comparison's own folding: up to two nots, then an if taken as a branch.
            if (after < end && *after == kActionNot) {
                r->invert ^= 1;
                ++after;
                if (after < end && *after == kActionNot) {
                    r->invert ^= 1;
                    ++after;
                }
            }
            if (const uint8_t* afterIf = FoldableIfEnd(after, end)) {
                const uint8_t* target = afterIf + static_cast<int16_t>(ReadU16(after + 3));
                r->form = PairRecord::kBranch;
                r->after = afterIf;
                r->target = target < begin || target > end ? end : target;
                return;
            }
            r->form = PairRecord::kPushResult;
            r->after = FollowJump(after, begin, end, &r->weight);
            return;
        default:
            return;
    }
}

// Runs a decoded pair when both items hold small integers and every record keeps to its integer
// path; stack, registers, branch and action count end as the records one by one leave them. Null,
// with nothing done, otherwise, or when the count would reach the time check (room: actions left
// before it) inside the records. The caller guarantees no ranged scope needs trimming in between.
const uint8_t* RunPair(const PairRecord& r, CorePlayer* player, const RegisterFile& registers,
                       uint32_t room) {
    if (r.form == PairRecord::kNotPair || r.weight > room) return nullptr;
    uint32_t a = r.registerA < registers.count ? registers.base[r.registerA].word : r.wordA;
    uint32_t b = r.registerB < registers.count ? registers.base[r.registerB].word : r.wordB;
    if (!IsSmallInt(a | b)) return nullptr;
    int32_t x = SmallIntOf(a);
    int32_t y = SmallIntOf(b);
    uint32_t result;
    if (r.form == PairRecord::kStoreBranch) {
        int32_t sum = x + y;
        if (sum < kSmallIntMin || sum > kSmallIntMax || r.storeRegister >= registers.count) return nullptr;
        ScriptValue* slot = &registers.base[r.storeRegister];
        uint32_t old = slot->word & 7;
        if (old == ScriptValue::kTagObject || old == ScriptValue::kTagCell) return nullptr;
        uint32_t sumWord = SmallIntWord(sum);
        // The item is read after the store: it may be the stored register.
        uint32_t w = r.registerC == r.storeRegister ? sumWord
                     : r.registerC < registers.count ? registers.base[r.registerC].word
                                                     : r.wordC;
        if (!IsSmallInt(w)) return nullptr;
        if (registers.traced) BarrierForField(slot, sumWord);
        slot->word = sumWord;
        int32_t z = SmallIntOf(w);
        int truth = (r.code == kActionLess ? sum < z : r.code == kActionGreater ? z < sum : sum == z) ^ r.invert;
        return truth ? r.target : r.after;
    }
    if (r.code == kActionAdd || r.code == kActionSubtract) {
        int32_t sum = r.code == kActionAdd ? x + y : x - y;
        if (sum < kSmallIntMin || sum > kSmallIntMax) return nullptr;
        result = SmallIntWord(sum);
        if (r.form == PairRecord::kStore) {
            if (r.storeRegister >= registers.count) return nullptr;
            ScriptValue* slot = &registers.base[r.storeRegister];
            uint32_t old = slot->word & 7;
            if (old == ScriptValue::kTagObject || old == ScriptValue::kTagCell) return nullptr;
            if (registers.traced) BarrierForField(slot, result);
            slot->word = result;
            return r.after;
        }
    } else {
        int truth = (r.code == kActionLess ? x < y : r.code == kActionGreater ? y < x : x == y) ^ r.invert;
        if (r.form == PairRecord::kBranch) {
            // A branch, not a select: the next records need not wait for the operands.
            if (__builtin_expect(truth, 1)) {
                return r.target;
            }
            return r.after;
        }
        result = truth ? ScriptValue::kTrue : ScriptValue::kFalse;
    }
    if (!player->PushValue(ScriptValue(result))) return nullptr;  // the scripts stop
    return r.after;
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

// The name a constant-pool entry holds; an index past the names the record held reads the empty
// name after them. Undefined without a pool or past its end.
uint32_t LanePoolName(const FastLane& lane, uint32_t index) {
    const ConstantPool* pool = lane.pool;
    if (pool == nullptr || index >= pool->count) return ScriptValue::kUndefined;
    return pool->entries[index < pool->stored ? index : pool->stored].word;
}

// The slot of the variable named by a pool entry: the frame's own local, or for a read one found
// through a remembered path.
[[gnu::noinline]] ScriptProperty* FindLaneLocalSlot(FastLane& lane, uint32_t index, bool forWrite) {
    uint32_t name = LanePoolName(lane, index);
    // Locals kept in the frame are read by the general action, which knows them.
    if ((name & 7) != ScriptValue::kTagName || lane.frame->localsInFrame != 0) return nullptr;
    if (!lane.localsKnown) {
        lane.locals = InnermostLocals(lane.player, lane.frame);
        lane.localsKnown = true;
    }
    ScriptProperty* slot = lane.locals != nullptr ? FindLocalSlot(lane.player, lane.locals, name, false) : nullptr;
    bool writable = false;
    if (slot != nullptr) {
        writable = FindLocalSlot(lane.player, lane.locals, name, true) != nullptr;
    } else if (!forWrite) {
        slot = lane.player->RecallVariableEntry(lane.target, ScriptValue(name));
    }
    if (slot == nullptr) return nullptr;
    lane.slots[lane.nextSlot++ & 3] = {index, writable, nullptr, slot};
    return forWrite && !writable ? nullptr : slot;
}

inline ScriptProperty* LaneLocalSlot(FastLane& lane, uint32_t index, bool forWrite) {
    for (const LaneSlot& known : lane.slots) {
        if (known.index == index && known.object == nullptr) return forWrite && !known.writable ? nullptr : known.slot;
    }
    return FindLaneLocalSlot(lane, index, forWrite);
}

// The slot of the member named by a pool entry of the object, found through a remembered path.
[[gnu::noinline]] ScriptProperty* FindLaneMemberSlot(FastLane& lane, uint32_t index, const ScriptObject* object) {
    uint32_t name = LanePoolName(lane, index);
    if ((name & 7) != ScriptValue::kTagName) return nullptr;
    ScriptProperty* slot =
        lane.player->RecallMemberEntry(const_cast<ScriptObject*>(object), ScriptValue(name), lane.exactMembers);
    if (slot == nullptr) return nullptr;
    lane.slots[lane.nextSlot++ & 3] = {index, false, object, slot};
    return slot;
}

inline ScriptProperty* LaneMemberSlot(FastLane& lane, uint32_t index, const ScriptObject* object) {
    for (const LaneSlot& known : lane.slots) {
        if (known.index == index && known.object == object) return known.slot;
    }
    return FindLaneMemberSlot(lane, index, object);
}

// Runs kVariableStore or kMemberStore when the read reaches a plain slot and the store needs no
// counting (neither the value nor the register's old value is an object); null, with nothing done,
// otherwise.
const uint8_t* RunRead(const PairRecord& r, FastLane& lane, uint32_t room) {
    if (r.weight > room) return nullptr;
    const RegisterFile& registers = lane.registers;
    if (r.storeRegister >= registers.count) return nullptr;
    ScriptProperty* slot;
    if (r.form == PairRecord::kVariableStore) {
        slot = LaneLocalSlot(lane, r.wordA, false);
    } else {
        if (r.registerA >= registers.count) return nullptr;
        uint32_t holder = registers.base[r.registerA].word;
        if ((holder & 7) != ScriptValue::kTagObject || (holder & ~7u) == 0) return nullptr;
        slot = LaneMemberSlot(lane, r.wordA, static_cast<const ScriptObject*>(WordToPointer(holder & ~7u)));
    }
    if (slot == nullptr) return nullptr;
    uint32_t value = slot->value.word;
    if ((value & 7) == ScriptValue::kTagCell) value = slot->value.ResolvedWord();
    ScriptValue* target = &registers.base[r.storeRegister];
    uint32_t newTag = value & 7;
    uint32_t oldTag = target->word & 7;
    if (newTag == ScriptValue::kTagObject || newTag == ScriptValue::kTagCell || oldTag == ScriptValue::kTagObject ||
        oldTag == ScriptValue::kTagCell)
        return nullptr;
    // Small integers and the special values refer to nothing the collector traces.
    if (registers.traced && newTag != ScriptValue::kTagInteger && newTag != ScriptValue::kTagSpecial)
        BarrierForField(target, value);
    target->word = value;
    return r.after;
}

// Runs a decoded local-variable form when the name reaches a plain slot holding a small integer (the
// frame's own local; for a test, also a variable found through a remembered path), and every record
// keeps to its integer path; null, with nothing done, otherwise, or when the count would reach the
// time check inside the records.
const uint8_t* RunLocal(const PairRecord& r, FastLane& lane, uint32_t room) {
    if (r.weight > room) return nullptr;
    bool steps = r.form != PairRecord::kLocalBranch;
    ScriptProperty* slot = LaneLocalSlot(lane, r.wordA, steps);
    if (slot == nullptr) return nullptr;
    uint32_t a = slot->value.word;
    if (!IsSmallInt(a)) return nullptr;
    int32_t x = SmallIntOf(a);
    uint32_t word = a;
    if (steps) {
        x += SmallIntOf(r.wordB);
        if (x < kSmallIntMin || x > kSmallIntMax) return nullptr;
        word = SmallIntWord(x);
        // A small integer refers to no object: the store needs no write barrier.
        if (r.form == PairRecord::kLocalStep) {
            slot->value.word = word;
            return r.after;
        }
    }
    const RegisterFile& registers = lane.registers;
    uint32_t b = r.registerC < registers.count ? registers.base[r.registerC].word : r.wordC;
    if (!IsSmallInt(b)) return nullptr;
    if (steps) {
        // Stored only once the test is known to keep to its integer path: null means nothing done.
        slot->value.word = word;
    }
    int32_t y = SmallIntOf(b);
    int truth = (r.code == kActionLess ? x < y : r.code == kActionGreater ? y < x : x == y) ^ r.invert;
    return truth ? r.target : r.after;
}

// Runs records from pos while they are pairs and jumps that keep to the integer paths and do not
// reach the time check; returns the first record it left for the general loop (pos itself when it
// ran none). The caller guarantees that nothing needs looking at between records.
const uint8_t* RunFastLane(FastLane& lane, const uint8_t* pos) {
    const uint8_t* const end = lane.end;
    const uint32_t generation = lane.generation;
    uint32_t counter = lane.counter;
    PairRecord* known = nullptr;  // the record the step before expects at pos
    PairRecord** link = nullptr;  // where the step before keeps it
    while (true) {
        PairRecord* record = known;
        if (record == nullptr || record->pos != pos || record->generation != generation) {
            record = &PairCacheSlot(pos);
            if (record->pos != pos || record->generation != generation) {
                if (end - pos < 3) break;
                int32_t length = ReadU16(pos + 1);
                const uint8_t* payload = pos + 3;
                if (length > end - payload) break;
                const uint8_t* next = payload + length;
                if (*pos == kActionJump) {
                    if (length < 2 || counter == 0xFFFF) break;
                    const uint8_t* target = next + static_cast<int16_t>(ReadU16(payload));
                    ++counter;
                    pos = target < lane.begin || target > end ? end : target;
                    known = nullptr;
                    link = nullptr;
                    continue;
                }
                if (*pos != kActionPush) break;
                DecodePair(record, generation, pos, payload, next, lane.begin, end);
            }
            if (link != nullptr) *link = record;
        }
        const uint8_t* after;
        uint8_t form = record->form;
        uint8_t weight;
        const uint8_t* target;
        if (form == PairRecord::kNotPair) break;
        if (form >= PairRecord::kVariableStore) {
            after = RunRead(*record, lane, 0xFFFF - counter);
            weight = record->weight;
            target = nullptr;
        } else if (form >= PairRecord::kLocalBranch) {
            // A local's slot lies in collector memory, never in the record: no copy needed.
            after = RunLocal(*record, lane, 0xFFFF - counter);
            weight = record->weight;
            target = record->target;
        } else {
            // A copy: the register and stack stores below cannot be taken for stores into it.
            const PairRecord pair = *record;
            after = RunPair(pair, lane.player, lane.registers, 0xFFFF - counter);
            weight = pair.weight;
            target = pair.target;
        }
        if (after == nullptr) break;
        counter += weight;
        link = after == target ? &record->nextTarget : &record->nextAfter;
        known = *link;
        pos = after;
    }
    lane.counter = counter;
    return pos;
}

// ---- push, constant pool, registers, branches ----

// The word a push of exactly one register, small integer literal or constant-pool entry pushes.
inline bool SingleItemWord(ActionContext& c, const uint8_t* payload, const uint8_t* end, uint32_t* word) {
    int32_t length = static_cast<int32_t>(end - payload);
    uint8_t type = length >= 2 ? payload[0] : 0xFF;
    if (type == 4 && length == 2) {
        ScriptValue* slot = RegisterSlot(c, payload[1]);
        *word = slot != nullptr ? slot->word : ScriptValue::kUndefined;
        return true;
    }
    if (type == 7 && length == 5) {
        int32_t n = static_cast<int32_t>(ReadU32(payload + 1));
        if (n < kSmallIntMin || n > kSmallIntMax) return false;
        *word = SmallIntWord(n);
        return true;
    }
    if ((type == 8 && length == 2) || (type == 9 && length == 3)) {
        uint32_t index = type == 8 ? payload[1] : ReadU16(payload + 1);
        ScriptValue v;
        if (ConstantPool* pool = c.frame->constantPool.get()) pool->Get(index, &v);
        *word = v.word;
        return true;
    }
    return false;
}

// The operands a push gives the call record right after it.
struct CallOperands {
    ScriptValue name;
    uint32_t countWord;
    uint32_t objectWord;
    uint32_t items;
};

// A push of exactly a call's operands: the count (a literal or register), for a method the object
// (a register), and the name (a constant-pool entry); read as the push would read them. False for
// any other push.
bool DecodeCallPush(ActionContext& c, const uint8_t* payload, const uint8_t* end, bool method, CallOperands* out) {
    const uint8_t* p = payload;
    if (end - p < 2) return false;
    if (*p == 7) {
        if (end - p < 5) return false;
        int32_t n = static_cast<int32_t>(ReadU32(p + 1));
        if (n < kSmallIntMin || n > kSmallIntMax) return false;
        out->countWord = SmallIntWord(n);
        p += 5;
    } else if (*p == 4) {
        ScriptValue* slot = RegisterSlot(c, p[1]);
        out->countWord = slot != nullptr ? slot->word : ScriptValue::kUndefined;
        p += 2;
    } else {
        return false;
    }
    out->objectWord = 0;
    if (method) {
        if (end - p < 2 || *p != 4) return false;
        ScriptValue* slot = RegisterSlot(c, p[1]);
        out->objectWord = slot != nullptr ? slot->word : ScriptValue::kUndefined;
        p += 2;
    }
    if (end - p < 2 || (*p != 8 && *p != 9)) return false;
    uint32_t width = *p == 8 ? 1 : 2;
    if (static_cast<uint32_t>(end - p) != 1 + width) return false;
    uint32_t index = *p == 8 ? p[1] : ReadU16(p + 1);
    out->name = ScriptValue();
    if (ConstantPool* pool = c.frame->constantPool.get()) pool->Get(index, &out->name);
    out->items = method ? 3 : 2;
    return true;
}

void PushText(ActionContext& c, const uint8_t* start, const uint8_t* limit, const uint8_t** after) {
    const uint8_t* p = start;
    while (p < limit && *p != 0) ++p;
    ScriptValue v;
    if (p < limit) {
        v.SetString(c.player, reinterpret_cast<const char*>(start), c.version);
        *after = p + 1;
    } else {
        // No terminator inside the record: the text is cut at its end.
        size_t length = static_cast<size_t>(p - start);
        char* copy = static_cast<char*>(AllocateMemory(length + 1));
        if (copy != nullptr) {
            std::memcpy(copy, start, length);
            copy[length] = 0;
            v.SetString(c.player, copy, c.version);
            FreeMemory(copy);
        }
        *after = limit;
    }
    Push(c.player, v);
}

void ActionPush(ActionContext& c) {
    const uint8_t* p = c.payload;
    const uint8_t* limit = c.payload + c.payloadLength;
    CorePlayer* player = c.player;
    while (p < limit) {
        if (player->scriptAbort) return;  // a push that failed stops the record too
        // Every item counts toward the time check as an action would: one record can push thousands.
        if (++player->actionCounter == 0) player->CheckScriptTimeout();
        uint8_t type = *p++;
        size_t left = static_cast<size_t>(limit - p);
        ScriptValue v;
        switch (type) {
            case 0:
                PushText(c, p, limit, &p);
                continue;
            case 1: {
                if (left < 4) return;
                uint32_t bits = ReadU32(p);
                float f;
                std::memcpy(&f, &bits, sizeof f);
                v.SetNumber(static_cast<double>(f), player);
                p += 4;
                break;
            }
            case 2:
                v.SetNull();
                break;
            case 3:
                break;
            case 4: {
                if (left < 1) return;
                ScriptValue* slot = RegisterSlot(c, *p++);
                if (slot != nullptr) v = *slot;
                break;
            }
            case 5:
                if (left < 1) return;
                v.SetBool(*p++ != 0);
                break;
            case 6: {
                if (left < 8) return;
                uint64_t bits = (static_cast<uint64_t>(ReadU32(p)) << 32) | ReadU32(p + 4);
                double d;
                std::memcpy(&d, &bits, sizeof d);
                v.SetNumber(d, player);
                p += 8;
                break;
            }
            case 7: {
                if (left < 4) return;
                int32_t n = static_cast<int32_t>(ReadU32(p));
                if (n >= kSmallIntMin && n <= kSmallIntMax) {
                    v.word = SmallIntWord(n);
                } else {
                    v.SetInt(n, player);
                }
                p += 4;
                break;
            }
            case 8:
            case 9: {
                size_t width = type == 8 ? 1 : 2;
                if (left < width) return;
                uint32_t index = type == 8 ? *p : ReadU16(p);
                p += width;
                if (ConstantPool* pool = c.frame->constantPool.get()) pool->Get(index, &v);
                break;
            }
            default:
                continue;  // an unknown type byte is passed over by itself
        }
        Push(player, v);
    }
}

void ActionConstantPool(ActionContext& c) {
    // A record inside the data of the clip's movie is parsed once: its pool is kept by the movie.
    MovieStream* movie = c.block->timeline != nullptr ? c.block->timeline->rootMovie : nullptr;
    const uint8_t* data = movie != nullptr ? movie->Buffer() : nullptr;
    bool inMovie = data != nullptr && c.current >= data && c.current < data + movie->bytesLoaded;
    int32_t offset = inMovie ? static_cast<int32_t>(c.current - data) : -1;
    if (inMovie && movie->poolCache != nullptr) {
        if (ConstantPool* cached = movie->poolCache->Find(offset)) {
            c.frame->SetConstantPool(cached);
            return;
        }
    }
    uint32_t n = ConstantPool::StoredCountOf(c.payload, c.payloadLength);
    ConstantPool* pool = ConstantPool::Create(c.player->GetCollector(), n);
    if (pool != nullptr) {
        pool->Load(c.payload, c.payloadLength, c.version, c.player);
        if (inMovie) {
            if (movie->poolCache == nullptr) movie->poolCache = new ConstantPoolCache(c.player);
            if (movie->poolCache != nullptr) movie->poolCache->Add(offset, pool);
        }
    }
    c.frame->SetConstantPool(pool);
}

void ActionStoreRegister(ActionContext& c) {
    if (c.payloadLength < 1) return;
    ScriptValue* slot = RegisterSlot(c, c.payload[0]);
    if (slot == nullptr) return;
    ValueArray& stack = *c.player->OperandStack();
    ScriptValue top = stack.Count() > 0 ? stack.Data()[stack.Count() - 1] : ScriptValue();
    if (c.frame->registerCount > 0) BarrierForField(slot, top.word);
    // Only objects are counted: other words are copied as they are.
    if (((top.word & 7) == ScriptValue::kTagObject || (top.word & 7) == ScriptValue::kTagCell) ||
        ((slot->word & 7) == ScriptValue::kTagObject || (slot->word & 7) == ScriptValue::kTagCell)) {
        slot->Assign(&top);
    } else {
        slot->word = top.word;
    }
    // A store followed by a pop moves the value: the pop is consumed without running or counting.
    if (c.next < c.end && *c.next == kActionPop) {
        c.player->DropValue();
        ++c.next;
    }
}

void ActionIf(ActionContext& c) {
    ScriptValue condition = Pop(c.player);
    if (c.payloadLength < 2) return;
    if (c.player->ValueToBoolean(condition)) BranchFrom(c, c.next, static_cast<int16_t>(ReadU16(c.payload)));
}


}  // namespace

// ---- the boolean result rule shared by the comparisons ----

void PushBooleanResult(ActionContext& c, int result) {
    if (result < 0) {
        Push(c.player, ScriptValue());
        return;
    }
    const uint8_t* p = c.next;
    // Up to two following not actions are folded in; consumed records must lie inside the block.
    if (p < c.end && *p == kActionNot) {
        result = !result;
        ++p;
        if (p < c.end && *p == kActionNot) {
            result = !result;
            ++p;
        }
    }
    if (const uint8_t* afterIf = FoldableIfEnd(p, c.end)) {
        c.next = afterIf;
        if (result) BranchFrom(c, afterIf, static_cast<int16_t>(ReadU16(p + 3)));
        return;
    }
    c.next = p;
    ScriptValue v;
    v.SetBool(result);
    Push(c.player, v);
}

// ---- operand stack services ----

bool CorePlayer::UsesVersion4Rules() const {
    return topFrame != nullptr && topFrame->version4 != 0;
}

bool CorePlayer::IsVersion6OrLater() const {
    return topFrame == nullptr || topFrame->version >= 6;
}

// ---- frames and lists ----

// The lists live in the display root when one is attached (the timelines queue there); a player
// without one keeps its own. The construct list is always the player's.
ActionList* CorePlayer::InitList() {
    return display != nullptr ? &display->initActions : &ownLists_[0];
}
ActionList* CorePlayer::ConstructList() {
    return &ownLists_[1];
}
ActionList* CorePlayer::MainList() {
    return display != nullptr ? &display->mainActions : &ownLists_[2];
}
ActionList* CorePlayer::DeferredList() {
    return display != nullptr ? &display->secondActions : &ownLists_[3];
}

void CorePlayer::ReleaseActionLists() {
    while (topFrame != nullptr) {
        ScriptFrame* f = topFrame;
        topFrame = f->next.get();
        delete f;
    }
    frameDepth = 0;
    while (spareFrameCount > 0) delete spareFrames[--spareFrameCount];
    for (ActionList& list : ownLists_) list.Clear();
}

void CorePlayer::ResetActionQueues() {
    // A new movie starts with open queues: the busy flags an abort set are lifted with the abort flag.
    scriptAbort = false;
    pendingCompletion = 0;
    for (ActionList* list : {InitList(), ConstructList(), MainList(), DeferredList()}) {
        list->Clear();
        list->busy = false;
    }
}

bool CorePlayer::QueueClipActions(const uint8_t* code, int32_t size, Timeline* clip) {
    return MainList()->QueueActions(this, code, size, reinterpret_cast<uintptr_t>(code), clip, -1, nullptr);
}

void CorePlayer::CancelClipActions(Timeline* clip) {
    for (ActionList* list : {InitList(), ConstructList(), MainList(), DeferredList()})
        list->CancelClip(clip, false);
    for (ScriptFrame* f = topFrame; f != nullptr; f = f->next.get()) {
        // Actions told to target a clip that is gone have no target, rather than the block's own.
        if (f->target == clip) f->target = nullptr;
        if (f->thisClip == clip) f->thisClip = nullptr;
        if (f->ownsStorage && f->list != nullptr) f->list->CancelClip(clip, false);
    }
}

bool CorePlayer::ScheduleActionLists() {
    if (scriptAbort) return false;
    bool pushed = false;
    ActionList* mainList = MainList();
    ActionList* constructList = ConstructList();
    ActionList* initList = InitList();
    ActionList* topList = topFrame != nullptr ? topFrame->list : nullptr;
    if ((topFrame == nullptr || topList == mainList) && !constructList->IsEmpty()) {
        ScriptFrame* f = ScriptFrame::Create(this);
        if (f == nullptr) return false;
        f->ownsStorage = 0;
        f->list = constructList;
        PushFrame(f);
        pushed = true;
        topList = constructList;
    }
    if ((topFrame == nullptr || topList == mainList || topList == constructList) && !initList->IsEmpty()) {
        ScriptFrame* f = ScriptFrame::Create(this);
        if (f == nullptr) return false;
        f->ownsStorage = 0;
        f->list = initList;
        PushFrame(f);
        return true;
    }
    return pushed;
}

void CorePlayer::PushFrame(ScriptFrame* frame) {
    StoreGcPointer(&frame->next, topFrame);
    topFrame = frame;
    ++frameDepth;
}

void CorePlayer::PopFrame() {
    ScriptFrame* f = topFrame;
    if (f == nullptr) return;
    topFrame = f->next.get();
    --frameDepth;
    if (!ScriptFrame::DisposePlain(f)) ScriptFrame::Dispose(f);
    runningVersion = topFrame != nullptr ? topFrame->version : 0;
    if (topFrame != nullptr) return;
    // Safe point: objects only the operand stack holds survive the reap.
    for (uint32_t i = 0; i < operands_->Count(); ++i) {
        if (ScriptObject* o = operands_->Data()[i].GetObjectPointer()) AddObjectRef(o);
    }
    GetCollector()->ReapZeroCountTable();
    for (uint32_t i = 0; i < operands_->Count(); ++i) {
        if (ScriptObject* o = operands_->Data()[i].GetObjectPointer()) ReleaseObjectRef(o);
    }
}

ScopeEntry* CorePlayer::PushScope(ScriptObject* object, ScopeEntry* chain, uint32_t start, uint32_t end) {
    int length = 0;
    for (ScopeEntry* e = chain; e != nullptr; e = e->Next()) {
        if (++length >= kMaxScopeChainLength) return chain;  // the chain keeps its 16 entries
    }
    return ScopeEntry::Create(object, chain, start, end);
}

// ---- one block ----

namespace {

// Scope ranges are positions within the running block, counted from 1 so that 0 means no range.
uint32_t CodePosition(const ActionBlock* block, const uint8_t* p) {
    return static_cast<uint32_t>(p - block->begin) + 1;
}

// "this" in the frame's locals is a reference to the clip the block belongs to, hidden from enumeration.
void StoreThis(CorePlayer* player, ScriptFrame* frame, Timeline* clip) {
    frame->thisClip = clip;
    ScriptObject* locals = frame->locals.get();
    ClipObject* object = clip->GetRootObject();
    if (locals == nullptr || object == nullptr) return;
    ScriptValue reference;
    reference.SetObject(object);
    locals->SetMember(player->Names().Standard().thisName, reference, kDontEnum);
}

// Code run by the last general action may have taken frame code's "this" away.
inline bool NeedsThisStored(const ScriptFrame* frame, const ActionBlock* block) {
    return frame->kind == ScriptFrame::kQueued && block->timeline != nullptr && block->timeline != frame->thisClip;
}

int BlockVersion(CorePlayer* player, ActionBlock* block) {
    if (block->timeline != nullptr) return block->timeline->GetVersion();
    return player->CurrentVersion();
}

// Every 65,536 actions the run time is checked.
// Marking moves on as memory is taken; a long run that takes none moves it on here too, or every
// store into a frame or object would pay the marking barrier until the run ends.
uint32_t CountedToLimit(CorePlayer* player) {
    player->actionCounter = 0;
    player->CheckScriptTimeout();
    GarbageCollector* collector = player->GetCollector();
    if (collector != nullptr && collector->IsMarking() && !collector->IsCollecting()) collector->IncrementalMarkStep(1);
    return player->actionCounter;
}

// The version a block runs under, given to its frame and the player.
int EnterVersion(CorePlayer* player, ScriptFrame* frame, ActionBlock* block) {
    int version = BlockVersion(player, block);
    frame->version = static_cast<uint8_t>(version);
    frame->version4 = version < 5 && frame->kind == ScriptFrame::kQueued;
    player->runningVersion = frame->version;
    return version;
}

// Frame code's "this" and, the first time, its scope chain.
[[gnu::noinline]] void PrepareQueuedFrame(CorePlayer* player, ScriptFrame* frame, ActionBlock* block) {
    if (block->timeline != nullptr) StoreThis(player, frame, block->timeline);
    if (!frame->scopeChain) {
        // Names are looked up in the locals, then the clip, then _global.
        ScopeEntry* chain = nullptr;
        if (ScriptObject* global = player->GetGlobalObject(true)) chain = player->PushScope(global, chain, 0, 0);
        ClipObject* clipObject = block->timeline != nullptr ? block->timeline->GetRootObject() : nullptr;
        if (clipObject != nullptr) chain = player->PushScope(clipObject, chain, 0, 0);
        if (frame->locals) chain = player->PushScope(frame->locals.get(), chain, 0, 0);
        frame->SetScopeChain(chain);
    }
}

// What a frame needs before its block's records run: its locals, "this" and scope chain for frame
// code, and its target unless the block goes on where the frame was.
inline void PrepareFrame(CorePlayer* player, ScriptFrame* frame, ActionBlock* block, bool keepTarget) {
    if (frame->localsInObject && !frame->locals) frame->EnsureLocals();
    if (frame->kind == ScriptFrame::kQueued) PrepareQueuedFrame(player, frame, block);
    if (!keepTarget) {
        frame->targetSet = 0;
        frame->target = nullptr;
    }
}

MovieStream* GoverningMovie(CorePlayer* player, const ActionBlock* block) {
    return block->timeline != nullptr ? block->timeline->rootMovie : player->rootLevel;
}

// The surroundings a block's run enters: the movie governing names, the movie holding the code and
// the sandbox. A block entered in the same ones may run inside the run of another.
struct BlockSurroundings {
    MovieStream* governing;
    MovieStream* codeMovie;
    SecurityContext* context;

    bool Admit(CorePlayer* player, const ActionBlock* b) const {
        if (b == nullptr || b->code == nullptr || (b->eventIndex >= 0 && b->timeline != nullptr)) return false;
        if (b->securityContext != context || GoverningMovie(player, b) != governing) return false;
        return governing == nullptr || player->FindCodeMovie(b) == codeMovie;
    }
};

// The frame a call just pushed on top of the running one, when its body may run in place: a script
// function's frame with its own list, whose one block runs in the same surroundings.
ActionBlock* CalleeBlockInPlace(CorePlayer* player, ScriptFrame* caller, const BlockSurroundings& around) {
    ScriptFrame* callee = player->topFrame;
    if (callee == nullptr || callee == caller || callee->next.get() != caller || player->scriptAbort) return nullptr;
    if (callee->kind == ScriptFrame::kQueued || callee->list != &callee->ownList) return nullptr;
    ActionBlock* b = callee->list->First();
    if (b == nullptr || b->next != nullptr || !around.Admit(player, b)) return nullptr;
    return b;
}

// How a frame run in place ended.
enum class InPlaceEnd { kResume, kLeave, kLeaveKeepingTarget };

// Ends a called frame run in place as the run loop would: its block dropped (unless it returned),
// undefined for a function that fell off its end, the value of a returning constructor dropped, the
// frame popped. kResume when the caller's block can go on here; the caller is then the top frame.
InPlaceEnd EndFrameInPlace(CorePlayer* player, ScriptFrame* frame, bool returned, const BlockSurroundings& around) {
    if (!returned) {
        frame->SetScopeChain(nullptr);
        frame->list->DropFirst();
        DropTryRecords(frame);
        // More blocks in the frame: the run loop runs them.
        if (!frame->list->IsEmpty()) return InPlaceEnd::kLeave;
    }
    if (frame->kind == ScriptFrame::kCall && !returned && player->pendingCompletion == 0) {
        player->PushValue(ScriptValue());
    } else if (frame->kind == ScriptFrame::kConstruct && returned && player->pendingCompletion == 0) {
        player->DropValue();
    }
    player->PopFrame();
    ScriptFrame* caller = player->topFrame;
    // Frames are scheduled only above frames that run the player's own lists.
    bool ownList = caller != nullptr && caller->list == &caller->ownList;
    if (player->scriptAbort || (!ownList && player->ScheduleActionLists())) return InPlaceEnd::kLeaveKeepingTarget;
    ActionBlock* b = caller != nullptr && caller->list != nullptr ? caller->list->First() : nullptr;
    return around.Admit(player, b) ? InPlaceEnd::kResume : InPlaceEnd::kLeaveKeepingTarget;
}

// Runs the records of the frame's first block until it ends; returns why it stopped.
// Kept out of the run loop so that the record loop has the registers to itself.
// With fast paths on, the body of a script function it calls runs here too, in the callee's frame on
// top of the frame stack, and the caller goes on here after it: only what the run loop would do
// differently (another sandbox or movie, more blocks, frames scheduled) goes back to the run loop.
[[gnu::noinline, gnu::aligned(64)]] BlockFlags RunBlock(CorePlayer* player, ScriptFrame* frame, ActionBlock* block,
                                      ScriptValue* localRegisters, bool keepTarget) {
    int version = EnterVersion(player, frame, block);

    ActionContext c;
    c.player = player;
    c.frame = frame;
    c.block = block;
    c.localRegisters = localRegisters;
    c.version = version;
    c.skipCount = 0;
    c.flags = BlockFlags();
    bool handlerRequest = block->eventIndex >= 0 && block->timeline != nullptr;
    if (block->code == nullptr && !handlerRequest) {
        // A construct request gives its clip the script class; a cancelled block does nothing.
        if (block->timeline != nullptr && frame->list == player->ConstructList()) {
            Timeline* clip = block->timeline;
            block->timeline = nullptr;  // the request is taken once, whatever the constructor does
            player->ConstructClipClass(clip);
        }
        return c.flags;
    }

    // Names are looked up under the rules of the movie the code belongs to while the block runs.
    LookupVersionScope lookup;
    MovieStream* governing = GoverningMovie(player, block);
    if (governing != nullptr) lookup.EnterForCode(player, governing, block);
    if (handlerRequest) {
        player->CallClipEventHandler(block->timeline, block->eventIndex);
        if (block->code == nullptr) return c.flags;
    }

    // The block's code runs under its own sandbox until the block ends.
    SecurityScope security;
    security.Enter(player, block->securityContext);
    const BlockSurroundings around{governing, player->codeMovie, block->securityContext};

    PrepareFrame(player, frame, block, keepTarget);

    ValueArray& stack = *player->OperandStack();
    const bool fast = player->scriptFastPaths;
    // Frames entered in place above the one the run loop gave.
    uint32_t inPlace = 0;
    // The action count lives here while the records run and in the player whenever other code may
    // read or change it.
    uint32_t counter = player->actionCounter;
    const uint8_t* end;
    const uint8_t* pos;
    const uint8_t* next;
    RegisterFile registers;
    FastLane lane{player, {}, nullptr, nullptr, false, nullptr, nullptr, false, {}, 0, nullptr, nullptr, 0, 0};
    // Set while the loop must look at the abort flag, a ranged scope or skipped records before each
    // record; only the general actions and the time check change them.
    bool careful;
enter:
    c.frame = frame;
    c.block = block;
    c.version = version;
    c.skipCount = 0;
    c.flags = BlockFlags();
    c.end = block->begin + block->size;
    end = c.end;
    pos = block->code;
    next = pos;
    registers = RegistersOf(c);
    // The rest of the lane is set each time it is entered.
    lane.begin = block->begin;
    lane.end = end;
    lane.generation = GenerationOfBlock(block);
    lane.exactMembers = version >= 7;
    careful = true;
    while (true) {
        if (careful) {
            if (frame->tryRecords || player->pendingCompletion != 0) {
                // Leaving guarded ranges and finally blocks, delivering a pending throw or return.
                if (pos >= end || !RunExceptionStep(c, &pos)) break;
            }
            if (frame->scopeChain && frame->scopeChain->rangeStart != 0) {
                frame->SetScopeChain(frame->scopeChain->TrimToPosition(CodePosition(block, pos)));
            }
            if (player->scriptAbort) break;
            careful = !fast || (frame->scopeChain && frame->scopeChain->rangeStart != 0) || c.skipCount > 0 ||
                      frame->tryRecords || player->pendingCompletion != 0;
        }
        // The lane runs pushes and jumps only: any other record goes straight to the general loop.
        if (!careful && pos < end && (*pos == kActionPush || *pos == kActionJump)) {
            lane.registers = registers;
            lane.counter = counter;
            // Scopes, pools and sandboxes change only in the general actions: taken again after them.
            lane.frame = frame;
            lane.localsKnown = false;
            lane.pool = frame->constantPool.get();
            lane.target = CurrentTarget(c);
            for (LaneSlot& known : lane.slots) known.index = LaneSlot::kNone;
            pos = RunFastLane(lane, pos);
            counter = lane.counter;
        }
        if (pos >= end || *pos == 0) break;
        uint8_t code = *pos;
        const uint8_t* payload = pos + 1;
        int32_t length = 0;
        if (code >= kActionFirstWithPayload) {
            // A record whose header or payload reaches past the block is refused: the block ends.
            if (end - pos < 3) break;
            length = ReadU16(pos + 1);
            payload = pos + 3;
            if (length > end - payload) break;
        }
        next = payload + length;
        if (careful && c.skipCount > 0) {
            --c.skipCount;
        } else {
            // The commonest integer cases run here; everything else goes through the context.
            switch (code) {
                case kActionPop:
                    stack.Pop();
                    break;
                case kActionAdd:
                    if (fast && AddIntegers(stack)) break;
                    goto general;
                case kActionIncrement:
                case kActionDecrement:
                    if (fast && StepInteger(stack, code == kActionIncrement ? 1 : -1)) break;
                    goto general;
                case kActionPush:
                case kActionStoreRegister:
                    // Neither reads "this" nor changes what the careful step looks at, save the abort
                    // flag (a push that failed, or a time check among its items).
                    if (!fast) goto general;
                    if (code == kActionPush && !careful && next < end &&
                        (*next == kActionCallFunction || *next == kActionCallMethod)) {
                        // The push of a call's operands and the call, taken together when the callee
                        // is a plain function: nothing goes through the operand stack.
                        CallOperands operands;
                        if (DecodeCallPush(c, payload, next, *next == kActionCallMethod, &operands) &&
                            counter + operands.items + 2 <= 0xFFFF && stack.Count() + operands.items <= stack.Capacity() &&
                            stack.Count() + operands.items <= CorePlayer::kMaxOperandDepth &&
                            !NeedsThisStored(frame, block) &&
                            player->CallPlainFunction(CurrentTarget(c), *next == kActionCallMethod, operands.name,
                                                      operands.countWord, operands.objectWord, 0)) {
                            counter += operands.items + 2;  // the push, its items and the call
                            next = next + 1;
                            c.flags.callPushed = true;
                            goto leave;
                        }
                    }
                    if (code == kActionPush && counter + 2 <= 0xFFFF) {
                        // One register, small integer or pool entry, read in place.
                        uint32_t word;
                        if (SingleItemWord(c, payload, next, &word) && stack.Count() < stack.Capacity() &&
                            stack.Count() < CorePlayer::kMaxOperandDepth) {
                            (void)stack.Push(ScriptValue(word));
                            ++counter;  // the item; the record is counted below
                            break;
                        }
                    }
                    c.current = pos;
                    c.payload = payload;
                    c.payloadLength = length;
                    c.next = next;
                    player->actionCounter = static_cast<uint16_t>(counter);
                    code == kActionPush ? ActionPush(c) : ActionStoreRegister(c);
                    next = c.next;  // a store takes the pop after it along
                    counter = player->actionCounter;
                    if (player->scriptAbort) careful = true;
                    break;
                case kActionCallFunction:
                case kActionCallMethod: {
                    // A plain script function found through a remembered path is entered without
                    // the general call; anything else goes the general way.
                    bool method = code == kActionCallMethod;
                    uint32_t taken = method ? 3 : 2;
                    uint32_t depth = stack.Count();
                    if (!fast || depth < taken || NeedsThisStored(frame, block)) goto general;
                    const ScriptValue* top = stack.Data() + depth;
                    if (!player->CallPlainFunction(CurrentTarget(c), method, top[-1], top[-static_cast<int32_t>(taken)].word,
                                                   method ? top[-2].word : 0, taken))
                        goto general;
                    c.flags.callPushed = true;
                    if (++counter == 0x10000) counter = CountedToLimit(player);
                    goto leave;
                }
                case kActionReturn:
                    // With no guarded range or pending completion a return only ends the block.
                    if (!fast || frame->tryRecords || player->pendingCompletion != 0) goto general;
                    c.flags.returned = true;
                    if (++counter == 0x10000) counter = CountedToLimit(player);
                    goto leave;
                case kActionJump:
                    if (length >= 2) {
                        const uint8_t* target = next + static_cast<int16_t>(ReadU16(payload));
                        next = target < block->begin || target > end ? end : target;
                    }
                    break;
                default:
                general:
                    // Code run by the last general action may have taken "this" away; only general
                    // actions read it.
                    if (NeedsThisStored(frame, block)) StoreThis(player, frame, block->timeline);
                    c.current = pos;
                    c.payload = payload;
                    c.payloadLength = length;
                    c.next = next;
                    player->actionCounter = static_cast<uint16_t>(counter);
                    switch (code) {
                        case kActionPush:
                            ActionPush(c);
                            break;
                        case kActionStoreRegister:
                            ActionStoreRegister(c);
                            break;
                        case kActionIf:
                            ActionIf(c);
                            break;
                        case kActionLess:
                            if (!fast || !LessIntegers(c, stack)) RunOperator(c, code);
                            break;
                        case kActionConstantPool:
                            ActionConstantPool(c);
                            break;
                        case kActionReturn:
                            ActionReturn(c);
                            break;
                        case kActionNoEffect:
                            break;
                        case kActionGetVariable:
                            ActionGetVariable(c);
                            break;
                        case kActionSetVariable:
                            ActionSetVariable(c);
                            break;
                        case kActionDefineLocal:
                        case kActionDeclareLocal:
                            ActionDefineLocal(c, code == kActionDeclareLocal);
                            break;
                        case kActionGetMember:
                            ActionGetMember(c);
                            break;
                        case kActionSetMember:
                            ActionSetMember(c);
                            break;
                        case kActionDeleteMember:
                        case kActionDeleteVariable:
                            ActionDelete(c, code == kActionDeleteMember);
                            break;
                        case kActionEnumerate:
                        case kActionEnumerateObject:
                            ActionEnumerate(c, code == kActionEnumerateObject);
                            break;
                        case kActionImplements:
                            ActionImplements(c);
                            break;
                        case kActionCast:
                            ActionCast(c);
                            break;
                        case kActionExtends:
                            ActionExtends(c);
                            break;
                        case kActionWith:
                            ActionWith(c);
                            break;
                        case kActionDefineFunction:
                        case kActionDefineFunction2:
                            ActionDefineFunction(c, code == kActionDefineFunction2);
                            break;
                        case kActionCallFunction:
                        case kActionNew:
                        case kActionCallMethod:
                        case kActionNewMethod:
                            ActionCall(c, code);
                            break;
                        case kActionCallFrame:
                            ActionCallFrame(c);
                            break;
                        case kActionTry:
                            ActionTry(c);
                            break;
                        case kActionThrow:
                            ActionThrow(c);
                            break;
                        case kActionNextFrame:
                        case kActionPreviousFrame:
                        case kActionPlay:
                        case kActionStop:
                        case kActionToggleQuality:
                        case kActionStopSounds:
                        case kActionGotoFrame:
                        case kActionGotoLabel:
                        case kActionWaitForFrame:
                        case kActionGotoFrameExpression:
                        case kActionWaitForFrameExpression:
                        case kActionSetTarget:
                        case kActionSetTargetFromStack:
                        case kActionDuplicateClip:
                        case kActionRemoveClip:
                        case kActionStartDrag:
                        case kActionStopDrag:
                        case kActionGetProperty:
                        case kActionSetProperty:
                        case kActionTargetPath:
                        case kActionTrace:
                            ActionTimelineControl(c, code);
                            break;
                        case kActionGetUrl:
                        case kActionGetUrlFromStack:
                            ActionGetUrl(c, code);
                            break;
                        default:
                            RunOperator(c, code);
                            break;
                    }
                    next = c.next;
                    counter = player->actionCounter;
                    careful = true;
                    if (c.flags.callPushed || c.flags.returned || c.flags.stopped) {
                        if (++counter == 0x10000) counter = CountedToLimit(player);
                        goto leave;
                    }
                    break;
            }
        }
        if (++counter == 0x10000) {
            counter = CountedToLimit(player);
            careful = true;
        }
        pos = next;
    }
leave:
    player->actionCounter = static_cast<uint16_t>(counter);
    c.next = next;
    if (fast) {
        if (c.flags.callPushed && !c.flags.stopped && !handlerRequest) {
            // A script function's body runs here, its caller kept at the record after the call.
            if (ActionBlock* body = CalleeBlockInPlace(player, frame, around)) {
                block->Advance(static_cast<int32_t>(c.next - block->code));
                frame = player->topFrame;
                block = body;
                version = EnterVersion(player, frame, block);
                PrepareFrame(player, frame, block, false);
                ++inPlace;
                goto enter;
            }
        }
        if (inPlace > 0 && !c.flags.callPushed && !c.flags.stopped && !player->scriptAbort) {
            // A frame run in place returned, ran to its end or passes a throw on to its caller.
            InPlaceEnd ending = EndFrameInPlace(player, frame, c.flags.returned, around);
            --inPlace;
            if (ending == InPlaceEnd::kResume) {
                frame = player->topFrame;
                block = frame->list->First();
                version = EnterVersion(player, frame, block);
                PrepareFrame(player, frame, block, true);
                goto enter;
            }
            // The top frame is another now: the run loop takes it from here.
            BlockFlags flags;
            flags.callPushed = true;
            flags.keepTarget = ending == InPlaceEnd::kLeaveKeepingTarget;
            return flags;
        }
    }
    // The block's code is kept at the record it stopped at; a call resumes after its record.
    const uint8_t* resume = c.flags.callPushed ? c.next : pos;
    block->Advance(static_cast<int32_t>(resume - block->code));
    // Leaving a frame run in place: the run loop's frame is not the top one any more.
    if (inPlace > 0) c.flags.callPushed = true;
    return c.flags;
}

}  // namespace

// ---- the run loop ----

void ForgetDecodedCode() {
    if (++codeEpoch == 0) codeEpoch = 1;
}

void CorePlayer::RunActions(int32_t force) {
    if (topFrame == nullptr && MainList()->IsEmpty() && InitList()->IsEmpty() && ConstructList()->IsEmpty())
        return;
    ScriptFpuMode fpu;
    if (!movieStarted || scriptAbort || (interpreterDepth > 0 && force == 0)) return;
    if (interpreterDepth == 0) {
        scriptStartTime = PlayerMilliseconds();
        // Code handed in since the last run may lie where other code lay.
        ForgetDecodedCode();
    }
    ++interpreterDepth;
    if (interpreterDepth >= kMaxNestedRuns) scriptAbort = true;
    if (topFrame == nullptr) {
        ScriptFrame* f = ScriptFrame::Create(this);
        if (f == nullptr) {
            --interpreterDepth;
            return;
        }
        f->ownsStorage = 0;
        f->list = MainList();
        PushFrame(f);
    }
    ScriptFrame* base = topFrame->next.get();
    ScheduleActionLists();
    ScriptValue localRegisters[kLocalRegisterCount];
    bool keepTarget = false;

    while (topFrame != base && !scriptAbort) {
        ScheduleActionLists();
        ScriptFrame* frame = topFrame;
        BlockFlags flags;
        bool preempted = false;
        while (true) {
            ActionList* list = frame->list;
            ActionBlock* block = list != nullptr ? list->First() : nullptr;
            if (block == nullptr || scriptAbort) break;
            if (ScheduleActionLists()) {
                preempted = true;
                break;
            }
            flags = RunBlock(this, frame, block, localRegisters, keepTarget);
            keepTarget = flags.keepTarget;
            if (flags.returned && frame->kind == ScriptFrame::kQueued) {
                DropValue();  // a return in frame-level code discards its value
                flags.returned = false;
            }
            if (flags.callPushed || scriptAbort || flags.returned || flags.stopped) break;
            frame->SetScopeChain(nullptr);
            list->DropFirst();
            DropTryRecords(frame);
            if (pendingCompletion == 1 && frame->kind == ScriptFrame::kQueued) pendingCompletion = 0;
            if (frame->kind == ScriptFrame::kQueued) frame->ReleaseLocals();
        }
        if (scriptAbort) break;
        if (flags.callPushed || preempted || flags.stopped) continue;
        if (frame->kind == ScriptFrame::kCall && !flags.returned && pendingCompletion == 0) {
            PushValue(ScriptValue());  // a function that falls off its end returns undefined
        } else if (frame->kind == ScriptFrame::kConstruct && flags.returned && pendingCompletion == 0) {
            DropValue();
        }
        if (!frame->next && pendingCompletion == 1 && interpreterDepth == 1) pendingCompletion = 0;
        PopFrame();
        keepTarget = true;
    }

    // Exit.
    for (ScriptValue& r : localRegisters) r.Clear();
    if (interpreterDepth > 1) {
        --interpreterDepth;
        return;
    }
    if (scriptAbort) {
        while (topFrame != base) PopFrame();
        for (ActionList* list : {InitList(), ConstructList(), MainList(), DeferredList()}) {
            list->Clear();
            list->busy = true;
        }
        while (operands_->Count() > 0) DropValue();
    }
    if (force == 0) {
        while (operands_->Count() > 0) DropValue();
        while (thrownValues->Count() > 0) thrownValues->Pop();
    }
    FlushVariableUpdates();
    if (endOfScriptHook != nullptr) endOfScriptHook(this, 1);
    if (display != nullptr) display->RemovePendingClips();
    FlushDeferredFrees();
    --interpreterDepth;
}

}  // namespace tvx
