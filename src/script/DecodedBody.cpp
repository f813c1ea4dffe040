// The decoded form of function bodies: the decoder, the bodies kept under the code epoch and the
// loop that runs their operations.
#include "script/DecodedBody.h"

#include <new>
#include <vector>

#include "core/GarbageCollector.h"
#include "player/CorePlayer.h"
#include "script/ActionCodes.h"
#include "script/ActionList.h"
#include "script/ConstantPool.h"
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
        kCall,           // a call: with items, the push of its operands and the call as one
        kJump,
        kReturn,
        kReturnItem,     // a push of one item and the return after it
        kGetMember,      // a push of an object item and a pooled name, and the member read after it
                         // (site: the read's own remembered path)
        kPop,
        kAdd,
        kSubtract,
        kMultiply,
        kNot,
        kIf,             // target: where a true condition goes (null: the record has no offset)
        kCompare,        // number: a comparison or logical record; invert: the nots folded after it;
                         // flag: an if folded too (target: where a true result goes)
        kIncrement,
        kDecrement,
        kStoreRegister,  // flag: the pop after it is taken along
        kGeneral,        // any other record, run by its action as the record loop runs it (weight 0:
                         // it counts itself)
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

constexpr uint32_t kNoOp = 0xFFFFFFFF;
constexpr uint16_t kNoOpAt = 0xFFFF;
// Bodies are at most 65,535 bytes (the definitions' 16-bit size): so are the offsets kept.
constexpr int32_t kLongestBody = 0xFFFF;
// Pushes of more items are left to the record loop, which checks the time at every item.
constexpr uint32_t kMostItems = 64;

}  // namespace

struct DecodedBody {
    const uint8_t* begin = nullptr;
    int32_t size = 0;
    uint32_t epoch = 0;
    std::vector<DecodedOp> ops;
    std::vector<uint16_t> opAt;  // per byte of the body: the operation starting there, or kNoOpAt
    std::vector<PairRecord> pairs;
    std::vector<DecodedItem> items;
    // What each call operation's record called the last time (LookupPaths.h): kept with the operation,
    // so call records of decoded bodies never share the table's slots. Raw words of collected objects,
    // checked before use, in memory the collector does not scan.
    mutable std::vector<CallSite> sites;
    // What each member read by a pooled name found the last time (LookupPaths.h), checked as the call
    // sites' paths are.
    mutable std::vector<LookupPath> memberPaths;
    bool findsSlots = false;  // a pair reads or writes a variable or member: the fast lane runs those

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
                op->kind = DecodedOp::kPair;
                op->first = static_cast<uint32_t>(body->pairs.size());
                op->weight = pair.weight;
                op->after = pair.after;
                op->target = pair.target;
                body->findsSlots |= pair.form >= PairRecord::kLocalBranch;
                body->pairs.push_back(pair);
                // Its push alone, for operands that leave the integer path.
                op->firstItem = static_cast<uint32_t>(body->items.size());
                if (DecodeItems(payload, next, &body->items))
                    op->items = static_cast<uint16_t>(body->items.size() - op->firstItem);
                return true;
            }
            size_t first = body->items.size();
            if (!DecodeItems(payload, next, &body->items)) return false;
            if (next < end && *next == kActionGetMember && body->items.size() - first == 2 &&
                body->items[first + 1].kind == DecodedItem::kPoolEntry) {
                op->kind = DecodedOp::kGetMember;
                op->first = static_cast<uint32_t>(first);
                op->items = 2;
                op->site = static_cast<uint32_t>(body->memberPaths.size());
                body->memberPaths.push_back(LookupPath{});
                op->weight = 4;  // the push, its two items and the read
                op->after = next + 1;
                return true;
            }
            op->kind = DecodedOp::kPush;
            op->first = static_cast<uint32_t>(first);
            op->items = static_cast<uint16_t>(body->items.size() - first);
            op->weight = op->items + 1u;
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
        case kActionNot:
            op->kind = DecodedOp::kNot;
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

// Reads every record of the body in order, as the record loop walks it from the start; records met
// only by a branch into the middle of another stay the record loop's.
void Decode(DecodedBody* body, const uint8_t* begin, int32_t size) {
    body->begin = begin;
    body->size = size;
    body->epoch = codeEpoch;
    body->ops.clear();
    body->pairs.clear();
    body->items.clear();
    body->sites.clear();
    body->memberPaths.clear();
    body->findsSlots = false;
    body->opAt.assign(static_cast<size_t>(size), kNoOpAt);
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
        DecodedOp op;
        // A 0 code ends the block where it is met; code after it is reached only by a branch.
        if (code != 0) {
            if (!DecodeOp(body, p, payload, next, &op)) {
                op = DecodedOp{};
                op.kind = DecodedOp::kGeneral;
                op.pos = p;
                op.after = next;
            }
            body->opAt[static_cast<size_t>(p - begin)] = static_cast<uint16_t>(body->ops.size());
            body->ops.push_back(op);
        }
        p = next;
    }
    for (DecodedOp& op : body->ops) {
        op.afterOp = body->OpAt(op.after);
        op.targetOp = op.target != nullptr ? body->OpAt(op.target) : kNoOp;
    }
}

constexpr uint32_t kBodySets = 128;
// Two bodies a set, the one used last first: a caller and its callee rarely push each other out.
thread_local DecodedBody* decodedBodies[kBodySets][2];

inline uint32_t BodySet(const uint8_t* begin) {
    return static_cast<uint32_t>((reinterpret_cast<uintptr_t>(begin) * 0x9E3779B97F4A7C15ull) >> 57) % kBodySets;
}

inline bool Trusted(const DecodedBody* body, const ActionBlock* block) {
    return body != nullptr && body->begin == block->begin && body->size == block->size && body->epoch == codeEpoch;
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
    // The one used longer ago is decoded over.
    DecodedBody* body = set[1];
    if (body == nullptr) body = new (std::nothrow) DecodedBody();
    if (body == nullptr) return nullptr;
    set[1] = set[0];
    set[0] = body;
    Decode(body, block->begin, block->size);
    return body;
}

namespace {

// Frames entered in place by one run of the decoded form, whose bodies it remembers; a call deeper
// than that leaves the callee to the record loop, which enters it in place as well.
constexpr uint32_t kMostEntered = 48;

// The lane as a frame's block has it when the block's records start; what only the lane's slots
// use is set only for a body that finds slots.
inline void EnterFrameLane(FastLane& lane, ScriptFrame* frame, const ActionBlock* block, const DecodedBody& body,
                           ScriptValue* localRegisters) {
    if (frame->registerCount > 0) {
        lane.registers = {frame->registers.get(), frame->registerCount, frame->RegistersTraced()};
    } else {
        lane.registers = {localRegisters, kLocalRegisterCount, false};
    }
    lane.frame = frame;
    lane.pool = frame->constantPool.get();
    lane.target = frame->targetSet ? frame->target : block->timeline;
    if (body.findsSlots) {
        lane.localsKnown = false;
        lane.exactMembers = frame->version >= 7;
        for (LaneSlot& known : lane.slots) known.index = LaneSlot::kNone;
        lane.begin = block->begin;
        lane.end = block->begin + block->size;
        lane.generation = GenerationOfBlock(block);
    }
}

}  // namespace

DecodedStop RunDecodedBody(const DecodedBody*& first, FastLane& lane, const uint8_t* pos, const DecodedRun& run) {
    // A body is decoded over for another block when the bodies kept run out, even while a frame
    // that ran it waits for a call: the one the caller kept is used only while it is still its block's.
    ActionBlock* firstBlock = const_cast<ScriptFrame*>(lane.frame)->list->First();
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
    uint32_t entered = 0;
    const DecodedOp* op;
    DecodedStop stop;
    while (true) {
        op = &ops[at];
        // Actions left before the time check: an operation that would reach it is left to the record loop.
        uint32_t room = 0xFFFF - counter;
        if (op->weight > room) break;
        uint32_t nextOp = op->afterOp;
        const uint8_t* next = op->after;
        switch (op->kind) {
            case DecodedOp::kPair: {
                const PairRecord& record = pairs[op->first];
                if (record.form >= PairRecord::kLocalBranch) {
                    // Loops over variables and members run in the fast lane, which goes from record to
                    // record without a look-up; the operations go on where it stops.
                    lane.counter = counter;
                    pos = RunFastLane(lane, op->pos);
                    counter = lane.counter;
                    if (pos == op->pos) goto handBack;
                    at = body->OpAt(pos);
                    if (at == kNoOp) goto left;
                    continue;
                }
                // The integer pairs run here.
                const uint8_t* to = RunPair(record, player, lane.registers, room);
                if (to == nullptr) {
                    // Operands off the integer path: the push runs as a push, the operator is the
                    // record loop's.
                    if (op->items == 0 || !HasRoom(stack, op->items)) goto general;
                    PushItems(stack, items + op->firstItem, op->items, lane.registers, lane.pool);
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
                uint32_t objectWord = SimpleItemValue(operands[0], lane.registers, lane.pool).word;
                ScriptValue name = SimpleItemValue(operands[1], lane.registers, lane.pool);
                // A plain object and an interned name read along a kept path: what the read's action
                // would find first. Anything else is the action's.
                ScriptProperty* entry = nullptr;
                if ((objectWord & 7) == ScriptValue::kTagObject && (objectWord & ~7u) != 0 &&
                    (name.word & 7) == ScriptValue::kTagName && (name.word & ~7u) != 0) {
                    entry = RecallMemberAt(player, &body->memberPaths[op->site],
                                                   static_cast<ScriptObject*>(WordToPointer(objectWord & ~7u)), name,
                                                   lane.exactMembers);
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
            case DecodedOp::kPush:
                if (!HasRoom(stack, op->items)) goto general;
                PushItems(stack, items + op->first, op->items, lane.registers, lane.pool);
                break;
            case DecodedOp::kCall: {
                bool method = op->flag != 0;
                CallSite& site = body->sites[op->site];
                if (op->items == 0) {
                    // The operands on the stack, as the call record finds them.
                    uint32_t taken = method ? 3 : 2;
                    uint32_t depth = stack.Count();
                    if (depth < taken) goto general;
                    const ScriptValue* top = stack.Data() + depth;
                    // A native run in place leaves its result as any operation leaves its value.
                    if (method && site.direct != 0 &&
                        player->CallNativeDirect(lane.target, top[-1], top[-3].word, top[-2].word, 3, site, op->pos))
                        break;
                    if (!player->CallPlainFunction(lane.target, method, top[-1], top[-static_cast<int32_t>(taken)].word,
                                                   method ? top[-2].word : 0, taken, site, op->pos))
                        goto general;
                } else {
                    if (!HasRoom(stack, op->items)) goto general;
                    const DecodedItem* operands = items + op->first;
                    ScriptValue name = SimpleItemValue(operands[op->items - 1], lane.registers, lane.pool);
                    uint32_t countWord = SimpleItemValue(operands[0], lane.registers, lane.pool).word;
                    uint32_t objectWord = method ? SimpleItemValue(operands[1], lane.registers, lane.pool).word : 0;
                    // The call record ends the push.
                    const uint8_t* record = op->after - 1;
                    if (method && site.direct != 0 &&
                        player->CallNativeDirect(lane.target, name, countWord, objectWord, 0, site, record))
                        break;
                    if (!player->CallPlainFunction(lane.target, method, name, countWord, objectWord, 0, site, record)) {
                        // The push runs as a push; the call record is the record loop's.
                        PushItems(stack, operands, op->items, lane.registers, lane.pool);
                        counter += op->items + 1u;
                        pos = op->after - 1;
                        at = body->OpAt(pos);
                        if (at == kNoOp) goto left;
                        continue;
                    }
                }
                counter += op->weight;
                goto callPushed;
            }
            case DecodedOp::kReturnItem:
                if (!HasRoom(stack, 1)) goto general;
                PushItems(stack, items + op->first, 1, lane.registers, lane.pool);
                counter += 2;
                [[fallthrough]];
            case DecodedOp::kReturn: {
                counter += 1;
                const uint8_t* record = op->kind == DecodedOp::kReturn ? op->pos : op->after - 1;
                if (entered == 0) {
                    lane.counter = counter;
                    return {record, op->after, DecodedExit::kReturned, false, false, 0};
                }
                // A frame entered here returns: the caller goes on after its call, as the record loop
                // would go on with it.
                lane.counter = counter;
                InPlaceEnd ending = EndFrameInPlace(player, player->topFrame, true, *run.around);
                --entered;
                if (ending != InPlaceEnd::kResume)
                    return {record, op->after, DecodedExit::kLeftRun, ending == InPlaceEnd::kLeaveKeepingTarget, false,
                            entered};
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
                stack.Pop();
                break;
            case DecodedOp::kAdd:
                if (!AddIntegers(stack)) goto general;
                break;
            case DecodedOp::kSubtract:
                if (!SubtractIntegers(stack)) goto general;
                break;
            case DecodedOp::kMultiply:
                if (!MultiplyIntegers(stack)) goto general;
                break;
            case DecodedOp::kNot: {
                uint32_t count = stack.Count();
                if (count == 0) goto general;
                ScriptValue* top = stack.Data() + count - 1;
                int truth;
                if (!PlainTruth(top->word, &truth)) goto general;
                top->word = truth ? ScriptValue::kFalse : ScriptValue::kTrue;
                break;
            }
            case DecodedOp::kIf: {
                uint32_t count = stack.Count();
                if (count == 0) goto general;
                int truth;
                if (!PlainTruth(stack.Data()[count - 1].word, &truth)) goto general;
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
                if (!CompareInPlace(op->number, operands[0].word, operands[1].word, &truth)) goto general;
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
                if (!StepInteger(stack, op->kind == DecodedOp::kIncrement ? 1 : -1)) goto general;
                break;
            case DecodedOp::kStoreRegister: {
                // A register the frame lacks is not written, and the pop after it runs by itself.
                if (op->number >= lane.registers.count) goto general;
                ScriptValue* slot = &lane.registers.base[op->number];
                uint32_t count = stack.Count();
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
            case DecodedOp::kGeneral:
            general: {
                // The record runs by its action and is counted, as the record loop runs and counts it.
                ScriptFrame* frame = const_cast<ScriptFrame*>(lane.frame);
                ActionBlock* block = frame->list->First();
                const uint8_t* record = op->pos;
                uint8_t code = *record;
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
                player->actionCounter = static_cast<uint16_t>(counter);
                RunGeneralRecord(c, code);
                counter = player->actionCounter;
                bool checked = ++counter == 0x10000;
                if (checked) counter = CountedToLimit(player);
                next = c.next;
                if (c.flags.callPushed && !c.flags.stopped) goto callPushed;
                if (c.flags.returned || c.flags.stopped) {
                    lane.counter = counter;
                    return {record, next, c.flags.stopped ? DecodedExit::kStopped : DecodedExit::kReturned, false, false,
                            entered};
                }
                pos = next;
                // What the careful step of the record loop looks at may have changed; so may the pool,
                // the target and the slots of properties the lane found.
                if (checked || player->scriptAbort || frame->tryRecords || player->pendingCompletion != 0 ||
                    (frame->scopeChain && frame->scopeChain->rangeStart != 0) || c.skipCount > 0 ||
                    body->epoch != codeEpoch) {
                    lane.counter = counter;
                    stop = {pos, pos, DecodedExit::kLeft, false, true, entered};
                    goto stopped;
                }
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
    callPushed: {
        // A call pushed the callee's frame (counted): its body runs here when the record loop would
        // enter it in place.
        ScriptFrame* caller = const_cast<ScriptFrame*>(lane.frame);
        ActionBlock* callerBlock = caller->list->First();
        ActionBlock* callee = entered < kMostEntered ? CalleeBlockInPlace(player, caller, *run.around) : nullptr;
        const DecodedBody* calleeBody = nullptr;
        if (callee != nullptr) {
            calleeBody = op->callee;
            if (!Trusted(calleeBody, callee)) {
                calleeBody = DecodedBodyOf(callee);
                op->callee = calleeBody;
            }
        }
        if (calleeBody == nullptr) {
            lane.counter = counter;
            return {op->pos, next, DecodedExit::kCallPushed, false, false, entered};
        }
        callerBlock->Advance(static_cast<int32_t>(next - callerBlock->code));
        ScriptFrame* frame = player->topFrame;
        EnterVersion(player, frame, callee);
        PrepareFrame(player, frame, callee, false);
        callers[entered++] = body;
        body = calleeBody;
        ops = body->ops.data();
        pairs = body->pairs.data();
        items = body->items.data();
        EnterFrameLane(lane, frame, callee, *body, run.localRegisters);
        pos = callee->code;
        // A captured chain led by a ranged scope entry needs the record loop's careful step.
        if (frame->scopeChain && frame->scopeChain->rangeStart != 0) goto left;
        at = body->OpAt(pos);
        if (at == kNoOp) goto left;
    }
    }
handBack:
    pos = op->pos;
left:
    lane.counter = counter;
    stop = {pos, pos, DecodedExit::kLeft, false, false, entered};
stopped:
    // The record loop takes the frame entered here up at its block's code.
    if (entered > 0) {
        ActionBlock* block = const_cast<ScriptFrame*>(lane.frame)->list->First();
        block->Advance(static_cast<int32_t>(pos - block->code));
    }
    return stop;
}

}  // namespace tvx
