// The byte-code interpreter: runs the frames of the player's frame stack, block by block and
// record by record. Every record, payload and branch is checked against the block's own bytes.
// Call frames run the decoded form of their body where it holds (DecodedBody.h) and frame code runs
// its loops in the fast lane (FusedRecords.h); both hand every other record back to the loop here.
#include <cfenv>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <new>

#include "core/GarbageCollector.h"
#include "core/MemoryHeap.h"
#include "core/ScriptString.h"
#include "sys/SystemClock.h"
#include "net/SecurityScope.h"
#include "player/CorePlayer.h"
#include "player/DisplayRoot.h"
#include "player/MovieStream.h"
#include "player/Timeline.h"
#include "script/ActionCodes.h"
#include "script/ActionList.h"
#include "script/ClassMovieTexts.h"
#include "script/ClipObject.h"
#include "script/ConstantPool.h"
#include "script/DecodedBody.h"
#include "script/DirectNatives.h"
#include "script/FrameEntry.h"
#include "script/FrameStack.h"
#include "script/FusedRecords.h"
#include "script/LiteralTexts.h"
#include "script/LookupPaths.h"
#include "script/LookupVersionScope.h"
#include "script/ScopeEntry.h"
#include "script/ScriptActions.h"
#include "script/UrlActions.h"
#include "script/ScriptFpuMode.h"
#include "script/ScriptFrame.h"
#include "script/ScriptObject.h"
#include "script/ScriptOperators.h"

namespace tvx {

namespace {

constexpr int kMaxScopeChainLength = 16;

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

// ---- integer fast paths ----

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

// ---- push, constant pool, registers, branches ----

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

// A text pushed last, right before the variable read or the call that takes it as a name: the name
// interned for it already, as the record would make it, instead of a string made to be interned again at
// once. Only plain
// ASCII (the same units under every version's decoding) and only names already interned (a new one would
// be the pushed string itself); false, with nothing pushed, otherwise.
bool PushKnownName(ActionContext& c, const uint8_t* start, const uint8_t* limit) {
    constexpr int32_t kLongest = 64;
    uint16_t units[kLongest + 1];
    int32_t n = 0;
    for (const uint8_t* p = start; *p != 0; ++p, ++n) {
        if (n == kLongest || p + 1 >= limit || *p < 0x20 || *p > 0x7E) return false;
        units[n] = *p;
    }
    units[n] = 0;
    // The terminator must end the record: the text is its last item.
    if (start + n + 1 != limit) return false;
    ScriptValue name;
    if (!c.player->Names().FindName(&name, units)) return false;
    Push(c.player, name);
    return true;
}

// A kept text's string, or where a name is read from it next, the name kept for it (or, as PushKnownName
// finds one, an interned name, then kept too). Kept is LiteralTexts or ClassMovieTexts.
template <typename Kept>
void PushTextOrItsName(ActionContext& c, Kept* kept, uint32_t word, const uint8_t* start, const uint8_t* limit,
                       bool asName) {
    CorePlayer* player = c.player;
    if (asName) {
        if (uint32_t name = kept->NameOf(word)) {
            Push(player, ScriptValue(name));
            return;
        }
        if (PushKnownName(c, start, limit)) {
            kept->KeepName(word, player->OperandStack()->Data()[player->OperandStack()->Count() - 1].word);
            return;
        }
    }
    Push(player, ScriptValue(word));
}

// A literal text pushed as the string its code position keeps (LiteralTexts), made there the first time
// as PushText would make it; right before a record that takes it as a name at once, and last in its record,
// the name kept for it (or, as PushKnownName finds one, an interned name). False, with nothing pushed, for
// a text without its terminator inside the record or when memory ran out.
bool PushKeptText(ActionContext& c, const uint8_t* start, const uint8_t* limit, bool nameNext, const uint8_t** after) {
    CorePlayer* player = c.player;
    LiteralTexts* kept = player->literalTexts;
    if (kept == nullptr) {
        kept = player->literalTexts = new (std::nothrow) LiteralTexts(player->GetCollector());
        if (kept == nullptr) return false;
    }
    uint32_t word = kept->Find(start, c.block, codeEpoch, c.version, after);
    if (word == 0) {
        const uint8_t* p = start;
        while (p < limit && *p != 0) ++p;
        if (p >= limit) return false;
        ScriptValue v;
        v.SetString(c.player, reinterpret_cast<const char*>(start), c.version);
        if (v.GetStringPointer() == nullptr) return false;
        word = v.word;
        *after = p + 1;
        kept->Keep(start, c.block, codeEpoch, c.version, static_cast<uint32_t>(*after - start), word);
    }
    PushTextOrItsName(c, kept, word, start, limit, nameNext && *after == limit);
    return true;
}

// A text of the class-definition movie: its string kept by the player from the first boot on (the same
// bytes of the same buffer in every boot), and its name pushed in its place where PushKeptText would.
// False, with nothing pushed, for a text anywhere else.
bool PushClassMovieText(ActionContext& c, const uint8_t* start, const uint8_t* limit, bool nameNext,
                        const uint8_t** after) {
    int32_t offset = ClassMovieOffset(start);
    if (offset < 0) return false;
    CorePlayer* player = c.player;
    ClassMovieTexts* kept = player->classMovieTexts;
    if (kept == nullptr) {
        kept = player->classMovieTexts = new (std::nothrow) ClassMovieTexts(player->GetCollector());
        if (kept == nullptr) return false;
    }
    uint32_t bytes = 0;
    uint32_t word = kept->Find(static_cast<uint32_t>(offset), c.version, &bytes);
    if (word == 0) {
        const uint8_t* p = start;
        while (p < limit && *p != 0) ++p;
        if (p >= limit) return false;
        ScriptValue v;
        v.SetString(player, reinterpret_cast<const char*>(start), c.version);
        ScriptString* s = v.GetStringPointer();
        if (s == nullptr) return false;
        s->classMovieText = 1;
        word = v.word;
        bytes = static_cast<uint32_t>(p + 1 - start);
        kept->Keep(static_cast<uint32_t>(offset), c.version, bytes, word);
    } else if (bytes > static_cast<size_t>(limit - start)) {
        return false;
    }
    *after = start + bytes;
    PushTextOrItsName(c, kept, word, start, limit, nameNext && *after == limit);
    return true;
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
                if (player->scriptFastPaths) {
                    const bool nameNext = c.next < c.end && (*c.next == kActionGetVariable ||
                                                             *c.next == kActionCallFunction ||
                                                             *c.next == kActionCallMethod);
                    // The class movie's top level runs only while _global is built.
                    if ((player->buildingGlobals && PushClassMovieText(c, p, limit, nameNext, &p)) ||
                        PushKeptText(c, p, limit, nameNext, &p))
                        continue;
                }
                PushText(c, p, limit, &p);
                continue;
            case 1: {
                if (left < 4) return;
                uint32_t bits = CodeU32(p);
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
                uint64_t bits = (static_cast<uint64_t>(CodeU32(p)) << 32) | CodeU32(p + 4);
                double d;
                std::memcpy(&d, &bits, sizeof d);
                v.SetNumber(d, player);
                p += 8;
                break;
            }
            case 7: {
                if (left < 4) return;
                int32_t n = static_cast<int32_t>(CodeU32(p));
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
                uint32_t index = type == 8 ? *p : CodeU16(p);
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
    if (c.player->ValueToBoolean(condition)) BranchFrom(c, c.next, static_cast<int16_t>(CodeU16(c.payload)));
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
        if (result) BranchFrom(c, afterIf, static_cast<int16_t>(CodeU16(p + 3)));
        return;
    }
    c.next = p;
    ScriptValue v;
    v.SetBool(result);
    Push(c.player, v);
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

// Runs one record through its action: the dispatch of every record no fast path took.
void RunGeneralRecord(ActionContext& c, uint8_t code) {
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
            if (!c.player->scriptFastPaths || !LessIntegers(c, *c.player->OperandStack())) RunOperator(c, code);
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
        if (f->stackRecord) {
            ScriptFrame::Dispose(f);
        } else {
            delete f;
        }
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
    // The common answer: nothing waits on either list.
    if (ownLists_[1].IsEmpty() && InitList()->IsEmpty()) return false;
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
    if (!f->GiveBackCallRecord(frameStack) && !ScriptFrame::DisposePlain(f)) ScriptFrame::Dispose(f);
    runningVersion = topFrame != nullptr ? topFrame->version : 0;
    if (topFrame != nullptr) return;
    // Safe point: objects only the operand stack holds survive the reap. Only object words and cells
    // (which may hold one) can name an object.
    auto mayNameObject = [](ScriptValue v) {
        uint32_t tag = v.word & 7;
        return tag == ScriptValue::kTagObject || tag == ScriptValue::kTagCell;
    };
    for (uint32_t i = 0; i < operands_->Count(); ++i) {
        ScriptValue v = operands_->Data()[i];
        if (!mayNameObject(v)) continue;
        if (ScriptObject* o = v.GetObjectPointer()) AddObjectRef(o);
    }
    GetCollector()->ReapZeroCountTable();
    for (uint32_t i = 0; i < operands_->Count(); ++i) {
        ScriptValue v = operands_->Data()[i];
        if (!mayNameObject(v)) continue;
        if (ScriptObject* o = v.GetObjectPointer()) ReleaseObjectRef(o);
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


// What the fast lane and the decoded form take from the frame each time they are entered.
inline void EnterLane(FastLane& lane, const ActionContext& c, const RegisterFile& registers, uint32_t counter) {
    lane.registers = registers;
    lane.counter = counter;
    lane.frame = c.frame;
    lane.localsKnown = false;
    lane.pool = c.frame->constantPool.get();
    lane.target = CurrentTarget(c);
    for (LaneSlot& known : lane.slots) known.index = LaneSlot::kNone;
    // The slots are searched in order: the first name found goes first.
    lane.nextSlot = 0;
}

// Runs the records of the frame's first block until it ends; returns why it stopped.
// Kept out of the run loop so that the record loop has the registers to itself.
// With fast paths on, the body of a script function it calls runs here too, in the callee's frame on
// top of the frame stack, and the caller goes on here after it: only what the run loop would do
// differently (another sandbox or movie, more blocks, frames scheduled) goes back to the run loop.
// The decoded form enters such callees itself; where it stops in one, this loop goes on in that frame.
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
            block->ForgetTimeline();  // the request is taken once, whatever the constructor does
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
    if (block->securityContext != player->currentContext) security.Enter(player, block->securityContext);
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
    const DecodedBody* decoded;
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
    lane.exactMembers = version >= 7;
    // Call frames run the decoded form of their body; frame code goes through the fast lane.
    decoded = fast && frame->kind != ScriptFrame::kQueued ? DecodedBodyOf(block) : nullptr;
    if (decoded == nullptr) lane.generation = GenerationOfBlock(block);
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
        if (!careful && pos < end) {
            // Scopes, pools and sandboxes change only in the general actions: taken again after them.
            // A return the loop below ends the block with at once.
            if (decoded != nullptr && *pos != kActionReturn) {
                EnterLane(lane, c, registers, counter);
                DecodedStop stop = RunDecodedBody(decoded, lane, pos, DecodedRun{&around, localRegisters});
                counter = lane.counter;
                pos = stop.pos;
                if (stop.exit == DecodedExit::kLeftRun) {
                    // A frame it entered ended, and its caller is not for this run to go on with.
                    player->actionCounter = static_cast<uint16_t>(counter);
                    BlockFlags flags;
                    flags.callPushed = true;
                    flags.keepTarget = stop.keepTarget;
                    return flags;
                }
                if (stop.entered > 0) {
                    // It stopped in a frame it entered in place: this run goes on there.
                    inPlace += stop.entered;
                    frame = const_cast<ScriptFrame*>(lane.frame);
                    block = frame->list->First();
                    version = frame->version;
                    c.frame = frame;
                    c.block = block;
                    c.version = version;
                    if (stop.exit == DecodedExit::kLeft) goto enter;
                }
                if (stop.exit != DecodedExit::kLeft) {
                    next = stop.next;
                    (stop.exit == DecodedExit::kCallPushed ? c.flags.callPushed
                     : stop.exit == DecodedExit::kReturned ? c.flags.returned
                                                           : c.flags.stopped) = true;
                    goto leave;
                }
                if (stop.careful) {
                    careful = true;
                    continue;
                }
            } else if (*pos == kActionJump || (*pos == kActionPush && (pos != block->begin || !EndsNoPair(pos, end)) &&
                                                !KnownNoPairAt(pos, lane.generation))) {
                // The lane runs pushes and jumps only: any other record goes straight to the general
                // loop, and so does a body's first push when no record of the lane's can start with it
                // (one before a call or a return: a small method's whole body), and a push the lane has
                // already found to start none of its records.
                EnterLane(lane, c, registers, counter);
                pos = RunFastLane(lane, pos);
                counter = lane.counter;
            }
        }
        if (pos >= end || *pos == 0) break;
        uint8_t code = *pos;
        const uint8_t* payload = pos + 1;
        int32_t length = 0;
        if (code >= kActionFirstWithPayload) {
            // A record whose header or payload reaches past the block is refused: the block ends.
            if (end - pos < 3) break;
            length = CodeU16(pos + 1);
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
                        const bool decodedPush = DecodeCallPush(c, payload, next, *next == kActionCallMethod, &operands);
                        if (decodedPush &&
                            counter + operands.items + 2 <= 0xFFFF && stack.Count() + operands.items <= stack.Capacity() &&
                            stack.Count() + operands.items <= CorePlayer::kMaxOperandDepth &&
                            !NeedsThisStored(frame, block) &&
                            player->CallPlainFunction(CurrentTarget(c), *next == kActionCallMethod, operands.name,
                                                      operands.countWord, operands.objectWord, 0, CallSiteSlot(next), next)) {
                            counter += operands.items + 2;  // the push, its items and the call
                            next = next + 1;
                            c.flags.callPushed = true;
                            goto leave;
                        }
                        // A native run in place: the push and its items are counted here, the call
                        // record below.
                        if (decodedPush && *next == kActionCallMethod && counter + operands.items + 2 <= 0xFFFF &&
                            stack.Count() + operands.items <= stack.Capacity() &&
                            stack.Count() + operands.items <= CorePlayer::kMaxOperandDepth) {
                            CallSite& site = CallSiteSlot(next);
                            if (MayCallNativeDirect(site.direct, operands.objectWord) &&
                                player->CallNativeDirect(CurrentTarget(c), operands.name, operands.countWord,
                                                         operands.objectWord, 0, site, next)) {
                                counter += operands.items + 1;
                                next = next + 1;
                                break;
                            }
                        }
                    }
                    if (code == kActionPush && length <= kSimplePushBytes && counter + kSimplePushBytes + 1 <= 0xFFFF &&
                        stack.Count() + static_cast<uint32_t>(length) <= stack.Capacity() &&
                        stack.Count() + static_cast<uint32_t>(length) <= CorePlayer::kMaxOperandDepth) {
                        // Registers, small integers, pool entries and constants, read in place; one
                        // register (a return's operand, most often) the shortest way.
                        if (length == 2 && payload[0] == 4) {
                            ScriptValue* slot = RegisterSlot(c, payload[1]);
                            (void)stack.Push(ScriptValue(slot != nullptr ? slot->word : ScriptValue::kUndefined));
                            ++counter;
                            break;
                        }
                        int n = PushSimpleItems(c, stack, payload, next);
                        if (n > 0) {
                            counter += static_cast<uint32_t>(n);  // the items; the record is counted below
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
                    CallSite& site = CallSiteSlot(pos);
                    if ((method ? MayCallNativeDirect(site.direct, top[-2].word) : site.direct != 0) &&
                        player->CallNativeDirect(CurrentTarget(c), top[-1], top[-static_cast<int32_t>(taken)].word,
                                                 method ? top[-2].word : 0, taken, site, pos))
                        break;
                    if (!player->CallPlainFunction(CurrentTarget(c), method, top[-1], top[-static_cast<int32_t>(taken)].word,
                                                   method ? top[-2].word : 0, taken, site, pos))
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
                        const uint8_t* target = next + static_cast<int16_t>(CodeU16(payload));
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
                    RunGeneralRecord(c, code);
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

// How RunCallAlone ended.
enum class AloneEnd { kDeclined, kReturned, kLeft, kCallPushed };

// Runs a call frame's one block by its decoded form from its start, as RunBlock would enter it and run
// it, except that no called frame is entered in place. kDeclined: nothing was done (RunBlock would not
// enter the decoded form at once). kReturned: the body returned, its value on the stack, the frame
// still to be popped. kLeft and kCallPushed: it stopped elsewhere (a call pushed its callee's frame),
// and the block stands where RunBlock's end would leave it for the run loop.
AloneEnd RunCallAlone(CorePlayer* player, ScriptFrame* frame, ActionBlock* block, ScriptValue* localRegisters,
                      DecodedRun::KeptResult* result) {
    if (frame->tryRecords || player->pendingCompletion != 0 || (frame->scopeChain && frame->scopeChain->rangeStart != 0) ||
        block->size <= 0 || *block->code == kActionReturn)
        return AloneEnd::kDeclined;
    const DecodedBody* decoded = DecodedBodyOf(block);
    if (decoded == nullptr || !ResumesInAnyRun(decoded)) return AloneEnd::kDeclined;
    int version = EnterVersion(player, frame, block);
    LookupVersionScope lookup;
    MovieStream* governing = GoverningMovie(player, block);
    if (governing != nullptr) lookup.EnterForCode(player, governing, block);
    SecurityScope security;
    if (block->securityContext != player->currentContext) security.Enter(player, block->securityContext);
    BlockSurroundings around{governing, player->codeMovie, block->securityContext};
    around.admitsNone = true;
    PrepareFrame(player, frame, block, false);
    if (player->scriptAbort) return AloneEnd::kLeft;
    ActionContext c;
    c.player = player;
    c.frame = frame;
    c.block = block;
    c.localRegisters = localRegisters;
    c.version = version;
    c.skipCount = 0;
    c.flags = BlockFlags();
    c.end = block->begin + block->size;
    FastLane lane{player, {}, nullptr, nullptr, false, nullptr, nullptr, false, {}, 0, nullptr, nullptr, 0, 0};
    lane.begin = block->begin;
    lane.end = c.end;
    lane.exactMembers = version >= 7;
    EnterLane(lane, c, RegistersOf(c), player->actionCounter);
    DecodedStop stop = RunDecodedBody(decoded, lane, block->code, DecodedRun{&around, localRegisters, result});
    player->actionCounter = static_cast<uint16_t>(lane.counter);
    // Nothing is admitted, so every stop lies in this frame.
    assert(stop.entered == 0);
    if (stop.exit == DecodedExit::kReturned) return AloneEnd::kReturned;
    // Where RunBlock's end keeps the block: after a call, at the record after it.
    const uint8_t* resume = stop.exit == DecodedExit::kCallPushed ? stop.next : stop.pos;
    block->Advance(static_cast<int32_t>(resume - block->code));
    return stop.exit == DecodedExit::kCallPushed ? AloneEnd::kCallPushed : AloneEnd::kLeft;
}

}  // namespace

// ---- the run loop ----

bool CorePlayer::RunPushedCall(double* number) {
    ScriptFrame* frame = topFrame;
    ActionBlock* block =
        frame != nullptr && frame->kind == ScriptFrame::kCall && frame->list == &frame->ownList ? frame->list->First() : nullptr;
    // Only inside a run (an outermost run starts the clock and ends with the player's own chores), for a
    // frame with registers of its own (the run's four would not outlive this one), one plain block.
    if (block == nullptr || block->next != nullptr || block->code == nullptr ||
        (block->eventIndex >= 0 && block->timeline != nullptr) || frame->registerCount == 0 || !scriptFastPaths ||
        !movieStarted || scriptAbort || interpreterDepth == 0 || interpreterDepth + 1 >= kMaxNestedRuns) {
        RunActions(1);
        return false;
    }
    DecodedRun::KeptResult result;
    while (true) {
        if (frame->list->First() != block || block->code == nullptr) {
            RunActions(1);
            return false;
        }
        AloneEnd end;
        {
            ScriptFpuMode fpu;
            ++interpreterDepth;  // counted as the run it stands for
            ScriptValue localRegisters[kLocalRegisterCount];
            end = RunCallAlone(this, frame, block, localRegisters, number != nullptr ? &result : nullptr);
            if (end == AloneEnd::kReturned) PopFrame();
            // The frame has registers of its own: the run's four are left as they were made, but for
            // anything that wrote them all the same.
            for (ScriptValue& r : localRegisters) {
                if (r.word != ScriptValue::kUndefined) r.Clear();
            }
            --interpreterDepth;
        }
        if (end == AloneEnd::kReturned) {
            if (result.kept) *number = result.value;
            return result.kept;
        }
        // The run loop takes it up where it stands. A callee's frame pushed above it is run by a run of
        // its own, which ends at this frame; this frame's block then goes on here again.
        RunActions(1);
        if (end != AloneEnd::kCallPushed || topFrame != frame || scriptAbort) return false;
    }
}

void CorePlayer::RunActions(int32_t force, const int32_t* startedAt) {
    if (topFrame == nullptr && MainList()->IsEmpty() && InitList()->IsEmpty() && ConstructList()->IsEmpty())
        return;
    ScriptFpuMode fpu;
    if (!movieStarted || scriptAbort || (interpreterDepth > 0 && force == 0)) return;
    if (interpreterDepth == 0) StartOutermostRun(startedAt);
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
    RunFramesAbove(topFrame->next.get(), force);
}

void CorePlayer::StartOutermostRun(const int32_t* startedAt) {
    scriptStartTime = startedAt != nullptr ? *startedAt : PlayerMilliseconds();
    // Code handed in since the last run may lie where other code lay.
    ForgetDecodedCodeIfNew();
}

void CorePlayer::RunFramesAbove(ScriptFrame* base, int32_t force) {
    // Frames of the init and construct lists are pushed only above frames that run the player's own
    // lists: above a call's frame (its own list) there is nothing to ask.
    auto schedule = [this] { return topFrame->list != &topFrame->ownList && ScheduleActionLists(); };
    schedule();
    ScriptValue localRegisters[kLocalRegisterCount];
    bool keepTarget = false;

    while (topFrame != base && !scriptAbort) {
        schedule();
        ScriptFrame* frame = topFrame;
        BlockFlags flags;
        bool preempted = false;
        while (true) {
            ActionList* list = frame->list;
            ActionBlock* block = list != nullptr ? list->First() : nullptr;
            if (block == nullptr || scriptAbort) break;
            if (schedule()) {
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

    // Exit. Only objects in the registers are counted; frames with register files of their own (calls
    // of functions with registers) leave them untouched.
    if ((localRegisters[0].word & localRegisters[1].word & localRegisters[2].word & localRegisters[3].word) !=
            ScriptValue::kUndefined ||
        (localRegisters[0].word | localRegisters[1].word | localRegisters[2].word | localRegisters[3].word) !=
            ScriptValue::kUndefined) {
        for (ScriptValue& r : localRegisters) {
            uint32_t tag = r.word & 7;
            if (tag == ScriptValue::kTagObject || tag == ScriptValue::kTagCell || tag == ScriptValue::kTagClip) {
                r.Clear();
            } else {
                r.word = ScriptValue::kUndefined;
            }
        }
    }
    if (interpreterDepth == 1) FinishOutermostRun(base, force);
    --interpreterDepth;
}

void CorePlayer::FinishOutermostRun(ScriptFrame* base, int32_t force) {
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
    }
    // What the run threw and nothing caught has no frame left to reach: let go, whatever started the run
    // (a frame, a timer, a listener, a call from native code), so the collector frees it.
    while (thrownValues->Count() > 0) thrownValues->Pop();
    FlushVariableUpdates();
    if (endOfScriptHook != nullptr) endOfScriptHook(this, 1);
    if (display != nullptr) display->RemovePendingClips();
    FlushDeferredFrees();
}

}  // namespace tvx
