// The records loops are made of, decoded once per block run and run together: pairs of integer items
// with the operator and the records they fold in, local-variable steps and tests, reads moved into
// registers, and the fast lane that runs them one after another.
#include "script/FusedRecords.h"

#include <cstring>

#include "core/GarbageCollector.h"
#include "player/CorePlayer.h"
#include "script/ActionCodes.h"
#include "script/ActionList.h"
#include "script/ConstantPool.h"
#include "script/ScopeEntry.h"
#include "script/ScriptActions.h"
#include "script/ScriptFrame.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

// At p, after a comparison: up to two nots and an if that can be folded into the record. Gives the
// test's inversion, the first action after the if and its target (the block's end when it leaves the block).
bool DecodeFoldedIf(const uint8_t* p, const uint8_t* begin, const uint8_t* end, uint8_t* invert,
                    const uint8_t** afterIf, const uint8_t** target) {
    for (int i = 0; i < 2 && p < end && *p == kActionNot; ++i, ++p) *invert ^= 1;
    *afterIf = FoldableIfEnd(p, end);
    if (*afterIf == nullptr) return false;
    const uint8_t* t = *afterIf + static_cast<int16_t>(CodeU16(p + 3));
    *target = t < begin || t > end ? end : t;
    return true;
}

}  // namespace

namespace {

// ---- a push of two integers run together with the records that consume it ----

// The bytes a register (4) or 32-bit integer (7) push item takes; 0 for any other type.
inline int32_t IntegerItemSize(uint8_t type) {
    return type == 4 ? 2 : type == 7 ? 5 : 0;
}


constexpr uint32_t kPairCacheSize = 256;
thread_local PairRecord pairCache[kPairCacheSize];
// A cached record is trusted for the block bounds it was read under, while the bytes stay the same:
// each block's bounds get a generation, kept until the code epoch moves (ForgetDecodedCode), so a
// function called again and again finds its records decoded.
thread_local uint32_t blockGeneration = 0;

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

uint32_t NewBlockGeneration(const ActionBlock* block) {
    BlockGeneration& g = BlockGenerationSlot(block);
    uint32_t generation = NextBlockGeneration();
    g = {block->begin, block->size, codeEpoch, generation};
    return generation;
}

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
    int32_t n = static_cast<int32_t>(CodeU32(p + 1));
    *number = PairRecord::kLiteral;
    *word = SmallIntWord(n);
    return n >= kSmallIntMin && n <= kSmallIntMax;
}

// A jump right after the records is taken with them (and counted): a loop's last step goes straight
// back to its test. Only one: a jump to itself must still pass the time check.
const uint8_t* FollowJump(const uint8_t* p, const uint8_t* begin, const uint8_t* end, uint8_t* weight) {
    if (end - p < 3 || p[0] != kActionJump) return p;
    int32_t length = CodeU16(p + 1);
    const uint8_t* next = p + 3 + length;
    if (length < 2 || length > end - (p + 3)) return p;
    const uint8_t* target = next + static_cast<int16_t>(CodeU16(p + 3));
    ++*weight;
    return target < begin || target > end ? end : target;
}

// A store-and-test record whose step adds a literal to the stored register itself and whose test
// compares with a literal: a counter (kCountBranch). A literal is told by its word: an item of register
// 255 has the number kLiteral stands for, with an undefined word.
void TakeCounterForm(PairRecord* r) {
    if (r->registerA == r->storeRegister && r->registerB == PairRecord::kLiteral && IsSmallInt(r->wordB) &&
        r->registerC == PairRecord::kLiteral && IsSmallInt(r->wordC))
        r->form = PairRecord::kCountBranch;
}

// The comparison at `compare` of the sum stored into storeRegister with the integer item at `item`, and
// the nots and if after it, taken into a step record as its test (kStoreBranch, four records' weight
// more); false, with the record as it was, when they are not of that form.
bool TakeStoredSumTest(PairRecord* r, uint8_t storeRegister, const uint8_t* item, const uint8_t* compare,
                       const uint8_t* begin, const uint8_t* end) {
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
    r->storeRegister = storeRegister;
    r->registerC = registerC;
    r->wordC = wordC;
    r->weight = static_cast<uint8_t>(r->weight + 4);
    r->after = afterIf;
    r->target = target;
    TakeCounterForm(r);
    return true;
}

// After the sum at after: store register n (no pop), a push of one integer item, a comparison, up
// to two nots and an if. True when the record took that form (kStoreBranch).
bool DecodeStoreAndTest(PairRecord* r, const uint8_t* after, const uint8_t* begin, const uint8_t* end) {
    if (end - after < 3 || after[0] != kActionStoreRegister) return false;
    int32_t storeLength = CodeU16(after + 1);
    const uint8_t* push = after + 3 + storeLength;
    if (storeLength < 1 || storeLength >= end - (after + 3) || *push != kActionPush || end - push < 3) return false;
    int32_t pushLength = CodeU16(push + 1);
    const uint8_t* item = push + 3;
    if (pushLength < 2 || pushLength >= end - item || IntegerItemSize(item[0]) != pushLength) return false;
    const uint8_t* compare = item + pushLength;
    // The store, then the push with its item and the comparison; the nots and the if are folded in.
    return TakeStoredSumTest(r, after[3], item, compare, begin, end);
}

// At the record a step stored into a register and popped goes on to (past the jump back, when there
// is one): a push of that register and one more integer item, a comparison, up to two nots and an if,
// the test at the top of a loop reading the counter its bottom has just stepped. True when the record
// took the test in (kStoreBranch: the pushed register read as the sum stored), one record a turn.
bool DecodeStepThenTest(PairRecord* r, const uint8_t* begin, const uint8_t* end) {
    const uint8_t* push = r->after;
    if (end - push < 3 || *push != kActionPush) return false;
    int32_t pushLength = CodeU16(push + 1);
    const uint8_t* item = push + 3;
    if (pushLength < 4 || pushLength >= end - item) return false;
    if (item[0] != 4 || item[1] != r->storeRegister) return false;
    const uint8_t* second = item + 2;
    if (IntegerItemSize(second[0]) != pushLength - 2) return false;
    const uint8_t* compare = second + (pushLength - 2);
    // The push with its two items and the comparison; the nots and the if are folded in.
    return TakeStoredSumTest(r, r->storeRegister, second, compare, begin, end);
}

// After a push of a name, at next: getVariable, a push of one integer item, a comparison, up to
// two nots and an if. True, with the test filled in (the item in C), when they are there.
bool DecodeLocalTest(PairRecord* r, const uint8_t* next, const uint8_t* begin, const uint8_t* end) {
    if (next >= end || *next != kActionGetVariable) return false;
    const uint8_t* push = next + 1;
    if (end - push < 3 || *push != kActionPush) return false;
    int32_t pushLength = CodeU16(push + 1);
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
    int32_t length = CodeU16(store + 1);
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
    uint32_t index = payload[0] == 8 ? payload[1] : CodeU16(payload + 1);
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
    if (end - test < 3 + size || *test != kActionPush || CodeU16(test + 1) != size) return;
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
        r->wordA = payload[2] == 8 ? payload[3] : CodeU16(payload + 3);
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
                int32_t length = CodeU16(after + 1);
                const uint8_t* pop = after + 3 + length;
                if (length >= 1 && length < end - (after + 3) && *pop == kActionPop) {
                    r->form = PairRecord::kStore;
                    r->storeRegister = after[3];
                    ++r->weight;  // the store, which takes its pop
                    r->after = FollowJump(pop + 1, begin, end, &r->weight);
                    DecodeStepThenTest(r, begin, end);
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
                const uint8_t* target = afterIf + static_cast<int16_t>(CodeU16(after + 3));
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
    // Locals a frame keeps in itself are none of InnermostLocals: a read of one through the
    // remembered path builds the frame's object first (CorePlayer::SettleFrameLocalsFor).
    if ((name & 7) != ScriptValue::kTagName) return nullptr;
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
const uint8_t* RunRead(const PairRecord& r, FastLane& lane, const RegisterFile& registers, uint32_t room) {
    if (r.weight > room) return nullptr;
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
const uint8_t* RunLocal(const PairRecord& r, FastLane& lane, const RegisterFile& registers, uint32_t room) {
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
    uint32_t b = r.registerC < registers.count ? registers.base[r.registerC].word : r.wordC;
    if (!IsSmallInt(b)) return nullptr;
    if (steps) {
        // Stored only once the test is known to keep to its integer path: null means nothing done.
        slot->value.word = word;
    }
    int32_t y = SmallIntOf(b);
    int truth = PairTruth(r, x, y);
    return truth ? r.target : r.after;
}

}  // namespace

bool DecodeCallPush(ActionContext& c, const uint8_t* payload, const uint8_t* end, bool method, CallOperands* out) {
    DecodedItem items[3];
    size_t n = 0;
    for (const uint8_t* p = payload; p < end; ++n) {
        if (n == 3 || !DecodeSimpleItem(p, end, &items[n], &p)) return false;
    }
    if (!AreCallOperands(items, n, method)) return false;
    const RegisterFile registers = RegistersOf(c);
    const ConstantPool* pool = c.frame->constantPool.get();
    out->countWord = SimpleItemValue(items[0], registers, pool).word;
    out->objectWord = method ? SimpleItemValue(items[1], registers, pool).word : 0;
    out->name = SimpleItemValue(items[n - 1], registers, pool);
    out->items = static_cast<uint32_t>(n);
    return true;
}

bool DecodePairAt(PairRecord* record, const uint8_t* pos, const uint8_t* begin, const uint8_t* end) {
    record->form = PairRecord::kNotPair;
    if (end - pos < 3 || *pos != kActionPush) return false;
    int32_t length = CodeU16(pos + 1);
    const uint8_t* payload = pos + 3;
    if (length > end - payload) return false;
    DecodePair(record, 0, pos, payload, payload + length, begin, end);
    return record->form != PairRecord::kNotPair;
}

// Runs records from pos while they are pairs and jumps that keep to the integer paths and do not
// reach the time check; returns the first record it left for the general loop (pos itself when it
// ran none). The caller guarantees that nothing needs looking at between records.
const uint8_t* RunFastLane(FastLane& lane, const uint8_t* pos) {
    const uint8_t* const end = lane.end;
    const uint32_t generation = lane.generation;
    uint32_t counter = lane.counter;
    // A copy the register stores below cannot be taken for stores into.
    const RegisterFile registers = lane.registers;
    PairRecord* known = nullptr;  // the record the step before expects at pos
    PairRecord** link = nullptr;  // where the step before keeps it
    const ValueArray& stack = *lane.player->OperandStack();
    while (true) {
        if (!RoomForFused(stack)) [[unlikely]] break;
        PairRecord* record = known;
        if (record == nullptr || record->pos != pos || record->generation != generation) {
            record = &PairCacheSlot(pos);
            if (record->pos != pos || record->generation != generation) {
                if (end - pos < 3) break;
                int32_t length = CodeU16(pos + 1);
                const uint8_t* payload = pos + 3;
                if (length > end - payload) break;
                const uint8_t* next = payload + length;
                if (*pos == kActionJump) {
                    if (length < 2 || counter == 0xFFFF) break;
                    const uint8_t* target = next + static_cast<int16_t>(CodeU16(payload));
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
            after = RunRead(*record, lane, registers, 0xFFFF - counter);
            weight = record->weight;
            target = nullptr;
        } else if (form >= PairRecord::kLocalBranch) {
            // A local's slot lies in collector memory, never in the record: no copy needed.
            after = RunLocal(*record, lane, registers, 0xFFFF - counter);
            weight = record->weight;
            target = record->target;
        } else {
            after = RunPair(*record, lane.player, registers, 0xFFFF - counter);
            weight = record->weight;
            target = record->target;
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

bool KnownNoPairAt(const uint8_t* pos, uint32_t generation) {
    const PairRecord& record = PairCacheSlot(pos);
    return record.pos == pos && record.generation == generation && record.form == PairRecord::kNotPair;
}

void ForgetDecodedCode() {
    if (++codeEpoch == 0) codeEpoch = 1;
}

namespace {
thread_local bool newCode = true;
}  // namespace

void NoteNewCode() {
    newCode = true;
}

void ForgetDecodedCodeIfNew() {
    if (!newCode) return;
    newCode = false;
    ForgetDecodedCode();
}

}  // namespace tvx
