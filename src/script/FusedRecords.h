// Fused records: runs of records read as one step. Push items taken apart (shared by the record loop's
// simple pushes, its push-and-call fusion and the decoded form of bodies, DecodedBody.h), and the records
// loops of integer work and variable reads are made of, decoded once per block run and run together by
// the fast lane, a small loop of its own that the interpreter enters at pushes and jumps in frame code
// (Interpreter.cpp) and that decoded bodies hand their loops over variables and members to. A decoded
// record is trusted only for the block bounds it was read under (GenerationOfBlock) while the code epoch
// stays (ForgetDecodedCode); it leaves stack, registers, branch and action count as the records run one
// by one would, or does nothing and hands the record back to the general loop.
#pragma once
#include <cstdint>

#include "core/ValueArray.h"
#include "player/CorePlayer.h"
#include "script/ActionCodes.h"
#include "script/ActionList.h"
#include "script/ConstantPool.h"
#include "script/ScriptFrame.h"
#include "script/ScriptOperators.h"
#include "script/ScriptValue.h"

namespace tvx {

struct ConstantPool;
struct ScriptProperty;
class CorePlayer;
class ScriptObject;
class Timeline;

// The little-endian words of byte code.
inline uint16_t CodeU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t CodeU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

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

// A push the operand stack has no room for stops every script (CorePlayer::PushValue). Fused records
// push less than their records do, or nothing, and would go on where the records stop: they run only
// while the stack has room for the most any of them pushes (a push of 64 items, an expression run's 16
// values), and the records run one by one nearer the limit.
constexpr uint32_t kFusedRoom = 128;
inline bool RoomForFused(const ValueArray& stack) {
    return stack.Count() <= CorePlayer::kMaxOperandDepth - kFusedRoom;
}

// ---- integer fast paths: operands read in place, the result written into the freed slot ----

inline bool AddIntegers(ValueArray& stack) {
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

inline bool SubtractIntegers(ValueArray& stack) {
    uint32_t n = stack.Count();
    if (n < 2) return false;
    ScriptValue* p = stack.Data() + n - 2;
    if (!IsSmallInt(p[0].word | p[1].word)) return false;
    int32_t difference = SmallIntOf(p[0].word) - SmallIntOf(p[1].word);
    if (difference < kSmallIntMin || difference > kSmallIntMax) return false;
    stack.Pop();
    p[0].word = SmallIntWord(difference);
    return true;
}

// A product of small integers is exact in a double: the same integer the general multiply makes,
// 0 for -0 included.
inline bool MultiplyIntegers(ValueArray& stack) {
    uint32_t n = stack.Count();
    if (n < 2) return false;
    ScriptValue* p = stack.Data() + n - 2;
    if (!IsSmallInt(p[0].word | p[1].word)) return false;
    int64_t product = static_cast<int64_t>(SmallIntOf(p[0].word)) * SmallIntOf(p[1].word);
    if (product < kSmallIntMin || product > kSmallIntMax) return false;
    stack.Pop();
    p[0].word = SmallIntWord(static_cast<int32_t>(product));
    return true;
}

// The truth of a boolean or small-integer word, as the conversion to a boolean gives it; false for
// any other word.
inline bool PlainTruth(uint32_t word, int* truth) {
    if (IsSmallInt(word)) {
        *truth = word != 0;
        return true;
    }
    if (word == ScriptValue::kTrue || word == ScriptValue::kFalse) {
        *truth = word == ScriptValue::kTrue;
        return true;
    }
    return false;
}

// A comparison or logical record's result for operands a (below) and b (on top) when it needs no
// conversion that could run code or meet NaN: small integers, numbers for the orderings, booleans
// for and/or. False otherwise, with the general action to decide.
inline bool CompareInPlace(uint8_t code, uint32_t a, uint32_t b, int* truth) {
    if (code == kActionAnd || code == kActionOr) {
        int ta;
        int tb;
        if (!PlainTruth(a, &ta) || !PlainTruth(b, &tb)) return false;
        *truth = code == kActionAnd ? (tb ? ta : 0) : (tb ? 1 : ta);
        return true;
    }
    if (IsSmallInt(a | b)) {
        int32_t x = SmallIntOf(a);
        int32_t y = SmallIntOf(b);
        *truth = code == kActionLess || code == kActionNumericLess ? x < y : code == kActionGreater ? y < x : x == y;
        return true;
    }
    if ((a & 7) > ScriptValue::kTagDouble || (b & 7) > ScriptValue::kTagDouble ||
        (code != kActionLess && code != kActionNumericLess && code != kActionGreater))
        return false;
    double x = ScriptValue(a).GetNumber();
    double y = ScriptValue(b).GetNumber();
    if (x != x || y != y) return false;
    *truth = code == kActionGreater ? y < x : x < y;
    return true;
}

inline bool StepInteger(ValueArray& stack, int32_t delta) {
    uint32_t n = stack.Count();
    if (n < 1) return false;
    ScriptValue* p = stack.Data() + n - 1;
    if (!IsSmallInt(p->word)) return false;
    int32_t r = SmallIntOf(p->word) + delta;
    if (r < kSmallIntMin || r > kSmallIntMax) return false;
    p->word = SmallIntWord(r);
    return true;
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
    if (f->registerCount > 0) return {f->registers.get(), f->registerCount, f->RegistersTraced()};
    return {c.localRegisters, kLocalRegisterCount, false};
}

// ---- push items ----

// A push item taken apart: a register read, a word pushed as it is (small integers, null,
// undefined, booleans) or a constant-pool entry read through the frame's pool.
struct DecodedItem {
    enum Kind : uint8_t { kRegister, kWord, kPoolEntry };
    uint8_t kind;
    uint32_t value;  // the register number, the word or the pool index
};

// Reads one item of a push payload ending at end, as the push reads it: true, with the item and the
// next item's start, for registers, small integer literals, pool entries, null, undefined and
// booleans; false for any other (texts, floats, doubles, integers beyond the small range, unknown
// or cut items).
inline bool DecodeSimpleItem(const uint8_t* p, const uint8_t* end, DecodedItem* item, const uint8_t** after) {
    uint8_t type = *p;
    size_t left = static_cast<size_t>(end - p) - 1;
    switch (type) {
        case 2:
        case 3:
            *item = {DecodedItem::kWord, type == 2 ? ScriptValue::kNull : ScriptValue::kUndefined};
            *after = p + 1;
            return true;
        case 4:
            if (left < 1) return false;
            *item = {DecodedItem::kRegister, p[1]};
            *after = p + 2;
            return true;
        case 5:
            if (left < 1) return false;
            *item = {DecodedItem::kWord, p[1] != 0 ? ScriptValue::kTrue : ScriptValue::kFalse};
            *after = p + 2;
            return true;
        case 7: {
            if (left < 4) return false;
            int32_t n = static_cast<int32_t>(CodeU32(p + 1));
            if (n < kSmallIntMin || n > kSmallIntMax) return false;
            *item = {DecodedItem::kWord, SmallIntWord(n)};
            *after = p + 5;
            return true;
        }
        case 8:
            if (left < 1) return false;
            *item = {DecodedItem::kPoolEntry, p[1]};
            *after = p + 2;
            return true;
        case 9:
            if (left < 2) return false;
            *item = {DecodedItem::kPoolEntry, CodeU16(p + 1)};
            *after = p + 3;
            return true;
        default:
            return false;
    }
}

// The value an item pushes: a register the frame lacks reads undefined, and a pool entry reads as
// ConstantPool::Get reads it (undefined past the count or without a pool, the empty name past the
// names the record held).
inline ScriptValue SimpleItemValue(const DecodedItem& item, const RegisterFile& registers, const ConstantPool* pool) {
    ScriptValue v;
    switch (item.kind) {
        case DecodedItem::kRegister:
            if (item.value < registers.count) v.word = registers.base[item.value].word;
            break;
        case DecodedItem::kWord:
            v.word = item.value;
            break;
        default:
            if (pool != nullptr && item.value < pool->count)
                v.word = pool->entries[item.value < pool->stored ? item.value : pool->stored].word;
            break;
    }
    return v;
}

// A push of registers, small integer literals, constant-pool entries, nulls, undefineds and booleans
// only, in a payload of at most kSimplePushBytes, pushed in place: the number of items, or -1 (with
// nothing pushed) for any other push. The caller makes room for one value per payload byte.
constexpr int32_t kSimplePushBytes = 32;
inline int PushSimpleItems(ActionContext& c, ValueArray& stack, const uint8_t* p, const uint8_t* end) {
    const RegisterFile registers = RegistersOf(c);
    const ConstantPool* pool = c.frame->constantPool.get();
    int n = 0;
    while (p < end) {
        DecodedItem item;
        if (!DecodeSimpleItem(p, end, &item, &p)) {
            stack.Drop(static_cast<uint32_t>(n));
            return -1;
        }
        (void)stack.Push(SimpleItemValue(item, registers, pool));
        ++n;
    }
    return n;
}

// Whether the decoded items are a call's operands as the call record after them takes them: the
// count (a literal or a register), for a method the object (a register), and the name (a pool entry).
inline bool AreCallOperands(const DecodedItem* items, size_t count, bool method) {
    if (count != (method ? 3u : 2u)) return false;
    if (items[0].kind == DecodedItem::kWord && !IsSmallInt(items[0].value)) return false;
    if (items[0].kind == DecodedItem::kPoolEntry) return false;
    if (method && items[1].kind != DecodedItem::kRegister) return false;
    return items[count - 1].kind == DecodedItem::kPoolEntry;
}

// The operands a push gives the call record right after it.
struct CallOperands {
    ScriptValue name;
    uint32_t countWord;
    uint32_t objectWord;
    uint32_t items;
};

// A push (payload to end) of exactly a call's operands (AreCallOperands), read as the push would
// read them. False for any other push.
bool DecodeCallPush(ActionContext& c, const uint8_t* payload, const uint8_t* end, bool method, CallOperands* out);

// Whether the push record at pos is followed by a record no fused record pairs a push with: a call
// or a return (the record loop runs a call's push with the call).
inline bool EndsNoPair(const uint8_t* pos, const uint8_t* end) {
    if (end - pos < 3) return false;
    const uint8_t* after = pos + 3 + CodeU16(pos + 1);
    if (after >= end) return false;
    return *after == kActionReturn || *after == kActionCallFunction || *after == kActionCallMethod;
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

// A push of two integer items (registers or literals) with the add, subtract or comparison after it,
// or of one item with an increment or decrement, and what that folds in (not, not, if after a
// comparison; store register and pop after arithmetic), decoded once per block run: loops meet the
// same records again and again.
// kStoreBranch is the step and test at the bottom of a loop: a sum stored in a register and left on
// the stack, a push of one more integer item, a comparison and an if, as in
//   push r1; increment; store register r1; push N; less; if top
// or the step stored and popped at the bottom of a loop with the test at its top, which reads the
// register back:
//   push r1, 1; add; store register r1; pop; [jump top;] top: push r1, N; less; not; if end
// (the sum is always an add there: a subtracted literal is stored negated).
// kCountBranch is the commonest kStoreBranch, a counter: the register stepped by a literal into itself
// and compared with a literal (registerA is the stored register, B and C literals). The counter holding
// a small integer, the store replaces one small integer by another and needs no barrier.
struct alignas(64) PairRecord {
    enum Form : uint8_t { kNotPair, kPushResult, kStore, kBranch, kStoreBranch, kCountBranch, kLocalBranch,
                          kLocalStep, kLocalStepBranch, kVariableStore, kMemberStore };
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

// A pair's comparison of two small integers (a the first operand, b the second), its nots applied.
[[gnu::always_inline]] inline int PairTruth(const PairRecord& r, int32_t a, int32_t b) {
    return (r.code == kActionLess ? a < b : r.code == kActionGreater ? b < a : a == b) ^ r.invert;
}

// The word of a pair's operand: its register's when the frame has that register, else the literal's.
[[gnu::always_inline]] inline uint32_t PairOperand(const RegisterFile& registers, uint8_t reg, uint32_t word) {
    return reg < registers.count ? registers.base[reg].word : word;
}

// Runs a decoded pair when both items hold small integers and every record keeps to its integer
// path; stack, registers, branch and action count end as the records one by one leave them. Null,
// with nothing done, otherwise, or when the count would reach the time check (room: actions left
// before it) inside the records. The caller guarantees no ranged scope needs trimming in between.
[[gnu::always_inline]] inline const uint8_t* RunPair(const PairRecord& r, CorePlayer* player, const RegisterFile& registers,
                       uint32_t room) {
    if (r.form == PairRecord::kNotPair || r.weight > room) return nullptr;
    if (r.form == PairRecord::kCountBranch) {
        if (r.storeRegister >= registers.count) return nullptr;
        ScriptValue* slot = &registers.base[r.storeRegister];
        const uint32_t counter = slot->word;
        if (!IsSmallInt(counter)) return nullptr;
        const int32_t sum = SmallIntOf(counter) + SmallIntOf(r.wordB);
        if (sum < kSmallIntMin || sum > kSmallIntMax) return nullptr;
        slot->word = SmallIntWord(sum);
        const int32_t z = SmallIntOf(r.wordC);
        const int truth = PairTruth(r, sum, z);
        return truth ? r.target : r.after;
    }
    uint32_t a = PairOperand(registers, r.registerA, r.wordA);
    uint32_t b = PairOperand(registers, r.registerB, r.wordB);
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
        int truth = PairTruth(r, sum, z);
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
        int truth = PairTruth(r, x, y);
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

// Decodes the records from the push at pos into the record; false (the record kNotPair) when they
// are no pair. Every byte it looks at lies inside [begin, end).
bool DecodePairAt(PairRecord* record, const uint8_t* pos, const uint8_t* begin, const uint8_t* end);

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

// Whether the push at pos was decoded under the generation and found no record of the lane's: the lane
// would stop there at once, so the record loop need not enter it.
bool KnownNoPairAt(const uint8_t* pos, uint32_t generation);

}  // namespace tvx
