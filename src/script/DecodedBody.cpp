// The decoded form of function bodies: the decoder, the bodies kept under the code epoch and the
// loop that runs their operations.
#include "script/DecodedBody.h"
#include "script/DirectNatives.h"
#include "script/ExpressionRuns.h"

#include <bit>
#include <cassert>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstring>
#include <new>
#include <vector>

#include "core/GarbageCollector.h"
#include "player/CorePlayer.h"
#include "script/ActionCodes.h"
#include "script/ActionList.h"
#include "script/ConstantPool.h"
#include "script/ClipMemberReads.h"
#include "script/LookupPaths.h"
#include "script/ScopeEntry.h"
#include "script/ScriptActions.h"
#include "script/ScriptFrame.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

struct DecodedOp {
    enum Kind : uint8_t {
        kPair,           // a fused record (FusedRecords.h)
        kPush,           // a push of decoded items only
        kPushNumbers,    // a push of decoded items and number literals (kNumberLiteral items)
        kCall,           // a call: with items, the push of its operands and the call as one
        kJump,
        kReturn,
        kReturnItem,     // a push of one item and the return after it
        kGetMember,      // a push of an object item and a pooled name, and the member read after it
                         // (site: the read's own remembered path)
        kGetMemberOfTop, // a push of a pooled name, and the member read of the object under it (site: as
                         // kGetMember's)
        kPop,
        kAdd,
        kSubtract,
        kMultiply,
        kDivide,
        kAddNumbers,     // the older add, of numbers only
        kNot,
        kTypeOf,
        kIf,             // target: where a true condition goes (null: the record has no offset)
        kCompare,        // number: a comparison or logical record; invert: the nots folded after it;
                         // flag: an if folded too (target: where a true result goes)
        kIncrement,
        kDecrement,
        kStoreRegister,  // flag: the pop after it is taken along
        kGeneral,        // any other record, run by its action as the record loop runs it (weight 0:
                         // it counts itself)
        kArgumentsMember, // a push of a name, the variable read, a push of a key and the member read: the
                          // running frame's arguments.length or arguments[key] read without the array
                          // (site: the operation of the same records without it, run when the read is not
                          // of those)
        kKeptLocal,       // a push of a name and the variable read: the running frame's "this" or a
                          // parameter it keeps in itself (site: the push alone, run for any other read)
        kIntBranch,       // a kPair of the branch form, its integer path in the loop (any other operands: kPair's)
        kIntResult,       // a kPair leaving its result on the stack, the same way
        kIntStore,        // a kPair storing its sum in a register (the pop taken along), the same way
        kIntStoreBranch,  // a kPair storing its sum and comparing it for a branch (a loop's step and test)
        kIntCount,        // a kPair of the counter form: a register stepped and compared by literals
        kArithItem,       // a push of items (simple ones; the last may be a number literal) and the add,
                          // subtract, multiply or divide after it (number: the operation's kind), the last
                          // item never on the stack when it and the one under it are numbers
        kExprRun,         // a run of pushes of registers and number literals and the arithmetic over them
                          // (ExpressionRuns.h; first: its nodes, items: how many); flag: how it ends
                          // (kExprPush...: kExprReturn goes on to the return after it (weight: the run's and
                          // the return's); kExprTypeOf/kExprNot/kExprNotBranch take the typeOf, or the not
                          // and the if, after the run along; kExprStore folds the store into register
                          // `number` and its pop,
                          // target after them, and kExprStoreCount runs the stored runs and the kIntCount
                          // after it with it;
                          // kExprCompare/kExprBranch fold the comparison `number` with
                          // kCompare's invert, if and target); firstItem: the run's own weight; site: the
                          // first record's own operation, run when a register holds anything but a number
        kByNameCall,      // a push whose last item names a variable, the variable read, a push of a pooled
                          // member name and the method call: a native called on what the name holds, its
                          // receiver never pushed (firstItem: its ByNameMemory; site: the push's own
                          // operation, run on any miss, with nothing of this one done)
        kKinds,           // how many kinds there are. A new kind needs its case in RunDecodedBody's switch,
                          // whose default is unreachable (no range check), and its place in kTakesUnboxed
                          // or kBoxesFirst (a static_assert asks for the latter)
    };
    uint8_t kind;
    uint8_t flag;    // kCall: a method call; kStoreRegister: a pop follows
    uint8_t number;  // kStoreRegister: the register; kCompare: the record's code
    uint8_t invert;  // kCompare: the result is negated by the folded nots
    uint16_t items;  // kPush, kCall: how many (0 for a call whose operands are on the stack)
    uint32_t weight; // the actions the records count
    uint32_t first;  // kPush, kCall: the first item; kPair: the record
    uint32_t firstItem;  // kPair: the push's first item (items of them; 0 when they are not all simple)
    uint32_t site;       // kCall: its CallSite in the body; kGetMember: its path
    uint32_t afterOp;
    uint32_t targetOp;
    const uint8_t* pos;
    const uint8_t* after;   // the next record when no branch is taken
    const uint8_t* target;  // a taken branch's (or a jump's) destination, limited to the block
    // kCall: the decoded body of the callee last entered in place, checked before use.
    mutable const DecodedBody* callee;
};

// An item of a kPushNumbers operation: a number literal that is no small integer, its value at the
// item's index in the body's numbers. Only that operation reads such items.
constexpr uint8_t kNumberLiteral = 3;
static_assert(kNumberLiteral != DecodedItem::kRegister && kNumberLiteral != DecodedItem::kWord &&
              kNumberLiteral != DecodedItem::kPoolEntry);

// How a kExprRun operation ends (its flag): its result pushed, stored into a register (and popped), or
// its two values compared, the truth pushed or branched on.
constexpr uint8_t kExprPush = 0;
constexpr uint8_t kExprReturn = 1;  // kExprPush whose next operation is a return of the result
constexpr uint8_t kExprStore = 2;
constexpr uint8_t kExprStoreCount = 3;  // kExprStore followed by up to three more and a kIntCount (a loop)
constexpr uint8_t kExprTypeOf = 4;      // the result's type pushed ("number"), the typeOf record taken along
constexpr uint8_t kExprNot = 5;         // the result's truth negated and pushed, the not record taken along
constexpr uint8_t kExprNotBranch = 6;   // kExprNot and the if after it: branched on (target)
constexpr uint8_t kExprCompare = 7;
constexpr uint8_t kExprBranch = 8;

constexpr uint32_t kNoOp = 0xFFFFFFFF;

// The most runs a loop's body may hold for its turns to run as one operation.
constexpr uint32_t kMostLoopRuns = 4;

// Whether the operation is a run stored into a register (and popped).
inline bool IsStoredRun(const DecodedOp& op) {
    return op.kind == DecodedOp::kExprRun && (op.flag == kExprStore || op.flag == kExprStoreCount);
}

// A statement of a loop's body that the loop's turns take: a stored run, or an integer pair's store (a
// register or literal added to or subtracted from another and stored). The operation after it, or kNoOp
// for any other.
inline uint32_t AfterLoopStatement(const DecodedOp& op) {
    if (IsStoredRun(op)) return op.targetOp;
    if (op.kind == DecodedOp::kIntStore) return op.afterOp;
    return kNoOp;
}

constexpr uint16_t kNoOpAt = 0xFFFF;
// Bodies are at most 65,535 bytes (the definitions' 16-bit size): so are the offsets kept.
constexpr int32_t kLongestBody = 0xFFFF;
// Pushes of more items are left to the record loop, which checks the time at every item.
constexpr uint32_t kMostItems = 64;

// Bodies decoded so far: a run that called out (a native, the fast lane, a record by its action) asks
// whether any was, since a nested run may have decoded another body over the one it runs.
thread_local uint32_t bodiesDecoded = 0;

}  // namespace

struct DecodedBody {
    const uint8_t* begin = nullptr;
    int32_t size = 0;
    uint32_t epoch = 0;
    std::vector<DecodedOp> ops;
    std::vector<uint16_t> opAt;  // per byte of the body: the operation starting there, or kNoOpAt
    std::vector<PairRecord> pairs;
    std::vector<DecodedItem> items;
    std::vector<double> numbers;  // the number literals of kPushNumbers operations
    std::vector<ExprNode> exprNodes;  // the programs of kExprRun operations
    // What each call operation's record called the last time (LookupPaths.h): kept with the operation,
    // so call records of decoded bodies never share the table's slots. Raw words of collected objects,
    // checked before use, in memory the collector does not scan.
    mutable std::vector<CallSite> sites;
    // What each member read by a pooled name found the last time (LookupPaths.h), checked as the call
    // sites' paths are.
    mutable std::vector<LookupPath> memberPaths;
    // The same reads' memory of the name they met on a clip (ClipMemberReads.h), by the same index,
    // and that of each pair (by the pair's index) for the member read a pair makes.
    mutable std::vector<ClipMemberRead> clipReads;
    mutable std::vector<ClipMemberRead> pairClipReads;
    // What each kByNameCall's variable read went along (its own path, checked as any kept path is) and the
    // call site of the call record it ends with, which that record's own operation learns and keeps.
    struct ByNameMemory {
        LookupPath path;
        uint32_t callSite;
    };
    mutable std::vector<ByNameMemory> byName;
    uint32_t entryOp = kNoOp;  // the operation at the body's first byte (OpAt(begin)), where calls enter
    // Runs of the decoded form that use the body now (its own frame's or a caller's entered in place):
    // script those call out to (a getter, a conversion, a native) never decodes over a body in use,
    // whose operations and call sites the run goes on with when the call returns.
    mutable uint32_t uses = 0;
    bool findsSlots = false;  // a pair reads or writes a variable or member: the fast lane runs those
    bool runBound = false;    // a record sets the target or skips records (ResumesInAnyRun)

    uint32_t OpAt(const uint8_t* p) const {
        if (p < begin || p >= begin + size) return kNoOp;
        uint16_t at = opAt[static_cast<size_t>(p - begin)];
        return at == kNoOpAt ? kNoOp : at;
    }
};

namespace {

// The items of the push payload [payload, next), all decodable and at most kMostItems of them.
bool DecodeItems(const uint8_t* payload, const uint8_t* next, std::vector<DecodedItem>* out) {
    size_t start = out->size();
    for (const uint8_t* p = payload; p < next;) {
        DecodedItem item;
        if (out->size() - start >= kMostItems || !DecodeSimpleItem(p, next, &item, &p)) {
            out->resize(start);
            return false;
        }
        out->push_back(item);
    }
    return true;
}

// The items of a push payload of simple items and number literals (doubles, floats, integers past
// the small range), at most kMostItems: each literal made into the number the push makes of it, a
// small integer in place and any other in the body's numbers.
bool DecodeNumberItems(DecodedBody* body, const uint8_t* payload, const uint8_t* next) {
    size_t start = body->items.size();
    for (const uint8_t* p = payload; p < next;) {
        DecodedItem item;
        if (body->items.size() - start >= kMostItems) {
            body->items.resize(start);
            return false;
        }
        if (DecodeSimpleItem(p, next, &item, &p)) {
            body->items.push_back(item);
            continue;
        }
        size_t left = static_cast<size_t>(next - p) - 1;
        double x;
        if (*p == 6 && left >= 8) {
            uint64_t bits = (static_cast<uint64_t>(CodeU32(p + 1)) << 32) | CodeU32(p + 5);
            std::memcpy(&x, &bits, sizeof x);
            p += 9;
        } else if (*p == 1 && left >= 4) {
            uint32_t bits = CodeU32(p + 1);
            float f;
            std::memcpy(&f, &bits, sizeof f);
            x = static_cast<double>(f);
            p += 5;
        } else if (*p == 7 && left >= 4) {
            x = static_cast<double>(static_cast<int32_t>(CodeU32(p + 1)));
            p += 5;
        } else {
            body->items.resize(start);
            return false;
        }
        int32_t n = x >= ScriptValue::kIntMin && x <= ScriptValue::kIntMax ? static_cast<int32_t>(x) : 0;
        if (x >= ScriptValue::kIntMin && x <= ScriptValue::kIntMax && static_cast<double>(n) == x) {
            item = {DecodedItem::kWord, SmallIntWord(n)};
        } else {
            item = {kNumberLiteral, static_cast<uint32_t>(body->numbers.size())};
            body->numbers.push_back(x);
        }
        body->items.push_back(item);
    }
    return true;
}

// A push made a kArithItem when the record after it is an add, subtract, multiply or divide; the
// operator keeps its own operation, which runs after the push when the operands are no numbers. Number
// literals other than the last item stay kPushNumbers'.
void FoldArithmetic(const DecodedBody* body, DecodedOp* op, const uint8_t* next, const uint8_t* end) {
    if (op->items == 0 || next >= end) return;
    for (uint32_t i = 0; i + 1 < op->items; ++i) {
        if (body->items[op->first + i].kind == kNumberLiteral) return;
    }
    uint8_t kind;
    switch (*next) {
        case kActionAdd:
            kind = DecodedOp::kAdd;
            break;
        case kActionSubtract:
            kind = DecodedOp::kSubtract;
            break;
        case kActionMultiply:
            kind = DecodedOp::kMultiply;
            break;
        case kActionDivide:
            kind = DecodedOp::kDivide;
            break;
        default:
            return;
    }
    op->kind = DecodedOp::kArithItem;
    op->number = kind;
    op->weight = op->items + 2u;  // the push, its items and the operator
    op->after = next + 1;
}

// The operation for the record at p (payload to next), when there is one.
bool DecodeOp(DecodedBody* body, const uint8_t* p, const uint8_t* payload, const uint8_t* next, DecodedOp* op) {
    const uint8_t* begin = body->begin;
    const uint8_t* end = begin + body->size;
    *op = DecodedOp{};
    op->pos = p;
    op->after = next;
    op->weight = 1;
    switch (*p) {
        case kActionPush: {
            if (next < end && (*next == kActionCallFunction || *next == kActionCallMethod)) {
                bool method = *next == kActionCallMethod;
                size_t first = body->items.size();
                if (DecodeItems(payload, next, &body->items)) {
                    if (AreCallOperands(&body->items[first], body->items.size() - first, method)) {
                        op->kind = DecodedOp::kCall;
                        op->site = static_cast<uint32_t>(body->sites.size());
                        body->sites.push_back(CallSite{});
                        op->flag = method;
                        op->first = static_cast<uint32_t>(first);
                        op->items = static_cast<uint16_t>(body->items.size() - first);
                        op->weight = op->items + 2u;  // the push, its items and the call
                        op->after = next + 1;
                        return true;
                    }
                    body->items.resize(first);
                }
            }
            if (next < end && *next == kActionReturn) {
                size_t first = body->items.size();
                if (DecodeItems(payload, next, &body->items)) {
                    if (body->items.size() - first == 1) {
                        op->kind = DecodedOp::kReturnItem;
                        op->first = static_cast<uint32_t>(first);
                        op->items = 1;
                        op->weight = 3;  // the push, its item and the return
                        op->after = next + 1;
                        return true;
                    }
                    body->items.resize(first);
                }
            }
            PairRecord pair;
            if (DecodePairAt(&pair, p, begin, end)) {
                op->kind = pair.form == PairRecord::kBranch        ? DecodedOp::kIntBranch
                           : pair.form == PairRecord::kPushResult  ? DecodedOp::kIntResult
                           : pair.form == PairRecord::kStore       ? DecodedOp::kIntStore
                           : pair.form == PairRecord::kStoreBranch ? DecodedOp::kIntStoreBranch
                           : pair.form == PairRecord::kCountBranch ? DecodedOp::kIntCount
                                                                   : DecodedOp::kPair;
                op->first = static_cast<uint32_t>(body->pairs.size());
                op->weight = pair.weight;
                op->after = pair.after;
                op->target = pair.target;
                body->findsSlots |= pair.form >= PairRecord::kLocalBranch;
                body->pairs.push_back(pair);
                body->pairClipReads.push_back(ClipMemberRead{});
                // Its push alone, for operands that leave the integer path.
                op->firstItem = static_cast<uint32_t>(body->items.size());
                if (DecodeItems(payload, next, &body->items))
                    op->items = static_cast<uint16_t>(body->items.size() - op->firstItem);
                return true;
            }
            size_t first = body->items.size();
            if (!DecodeItems(payload, next, &body->items)) {
                if (!DecodeNumberItems(body, payload, next)) return false;
                op->kind = DecodedOp::kPushNumbers;
                op->first = static_cast<uint32_t>(first);
                op->items = static_cast<uint16_t>(body->items.size() - first);
                op->weight = op->items + 1u;
                FoldArithmetic(body, op, next, end);
                return true;
            }
            if (next < end && *next == kActionGetMember && body->items.size() - first == 2 &&
                body->items[first + 1].kind == DecodedItem::kPoolEntry) {
                op->kind = DecodedOp::kGetMember;
                op->first = static_cast<uint32_t>(first);
                op->items = 2;
                op->site = static_cast<uint32_t>(body->memberPaths.size());
                body->memberPaths.push_back(LookupPath{});
                body->clipReads.push_back(ClipMemberRead{});
                op->weight = 4;  // the push, its two items and the read
                op->after = next + 1;
                return true;
            }
            if (next < end && *next == kActionGetMember && body->items.size() - first == 1 &&
                body->items[first].kind == DecodedItem::kPoolEntry) {
                op->kind = DecodedOp::kGetMemberOfTop;
                op->first = static_cast<uint32_t>(first);
                op->items = 1;
                op->site = static_cast<uint32_t>(body->memberPaths.size());
                body->memberPaths.push_back(LookupPath{});
                body->clipReads.push_back(ClipMemberRead{});
                op->weight = 3;  // the push, its item and the read
                op->after = next + 1;
                return true;
            }
            op->kind = DecodedOp::kPush;
            op->first = static_cast<uint32_t>(first);
            op->items = static_cast<uint16_t>(body->items.size() - first);
            op->weight = op->items + 1u;
            FoldArithmetic(body, op, next, end);
            return true;
        }
        case kActionCallFunction:
        case kActionCallMethod:
            op->kind = DecodedOp::kCall;
            op->site = static_cast<uint32_t>(body->sites.size());
            body->sites.push_back(CallSite{});
            op->flag = *p == kActionCallMethod;
            return true;
        case kActionReturn:
            op->kind = DecodedOp::kReturn;
            return true;
        case kActionJump:
            op->kind = DecodedOp::kJump;
            op->target = next;
            if (next - payload >= 2) {
                const uint8_t* target = next + static_cast<int16_t>(CodeU16(payload));
                op->target = target < begin || target > end ? end : target;
            }
            return true;
        case kActionPop:
            op->kind = DecodedOp::kPop;
            return true;
        case kActionAdd:
            op->kind = DecodedOp::kAdd;
            return true;
        case kActionSubtract:
            op->kind = DecodedOp::kSubtract;
            return true;
        case kActionMultiply:
            op->kind = DecodedOp::kMultiply;
            return true;
        case kActionDivide:
            op->kind = DecodedOp::kDivide;
            return true;
        case kActionAddNumbers:
            op->kind = DecodedOp::kAddNumbers;
            return true;
        case kActionNot:
            op->kind = DecodedOp::kNot;
            return true;
        case kActionTypeOf:
            op->kind = DecodedOp::kTypeOf;
            return true;
        case kActionLess:
        case kActionGreater:
        case kActionEquals:
        case kActionStrictEquals:
        case kActionNumericLess:
        case kActionNumericEquals:
        case kActionAnd:
        case kActionOr: {
            // What the comparison's action takes along with it: up to two nots, then an if.
            op->kind = DecodedOp::kCompare;
            op->number = *p;
            const uint8_t* q = next;
            for (int nots = 0; nots < 2 && q < end && *q == kActionNot; ++nots, ++q) op->invert ^= 1;
            op->after = q;
            if (const uint8_t* afterIf = FoldableIfEnd(q, end)) {
                op->flag = 1;
                op->after = afterIf;
                const uint8_t* target = afterIf + static_cast<int16_t>(CodeU16(q + 3));
                op->target = target < begin || target > end ? end : target;
            }
            return true;
        }
        case kActionIf:
            op->kind = DecodedOp::kIf;
            if (next - payload >= 2) {
                const uint8_t* target = next + static_cast<int16_t>(CodeU16(payload));
                op->target = target < begin || target > end ? end : target;
            }
            return true;
        case kActionIncrement:
        case kActionDecrement:
            op->kind = *p == kActionIncrement ? DecodedOp::kIncrement : DecodedOp::kDecrement;
            return true;
        case kActionStoreRegister:
            if (next - payload < 1) return false;
            op->kind = DecodedOp::kStoreRegister;
            op->number = payload[0];
            // The store takes a pop straight after it along (when the register exists).
            op->flag = next < end && *next == kActionPop;
            if (op->flag) op->after = next + 1;
            return true;
        default:
            return false;
    }
}

// A push of one item, the variable read, a push of one item and the member read (p to next the first
// push): arguments.length or arguments[i] when the first item names the running frame's arguments,
// which only the run can tell (the name may be a register's or another pool's entry).
bool DecodeArgumentsMember(DecodedBody* body, const uint8_t* p, const uint8_t* payload, const uint8_t* next,
                           DecodedOp* op) {
    const uint8_t* end = body->begin + body->size;
    if (next - payload < 1 || end - next < 5 || next[0] != kActionGetVariable || next[1] != kActionPush) return false;
    const uint8_t* keyPayload = next + 4;
    const uint8_t* keyEnd = keyPayload + CodeU16(next + 2);
    if (keyEnd == keyPayload || keyEnd >= end || *keyEnd != kActionGetMember) return false;
    DecodedItem name, key;
    const uint8_t* after = nullptr;
    if (!DecodeSimpleItem(payload, next, &name, &after) || after != next) return false;
    if (!DecodeSimpleItem(keyPayload, keyEnd, &key, &after) || after != keyEnd) return false;
    *op = DecodedOp{};
    op->kind = DecodedOp::kArgumentsMember;
    op->pos = p;
    op->first = static_cast<uint32_t>(body->items.size());
    body->items.push_back(name);
    body->items.push_back(key);
    op->items = 2;
    op->weight = 6;  // the two pushes, their items and the two reads
    op->after = keyEnd + 1;
    return true;
}

// A push of one item decoded as such (push, its operation) and the variable read after it (next): a
// read of the running frame's "this" or parameter when the frame keeps its locals, which only the run
// can tell.
bool DecodeKeptLocal(const DecodedBody* body, const DecodedOp& push, const uint8_t* next, DecodedOp* op) {
    const uint8_t* end = body->begin + body->size;
    if (push.kind != DecodedOp::kPush || push.items != 1 || next >= end || *next != kActionGetVariable) return false;
    *op = push;
    op->kind = DecodedOp::kKeptLocal;
    op->weight = 3;  // a push of a name, its item and the variable read
    op->after = next + 1;
    return true;
}

// The items a push record's operation pushes, when all of them are decoded.
bool PushedItems(const DecodedBody* body, const DecodedOp& op, const DecodedItem** first, uint32_t* count) {
    switch (op.kind) {
        case DecodedOp::kPush:
        case DecodedOp::kPushNumbers:
        case DecodedOp::kArithItem:
            *first = body->items.data() + op.first;
            *count = op.items;
            return true;
        case DecodedOp::kPair:
        case DecodedOp::kIntBranch:
        case DecodedOp::kIntResult:
        case DecodedOp::kIntStore:
        case DecodedOp::kIntStoreBranch:
        case DecodedOp::kIntCount:
            *first = body->items.data() + op.firstItem;
            *count = op.items;
            return op.items != 0;
        default:
            return false;
    }
}

// A kExprRun operation for the records from the operation at index i on, when they start with a push
// and hold at least two operators (one before a return or a comparison), taken up to the last record
// after which only the result is pushed. Each record has its operation in order in body->ops (none is replaced yet past i).
bool DecodeExpressionRun(DecodedBody* body, size_t i, DecodedOp* out) {
    const DecodedOp* ops = body->ops.data();
    const size_t count = body->ops.size();
    if (*ops[i].pos != kActionPush) return false;
    ExprBuilder builder(&body->exprNodes);
    bool found = false;      // a run was found
    size_t endIndex = 0;     // the operation after the longest run found
    uint32_t takenWeight = 0;
    const uint8_t* runEnd = nullptr;
    bool compared = false;  // the run ends with the comparison at endIndex
    uint32_t weight = 0;
    const uint8_t* expected = ops[i].pos;
    for (size_t j = i; j < count; ++j) {
        const DecodedOp& op = ops[j];
        if (op.pos != expected) break;  // a 0 code lay between
        const uint8_t code = *op.pos;
        if (code == kActionPush) {
            const DecodedItem* pushed;
            uint32_t n;
            if (!PushedItems(body, op, &pushed, &n)) break;
            bool all = true;
            for (uint32_t k = 0; all && k < n; ++k) {
                const DecodedItem& item = pushed[k];
                if (item.kind == DecodedItem::kRegister) {
                    all = builder.PushRegister(item.value);
                } else if (item.kind == DecodedItem::kWord && IsSmallInt(item.value)) {
                    all = builder.PushConstant(SmallIntOf(item.value));
                } else if (item.kind == kNumberLiteral) {
                    all = builder.PushConstant(body->numbers[item.value]);
                } else {
                    all = false;
                }
            }
            if (!all) break;
            weight += n + 1;
        } else if (IsExpressionOperator(code)) {
            if (!builder.Operator(code)) break;
            weight += 1;
        } else {
            break;
        }
        expected = code >= kActionFirstWithPayload ? op.pos + 3 + CodeU16(op.pos + 1) : op.pos + 1;
        if (builder.Depth() == 1 && builder.Operators() >= 2 && builder.Mark(1)) {
            found = true;
            endIndex = j + 1;
            takenWeight = weight;
            runEnd = expected;
        } else if (builder.Depth() == 1 && builder.Operators() == 1 && j + 1 < count && ops[j + 1].pos == expected &&
                   (ops[j + 1].kind == DecodedOp::kReturn || ops[j + 1].kind == DecodedOp::kNot ||
                    ops[j + 1].kind == DecodedOp::kTypeOf) &&
                   builder.Mark(1)) {
            // One operator whose result is returned (a compare function's `return a - b`), tested or typed:
            // its operands need not be small integers for the run, as they must for the pair the push would
            // be, and the number it makes is never pushed.
            found = true;
            endIndex = j + 1;
            takenWeight = weight;
            runEnd = expected;
            break;
        } else if (builder.Depth() == 2 && builder.Operators() >= 1 && j + 1 < count && ops[j + 1].pos == expected &&
                   ops[j + 1].kind == DecodedOp::kCompare && IsExpressionComparison(ops[j + 1].number) &&
                   builder.Mark(2)) {
            // The comparison of the two values left, with the nots and the if it takes along, ends the run.
            found = true;
            endIndex = j + 1;
            takenWeight = weight;
            runEnd = expected;
            compared = true;
            break;
        }
    }
    const size_t taken = found ? builder.Finish() : 0;
    if (taken == 0) return false;
    *out = DecodedOp{};
    out->kind = DecodedOp::kExprRun;
    out->pos = ops[i].pos;
    out->first = static_cast<uint32_t>(builder.Start());
    out->items = static_cast<uint16_t>(taken);
    out->firstItem = takenWeight;
    out->weight = takenWeight;
    out->after = runEnd;
    if (compared) {
        const DecodedOp& compare = ops[endIndex];
        out->flag = compare.flag ? kExprBranch : kExprCompare;
        out->number = compare.number;
        out->invert = compare.invert;
        out->after = compare.after;
        out->target = compare.target;
        out->weight = takenWeight + compare.weight;
    } else if (endIndex < count && ops[endIndex].pos == runEnd && ops[endIndex].kind == DecodedOp::kStoreRegister &&
        ops[endIndex].flag) {
        // The store and the pop it takes along count as the store alone.
        out->flag = kExprStore;
        out->number = ops[endIndex].number;
        out->target = ops[endIndex].after;
        out->weight = takenWeight + ops[endIndex].weight;
    } else if (endIndex < count && ops[endIndex].pos == runEnd && ops[endIndex].kind == DecodedOp::kReturn) {
        // The result returned: the room asked for covers the return too.
        out->flag = kExprReturn;
        out->weight = takenWeight + ops[endIndex].weight;
    } else if (endIndex < count && ops[endIndex].pos == runEnd &&
               (ops[endIndex].kind == DecodedOp::kTypeOf || ops[endIndex].kind == DecodedOp::kNot)) {
        // The typeOf or the not (and an if after it) are records of their own, counted as such.
        const DecodedOp& taken = ops[endIndex];
        out->flag = taken.kind == DecodedOp::kTypeOf ? kExprTypeOf : kExprNot;
        out->after = taken.after;
        out->weight = takenWeight + taken.weight;
        if (taken.kind == DecodedOp::kNot && endIndex + 1 < count && ops[endIndex + 1].pos == taken.after &&
            ops[endIndex + 1].kind == DecodedOp::kIf && ops[endIndex + 1].target != nullptr) {
            const DecodedOp& test = ops[endIndex + 1];
            out->flag = kExprNotBranch;
            out->after = test.after;
            out->target = test.target;
            out->weight += test.weight;
        }
    }
    return true;
}

// Reads every record of the body in order, as the record loop walks it from the start; records met
// only by a branch into the middle of another stay the record loop's.
// A kByNameCall for the push operation at index i (a plain push, or a push and variable read taken as a
// kept local): its last item names the variable read after it, then a push of one pooled name and a
// method call. Real movies call Math.abs(x) so: the object read by name, the method as its member.
// A push of simple items right before that push (the arguments and count pushed apart from the name) is
// taken along: its items come first.
bool DecodeByNameCall(DecodedBody* body, size_t i, DecodedOp* out) {
    const DecodedOp* before = nullptr;
    const DecodedOp* first = &body->ops[i];
    if (first->kind == DecodedOp::kPush && first->items > 0) {
        const uint32_t at = body->OpAt(first->pos + 3 + CodeU16(first->pos + 1));
        if (at != kNoOp && body->ops[at].items + first->items <= kMostItems && DecodeByNameCall(body, at, out)) {
            // Undone: only the combined operation is kept.
            body->items.resize(out->first);
            body->byName.pop_back();
            before = first;
            first = &body->ops[at];
        }
    }
    const DecodedOp& push = *first;
    if ((push.kind != DecodedOp::kPush && push.kind != DecodedOp::kKeptLocal) || push.items == 0) return false;
    const uint8_t* end = body->begin + body->size;
    const uint8_t* read = push.pos + 3 + CodeU16(push.pos + 1);
    if (read >= end || *read != kActionGetVariable) return false;
    const uint8_t* member = read + 1;
    if (end - member < 4 || *member != kActionPush) return false;
    const uint8_t* memberPayload = member + 3;
    const uint8_t* call = memberPayload + CodeU16(member + 1);
    if (call >= end || *call != kActionCallMethod) return false;
    DecodedItem memberName;
    const uint8_t* after = nullptr;
    if (!DecodeSimpleItem(memberPayload, call, &memberName, &after) || after != call ||
        memberName.kind != DecodedItem::kPoolEntry)
        return false;
    const DecodedItem& name = body->items[push.first + push.items - 1u];
    if (name.kind == DecodedItem::kWord) return false;
    const uint32_t callOp = body->OpAt(call);
    if (callOp == kNoOp || body->ops[callOp].kind != DecodedOp::kCall || body->ops[callOp].items != 0) return false;
    *out = DecodedOp{};
    out->kind = DecodedOp::kByNameCall;
    out->pos = before != nullptr ? before->pos : push.pos;
    // The pushes' items, then the member's name.
    out->first = static_cast<uint32_t>(body->items.size());
    if (before != nullptr) {
        for (uint32_t k = 0; k < before->items; ++k) body->items.push_back(body->items[before->first + k]);
    }
    for (uint32_t k = 0; k < push.items; ++k) body->items.push_back(body->items[push.first + k]);
    body->items.push_back(memberName);
    out->items = static_cast<uint16_t>(push.items + (before != nullptr ? before->items : 0u));
    // The pushes and their items, the read, the member's push and item, the call.
    out->weight = push.items + 5u + (before != nullptr ? before->weight : 0u);
    out->after = call + 1;
    out->firstItem = static_cast<uint32_t>(body->byName.size());
    body->byName.push_back({LookupPath{}, body->ops[callOp].site});
    return true;
}

void Decode(DecodedBody* body, const uint8_t* begin, int32_t size) {
    ++bodiesDecoded;
    body->begin = begin;
    body->size = size;
    body->epoch = codeEpoch;
    body->ops.clear();
    body->pairs.clear();
    body->items.clear();
    body->numbers.clear();
    body->exprNodes.clear();
    body->sites.clear();
    body->memberPaths.clear();
    body->clipReads.clear();
    body->pairClipReads.clear();
    body->byName.clear();
    body->findsSlots = false;
    body->runBound = false;
    body->opAt.assign(static_cast<size_t>(size), kNoOpAt);
    std::vector<DecodedOp> instead;
    const uint8_t* end = begin + size;
    for (const uint8_t* p = begin; p < end;) {
        uint8_t code = *p;
        const uint8_t* payload = p + 1;
        int32_t length = 0;
        if (code >= kActionFirstWithPayload) {
            if (end - p < 3) break;
            length = CodeU16(p + 1);
            payload = p + 3;
            if (length > end - payload) break;
        }
        const uint8_t* next = payload + length;
        body->runBound |= code == kActionSetTarget || code == kActionSetTargetFromStack || code == kActionWaitForFrame ||
                          code == kActionWaitForFrameExpression;
        DecodedOp op;
        // A 0 code ends the block where it is met; code after it is reached only by a branch.
        if (code != 0) {
            if (!DecodeOp(body, p, payload, next, &op)) {
                op = DecodedOp{};
                op.kind = DecodedOp::kGeneral;
                op.pos = p;
                op.after = next;
            }
            // The operation of the records without it runs whenever the read is of anything else: the
            // push alone for a kept local's read, that read (or the push) for an arguments member's.
            DecodedOp member, local;
            const bool keptLocal = DecodeKeptLocal(body, op, next, &local);
            if (keptLocal) {
                local.site = static_cast<uint32_t>(instead.size());
                instead.push_back(op);
            }
            if (code == kActionPush && DecodeArgumentsMember(body, p, payload, next, &member)) {
                member.site = static_cast<uint32_t>(instead.size());
                instead.push_back(keptLocal ? local : op);
                op = member;
            } else if (keptLocal) {
                op = local;
            }
            body->opAt[static_cast<size_t>(p - begin)] = static_cast<uint16_t>(body->ops.size());
            body->ops.push_back(op);
        }
        p = next;
    }
    for (size_t i = 0; i < body->ops.size(); ++i) {
        DecodedOp run;
        if (DecodeExpressionRun(body, i, &run)) {
            run.site = static_cast<uint32_t>(instead.size());
            instead.push_back(body->ops[i]);
            body->ops[i] = run;
        }
    }
    for (size_t i = 0; i < body->ops.size(); ++i) {
        DecodedOp call;
        if (DecodeByNameCall(body, i, &call)) {
            call.site = static_cast<uint32_t>(instead.size());
            instead.push_back(body->ops[i]);
            body->ops[i] = call;
        }
    }
    // Kept after every operation a position leads to, reached only through their kArgumentsMember.
    const uint32_t firstInstead = static_cast<uint32_t>(body->ops.size());
    for (std::vector<DecodedOp>* list : {&body->ops, &instead}) {
        for (DecodedOp& op : *list) {
            if (op.kind == DecodedOp::kArgumentsMember || op.kind == DecodedOp::kKeptLocal ||
                op.kind == DecodedOp::kExprRun || op.kind == DecodedOp::kByNameCall)
                op.site += firstInstead;
        }
    }
    body->ops.insert(body->ops.end(), instead.begin(), instead.end());
    for (DecodedOp& op : body->ops) {
        op.afterOp = body->OpAt(op.after);
        op.targetOp = op.target != nullptr ? body->OpAt(op.target) : kNoOp;
    }
    // Runs stored into registers and integer pairs' stores (up to kMostLoopRuns of them one after
    // another), then a counter stepped and tested: the body and bottom of a loop, run as one.
    // An integer pair's store takes part (flag 1: its loop's turns start at it).
    for (DecodedOp& op : body->ops) {
        if (!(op.kind == DecodedOp::kExprRun && op.flag == kExprStore) && op.kind != DecodedOp::kIntStore) continue;
        uint32_t next = AfterLoopStatement(op);
        for (uint32_t runs = 1; runs < kMostLoopRuns && next != kNoOp && AfterLoopStatement(body->ops[next]) != kNoOp;
             ++runs)
            next = AfterLoopStatement(body->ops[next]);
        if (next == kNoOp || body->ops[next].kind != DecodedOp::kIntCount) continue;
        if (op.kind == DecodedOp::kIntStore) {
            op.flag = 1;
        } else {
            op.flag = kExprStoreCount;
        }
    }
    body->entryOp = body->OpAt(begin);
}

constexpr uint32_t kBodySets = 128;
// Two bodies a set, the one used last first: a caller and its callee rarely push each other out.
thread_local DecodedBody* decodedBodies[kBodySets][2];
// Tests use fewer sets, so that bodies push each other out in an order they choose.
thread_local uint32_t bodySetsInUse = kBodySets;

inline uint32_t BodySet(const uint8_t* begin) {
    // Mixed before the set is taken: functions of one movie lie at even steps apart, and a step near a
    // multiple of the golden ratio's fraction (144 bytes, say) folds a bare multiplicative hash's bodies
    // three and more into one set, where they decode each other over at every call.
    uint64_t x = reinterpret_cast<uintptr_t>(begin);
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return static_cast<uint32_t>((x ^ (x >> 31)) >> 57) % bodySetsInUse;
}

inline bool Trusted(const DecodedBody* body, const ActionBlock* block) {
    return body != nullptr && body->begin == block->begin && body->size == block->size && body->epoch == codeEpoch;
}

// Whether the body still stands for the running frame's block after something that may have run script.
inline bool StillDecodedFor(const DecodedBody* body, const FastLane& lane) {
    return Trusted(body, const_cast<ScriptFrame*>(lane.frame)->list->First());
}

inline bool HasRoom(const ValueArray& stack, uint32_t items) {
    return stack.Count() + items <= stack.Capacity() && stack.Count() + items <= CorePlayer::kMaxOperandDepth;
}

// The caller has checked the room: the pushes cannot fail.
inline void PushItems(ValueArray& stack, const DecodedItem* items, uint32_t count, const RegisterFile& registers,
                      const ConstantPool* pool) {
    for (uint32_t i = 0; i < count; ++i) (void)stack.Push(SimpleItemValue(items[i], registers, pool));
}

}  // namespace

namespace {

// Bodies taken out of their set while a run used them: each is decoded for another block again once no
// run uses it, so there are never more than the bodies in use at once.
thread_local std::vector<DecodedBody*> setAside;

// A body no run uses (one set aside earlier, or a new one) for a decode, the one in use set aside.
DecodedBody* SetAsideBody(DecodedBody* inUse) {
    DecodedBody* free = nullptr;
    for (DecodedBody*& kept : setAside) {
        if (kept->uses == 0) {
            free = kept;
            kept = inUse;
            return free;
        }
    }
    free = new (std::nothrow) DecodedBody();
    if (free != nullptr) setAside.push_back(inUse);
    return free;
}

}  // namespace

uint32_t DecodedBodySetOf(const uint8_t* begin) { return BodySet(begin); }

void UseDecodedBodySets(uint32_t sets) { bodySetsInUse = sets >= 1 && sets <= kBodySets ? sets : kBodySets; }

uint32_t DecodedBodiesInUse() {
    uint32_t inUse = 0;
    for (DecodedBody* const(&set)[2] : decodedBodies) {
        for (const DecodedBody* body : set) inUse += body != nullptr && body->uses != 0;
    }
    for (const DecodedBody* body : setAside) inUse += body->uses != 0;
    return inUse;
}

const DecodedBody* DecodedBodyOf(const ActionBlock* block) {
    if (block->begin == nullptr || block->size <= 0 || block->size > kLongestBody) return nullptr;
    DecodedBody** set = decodedBodies[BodySet(block->begin)];
    if (Trusted(set[0], block)) return set[0];
    if (Trusted(set[1], block)) {
        DecodedBody* body = set[1];
        set[1] = set[0];
        set[0] = body;
        return body;
    }
    // The one used longer ago is decoded over, unless a run uses it: then the other, or, with both in
    // use, one set aside earlier and no longer used (or a new one), the one in use set aside.
    DecodedBody* body = set[1];
    if (body == nullptr || body->uses == 0) {
        set[1] = set[0];
    } else if (set[0] != nullptr && set[0]->uses == 0) {
        body = set[0];
    } else {
        body = SetAsideBody(set[1]);
        if (body == nullptr) return nullptr;
        set[1] = set[0];
    }
    if (body == nullptr) body = new (std::nothrow) DecodedBody();
    if (body == nullptr) return nullptr;
    set[0] = body;
    Decode(body, block->begin, block->size);
    return body;
}

namespace {

// Frames entered in place by one run of the decoded form, whose bodies it remembers; a call deeper
// than that leaves the callee to the record loop, which enters it in place as well.
constexpr uint32_t kMostEntered = 48;

// Doubles the arithmetic makes stay out of boxes while operations that take numbers follow one
// another: their slot on the operand stack holds undefined (all the collector, or any reader that
// slipped through, can see) and the number lies here. Any other operation, and every way out of the
// run, boxes them first (BoxAll), so code outside the decoded form only ever meets tagged words.
struct UnboxedSlots {
    static constexpr uint32_t kSlots = 32;
    uint32_t base = 0;  // the stack index bit 0 stands for
    uint32_t mask = 0;
    double value[kSlots];

    bool Holds(uint32_t index) const {
        return mask != 0 && index - base < kSlots && ((mask >> (index - base)) & 1) != 0;
    }
    // The number at the stack index: one kept here, a small integer or a boxed double.
    bool NumberAt(const ScriptValue* data, uint32_t index, double* x) const {
        if (Holds(index)) {
            *x = value[index - base];
            return true;
        }
        uint32_t w = data[index].word;
        if ((w & 7) == ScriptValue::kTagInteger) {
            *x = static_cast<double>(static_cast<int32_t>(w) >> 3);
            return true;
        }
        if ((w & 7) == ScriptValue::kTagDouble) {
            *x = *static_cast<const double*>(WordToPointer(w & ~7u));
            return true;
        }
        return false;
    }
    void Forget(uint32_t index) {
        if (index - base < kSlots) mask &= ~(1u << (index - base));
    }
    // The slots from the index up are gone from the stack (or hold what replaced them).
    void ForgetFrom(uint32_t index) {
        if (mask == 0) return;
        if (index <= base) {
            mask = 0;
        } else if (index - base < kSlots) {
            mask &= (1u << (index - base)) - 1;
        }
    }
    // The truth of the value at the stack index as ValueToBoolean gives it for a boolean or a number
    // (kept, small or boxed; 0 and NaN false); false for any other value.
    bool TruthAt(const ScriptValue* data, uint32_t index, int* truth) const {
        if (!Holds(index) && PlainTruth(data[index].word, truth)) return true;
        double x;
        if (!NumberAt(data, index, &x)) return false;
        *truth = x == x && x != 0;
        return true;
    }
    // x into the slot at the index, as the general operators make a number: the integer form when
    // exact and small, else a double, kept here while there is room and boxed otherwise.
    void Put(CorePlayer* player, ScriptValue* slot, uint32_t index, double x) {
        if (x >= ScriptValue::kIntMin && x <= ScriptValue::kIntMax) {
            int32_t n = static_cast<int32_t>(x);
            if (static_cast<double>(n) == x) {
                slot->word = static_cast<uint32_t>(n) << 3;
                return;
            }
        }
        Keep(player, slot, index, x);
    }
    // Put for a result of the arithmetic: the processor's truncation answers both questions in integers
    // (NaN and anything out of range truncate to 0x80000000, outside the small range).
    void PutResult(CorePlayer* player, ScriptValue* slot, uint32_t index, double x) {
#if defined(__SSE2__)
        int32_t n = _mm_cvttsd_si32(_mm_set_sd(x));
        if (n >= ScriptValue::kIntMin && n <= ScriptValue::kIntMax && static_cast<double>(n) == x) {
            slot->word = static_cast<uint32_t>(n) << 3;
            return;
        }
        Keep(player, slot, index, x);
#else
        Put(player, slot, index, x);
#endif
    }
    // x kept unboxed in the slot while there is room, boxed otherwise.
    void Keep(CorePlayer* player, ScriptValue* slot, uint32_t index, double x) {
        if (mask == 0) base = index;
        if (index - base < kSlots) {
            value[index - base] = x;
            mask |= 1u << (index - base);
            slot->word = ScriptValue::kUndefined;
            return;
        }
        slot->SetNumber(x, player);
    }
    // Each kept double takes its box, once: the bit goes before the box is taken.
    void BoxAll(CorePlayer* player, ValueArray& stack) {
        if (mask != 0) [[unlikely]] BoxEach(player, stack);
    }
    [[gnu::noinline]] void BoxEach(CorePlayer* player, ValueArray& stack) {
        while (mask != 0) {
            uint32_t i = static_cast<uint32_t>(std::countr_zero(mask));
            mask &= mask - 1;
            assert(base + i < stack.Count());
            stack.Data()[base + i].SetNumber(value[i], player);
        }
    }
    // Those from the stack index up, before a record that reads them by their words.
    void BoxFrom(CorePlayer* player, ValueArray& stack, uint32_t index) {
        uint32_t below = mask;
        ForgetFrom(index);
        uint32_t above = below & ~mask;
        while (above != 0) {
            uint32_t i = static_cast<uint32_t>(std::countr_zero(above));
            above &= above - 1;
            stack.Data()[base + i].SetNumber(value[i], player);
        }
    }
    // The one at the stack index alone, when it leaves for a register.
    void Box(CorePlayer* player, ValueArray& stack, uint32_t index) {
        if (!Holds(index)) return;
        Forget(index);
        stack.Data()[index].SetNumber(value[index - base], player);
    }
};

// A double stored into one of the first registers and popped stays unboxed there too: the register
// holds undefined and the number lies here, until an operation other than those that look for it
// may read the register (then BoxAll stores its box, once).
struct KeptRegisters {
    static constexpr uint32_t kRegisters = 32;
    uint32_t mask = 0;
    RegisterFile file{};  // the registers of the frame they were kept for (the run's lane's)
    double value[kRegisters];

    bool Holds(uint32_t r) const { return r < kRegisters && ((mask >> r) & 1) != 0; }
    void Forget(uint32_t r) {
        if (r < kRegisters) mask &= ~(1u << r);
    }
    void Keep(const RegisterFile& registers, uint32_t r, double x) {
        assert(mask == 0 || file.base == registers.base);
        file = registers;
        value[r] = x;
        mask |= 1u << r;
        registers.base[r].word = ScriptValue::kUndefined;
    }
    void BoxAll(CorePlayer* player) {
        if (mask != 0) [[unlikely]] BoxEach(player);
    }
    [[gnu::noinline]] void BoxEach(CorePlayer* player) {
        while (mask != 0) {
            uint32_t r = static_cast<uint32_t>(std::countr_zero(mask));
            mask &= mask - 1;
            ScriptValue* slot = &file.base[r];
            slot->SetNumber(value[r], player);
            if (file.traced) BarrierForField(slot, slot->word);
        }
    }
    // Whether the integer pair reads a kept register (whose word is only undefined): it would leave
    // its integer path there, so its push runs as a push, which takes the kept double along.
    bool Reads(const PairRecord& r) const {
        return Holds(r.registerA) || Holds(r.registerB) || Holds(r.registerC);
    }
    // Whether the pair reads or stores a kept register.
    bool Touches(const PairRecord& r) const { return Reads(r) || Holds(r.storeRegister); }
    // Those of other (empty now) takes over, the values of its kept registers alone copied; other is
    // left empty.
    void TakeFrom(KeptRegisters& other) {
        assert(mask == 0);
        file = other.file;
        mask = other.mask;
        for (uint32_t m = mask; m != 0; m &= m - 1) {
            uint32_t r = static_cast<uint32_t>(std::countr_zero(m));
            value[r] = other.value[r];
        }
        other.mask = 0;
    }
    // The frame they were kept for ends: its own registers end with it, the run's four go on (frames
    // without a register file share them) and take their boxes.
    void EndFrame(CorePlayer* player, const ScriptValue* runRegisters) {
        if (mask == 0) return;
        if (file.base == runRegisters) {
            BoxEach(player);
        } else {
            mask = 0;
        }
    }
};

// Pushes the items; a kept register's double goes onto the stack kept as well.
[[gnu::always_inline]] inline void PushItemsKept(CorePlayer* player, ValueArray& stack, const DecodedItem* items, uint32_t count,
                          const RegisterFile& registers, const ConstantPool* pool, const KeptRegisters& kept,
                          UnboxedSlots& unboxed) {
    for (uint32_t i = 0; i < count; ++i) {
        const DecodedItem& item = items[i];
        if (item.kind == DecodedItem::kRegister && kept.Holds(item.value)) {
            uint32_t index = stack.Count();
            (void)stack.Push(ScriptValue());
            unboxed.Put(player, stack.Data() + index, index, kept.value[item.value]);
        } else {
            (void)stack.Push(SimpleItemValue(item, registers, pool));
        }
    }
}

// Whether a name read as a variable is "arguments" under the lookup's case rule.
inline bool IsArgumentsName(CorePlayer* player, ScriptValue name) {
    ScriptValue arguments = player->Names().Standard().arguments;
    if (name.word == arguments.word) return true;
    return (name.word & 7) == ScriptValue::kTagName && !player->IsLookupCaseSensitive() && NamesEqual(name, arguments);
}

// What the variable read's action answers first for a kArgumentsMember operation's records
// (ActionGetVariable, ReadArgumentsMember), under the same conditions: true with the value pushed;
// false, with nothing done, for anything the records must run themselves. Kept out of the loop.
[[gnu::noinline]] bool ReadArgumentsInPlace(CorePlayer* player, const FastLane& lane, const DecodedItem* operands,
                                            ValueArray& stack) {
    ScriptFrame* frame = const_cast<ScriptFrame*>(lane.frame);
    if (!(frame->localsInFrame & ScriptFrame::kLocalArguments) || !HasRoom(stack, 2) ||
        stack.Count() + 2 >= CorePlayer::kMaxOperandDepth)
        return false;
    ScriptValue name = SimpleItemValue(operands[0], lane.registers, lane.pool);
    ScriptValue value;
    if (!IsArgumentsName(player, name) ||
        !ReadArgumentsMember(player, frame, name, SimpleItemValue(operands[1], lane.registers, lane.pool), &value))
        return false;
    (void)stack.Push(value);
    return true;
}

// What the variable read's action answers first for a kKeptLocal operation's records (ActionGetVariable,
// ReadKeptLocal), under the same conditions: true with the value pushed; false, with nothing done, for
// anything the records must run themselves. Kept out of the loop.
[[gnu::noinline]] bool ReadKeptLocalInPlace(CorePlayer* player, const FastLane& lane, const DecodedItem* operand,
                                            ValueArray& stack) {
    ScriptFrame* frame = const_cast<ScriptFrame*>(lane.frame);
    if (frame->localsInFrame == 0 || !HasRoom(stack, 1) || stack.Count() + 1 >= CorePlayer::kMaxOperandDepth)
        return false;
    ScriptValue value;
    if (!ReadKeptLocal(player, frame, SimpleItemValue(*operand, lane.registers, lane.pool), &value)) return false;
    (void)stack.Push(value);
    return true;
}

// A counter stepped and tested, as RunPair runs the form: one small integer replaces another (no
// barrier). False, with nothing done, when the counter is no small integer (kept as a double
// included), is out of the file or would leave the small integers: kPair's then.
[[gnu::always_inline]] inline bool CountInPlace(const PairRecord& r, const RegisterFile& registers,
                                                const KeptRegisters& kept, int* truth) {
    if (r.storeRegister >= registers.count || kept.Holds(r.storeRegister)) return false;
    ScriptValue* slot = &registers.base[r.storeRegister];
    const uint32_t count = slot->word;
    if (!IsSmallInt(count)) return false;
    const int32_t sum = SmallIntOf(count) + SmallIntOf(r.wordB);
    if (sum < kSmallIntMin || sum > kSmallIntMax) return false;
    slot->word = SmallIntWord(sum);
    *truth = PairTruth(r, sum, SmallIntOf(r.wordC));
    return true;
}

// Register r's number when it holds one (a small integer, a boxed double or a kept double); false otherwise.
// A kept register's slot holds undefined, never a number: the slot's word is asked first.
[[gnu::always_inline]] inline bool RegisterNumber(const ScriptValue* base, const KeptRegisters& kept, uint32_t r,
                                                  double* value) {
    const uint32_t w = base[r].word;
    if ((w & 7) == ScriptValue::kTagInteger) {
        *value = static_cast<double>(static_cast<int32_t>(w) >> 3);
        return true;
    }
    if ((w & 7) == ScriptValue::kTagDouble) {
        *value = *static_cast<const double*>(WordToPointer(w & ~7u));
        return true;
    }
    if (kept.Holds(r)) {
        *value = kept.value[r];
        return true;
    }
    return false;
}

// The value of a kExprRun operation's program when every register it reads holds a number (a kept
// double, a small integer or a boxed double); false, with nothing done, otherwise.
template <int kResults = 1>
[[gnu::always_inline]] inline bool RunExpression(const DecodedOp& op, const ExprNode* nodes,
                                                 const RegisterFile& registers, const KeptRegisters& kept, double* x) {
    auto read = [&registers, &kept](uint32_t r, double* value) {
        return r < registers.count && RegisterNumber(registers.base, kept, r, value);
    };
    return EvaluateExpression<kResults>(nodes + op.first, read, x);
}

// The truth of a kExprRun's comparison of the two values its program leaves: 0 or 1, or -1, with
// nothing done, when a register holds anything but a number, a divisor is 0 or NaN is ordered. Out of
// the loop, which keeps the stores' runs lean.
[[gnu::noinline]] int CompareExpression(const DecodedOp& op, const ExprNode* nodes, const RegisterFile& registers,
                                        const KeptRegisters& kept) {
    double values[2];
    int truth;
    if (!RunExpression<2>(op, nodes, registers, kept, values) ||
        !CompareNumbers(op.number, values[0], values[1], &truth))
        return -1;
    return truth;
}

// A kExprRun's result stored into register r and popped, as the store takes it: a small integer's word
// in place, any other number but NaN kept unboxed for the register (NaN keeps one box for every read).
// False, with nothing done, where the store's own operation must run (a register the frame lacks or
// one past those kept, an object or cell held before, NaN).
[[gnu::always_inline]] inline bool StoreExpressionResult(const RegisterFile& registers, uint32_t r, double x,
                                                         KeptRegisters& kept) {
    if (r >= registers.count) return false;
    ScriptValue* slot = &registers.base[r];
    uint32_t oldTag = slot->word & 7;
    if (oldTag == ScriptValue::kTagObject || oldTag == ScriptValue::kTagCell) return false;
#if defined(__SSE2__)
    int32_t n = _mm_cvttsd_si32(_mm_set_sd(x));
#else
    int32_t n = x >= -2147483648.0 && x < 2147483648.0 ? static_cast<int32_t>(x) : INT32_MIN;
#endif
    if (n >= ScriptValue::kIntMin && n <= ScriptValue::kIntMax && static_cast<double>(n) == x) {
        uint32_t word = static_cast<uint32_t>(n) << 3;
        kept.Forget(r);
        if (registers.traced) BarrierForField(slot, word);
        slot->word = word;
        return true;
    }
    if (r >= KeptRegisters::kRegisters || x != x) return false;
    kept.Keep(registers, r, x);
    return true;
}

// How RunLoopTurns stopped: at one of the runs with nothing of it done (`at`: which), at the counter
// after the last run's store (the counter's step not done), or after a turn whose counter went
// elsewhere than the first run.
enum class TurnsEnd : uint8_t { kAtRun, kAtCount, kCounted };

struct LoopTurns {
    TurnsEnd end;
    uint32_t at;     // kAtRun: the operation of the run it stopped at
    uint32_t runs;   // the runs made (each counted as a run taken)
    uint32_t made;   // the statements made, runs and pairs' stores
    uint32_t turns;  // the turns the counter closed
    int truth;       // kCounted: the counter's test
};

// A loop's runs, each one's program, register, weight and operation, and the weight of a whole turn.
struct LoopRuns {
    const ExprNode* programs[kMostLoopRuns];
    const PairRecord* pairs[kMostLoopRuns];  // an integer pair's store in place of a run (its program null)
    uint32_t targets[kMostLoopRuns];
    uint32_t weights[kMostLoopRuns];
    uint32_t indexes[kMostLoopRuns];
    uint32_t count = 0;
    uint32_t weight = 0;
};

// The turns of RunLoopTurns, for one run (kOne) or several.
template <bool kOne>
[[gnu::noinline]] LoopTurns TurnsOf(const LoopRuns& loop, uint32_t self, const DecodedOp& count, const PairRecord& pair,
                                    const RegisterFile& registers, KeptRegisters& kept, uint32_t& counter) {
    LoopTurns out{TurnsEnd::kAtRun, self, 0, 0, 0, 0};
    // Copied in, so that one run's lie in registers.
    const ExprNode* programs[kMostLoopRuns];
    const PairRecord* pairs[kMostLoopRuns];
    uint32_t targets[kMostLoopRuns];
    uint32_t weights[kMostLoopRuns];
    uint32_t indexes[kMostLoopRuns];
    const uint32_t runCount = kOne ? 1 : loop.count;
    for (uint32_t i = 0; i < runCount; ++i) {
        programs[i] = loop.programs[i];
        pairs[i] = loop.pairs[i];
        targets[i] = loop.targets[i];
        weights[i] = loop.weights[i];
        indexes[i] = loop.indexes[i];
    }
    const uint32_t weight = loop.weight;
    ScriptValue* const base = registers.base;
    const uint32_t counted = pair.storeRegister;
    auto read = [base, &kept](uint32_t r, double* value) { return RegisterNumber(base, kept, r, value); };
    // The test's answer that goes round to the first run again (none: one turn).
    const int back = count.afterOp == self ? 0 : count.targetOp == self ? 1 : -1;
    const uint32_t countWeight = count.weight;
    const int32_t step = SmallIntOf(pair.wordB);
    const int32_t limit = SmallIntOf(pair.wordC);
    const uint8_t code = pair.code;
    const int invert = pair.invert;
    const bool traced = registers.traced;
    ScriptValue* const counterSlot = base + counted;
    uint32_t c = counter;
    uint32_t runs = 0;
    uint32_t made = 0;
    uint32_t turns = 0;
    // The programs evaluated as EvaluateExpression does, each node going straight on to the next one's
    // code (no return to a switch at the top): the turns spend most of their time here.
    static const void* const kNodeCode[ExprNode::kCodes] = {
        &&load,     &&constant, &&add,      &&addConstant,    &&subtract,      &&subtractConstant, &&multiply,
        &&multiplyConstant,     &&divide,   &&divideConstant, &&modulo,        &&moduloConstant,   &&result,
        &&result,   &&resultConstant};
    static_assert(ExprNode::kLoadRegister == 0 && ExprNode::kLoadConstant == 1 && ExprNode::kAdd == 2 &&
                  ExprNode::kSubtract == 4 && ExprNode::kMultiply == 6 && ExprNode::kDivide == 8 &&
                  ExprNode::kModulo == 10 && ExprNode::kEnd == 12 && ExprNode::kEndRightConstant == 13 &&
                  ExprNode::kEndLeftConstant == 14 && ExprNode::kCodes == 15);
    double v[kExprSlots];
    const ExprNode* node;
    uint32_t k;
    while (true) {
        if (weight > 0xFFFF - c) {
            out.at = self;
            goto stopped;
        }
        for (k = 0; k < runCount; ++k) {
            double x;
            if (pairs[k] != nullptr) [[unlikely]] {
                // An integer pair's store: the sum or difference of its two numbers (StoreNumbersOfPair).
                const PairRecord& r = *pairs[k];
                double a;
                double b;
                if (r.registerA == PairRecord::kLiteral) {
                    a = SmallIntOf(r.wordA);
                } else if (!read(r.registerA, &a)) {
                    goto refused;
                }
                if (r.registerB == PairRecord::kLiteral) {
                    b = SmallIntOf(r.wordB);
                } else if (!read(r.registerB, &b)) {
                    goto refused;
                }
                x = r.code == kActionAdd ? a + b : a - b;
                goto evaluated;
            }
            node = programs[k];
#define TVX_NEXT_NODE \
    ++node;           \
    goto* kNodeCode[node->code]
            goto* kNodeCode[node->code];
        load:
            if (!read(node->a, &v[node->dst])) goto refused;
            TVX_NEXT_NODE;
        constant:
            v[node->dst] = node->constant;
            TVX_NEXT_NODE;
        add:
            v[node->dst] = v[node->a] + v[node->b];
            TVX_NEXT_NODE;
        addConstant:
            v[node->dst] = v[node->a] + node->constant;
            TVX_NEXT_NODE;
        subtract:
            v[node->dst] = v[node->a] - v[node->b];
            TVX_NEXT_NODE;
        subtractConstant:
            v[node->dst] = v[node->a] - node->constant;
            TVX_NEXT_NODE;
        multiply:
            v[node->dst] = v[node->a] * v[node->b];
            TVX_NEXT_NODE;
        multiplyConstant:
            v[node->dst] = v[node->a] * node->constant;
            TVX_NEXT_NODE;
        divide:
            if (v[node->b] == 0) goto refused;
            v[node->dst] = v[node->a] / v[node->b];
            TVX_NEXT_NODE;
        divideConstant:
            if (node->constant == 0) goto refused;
            v[node->dst] = v[node->a] / node->constant;
            TVX_NEXT_NODE;
        modulo:
            v[node->dst] = ModuloOrNaN(v[node->a], v[node->b]);
            TVX_NEXT_NODE;
        moduloConstant:
            v[node->dst] = ModuloOrNaN(v[node->a], node->constant);
            TVX_NEXT_NODE;
#undef TVX_NEXT_NODE
        resultConstant:
            x = node->constant;
            goto evaluated;
        result:
            x = v[node->a];
        evaluated : {
            // Stored as the store takes it (StoreExpressionResult): a small integer's word in place, any
            // other number but NaN kept unboxed.
            const uint32_t target = targets[k];
#if defined(__SSE2__)
            const int32_t whole = _mm_cvttsd_si32(_mm_set_sd(x));
#else
            const int32_t whole = x >= -2147483648.0 && x < 2147483648.0 ? static_cast<int32_t>(x) : INT32_MIN;
#endif
            if (whole >= ScriptValue::kIntMin && whole <= ScriptValue::kIntMax && static_cast<double>(whole) == x) {
                const uint32_t word = SmallIntWord(whole);
                kept.Forget(target);
                if (traced) BarrierForField(base + target, word);
                base[target].word = word;
            } else if (x != x) {
                goto refused;
            } else if (kept.Holds(target)) {
                kept.value[target] = x;
            } else {
                kept.Keep(registers, target, x);
            }
            runs += pairs[k] == nullptr;
            ++made;
            c += weights[k];
        }
        }
        {
            const uint32_t word = counterSlot->word;
            if (!IsSmallInt(word)) {
                out.end = TurnsEnd::kAtCount;
                goto stopped;
            }
            const int32_t sum = SmallIntOf(word) + step;
            if (sum < kSmallIntMin || sum > kSmallIntMax) {
                out.end = TurnsEnd::kAtCount;
                goto stopped;
            }
            counterSlot->word = SmallIntWord(sum);
            c += countWeight;
            ++turns;
            const int truth =
                (code == kActionLess ? sum < limit : code == kActionGreater ? limit < sum : sum == limit) ^ invert;
            if (truth != back) {
                out.end = TurnsEnd::kCounted;
                out.truth = truth;
                goto stopped;
            }
        }
    }
refused:
    out.at = indexes[k];
stopped:
    counter = c;
    out.runs = runs;
    out.made = made;
    out.turns = turns;
    return out;
}

// Turns of a loop whose body is one to four runs stored into registers, the first at index self, and
// whose bottom is the counter after the last: each run and the counter as their operations run them,
// counted the same way. A turn starts only when the whole turn fits the room left before the time check;
// a run is made and stored unless it cannot be (it stops there, the runs before it done), and the
// counter steps unless it cannot (kAtCount). Out of the operations' loop, where the turns keep their
// values in registers.
[[gnu::noinline]] LoopTurns RunLoopTurns(const DecodedOp* ops, uint32_t self, const DecodedOp& count,
                                         const ExprNode* nodes, const PairRecord* pairs, const RegisterFile& registers,
                                         KeptRegisters& kept, uint32_t& counter) {
    const PairRecord& pair = pairs[count.first];
    LoopTurns out{TurnsEnd::kAtRun, self, 0, 0, 0, 0};
    LoopRuns loop;
    loop.weight = count.weight;
    // What no turn changes is asked once: the registers read, stored and counted are in the file, the
    // counter is none of the registers stored and is not kept (only the stored registers are kept or
    // forgotten here), and no stored register holds an object (after a store it holds none either).
    ScriptValue* const base = registers.base;
    const uint32_t counted = pair.storeRegister;
    if (counted >= registers.count || kept.Holds(counted)) return out;
    for (uint32_t at = self; &ops[at] != &count; at = AfterLoopStatement(ops[at])) {
        const DecodedOp& run = ops[at];
        const bool pair = run.kind == DecodedOp::kIntStore;
        const PairRecord* record = pair ? &pairs[run.first] : nullptr;
        const uint32_t target = pair ? record->storeRegister : run.number;
        if (loop.count == kMostLoopRuns || AfterLoopStatement(run) == kNoOp || target >= registers.count ||
            target >= KeptRegisters::kRegisters || target == counted)
            return out;
        const uint32_t oldTag = base[target].word & 7;
        if (oldTag == ScriptValue::kTagObject || oldTag == ScriptValue::kTagCell) return out;
        if (pair) {
            // Its operands: registers in the file, or literals.
            for (uint8_t reg : {record->registerA, record->registerB}) {
                if (reg != PairRecord::kLiteral && reg >= registers.count) return out;
            }
        } else {
            for (const ExprNode* node = nodes + run.first; node->code == ExprNode::kLoadRegister; ++node) {
                if (node->a >= registers.count) return out;
            }
        }
        loop.pairs[loop.count] = record;
        loop.programs[loop.count] = pair ? nullptr : nodes + run.first;
        loop.targets[loop.count] = target;
        loop.weights[loop.count] = run.weight;
        loop.indexes[loop.count] = at;
        loop.weight += run.weight;
        ++loop.count;
    }
    return loop.count == 1 ? TurnsOf<true>(loop, self, count, pair, registers, kept, counter)
                           : TurnsOf<false>(loop, self, count, pair, registers, kept, counter);
}

// Where a kExprStoreCount's turns leave the operations: on at an operation and its record, or not one
// run made (on false: the operation runs its run alone).
struct LoopGoesOn {
    bool on;
    uint32_t at;
    const uint8_t* pos;
};

// RunLoopTurns for the operation at self and its counter, the counts of runs taken brought up to date.
// Out of the operations' loop, whose other paths (calls, returns) it would otherwise lengthen.
[[gnu::noinline]] LoopGoesOn RunLoop(const DecodedOp* ops, uint32_t self, const ExprNode* nodes,
                                     const PairRecord* pairs, const RegisterFile& registers, KeptRegisters& kept,
                                     uint32_t& counter) {
    uint32_t countAt = AfterLoopStatement(ops[self]);
    while (ops[countAt].kind != DecodedOp::kIntCount) countAt = AfterLoopStatement(ops[countAt]);
    const DecodedOp& count = ops[countAt];
    LoopTurns done = RunLoopTurns(ops, self, count, nodes, pairs, registers, kept, counter);
    expressionRunsTaken += done.runs;
    expressionLoopTurns += done.turns;
    if (done.end == TurnsEnd::kAtCount) return {true, countAt, count.pos};
    if (done.end == TurnsEnd::kCounted)
        return {true, done.truth ? count.targetOp : count.afterOp, done.truth ? count.target : count.after};
    // At a statement: unless not one was made, the operations take it up there.
    if (done.made != 0 || done.at != self) return {true, done.at, ops[done.at].pos};
    return {false, self, nullptr};
}

// An integer pair's store (a register or literal added to or subtracted from another, the sum stored
// into a register and popped) of numbers that are not both small integers, or of kept registers: the
// sum made as the general operator makes it of two numbers and stored as the store takes it
// (StoreExpressionResult: a double but NaN stays unboxed in the register). False, with nothing done, for
// operands that are no numbers and for what the store cannot take (NaN, a register holding an object):
// the pair's general way then. Out of the loop, which its integer path keeps lean.
[[gnu::noinline]] bool StoreNumbersOfPair(const PairRecord& r, const RegisterFile& registers, KeptRegisters& kept) {
    // A register the frame lacks reads undefined (the literal's word of an item of register 255).
    auto number = [&registers, &kept](uint8_t reg, uint32_t literal, double* x) -> bool {
        if (kept.Holds(reg)) {
            *x = kept.value[reg];
            return true;
        }
        const uint32_t w = reg < registers.count ? registers.base[reg].word : literal;
        if ((w & 7) == ScriptValue::kTagInteger) {
            *x = static_cast<double>(static_cast<int32_t>(w) >> 3);
            return true;
        }
        if ((w & 7) == ScriptValue::kTagDouble) {
            *x = *static_cast<const double*>(WordToPointer(w & ~7u));
            return true;
        }
        return false;
    };
    double x;
    double y;
    if (r.storeRegister >= registers.count || !number(r.registerA, r.wordA, &x) || !number(r.registerB, r.wordB, &y))
        return false;
    return StoreExpressionResult(registers, r.storeRegister, r.code == kActionAdd ? x + y : x - y, kept);
}

// A kIntStore operation: the sum of two small integers stored in a register, as RunPair stores it,
// and of other numbers (or kept registers) as StoreNumbersOfPair stores it. False, with nothing done,
// for anything else (kPair's).
[[gnu::noinline]] bool StorePairInPlace(const PairRecord& r, const RegisterFile& registers, KeptRegisters& kept) {
    if (r.storeRegister >= registers.count) return false;
    if (kept.mask == 0 || !kept.Touches(r)) {
        uint32_t a = PairOperand(registers, r.registerA, r.wordA);
        uint32_t b = PairOperand(registers, r.registerB, r.wordB);
        if (IsSmallInt(a | b)) {
            int32_t x = SmallIntOf(a);
            int32_t y = SmallIntOf(b);
            int32_t sum = r.code == kActionAdd ? x + y : x - y;
            ScriptValue* slot = &registers.base[r.storeRegister];
            uint32_t old = slot->word & 7;
            if (sum >= kSmallIntMin && sum <= kSmallIntMax && old != ScriptValue::kTagObject &&
                old != ScriptValue::kTagCell) {
                uint32_t result = SmallIntWord(sum);
                if (registers.traced) BarrierForField(slot, result);
                slot->word = result;
                return true;
            }
        }
    }
    return StoreNumbersOfPair(r, registers, kept);
}

// A kIntStore operation at index self: the turns of the loop whose body it starts (flag set), or else
// its store (StorePairInPlace), counted. On false, nothing was done: kPair's.
[[gnu::noinline]] LoopGoesOn StorePairOrTurns(const DecodedOp* ops, uint32_t self, const ExprNode* nodes,
                                              const PairRecord* pairs, const RegisterFile& registers,
                                              KeptRegisters& kept, uint32_t& counter) {
    const DecodedOp& op = ops[self];
    if (op.flag) {
        const LoopGoesOn goes = RunLoop(ops, self, nodes, pairs, registers, kept, counter);
        if (goes.on) return goes;
    }
    if (!StorePairInPlace(pairs[op.first], registers, kept)) return {false, self, nullptr};
    counter += op.weight;
    return {true, op.afterOp, op.after};
}

// A variable read by name (the push of one item and the read) that is none of the frame's kept locals:
// what the read's action answers without running anything, in its order, for a call frame (the only
// frames decoded bodies run): a local the frame keeps, its locals object's slot, the path remembered for
// the name, a child clip of that name. False, with nothing pushed (frame locals may be settled, as the
// read settles them), for anything else; and for "arguments" with a push after it where the frame keeps
// them, which the action may take along as arguments' member read.
[[gnu::noinline]] bool ReadVariableInPlace(CorePlayer* player, const FastLane& lane, const DecodedOp& op,
                                           const DecodedItem* items, ValueArray& stack) {
    ScriptFrame* frame = const_cast<ScriptFrame*>(lane.frame);
    const ScriptValue name = SimpleItemValue(items[op.first], lane.registers, lane.pool);
    if ((name.word & 7) != ScriptValue::kTagName || (name.word & ~7u) == 0 || !HasRoom(stack, 1) ||
        frame != player->topFrame)
        return false;
    if ((frame->localsInFrame & ScriptFrame::kLocalArguments) && *op.after == kActionPush) {
        const ScriptValue arguments = player->Names().Standard().arguments;
        if (name.word == arguments.word || (!player->IsLookupCaseSensitive() && NamesEqual(name, arguments)))
            return false;
    }
    ScriptValue value;
    // A name the frame found to be none of its locals (the key SettleFrameLocalsFor keeps) is not asked again.
    if (frame->localsInFrame != 0 && (name.word ^ (player->IsLookupCaseSensitive() ? 0u : 2u)) != frame->outerName &&
        player->ReadFrameLocal(frame, name, &value)) {
        (void)stack.Push(value);
        return true;
    }
    if (ScriptObject* locals = InnermostLocals(player, frame)) {
        if (ScriptProperty* slot = FindLocalSlot(player, locals, name.word, false)) {
            (void)stack.Push(ScriptValue(slot->value.ResolvedWord()));
            return true;
        }
    }
    if (ScriptProperty* entry = player->RecallVariableEntry(lane.target, name, nullptr, nullptr)) {
        (void)stack.Push(ScriptValue(entry->value.ResolvedWord()));
        return true;
    }
    if (RecallChildVariable(player, lane.target, name, &value, nullptr)) {
        (void)stack.Push(value);
        return true;
    }
    return false;
}

// Either of the two, by the operation's kind: one case of the loop. A name that is none of the frame's
// kept locals is read by its remembered path.
[[gnu::noinline]] bool ReadFrameKeptInPlace(CorePlayer* player, const FastLane& lane, const DecodedOp& op,
                                            const DecodedItem* items, ValueArray& stack) {
    if (op.kind == DecodedOp::kArgumentsMember) return ReadArgumentsInPlace(player, lane, items + op.first, stack);
    // The variable read asks the frame's kept locals first (ReadFrameLocal): the kept-local read alone is for
    // what it refuses at once (a frame below the top, a name that is no interned one).
    return ReadVariableInPlace(player, lane, op, items, stack) ||
           ReadKeptLocalInPlace(player, lane, items + op.first, stack);
}

// The operations that look for kept doubles themselves (or never read the stack's values): before
// any other, the kept doubles are boxed.
constexpr uint64_t kTakesUnboxed =
    1ull << DecodedOp::kByNameCall | 1u << DecodedOp::kPush | 1u << DecodedOp::kPop | 1u << DecodedOp::kJump | 1u << DecodedOp::kGetMember |
    1u << DecodedOp::kPair | 1u << DecodedOp::kPushNumbers |
    1u << DecodedOp::kAdd | 1u << DecodedOp::kSubtract | 1u << DecodedOp::kMultiply | 1u << DecodedOp::kDivide |
    1u << DecodedOp::kAddNumbers | 1u << DecodedOp::kCompare | 1u << DecodedOp::kIncrement |
    1u << DecodedOp::kDecrement | 1u << DecodedOp::kStoreRegister | 1u << DecodedOp::kNot | 1u << DecodedOp::kIf |
    1u << DecodedOp::kTypeOf | 1u << DecodedOp::kCall | 1u << DecodedOp::kReturn | 1u << DecodedOp::kReturnItem |
    1u << DecodedOp::kGeneral | 1u << DecodedOp::kIntBranch | 1u << DecodedOp::kIntResult |
    1u << DecodedOp::kIntStore | 1u << DecodedOp::kIntStoreBranch | 1u << DecodedOp::kIntCount | 1u << DecodedOp::kArithItem |
    1u << DecodedOp::kExprRun | 1u << DecodedOp::kKeptLocal;
// The others box what is kept first thing in their case, so that the loop asks nothing per operation.
constexpr uint64_t kBoxesFirst = 1u << DecodedOp::kGetMemberOfTop | 1u << DecodedOp::kArgumentsMember;
static_assert(DecodedOp::kKinds <= 64 && (kTakesUnboxed | kBoxesFirst) == (1ull << DecodedOp::kKinds) - 1 &&
                  (kTakesUnboxed & kBoxesFirst) == 0,
              "every kind of operation either takes kept doubles or boxes them first");

// The sum, difference, product or quotient of two numbers on top of the stack (small integers,
// boxed or kept doubles), made as the general operators make it, the result kept unboxed. False,
// with nothing done, for any other operands (their conversions are the general action's) and for a
// division by zero (older movies answer it with an error text).
[[gnu::always_inline]] inline bool ArithmeticOfNumbers(CorePlayer* player, ValueArray& stack, uint8_t kind, UnboxedSlots& unboxed) {
    uint32_t n = stack.Count();
    if (n < 2) return false;
    ScriptValue* data = stack.Data();
    double y;
    double x;
    if (!unboxed.NumberAt(data, n - 2, &y) || !unboxed.NumberAt(data, n - 1, &x)) return false;
    double r;
    switch (kind) {
        case DecodedOp::kSubtract:
            r = y - x;
            break;
        case DecodedOp::kMultiply:
            r = y * x;
            break;
        case DecodedOp::kDivide:
            if (x == 0) return false;
            r = y / x;
            break;
        default:
            r = y + x;
            break;
    }
    unboxed.Forget(n - 1);
    unboxed.Forget(n - 2);
    stack.Pop();
    unboxed.PutResult(player, data + n - 2, n - 2, r);
    return true;
}

// An increment or decrement of a number that is no small integer (those take StepInteger).
[[gnu::always_inline]] inline bool StepNumber(CorePlayer* player, ValueArray& stack, int32_t delta, UnboxedSlots& unboxed) {
    uint32_t n = stack.Count();
    double x;
    if (n < 1 || !unboxed.NumberAt(stack.Data(), n - 1, &x)) return false;
    unboxed.Forget(n - 1);
    unboxed.Put(player, stack.Data() + n - 1, n - 1, x + delta);
    return true;
}

// A comparison or logical record of two values of which one at least is kept unboxed: orderings and
// equalities of two numbers (NaN equal to nothing; a NaN ordered is the general action's, which
// answers undefined), and/or of numbers and booleans. False (the general action's) for anything else.
[[gnu::always_inline]] inline bool CompareKept(uint8_t code, ValueArray& stack, UnboxedSlots& unboxed, int* truth) {
    uint32_t n = stack.Count();
    const ScriptValue* data = stack.Data();
    if (code == kActionAnd || code == kActionOr) {
        int ta;
        int tb;
        if (!unboxed.TruthAt(data, n - 2, &ta) || !unboxed.TruthAt(data, n - 1, &tb)) return false;
        *truth = code == kActionAnd ? (tb ? ta : 0) : (tb ? 1 : ta);
    } else {
        double x;
        double y;
        if (!unboxed.NumberAt(data, n - 2, &x) || !unboxed.NumberAt(data, n - 1, &y)) return false;
        if (code == kActionEquals || code == kActionStrictEquals || code == kActionNumericEquals) {
            *truth = x == y;
        } else {
            if (x != x || y != y) return false;
            *truth = code == kActionGreater ? y < x : x < y;
        }
    }
    unboxed.Forget(n - 1);
    unboxed.Forget(n - 2);
    return true;
}

// The push and member read a kMemberStore pair starts with, when the object in its register is a clip
// whose member ClipMemberReads answers: the value pushed and the read record given back; null, with
// nothing done, otherwise. When the register the record stores into takes the value as the store would
// leave it (no object or cell in it before or after, which the store's own operation counts), the value
// goes there and *stored is set: the whole record is done.
const uint8_t* ReadClipOfPair(CorePlayer* player, const PairRecord& record, const FastLane& lane, ValueArray& stack,
                              ClipMemberRead* memory, bool* stored) {
    if (record.registerA >= lane.registers.count) return nullptr;
    ScriptObject* object = ObjectOfWordInPlace(lane.registers.base[record.registerA].word);
    ScriptValue name = SimpleItemValue(DecodedItem{DecodedItem::kPoolEntry, record.wordA}, lane.registers, lane.pool);
    if (object == nullptr || (name.word & 7) != ScriptValue::kTagName || (name.word & ~7u) == 0) return nullptr;
    ScriptValue value;
    if (!ReadClipMemberInPlace(player, memory, object, name, lane.exactMembers, &value)) return nullptr;
    const RegisterFile& registers = lane.registers;
    if (record.storeRegister < registers.count) {
        ScriptValue* slot = &registers.base[record.storeRegister];
        const uint32_t newTag = value.word & 7;
        const uint32_t oldTag = slot->word & 7;
        if (newTag != ScriptValue::kTagObject && newTag != ScriptValue::kTagCell && oldTag != ScriptValue::kTagObject &&
            oldTag != ScriptValue::kTagCell) {
            // Small integers and the special values refer to nothing the collector traces.
            if (registers.traced && newTag != ScriptValue::kTagInteger && newTag != ScriptValue::kTagSpecial)
                BarrierForField(slot, value.word);
            slot->word = value.word;
            *stored = true;
            return record.after;
        }
    }
    (void)stack.Push(value);
    // The read record follows the push.
    return record.pos + 3 + CodeU16(record.pos + 1);
}

// How many operands from the top of the stack a record run by its action reads, for the records that
// read no other slot of the stack, or push (a push reads none); -1 for any other record.
inline int32_t OperandsOfPlainRecord(uint8_t code) {
    switch (code) {
        case kActionPush:
            return 0;
        case kActionGetVariable:
            return 1;
        case kActionGetMember:
        case kActionSetVariable:
            return 2;
        case kActionSetMember:
            return 3;
        default:
            return -1;
    }
}

// The arguments of a native call run in place that the stack keeps unboxed (args: the stack index
// just above the first argument), for the native to read where they lie.
inline void GatherKeptArguments(const UnboxedSlots& unboxed, uint32_t args, uint32_t countWord, KeptNumbers* out) {
    if ((countWord & 7) != ScriptValue::kTagInteger) return;
    int32_t argc = static_cast<int32_t>(countWord) >> 3;
    if (argc > static_cast<int32_t>(args)) argc = static_cast<int32_t>(args);
    if (argc > KeptNumbers::kArguments) argc = KeptNumbers::kArguments;
    for (int32_t i = 0; i < argc; ++i) {
        uint32_t index = args - 1 - static_cast<uint32_t>(i);
        if (unboxed.Holds(index)) {
            out->mask |= 1u << i;
            out->value[i] = unboxed.value[index - unboxed.base];
        }
    }
}

// Where the arguments of a call start on the stack (args: the index just above the first): a script
// function's frame takes them (boxed), while numbers kept below them stay kept as its body runs above.
// The count as the call reads it: any other than an integer leaves nothing below kept.
inline uint32_t ArgumentsStart(uint32_t args, uint32_t countWord) {
    if ((countWord & 7) != ScriptValue::kTagInteger) return 0;
    int32_t argc = static_cast<int32_t>(countWord) >> 3;
    if (argc < 0) argc = 0;
    return static_cast<uint32_t>(argc) >= args ? 0 : args - static_cast<uint32_t>(argc);
}

// After a native ran in place: its operands and arguments are gone, its result lies on top, kept
// unboxed when the native handed it back so.
inline void SettleNativeResult(CorePlayer* player, ValueArray& stack, UnboxedSlots& unboxed, const KeptNumbers& k) {
    uint32_t top = stack.Count() - 1;
    if (unboxed.mask != 0) unboxed.ForgetFrom(top);
    if (k.resultKept) unboxed.Put(player, stack.Data() + top, top, k.result);
}

// What only the lane's slots use, set only for a body that finds slots.
inline void EnterLaneSlots(FastLane& lane, ScriptFrame* frame, const ActionBlock* block, const DecodedBody& body) {
    if (body.findsSlots) {
        lane.localsKnown = false;
        lane.exactMembers = frame->version >= 7;
        for (LaneSlot& known : lane.slots) known.index = LaneSlot::kNone;
        lane.begin = block->begin;
        lane.end = block->begin + block->size;
        lane.generation = GenerationOfBlock(block);
    }
}

// The lane as a frame's block has it when the block's records start; what only the lane's slots
// use is set only for a body that finds slots. kLight: the frame is a light record just pushed, whose
// registers lie in the record (untraced) and whose target is unset.
template <bool kLight = false>
inline void EnterFrameLane(FastLane& lane, ScriptFrame* frame, const ActionBlock* block, const DecodedBody& body,
                           ScriptValue* localRegisters) {
    if (frame->registerCount > 0) {
        lane.registers = {frame->registers.get(), frame->registerCount, kLight ? false : frame->RegistersTraced()};
    } else {
        lane.registers = {localRegisters, kLocalRegisterCount, false};
    }
    assert(!kLight || (!frame->RegistersTraced() && !frame->targetSet));
    lane.frame = frame;
    lane.pool = frame->constantPool.get();
    lane.target = !kLight && frame->targetSet ? frame->target : block->timeline;
    EnterLaneSlots(lane, frame, block, body);
}

// What a caller's lane held when it called, given back when its bare callee returns: nothing but the
// callee's operations ran since, which change none of it (a record run by its action gives every
// frame its block first, and the caller then ends the ordinary way).
struct CallerLane {
    RegisterFile registers;
    const ConstantPool* pool;
    Timeline* target;
    uint32_t resumeOp;  // the operation after the call, or kNoOp
    uint32_t codeChanges;  // CodeChanges() at the call
};

// Moves whenever a body is decoded or decoded code is forgotten (both only count up): while it stands
// still, a body that stood for its block still does.
inline uint32_t CodeChanges() { return bodiesDecoded + codeEpoch; }

inline void ResumeCallerLane(FastLane& lane, const CallerLane& kept, ScriptFrame* frame, const ActionBlock* block,
                             const DecodedBody& body) {
    lane.registers = kept.registers;
    lane.frame = frame;
    lane.pool = kept.pool;
    lane.target = kept.target;
    EnterLaneSlots(lane, frame, block, body);
}

// Gives each of the top `bare` frames (called bare: their block set in the frame, on no list) its
// block where it stands: queued on its own list and linked into its clip's chain, as an ordinary
// call's. Whatever may look at frames (a record by its action, a native, the fast lane, the record
// loop) then meets only ordinary frames.
// A plain call from the frame is entered bare while the run has room for one more frame and the
// caller runs its own list: returning to a frame that runs one of the player's lists asks for
// scheduled frames first, which only the ordinary end does.
inline bool BareCallFrom(const ScriptFrame* caller, uint32_t entered) {
    return entered < kMostEntered && caller->list == &caller->ownList;
}

// The top `light` of them are light records (PushLightRecord), completed first.
[[gnu::noinline]] void GiveEachBlock(ScriptFrame* top, uint32_t bare, uint32_t light) {
    for (ScriptFrame* frame = top; bare > 0 && frame != nullptr; --bare, frame = frame->next.get()) {
        // A block given twice would close its list into a ring.
        assert(frame->callBlock.list == nullptr && frame->ownList.IsEmpty());
        if (light != 0) {
            frame->CompleteLightRecord();
            --light;
        }
        frame->ownList.Append(&frame->callBlock);
    }
}

inline void GiveBlocks(CorePlayer* player, uint32_t& bare, uint32_t& light) {
    if (bare != 0) [[unlikely]] {
        GiveEachBlock(player->topFrame, bare, light);
        bare = 0;
        light = 0;
    }
}

// A frame that is no light record goes on top of light ones only when they are made whole first
// (still bare): the light records are always the top bare frames, and only the run counts them.
[[gnu::noinline]] void CompleteLightRecords(const ScriptFrame* top, uint32_t& light) {
    ScriptFrame* frame = const_cast<ScriptFrame*>(top);
    for (; light > 0 && frame != nullptr; --light, frame = frame->next.get()) frame->CompleteLightRecord();
    light = 0;
}

}  // namespace

namespace {

// A run leaves the body it runs and those of the frames entered below it: others may decode over them.
// How a kByNameCall ended: not taken (nothing done: its push's own operation runs), done, or done by a
// native that called script whose calls decoded bodies.
enum class ByNameEnd : uint8_t { kMissed, kDone, kCalledOut };

// A kByNameCall: the variable read along the operation's own path (as the read's action finds what it
// names: none of the frame's locals, no getter, under the same version, case rule and sandbox), then
// the native the call record's site remembers, run in place on what the variable holds with the items
// before the name pushed. Anything the plain operations would decide otherwise misses before the call.
[[gnu::always_inline]] inline ByNameEnd RunByNameCall(CorePlayer* player, const FastLane& lane, const DecodedOp& op,
                                                      const DecodedBody& body, const DecodedItem* items,
                                                      ValueArray& stack, UnboxedSlots& unboxed,
                                                      const KeptRegisters& kept, uint32_t& bare, uint32_t& light) {
    DecodedBody::ByNameMemory& memory = body.byName[op.firstItem];
    CallSite& site = body.sites[memory.callSite];
    const uint8_t* record = op.after - 1;
    const uint32_t n = op.items;
    // Only a site that knows a native it may run in place (else the plain call's way is taken at once).
    if (site.site != record || (site.direct == 0 && site.method != kStringReceiver) || !HasRoom(stack, n + 1u) ||
        lane.frame != player->topFrame)
        return ByNameEnd::kMissed;
    const DecodedItem* pushed = items + op.first;
    // A kept register among the items is pushed by the plain push, which gives it its box.
    if (kept.mask != 0) {
        for (uint32_t i = 0; i < n; ++i) {
            if (pushed[i].kind == DecodedItem::kRegister && kept.Holds(pushed[i].value)) return ByNameEnd::kMissed;
        }
    }
    const ScriptValue name = SimpleItemValue(pushed[n - 1], lane.registers, lane.pool);
    if ((name.word & 7) != ScriptValue::kTagName || (name.word & ~7u) == 0) return ByNameEnd::kMissed;
    // Frames may be looked at (a remembered path), as the read and the native call look: bare ones get
    // their blocks first.
    GiveBlocks(player, bare, light);
    const ScriptProperty* entry = RecallVariableAt(player, &memory.path, lane.target, name);
    if (entry == nullptr) return ByNameEnd::kMissed;
    const uint32_t objectWord = entry->value.ResolvedWord();
    if (!MayCallNativeDirect(site.direct, objectWord)) return ByNameEnd::kMissed;
    // The items before the name go on as the push leaves them, but for a literal count last among them,
    // which the call takes as it is (a count pushed before lies on top).
    const bool countItem = n >= 2 && pushed[n - 2].kind == DecodedItem::kWord;
    const uint32_t pushes = countItem ? n - 2 : n - 1;
    PushItems(stack, pushed, pushes, lane.registers, lane.pool);
    const uint32_t depth = stack.Count();
    if (!countItem && depth == 0) return ByNameEnd::kMissed;  // nothing pushed
    const uint32_t onStack = countItem ? 0 : 1;
    const uint32_t countWord = countItem ? pushed[n - 2].value : stack.Data()[depth - 1].word;
    KeptNumbers keptArguments;
    if (unboxed.mask != 0) GatherKeptArguments(unboxed, depth - onStack, countWord, &keptArguments);
    const uint32_t decodedBefore = bodiesDecoded;
    const ScriptValue member = SimpleItemValue(pushed[n], lane.registers, lane.pool);
    if (!CallNativeOnObjectInPlace(player, lane.target, member, countWord, objectWord, onStack, site, record,
                                   &keptArguments)) {
        stack.Drop(pushes);
        return ByNameEnd::kMissed;
    }
    SettleNativeResult(player, stack, unboxed, keptArguments);
    ++byNameCallsInPlace;
    return bodiesDecoded != decodedBefore ? ByNameEnd::kCalledOut : ByNameEnd::kDone;
}

void LeaveBodies(const DecodedBody* body, const DecodedBody* const* callers, uint32_t entered) {
    --body->uses;
    for (uint32_t i = 0; i < entered; ++i) --callers[i]->uses;
}

}  // namespace

thread_local uint64_t fusedFirstRecordsByAction = 0;
thread_local uint64_t byNameCallsInPlace = 0;

bool ResumesInAnyRun(const DecodedBody* body) { return !body->runBound; }
bool FindsSlots(const DecodedBody* body) { return body->findsSlots; }

DecodedStop RunDecodedBody(const DecodedBody*& first, FastLane& lane, const uint8_t* pos, const DecodedRun& run) {
    // A body is decoded over for another block when the bodies kept run out, even while a frame
    // that ran it waits for a call: the one the caller kept is used only while it is still its block's.
    ActionBlock* firstBlock = run.entryLight ? &const_cast<ScriptFrame*>(lane.frame)->callBlock
                                             : const_cast<ScriptFrame*>(lane.frame)->list->First();
    if (!Trusted(first, firstBlock)) {
        first = DecodedBodyOf(firstBlock);
        if (first == nullptr) return {pos, pos, DecodedExit::kLeft, false, false, 0};
    }
    const DecodedBody* body = first;
    uint32_t at = body->OpAt(pos);
    if (at == kNoOp) return {pos, pos, DecodedExit::kLeft, false, false, 0};
    CorePlayer* player = lane.player;
    if (body->findsSlots) lane.generation = GenerationOfBlock(firstBlock);
    ValueArray& stack = *player->OperandStack();
    uint32_t counter = lane.counter;
    const DecodedOp* ops = body->ops.data();
    const PairRecord* pairs = body->pairs.data();
    const DecodedItem* items = body->items.data();
    // The bodies of the frames entered in place, the one below each at its index.
    const DecodedBody* callers[kMostEntered];
    // And what their lanes held when they called, for a bare callee's return.
    CallerLane callerLanes[kMostEntered];
    uint32_t entered = 0;
    // The body running and those of the frames below it stay in use (never decoded over) until the run
    // leaves them (LeaveBodies at every way out): script run during an operation may decode any other.
    ++body->uses;
    // The top frames entered bare (CallPlainFunction's listBody false), all of them above every
    // ordinary one: a frame is entered bare only while none below it has been given its block since.
    uint32_t bare = run.entryLight ? 1 : 0;
    bool bareCallee = false;
    // The top `light` of the bare frames are light records (PushLightRecord), which only this run knows
    // for such; lightCallee: the call just made pushed one.
    uint32_t light = run.entryLight ? 1 : 0;
    bool lightCallee = false;
    const DecodedOp* op;
    DecodedStop stop;
    UnboxedSlots unboxed;
    // The registers kept for the frame running now, and those of one caller below it (at savedLevel),
    // moved aside while its callee runs in place.
    KeptRegisters kept;
    KeptRegisters saved;
    uint32_t savedLevel = 0;
    while (true) {
        op = &ops[at];
        // Actions left before the time check: an operation that would reach it is left to the record loop,
        // and so is every operation near the operand stack's limit.
        uint32_t room = 0xFFFF - counter;
        if (op->weight > room || !RoomForFused(stack)) [[unlikely]] break;
        uint32_t nextOp = op->afterOp;
        const uint8_t* next = op->after;
        switch (op->kind) {
            case DecodedOp::kIntBranch: {
                // Two small integers compared, the branch taken or not, as RunPair runs the form; the
                // loop's head counted the room. A kept register reads undefined in its slot, so anything
                // else (kept doubles included) is kPair's.
                const PairRecord& r = pairs[op->first];
                const RegisterFile& registers = lane.registers;
                uint32_t a = PairOperand(registers, r.registerA, r.wordA);
                uint32_t b = PairOperand(registers, r.registerB, r.wordB);
                if (!IsSmallInt(a | b)) goto pair;
                int32_t x = SmallIntOf(a);
                int32_t y = SmallIntOf(b);
                int truth = PairTruth(r, x, y);
                if (truth) {
                    next = op->target;
                    nextOp = op->targetOp;
                }
                break;
            }
            case DecodedOp::kIntResult: {
                // The sum, difference or comparison of two small integers pushed, as RunPair pushes it.
                const PairRecord& r = pairs[op->first];
                const RegisterFile& registers = lane.registers;
                uint32_t a = PairOperand(registers, r.registerA, r.wordA);
                uint32_t b = PairOperand(registers, r.registerB, r.wordB);
                if (!IsSmallInt(a | b) || !HasRoom(stack, 1)) goto pair;
                int32_t x = SmallIntOf(a);
                int32_t y = SmallIntOf(b);
                uint32_t result;
                if (r.code == kActionAdd || r.code == kActionSubtract) {
                    int32_t sum = r.code == kActionAdd ? x + y : x - y;
                    if (sum < kSmallIntMin || sum > kSmallIntMax) goto pair;
                    result = SmallIntWord(sum);
                } else {
                    int truth = PairTruth(r, x, y);
                    result = truth ? ScriptValue::kTrue : ScriptValue::kFalse;
                }
                (void)stack.Push(ScriptValue(result));
                break;
            }
            case DecodedOp::kIntStore: {
                // Out of the loop, whose other paths it would otherwise lengthen: the store, or the turns
                // of the loop whose body it starts.
                const LoopGoesOn goes = StorePairOrTurns(ops, at, body->exprNodes.data(), pairs, lane.registers,
                                                         kept, counter);
                if (!goes.on) goto pair;
                at = goes.at;
                pos = goes.pos;
                if (at == kNoOp) goto left;
                continue;
            }
            case DecodedOp::kIntStoreBranch: {
                // The step stored and the test after it, as RunPair runs them (the sum is always an add).
                const PairRecord& r = pairs[op->first];
                const RegisterFile& registers = lane.registers;
                if (r.storeRegister >= registers.count || (kept.mask != 0 && kept.Touches(r))) goto pair;
                uint32_t a = PairOperand(registers, r.registerA, r.wordA);
                uint32_t b = PairOperand(registers, r.registerB, r.wordB);
                if (!IsSmallInt(a | b)) goto pair;
                int32_t sum = SmallIntOf(a) + SmallIntOf(b);
                ScriptValue* slot = &registers.base[r.storeRegister];
                uint32_t old = slot->word & 7;
                if (sum < kSmallIntMin || sum > kSmallIntMax || old == ScriptValue::kTagObject ||
                    old == ScriptValue::kTagCell)
                    goto pair;
                uint32_t sumWord = SmallIntWord(sum);
                // The item is read after the store: it may be the stored register.
                uint32_t w = r.registerC == r.storeRegister ? sumWord
                             : r.registerC < registers.count ? registers.base[r.registerC].word
                                                             : r.wordC;
                if (!IsSmallInt(w)) goto pair;
                if (registers.traced) BarrierForField(slot, sumWord);
                slot->word = sumWord;
                int32_t z = SmallIntOf(w);
                int truth = PairTruth(r, sum, z);
                if (truth) {
                    next = op->target;
                    nextOp = op->targetOp;
                }
                break;
            }
            case DecodedOp::kIntCount: {
                // The counter kept as a double is kPair's; other kept ones stay.
                int truth;
                if (!CountInPlace(pairs[op->first], lane.registers, kept, &truth)) goto pair;
                if (truth) {
                    next = op->target;
                    nextOp = op->targetOp;
                }
                break;
            }
            case DecodedOp::kPair:
            pair: {
                const PairRecord& record = pairs[op->first];
                bool readsKept = false;
                if ((unboxed.mask | kept.mask) != 0) {
                    // The fast lane pushes registers and runs records of its own: it meets only boxes.
                    if (record.form >= PairRecord::kLocalBranch) {
                        unboxed.BoxAll(player, stack);
                        kept.BoxAll(player);
                    } else if (kept.mask != 0) {
                        if (kept.Reads(record)) {
                            readsKept = op->items != 0;
                            if (!readsKept) kept.BoxAll(player);
                        } else if (kept.Holds(record.storeRegister)) {
                            kept.BoxAll(player);
                        }
                    }
                }
                if (record.form >= PairRecord::kLocalBranch) {
                    // A clip's own property or child, which the lane does not read (it would stop at once):
                    // the push and the read here, the store after them the next operation's.
                    bool clipTried = false;
                    if (record.form == PairRecord::kMemberStore && HasRoom(stack, 1) &&
                        record.registerA < lane.registers.count) {
                        ScriptObject* held = ObjectOfWordInPlace(lane.registers.base[record.registerA].word);
                        if (held != nullptr && held->GetTimeline() != nullptr) {
                            clipTried = true;
                            bool stored = false;
                            if (const uint8_t* read = ReadClipOfPair(player, record, lane, stack,
                                                                     &body->pairClipReads[op->first], &stored)) {
                                if (stored) break;  // counted, and gone on after it, as a whole record
                                counter += 4;  // the push, its two items and the read
                                pos = read + 1;
                                at = body->OpAt(pos);
                                if (at == kNoOp) goto left;
                                continue;
                            }
                        }
                    }
                    // Loops over variables and members run in the fast lane, which goes from record to
                    // record without a look-up; the operations go on where it stops.
                    GiveBlocks(player, bare, light);
                    lane.counter = counter;
                    const uint32_t decodedBefore = bodiesDecoded;
                    pos = RunFastLane(lane, op->pos);
                    counter = lane.counter;
                    if (bodiesDecoded != decodedBefore) [[unlikely]] {
                        // Its records may have run script whose calls decoded other bodies over this one.
                        if (!StillDecodedFor(body, lane)) goto left;
                        ops = body->ops.data();
                        pairs = body->pairs.data();
                        items = body->items.data();
                    }
                    if (pos == op->pos) {
                        bool stored = false;
                        const uint8_t* read = !clipTried && record.form == PairRecord::kMemberStore && HasRoom(stack, 1)
                                                  ? ReadClipOfPair(player, record, lane, stack,
                                                                   &body->pairClipReads[op->first], &stored)
                                                  : nullptr;
                        if (read == nullptr) goto handBack;
                        if (stored) break;
                        counter += 4;  // the push, its two items and the read
                        pos = read + 1;
                        at = body->OpAt(pos);
                        if (at == kNoOp) goto left;
                        continue;
                    }
                    at = body->OpAt(pos);
                    if (at == kNoOp) goto left;
                    continue;
                }
                // The integer pairs run here; one reading a kept double would leave its path there.
                const uint8_t* to = readsKept ? nullptr : RunPair(record, player, lane.registers, room);
                if (to == nullptr) {
                    // Operands off the integer path: the push runs as a push, the operator is the
                    // record loop's.
                    if (op->items == 0 || !HasRoom(stack, op->items)) goto general;
                    PushItemsKept(player, stack, items + op->firstItem, op->items, lane.registers, lane.pool, kept,
                                  unboxed);
                    counter += op->items + 1u;
                    pos = op->pos + 3 + CodeU16(op->pos + 1);
                    at = body->OpAt(pos);
                    if (at == kNoOp) goto left;
                    continue;
                }
                if (to != op->after) {
                    next = to;
                    nextOp = op->targetOp;
                }
                break;
            }
            case DecodedOp::kGetMember: {
                if (!HasRoom(stack, 2)) goto general;
                const DecodedItem* operands = items + op->first;
                if (kept.mask != 0 && ((operands[0].kind == DecodedItem::kRegister && kept.Holds(operands[0].value)) ||
                                       (operands[1].kind == DecodedItem::kRegister && kept.Holds(operands[1].value))))
                    kept.BoxAll(player);
                uint32_t objectWord = SimpleItemValue(operands[0], lane.registers, lane.pool).word;
                ScriptValue name = SimpleItemValue(operands[1], lane.registers, lane.pool);
                // A plain object and an interned name read along a kept path: what the read's action
                // would find first. Anything else is the action's.
                ScriptProperty* entry = nullptr;
                ScriptObject* object = ObjectOfWordInPlace(objectWord);
                if (object != nullptr && (name.word & 7) == ScriptValue::kTagName && (name.word & ~7u) != 0) {
                    // A clip's own property or child, read from the clip as the record would read it, before
                    // the kept path (which never holds those): its other names take the path.
                    ScriptValue value;
                    if (object->GetTimeline() != nullptr &&
                        ReadClipMemberInPlace(player, &body->clipReads[op->site], object, name, lane.exactMembers,
                                              &value)) {
                        (void)stack.Push(value);
                        break;
                    }
                    entry = RecallMemberAt(player, &body->memberPaths[op->site], object, name, lane.exactMembers);
                }
                if (entry == nullptr) {
                    // The push runs as a push; the read record is the record loop's.
                    PushItems(stack, operands, 2, lane.registers, lane.pool);
                    counter += 3;
                    pos = op->after - 1;
                    at = body->OpAt(pos);
                    if (at == kNoOp) goto left;
                    continue;
                }
                (void)stack.Push(ScriptValue(entry->value.ResolvedWord()));
                break;
            }
            case DecodedOp::kGetMemberOfTop: {
                // Every kept double is boxed first: the object under the name is a word.
                unboxed.BoxAll(player, stack);
                kept.BoxAll(player);
                uint32_t depth = stack.Count();
                if (depth == 0 || !HasRoom(stack, 1)) goto general;
                ScriptValue* top = stack.Data() + depth - 1;
                ScriptValue name = SimpleItemValue(items[op->first], lane.registers, lane.pool);
                ScriptObject* object = ObjectOfWordInPlace(top->word);
                if (object != nullptr && (name.word & 7) == ScriptValue::kTagName && (name.word & ~7u) != 0) {
                    // A clip's own property or child first, as above.
                    ScriptValue value;
                    if (object->GetTimeline() != nullptr &&
                        ReadClipMemberInPlace(player, &body->clipReads[op->site], object, name, lane.exactMembers,
                                              &value)) {
                        *top = value;
                        break;
                    }
                    if (ScriptProperty* entry =
                            RecallMemberAt(player, &body->memberPaths[op->site], object, name, lane.exactMembers)) {
                        *top = ScriptValue(entry->value.ResolvedWord());
                        break;
                    }
                }
                // The push runs as a push; the read record is the record loop's.
                PushItems(stack, items + op->first, 1, lane.registers, lane.pool);
                counter += 2;
                pos = op->after - 1;
                at = body->OpAt(pos);
                if (at == kNoOp) goto left;
                continue;
            }
            case DecodedOp::kArithItem: {
                // The items before the last are pushed; then the number on top and the last item's, as
                // the operator would find them after the push: the result takes the top's slot. Any other
                // operands, or a division by zero, push the last item too and leave the operator to its
                // own operation. Room for every item first: nothing is pushed without it.
                if (!HasRoom(stack, op->items)) goto general;
                if (op->items > 1) {
                    if (kept.mask == 0) {
                        PushItems(stack, items + op->first, op->items - 1u, lane.registers, lane.pool);
                    } else {
                        PushItemsKept(player, stack, items + op->first, op->items - 1u, lane.registers, lane.pool,
                                      kept, unboxed);
                    }
                }
                uint32_t count = stack.Count();
                const DecodedItem& item = items[op->first + op->items - 1];
                double x;
                double y;
                bool itemIsNumber;
                if (item.kind == kNumberLiteral) {
                    x = body->numbers[item.value];
                    itemIsNumber = true;
                } else if (item.kind == DecodedItem::kRegister && kept.Holds(item.value)) {
                    x = kept.value[item.value];
                    itemIsNumber = true;
                } else {
                    uint32_t w = SimpleItemValue(item, lane.registers, lane.pool).word;
                    itemIsNumber = true;
                    if ((w & 7) == ScriptValue::kTagInteger) {
                        x = static_cast<double>(static_cast<int32_t>(w) >> 3);
                    } else if ((w & 7) == ScriptValue::kTagDouble) {
                        x = *static_cast<const double*>(WordToPointer(w & ~7u));
                    } else {
                        itemIsNumber = false;
                    }
                }
                if (itemIsNumber && count > 0 && unboxed.NumberAt(stack.Data(), count - 1, &y) &&
                    (op->number != DecodedOp::kDivide || x != 0)) {
                    double r = op->number == DecodedOp::kSubtract   ? y - x
                               : op->number == DecodedOp::kMultiply ? y * x
                               : op->number == DecodedOp::kDivide   ? y / x
                                                                    : y + x;
                    unboxed.Forget(count - 1);
                    unboxed.PutResult(player, stack.Data() + count - 1, count - 1, r);
                    break;
                }
                // The push runs as a push; the operator is its own operation's.
                if (item.kind == kNumberLiteral) {
                    (void)stack.Push(ScriptValue());
                    unboxed.Put(player, stack.Data() + count, count, x);
                } else {
                    PushItemsKept(player, stack, &item, 1, lane.registers, lane.pool, kept, unboxed);
                }
                counter += op->items + 1u;
                pos = op->after - 1;
                at = body->OpAt(pos);
                if (at == kNoOp) goto left;
                continue;
            }
            case DecodedOp::kPush:
                if (!HasRoom(stack, op->items)) goto general;
                if (kept.mask == 0) {
                    PushItems(stack, items + op->first, op->items, lane.registers, lane.pool);
                } else {
                    PushItemsKept(player, stack, items + op->first, op->items, lane.registers, lane.pool, kept,
                                  unboxed);
                }
                break;
            case DecodedOp::kPushNumbers: {
                // Literals that are no small integer go onto the stack unboxed.
                if (!HasRoom(stack, op->items)) goto general;
                const DecodedItem* pushed = items + op->first;
                for (uint32_t i = 0; i < op->items; ++i) {
                    const DecodedItem& item = pushed[i];
                    if (item.kind == kNumberLiteral) {
                        uint32_t index = stack.Count();
                        (void)stack.Push(ScriptValue());
                        unboxed.Put(player, stack.Data() + index, index, body->numbers[item.value]);
                    } else {
                        PushItemsKept(player, stack, &item, 1, lane.registers, lane.pool, kept, unboxed);
                    }
                }
                break;
            }
            case DecodedOp::kCall: {
                bool method = op->flag != 0;
                CallSite& site = body->sites[op->site];
                // A native run in place reads kept arguments where they lie and may hand its number back
                // unboxed; every other call meets boxes only.
                KeptNumbers keptArguments;
                if (op->items == 0) {
                    // The operands on the stack, as the call record finds them.
                    uint32_t taken = method ? 3 : 2;
                    uint32_t depth = stack.Count();
                    if (depth < taken) goto general;
                    const ScriptValue* top = stack.Data() + depth;
                    // A native run in place leaves its result as any operation leaves its value.
                    if (method ? MayCallNativeDirect(site.direct, top[-2].word) : site.direct != 0) {
                        GiveBlocks(player, bare, light);
                        const uint32_t countWord = top[-static_cast<int32_t>(taken)].word;
                        if (unboxed.mask != 0) GatherKeptArguments(unboxed, depth - taken, countWord, &keptArguments);
                        const uint32_t decodedBefore = bodiesDecoded;
                        if (CallNativeInPlace(player, lane.target, top[-1], countWord, method ? top[-2].word : 0, taken,
                                              site, op->pos, &keptArguments)) {
                            SettleNativeResult(player, stack, unboxed, keptArguments);
                            if (bodiesDecoded != decodedBefore) [[unlikely]] goto calledOut;
                            break;
                        }
                    }
                    if (unboxed.mask != 0)
                        unboxed.BoxFrom(player, stack, ArgumentsStart(depth - taken, top[-static_cast<int32_t>(taken)].word));
                    bool bareCall = BareCallFrom(lane.frame, entered);
                    if (!bareCall) GiveBlocks(player, bare, light);
                    const uint32_t calleeCount = top[-static_cast<int32_t>(taken)].word;
                    const uint32_t calleeObject = method ? top[-2].word : 0;
                    // A site that knows no plain callee goes the long way at once.
                    const int entered = site.plainVersion == 0
                                            ? -1
                                            : player->EnterKnownCallee(lane.target, method, top[-1], calleeCount,
                                                                       calleeObject, taken, site, op->pos, !bareCall);
                    if (entered == 0) goto general;
                    if (entered < 0 && !player->CallPlainFunction(lane.target, method, top[-1], calleeCount, calleeObject,
                                                                  taken, site, op->pos, !bareCall, true))
                        goto general;
                    bareCallee = bareCall;
                    lightCallee = entered == 2;
                    if (!lightCallee && light != 0) [[unlikely]] CompleteLightRecords(lane.frame, light);
                } else {
                    if (!HasRoom(stack, op->items)) goto general;
                    const DecodedItem* operands = items + op->first;
                    // A kept register as an operand is no count, name or receiver: the general call's.
                    if (kept.mask != 0) {
                        for (uint32_t i = 0; i < op->items; ++i) {
                            if (operands[i].kind == DecodedItem::kRegister && kept.Holds(operands[i].value)) {
                                kept.BoxAll(player);
                                break;
                            }
                        }
                    }
                    ScriptValue name = SimpleItemValue(operands[op->items - 1], lane.registers, lane.pool);
                    uint32_t countWord = SimpleItemValue(operands[0], lane.registers, lane.pool).word;
                    uint32_t objectWord = method ? SimpleItemValue(operands[1], lane.registers, lane.pool).word : 0;
                    // The call record ends the push.
                    const uint8_t* record = op->after - 1;
                    if (method ? MayCallNativeDirect(site.direct, objectWord) : site.direct != 0) {
                        GiveBlocks(player, bare, light);
                        if (unboxed.mask != 0) GatherKeptArguments(unboxed, stack.Count(), countWord, &keptArguments);
                        const uint32_t decodedBefore = bodiesDecoded;
                        if (CallNativeInPlace(player, lane.target, name, countWord, objectWord, 0, site, record,
                                              &keptArguments)) {
                            SettleNativeResult(player, stack, unboxed, keptArguments);
                            if (bodiesDecoded != decodedBefore) [[unlikely]] goto calledOut;
                            break;
                        }
                    }
                    if (unboxed.mask != 0) unboxed.BoxFrom(player, stack, ArgumentsStart(stack.Count(), countWord));
                    bool bareCall = BareCallFrom(lane.frame, entered);
                    if (!bareCall) GiveBlocks(player, bare, light);
                    const int entered = site.plainVersion == 0
                                            ? -1
                                            : player->EnterKnownCallee(lane.target, method, name, countWord,
                                                                       objectWord, 0, site, record, !bareCall);
                    if (entered == 0 ||
                        (entered < 0 && !player->CallPlainFunction(lane.target, method, name, countWord, objectWord, 0,
                                                                   site, record, !bareCall, true))) {
                        // The push runs as a push; the call record is the record loop's.
                        PushItems(stack, operands, op->items, lane.registers, lane.pool);
                        counter += op->items + 1u;
                        pos = op->after - 1;
                        at = body->OpAt(pos);
                        if (at == kNoOp) goto left;
                        continue;
                    }
                    bareCallee = bareCall;
                    lightCallee = entered == 2;
                    if (!lightCallee && light != 0) [[unlikely]] CompleteLightRecords(lane.frame, light);
                }
                counter += op->weight;
                goto callPushed;
            }
            case DecodedOp::kReturnItem: {
                if (!HasRoom(stack, 1)) goto general;
                // One of the run's four registers outlives the frame and takes its box: the value
                // returned is that box, not a second one.
                const DecodedItem& item = items[op->first];
                if (item.kind == DecodedItem::kRegister && kept.Holds(item.value) &&
                    kept.file.base == run.localRegisters)
                    kept.BoxAll(player);
                PushItemsKept(player, stack, &item, 1, lane.registers, lane.pool, kept, unboxed);
                counter += 2;
            }
                [[fallthrough]];
            case DecodedOp::kReturn:
            returnRecord: {
                counter += 1;
                const uint8_t* record = op->kind == DecodedOp::kReturn ? op->pos : op->after - 1;
                kept.EndFrame(player, run.localRegisters);
                if (entered == 0) {
                    assert(saved.mask == 0);
                    uint32_t count = stack.Count();
                    if (run.result != nullptr && count > 0 && unboxed.Holds(count - 1)) {
                        // A native takes the number as it lies.
                        run.result->kept = true;
                        run.result->value = unboxed.value[count - 1 - unboxed.base];
                        unboxed.Forget(count - 1);
                    }
                    // The record loop ends the frame: it meets boxes only.
                    unboxed.BoxAll(player, stack);
                    lane.counter = counter;
                    --body->uses;
                    return {record, op->after, DecodedExit::kReturned, false, false, 0};
                }
                lane.counter = counter;
                if (bare != 0 && !player->scriptAbort) [[likely]] {
                    // A bare frame returns: nothing but its operations ran in it, so its record goes
                    // and its caller goes on at its call's next record, its frame as it left it.
                    ScriptFrame* frame = player->topFrame;
                    ScriptFrame* caller = frame->next.get();
                    if (light != 0) [[likely]] {
                        frame->GiveBackLightRecord(player->frameStack);
                        player->topFrame = caller;
                        --player->frameDepth;
                        player->runningVersion = caller->version;
                        --light;
                    } else if (frame->GiveBackBareRecord(player->frameStack) ||
                               frame->GiveBackCallRecord(player->frameStack)) {
                        player->topFrame = caller;
                        --player->frameDepth;
                        player->runningVersion = caller->version;
                    } else {
                        player->PopFrame();
                    }
                    --bare;
                    --entered;
                    // The returned value stays as it is, kept or not; the caller's registers kept when
                    // it called come back with it.
                    unboxed.ForgetFrom(stack.Count());
                    if (saved.mask != 0 && savedLevel == entered) kept.TakeFrom(saved);
                    ActionBlock* block = bare != 0 ? &caller->callBlock : caller->list->First();
                    --body->uses;
                    body = callers[entered];
                    ops = body->ops.data();
                    pairs = body->pairs.data();
                    items = body->items.data();
                    const CallerLane& resume = callerLanes[entered];
                    ResumeCallerLane(lane, resume, caller, block, *body);
                    pos = block->code;
                    // The callee's may have been decoded over the caller's body (asked only when some
                    // body was decoded since the call); a body decoded again from the same bytes has the
                    // same operations.
                    if (CodeChanges() != resume.codeChanges && !Trusted(body, block)) goto left;
                    at = resume.resumeOp;
                    if (at == kNoOp) goto left;
                    assert(ops[at].pos == pos);
                    continue;
                }
                GiveBlocks(player, bare, light);
                // A frame entered here returns: the caller goes on after its call, as the record loop
                // would go on with it. The returned value stays as it is, kept or not.
                InPlaceEnd ending = EndFrameInPlace(player, player->topFrame, true, *run.around);
                --entered;
                --body->uses;
                body = callers[entered];
                unboxed.ForgetFrom(stack.Count());
                if (ending != InPlaceEnd::kResume) {
                    unboxed.BoxAll(player, stack);
                    saved.BoxAll(player);
                    LeaveBodies(body, callers, entered);
                    return {record, op->after, DecodedExit::kLeftRun, ending == InPlaceEnd::kLeaveKeepingTarget, false,
                            entered};
                }
                // The caller's registers kept when it called come back with it.
                if (saved.mask != 0 && savedLevel == entered) kept.TakeFrom(saved);
                ScriptFrame* frame = player->topFrame;
                ActionBlock* block = frame->list->First();
                EnterVersion(player, frame, block);
                PrepareFrame(player, frame, block, true);
                body = callers[entered];
                ops = body->ops.data();
                pairs = body->pairs.data();
                items = body->items.data();
                EnterFrameLane(lane, frame, block, *body, run.localRegisters);
                pos = block->code;
                // The callee's may have been decoded over the caller's body.
                if (!Trusted(body, block)) goto left;
                at = body->OpAt(pos);
                if (at == kNoOp) goto left;
                continue;
            }
            case DecodedOp::kJump:
                next = op->target;
                nextOp = op->targetOp;
                break;
            case DecodedOp::kPop:
                if (stack.Count() > 0) unboxed.Forget(stack.Count() - 1);
                stack.Pop();
                break;
            case DecodedOp::kAdd:
                if (!AddIntegers(stack) && !ArithmeticOfNumbers(player, stack, op->kind, unboxed)) goto general;
                break;
            case DecodedOp::kSubtract:
                if (!SubtractIntegers(stack) && !ArithmeticOfNumbers(player, stack, op->kind, unboxed)) goto general;
                break;
            case DecodedOp::kMultiply:
                if (!MultiplyIntegers(stack) && !ArithmeticOfNumbers(player, stack, op->kind, unboxed)) goto general;
                break;
            case DecodedOp::kDivide:
            case DecodedOp::kAddNumbers:
                if (!ArithmeticOfNumbers(player, stack, op->kind, unboxed)) goto general;
                break;
            case DecodedOp::kNot: {
                uint32_t count = stack.Count();
                if (count == 0) goto general;
                ScriptValue* top = stack.Data() + count - 1;
                int truth;
                if (!unboxed.TruthAt(stack.Data(), count - 1, &truth)) goto general;
                unboxed.Forget(count - 1);
                top->word = truth ? ScriptValue::kFalse : ScriptValue::kTrue;
                break;
            }
            case DecodedOp::kTypeOf: {
                // A clip's type depends on what it stands for, a cell's on what it holds: those go
                // the general way. The stack holds no counts, so the name simply replaces the value.
                uint32_t count = stack.Count();
                if (count == 0) goto general;
                ScriptValue* top = stack.Data() + count - 1;
                if (unboxed.Holds(count - 1)) {
                    unboxed.Forget(count - 1);
                    *top = player->Names().Standard().typeNumber;
                    break;
                }
                uint32_t tag = top->word & 7;
                if (tag == ScriptValue::kTagClip || tag == ScriptValue::kTagCell) goto general;
                player->TypeOf(top, *top);
                break;
            }
            case DecodedOp::kIf: {
                uint32_t count = stack.Count();
                if (count == 0) goto general;
                int truth;
                if (!unboxed.TruthAt(stack.Data(), count - 1, &truth)) goto general;
                unboxed.Forget(count - 1);
                stack.Pop();
                if (truth && op->target != nullptr) {
                    next = op->target;
                    nextOp = op->targetOp;
                }
                break;
            }
            case DecodedOp::kCompare: {
                uint32_t count = stack.Count();
                if (count < 2) goto general;
                ScriptValue* operands = stack.Data() + count - 2;
                int truth;
                if (unboxed.Holds(count - 1) || unboxed.Holds(count - 2)) {
                    if (!CompareKept(op->number, stack, unboxed, &truth)) goto general;
                } else if (!CompareInPlace(op->number, operands[0].word, operands[1].word, &truth)) {
                    goto general;
                }
                truth ^= op->invert;
                stack.Pop();
                if (op->flag) {
                    stack.Pop();
                    if (truth) {
                        next = op->target;
                        nextOp = op->targetOp;
                    }
                } else {
                    operands[0].word = truth ? ScriptValue::kTrue : ScriptValue::kFalse;
                }
                break;
            }
            case DecodedOp::kIncrement:
            case DecodedOp::kDecrement:
                if (!StepInteger(stack, op->kind == DecodedOp::kIncrement ? 1 : -1) &&
                    !StepNumber(player, stack, op->kind == DecodedOp::kIncrement ? 1 : -1, unboxed))
                    goto general;
                break;
            case DecodedOp::kStoreRegister: {
                // A register the frame lacks is not written, and the pop after it runs by itself.
                if (op->number >= lane.registers.count) goto general;
                ScriptValue* slot = &lane.registers.base[op->number];
                uint32_t count = stack.Count();
                kept.Forget(op->number);  // written over
                if (count > 0 && unboxed.Holds(count - 1)) {
                    uint32_t oldTag = slot->word & 7;
                    double x = unboxed.value[count - 1 - unboxed.base];
                    // A NaN keeps its box: every read of the register is then the same value, which
                    // equals itself as one box does (two boxes of NaN do not).
                    if (op->flag && op->number < KeptRegisters::kRegisters && oldTag != ScriptValue::kTagObject &&
                        oldTag != ScriptValue::kTagCell && x == x) {
                        // Stored and popped: the double moves from the stack into the register unboxed.
                        kept.Keep(lane.registers, op->number, x);
                        unboxed.Forget(count - 1);
                        stack.Pop();
                        break;
                    }
                    // Left on the stack as well: it takes one box for both.
                    unboxed.Box(player, stack, count - 1);
                }
                ScriptValue top = count > 0 ? stack.Data()[count - 1] : ScriptValue();
                if (lane.registers.traced) BarrierForField(slot, top.word);
                // Only objects are counted: other words are copied as they are.
                uint32_t newTag = top.word & 7;
                uint32_t oldTag = slot->word & 7;
                if (newTag == ScriptValue::kTagObject || newTag == ScriptValue::kTagCell ||
                    oldTag == ScriptValue::kTagObject || oldTag == ScriptValue::kTagCell) {
                    slot->Assign(&top);
                } else {
                    slot->word = top.word;
                }
                if (op->flag) player->DropValue();
                break;
            }
            case DecodedOp::kKeptLocal:
                // Reads nothing of the stack: only a kept register naming the variable takes its box. Frames
                // may be looked at (a remembered path): bare ones get their blocks first.
                if (kept.mask != 0 && items[op->first].kind == DecodedItem::kRegister &&
                    kept.Holds(items[op->first].value))
                    kept.BoxAll(player);
                GiveBlocks(player, bare, light);
                if (!ReadFrameKeptInPlace(player, lane, *op, items, stack)) {
                    at = op->site;
                    continue;
                }
                break;
            case DecodedOp::kArgumentsMember:
                unboxed.BoxAll(player, stack);
                kept.BoxAll(player);
                if (!ReadFrameKeptInPlace(player, lane, *op, items, stack)) {
                    at = op->site;
                    continue;
                }
                break;
            case DecodedOp::kByNameCall: {
                const ByNameEnd end =
                    RunByNameCall(player, lane, *op, *body, items, stack, unboxed, kept, bare, light);
                if (end == ByNameEnd::kMissed) {
                    at = op->site;
                    continue;
                }
                if (end == ByNameEnd::kCalledOut) [[unlikely]] goto calledOut;
                break;
            }
            case DecodedOp::kExprRun: {
                if (op->flag == kExprStoreCount) {
                    // The body and bottom of a loop: whole turns of its statements and the counter run in
                    // one go while each can be run whole; whatever stops them is left to the operations.
                    const LoopGoesOn goes =
                        RunLoop(ops, at, body->exprNodes.data(), pairs, lane.registers, kept, counter);
                    if (goes.on) {
                        at = goes.at;
                        pos = goes.pos;
                        if (at == kNoOp) goto left;
                        continue;
                    }
                }
                if (op->flag >= kExprCompare) {
                    int truth = CompareExpression(*op, body->exprNodes.data(), lane.registers, kept);
                    if (truth < 0 || (op->flag == kExprCompare && !HasRoom(stack, 1))) {
                        ++expressionRunsLeft;
                        at = op->site;
                        continue;
                    }
                    ++expressionRunsTaken;
                    truth ^= op->invert;
                    if (op->flag == kExprCompare) {
                        (void)stack.Push(ScriptValue(truth ? ScriptValue::kTrue : ScriptValue::kFalse));
                    } else if (truth) {
                        next = op->target;
                        nextOp = op->targetOp;
                    }
                    break;
                }
                double x;
                if (!RunExpression(*op, body->exprNodes.data(), lane.registers, kept, &x)) {
                    // A register holds something else, or a divisor is 0: the records run one by one.
                    ++expressionRunsLeft;
                    at = op->site;
                    continue;
                }
                if (op->flag >= kExprTypeOf) {
                    // A number's type, or the negated truth of a number (0 and NaN are false), pushed or
                    // branched on; the records' weight is the operation's.
                    if (op->flag == kExprNotBranch) {
                        ++expressionRunsTaken;
                        if (!(x == x && x != 0)) {
                            next = op->target;
                            nextOp = op->targetOp;
                        }
                        break;
                    }
                    if (!HasRoom(stack, 1)) {
                        ++expressionRunsLeft;
                        at = op->site;
                        continue;
                    }
                    ++expressionRunsTaken;
                    (void)stack.Push(op->flag == kExprTypeOf ? player->Names().Standard().typeNumber
                                     : x == x && x != 0     ? ScriptValue(ScriptValue::kFalse)
                                                            : ScriptValue(ScriptValue::kTrue));
                    break;
                }
                if ((op->flag == kExprStore || op->flag == kExprStoreCount) &&
                    StoreExpressionResult(lane.registers, op->number, x, kept)) {
                    ++expressionRunsTaken;
                    next = op->target;
                    nextOp = op->targetOp;
                    break;
                }
                // The result is pushed: the record after the run (a store the run could not make, or any
                // other) is its own operation's.
                if (!HasRoom(stack, 1)) {
                    ++expressionRunsLeft;
                    at = op->site;
                    continue;
                }
                ++expressionRunsTaken;
                uint32_t index = stack.Count();
                (void)stack.Push(ScriptValue());
                unboxed.PutResult(player, stack.Data() + index, index, x);
                counter += op->firstItem;
                if (op->flag == kExprReturn) {
                    // Returned as the return's operation returns it, without a dispatch between.
                    op = &ops[op->afterOp];
                    assert(op->kind == DecodedOp::kReturn);
                    goto returnRecord;
                }
                pos = op->after;
                at = op->afterOp;
                if (at == kNoOp) goto left;
                continue;
            }
            default:
                // Every kind has its case (kKinds is no kind): no range check before the table.
                __builtin_unreachable();
            case DecodedOp::kGeneral:
            general: {
                // The record runs by its action and is counted, as the record loop runs and counts it.
                const uint8_t* record = op->pos;
                uint8_t code = *record;
                // A push, or a read or write of a variable or member, takes its operands off the top (a
                // push none) and pushes what it found: numbers kept below them stay kept (code it runs,
                // a getter or a setter, works above them, in frames of its own), and so do registers
                // kept for any but a push, which reads registers.
                int32_t reads = OperandsOfPlainRecord(code);
                if (reads < 1) kept.BoxAll(player);
                if (unboxed.mask != 0) {
                    uint32_t count = stack.Count();
                    if (reads >= 0 && count >= static_cast<uint32_t>(reads)) {
                        unboxed.BoxFrom(player, stack, count - static_cast<uint32_t>(reads));
                    } else {
                        unboxed.BoxAll(player, stack);
                    }
                }
                GiveBlocks(player, bare, light);
                ScriptFrame* frame = const_cast<ScriptFrame*>(lane.frame);
                ActionBlock* block = frame->list->First();
                ActionContext c;
                c.player = player;
                c.frame = frame;
                c.block = block;
                c.localRegisters = run.localRegisters;
                c.version = frame->version;
                c.skipCount = 0;
                c.flags = BlockFlags();
                c.end = block->begin + block->size;
                c.current = record;
                c.payload = record + (code >= kActionFirstWithPayload ? 3 : 1);
                c.payloadLength = code >= kActionFirstWithPayload ? CodeU16(record + 1) : 0;
                c.next = c.payload + c.payloadLength;
                if (c.next != op->after) ++fusedFirstRecordsByAction;
                player->actionCounter = static_cast<uint16_t>(counter);
                RunGeneralRecord(c, code);
                counter = player->actionCounter;
                bool checked = ++counter == 0x10000;
                if (checked) counter = CountedToLimit(player);
                next = c.next;
                if ((unboxed.mask | kept.mask | saved.mask) != 0) [[unlikely]] {
                    // Only slots below the record's operands are still kept; anything but the record's
                    // plain end leaves the operations (or enters a callee's frame), and the kept take
                    // their boxes.
                    unboxed.ForgetFrom(stack.Count());
                    if (c.flags.callPushed || c.flags.returned || c.flags.stopped || checked || player->scriptAbort ||
                        player->pendingCompletion != 0) {
                        unboxed.BoxAll(player, stack);
                        kept.BoxAll(player);
                        saved.BoxAll(player);
                    }
                }
                if (c.flags.callPushed && !c.flags.stopped) goto callPushed;
                if (c.flags.returned || c.flags.stopped) {
                    lane.counter = counter;
                    LeaveBodies(body, callers, entered);
                    return {record, next, c.flags.stopped ? DecodedExit::kStopped : DecodedExit::kReturned, false, false,
                            entered};
                }
                pos = next;
                // What the careful step of the record loop looks at may have changed; so may the pool,
                // the target and the slots of properties the lane found.
                if (checked || player->scriptAbort || frame->tryRecords || player->pendingCompletion != 0 ||
                    (frame->scopeChain && frame->scopeChain->rangeStart != 0) || c.skipCount > 0 ||
                    !Trusted(body, block)) {
                    unboxed.BoxAll(player, stack);
                    kept.BoxAll(player);
                    saved.BoxAll(player);
                    lane.counter = counter;
                    stop = {pos, pos, DecodedExit::kLeft, false, true, entered};
                    goto stopped;
                }
                // A nested run may have decoded this body again (its vectors elsewhere).
                ops = body->ops.data();
                pairs = body->pairs.data();
                items = body->items.data();
                EnterFrameLane(lane, frame, block, *body, run.localRegisters);
                at = body->OpAt(pos);
                if (at == kNoOp) goto left;
                continue;
            }
        }
        counter += op->weight;
        pos = next;
        if (nextOp == kNoOp) goto left;
        at = nextOp;
        continue;
    calledOut:
        // A native run in place called script whose calls decoded bodies: this operation is done, and the
        // next runs only from the body as it is now, while it still stands for this block.
        counter += op->weight;
        pos = next;
        if (nextOp == kNoOp || !StillDecodedFor(body, lane)) goto left;
        ops = body->ops.data();
        pairs = body->pairs.data();
        items = body->items.data();
        at = nextOp;
        continue;
    callPushed: {
        // A call pushed the callee's frame (counted): its body runs here when the record loop would
        // enter it in place.
        ScriptFrame* caller = const_cast<ScriptFrame*>(lane.frame);
        ActionBlock* callerBlock = bare != 0 ? &caller->callBlock : caller->list->First();
        ActionBlock* callee;
        if (bareCallee) {
            // Entered bare when the record loop would enter it in place (CalleeBlockInPlace); else
            // its block joins its list and every frame's its own.
            bareCallee = false;
            ScriptFrame* frame = player->topFrame;
            callee = &frame->callBlock;
            ++bare;
            if (lightCallee) {
                ++light;
                // A light record whose block only the full test can admit is completed for it (with
                // the light records below it: they stay the top ones).
                if (!player->scriptAbort && !run.around->AdmitLight(player, callee)) [[unlikely]] {
                    CompleteLightRecords(frame, light);
                    lightCallee = false;
                }
            }
            if (player->scriptAbort || (!lightCallee && !run.around->Admit(player, callee))) callee = nullptr;
        } else {
            callee = entered < kMostEntered ? CalleeBlockInPlace(player, caller, *run.around) : nullptr;
        }
        // The callee's decode never takes the caller's body (in use), so this operation stands after it.
        const DecodedBody* calleeBody = nullptr;
        if (callee != nullptr) {
            calleeBody = op->callee;
            if (!Trusted(calleeBody, callee)) [[unlikely]] {
                calleeBody = DecodedBodyOf(callee);
                op->callee = calleeBody;
            }
        }
        if (calleeBody == nullptr) {
            unboxed.BoxAll(player, stack);
            kept.BoxAll(player);
            saved.BoxAll(player);
            GiveBlocks(player, bare, light);
            lane.counter = counter;
            LeaveBodies(body, callers, entered);
            return {op->pos, next, DecodedExit::kCallPushed, false, false, entered};
        }
        callerBlock->Advance(static_cast<int32_t>(next - callerBlock->code));
        // The caller's kept registers wait aside for its return when there is room and the callee
        // cannot read them (the run's four are every older-form frame's); otherwise they take boxes.
        if (kept.mask != 0) {
            if (saved.mask == 0 && kept.file.base != run.localRegisters) {
                saved.TakeFrom(kept);
                savedLevel = entered;
            } else {
                kept.BoxAll(player);
            }
        }
        ScriptFrame* frame = player->topFrame;
        const uint32_t resumeOp = next == op->after ? op->afterOp : body->OpAt(next);
        callerLanes[entered] = {lane.registers, lane.pool, lane.target, resumeOp, CodeChanges()};
        callers[entered++] = body;
        body = calleeBody;
        ++body->uses;
        ops = body->ops.data();
        pairs = body->pairs.data();
        items = body->items.data();
        if (lightCallee) {
            lightCallee = false;
            // EnterVersion and PrepareFrame for a light record: its version was its block's from the
            // push, a call frame keeps no locals object, and its target is unset and version4 clear as
            // the record was given back.
            player->runningVersion = frame->version;
            EnterFrameLane<true>(lane, frame, callee, *body, run.localRegisters);
        } else {
            EnterVersion(player, frame, callee);
            PrepareFrame(player, frame, callee, false);
            EnterFrameLane(lane, frame, callee, *body, run.localRegisters);
        }
        pos = callee->code;
        // A captured chain led by a ranged scope entry needs the record loop's careful step.
        if (frame->scopeChain && frame->scopeChain->rangeStart != 0) goto left;
        at = pos == body->begin ? body->entryOp : body->OpAt(pos);
        if (at == kNoOp) goto left;
    }
    }
handBack:
    pos = op->pos;
left:
    unboxed.BoxAll(player, stack);
    kept.BoxAll(player);
    saved.BoxAll(player);
    GiveBlocks(player, bare, light);
    lane.counter = counter;
    stop = {pos, pos, DecodedExit::kLeft, false, false, entered};
stopped:
    // The record loop takes the frame entered here up at its block's code.
    if (entered > 0) {
        ActionBlock* block = const_cast<ScriptFrame*>(lane.frame)->list->First();
        block->Advance(static_cast<int32_t>(pos - block->code));
    }
    LeaveBodies(body, callers, entered);
    return stop;
}

}  // namespace tvx
