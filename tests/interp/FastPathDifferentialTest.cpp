// The interpreter's integer shortcuts and fused pairs against the record-by-record path: random
// blocks dense in the fused forms and their near misses run both ways on fresh players, and every
// observable result must agree (stack values and types, registers, actions counted, time checks).
#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "core/GarbageCollector.h"
#include "core/ScriptString.h"
#include "host/PlatformContext.h"
#include "sys/SystemClock.h"
#include "net/SecurityContext.h"
#include "player/CorePlayer.h"
#include "script/ActionList.h"
#include "script/DecodedBody.h"
#include "script/IntervalTimerManager.h"
#include "script/NativeBinding.h"
#include "script/NativeCallbacks.h"
#include "script/ExpressionRuns.h"
#include "script/FrameStack.h"
#include "script/NumberBoxes.h"
#include "script/ScopeEntry.h"
#include "script/ScriptFrame.h"
#include "script/ScriptObject.h"
#include "script/ScriptValue.h"

namespace tvx {
namespace {

using builder::ActionAssembler;
using builder::PushItem;

// The thread sanitizer runs this single-thread interpreter some thirty times slower: it checks a sample.
#if defined(TVX_TSAN)
constexpr int kRandomPrograms = 125;
constexpr int kLongLoopPercent = 3;
#elif defined(TVX_ASAN)
constexpr int kRandomPrograms = 500;
constexpr int kLongLoopPercent = 3;
#else
constexpr int kRandomPrograms = 4000;
constexpr int kLongLoopPercent = 8;
#endif

// The sanitizer run collects in every generated program, where a freed object still in use stops the
// run; elsewhere one program in eight does, for the time it costs. At each of a run's first
// kCollections allocations (or of every 13th until that many) a marking starts or the one under way
// finishes, its marks checked: the roots then, and the barriers of what ran in between. The cap is for
// long loops allocating at every turn, which would take minutes.
#if defined(TVX_ASAN)
constexpr int kCollectingShare = 1;
#else
constexpr int kCollectingShare = 8;
#endif
// TVX_DIFF_COLLECT sets the share by hand (0: none).
constexpr uint32_t kCollections = 200;
uint64_t runsCollected = 0;  // runs whose code met at least one of those collections
int CollectingShare() {
    static const int share = [] {
        const char* text = std::getenv("TVX_DIFF_COLLECT");
        return text != nullptr ? std::atoi(text) : kCollectingShare;
    }();
    return share;
}
bool CollectsWhileRunning(int program) { return CollectingShare() > 0 && program % CollectingShare() == 0; }

// How many programs a generator runs: TVX_DIFF_PROGRAMS when set, else its share of the build's sample.
int ProgramsToRun(int share) {
    const char* count = std::getenv("TVX_DIFF_PROGRAMS");
    return count != nullptr ? std::atoi(count) : share;
}

// Every reading of the clock lies far past the limit: each time check asks the host.
class SteppingClock : public ClockSource {
public:
    uint64_t Ticks() override { return now += 5000; }
    uint64_t TicksPerSecond() override { return 1000; }
    std::atomic<uint64_t> now{1000};
};

// Answers "no" to the first questions, then "yes" (which aborts every script).
class AskingPlayer : public CorePlayer {
public:
    // A bare _global: the blocks test the interpreter, not the built-in classes, so no class movie runs.
    AskingPlayer() { SetGlobalObject(CreateScriptObject(4)); }
    ~AskingPlayer() override { SetGlobalObject(nullptr); }
    bool AskAbortScript() override { return ++questions > noAnswers; }
    int questions = 0;
    int noAnswers = 0;
};

// A valueOf that runs a loop of pairs in a nested run on a frame with a register file of its own
// (r0 counts to 6, r1 sums it) and answers what that code returns: 15. Conversions inside the code
// under test thus run byte code that uses the same cache of decoded pairs.
const std::vector<uint8_t>& NestedLoopCode() {
    static const std::vector<uint8_t> code = [] {
        ActionAssembler a;
        a.PushInt(0).StoreRegister(0).Op("pop").PushInt(0).StoreRegister(1).Op("pop");
        a.Label("top").Push({PushItem::Register(0), PushItem::Int(6)}).Op("less").Op("not").If("exit");
        a.Push({PushItem::Register(1), PushItem::Register(0)}).Op("add").StoreRegister(1).Op("pop");
        a.Push({PushItem::Register(0), PushItem::Int(1)}).Op("add").StoreRegister(0).Op("pop").Jump("top");
        a.Label("exit").Push({PushItem::Register(1)}).Op("return");
        return a.Build();
    }();
    return code;
}

int nestedRuns = 0;

void NestedLoopValueOf(NativeCall* call) {
    ++nestedRuns;
    CorePlayer* player = call->player;
    ScriptFrame* f = ScriptFrame::Create(player);
    if (f == nullptr) return;
    f->kind = ScriptFrame::kCall;
    f->registerCount = 2;
    auto* file = static_cast<ScriptValue*>(
        player->GetCollector()->Alloc(2 * sizeof(ScriptValue), kCollectZero | kCollectPointers));
    if (file == nullptr) return;
    file[0] = ScriptValue();
    file[1] = ScriptValue();
    StoreGcPointer(&f->registers, file);
    f->list = new ActionList();
    const std::vector<uint8_t>& code = NestedLoopCode();
    f->list->Append(
        ActionBlock::Create(code.data(), static_cast<int32_t>(code.size()), 0, 0, nullptr, -1, nullptr));
    int depth = player->OperandCount();
    player->PushFrame(f);
    player->RunActions(1);
    if (player->OperandCount() > depth) player->PopValue(&call->result);
}

// twice(x): 2 * x.
void TwiceNative(NativeCall* call) {
    double x = call->argc > 0 ? call->args[0].GetNumber() : 0;
    call->result.SetNumber(2 * x, call->player);
}

// apply2(f, x, y): f(x, y) called from native code as a sort calls its compare function, run at once.
int callsBack = 0;  // calls apply2 made into script

void ApplyNative(NativeCall* call) {
    CorePlayer* player = call->player;
    ScriptObject* f = call->argc > 0 ? call->args[0].GetObjectPointer() : nullptr;
    int depth = player->OperandCount();
    for (int i = 2; i > 0; --i) player->PushValue(i < call->argc ? call->args[i] : ScriptValue());
    if (player->CallMethod(nullptr, call->target, ScriptValue(), 2, 0, f, 0, 0) == 1) {
        ++callsBack;
        player->RunActions(1);
    }
    if (player->OperandCount() > depth) player->PopValue(&call->result);
}

// callback2(f, x, y): f(x, y) called through the callback a sort calls its compare function with (its
// body entered straight from the native when it can), its number taken as the sort takes it.
int callsThroughCallback = 0;  // calls callback2 made with a function
int callbacksLeavingNoValue = 0;  // calls after which the stack did not hold exactly the one result

void CallbackNative(NativeCall* call) {
    CorePlayer* player = call->player;
    ScriptObject* f = call->argc > 0 ? call->args[0].GetObjectPointer() : nullptr;
    int depth = player->OperandCount();
    for (int i = 2; i > 0; --i) player->PushValue(i < call->argc ? call->args[i] : ScriptValue());
    if (f != nullptr) ++callsThroughCallback;
    FunctionCallback callback(player, f, call->target);
    double number = 0;
    bool kept = callback.CallAndRun(2, &number);
    if (player->OperandCount() != depth + 1 && !player->scriptAbort) ++callbacksLeavingNoValue;
    if (player->OperandCount() > depth) player->PopValue(&call->result);
    if (kept) call->result.SetNumber(number, player);
}

// callOn2(f, o, x): f called on the receiver o with x, as Function's call and apply and the player's
// getters, setters and watchers call theirs (CallMethodAndRun with the function given).
int callsOnReceiver = 0;  // calls callOn2 made with a function

void CallOnNative(NativeCall* call) {
    CorePlayer* player = call->player;
    ScriptObject* f = call->argc > 0 ? call->args[0].GetObjectPointer() : nullptr;
    ScriptObject* o = call->argc > 1 ? call->args[1].GetObjectPointer() : nullptr;
    int depth = player->OperandCount();
    player->PushValue(call->argc > 2 ? call->args[2] : ScriptValue());
    if (f != nullptr) ++callsOnReceiver;
    player->CallMethodAndRun(o, call->target, ScriptValue(), 1, 0, f, 0, 0);
    if (player->OperandCount() > depth) player->PopValue(&call->result);
}

// callNamed(o, name, x, outside): o[name](x) called by name as the player calls clip events and listeners
// (CallMethodAndRun with the name), from outside every sandbox when outside is true, as a clip event's
// handler is called outside its block's sandbox.
void CallNamedNative(NativeCall* call) {
    CorePlayer* player = call->player;
    ScriptObject* o = call->argc > 0 ? call->args[0].GetObjectPointer() : nullptr;
    ScriptValue name;
    if (call->argc > 1) player->ValueToName(&name, call->args[1]);
    const bool outside = call->argc > 3 && call->args[3].word == ScriptValue::kTrue;
    int depth = player->OperandCount();
    player->PushValue(call->argc > 2 ? call->args[2] : ScriptValue());
    SecurityContext* saved = player->currentContext;
    SecurityContext* savedSecond = player->currentSecondContext;
    if (outside) player->SetSecurityContexts(nullptr, nullptr);
    if (o != nullptr) {
        player->CallMethodAndRun(o, call->target, name, 1, 0, nullptr, 0, 0);
    }
    if (outside) player->SetSecurityContexts(saved, savedSecond);
    if (player->OperandCount() > depth) player->PopValue(&call->result);
}

// mark(): starts the collector's incremental marking, or moves it on a step (which may finish it), so
// that frames are marked while calls are running and stores meet the barrier.
void MarkNative(NativeCall* call) {
    GarbageCollector* collector = call->player->GetCollector();
    if (!collector->IsMarking()) {
        collector->StartIncrementalMark();
    } else {
        collector->IncrementalMarkStep(1);
    }
}

// Whether the running sandbox is the one the code under test was queued with (SandboxNative).
SecurityContext* expectedSandbox = nullptr;
int sandboxMismatches = 0;

// sandbox(): true; counts a call made under any other sandbox than expectedSandbox.
void SandboxNative(NativeCall* call) {
    if (call->player->currentContext != expectedSandbox) ++sandboxMismatches;
    call->result.SetBool(1);
}

// fill(k, toLimit): fills the operand stack with undefined up to k slots below its depth limit (toLimit
// true) or below its capacity now, the native's result the last slot filled; drain() takes the filled
// slots out again from under whatever was pushed after them. The operations after a fill meet a stack
// with no room for what they push.
uint32_t fillMark = 0;
uint32_t fillCount = 0;

void FillNative(NativeCall* call) {
    ValueArray& stack = *call->player->OperandStack();
    const uint32_t k = call->argc > 0 ? static_cast<uint32_t>(call->args[0].GetNumber()) : 0;
    const bool toLimit = call->argc > 1 && call->args[1].GetNumber() != 0;
    fillMark = stack.Count();
    uint32_t target = toLimit ? CorePlayer::kMaxOperandDepth - k : stack.Capacity() - k;
    if (target <= fillMark) target = fillMark + 1;
    while (stack.Count() + 1 < target) (void)stack.Push(ScriptValue());
    fillCount = target - fillMark;
}

void DrainNative(NativeCall* call) {
    ValueArray& stack = *call->player->OperandStack();
    if (fillCount == 0 || stack.Count() < fillMark + fillCount) return;
    std::vector<ScriptValue> above(stack.Data() + fillMark + fillCount, stack.Data() + stack.Count());
    while (stack.Count() > fillMark) stack.Pop();
    for (ScriptValue v : above) (void)stack.Push(v);
    fillCount = 0;
}

// globalObject(): _global itself.
void GlobalObjectNative(NativeCall* call) {
    call->result.ReplaceWithObject(call->player->GetGlobalObject());
}

// setGlobal(name, value): stores into _global itself, which code with its own scope objects cannot name.
void SetGlobalNative(NativeCall* call) {
    if (call->argc < 2) return;
    ScriptValue name;
    call->player->ValueToName(&name, call->args[0]);
    call->player->GetGlobalObject()->SetMember(name, call->args[1], 0);
}

// keepWeakly(o): a weak reference on o; rootsCollect(): a full collection that reads only the player's
// roots (not this thread's stack), 1 when o came through it, else 0.
std::unique_ptr<CollectorWeakRef> weaklyKept;

void KeepWeaklyNative(NativeCall* call) {
    weaklyKept = std::make_unique<CollectorWeakRef>(call->player->GetCollector(),
                                                    call->argc > 0 ? call->args[0].GetObjectPointer() : nullptr);
}

void RootsCollectNative(NativeCall* call) {
    GarbageCollector* collector = call->player->GetCollector();
    collector->SetScanStack(false);
    collector->Collect();
    collector->SetScanStack(true);
    call->result = ScriptValue::FromInteger(weaklyKept != nullptr && weaklyKept->Target() != nullptr ? 1 : 0);
}

// freshRecord(): takes a frame-stack record as a frame made for queued code takes one and answers 1 when
// it is as a new frame has it (every word a call writes as it starts), else 0; gives it back.
void FreshRecordNative(NativeCall* call) {
    CorePlayer* player = call->player;
    ScriptFrame* f = player->frameStack != nullptr ? player->frameStack->Take() : nullptr;
    if (f == nullptr) return;
    const bool asNew = f->kind == ScriptFrame::kQueued && f->list == nullptr && f->localsInObject == 1 &&
                       !f->callee && !f->constantPool && !f->scopeChain && f->scopeBorrowed == 0 && !f->next &&
                       !f->registers && f->registerCount == 0 && f->slotsInline == 0 && f->version == 0 &&
                       f->callBlock.code == nullptr && f->callBlock.begin == nullptr && f->callBlock.timeline == nullptr;
    call->result = ScriptValue::FromInteger(asNew ? 1 : 0);
    player->frameStack->Give(f);
}

// refuse(): from now on the object _global's Math holds now belongs to no sandbox, and the access test
// refuses it (and allows the rest).
const ScriptObject* refusedObject = nullptr;

void RefuseNative(NativeCall* call) {
    ScriptValue name;
    call->player->InternCString(&name, "Math", 8);
    ScriptProperty* math = call->player->GetGlobalObject()->FindPropertyByRule(name);
    ScriptObject* refused = math != nullptr ? math->value.GetObjectPointer() : nullptr;
    if (refused != nullptr) refused->SetSecurityContext(nullptr);
    refusedObject = refused;
    call->player->canAccessHook = [](const ScriptObject* o, int) { return o != refusedObject; };
}

void InstallNatives(CorePlayer* player, SecurityContext* sandbox) {
    ScriptObject* global = player->GetGlobalObject();
    struct Native {
        const char* name;
        NativeDispatcher dispatcher;
        uint32_t index;
    };
    // sortArray is Array's sort, for a receiver it is stored on.
    const Native natives[] = {{"twice", TwiceNative, 0},     {"nested", NestedLoopValueOf, 0}, {"mark", MarkNative, 0},
                              {"apply2", ApplyNative, 0},    {"sandbox", SandboxNative, 0},    {"sortArray", NativeArray, 10},
                              {"setGlobal", SetGlobalNative, 0}, {"fill", FillNative, 0},
                              {"drain", DrainNative, 0}, {"globalObject", GlobalObjectNative, 0},
                              {"callback2", CallbackNative, 0}, {"callOn2", CallOnNative, 0},
                              {"keepWeakly", KeepWeaklyNative, 0}, {"rootsCollect", RootsCollectNative, 0},
                              {"freshRecord", FreshRecordNative, 0}, {"callNamed", CallNamedNative, 0},
                              {"refuse", RefuseNative, 0}};
    auto install = [&](ScriptObject* holder, const char* text, NativeDispatcher dispatcher, uint32_t index) {
        ScriptObject* f = player->CreateScriptObject(0);
        f->SetNativeHandler(dispatcher);
        f->SetNativeData(index);
        ScriptValue name;
        player->InternCString(&name, text, 8);
        holder->SetMember(name, ScriptValue::Pointer(f, ScriptValue::kTagObject), 0);
    };
    for (const auto& [text, dispatcher, index] : natives) install(global, text, dispatcher, index);
    // The broadcaster's broadcastMessage, for a receiver it is stored on: made outside every sandbox, so
    // that its listeners enter theirs.
    install(global, "broadcastObject", NativeObject, 12);
    // Math with the methods the programs call, and Array's push and pop for a receiver they are stored on,
    // made under the code's sandbox as a movie's _global is: reads of them are remembered.
    SecurityContext* outside = player->currentContext;
    player->currentContext = sandbox;
    // _global belongs to the code's sandbox too, as a movie's does: reads through it are remembered.
    global->SetSecurityContext(sandbox);
    ScriptObject* math = player->CreateScriptObject(0);
    const Native mathMethods[] = {{"abs", NativeMath, 0},    {"min", NativeMath, 1},   {"max", NativeMath, 2},
                                  {"random", NativeMath, 11}, {"floor", NativeMath, 12}, {"pow", NativeMath, 17},
                                  {"isNaN", NativeMath, 18}};
    for (const auto& [text, dispatcher, index] : mathMethods) install(math, text, dispatcher, index);
    ScriptValue mathName;
    player->InternCString(&mathName, "Math", 8);
    global->SetMember(mathName, ScriptValue::Pointer(math, ScriptValue::kTagObject), 0);
    install(global, "pushArray", NativeArray, 1);
    install(global, "popArray", NativeArray, 2);
    install(global, "shiftArray", NativeArray, 4);
    install(global, "unshiftArray", NativeArray, 5);
    // Object's watch and addProperty, for a receiver they are stored on.
    install(global, "watchObject", NativeObject, 0);
    install(global, "addPropertyObject", NativeObject, 2);
    // String, its constructor native and a prototype with the methods of strings the programs call.
    install(global, "String", NativeString, 0);
    ScriptValue stringName;
    player->InternCString(&stringName, "String", 8);
    ScriptObject* stringClass = player->ValueToObject(global->FindPropertyByRule(stringName)->value);
    ScriptObject* stringPrototype = player->CreateScriptObject(0);
    const Native stringMethods[] = {{"valueOf", NativeString, 1}, {"toString", NativeString, 2},
                                    {"charAt", NativeString, 5},  {"charCodeAt", NativeString, 6},
                                    {"indexOf", NativeString, 8}, {"substr", NativeString, 13},
                                    {"toUpperCase", NativeString, 3}, {"toLowerCase", NativeString, 4},
                                    {"concat", NativeString, 7},      {"lastIndexOf", NativeString, 9},
                                    {"slice", NativeString, 10},      {"substring", NativeString, 11},
                                    {"split", NativeString, 12}};
    for (const auto& [text, dispatcher, index] : stringMethods) install(stringPrototype, text, dispatcher, index);
    stringClass->SetMember(player->Names().Standard().prototype,
                           ScriptValue::Pointer(stringPrototype, ScriptValue::kTagObject), 0);
    // Natives the programs call as functions.
    const Native functions[] = {{"isNaN", NativeMath, 18},          {"isFinite", NativeMath, 19},
                                {"parseInt", NativeGlobalFunctions, 2}, {"parseFloat", NativeGlobalFunctions, 3},
                                {"Number", NativeNumber, 2}};
    for (const auto& [text, dispatcher, index] : functions) install(global, text, dispatcher, index);
    // Number is a class as the player's own is: a number read as an object finds its constructor through
    // Number.prototype at every version.
    ScriptValue numberName, constructorName;
    player->InternCString(&numberName, "Number", 8);
    player->InternCString(&constructorName, "constructor", 8);
    ScriptValue numberClass = global->FindPropertyByRule(numberName)->value;
    ScriptObject* numberPrototype = player->CreateScriptObject(0);
    numberPrototype->SetMember(constructorName, numberClass, 0);
    player->ValueToObject(numberClass)->SetMember(player->Names().Standard().prototype,
                                                  ScriptValue::Pointer(numberPrototype, ScriptValue::kTagObject), 0);
    player->currentContext = outside;
}

// Which frame runs the code, and the circumstances of the run.
struct RunSetting {
    int version = 8;
    int registerCount = 0;  // 0: a queued frame on the run's four registers; else a call frame's file
    uint16_t counterStart = 0;
    int noAnswers = 8;            // a loop gone wrong still ends after a few checks
    bool objectsOnStack = false;  // the run starts with objects whose valueOf runs byte code
    bool twice = false;           // the body is queued twice: its second run meets records decoded in the first
    bool locals = false;          // the call frame keeps variables in a locals object, first in its scope
    bool natives = false;         // _global holds "twice" and "nested", natives the code may call
    bool outerScope = false;      // with locals: a plain object after them in the scope, holding j and k
    int recursionLimit = 0;       // the movie's limit of call frames, when not 0
    bool verifyMarks = false;     // the collector checks every marking it finishes
    uint32_t collectEvery = 0;    // while the code runs, a marking started or finished before every
    uint32_t collections = kCollections;  // n-th allocation, at most this many times
};

// The constant pool of blocks that use local variables: "i" and "j" are plain, "_n" and "onA" may not
// be written the short way, "a:b" is a path.
const std::vector<std::string>& LocalNames() {
    static const std::vector<std::string> names = {"12", "k", "i", "j", "_n", "onA", "a:b"};
    return names;
}
constexpr uint16_t kFirstLocalName = 2;

// The pool of blocks that call functions: the local names, then the functions, the object holding a
// method and the method's name, then names the functions read (their parameters and locals).
const std::vector<std::string>& CallNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n = LocalNames();
        n.insert(n.end(), {"f0", "f1", "f2", "o", "m", "p", "q", "this", "arguments", "super", "Math", "abs", "floor"});
        return n;
    }();
    return names;
}
constexpr uint16_t kFirstCallName = 7;  // f0; f1, f2, o and m follow

// The index of a name in CallNames, or -1.
int CallNameIndex(const char* name) {
    const std::vector<std::string>& names = CallNames();
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return static_cast<int>(i);
    }
    return -1;
}

struct Outcome {
    std::vector<std::string> stack;  // the registers' values end it (pushed by the closing block)
    int questions = 0;
    uint16_t counter = 0;
    bool aborted = false;
    bool ended = false;
    uint32_t unmarked = 0;  // references to unmarked objects the collector's checks found

    bool operator==(const Outcome&) const = default;
};

std::string Show(const Outcome& o) {
    std::string s = "questions " + std::to_string(o.questions) + ", counter " + std::to_string(o.counter) +
                    (o.unmarked != 0 ? ", UNMARKED " + std::to_string(o.unmarked) : "") +
                    (o.aborted ? ", aborted" : "") + (o.ended ? "" : ", NOT ENDED") + "\n  stack:";
    for (const std::string& v : o.stack) s += " " + v;
    return s;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string s;
    char b[4];
    for (uint8_t x : bytes) {
        std::snprintf(b, sizeof b, "%02x ", x);
        s += b;
    }
    return s;
}

// A value with its exact type: integers and doubles, strings and names are told apart; objects are
// numbered in order of first appearance so that identity is compared too.
std::string Describe(ScriptValue v, std::map<uint32_t, int>* objects) {
    char text[64];
    uint32_t w = v.ResolvedWord();
    switch (w & 7) {
        case ScriptValue::kTagInteger:
            return "int:" + std::to_string(static_cast<int32_t>(w) >> 3);
        case ScriptValue::kTagDouble: {
            double d = v.GetNumber();
            if (std::isnan(d)) return "double:nan";
            std::snprintf(text, sizeof text, "double:%.17g", d);
            return text;
        }
        case ScriptValue::kTagString:
        case ScriptValue::kTagName: {
            std::string s = (w & 7) == ScriptValue::kTagString ? "string:" : "name:";
            ScriptString* str = v.GetStringPointer();
            const uint16_t* units = str->GetWideText();
            for (int32_t i = 0; i < str->length; ++i) {
                std::snprintf(text, sizeof text, units[i] < 0x80 ? "%c" : "\\u%04x", units[i]);
                s += text;
            }
            return s;
        }
        case ScriptValue::kTagObject: {
            auto [it, added] = objects->emplace(w, static_cast<int>(objects->size()));
            (void)added;
            return "object#" + std::to_string(it->second);
        }
        default:
            std::snprintf(text, sizeof text, "word:%08x", w);
            return text;
    }
}

// A started player without a movie, its time limit a second, answering noAnswers questions "no".
std::unique_ptr<AskingPlayer> NewPlayer(bool fastPaths, int noAnswers, int version) {
    auto player = std::make_unique<AskingPlayer>();
    player->movieStarted = true;
    player->rootLevel = nullptr;
    player->lookupMovie = nullptr;
    player->scriptFastPaths = fastPaths;
    player->noAnswers = noAnswers;
    player->Host()->admin.scriptStuckTimeout = 1000;
    player->SetCurrentVersion(static_cast<uint8_t>(version));
    return player;
}

// Runs the body and then a closing block that pushes every register, in one frame of one run.
Outcome RunBothBlocks(const std::vector<uint8_t>& body, const RunSetting& setting, bool fastPaths) {
    SteppingClock clock;
    SetClockSource(&clock);
    auto player = NewPlayer(fastPaths, setting.noAnswers, setting.version);
    player->actionCounter = setting.counterStart;
    if (setting.recursionLimit > 0) player->scriptRecursionLimit = setting.recursionLimit;
    if (setting.verifyMarks) player->GetCollector()->SetVerifyAfterMark(true);
    SecurityContext context{0};
    ScriptObject* object = nullptr;
    if (setting.natives) InstallNatives(player.get(), &context);
    if (setting.collectEvery != 0) player->GetCollector()->SetCollectEvery(setting.collectEvery, setting.collections);
    if (setting.objectsOnStack) {
        object = player->CreateScriptObject(4);
        AddObjectRef(object);
        ScriptObject* valueOf = player->CreateScriptObject(0);
        valueOf->SetNativeHandler(NestedLoopValueOf);
        ScriptValue name;
        player->InternCString(&name, "valueOf", 8);
        object->SetMember(name, ScriptValue::Pointer(valueOf, ScriptValue::kTagObject), 0);
        for (int i = 0; i < 3; ++i) player->PushValue(ScriptValue::Pointer(object, ScriptValue::kTagObject));
    }

    int registers = setting.registerCount > 0 ? setting.registerCount : 4;
    std::vector<PushItem> all;
    for (int r = 0; r < registers; ++r) all.push_back(PushItem::Register(static_cast<uint8_t>(r)));
    ActionAssembler close;
    if (setting.locals) {
        // The variables' values come first.
        close.ConstantPool(LocalNames());
        for (uint16_t n = kFirstLocalName; n < LocalNames().size(); ++n) close.Push({PushItem::Constant(n)}).Op("getVariable");
    }
    std::vector<uint8_t> closing = close.Push(all).Build();

    auto block = [&](const std::vector<uint8_t>& b) {
        return ActionBlock::Create(b.data(), static_cast<int32_t>(b.size()),
                                   reinterpret_cast<uintptr_t>(b.data()), 0, nullptr, -1, &context);
    };
    if (setting.registerCount == 0) {
        for (int n = setting.twice ? 2 : 1; n > 0; --n) {
            EXPECT_TRUE(player->MainList()->QueueActions(
                player.get(), body.data(), static_cast<int32_t>(body.size()),
                reinterpret_cast<uintptr_t>(body.data()), nullptr, -1, &context));
        }
        EXPECT_TRUE(player->MainList()->QueueActions(
            player.get(), closing.data(), static_cast<int32_t>(closing.size()),
            reinterpret_cast<uintptr_t>(closing.data()), nullptr, -1, &context));
    } else {
        ScriptFrame* f = ScriptFrame::Create(player.get());
        EXPECT_NE(f, nullptr);
        f->kind = ScriptFrame::kCall;
        f->registerCount = static_cast<uint8_t>(setting.registerCount);
        auto* file = static_cast<ScriptValue*>(player->GetCollector()->Alloc(
            sizeof(ScriptValue) * setting.registerCount, kCollectZero | kCollectPointers));
        EXPECT_NE(file, nullptr);
        for (int r = 0; r < setting.registerCount; ++r) file[r] = ScriptValue();
        StoreGcPointer(&f->registers, file);
        if (setting.locals) {
            // Made under the block's sandbox, as a call made by the code makes them.
            player->currentContext = &context;
            f->localsInObject = 1;
            f->EnsureLocals();
            ScopeEntry* chain = player->PushScope(player->GetGlobalObject(), nullptr, 0, 0);
            if (setting.outerScope) {
                ScriptObject* outer = player->CreateScriptObject(4);
                ScriptValue name;
                player->InternCString(&name, "j", 8);
                outer->SetMember(name, ScriptValue::FromInteger(1), 0);
                player->InternCString(&name, "k", 8);
                outer->SetMember(name, ScriptValue::FromInteger(2), 0);
                chain = player->PushScope(outer, chain, 0, 0);
            }
            f->SetScopeChain(player->PushScope(f->locals.get(), chain, 0, 0));
            player->currentContext = nullptr;
        }
        f->list = new ActionList();
        f->list->Append(block(body));
        if (setting.twice) f->list->Append(block(body));
        f->list->Append(block(closing));
        player->PushFrame(f);
    }
    player->RunActions(1);
    if (setting.collectEvery != 0 && player->GetCollector()->Stats().sweeps > 0) ++runsCollected;
    player->GetCollector()->SetCollectEvery(0);

    Outcome o;
    std::map<uint32_t, int> objects;
    ValueArray& stack = *player->OperandStack();
    // A stack left filled (a run that stopped before it drained) is told by its depth and its top.
    const uint32_t shown = stack.Count() > 4096 ? stack.Count() - 64 : 0;
    if (shown != 0) o.stack.push_back("depth:" + std::to_string(stack.Count()));
    for (uint32_t i = shown; i < stack.Count(); ++i) o.stack.push_back(Describe(stack.Data()[i], &objects));
    o.questions = player->questions;
    o.counter = player->actionCounter;
    o.aborted = player->scriptAbort;
    o.unmarked = player->GetCollector()->Stats().verifyFailures;
    o.ended = player->topFrame == nullptr && player->interpreterDepth == 0 && player->MainList()->IsEmpty();
    while (stack.Count() > 0) player->DropValue();
    player->ResetActionQueues();
    if (object != nullptr) ReleaseObjectRef(object);
    player->Host()->admin.scriptStuckTimeout = 0;
    player.reset();
    SetClockSource(nullptr);
    return o;
}

// Runs the code both ways; an empty string when they agree, else both outcomes.
std::string Disagreement(const std::vector<uint8_t>& body, const RunSetting& setting,
                         Outcome* outcome = nullptr) {
    Outcome fast = RunBothBlocks(body, setting, true);
    if (outcome != nullptr) *outcome = fast;
    Outcome general = RunBothBlocks(body, setting, false);
    if (fast == general && fast.ended && fast.unmarked == 0) return {};
    return "version " + std::to_string(setting.version) +
           (setting.objectsOnStack ? ", objects on the stack" : "") + (setting.locals ? ", locals" : "") +
           (setting.outerScope ? ", outer scope" : "") +
           (setting.collectEvery != 0 ? ", collecting every " + std::to_string(setting.collectEvery) : "") +
           ", registers " +
           std::to_string(setting.registerCount) + ", counter from " + std::to_string(setting.counterStart) +
           ", no answers " + std::to_string(setting.noAnswers) + "\ncode: " + Hex(body) +
           "\nfast:    " + Show(fast) + "\ngeneral: " + Show(general);
}

// ---- the random blocks ----

class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint32_t Next() {
        // splitmix64
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
    }
    int Below(int n) { return static_cast<int>(Next() % static_cast<uint32_t>(n)); }
    bool Percent(int p) { return Below(100) < p; }
    template <typename T, size_t N>
    const T& Pick(const T (&items)[N]) {
        return items[Below(static_cast<int>(N))];
    }

private:
    uint64_t state_;
};

class BlockGenerator {
public:
    BlockGenerator(Random& random, int registerCount, bool longLoop, bool locals = false, bool calls = false)
        : random_(random), registers_(registerCount > 0 ? registerCount : 4), longLoop_(longLoop), locals_(locals),
          calls_(calls) {}

    std::vector<uint8_t> Generate() {
        ActionAssembler a;
        if (calls_) {
            // The functions keep the pool of their definition: the names of the calls are in it.
            a.ConstantPool(CallNames());
            DefineFunctions(a);
        }
        if (locals_) {
            a.ConstantPool(calls_ ? CallNames() : LocalNames());
            // Most variables exist from the start, with values of every kind.
            for (uint16_t n = kFirstLocalName; n < LocalNames().size(); ++n) {
                if (random_.Percent(80)) a.Push({PushItem::Constant(n), Item(false)}).Op("setVariable");
            }
        } else if (!calls_ && random_.Percent(20)) {
            a.ConstantPool({"12", "k"});
        }
        // Registers start with mixed values, an object among them now and then.
        for (int r = 0; r < registers_ && r < 8; ++r) {
            int k = random_.Below(100);
            if (k < 10 || (locals_ && r == 0)) {
                a.PushInt(0).Op("makeObject");
            } else if (k < 25) {
                // What the caller left on the stack (undefined when nothing).
            } else {
                a.Push({Item(false)});
            }
            a.StoreRegister(static_cast<uint8_t>(r)).Op("pop");
        }
        Sequence(a, 0, 3 + random_.Below(10));
        a.Label("end");
        return a.Build();
    }

private:
    Random& random_;
    int registers_;
    bool longLoop_;
    bool locals_;
    bool calls_;
    std::vector<int> reserved_;  // loop counters: nothing else stores into them
    std::vector<uint16_t> reservedNames_;  // the same for local variables
    int labels_ = 0;

    std::string NewLabel() { return "L" + std::to_string(labels_++); }

    // Register numbers: mostly in range, sometimes just past it or the highest number there is.
    uint8_t Register() {
        int k = random_.Below(10);
        if (k < 7) return static_cast<uint8_t>(random_.Below(registers_ < 6 ? registers_ : 6));
        if (k == 7) return static_cast<uint8_t>(registers_ - 1);
        if (k == 8) return static_cast<uint8_t>(registers_ < 255 ? registers_ : 254);
        return 255;
    }
    uint8_t StoreTarget() {
        uint8_t r = Register();
        for (int c : reserved_) {
            if (c == r) return 255;
        }
        return r;
    }

    PushItem Item(bool registersToo = true) {
        static const int32_t small[] = {0, 1, -1, 2, 3, 5, 7, 10, 100, -100, 6};
        static const int32_t bounds[] = {268435455,  -268435456, 268435456,       -268435457, 268435454,
                                         -268435455, 2147483647, -2147483647 - 1, 134217728};
        static const double doubles[] = {2.5, -0.0,     0.0,       3.0,         1e300,
                                         NAN, INFINITY, -INFINITY, 268435456.0, 0.1};
        static const char* const strings[] = {"7", "", "a", "-3", "0x1A", " 5", "268435456"};
        int k = random_.Below(100);
        if (registersToo && k < 35) return PushItem::Register(Register());
        if (k < 62) return PushItem::Int(random_.Pick(small));
        if (k < 72) return PushItem::Int(random_.Pick(bounds));
        if (k < 80) return PushItem::Double(random_.Pick(doubles));
        if (k < 87) return PushItem::String(random_.Pick(strings));
        if (k < 90) return PushItem::Undefined();
        if (k < 92) return PushItem::Null();
        if (k < 95) return PushItem::Bool(random_.Percent(50));
        if (k < 97) {
            // Tiny floats have the bits of small integers: the item's type, not its bytes, decides.
            static const uint32_t floatBits[] = {0x3FC00000, 0x40800000, 1, 7, 0x00100000, 0x80000003};
            return PushItem::Float(std::bit_cast<float>(random_.Pick(floatBits)));
        }
        return PushItem::Constant(static_cast<uint16_t>(random_.Below(3)));
    }

    // A forward branch target: a label placed later in the same sequence, the block's end, its
    // last byte, or a literal offset past the block or into the middle of a record.
    void Branch(ActionAssembler& a, bool isIf, std::vector<std::string>& pending) {
        int k = random_.Below(100);
        if (k < 70) {
            std::string label = NewLabel();
            pending.push_back(label);
            isIf ? a.If(label) : a.Jump(label);
        } else if (k < 82) {
            isIf ? a.If("end") : a.Jump("end");
        } else if (k < 90) {
            int16_t offset = random_.Percent(50) ? 30000 : -30000;
            isIf ? a.IfOffset(offset) : a.JumpOffset(offset);
        } else {
            // Lands one or two bytes into what follows: the bytes there are read as records.
            int16_t offset = static_cast<int16_t>(1 + random_.Below(2));
            isIf ? a.IfOffset(offset) : a.JumpOffset(offset);
            LandingPad(a);
        }
    }

    // What a branch into the middle of the next record meets: a push whose length bytes, read as
    // records, are an operator and then the end code. Landing on arbitrary bytes could run the random
    // action, whose process-wide generator would not give both runs the same numbers.
    void LandingPad(ActionAssembler& a) {
        static const size_t lengths[] = {0x12, 0x17, 0x47, 0x4C,
                                         0x50};  // not, pop, add, duplicate, increment
        a.PushString(std::string(random_.Pick(lengths) - 2, 'x')).Op("pop");
    }

    // Records a pair must not be read from: lengths other than the usual, unknown and cut items.
    void Malformed(ActionAssembler& a) {
        uint8_t r = StoreTarget();
        switch (random_.Below(8)) {
            case 0:  // a store with no register byte, then its pop
                a.Push({Item(), Item()}).Op("add").Record(0x87, {}).Op("pop");
                break;
            case 1:  // a store whose payload holds a pop byte too
                a.Push({Item(), Item()}).Op("subtract").Record(0x87, {r, 0x17}).Op("pop");
                break;
            case 2:  // a third item of no known type
                a.Push({Item(), Item(), PushItem::Raw(0x0A)}).Op("add");
                break;
            case 3:  // an empty push before the operator
                a.Push({Item(), Item()}).Record(0x96, {}).Op("less");
                break;
            case 4:  // a register item cut short by its record's end
                a.PushInt(1).Record(0x96, {4, r, 4}).Op("add");
                break;
            case 5:  // an if whose length field says one byte, or three
                a.Push({Item(), Item()})
                    .Op("less")
                    .Record(0x9D,
                            random_.Percent(50) ? std::vector<uint8_t>{1} : std::vector<uint8_t>{1, 0, 0x17});
                LandingPad(a);
                break;
            case 6:  // a jump of one byte's payload after a store and its pop
                a.Push({Item(), Item()}).Op("add").StoreRegister(r).Op("pop").Record(0x99, {3});
                break;
            default:  // an integer literal pushed as a float item
                a.Push({PushItem::Float(3.0f), Item()}).Op("add");
                break;
        }
    }

    // Functions of both definition forms for the calls of the block: f0 by the older action (its
    // locals by name: kept in the frame until a lookup needs them), f1 with registers and flags
    // drawn. Their bodies read their parameters, this, arguments, its length and elements, names of
    // another case and outer names, write a parameter now and then, and f0 may recurse on its first
    // argument, down to the recursion limit for a large one.
    void DefineFunctions(ActionAssembler& a) {
        static const uint16_t flagSets[] = {0x00, 0x2A, 0x08, 0x02, 0x01, 0x05, 0x20};
        for (int form = 0; form < 2; ++form) {
            ActionAssembler body;
            body.PushInt(0);
            for (int n = 1 + random_.Below(4); n > 0; --n) {
                FunctionPart(body, form);
                body.Op("add");
            }
            if (form == 0 && random_.Percent(50)) {
                body.Push({PushItem::String("p")}).Op("getVariable").PushInt(0).Op("greater").Op("not").If("base");
                body.Push({PushItem::String("p")}).Op("getVariable").PushInt(1).Op("subtract");
                body.Push({PushItem::Int(1), PushItem::String("f0")}).Op("callFunction").Op("add");
                body.Label("base");
            }
            body.Op("return");
            if (form == 0) {
                a.DefineFunction("f0", {"p", "q"}, body);
            } else {
                a.DefineFunction2("f1", 3, random_.Pick(flagSets), {{1, "p"}, {0, "q"}}, body);
            }
        }
        // f2(p) = p < 1 ? p : f2(p - 1) + p + r2 after a small loop counting r2 up to 2; plain, in
        // registers, as compilers write it: every record is one the decoded form runs. A large or
        // fractional p recurses to the limit; a string or an object leaves its records to the loop.
        ActionAssembler f2;
        PushItem self = PushItem::Constant(kFirstCallName + 2);
        f2.Push({PushItem::Int(0)}).StoreRegister(2).Op("pop");
        f2.Label("loop").Push({PushItem::Register(2), PushItem::Int(2)}).Op("less").Op("not").If("tested");
        f2.Push({PushItem::Register(2)}).Op("increment").StoreRegister(2).Op("pop").Jump("loop");
        f2.Label("tested").Push({PushItem::Register(1), PushItem::Int(1)}).Op("less").If("base");
        f2.Push({PushItem::Register(1), PushItem::Int(1)}).Op("subtract").Push({PushItem::Int(1), self});
        f2.Op("callFunction").Push({PushItem::Register(1)}).Op("add").Push({PushItem::Register(2)}).Op("add").Op("return");
        f2.Label("base").Push({PushItem::Register(1)}).Op("return");
        a.DefineFunction2("f2", 3, 0x2A, {{1, "p"}}, f2);
        // o.m is f1 or f2.
        a.Push({PushItem::Constant(kFirstCallName + 3), PushItem::Constant(kFirstCallName + 4),
                PushItem::Constant(static_cast<uint16_t>(kFirstCallName + 1 + random_.Below(2)))})
            .Op("getVariable")
            .Push({PushItem::Int(1)})
            .Op("makeObject")
            .Op("setVariable");
    }

    void FunctionPart(ActionAssembler& body, int form) {
        // Half the reads of a name the pool holds push it from the pool, as compilers write them (the decoded
        // form reads a frame's own locals in place), the rest as text.
        auto read = [&body, this](const char* name) {
            int pooled = CallNameIndex(name);
            if (pooled >= 0 && random_.Percent(50)) {
                body.Push({PushItem::Constant(static_cast<uint16_t>(pooled))});
            } else {
                body.Push({PushItem::String(name)});
            }
            body.Op("getVariable");
        };
        switch (random_.Below(13)) {
            case 0:
                read("p");
                break;
            case 11:
                // A double returned with the body's sum; with registers, kept in one and read back.
                if (form == 1) {
                    body.Push({PushItem::Register(1), PushItem::Int(4)}).Op("divide").StoreRegister(2).Op("pop");
                    body.Push({PushItem::Register(2), PushItem::Register(2)});
                } else {
                    read("p");
                    body.PushInt(4).Op("divide").PushInt(3);
                }
                body.Op("multiply");
                break;
            case 10:
                // The collector marks while the frames keep their locals.
                body.Push({PushItem::Int(0), PushItem::String("mark")}).Op("callFunction");
                break;
            case 1:
                read("q");
                break;
            case 2:
                read("arguments");
                body.Push({PushItem::String("length")}).Op("getMember");
                break;
            case 3:
                read("arguments");
                body.Push({PushItem::Int(random_.Below(3))}).Op("getMember");
                break;
            case 4:
                read("this");
                body.Op("typeOf");
                break;
            case 5:
                read(random_.Percent(50) ? "k" : "f1");
                body.Op("typeOf");
                break;
            case 6:
                body.Push({PushItem::String("q"), Item(false)}).Op("setVariable");
                read("q");
                break;
            case 7:
                read("Q");
                break;
            case 8:
                read("super");
                body.Op("typeOf");
                break;
            case 9:
                if (form == 1) {
                    body.Push({PushItem::Register(1)});
                } else {
                    read("arguments");
                    read("arguments");
                    body.Op("strictEquals");
                }
                break;
            default:
                if (random_.Percent(25)) {
                    // A Math method read by name, as movies call it (one operation in the decoded form).
                    const uint16_t math = static_cast<uint16_t>(CallNameIndex("Math"));
                    const char* method = random_.Percent(50) ? "abs" : "floor";
                    body.Push({Item(false), PushItem::Int(1), PushItem::Constant(math)}).Op("getVariable");
                    body.Push({PushItem::Constant(static_cast<uint16_t>(CallNameIndex(method)))}).Op("callMethod");
                    break;
                }
                body.Push({Item(false)});
                break;
        }
    }

    // A call of f0 or f1 with up to three arguments (the name pushed as text), or of f0, f1 or f2 by
    // its pooled name, or o.m with o in a register (or one the frame lacks); its result is kept or
    // dropped.
    void Call(ActionAssembler& a) {
        if (random_.Percent(15)) {
            // Called back by a native, as a sort calls its compare function: apply2(f, x, y) through the
            // general call, callback2(f, x, y) through the sort's own callback; or callOn2(f, o, x), on
            // the receiver o, as a getter is called.
            const int way = random_.Below(3);
            if (way == 2) {
                a.Push({Item(), PushItem::Constant(kFirstCallName + 3)}).Op("getVariable");
                a.Push({PushItem::Constant(static_cast<uint16_t>(kFirstCallName + random_.Below(3)))}).Op("getVariable");
                a.Push({PushItem::Int(3), PushItem::String("callOn2")}).Op("callFunction").Op("pop");
                return;
            }
            a.Push({Item(), Item(), PushItem::Constant(static_cast<uint16_t>(kFirstCallName + random_.Below(3)))});
            a.Op("getVariable").Push({PushItem::Int(3), PushItem::String(way == 0 ? "apply2" : "callback2")});
            a.Op("callFunction").Op("pop");
            return;
        }
        int argc = random_.Below(4);
        std::vector<PushItem> push;
        for (int i = 0; i < argc; ++i) push.push_back(Item());
        push.push_back(PushItem::Int(argc));
        int k = random_.Below(10);
        if (k < 4) {
            push.push_back(PushItem::String(random_.Percent(50) ? "f0" : "f1"));
            a.Push(push).Op("callFunction");
        } else if (k < 8) {
            push.push_back(PushItem::Constant(static_cast<uint16_t>(kFirstCallName + random_.Below(3))));
            a.Push(push).Op("callFunction");
        } else {
            uint8_t object = StoreTarget();
            a.Push({PushItem::Constant(kFirstCallName + 3)}).Op("getVariable").StoreRegister(object).Op("pop");
            push.push_back(PushItem::Register(object));
            push.push_back(PushItem::Constant(kFirstCallName + 4));
            a.Push(push).Op("callMethod");
        }
        if (random_.Percent(50)) {
            a.StoreRegister(StoreTarget()).Op("pop");
        } else {
            a.Op("pop");
        }
    }

    // One call record run three times, f0 or f1 changed after its second run: the record has
    // remembered its callee by then.
    void RedefiningLoop(ActionAssembler& a) {
        uint8_t counter = 0;
        if (!DrawCounter(&counter)) return;
        std::string top = NewLabel();
        std::string exit = NewLabel();
        std::string same = NewLabel();
        a.PushInt(0).StoreRegister(counter).Op("pop");
        a.Label(top).Push({PushItem::Register(counter), PushItem::Int(3)}).Op("less").Op("not").If(exit);
        reserved_.push_back(counter);
        Call(a);
        a.Push({PushItem::Register(counter), PushItem::Int(1)}).Op("equals").Op("not").If(same);
        Redefine(a);
        reserved_.pop_back();
        a.Label(same).Push({PushItem::Register(counter), PushItem::Int(1)}).Op("add").StoreRegister(counter).Op("pop");
        a.Jump(top).Label(exit);
    }

    // f0, f1, f2 or o.m changed between calls, so that a call record's remembered callee goes stale:
    // another of the functions stored under the name, a new function of either form, the name
    // deleted, a value that is no function, or a named definition again.
    void Redefine(ActionAssembler& a) {
        static const uint16_t flagSets[] = {0x00, 0x2A, 0x08, 0x01};
        static const char* const names[] = {"f0", "f1", "f2", "m"};
        const char* name = random_.Pick(names);
        bool method = name[0] == 'm';
        // The object holding the method, then its name; or the variable's name.
        auto target = [&] {
            if (method) a.Push({PushItem::Constant(kFirstCallName + 3)}).Op("getVariable");
            a.Push({PushItem::String(name)});
        };
        const char* store = method ? "setMember" : "setVariable";
        ActionAssembler body;
        body.PushInt(0);
        FunctionPart(body, 0);
        body.Op("add").Op("return");
        switch (random_.Below(5)) {
            case 0:
                target();
                a.Push({PushItem::Constant(static_cast<uint16_t>(kFirstCallName + random_.Below(3)))}).Op("getVariable");
                a.Op(store);
                break;
            case 1:
                target();
                if (random_.Percent(50)) {
                    a.DefineFunction("", {"p", "q"}, body);
                } else {
                    a.DefineFunction2("", 3, random_.Pick(flagSets), {{1, "p"}, {0, "q"}}, body);
                }
                a.Op(store);
                break;
            case 2:
                target();
                a.Op(method ? "deleteMember" : "deleteVariable").Op("pop");
                break;
            case 3:
                target();
                a.Push({Item(false)}).Op(store);
                break;
            default:
                if (method) {
                    target();
                    a.DefineFunction2("", 3, random_.Pick(flagSets), {{1, "p"}}, body).Op(store);
                } else {
                    a.DefineFunction(name, {"p", "q"}, body);
                }
                break;
        }
    }

    // Reads of variables and members moved into a register (the fused reads), and the changes that
    // make remembered reads go stale: members set, deleted and shadowed, prototypes linked, locals
    // defined over outer variables, objects stored where numbers were.
    void Lookup(ActionAssembler& a) {
        static const uint16_t names[] = {1, 2, 3, 3, 4, 5, 6};
        PushItem name = PushItem::Constant(random_.Pick(names));
        // Register 0 starts with an object in these blocks: members are mostly its.
        uint8_t object = random_.Percent(70) ? 0 : Register();
        switch (random_.Below(10)) {
            case 0:
            case 1:
            case 2:
                a.Push({name}).Op("getVariable").StoreRegister(StoreTarget()).Op("pop");
                break;
            case 3:
                a.Push({PushItem::Register(object), name}).Op("getMember").StoreRegister(StoreTarget()).Op("pop");
                break;
            case 4:
                // A read whose value goes on into an operation rather than straight into a register.
                a.Push({PushItem::Register(object), name}).Op("getMember").Push({Item()}).Op("add");
                a.StoreRegister(StoreTarget()).Op("pop");
                break;
            case 5:
                // Set, then mostly read back: the read is remembered, and the next change drops it.
                a.Push({PushItem::Register(object), name, Item(false)}).Op("setMember");
                for (int n = random_.Below(3); n > 0; --n) {
                    a.Push({PushItem::Register(object), name}).Op("getMember").StoreRegister(StoreTarget()).Op("pop");
                }
                break;
            case 6:
                a.Push({PushItem::Register(object), name}).Op("deleteMember").Op("pop");
                break;
            case 7:
                a.Push({PushItem::Register(object), PushItem::String("__proto__"), PushItem::Register(Register())})
                    .Op("setMember");
                if (random_.Percent(50)) a.PushInt(0).Op("makeObject").StoreRegister(StoreTarget()).Op("pop");
                break;
            case 8:
                a.Push({name, Item(false)}).Op("defineLocal");
                break;
            default:
                // An object where a number was: the fused store leaves it to the counted path.
                a.Push({name, PushItem::Int(0)}).Op("makeObject").Op("setVariable");
                break;
        }
    }

    // A push of one to three items, an operator and what may follow it.
    void Pair(ActionAssembler& a, std::vector<std::string>& pending) {
        static const char* const binary[] = {"add",           "add",        "subtract",    "subtract",
                                             "less",          "less",       "greater",     "equals",
                                             "strictEquals",  "addNumbers", "numericLess", "multiply",
                                             "numericEquals", "increment",  "decrement",   "and",
                                             "or"};
        static const char* const unary[] = {"increment", "decrement", "increment", "not", "toInteger"};
        int items = random_.Below(10) < 6 ? 2 : random_.Percent(50) ? 1 : 3;
        std::vector<PushItem> push;
        for (int i = 0; i < items; ++i) push.push_back(Item());
        a.Push(push);
        const char* op = items == 1 && random_.Percent(60) ? random_.Pick(unary) : random_.Pick(binary);
        a.Op(op);
        int nots = random_.Below(10);
        nots = nots < 5 ? 0 : nots < 7 ? 1 : nots < 9 ? 2 : 3;
        for (int i = 0; i < nots; ++i) a.Op("not");
        switch (random_.Below(9)) {
            case 0:
            case 1:
                Branch(a, true, pending);
                break;
            case 2:
                Branch(a, false, pending);
                break;
            case 3:
            case 4:
                a.StoreRegister(StoreTarget()).Op("pop");
                if (random_.Percent(30)) Branch(a, false, pending);
                break;
            case 5:
                a.StoreRegister(StoreTarget());
                break;
            case 6:
                a.Op("pop");
                break;
            default:
                break;
        }
    }

    // A loop on a local variable of its own, tested and stepped by name in the fused forms or a near
    // miss: another variable, a name that is not plain, a string name, a value that is no small integer.
    void LocalLoop(ActionAssembler& a, int depth) {
        static const uint16_t names[] = {2, 2, 2, 3, 3, 4, 5, 6};
        uint16_t n = random_.Pick(names);
        for (uint16_t taken : reservedNames_) {
            if (taken == n) return;
        }
        PushItem name = PushItem::Constant(n);
        static const int32_t starts[] = {0, 0, -3, 5, 268435452, -268435458};
        int32_t start = random_.Pick(starts);
        int32_t count = random_.Below(7);
        bool down = random_.Percent(25);
        int32_t limit = down ? start - count : start + count;
        int k = random_.Below(10);
        bool whole = k < 8;
        if (whole) {
            a.Push({name, PushItem::Int(start)}).Op("setVariable");
        } else if (k < 9) {
            a.Push({name, PushItem::Double(start + 0.5)}).Op("setVariable");
        } else {
            a.Push({name, PushItem::String("3")}).Op("setVariable");  // a string the step makes a number
        }
        // The limit is a literal, or a register of its own holding it as a number or as a string (which
        // keeps the fused forms off).
        PushItem limitItem = PushItem::Int(limit);
        bool limitIsString = false;
        int limitRegister = -1;
        if (random_.Percent(25)) {
            for (int r = 0; r < registers_ && r < 8 && limitRegister < 0; ++r) {
                bool taken = false;
                for (int c : reserved_) taken = taken || c == r;
                if (!taken) limitRegister = r;
            }
        }
        if (limitRegister >= 0) {
            limitIsString = random_.Percent(30);
            if (limitIsString) {
                a.PushString(std::to_string(limit));
            } else {
                a.PushInt(limit);
            }
            a.StoreRegister(static_cast<uint8_t>(limitRegister)).Op("pop");
            limitItem = PushItem::Register(static_cast<uint8_t>(limitRegister));
            reserved_.push_back(limitRegister);
        }
        std::string top = NewLabel();
        std::string exit = NewLabel();
        a.Label(top);
        int miss = random_.Below(100);
        // A near miss of the name may leave the loop to the time-out: rare.
        PushItem tested = miss < 1 ? PushItem::Constant(random_.Pick(names)) : miss < 3 ? PushItem::String("i") : name;
        bool bottomTested = random_.Percent(30);
        if (!bottomTested) {
            a.Push({tested}).Op("getVariable").Push({limitItem});
            // A path name reads undefined: only a test that exits on NaN ends that loop.
            switch (n == 6 || limitIsString ? 0 : random_.Below(4)) {
                case 0:
                    a.Op(down ? "greater" : "less").Op("not").If(exit);
                    break;
                case 1:  // the limit on the left
                    a.Op(down ? "less" : "greater").If(exit);
                    break;
                case 2:  // three nots: the third runs by itself
                    a.Op(down ? "greater" : "less").Op("not").Op("not").Op("not").If(exit);
                    break;
                default:
                    if (whole) {
                        a.Op(random_.Percent(50) ? "equals" : "strictEquals").If(exit);
                    } else {
                        a.Op(down ? "greater" : "less").Op("not").If(exit);
                    }
                    break;
            }
        }
        reservedNames_.push_back(n);
        Sequence(a, depth + 1, random_.Below(3));
        reservedNames_.pop_back();
        miss = random_.Below(100);
        PushItem stepped = miss < 1 ? PushItem::Constant(random_.Pick(names)) : name;
        a.Push({name, stepped}).Op("getVariable").Op(down ? "decrement" : "increment").Op("setVariable");
        if (bottomTested) {
            // do ... while (i < limit): the test straight after the step, no jump between.
            a.Push({tested}).Op("getVariable").Push({limitItem}).Op(down ? "greater" : "less").If(top);
        } else {
            a.Jump(top).Label(exit);
        }
        if (limitRegister >= 0) reserved_.pop_back();
    }

    // A register among the first eight that no loop around counts with; false when none is left.
    bool DrawCounter(uint8_t* counter) {
        std::vector<int> free;
        for (int r = 0; r < registers_ && r < 8; ++r) {
            bool taken = false;
            for (int c : reserved_) taken = taken || c == r;
            if (!taken) free.push_back(r);
        }
        if (free.empty()) return false;
        *counter = static_cast<uint8_t>(free[random_.Below(static_cast<int>(free.size()))]);
        return true;
    }

    // A loop on a counter register of its own that runs a bounded number of times, with the test
    // and the step in one of their fused forms or a near miss.
    void Loop(ActionAssembler& a, int depth, bool isLong) {
        uint8_t counter = 0;
        if (!DrawCounter(&counter)) return;
        static const int32_t starts[] = {0, 0, -3, 5, 268435452, -268435458, 268435450};
        int32_t start = random_.Pick(starts);
        int32_t count = isLong ? 11000 + random_.Below(12000) : random_.Below(7);
        bool down = random_.Percent(25);
        int32_t limit = down ? start - count : start + count;
        std::string top = NewLabel();
        std::string exit = NewLabel();

        bool whole = !random_.Percent(15);
        if (!whole) {
            a.PushDouble(start + 0.5).StoreRegister(counter).Op("pop");  // a double counter: never a pair
        } else {
            a.PushInt(start).StoreRegister(counter).Op("pop");
        }
        if (random_.Percent(35)) {
            BottomTestedLoop(a, depth, isLong, counter, limit, down, whole && count > 0);
            return;
        }
        a.Label(top);
        size_t testAt = a.Size();
        PushItem c = PushItem::Register(counter);
        PushItem l = PushItem::Int(limit);
        int test = random_.Below(6);
        if (test == 3 && !whole) test = 0;
        switch (test) {
            case 0:  // c < limit (c > limit counting down), exit when not
                a.Push({c, l}).Op(down ? "greater" : "less").Op("not").If(exit);
                break;
            case 1:
                a.Push({l, c}).Op(down ? "less" : "greater").Op("not").If(exit);
                break;
            case 2:  // three nots: the third runs by itself
                a.Push({c, l}).Op(down ? "greater" : "less").Op("not").Op("not").Op("not").If(exit);
                break;
            case 3:  // equality: exact while the counter moves by whole steps from a whole start
                a.Push({c, l}).Op(random_.Percent(50) ? "equals" : "strictEquals").If(exit);
                break;
            case 4:  // the operands pushed apart
                a.Push({c}).Push({l}).Op(down ? "greater" : "less").Op("not").If(exit);
                break;
            default:  // the condition pushed, then tested by an if of its own
                a.Push({c, l}).Op(down ? "greater" : "less").Op("not").Op("duplicate").Op("pop").If(exit);
                break;
        }
        reserved_.push_back(counter);
        if (isLong) {
            if (random_.Percent(50))
                a.Push({Item(), Item()}).Op("add").StoreRegister(StoreTarget()).Op("pop");
        } else {
            Sequence(a, depth + 1, random_.Below(4));
        }
        reserved_.pop_back();
        if (random_.Percent(30)) {
            // The step lands a multiple of 256 bytes after the test: both use one slot of the pair cache.
            size_t stepAt = testAt + 256;
            while (stepAt < a.Size() + 6) stepAt += 256;
            a.PushString(std::string(stepAt - a.Size() - 6, 'x')).Op("pop");
        }
        PushItem one = PushItem::Int(down ? -1 : 1);
        switch (random_.Below(6)) {
            case 0:
                a.Push({c, one}).Op("add").StoreRegister(counter).Op("pop");
                break;
            case 1:
                a.Push({one, c}).Op("add").StoreRegister(counter).Op("pop");
                break;
            case 2:
                a.Push({c, PushItem::Int(down ? 1 : -1)}).Op("subtract").StoreRegister(counter).Op("pop");
                break;
            case 3:
                a.Push({c}).Op(down ? "decrement" : "increment").StoreRegister(counter).Op("pop");
                break;
            case 4:  // the store without its pop, the pop apart
                a.Push({c, one}).Op("add").StoreRegister(counter).Op("duplicate").Op("pop").Op("pop");
                break;
            default:
                a.Push({c, one}).Op("add").StoreRegister(counter);  // leaves one value a step
                break;
        }
        a.Jump(top).Label(exit);
    }

    // The do-while shape: the body, then the step stored in the counter and left on the stack, and the
    // test of what was stored, branching back to the top; or a near miss of it.
    void BottomTestedLoop(ActionAssembler& a, int depth, bool isLong, uint8_t counter, int32_t limit, bool down,
                          bool exact) {
        std::string top = NewLabel();
        a.Label(top);
        reserved_.push_back(counter);
        if (isLong) {
            if (random_.Percent(50)) a.Push({Item(), Item()}).Op("add").StoreRegister(StoreTarget()).Op("pop");
        } else {
            Sequence(a, depth + 1, random_.Below(4));
        }
        reserved_.pop_back();
        PushItem c = PushItem::Register(counter);
        PushItem one = PushItem::Int(down ? -1 : 1);
        switch (random_.Below(4)) {
            case 0:
                a.Push({c}).Op(down ? "decrement" : "increment");
                break;
            case 1:
                a.Push({c, one}).Op("add");
                break;
            case 2:
                a.Push({c, PushItem::Int(down ? 1 : -1)}).Op("subtract");
                break;
            default:
                a.Push({one, c}).Op("add");
                break;
        }
        a.StoreRegister(counter);
        // What the stored step is compared with: the limit, mostly; an item of any kind; the counter
        // itself (false: one pass); or a register that might hold anything.
        int k = random_.Below(10);
        PushItem against = k < 6 ? PushItem::Int(limit) : k < 8 ? c : k < 9 ? Item(false) : PushItem::Register(Register());
        if (random_.Percent(10)) {
            a.Push({against, PushItem::Int(1)});  // two items: not the fused form
            a.Op("pop");
        } else {
            a.Push({against});
        }
        int test = random_.Below(5);
        if (test == 3 && !exact) test = 0;  // equality ends only when the counter meets the limit
        switch (test) {
            case 0:
                a.Op(down ? "greater" : "less").If(top);
                break;
            case 1:  // two nots cancel
                a.Op(down ? "greater" : "less").Op("not").Op("not").If(top);
                break;
            case 2:  // the limit on the left
                a.Op(down ? "less" : "greater").Op("not").If(top);
                break;
            case 3:
                a.Op(random_.Percent(50) ? "equals" : "strictEquals").Op("not").If(top);
                break;
            default:  // the condition tested apart
                a.Op(down ? "greater" : "less").Op("duplicate").Op("pop").If(top);
                break;
        }
    }

    // Arithmetic making doubles that the decoded form keeps unboxed, then a way out for the result:
    // a register (popped or left on the stack), a member, a comparison and a branch, a pop, typeOf or
    // not, a copy, a native taking it as an argument, a throw.
    void DoubleWork(ActionAssembler& a, std::vector<std::string>& pending) {
        static const char* const ops[] = {"divide", "divide",     "multiply",  "subtract",
                                          "add",    "addNumbers", "increment", "decrement"};
        static const int32_t odd[] = {3, 7, -5, 10, 1, 0};
        auto operand = [&] { return random_.Percent(50) ? PushItem::Int(random_.Pick(odd)) : Item(); };
        int exit = random_.Below(calls_ ? 10 : 8);
        if (exit == 2) a.Push({PushItem::Register(random_.Percent(70) ? 0 : Register()), PushItem::String("v")});
        a.Push({operand(), PushItem::Int(random_.Percent(85) ? 4 : 0)}).Op("divide");
        for (int n = random_.Below(4); n > 0; --n) {
            const char* op = random_.Pick(ops);
            if (op[0] == 'i' || (op[0] == 'd' && op[1] == 'e')) {
                a.Op(op);
            } else {
                a.Push({operand()}).Op(op);
            }
        }
        switch (exit) {
            case 0: {
                // Kept in a register, which an integer pair then reads or writes over.
                uint8_t r = StoreTarget();
                a.StoreRegister(r).Op("pop");
                int k = random_.Below(4);
                if (k == 0) a.Push({PushItem::Int(random_.Pick(odd)), PushItem::Int(1)}).Op("add").StoreRegister(r).Op("pop");
                if (k == 1) a.Push({PushItem::Register(r), PushItem::Int(1)}).Op("add").StoreRegister(StoreTarget()).Op("pop");
                break;
            }
            case 1:
                a.StoreRegister(StoreTarget());
                break;
            case 2:
                a.Op("setMember");
                break;
            case 3:
                a.Push({operand()}).Op(random_.Percent(50) ? "less" : "greater");
                Branch(a, true, pending);
                break;
            case 4:
                a.Op("pop");
                break;
            case 5:
                a.Op(random_.Percent(50) ? "typeOf" : "not");
                break;
            case 6:
                a.Op("duplicate").Op("multiply");
                break;
            case 7:
                a.Op("increment");
                break;
            case 8:
                if (random_.Percent(50)) {
                    a.Push({PushItem::Int(1), PushItem::String("twice")}).Op("callFunction");
                } else {
                    a.Push({PushItem::Int(1), PushItem::String("Math")}).Op("getVariable");
                    a.Push({PushItem::String("abs")}).Op("callMethod");
                }
                break;
            default:
                // Uncaught: the block ends here, both ways alike.
                if (random_.Percent(30)) a.Op("throw");
                break;
        }
    }

    void Sequence(ActionAssembler& a, int depth, int statements) {
        std::vector<std::string> pending;
        for (int i = 0; i < statements; ++i) {
            int k = random_.Below(100);
            if (random_.Percent(10)) {
                DoubleWork(a, pending);
            } else if (longLoop_ && depth == 0 && k < 8) {
                Loop(a, depth, true);
                longLoop_ = false;
            } else if (calls_ && k < 25 && random_.Percent(60)) {
                int c = random_.Below(10);
                if (c < 6) {
                    Call(a);
                } else if (c < 8 || depth >= 2) {
                    Redefine(a);
                } else {
                    RedefiningLoop(a);
                }
            } else if (locals_ && k < 20) {
                Lookup(a);
            } else if (k < 60) {
                Pair(a, pending);
            } else if (k < 72 && depth < 2) {
                if (locals_ && random_.Percent(60)) {
                    LocalLoop(a, depth);
                } else {
                    Loop(a, depth, false);
                }
            } else if (k < 82) {
                a.Push({Item()}).StoreRegister(StoreTarget());
                if (random_.Percent(70)) a.Op("pop");
            } else if (k < 86) {
                a.Push({Item()}).Push({Item()}).Op(random_.Percent(50) ? "add" : "less");
            } else if (k < 88) {
                // One operand: what is on the stack (an object now and then), or an item of any kind.
                if (random_.Percent(60)) a.Push({Item()});
                a.Op(random_.Percent(60) ? "typeOf" : "not");
            } else if (k < 91) {
                if (random_.Percent(50)) {
                    a.Op(random_.Percent(50) ? "pop" : "duplicate");
                } else {
                    // Padding: records of a loop far enough apart to share slots of the pair cache.
                    a.PushString(std::string(static_cast<size_t>(random_.Below(300)), 'x')).Op("pop");
                }
            } else if (k < 95) {
                Malformed(a);
            } else {
                Branch(a, random_.Percent(50), pending);
            }
            // Labels of earlier branches land here now and then; the rest at the sequence's end.
            while (!pending.empty() && random_.Percent(40)) {
                a.Label(pending.front());
                pending.erase(pending.begin());
            }
        }
        for (const std::string& label : pending) a.Label(label);
    }
};

RunSetting RandomSetting(Random& random) {
    static const int registerCounts[] = {0, 0, 0, 1, 2, 3, 4, 5, 8, 255};
    RunSetting s;
    s.version = 4 + random.Below(5);
    s.registerCount = random.Pick(registerCounts);
    int k = random.Below(10);
    s.counterStart = static_cast<uint16_t>(k < 4 ? 0xFFF0 + random.Below(16) : k < 7 ? random.Next() : 0);
    s.noAnswers = random.Percent(15) ? random.Below(3) : 8;
    s.objectsOnStack = random.Percent(30);
    s.twice = random.Percent(30);
    s.locals = s.registerCount > 0 && random.Percent(50);
    s.outerScope = s.locals && random.Percent(50);
    return s;
}

// How the random programs ended.
struct RandomTally {
    int checked = 0;  // runs that reached a time check
    int aborted = 0;
};

// Draws programs (with calls of f0 and f1 and a recursion limit drawn too, when asked) and runs each
// both ways; the first five disagreements fail the test.
RandomTally RunRandomPrograms(uint64_t seed, int programs, bool calls) {
    Random random(seed);
    RandomTally tally;
    int failures = 0;
    for (int i = 0; i < programs && failures < 5; ++i) {
        RunSetting setting = RandomSetting(random);
        if (calls) {
            static const int limits[] = {0, 0, 3, 6};
            setting.recursionLimit = random.Pick(limits);
            setting.natives = true;
            setting.verifyMarks = true;
        }
        if (CollectsWhileRunning(i)) {
            setting.verifyMarks = true;
            setting.collectEvery = (i / 8) % 2 == 0 ? 1 : 13;
        }
        bool longLoop = random.Percent(kLongLoopPercent);
        BlockGenerator generator(random, setting.registerCount, longLoop, setting.locals, calls);
        std::vector<uint8_t> body = generator.Generate();
        Outcome outcome;
        std::string d = Disagreement(body, setting, &outcome);
        if (!d.empty()) {
            ++failures;
            ADD_FAILURE() << "program " << i << ": " << d;
        }
        tally.checked += outcome.questions > 0;
        tally.aborted += outcome.aborted;
    }
    return tally;
}

// TVX_DIFF_PROGRAMS and TVX_DIFF_SEED widen the search by hand.
TEST(FastPathDifferentialTest, RandomBlocksRunAlikeBothWays) {
    const char* count = std::getenv("TVX_DIFF_PROGRAMS");
    const char* seed = std::getenv("TVX_DIFF_SEED");
    int programs = count != nullptr ? std::atoi(count) : kRandomPrograms;
    nestedRuns = 0;
    runsCollected = 0;
    RandomTally tally = RunRandomPrograms(seed != nullptr ? std::strtoull(seed, nullptr, 0) : 0x5EED1234ABCDull,
                                          programs, false);
    // The blocks reach what they are made for: time checks (some answered by an abort) and conversions
    // that run byte code of their own.
    EXPECT_GT(tally.checked, programs / 100);
    EXPECT_GT(tally.aborted, 0);
    EXPECT_GT(nestedRuns, programs / 10);
    if (CollectingShare() > 0) {
        EXPECT_GT(runsCollected, static_cast<uint64_t>(programs / CollectingShare()));
    }
    std::printf("%d programs, %d reached a time check, %d aborted, %d nested runs\n", programs, tally.checked,
                tally.aborted, nestedRuns);
}

// Random blocks calling functions of both definition forms, with and without arguments, across
// time checks and small recursion limits.
TEST(FastPathDifferentialTest, RandomBlocksWithCallsRunAlikeBothWays) {
    // At least 250 programs: the thread sanitizer's sample of 62 held 4 calls back by a native where a
    // tenth is asked, once the generator read pooled names.
    int programs = ProgramsToRun(std::max(kRandomPrograms / 2, 250));
    runsCollected = 0;
    callsBack = 0;
    callsThroughCallback = 0;
    callsOnReceiver = 0;
    RandomTally tally = RunRandomPrograms(0xCA11CA11ull, programs, true);
    // Some calls go past a recursion limit (or a time-out answered yes): every script stops.
    EXPECT_GT(tally.aborted, 0);
    // The functions were called back by natives too, each way.
    EXPECT_GT(callsBack, programs / 30);
    EXPECT_GT(callsThroughCallback, programs / 30);
    EXPECT_GT(callsOnReceiver, programs / 30);
    std::printf("called back: %d by apply2, %d by callback2, %d by callOn2\n", callsBack, callsThroughCallback,
                callsOnReceiver);
    // The collections forced at allocations happened while the code ran.
    if (CollectingShare() > 0) {
        EXPECT_GT(runsCollected, static_cast<uint64_t>(programs / CollectingShare()));
    }
}

// ---- calls ----

PushItem I(int32_t n) { return PushItem::Int(n); }
PushItem S(const char* s) { return PushItem::String(s); }
PushItem R(uint8_t r) { return PushItem::Register(r); }

// ---- a text read as a variable at once ----

// A text pushed last and read as a variable or called by the next record takes the name interned for it
// already;
// every other text is a string as before: read right away under its own case and another, a name never
// interned, a text before another item or with one after it, a text two records before its read, a path,
// a text past ASCII and the empty text. Both ways (strings and names told apart) and the reads by hand.
TEST(FastPathDifferentialTest, ATextReadAtOnceAsAVariableReadsAlikeBothWays) {
    ActionAssembler a;
    a.Push({S("x"), I(5)}).Op("defineLocal");
    a.Push({S("x")}).Op("getVariable");                        // 5
    a.Push({S("X")}).Op("getVariable");                        // 5 below version 7
    a.Push({S("neverSeenBefore")}).Op("getVariable");          // undefined
    a.Push({I(1), S("x")}).Op("getVariable");                  // 1, 5
    a.Push({S("x"), I(1)}).Op("getVariable");                  // string x, the read of "1"
    a.Push({S("x")}).Push({S("x")}).Op("getVariable");         // string x, 5
    a.Push({S("a:b")}).Op("getVariable");
    a.Push({S("\xC3\xA9t\xC3\xA9")}).Op("getVariable");
    a.Push({S("")}).Op("getVariable");
    // Calls by a literal name: a native function, and a method of an object in r1 (the same native).
    a.Push({S("m")}).Push({S("twice")}).Op("getVariable").Push({I(1)}).Op("makeObject").StoreRegister(1).Op("pop");
    a.Push({I(4), I(1), S("twice")}).Op("callFunction");          // 8
    a.Push({I(5), I(1), R(1), S("m")}).Op("callMethod");          // 10
    a.Push({I(6), I(1), R(1), S("M")}).Op("callMethod");          // 12 below version 7
    a.Push({I(7), I(1), R(1), S("neverAMethod")}).Op("callMethod");  // undefined
    const std::vector<uint8_t> body = a.Build();
    for (int version : {5, 6, 7, 8}) {
        RunSetting setting;
        setting.version = version;
        setting.registerCount = 4;
        setting.locals = true;
        setting.natives = true;
        Outcome outcome;
        EXPECT_EQ(Disagreement(body, setting, &outcome), "") << "version " << version;
        // The closing block pushes the locals' values and the registers after what the body left.
        ASSERT_GE(outcome.stack.size(), 16u) << version;
        if (version >= 6) {
            EXPECT_EQ(outcome.stack[0], "int:5") << version;
            EXPECT_EQ(outcome.stack[1], version < 7 ? "int:5" : "word:00000002") << version;
            EXPECT_EQ(outcome.stack[2], "word:00000002") << version;
            EXPECT_EQ(outcome.stack[3], "int:1") << version;
            EXPECT_EQ(outcome.stack[4], "int:5") << version;
            EXPECT_EQ(outcome.stack[5], "string:x") << version;
            EXPECT_EQ(outcome.stack[7], "string:x") << version;
            EXPECT_EQ(outcome.stack[8], "int:5") << version;
            EXPECT_EQ(outcome.stack[12], "int:8") << version;
            EXPECT_EQ(outcome.stack[13], "int:10") << version;
            EXPECT_EQ(outcome.stack[14], version < 7 ? "int:12" : "word:00000002") << version;
            EXPECT_EQ(outcome.stack[15], "word:00000002") << version;
        }
    }
}

// Literal texts pushed again and again from one place, a loop of three turns counted in r3: stored,
// joined, compared, taken as names by records right after them and records later, as members' names,
// names differing only by case, and texts past ASCII and the empty text. Both ways (strings and names
// told apart), with the collector marking before every allocation in half of the runs, and what the
// loop leaves by hand.
struct LiteralLoop {
    const char* what;
    std::function<void(ActionAssembler&)> before;
    std::function<void(ActionAssembler&)> turn;
    std::function<void(ActionAssembler&)> after;
    std::function<std::string(int version)> left;  // the stack the body leaves, values joined by spaces; "" unchecked
};

TEST(FastPathDifferentialTest, LiteralTextsPushedFromOnePlaceRunAlikeBothWays) {
    const std::string undefinedWord = "word:00000002";
    const LiteralLoop rows[] = {
        {"a text joined onto a variable",
         [](ActionAssembler& a) { a.Push({S("acc"), S("")}).Op("setVariable"); },
         [](ActionAssembler& a) { a.Push({S("acc"), S("acc")}).Op("getVariable").Push({S("ab")}).Op("add").Op("setVariable"); },
         [](ActionAssembler& a) { a.Push({S("acc")}).Op("getVariable"); },
         [](int) { return std::string("string:ababab"); }},
        {"a name pushed records before its store",
         [](ActionAssembler&) {},
         [](ActionAssembler& a) { a.Push({S("n"), R(3), I(10)}).Op("multiply").Op("setVariable"); },
         [](ActionAssembler& a) { a.Push({S("n")}).Op("getVariable"); },
         [](int) { return std::string("int:20"); }},
        {"a text left on the stack every turn",
         [](ActionAssembler&) {},
         [](ActionAssembler& a) { a.Push({S("left")}); },
         [](ActionAssembler&) {},
         [](int) { return std::string("string:left string:left string:left"); }},
        {"a text taken as a name and left as a value",
         [](ActionAssembler&) {},
         [](ActionAssembler& a) { a.Push({S("w")}).Op("duplicate").Push({R(3)}).Op("setVariable"); },
         [](ActionAssembler& a) { a.Push({S("w")}).Op("getVariable"); },
         [](int) { return std::string("string:w string:w string:w int:2"); }},
        {"names differing only by case",
         [](ActionAssembler&) {},
         [](ActionAssembler& a) { a.Push({S("Abc"), R(3)}).Op("setVariable").Push({S("aBC")}).Op("getVariable"); },
         [](ActionAssembler&) {},
         [undefinedWord](int version) {
             return version < 7 ? std::string("int:0 int:1 int:2") : undefinedWord + " " + undefinedWord + " " + undefinedWord;
         }},
        {"one text at two places compared",
         [](ActionAssembler&) {},
         [](ActionAssembler& a) {
             a.Push({S("ab"), S("ab")}).Op("strictEquals").Op("pop").Push({S("ab"), S("ab")}).Op("equals");
         },
         [](ActionAssembler&) {},
         [](int) { return std::string("word:00000032 word:00000032 word:00000032"); }},
        {"a member named by a text and read by it",
         [](ActionAssembler& a) { a.Push({S("o"), I(0)}).Op("makeObject").Op("setVariable"); },
         [](ActionAssembler& a) {
             a.Push({S("o")}).Op("getVariable").Push({S("k"), R(3)}).Op("setMember");
             a.Push({S("o")}).Op("getVariable").Push({S("k")}).Op("getMember");
         },
         [](ActionAssembler&) {},
         [](int) { return std::string("int:0 int:1 int:2"); }},
        {"a text past ASCII, its length and its first code",
         [](ActionAssembler&) {},
         [](ActionAssembler& a) {
             a.Push({S("\xC3\xA9t\xC3\xA9")}).Op("stringLength").Op("pop").Push({S("\xC3\xA9t")}).Op("mbCharToCode");
         },
         [](ActionAssembler&) {},
         [](int) { return std::string(); }},
        {"the empty text, its code and a variable of that name",
         [](ActionAssembler&) {},
         [](ActionAssembler& a) { a.Push({S("")}).Op("charToCode").Op("pop").Push({S(""), R(3)}).Op("setVariable"); },
         [](ActionAssembler& a) { a.Push({S("")}).Op("getVariable"); },
         [](int) { return std::string(); }},
    };
    for (const LiteralLoop& row : rows) {
        ActionAssembler a;
        row.before(a);
        a.Push({I(0)}).StoreRegister(3).Op("pop");
        a.Label("top").Push({R(3), I(3)}).Op("less").Op("not").If("end");
        row.turn(a);
        a.Push({R(3)}).Op("increment").StoreRegister(3).Op("pop").Jump("top").Label("end");
        row.after(a);
        const std::vector<uint8_t> body = a.Build();
        for (int version : {5, 6, 7, 8}) {
            for (bool inCall : {false, true}) {
                for (bool collecting : {false, true}) {
                    RunSetting setting;
                    setting.version = version;
                    if (inCall) {
                        setting.registerCount = 4;
                        setting.locals = true;
                    }
                    if (collecting) {
                        setting.collectEvery = 1;
                        setting.verifyMarks = true;
                    }
                    Outcome outcome;
                    const std::string where = std::string(row.what) + ", version " + std::to_string(version) +
                                              (inCall ? ", in a call" : ", queued") + (collecting ? ", collecting" : "");
                    EXPECT_EQ(Disagreement(body, setting, &outcome), "") << where;
                    const std::string expected = row.left(version);
                    if (expected.empty()) continue;
                    // The registers close the stack; in a call the locals' values come before them and the
                    // call's result after them.
                    const size_t closing = 4 + (inCall ? LocalNames().size() - kFirstLocalName + 1 : 0);
                    ASSERT_GE(outcome.stack.size(), closing) << where;
                    std::string left;
                    for (size_t i = 0; i + closing < outcome.stack.size(); ++i) left += (i > 0 ? " " : "") + outcome.stack[i];
                    EXPECT_EQ(left, expected) << where;
                }
            }
        }
    }
}

// ---- a step at a loop's bottom and the test at its top ----

// A loop whose step is stored into a register and popped, then jumps back to its test (or, with no
// jump, is followed by the test branching back to the top), the test pushing a register and an integer
// item: when it reads the register just stored, the step and the test run as one record. The near
// misses read another register, compare the counter with itself, subtract a register, store past the
// registers or compare with a literal past the small integers. r1 counts, r2 and r3 are helpers; the
// counter's last value is worked out by hand.
struct StepThenTest {
    const char* what;
    int32_t start;
    const char* op;  // "add", "subtract", "increment", "decrement"
    PushItem step;   // what is added or subtracted
    uint8_t store;   // where the sum goes
    PushItem tested;
    PushItem against;
    const char* compare;
    int nots;
    bool jumpBack;  // test at the top; else at the bottom, branching back to the top
    bool copyFirst;  // the body copies r1 into r2 before the step
    const char* last;  // r1 at the end
    int onlyVersion = 0;  // when not 0, the one version the row runs under
};

ActionAssembler StepThenTestLoop(const StepThenTest& t) {
    ActionAssembler a;
    a.Push({I(t.start)}).StoreRegister(1).Op("pop").Push({I(0)}).StoreRegister(2).Op("pop");
    a.Push({I(2)}).StoreRegister(3).Op("pop");
    auto test = [&](const char* label) {
        a.Push({t.tested, t.against}).Op(t.compare);
        for (int n = 0; n < t.nots; ++n) a.Op("not");
        a.If(label);
    };
    a.Label("top");
    if (t.jumpBack) test("exit");
    if (t.copyFirst) a.Push({R(1)}).StoreRegister(2).Op("pop");
    if (std::string(t.op) == "increment" || std::string(t.op) == "decrement") {
        a.Push({R(1)}).Op(t.op);
    } else {
        a.Push({R(1), t.step}).Op(t.op);
    }
    a.StoreRegister(t.store).Op("pop");
    if (t.jumpBack) {
        a.Jump("top");
    } else {
        test("top");
    }
    return a.Label("exit");
}

TEST(FastPathDifferentialTest, AStepAndTheTestAfterItRunAlikeBothWays) {
    const StepThenTest cases[] = {
        {"counts up to a limit", 0, "add", I(1), 1, R(1), I(10), "less", 1, true, false, "int:10"},
        {"by increment", 0, "increment", I(0), 1, R(1), I(10), "less", 1, true, false, "int:10"},
        {"down by a subtracted literal", 20, "subtract", I(2), 1, R(1), I(3), "greater", 1, true, false, "int:2"},
        {"down by a subtracted register", 20, "subtract", R(3), 1, R(1), I(3), "greater", 1, true, false, "int:2"},
        {"by a step in a register", 0, "add", R(3), 1, R(1), I(9), "less", 1, true, false, "int:10"},
        {"by decrement, two nots", 15, "decrement", I(0), 1, R(1), I(10), "less", 2, true, false, "int:9"},
        {"until equal", 0, "add", I(1), 1, R(1), I(7), "equals", 0, true, false, "int:7"},
        {"until strictly equal", 3, "add", I(-1), 1, R(1), I(-4), "strictEquals", 0, true, false, "int:-4"},
        {"against a register", 0, "add", I(1), 1, R(1), R(3), "less", 1, true, false, "int:2"},
        {"the test reads a copy made before the step", 0, "add", I(1), 1, R(2), I(10), "less", 1, true, true,
         "int:11"},
        {"the counter against itself", 5, "add", I(1), 1, R(1), R(1), "equals", 1, false, false, "int:6"},
        {"at the bottom, back while below", 0, "add", I(1), 1, R(1), I(10), "less", 0, false, false, "int:10"},
        {"at the bottom, three steps of three", 0, "add", I(3), 1, R(1), I(9), "less", 2, false, false, "int:9"},
        {"a store past the registers", 0, "add", I(1), 200, R(200), I(10), "equals", 0, false, false, "int:0"},
        {"across the small integers' end", 268435450, "add", I(1), 1, R(1), I(268435460), "less", 1, true, false,
         "int:268435460"},
        {"the sum leaving the small integers", 268435454, "add", I(1), 1, R(1), I(268435455), "equals", 0, false,
         false, "int:268435456"},
        {"a double step", 0, "add", PushItem::Double(0.5), 1, R(1), I(3), "less", 1, true, false, "int:3"},
        // Register 255, which no frame has, reads undefined: from version 7 no number is greater or less,
        // and the if after the two nots is not taken.
        {"against register 255", 0, "add", I(1), 1, R(1), R(255), "greater", 2, false, false, "int:1", 8},
    };
    for (const StepThenTest& t : cases) {
        SCOPED_TRACE(t.what);
        const std::vector<uint8_t> block = StepThenTestLoop(t).Build();
        // The same loop as the body of a function with registers, which the decoded form runs; its r1
        // comes back into the block's.
        ActionAssembler call;
        call.DefineFunction2("run", 6, 0x2A, {}, StepThenTestLoop(t).Push({R(1)}).Op("return"));
        call.Push({I(0), S("run")}).Op("callFunction").StoreRegister(1).Op("pop");
        const std::vector<uint8_t> called = call.Build();
        for (int version : {6, 8}) {
            if (t.onlyVersion != 0 && version != t.onlyVersion) continue;
            for (uint16_t counterStart : {0, 0xFFF0}) {
                for (int form = 0; form < 3; ++form) {
                    RunSetting setting;
                    setting.version = version;
                    setting.counterStart = counterStart;
                    setting.registerCount = form == 1 ? 6 : 0;
                    Outcome outcome;
                    EXPECT_EQ(Disagreement(form == 2 ? called : block, setting, &outcome), "")
                        << "form " << form;
                    ASSERT_GE(outcome.stack.size(), 2u);
                    // Past the small integers a number is kept as a double.
                    std::string last = outcome.stack[1];
                    if (last.rfind("double:", 0) == 0) last = "int:" + last.substr(7);
                    EXPECT_EQ(last, t.last) << "form " << form << ", version " << version << ", counter from "
                                            << counterStart;
                }
            }
        }
    }
}

// fib(n) in register 1, the way a compiler writes it with this, arguments and super suppressed.
ActionAssembler FibBody() {
    ActionAssembler b;
    b.Push({R(1), I(2)}).Op("less").Op("not").If("recurse").Push({R(1)}).Op("return");
    b.Label("recurse");
    b.Push({R(1), I(1)}).Op("subtract").Push({I(1), S("fib")}).Op("callFunction");
    b.Push({R(1), I(2)}).Op("subtract").Push({I(1), S("fib")}).Op("callFunction");
    return b.Op("add").Op("return");
}

// sum(n, o): for i below n adds h(i) = i + 1 through every operation a decoded body has (pushes of
// every simple item, a call by a pooled name, a method call on a register, a call whose operands
// were pushed apart, stack add, increment and decrement, stores with and without their pop, a store
// to a register the frame lacks, a backward jump) and calls an older-form function whose body the
// record loop runs; tail() falls off its end. About 35 actions a turn: 2,000 turns cross a time check.
ActionAssembler DecodedBodies(int32_t n) {
    auto P = [](uint16_t i) { return PushItem::Constant(i); };
    enum : uint16_t { kSum, kM, kO, kStep, kH, kTail };
    ActionAssembler h, step, tail, sum;
    h.Push({R(1), I(1)}).Op("add").Op("return");
    step.Push({S("x")}).Op("getVariable").Push({I(2)}).Op("multiply").Op("return");
    tail.Push({R(1)}).StoreRegister(2).Op("pop");
    sum.Push({I(0)}).StoreRegister(2).Op("pop").Push({I(0)}).StoreRegister(3).Op("pop");
    sum.Label("loop").Push({R(3), R(1)}).Op("less").Op("not").If("end");
    sum.Push({R(3), I(1), P(kH)}).Op("callFunction").Push({R(2)}).Op("add").StoreRegister(2).Op("pop");
    sum.Push({R(3), I(1), R(4), P(kM)}).Op("callMethod").Op("pop");
    sum.Push({R(3), I(1)}).Push({P(kStep)}).Op("callFunction").Op("pop");
    sum.Push({R(3), I(1), P(kTail)}).Op("callFunction").Op("pop");
    sum.Push({PushItem::Null(), PushItem::Undefined(), PushItem::Bool(true), PushItem::Bool(false), R(200), P(40)});
    sum.Op("pop").Op("pop").Op("pop").Op("pop").Op("pop").Op("pop");
    sum.Push({R(3)}).Op("increment").Op("decrement").Op("increment").StoreRegister(3);
    sum.Push({I(7)}).StoreRegister(9).Op("pop").Op("pop");
    sum.Jump("loop").Label("end").Push({R(2)}).Op("return");
    ActionAssembler a;
    a.ConstantPool({"sum", "m", "o", "step", "h", "tail"});
    a.DefineFunction2("h", 2, 0x2A, {{1, "x"}}, h).DefineFunction("step", {"x"}, step);
    a.DefineFunction2("tail", 3, 0x2A, {{1, "x"}}, tail).DefineFunction2("sum", 5, 0x2A, {{1, "n"}, {4, "o"}}, sum);
    a.Push({P(kO), P(kM), P(kH)}).Op("getVariable").Push({I(1)}).Op("makeObject").Op("setVariable");
    a.Push({P(kO)}).Op("getVariable").Push({I(n), I(2), P(kSum)}).Op("callFunction");
    return a;
}

// run(n, m, a) with m = Math and a = [], r4 the turn and r5 the sum: each turn adds Math's results
// for the turn's numbers, pushes onto a and pops from it. Turn 20 puts Math.floor in Math.abs's place.
ActionAssembler NativesInPlace(int32_t n) {
    auto M = [](ActionAssembler& b, std::vector<PushItem> args, const char* method) {
        args.push_back(I(static_cast<int32_t>(args.size())));
        args.push_back(R(2));
        args.push_back(S(method));
        b.Push(args).Op("callMethod");
    };
    auto addToSum = [](ActionAssembler& b) { b.Push({R(5)}).Op("add").StoreRegister(5).Op("pop"); };
    ActionAssembler run;
    run.Push({I(0)}).StoreRegister(4).Op("pop").Push({I(0)}).StoreRegister(5).Op("pop");
    run.Label("loop").Push({R(4), R(1)}).Op("less").Op("not").If("end");
    run.Push({R(4), I(30)}).Op("subtract");  // an argument pushed apart from the call's operands
    run.Push({I(1), R(2), S("abs")}).Op("callMethod");
    addToSum(run);
    run.Push({R(4), I(5)}).Op("modulo");
    run.Push({I(2)});
    run.Push({I(2), R(2), S("pow")}).Op("callMethod");  // 2 ** (i % 5): the order tells
    addToSum(run);
    M(run, {S("12"), R(4)}, "max");
    addToSum(run);
    run.Push({R(4), I(4)}).Op("divide");
    run.Push({I(1), R(2), S("floor")}).Op("callMethod");
    addToSum(run);
    run.Push({R(4), PushItem::Double(-0.5)}).Op("multiply");
    run.Push({I(1), R(2), S("abs")}).Op("callMethod");  // a double's result pushed back as an argument
    run.Push({I(1), R(2), S("abs")}).Op("callMethod");
    addToSum(run);
    M(run, {}, "abs");
    run.Push({I(1), R(2), S("isNaN")}).Op("callMethod");
    addToSum(run);
    M(run, {I(1), I(2), I(3), I(4), I(5), I(6), I(7), I(8), I(9)}, "min");
    addToSum(run);
    run.Push({S("v")}).Op("getVariable");
    run.Push({I(1), R(2), S("abs")}).Op("callMethod");  // valueOf runs: only the general call may
    addToSum(run);
    // a.push(i, "x", m); a.pop() twice; the length push gave is added
    run.Push({R(2), S("x"), R(4), I(3), R(3), S("push")}).Op("callMethod");
    addToSum(run);
    run.Push({I(0), R(3), S("push")}).Op("callMethod").Op("pop");
    run.Push({I(0), R(3), S("pop")}).Op("callMethod").Op("typeOf").Op("pop");
    run.Push({I(0), R(3), S("pop")}).Op("callMethod").Op("pop");
    run.Push({R(4), I(20)}).Op("equals").Op("not").If("same");
    run.Push({R(2), S("abs"), R(2), S("floor")}).Op("getMember").Op("setMember");
    run.Label("same");
    run.Push({R(4)}).Op("increment").StoreRegister(4).Op("pop");
    run.Jump("loop").Label("end").Push({R(5)}).Op("return");
    ActionAssembler a;
    a.DefineFunction2("run", 6, 0x2A, {{1, "n"}, {2, "m"}, {3, "a"}}, run);
    a.Push({S("v"), I(0)}).Op("makeObject").Op("setVariable");
    a.Push({S("v")}).Op("getVariable").Push({S("valueOf"), S("nested")}).Op("getVariable").Op("setMember");
    a.Push({S("arr"), I(0)}).Op("makeArray").Op("setVariable");
    a.Push({S("arr")}).Op("getVariable").Push({S("push"), S("pushArray")}).Op("getVariable").Op("setMember");
    a.Push({S("arr")}).Op("getVariable").Push({S("pop"), S("popArray")}).Op("getVariable").Op("setMember");
    a.Push({S("arr")}).Op("getVariable").Push({S("Math")}).Op("getVariable").Push({I(n), I(3), S("run")}).Op("callFunction");
    return a;
}

// o = {}; o.name = function of the flags with registers r1..r(count - 1) pushed in turn.
void DefineRegisterDump(ActionAssembler& a, const char* name, uint16_t flags, uint8_t count) {
    ActionAssembler body;
    for (uint8_t r = 1; r < count; ++r) body.Push({R(r)}).Op("typeOf");
    body.Push({S("this")}).Op("getVariable").Op("typeOf");
    body.Push({S("arguments")}).Op("getVariable").Op("typeOf");
    body.Push({S("super")}).Op("getVariable").Op("typeOf");
    body.Push({I(2)}).Op("return");
    a.Push({S("o"), S(name)}).DefineFunction2("", count, flags, {{0, "p"}}, body).Op("setMember");
}

// c(n) = 2 c(n - 1) + 3n + 1 and c(0) = what the leaf gives: c(6) = 64 leaf + 423. Every level keeps
// 3n + 1 in r2 across its call and takes the result into r3, so a caller going on at the wrong record
// or with another frame's registers gives another number. The leaf, at the bottom of the chain, adds
// (the frames above it return bare) or does what makes them ordinary first: a variable read by name,
// a native run in place, a throw caught in the leaf or by the outermost caller, an older-form call.
struct BareChain {
    const char* name;
    const char* top;  // what c(6) leaves, from the formula
    std::function<void(ActionAssembler&, const std::function<PushItem(const char*)>&)> leaf;  // pushes c(0)'s value
    bool throwsOut = false;  // the leaf throws; top(n) catches it and leaves e + 100
};

using NameItem = std::function<PushItem(const char*)>;

std::vector<BareChain> BareChains() {
    auto callLeaf = [](const char* name) {
        return [name](ActionAssembler& b, const NameItem& N) { b.Push({I(0), N(name)}).Op("callFunction"); };
    };
    return {
        {"bare chain with an arithmetic leaf", "int:615",
         [](ActionAssembler& b, const NameItem&) { b.Push({R(2), I(2)}).Op("add"); }},
        {"bare chain met by a variable read", "int:743",
         [](ActionAssembler& b, const NameItem& N) { b.Push({N("v")}).Op("getVariable"); }},
        {"bare chain met by a native in place", "int:871",
         [](ActionAssembler& b, const NameItem& N) {
             b.Push({I(-7), I(1), N("Math")}).Op("getVariable").Push({N("abs")}).Op("callMethod");
         }},
        {"bare chain met by a throw caught at its foot", "int:999", callLeaf("catcher")},
        {"bare chain met by a throw caught above it", "int:109", callLeaf("thrower"), true},
        {"bare chain met by an older-form call", "int:1127", callLeaf("old")},
        // The frames below need their general form here: peek reads arguments.caller (c, tagged 4)
        // through the chain of frames.
        {"bare chain met by arguments.caller", "int:679", callLeaf("peek")},
        // closer keeps x = 5 in its locals object, which a closure it stores in _global captures;
        // the leaf calls the closure: x + 1.
        {"bare chain met by a closure over locals", "int:807", callLeaf("closer")},
        // within reads p = 2 through with (w).
        {"bare chain met by with", "int:551", callLeaf("within")},
    };
}

// The chain's program, calling c(depth) (or top(depth)); its names pushed from the constant pool,
// as compilers write them (the decoded form takes the pushes), or as text (the pushes run by their
// actions and the calls after them are the decoded form's).
ActionAssembler BareChainProgram(const BareChain& chain, int32_t depth, bool pooled = true) {
    static const std::vector<std::string> pool = {"c",    "v",      "Math",   "abs", "thrower", "catcher", "old",
                                                  "top",  "e",      "peek",   "arguments", "caller", "tag",
                                                  "closer", "x",    "kept",   "within", "w",   "p"};
    NameItem N = [pooled](const char* name) {
        for (uint16_t i = 0; i < pool.size(); ++i) {
            if (pooled && pool[i] == name) return PushItem::Constant(i);
        }
        return PushItem::String(name);
    };
    ActionAssembler c;
    c.Push({R(1), I(3)}).Op("multiply").Push({I(1)}).Op("add").StoreRegister(2).Op("pop");
    c.Push({R(1), I(1)}).Op("less").Op("not").If("deeper");
    chain.leaf(c, N);
    c.Op("return");
    c.Label("deeper").Push({R(1), I(1)}).Op("subtract").Push({I(1), N("c")}).Op("callFunction");
    c.StoreRegister(3).Op("pop").Push({R(3), I(2)}).Op("multiply").Push({R(2)}).Op("add").Op("return");
    ActionAssembler thrower, catcher, tryBody, catchBody, old, top, topTry, topCatch;
    thrower.Push({I(9)}).Op("throw");
    tryBody.Push({I(0), N("thrower")}).Op("callFunction").Op("pop");
    catchBody.Push({N("e")}).Op("getVariable").Op("return");
    catcher.Try(tryBody, &catchBody, nullptr, "e").Push({I(-1)}).Op("return");
    old.Push({I(11)}).Op("return");
    topTry.Push({R(1), I(1), N("c")}).Op("callFunction").Op("return");
    topCatch.Push({N("e")}).Op("getVariable").Push({I(100)}).Op("add").Op("return");
    top.Try(topTry, &topCatch, nullptr, "e").Push({I(-1)}).Op("return");
    ActionAssembler a;
    if (pooled) a.ConstantPool(pool);
    a.Push({N("v"), I(5)}).Op("setVariable");
    a.DefineFunction2("c", 4, 0x2A, {{1, "n"}}, c);
    a.DefineFunction2("thrower", 1, 0x2A, {}, thrower).DefineFunction2("catcher", 1, 0x2A, {}, catcher);
    a.DefineFunction("old", {}, old).DefineFunction2("top", 2, 0x2A, {{1, "n"}}, top);
    ActionAssembler peek, closer, inner, within, withBody;
    peek.Push({N("arguments")}).Op("getVariable").Push({N("caller")}).Op("getMember").Push({N("tag")}).Op("getMember");
    peek.Op("return");
    inner.Push({N("x")}).Op("getVariable").Push({I(1)}).Op("add").Op("return");
    closer.Push({N("x"), I(5)}).Op("defineLocal").Push({N("kept")}).DefineFunction("", {}, inner).Op("setVariable");
    closer.Push({I(0), N("kept")}).Op("callFunction").Op("return");
    withBody.Push({N("p")}).Op("getVariable").Op("return");
    within.Push({N("w")}).Op("getVariable").With(withBody).Push({I(-1)}).Op("return");
    a.DefineFunction("peek", {}, peek).DefineFunction("closer", {}, closer).DefineFunction("within", {}, within);
    a.Push({N("c")}).Op("getVariable").Push({N("tag"), I(4)}).Op("setMember");
    a.Push({N("w"), N("p"), I(2), I(1)}).Op("makeObject").Op("setVariable");
    a.Push({I(depth), I(1), N(chain.throwsOut ? "top" : "c")}).Op("callFunction");
    return a;
}

// Chains of older-form methods: m(n, self, g), its parameters also named, reads them as arguments[i]
// in place and calls self.m(n - 1, self, g) while n >= 1, so that every level may stay a light record;
// r(n) = 2 r(n - 1) + n and r(0) = what the leaf gives: r(6) = 64 leaf + 120. The leaf, at the
// bottom, reads or lets escape what the older form keeps in its frame: its parameters by name, this,
// super, names made at run time, arguments kept after the call, its parameter g called by name, a
// closure over its locals, with, a throw; the frames above it then need their general form.
struct OlderChain {
    const char* name;
    const char* top;  // what r(6) leaves, from the formula; null where only the agreement counts
    std::function<void(ActionAssembler&, const NameItem&)> leaf;  // pushes r(0)'s value
    bool throwsOut = false;  // the leaf throws; run catches it and leaves e + 100
    bool upTwo = false;      // m lies two prototypes above o (on q), not on o itself
};

std::vector<OlderChain> OlderChains() {
    return {
        // 3 arguments + 10: the whole chain stays light.
        {"older chain read in place", "int:952",
         [](ActionAssembler& b, const NameItem& N) {
             b.Push({N("arguments")}).Op("getVariable").Push({N("length")}).Op("getMember").Push({I(10)}).Op("add");
         }},
        {"older chain met by a parameter read by name", "int:1400",
         [](ActionAssembler& b, const NameItem& N) { b.Push({N("n")}).Op("getVariable").Push({I(20)}).Op("add"); }},
        {"older chain met by this", "int:376",
         [](ActionAssembler& b, const NameItem& N) { b.Push({N("this")}).Op("getVariable").Push({N("tag")}).Op("getMember"); }},
        // super needs the locals object built with its steps; k lies on o's prototype.
        {"older chain met by super", nullptr,
         [](ActionAssembler& b, const NameItem& N) {
             b.Push({N("super")}).Op("getVariable").Push({N("k")}).Op("getMember");
         }},
        // The same with m found two prototypes up: super then starts further up (k is 5 on p, 6 on q).
        {"older chain met by super two prototypes above", nullptr,
         [](ActionAssembler& b, const NameItem& N) {
             b.Push({N("super")}).Op("getVariable").Push({N("k")}).Op("getMember");
         },
         false, true},
        {"older chain two prototypes above met by this", "int:376",
         [](ActionAssembler& b, const NameItem& N) { b.Push({N("this")}).Op("getVariable").Push({N("tag")}).Op("getMember"); },
         false, true},
        // n read by a name made at run time (0), then n = 7 by such a name, read back: 7 + 40.
        {"older chain met by names made at run time", "int:3128",
         [](ActionAssembler& b, const NameItem& N) {
             b.Push({PushItem::String(""), N("n")}).Op("concatenate").Op("getVariable").Op("pop");
             b.Push({N("n"), PushItem::String("")}).Op("concatenate").Push({I(7)}).Op("setVariable");
             b.Push({N("n")}).Op("getVariable").Push({I(40)}).Op("add");
         }},
        // kept = arguments, read after a call that reads its own: 10 kept.length + kept[1].tag = 34.
        {"older chain met by arguments kept", "int:2296",
         [](ActionAssembler& b, const NameItem& N) {
             b.Push({N("kept"), N("arguments")}).Op("getVariable").Op("setVariable");
             b.Push({I(0), N("g")}).Op("callFunction").Op("pop");
             b.Push({N("kept")}).Op("getVariable").Push({N("length")}).Op("getMember").Push({I(10)}).Op("multiply");
             b.Push({N("kept")}).Op("getVariable").Push({I(1)}).Op("getMember").Push({N("tag")}).Op("getMember");
             b.Op("add");
         }},
        // g, a parameter, called by its name: 60.
        {"older chain met by a parameter called by name", "int:3960",
         [](ActionAssembler& b, const NameItem& N) { b.Push({I(0), N("g")}).Op("callFunction"); }},
        // inner reads n (0) through the locals it captured: 70. (Its definition gives m the locals object.)
        {"older chain met by a closure over its locals", "int:4600",
         [](ActionAssembler& b, const NameItem& N) {
             ActionAssembler inner;
             inner.Push({N("n")}).Op("getVariable").Push({I(70)}).Op("add").Op("return");
             b.Push({N("inner")}).DefineFunction("", {}, inner).Op("setVariable");
             b.Push({I(0), N("inner")}).Op("callFunction");
         }},
        // with (self) tag + 80: 84.
        {"older chain met by with", "int:5496",
         [](ActionAssembler& b, const NameItem& N) {
             ActionAssembler body;
             body.Push({N("tag")}).Op("getVariable").Push({I(80)}).Op("add").Op("return");
             b.Push({N("self")}).Op("getVariable").With(body).Push({I(-1)});
         }},
        {"older chain met by a throw caught above it", "int:109",
         [](ActionAssembler& b, const NameItem&) { b.Push({I(9)}).Op("throw"); }, true},
    };
}

// The chain's program: run(o) calls o.m(depth, o, g); names from the constant pool (the decoded form
// takes the pushes and the in-place reads of arguments) or as text (the pushes run by their actions).
// byName: every level reads n, self and g by their names rather than as arguments[i].
ActionAssembler OlderChainProgram(const OlderChain& chain, int32_t depth, bool pooled = true, bool byName = false) {
    static const std::vector<std::string> pool = {"m", "n", "self", "g", "o", "p", "k", "tag", "arguments", "length",
                                                  "this", "super", "kept", "inner", "run", "e", "__proto__", "q"};
    NameItem N = [pooled](const char* name) {
        for (uint16_t i = 0; i < pool.size(); ++i) {
            if (pooled && pool[i] == name) return PushItem::Constant(i);
        }
        return PushItem::String(name);
    };
    auto argument = [&N, byName](ActionAssembler& b, int32_t i) {
        static const char* const parameters[] = {"n", "self", "g"};
        if (byName) {
            b.Push({N(parameters[i])}).Op("getVariable");
        } else {
            b.Push({N("arguments")}).Op("getVariable").Push({I(i)}).Op("getMember");
        }
    };
    ActionAssembler m;
    argument(m, 0);
    m.Push({I(1)}).Op("less").Op("not").If("deeper");
    chain.leaf(m, N);
    m.Op("return");
    m.Label("deeper");
    argument(m, 2);
    argument(m, 1);
    argument(m, 0);
    m.Push({I(1)}).Op("subtract").Push({I(3)});
    argument(m, 1);
    m.Push({N("m")}).Op("callMethod").Push({I(2)}).Op("multiply");
    argument(m, 0);
    m.Op("add").Op("return");
    ActionAssembler call, caught, run, g;
    call.Push({N("g")}).Op("getVariable").Push({R(1), I(depth), I(3), R(1), N("m")}).Op("callMethod").Op("return");
    caught.Push({N("e")}).Op("getVariable").Push({I(100)}).Op("add").Op("return");
    if (chain.throwsOut) {
        run.Try(call, &caught, nullptr, "e").Push({I(-1)}).Op("return");
    } else {
        run.Raw(call.Build(false));
    }
    g.Push({I(60)}).Op("return");
    ActionAssembler a;
    if (pooled) a.ConstantPool(pool);
    a.DefineFunction2("g", 1, 0x2A, {}, g);
    a.Push({N("q"), N("k"), I(6), I(1)}).Op("makeObject").Op("setVariable");
    a.Push({N("p"), N("k"), I(5), N("__proto__"), N("q")}).Op("getVariable").Push({I(2)}).Op("makeObject");
    a.Op("setVariable");
    a.Push({N("o"), N("tag"), I(4), N("__proto__"), N("p")}).Op("getVariable").Push({I(2)}).Op("makeObject");
    a.Op("setVariable");
    a.Push({N(chain.upTwo ? "q" : "o")}).Op("getVariable").Push({N("m")});
    a.DefineFunction("", {"n", "self", "g"}, m).Op("setMember");
    a.DefineFunction2("run", 4, 0x2A, {{1, "o"}}, run);
    a.Push({N("o")}).Op("getVariable").Push({I(1), N("run")}).Op("callFunction");
    return a;
}

struct CallProgram {
    const char* name;
    std::vector<uint8_t> code;
    const char* top;  // what the run leaves on top of the stack, or null when only the agreement counts
    int topFrom = 6;  // the first version that leaves it
    bool everyWrap = false;  // also run with the time check falling at every few actions of the program
    int wrapsFrom = 0;       // the first version that runs the program far enough for those many checks
};

std::vector<CallProgram> CallPrograms() {
    std::vector<CallProgram> programs;
    auto add = [&](const char* name, ActionAssembler& a, const char* top) { programs.push_back({name, a.Build(), top}); };

    {  // recursion with registers
        ActionAssembler a;
        a.DefineFunction2("fib", 2, 0x2A, {{1, "n"}}, FibBody());
        a.Push({I(12), I(1), S("fib")}).Op("callFunction");
        add("fib with registers", a, "int:144");
    }
    {  // every operation of the decoded form, in frames entered in place
        ActionAssembler a = DecodedBodies(2000);
        add("decoded bodies", a, "int:2001000");
    }
    {  // a member read by a pooled name in a loop, its holder changed under it: own x deleted (the
       // prototype's is read), own x set again, then the prototype's changed (own x still wins)
        enum : uint16_t { kX, kO, kP, kRun, kProto };
        auto C = [](uint16_t n) { return PushItem::Constant(n); };
        ActionAssembler run;
        run.Push({I(0)}).StoreRegister(2).Op("pop").Push({I(0)}).StoreRegister(3).Op("pop");
        run.Label("loop").Push({R(2), I(8)}).Op("less").Op("not").If("end");
        run.Push({R(2), I(3)}).Op("equals").Op("not").If("kept");
        run.Push({R(1), C(kX)}).Op("deleteMember").Op("pop").Label("kept");
        run.Push({R(2), I(5)}).Op("equals").Op("not").If("own");
        run.Push({R(1), C(kX), I(10)}).Op("setMember").Label("own");
        run.Push({R(2), I(7)}).Op("equals").Op("not").If("read");
        run.Push({C(kP)}).Op("getVariable").Push({C(kX), I(1000)}).Op("setMember").Label("read");
        run.Push({R(1), C(kX)}).Op("getMember").Push({R(3)}).Op("add").StoreRegister(3).Op("pop");
        run.Push({R(2)}).Op("increment").StoreRegister(2).Op("pop").Jump("loop");
        run.Label("end").Push({R(3)}).Op("return");
        ActionAssembler a;
        a.ConstantPool({"x", "o", "p", "run", "__proto__"});
        a.DefineFunction2("run", 4, 0x2A, {{1, "o"}}, run);
        a.Push({C(kP), C(kX), I(100), I(1)}).Op("makeObject").Op("setVariable");
        a.Push({C(kO), C(kX), I(1), C(kProto), C(kP)}).Op("getVariable").Push({I(2)}).Op("makeObject").Op("setVariable");
        a.Push({C(kO)}).Op("getVariable").Push({I(1), C(kRun)}).Op("callFunction");
        add("member reads by a pooled name", a, "int:233");  // 1 + 1 + 1 + 100 + 100 + 10 + 10 + 10
    }
    {  // members of numbers the arithmetic made, read by pooled names straight after it: the decoded form
       // keeps 3.75 and 2.75 unboxed on the stack, and each read must meet the number (boxed first), not
       // its empty slot, and leave a value that is no kept number.
       // typeof (x * 1.5).constructor + ((x + 0.25).constructor === Number) with x = 2.5: the harness's
       // _global has Number, so both reads find it (an empty slot would give "undefined" and false).
        enum : uint16_t { kConstructor, kNumber, kF };
        auto C = [](uint16_t n) { return PushItem::Constant(n); };
        ActionAssembler f;
        f.Push({R(1), PushItem::Double(1.5)}).Op("multiply").Push({C(kConstructor)}).Op("getMember").Op("typeOf");
        f.Push({R(1), PushItem::Double(0.25)}).Op("add").Push({C(kConstructor)}).Op("getMember");
        f.Push({C(kNumber)}).Op("getVariable").Op("strictEquals").Op("add").Op("return");
        ActionAssembler a;
        a.ConstantPool({"constructor", "Number", "f"});
        a.DefineFunction2("f", 2, 0x2A, {{1, "x"}}, f);
        a.Push({PushItem::Double(2.5), I(1), C(kF)}).Op("callFunction");
        add("members of numbers kept unboxed", a, "string:functiontrue");
    }
    {  // a callee defined under another constant pool, called bare from f (the site learns at f's first
       // call, so the second call enters g as a light record): f reads its own pool after each return.
       // g() returns its pool's entry 0, f() = g() + its own entry 0; f() + f()
        auto C = [](uint16_t n) { return PushItem::Constant(n); };
        ActionAssembler g;
        g.Push({C(0)}).Op("return");
        ActionAssembler f;
        f.Push({I(0), C(1)}).Op("callFunction").Push({C(0)}).Op("add").Op("return");
        ActionAssembler a;
        a.ConstantPool({"gee", "g"});
        a.DefineFunction2("g", 1, 0x2A, {}, g);
        a.ConstantPool({"eff", "g", "f"});
        a.DefineFunction2("f", 1, 0x2A, {}, f);
        a.Push({I(0), C(2)}).Op("callFunction").Push({I(0), C(2)}).Op("callFunction").Op("add");
        add("a callee of another constant pool", a, "string:geeeffgeeeff");
    }
    {  // String's methods on a primitive string, each record called again and again
        ActionAssembler body;
        body.Push({S("")}).StoreRegister(2).Op("pop").Push({I(0)}).StoreRegister(3).Op("pop");
        body.Label("loop").Push({R(3), I(3)}).Op("less").Op("not").If("end");
        body.Push({R(2), S("|")}).Op("add");
        body.Push({I(1), I(1), R(1), S("charAt")}).Op("callMethod").Op("add");
        body.Push({I(2), I(1), I(2), R(1), S("substr")}).Op("callMethod").Op("add");
        body.Push({S("c"), I(1), R(1), S("indexOf")}).Op("callMethod").Op("add");
        body.Push({I(0), I(1), R(1), S("charCodeAt")}).Op("callMethod").Op("add");
        body.Push({I(4), I(2), I(2), R(1), S("slice")}).Op("callMethod").Op("add");
        body.Push({I(1), I(3), I(2), R(1), S("substring")}).Op("callMethod").Op("add");
        body.Push({S("b"), I(1), R(1), S("lastIndexOf")}).Op("callMethod").Op("add");
        body.Push({I(0), R(1), S("toUpperCase")}).Op("callMethod").Op("add");
        body.Push({I(0), R(1), S("valueOf")}).Op("callMethod").Op("add");
        body.Push({R(3), S("-"), I(2), R(1), S("concat")}).Op("callMethod").Op("add");
        body.Push({S("c"), I(1), R(1), S("split")}).Op("callMethod").Push({I(1)}).Op("getMember").Op("add");
        body.StoreRegister(2).Op("pop").Push({R(3)}).Op("increment").StoreRegister(3).Op("pop").Jump("loop");
        body.Label("end").Push({R(2)}).Op("return");
        ActionAssembler a;
        a.DefineFunction2("run", 4, 0x2A, {{1, "s"}}, body);
        a.Push({S("abcde"), I(1), S("run")}).Op("callFunction");
        // b, bc, 2, 97, cd, bc, 1, ABCDE, abcde, abcde-0 (then -1, -2), de
        add("string methods on a primitive", a,
            "string:|bbc297cdbc1ABCDEabcdeabcde-0de|bbc297cdbc1ABCDEabcdeabcde-1de|bbc297cdbc1ABCDEabcdeabcde-2de");
    }
    {  // the same records while what the wrapper of the string would meet changes under them: an
       // empty string (its wrapper converts through toString), String.prototype's toString and charAt
       // replaced by script, its charCodeAt deleted, then String given another prototype
        ActionAssembler step;
        step.Push({R(2), S("|")}).Op("add");
        step.Push({I(1), I(1), R(1), S("charAt")}).Op("callMethod").Op("add");
        step.Push({I(0), I(1), S(""), S("charAt")}).Op("callMethod").Op("add");
        step.Push({I(5), I(1), R(1), S("charCodeAt")}).Op("callMethod").Op("add");
        step.Push({S("2"), I(1), R(1), S("substr")}).Op("callMethod").Op("add");
        step.StoreRegister(2).Op("pop");
        ActionAssembler body;
        body.Push({S("")}).StoreRegister(2).Op("pop").Push({I(0)}).StoreRegister(3).Op("pop");
        body.Label("loop").Push({R(3), I(6)}).Op("less").Op("not").If("end");
        body.Raw(step.Build(false));
        auto change = [&](int at, const char* label, ActionAssembler& what) {
            body.Push({R(3), I(at)}).Op("equals").Op("not").If(label).Raw(what.Build(false)).Label(label);
        };
        ActionAssembler toStringFunction, charAtFunction, deleted;
        toStringFunction.Push({S("T")}).Op("return");
        charAtFunction.Push({S("X")}).Op("return");
        ActionAssembler prototypeOf;
        prototypeOf.Push({S("String")}).Op("getVariable").Push({S("prototype")}).Op("getMember");
        ActionAssembler setToString, setCharAt;
        setToString.Raw(prototypeOf.Build(false)).Push({S("toString")}).DefineFunction("", {}, toStringFunction).Op("setMember");
        setCharAt.Raw(prototypeOf.Build(false)).Push({S("charAt")}).DefineFunction("", {}, charAtFunction).Op("setMember");
        deleted.Raw(prototypeOf.Build(false)).Push({S("charCodeAt")}).Op("deleteMember").Op("pop");

        change(1, "c1", setToString);
        change(2, "c2", deleted);
        change(3, "c3", setCharAt);
        ActionAssembler otherPrototype;
        otherPrototype.Push({S("String")}).Op("getVariable").Push({S("prototype"), I(0)}).Op("makeObject").Op("setMember");
        change(4, "c4", otherPrototype);
        body.Push({R(3)}).Op("increment").StoreRegister(3).Op("pop").Jump("loop");
        body.Label("end").Push({R(2)}).Op("return");
        ActionAssembler a;
        a.DefineFunction2("run", 4, 0x2A, {{1, "s"}}, body);
        a.Push({S("abcdef"), I(1), S("run")}).Op("callFunction");
        add("string methods while the wrapper changes", a, nullptr);
    }
    {  // the same records while what lies beyond String.prototype and _global's String change between
       // runs: a new global (the remembered entry moves nothing), a setter of "length" on the
       // prototype's prototype, which the wrapper's constructor runs (its entry already watched: no
       // shape or mark changes), then _global.String replaced by a script function
        ActionAssembler body;
        body.Push({S("")}).StoreRegister(2).Op("pop").Push({I(0)}).StoreRegister(3).Op("pop");
        body.Label("loop").Push({R(3), I(2)}).Op("less").Op("not").If("end");
        body.Push({R(2), S("|")}).Op("add");
        body.Push({I(1), I(1), R(1), S("charCodeAt")}).Op("callMethod").Op("add");
        body.Push({I(2), I(1), R(1), S("charAt")}).Op("callMethod").Op("add");
        body.Push({S("count")}).Op("getVariable").Op("add");
        body.StoreRegister(2).Op("pop");
        body.Push({R(3)}).Op("increment").StoreRegister(3).Op("pop").Jump("loop");
        body.Label("end").Push({R(2)}).Op("return");
        ActionAssembler setter, getter, watcher;
        setter.Push({S("count"), S("count")}).Op("getVariable").Push({I(1)}).Op("add").Op("setVariable");
        getter.Push({I(7)}).Op("return");
        watcher.Push({R(3)}).Op("return");
        ActionAssembler a;
        a.Push({S("count"), I(0)}).Op("setVariable");
        a.Push({S("acc"), S("length"), I(0), I(1)}).Op("makeObject").Op("setVariable");
        a.Push({S("acc")}).Op("getVariable").Push({S("watch"), S("watchObject")}).Op("getVariable").Op("setMember");
        a.Push({S("acc")}).Op("getVariable").Push({S("addProperty"), S("addPropertyObject")}).Op("getVariable").Op("setMember");
        a.Push({S("String")}).Op("getVariable").Push({S("prototype")}).Op("getMember");
        a.Push({S("__proto__"), S("acc")}).Op("getVariable").Op("setMember");
        a.DefineFunction2("", 4, 0x2A, {{1, "n"}, {2, "old"}, {3, "v"}}, watcher);
        a.Push({S("length"), I(2), S("acc")}).Op("getVariable").Push({S("watch")}).Op("callMethod").Op("pop");
        a.DefineFunction2("run", 4, 0x2A, {{1, "s"}}, body);
        a.Push({S("out"), S("")}).Op("setVariable");
        a.Push({S("original"), S("String")}).Op("getVariable").Op("setVariable");
        auto run = [&] {
            a.Push({S("out"), S("out")}).Op("getVariable");
            a.Push({S("abcdef"), I(1), S("run")}).Op("callFunction").Op("add").Op("setVariable");
        };
        run();
        a.Push({I(1), S("fresh"), I(2), S("setGlobal")}).Op("callFunction").Op("pop");
        run();
        a.Push({S("twice")}).Op("getVariable").Push({S("String"), I(2), S("setGlobal")}).Op("callFunction").Op("pop");
        run();
        a.Push({S("original")}).Op("getVariable").Push({S("String"), I(2), S("setGlobal")}).Op("callFunction").Op("pop");
        run();
        a.Push({S("setter")}).DefineFunction("", {"v"}, setter).Op("setVariable");
        a.Push({S("getter")}).DefineFunction("", {}, getter).Op("setVariable");
        a.Push({S("setter")}).Op("getVariable").Push({S("getter")}).Op("getVariable");
        a.Push({S("length"), I(3), S("acc")}).Op("getVariable").Push({S("addProperty")}).Op("callMethod").Op("pop");
        run();
        a.Push({S("out")}).Op("getVariable");
        // From 7 an undefined added to a string writes "undefined".
        add("string methods while String and its chain change", a,
            "string:|98c0|98c0|98c0|98c0|undefinedundefined0|undefinedundefined0|98c0|98c0|98c2|98c4");
        programs.back().topFrom = 7;
    }
    {  // push and pop from a prototype two arrays share, each record meeting both receivers, while an
       // own push shadows the prototype's on one, the prototype's pop is replaced, and one array takes
       // another prototype
        ActionAssembler body;
        body.Push({I(0)}).StoreRegister(4).Op("pop").Push({I(0)}).StoreRegister(5).Op("pop");
        body.Label("loop").Push({R(4), I(9)}).Op("less").Op("not").If("end");
        body.Push({R(4), I(2)}).Op("modulo").If("second");
        body.Push({R(1)}).StoreRegister(3).Op("pop").Jump("chosen");
        body.Label("second").Push({R(2)}).StoreRegister(3).Op("pop").Label("chosen");
        body.Push({R(4), S("x"), I(2), R(3), S("push")}).Op("callMethod").Push({R(5)}).Op("add").StoreRegister(5).Op("pop");
        body.Push({I(0), R(3), S("pop")}).Op("callMethod").Push({R(5)}).Op("add").StoreRegister(5).Op("pop");
        body.Push({R(4), I(1), R(1), S("push")}).Op("callMethod").Push({R(5)}).Op("add").StoreRegister(5).Op("pop");
        auto change = [&](int at, const char* label, ActionAssembler& what) {
            body.Push({R(4), I(at)}).Op("equals").Op("not").If(label).Raw(what.Build(false)).Label(label);
        };
        ActionAssembler ownPush, hundred, newPop, thousand, otherProto;
        hundred.Push({I(100)}).Op("return");
        ownPush.Push({R(2), S("push")}).DefineFunction("", {}, hundred).Op("setMember");
        thousand.Push({I(1000)}).Op("return");
        newPop.Push({S("proto")}).Op("getVariable").Push({S("pop")}).DefineFunction("", {}, thousand).Op("setMember");
        ActionAssembler seven;
        seven.Push({I(7)}).Op("return");
        otherProto.Push({R(1), S("__proto__"), S("push")}).DefineFunction("", {}, seven);
        otherProto.Push({S("pop"), S("popArray")}).Op("getVariable").Push({I(2)}).Op("makeObject").Op("setMember");
        change(3, "c3", ownPush);
        change(5, "c5", newPop);
        change(6, "c6", otherProto);
        body.Push({R(4)}).Op("increment").StoreRegister(4).Op("pop").Jump("loop");
        body.Label("end").Push({R(5)}).Op("return");
        ActionAssembler a;
        a.Push({S("proto"), S("push"), S("pushArray")}).Op("getVariable");
        a.Push({S("pop"), S("popArray")}).Op("getVariable").Push({I(2)}).Op("makeObject").Op("setVariable");
        for (const char* name : {"a", "b"}) {
            a.Push({S(name), I(0)}).Op("makeArray").Op("setVariable");
            a.Push({S(name)}).Op("getVariable").Push({S("__proto__"), S("proto")}).Op("getVariable").Op("setMember");
        }
        a.DefineFunction2("run", 6, 0x2A, {{1, "a"}, {2, "b"}}, body);
        a.Push({S("b")}).Op("getVariable").Push({S("a")}).Op("getVariable").Push({I(2), S("run")}).Op("callFunction");
        add("push and pop shared by two arrays", a, nullptr);
    }
    {  // one method record meeting four instances of a class in turn, the method calling super's: an
       // instance given its own method, an instance given another class, one gaining a member (its own
       // entries change under the record), and, between two runs, the instances' class given its own
       // method (a new entry on an object between the receivers and the holder: only its shape tells)
        ActionAssembler body;
        body.Push({R(5)}).StoreRegister(3).Op("pop").Push({I(0)}).StoreRegister(4).Op("pop");
        body.Label("loop").Push({R(3), R(6)}).Op("less").Op("not").If("end");
        body.Push({R(1), R(3), I(4)}).Op("modulo").Op("getMember").StoreRegister(2).Op("pop");
        body.Push({R(3), I(1), R(2), S("m")}).Op("callMethod").Push({R(4)}).Op("add").StoreRegister(4).Op("pop");
        // A second record meets only the first and last instances, which keep their class throughout.
        body.Push({R(3), I(1), R(1), R(3), I(2)}).Op("modulo").Push({I(3)}).Op("multiply").Op("getMember");
        body.Push({S("m")}).Op("callMethod").Push({R(4)}).Op("add").StoreRegister(4).Op("pop");
        auto change = [&](int at, const char* label, ActionAssembler& what) {
            body.Push({R(3), I(at)}).Op("equals").Op("not").If(label).Raw(what.Build(false)).Label(label);
        };
        ActionAssembler own, ownBody, replaced, replacedBody, otherClass, grown;
        ownBody.Push({I(1000)}).Op("return");
        own.Push({R(1), I(1)}).Op("getMember").Push({S("m")}).DefineFunction("", {}, ownBody).Op("setMember");
        replacedBody.Push({I(100000)}).Op("return");
        replaced.Push({S("B2")}).Op("getVariable").Push({S("m")}).DefineFunction("", {}, replacedBody).Op("setMember");
        otherClass.Push({R(1), I(2)}).Op("getMember").Push({S("__proto__"), S("A")}).Op("getVariable");
        otherClass.Push({S("prototype")}).Op("getMember").Op("setMember");
        grown.Push({R(1), I(3)}).Op("getMember").Push({S("extra"), R(3)}).Op("setMember");
        change(5, "c5", grown);
        change(6, "c6", own);
        change(9, "c9", otherClass);
        body.Push({R(3)}).Op("increment").StoreRegister(3).Op("pop").Jump("loop");
        body.Label("end").Push({R(4)}).Op("return");
        // A.prototype.m(x) = x * 10 + this.k; B.prototype.m(x) = super.m(x) + 1, B's prototype A's. The
        // array's first instance is the last made (k = 4).
        ActionAssembler am, bm, constructor;
        am.Push({R(2), I(10)}).Op("multiply").Push({R(1), S("k")}).Op("getMember").Op("add").Op("return");
        bm.Push({R(2), I(1), R(1), S("m")}).Op("callMethod").Push({I(1)}).Op("add").Op("return");
        ActionAssembler a;
        a.Push({S("A")}).DefineFunction("", {}, constructor).Op("setVariable");
        a.Push({S("B")}).DefineFunction("", {}, constructor).Op("setVariable");
        a.Push({S("A")}).Op("getVariable").Push({S("prototype"), I(0)}).Op("makeObject").Op("setMember");
        a.Push({S("B")}).Op("getVariable").Push({S("prototype"), S("__proto__"), S("A")}).Op("getVariable");
        a.Push({S("prototype")}).Op("getMember").Push({I(1)}).Op("makeObject").Op("setMember");
        a.Push({S("A")}).Op("getVariable").Push({S("prototype")}).Op("getMember");
        a.Push({S("m")}).DefineFunction2("", 3, 0x29, {{2, "x"}}, am).Op("setMember");  // this in r1
        a.Push({S("B")}).Op("getVariable").Push({S("prototype")}).Op("getMember");
        a.Push({S("m")}).DefineFunction2("", 3, 0x1A, {{2, "x"}}, bm).Op("setMember");  // super in r1
        // The instances' class B2 adds nothing to B (until it is given its own m).
        a.Push({S("B2"), S("__proto__"), S("B")}).Op("getVariable").Push({S("prototype")}).Op("getMember");
        a.Push({I(1)}).Op("makeObject").Op("setVariable");
        for (int k = 0; k < 4; ++k) a.Push({S("k"), I(k + 1), S("__proto__"), S("B2")}).Op("getVariable").Push({I(2)}).Op("makeObject");
        a.Push({I(4)}).Op("makeArray").StoreRegister(1).Op("pop");
        // Turns 0 to 12, then B2 given its own m between two runs (the records keep their memory), then
        // turns 13 to 15.
        a.DefineFunction2("run", 7, 0x2A, {{1, "list"}, {5, "from"}, {6, "to"}}, body);
        a.Push({I(13), I(0), R(1), I(3), S("run")}).Op("callFunction");
        a.Raw(replaced.Build(false));
        a.Push({I(16), I(13), R(1), I(3), S("run")}).Op("callFunction").Op("add");
        // Below 7 a method's super is not counted from the holder the lookup reports.
        add("one method record meeting four instances", a, "int:403701");
        programs.back().topFrom = 7;
    }
    {  // recursion 200 deep by a pooled name, far more frames than one run of the decoded form enters
        ActionAssembler down;
        down.Push({R(1), I(1)}).Op("less").If("base");
        down.Push({R(1), I(1)}).Op("subtract").Push({I(1), PushItem::Constant(0)}).Op("callFunction");
        down.Push({R(1)}).Op("add").Op("return").Label("base").Push({I(0)}).Op("return");
        ActionAssembler a;
        a.ConstantPool({"down"}).DefineFunction2("down", 2, 0x2A, {{1, "n"}}, down);
        a.Push({I(200), I(1), S("down")}).Op("callFunction");
        add("deep recursion", a, "int:20100");
    }
    {  // recursion by name, with a locals object and an arguments object
        ActionAssembler body;
        body.Push({S("n")}).Op("getVariable").Push({I(2)}).Op("less").Op("not").If("recurse");
        body.Push({S("arguments")}).Op("getVariable").Push({I(0)}).Op("getMember").Op("return");
        body.Label("recurse");
        body.Push({S("n")}).Op("getVariable").Push({I(1)}).Op("subtract").Push({I(1), S("fib")}).Op("callFunction");
        body.Push({S("n")}).Op("getVariable").Push({I(2)}).Op("subtract").Push({I(1), S("fib")}).Op("callFunction");
        body.Op("add").Op("return");
        ActionAssembler a;
        a.DefineFunction("fib", {"n"}, body);
        a.Push({I(10), I(1), S("fib")}).Op("callFunction");
        add("fib by name", a, "int:55");
    }
    {  // every register flag, then every suppression, called as a method
        ActionAssembler a;
        a.Push({S("o"), I(0)}).Op("makeObject").Op("setVariable");
        DefineRegisterDump(a, "all", 0x1D5, 8);  // this, arguments, super, _root, _parent, _global preloaded
        DefineRegisterDump(a, "none", 0x2A, 2);
        DefineRegisterDump(a, "plain", 0x00, 2);
        DefineRegisterDump(a, "few", 0x1D5, 3);  // more preloads than registers
        for (const char* m : {"all", "none", "plain", "few"}) {
            a.Push({I(7), I(1), S("o")}).Op("getVariable").Push({S(m)}).Op("callMethod");
        }
        add("register flags", a, nullptr);
    }
    {  // a throw crossing two frames run in place, caught by the outer code; the finally of the middle one runs
        ActionAssembler g;
        g.Push({S("deep")}).Op("throw");
        ActionAssembler tryBody, finallyBody, catchBody, outerTry;
        tryBody.Push({I(0), S("g")}).Op("callFunction").Op("pop");
        finallyBody.Push({S("log"), S("log")}).Op("getVariable").Push({S("f")}).Op("add").Op("setVariable");
        ActionAssembler f;
        f.Try(tryBody, nullptr, &finallyBody, "");
        f.Push({I(1)}).Op("return");
        outerTry.Push({I(0), S("f")}).Op("callFunction").Op("pop");
        catchBody.Push({S("log"), S("log")}).Op("getVariable").Push({S("e")}).Op("getVariable").Op("add").Op("setVariable");
        ActionAssembler a;
        a.Push({S("log"), S("")}).Op("setVariable");
        a.DefineFunction2("g", 1, 0x2A, {}, g).DefineFunction2("f", 1, 0x2A, {}, f);
        a.Try(outerTry, &catchBody, nullptr, "e");
        a.Push({S("log")}).Op("getVariable");
        add("throw through calls", a, "string:fdeep");
    }
    {  // return inside try with a finally; throw inside a finally; a function falling off its end
        ActionAssembler tryBody, finallyBody, throwingFinally, f, g, h, catchBody, outerTry;
        tryBody.Push({I(1)}).Op("return");
        finallyBody.Push({S("done"), I(5)}).Op("setVariable");
        f.Try(tryBody, nullptr, &finallyBody, "");
        throwingFinally.Push({S("fromFinally")}).Op("throw");
        g.Try(tryBody, nullptr, &throwingFinally, "");
        h.Push({I(3)}).Op("pop");
        outerTry.Push({I(0), S("g")}).Op("callFunction");
        catchBody.Push({S("e")}).Op("getVariable");
        ActionAssembler a;
        a.DefineFunction2("f", 1, 0x2A, {}, f).DefineFunction2("g", 1, 0x2A, {}, g).DefineFunction("h", {}, h);
        a.Push({I(0), S("f")}).Op("callFunction").Push({S("done")}).Op("getVariable");
        a.Try(outerTry, &catchBody, nullptr, "e");
        a.Push({I(0), S("h")}).Op("callFunction").Op("typeOf");
        add("try and finally in calls", a, "name:undefined");
    }
    {  // recursion past the limit aborts the scripts
        ActionAssembler body;
        body.Push({I(0), S("r")}).Op("callFunction").Op("return");
        ActionAssembler a;
        a.DefineFunction2("r", 1, 0x2A, {}, body).Push({I(0), S("r")}).Op("callFunction");
        add("recursion limit", a, nullptr);
    }
    {  // natives called from a function run in place, one of them running byte code in a nested run
        ActionAssembler body;
        body.Push({R(1), I(1), S("twice")}).Op("callFunction").Push({I(0), S("nested")}).Op("callFunction").Op("add");
        body.Push({R(1), I(1), S("g")}).Op("callFunction").Op("add").Op("return");
        ActionAssembler g;
        g.Push({R(1), I(1)}).Op("add").Op("return");
        ActionAssembler a;
        a.DefineFunction2("f", 2, 0x2A, {{1, "x"}}, body).DefineFunction2("g", 2, 0x2A, {{1, "x"}}, g);
        a.Push({I(4), I(1), S("f")}).Op("callFunction");
        add("natives", a, "int:28");  // 8 + 15 + 5
    }
    {  // a callee redefined between calls of one call site
        ActionAssembler one, two, loop;
        one.Push({I(1)}).Op("return");
        two.Push({I(2)}).Op("return");
        ActionAssembler a;
        a.Push({S("f")}).DefineFunction2("", 1, 0x2A, {}, one).Op("setVariable");
        a.PushInt(0).StoreRegister(1).Op("pop").PushInt(0).StoreRegister(2).Op("pop");
        a.Label("top").Push({R(1), I(4)}).Op("less").Op("not").If("done");
        a.Push({I(0), S("f")}).Op("callFunction").Push({R(2)}).Op("add").StoreRegister(2).Op("pop");
        a.Push({R(1), I(1)}).Op("equals").Op("not").If("next");
        a.Push({S("f")}).DefineFunction2("", 1, 0x2A, {}, two).Op("setVariable");
        a.Label("next").Push({R(1), I(1)}).Op("add").StoreRegister(1).Op("pop").Jump("top");
        a.Label("done").Push({R(2)});
        add("callee redefined", a, "int:6");  // 1 + 1 + 2 + 2
    }
    {  // construction and methods: new C(5).v, a method reading this, a constructor returning a value
        ActionAssembler ctor, get;
        ctor.Push({S("this")}).Op("getVariable").Push({S("v"), S("x")}).Op("getVariable").Op("setMember");
        get.Push({S("this")}).Op("getVariable").Push({S("v")}).Op("getMember").Op("return");
        ActionAssembler returning;
        returning.Push({I(9)}).Op("return");
        ActionAssembler a;
        a.DefineFunction("C", {"x"}, ctor).DefineFunction("R", {}, returning);
        a.Push({S("C")}).Op("getVariable").Push({S("prototype")}).Op("getMember").Push({S("get")});
        a.DefineFunction("", {}, get).Op("setMember");
        a.Push({S("made"), I(5), I(1), S("C")}).Op("new").Op("setVariable");
        a.Push({I(0), S("made")}).Op("getVariable").Push({S("get")}).Op("callMethod");
        a.Push({I(0), S("R")}).Op("new").Op("typeOf");
        a.Push({S("made")}).Op("getVariable").Push({S("C")}).Op("getVariable").Op("instanceOf");
        add("construction", a, "word:00000032");  // true
    }
    {  // super in a method found two prototypes up: the second call finds the method through a
       // remembered path and must still know the prototype it was found above, or super, which stands
       // for the class above A (where no name is), reads A's name
        ActionAssembler empty, nameA, nameB, up;
        nameA.Push({S("a")}).Op("return");
        nameB.Push({S("b")}).Op("return");
        up.Push({S("U"), I(0), S("super")}).Op("getVariable").Push({S("name")}).Op("callMethod").Op("add").Op("return");
        // Without an arguments object: defining its accessor would make every remembered path stale.
        auto method = [](ActionAssembler& a, const char* cls, const char* name, const ActionAssembler& body) {
            a.Push({S(cls)}).Op("getVariable").Push({S("prototype")}).Op("getMember").Push({S(name)});
            a.DefineFunction2("", 1, 0x08, {}, body).Op("setMember");
        };
        ActionAssembler a;
        a.DefineFunction("A", {}, empty).DefineFunction("B", {}, empty);
        method(a, "A", "name", nameA);
        method(a, "A", "up", up);
        a.Push({S("B")}).Op("getVariable").Push({S("A")}).Op("getVariable").Op("extends");
        method(a, "B", "name", nameB);
        a.Push({S("obj"), I(0), S("B")}).Op("new").Op("setVariable");
        for (int i = 0; i < 2; ++i) a.Push({I(0), S("obj")}).Op("getVariable").Push({S("up")}).Op("callMethod");
        a.Op("add");
        programs.push_back({"super through a remembered method", a.Build(), "string:UundefinedUundefined", 7});
    }
    {  // this of a function found by name in the object of a with block: the scope it was found in,
       // the second time through a remembered path
        ActionAssembler self, withBody;
        self.Push({S("this")}).Op("getVariable").Op("return");
        for (int i = 0; i < 2; ++i) {
            withBody.Push({I(0), S("g")}).Op("callFunction").Push({S("o")}).Op("getVariable").Op("strictEquals");
        }
        withBody.Op("and");
        ActionAssembler a;
        a.Push({S("o"), I(0)}).Op("makeObject").Op("setVariable");
        a.Push({S("o")}).Op("getVariable").Push({S("g")}).DefineFunction2("", 1, 0x08, {}, self).Op("setMember");
        a.Push({S("o")}).Op("getVariable").With(withBody);
        programs.push_back({"this of a remembered variable", a.Build(), "word:00000032"});  // true
    }
    {  // a closure that outlives its frame, called inside a with block of the caller
        ActionAssembler inc, make, withBody;
        inc.Push({S("n"), S("n")}).Op("getVariable").Op("increment").Op("setVariable").Push({S("n")}).Op("getVariable").Op("return");
        make.Push({S("n"), I(0)}).Op("defineLocal").DefineFunction("", {}, inc).Op("return");
        withBody.Push({I(0), S("counter")}).Op("callFunction").Op("pop").Push({S("w")}).Op("getVariable");
        ActionAssembler a;
        a.DefineFunction("make", {}, make);
        a.Push({S("counter"), I(0), S("make")}).Op("callFunction").Op("setVariable");
        a.Push({S("w"), I(1), I(1)}).Op("makeObject").Op("pop");
        a.Push({S("o"), S("w"), I(3), I(1)}).Op("makeObject").Op("setVariable");
        a.Push({S("o")}).Op("getVariable").With(withBody);
        a.Push({I(0), S("counter")}).Op("callFunction");
        add("closure and with", a, "int:2");
    }
    {  // a method with an arguments object, found two prototypes up through a remembered path, while a
       // member it reads and then the method itself are added between: 3 * (10 + 1) + (20 + 5) + 2 * 100
        ActionAssembler m, shadow;
        m.Push({S("arguments")}).Op("getVariable").Push({I(0)}).Op("getMember");
        m.Push({S("this")}).Op("getVariable").Push({S("k")}).Op("getMember").Op("add").Op("return");
        shadow.Push({S("arguments")}).Op("getVariable").Push({S("length")}).Op("getMember").Push({I(100)});
        shadow.Op("multiply").Op("return");
        ActionAssembler a;
        for (const char* o : {"P", "Q", "O"}) a.Push({S(o), I(0)}).Op("makeObject").Op("setVariable");
        a.Push({S("P")}).Op("getVariable").Push({S("k"), I(1)}).Op("setMember");
        a.Push({S("P")}).Op("getVariable").Push({S("m")}).DefineFunction("", {}, m).Op("setMember");
        a.Push({S("Q")}).Op("getVariable").Push({S("__proto__"), S("P")}).Op("getVariable").Op("setMember");
        a.Push({S("O")}).Op("getVariable").Push({S("__proto__"), S("Q")}).Op("getVariable").Op("setMember");
        a.PushInt(0);
        auto call = [&a](std::vector<PushItem> args) {
            std::vector<PushItem> push(args.rbegin(), args.rend());
            push.push_back(I(static_cast<int32_t>(args.size())));
            a.Push(push).Push({S("O")}).Op("getVariable").Push({S("m")}).Op("callMethod").Op("add");
        };
        for (int i = 0; i < 3; ++i) call({I(10)});
        a.Push({S("Q")}).Op("getVariable").Push({S("k"), I(5)}).Op("setMember");
        call({I(20)});
        a.Push({S("Q")}).Op("getVariable").Push({S("m")}).DefineFunction("", {}, shadow).Op("setMember");
        call({I(1), I(2)});
        add("arguments through a remembered method", a, "int:258");
    }
    {  // a call's locals kept past the call (g's "this" is the locals it was found in), then their
       // "arguments" read, enumerated, written and deleted from the top level: the accessor is defined
       // when first found one way and with the locals the other
        ActionAssembler outer;
        outer.DefineFunction("g", {}, ActionAssembler().Push({S("this")}).Op("getVariable").Op("return"));
        outer.Push({I(0), S("g")}).Op("callFunction").Op("return");
        ActionAssembler a;
        a.DefineFunction("outer", {"a", "b"}, outer);
        a.Push({S("L"), I(2), I(1), I(2), S("outer")}).Op("callFunction").Op("setVariable");
        auto kept = [&a] { a.Push({S("L")}).Op("getVariable"); };
        kept();
        a.Op("enumerateObject");
        kept();
        a.Push({S("arguments")}).Op("getMember").Push({S("length")}).Op("getMember");
        kept();
        a.Push({S("arguments"), I(9)}).Op("setMember");
        kept();
        a.Push({S("arguments")}).Op("getMember");
        kept();
        a.Push({S("arguments")}).Op("deleteMember");
        kept();
        a.Push({S("arguments")}).Op("getMember").Op("typeOf");
        add("arguments of kept locals", a, nullptr);
    }
    {  // many calls in a loop, so that the time checks fall inside called frames
        ActionAssembler id;
        id.Push({R(1)}).Op("return");
        ActionAssembler a;
        a.DefineFunction2("id", 2, 0x2A, {{1, "x"}}, id);
        a.PushInt(0).StoreRegister(1).Op("pop");
        a.Label("top").Push({R(1), I(30000)}).Op("less").Op("not").If("done");
        a.Push({R(1), I(1), S("id")}).Op("callFunction").Op("increment").StoreRegister(1).Op("pop").Jump("top");
        a.Label("done").Push({R(1)});
        add("calls across time checks", a, nullptr);
    }
    // Calls made from a function's frame find their callee through remembered paths from the second
    // call on (the top level's own locals are looked at directly instead): these programs define
    // their functions at the top level and make their calls in main.
    auto inMain = [](ActionAssembler& a, const ActionAssembler& main) {
        a.DefineFunction2("main", 4, 0x2A, {}, main);
        a.Push({I(0), S("main")}).Op("callFunction");
    };
    {  // plain functions (registers only, nothing built per call) with this preloaded: found by name in
       // a with block's object and as a method, each called twice
        ActionAssembler self, sum, withBody, main;
        self.Push({R(1)}).Op("return");
        // r1 = this; parameters in r2, r3 and r9 (past the registers: dropped); two arguments of three
        // given, then four given
        sum.Push({R(2), R(3)}).Op("add").Push({R(1)}).Op("typeOf").Op("add").Op("return");
        for (int i = 0; i < 2; ++i) {
            withBody.Push({I(0), S("g")}).Op("callFunction").Push({S("o")}).Op("getVariable").Op("strictEquals");
        }
        withBody.Op("and");
        main.Push({S("o")}).Op("getVariable").With(withBody);
        for (int i = 0; i < 2; ++i) {
            main.Push({I(3), I(4), I(2), S("o")}).Op("getVariable").Push({S("s")}).Op("callMethod");
            main.Push({I(9), I(3), I(4), I(5), I(4), S("o")}).Op("getVariable").Push({S("s")}).Op("callMethod").Op("add");
            main.Op("add");
        }
        main.Op("return");
        ActionAssembler a;
        a.Push({S("o"), I(0)}).Op("makeObject").Op("setVariable");
        a.Push({S("o")}).Op("getVariable").Push({S("g")}).DefineFunction2("", 2, 0x29, {}, self).Op("setMember");
        a.Push({S("o")}).Op("getVariable").Push({S("s")});
        a.DefineFunction2("", 4, 0x29, {{2, "x"}, {3, "y"}, {9, "z"}}, sum).Op("setMember");
        inMain(a, main);
        add("plain functions with this", a, "string:true7object9object7object9object");
    }
    {  // a plain function with no registers of its own (its frame uses the run loop's), one whose
       // this does not fit its registers, and a count that is not a number
        ActionAssembler none, small, main;
        none.Push({I(7)}).StoreRegister(1).Op("pop").Push({R(1)}).Op("return");
        small.Push({R(0)}).Op("typeOf").Op("return");
        for (int i = 0; i < 2; ++i) {
            main.PushInt(3).StoreRegister(1).Op("pop");
            main.Push({I(5), I(1), S("none")}).Op("callFunction").Push({R(1)}).Op("add");
            main.Push({I(0), S("small")}).Op("callFunction").Op("add");
            main.Push({I(8), S("1"), S("none")}).Op("callFunction").Op("add");
        }
        main.Op("add").Op("return");
        ActionAssembler a;
        a.DefineFunction2("none", 0, 0x2A, {{1, "p"}}, none).DefineFunction2("small", 1, 0x29, {}, small);
        inMain(a, main);
        // none stores 7 into the run loop's r1, not main's: main reads its own 3 after it
        add("plain functions with few registers", a, "string:10undefined710undefined7");
    }
    {  // a method called through a remembered path, then shadowed on the object, then its prototype
       // replaced: 3 * 1 + 20 + 300
        ActionAssembler one, two, three, main;
        one.Push({I(1)}).Op("return");
        two.Push({I(20)}).Op("return");
        three.Push({I(300)}).Op("return");
        main.PushInt(0);
        auto call = [&main] { main.Push({I(0), S("O")}).Op("getVariable").Push({S("m")}).Op("callMethod").Op("add"); };
        for (int i = 0; i < 3; ++i) call();
        main.Push({S("O")}).Op("getVariable").Push({S("m")}).DefineFunction2("", 1, 0x2A, {}, two).Op("setMember");
        call();
        main.Push({S("O")}).Op("getVariable").Push({S("m")}).Op("deleteMember").Op("pop");
        main.Push({S("O")}).Op("getVariable").Push({S("__proto__"), S("R")}).Op("getVariable").Op("setMember");
        call();
        main.Op("return");
        ActionAssembler a;
        for (const char* o : {"P", "R", "O"}) a.Push({S(o), I(0)}).Op("makeObject").Op("setVariable");
        a.Push({S("P")}).Op("getVariable").Push({S("m")}).DefineFunction2("", 1, 0x2A, {}, one).Op("setMember");
        a.Push({S("R")}).Op("getVariable").Push({S("m")}).DefineFunction2("", 1, 0x2A, {}, three).Op("setMember");
        a.Push({S("O")}).Op("getVariable").Push({S("__proto__"), S("P")}).Op("getVariable").Op("setMember");
        inMain(a, main);
        add("a remembered method shadowed and its prototype replaced", a, "int:323");
    }
    {  // callees redefined between calls of one call site inside a function, a native among them, and
       // a throw crossing two plain frames the second time round: g throws when given 1, f calls it in
       // a try with a finally
        ActionAssembler one, two, g, tryBody, finallyBody, f, loop, catchBody, main;
        one.Push({I(1)}).Op("return");
        two.Push({I(2)}).Op("return");
        g.Push({R(1)}).Op("not").If("quiet").Push({S("deep")}).Op("throw").Label("quiet").Push({I(10)}).Op("return");
        tryBody.Push({R(1), I(1), S("g")}).Op("callFunction").Op("return");
        finallyBody.Push({S("log"), S("log")}).Op("getVariable").Push({S("f")}).Op("add").Op("setVariable");
        f.Try(tryBody, nullptr, &finallyBody, "");
        main.PushInt(0).StoreRegister(1).Op("pop").PushInt(0).StoreRegister(2).Op("pop");
        main.Label("top").Push({R(1), I(4)}).Op("less").Op("not").If("done");
        main.Push({I(0), S("h")}).Op("callFunction").Push({R(2)}).Op("add");
        main.Push({R(1), I(1), S("twice")}).Op("callFunction").Op("add").StoreRegister(2).Op("pop");
        main.Push({R(1), I(1)}).Op("equals").Op("not").If("next");
        main.Push({S("h")}).DefineFunction2("", 1, 0x2A, {}, two).Op("setVariable");
        main.Label("next").Push({R(1), I(1)}).Op("add").StoreRegister(1).Op("pop").Jump("top");
        main.Label("done");
        ActionAssembler outerTry;
        outerTry.Push({I(0), I(1), S("f")}).Op("callFunction").Push({R(2)}).Op("add").StoreRegister(2).Op("pop");
        outerTry.Push({I(1), I(1), S("f")}).Op("callFunction").Push({R(2)}).Op("add").StoreRegister(2).Op("pop");
        catchBody.Push({S("log"), S("log")}).Op("getVariable").Push({S("e")}).Op("getVariable").Op("add").Op("setVariable");
        main.Try(outerTry, &catchBody, nullptr, "e");
        main.Push({S("log")}).Op("getVariable").Push({R(2)}).Op("add").Op("return");
        ActionAssembler a;
        a.Push({S("log"), S("")}).Op("setVariable");
        a.Push({S("h")}).DefineFunction2("", 1, 0x2A, {}, one).Op("setVariable");
        a.DefineFunction2("g", 2, 0x2A, {{1, "x"}}, g).DefineFunction2("f", 2, 0x2A, {{1, "x"}}, f);
        inMain(a, main);
        add("plain frames redefined, beside natives and thrown through", a, nullptr);
    }
    {  // names from the constant pool, as compilers write them: the push of a call's operands is taken
       // with the call. fib(10) with the count a literal; a method with its object in a register and
       // the count in one, over a counted loop long enough to meet time checks between the records;
       // a native and a function with an arguments object behind the same form, which go the
       // general way: ((55 + (1 + 2 + ... + 1200)) * 2 * 2 * 2) + its one argument
        auto P = [](uint16_t n) { return PushItem::Constant(n); };
        enum : uint16_t { kFib, kO, kM, kTwice, kMain, kLoose };
        std::vector<std::string> pool = {"fib", "o", "m", "twice", "main", "loose"};
        ActionAssembler fib, m, loose, main;
        fib.Push({R(1), I(2)}).Op("less").Op("not").If("recurse").Push({R(1)}).Op("return");
        fib.Label("recurse");
        fib.Push({R(1), I(1)}).Op("subtract").Push({I(1), P(kFib)}).Op("callFunction");
        fib.Push({R(1), I(2)}).Op("subtract").Push({I(1), P(kFib)}).Op("callFunction");
        fib.Op("add").Op("return");
        m.Push({R(1), I(1)}).Op("add").Op("return");
        loose.Push({S("arguments")}).Op("getVariable").Push({S("length")}).Op("getMember").Op("return");
        main.Push({I(10), I(1), P(kFib)}).Op("callFunction").StoreRegister(3).Op("pop");
        main.Push({P(kO)}).Op("getVariable").StoreRegister(1).Op("pop");
        main.PushInt(1).StoreRegister(2).Op("pop");
        main.PushInt(0).StoreRegister(4).Op("pop");
        main.Label("top").Push({R(4), I(1200)}).Op("less").Op("not").If("done");
        main.Push({R(4), R(2), R(1), P(kM)}).Op("callMethod").Push({R(3)}).Op("add").StoreRegister(3).Op("pop");
        main.Push({R(4), I(1)}).Op("add").StoreRegister(4).Op("pop").Jump("top");
        main.Label("done");
        for (int i = 0; i < 3; ++i) main.Push({R(3), I(1), P(kTwice)}).Op("callFunction").StoreRegister(3).Op("pop");
        main.Push({R(3), I(1), P(kLoose)}).Op("callFunction").Push({R(3)}).Op("add").Op("return");
        ActionAssembler a;
        a.ConstantPool(pool);
        a.Push({P(kO), I(0)}).Op("makeObject").Op("setVariable");
        a.Push({P(kO)}).Op("getVariable").Push({P(kM)}).DefineFunction2("", 2, 0x2A, {{1, "x"}}, m).Op("setMember");
        a.DefineFunction2("fib", 2, 0x2A, {{1, "n"}}, fib).DefineFunction("loose", {"x"}, loose);
        a.DefineFunction2("main", 5, 0x2A, {}, main);
        a.Push({I(0), P(kMain)}).Op("callFunction");
        add("calls whose operands come from the constant pool", a, "int:5765241");
    }
    {  // a plain function reading arguments through its captured scope, called three times from another
       // plain function (so that it is found through a remembered path): the accessor of the outer
       // function's locals runs with the plain frame on top
        ActionAssembler inner, caller, outer;
        inner.Push({S("arguments")}).Op("getVariable").Push({S("length")}).Op("getMember").Op("return");
        for (int i = 0; i < 3; ++i) caller.Push({I(0), S("inner")}).Op("callFunction");
        caller.Op("add").Op("add").Op("return");
        outer.Push({S("inner")}).DefineFunction2("", 1, 0x2A, {}, inner).Op("defineLocal");
        outer.Push({S("caller")}).DefineFunction2("", 1, 0x2A, {}, caller).Op("defineLocal");
        outer.Push({I(0), S("caller")}).Op("callFunction").Op("return");
        ActionAssembler a;
        a.DefineFunction("outer", {"a", "b"}, outer);
        a.Push({I(1), I(2), I(3), I(3), S("outer")}).Op("callFunction");
        add("arguments seen from a plain frame", a, nullptr);
    }
    {  // methods of the older definition form keep their locals in the frame: this, the parameters
       // (the last of two alike wins), arguments and its length, with fewer and more arguments than
       // parameters, the same array read twice, each call a second time through a remembered path
        ActionAssembler m;
        m.Push({S("this")}).Op("getVariable").Push({S("k")}).Op("getMember");
        m.Push({S("a")}).Op("getVariable").Op("add").Push({S("b")}).Op("getVariable").Op("add");
        m.Push({S("arguments")}).Op("getVariable").Push({S("length")}).Op("getMember").Op("add");
        m.Push({S("arguments")}).Op("getVariable").Push({I(1)}).Op("getMember").Op("add");
        m.Push({S("arguments")}).Op("getVariable").Push({S("arguments")}).Op("getVariable").Op("strictEquals").Op("add");
        m.Op("return");
        ActionAssembler a;
        a.Push({S("o"), S("k"), I(1000), I(1)}).Op("makeObject").Op("setVariable");
        a.Push({S("o")}).Op("getVariable").Push({S("m")}).DefineFunction("", {"a", "b", "a"}, m).Op("setMember");
        a.PushInt(0);
        for (int n : {0, 1, 2, 3, 4, 3, 1}) {
            std::vector<PushItem> push;
            for (int i = n; i > 0; --i) push.push_back(I(10 * i));
            push.push_back(I(n));
            a.Push(push).Push({S("o")}).Op("getVariable").Push({S("m")}).Op("callMethod").Op("add");
        }
        add("older method locals in the frame", a, nullptr);
    }
    {  // the locals object is built when a lookup could reach it: a path through this, super, a write
       // of a parameter, a parameter called as a function, a name of another case and a delete
        ActionAssembler m, cb;
        m.Push({S("x"), S("x")}).Op("getVariable").Push({I(1)}).Op("add").Op("setVariable");
        m.Push({S("this.k")}).Op("getVariable").Push({S("x")}).Op("getVariable").Op("add");
        m.Push({I(0), S("f")}).Op("callFunction").Op("add");
        m.Push({S("X")}).Op("getVariable").Op("add");
        m.Push({I(0), S("super")}).Op("getVariable").Push({S("toString")}).Op("callMethod").Op("typeOf").Op("add");
        m.Push({S("f")}).Op("deleteVariable").Op("add");
        m.Push({S("f")}).Op("getVariable").Op("typeOf").Op("add").Op("return");
        cb.Push({I(7)}).Op("return");
        ActionAssembler a;
        a.Push({S("o"), S("k"), I(100), I(1)}).Op("makeObject").Op("setVariable");
        a.Push({S("o")}).Op("getVariable").Push({S("m")}).DefineFunction("", {"x", "f"}, m).Op("setMember");
        a.PushInt(0);
        for (int i = 0; i < 3; ++i) {
            a.Push({S("cb")}).DefineFunction("", {}, cb).Op("setVariable");
            a.Push({S("cb")}).Op("getVariable").Push({I(i), I(2), S("o")}).Op("getVariable").Push({S("m")});
            a.Op("callMethod").Op("add");
        }
        add("older method locals settled", a, nullptr);
    }
    {  // an older function reading arguments, recursing to the recursion limit: the read at the
       // deepest frame is a native call the limit stops
        ActionAssembler r;
        r.Push({S("arguments")}).Op("getVariable").Push({S("length")}).Op("getMember").Op("pop");
        r.Push({I(0), S("r")}).Op("callFunction").Op("return");
        ActionAssembler a;
        a.DefineFunction("r", {"unused"}, r).Push({I(0), S("r")}).Op("callFunction");
        add("older function at the recursion limit", a, nullptr);
    }
    {  // functions keeping everything in registers called back by a native as a sort calls its compare
       // function (one preloading this and counting its calls, one with a parameter no argument fills,
       // one recursing through the native), and called by the general call (a count pushed as a double)
        ActionAssembler down, up, third, rec, m;
        down.Push({R(2), R(1)}).Op("subtract").Op("return");
        up.Push({S("n"), S("n")}).Op("getVariable").Op("increment").Op("setVariable");
        up.Push({S("seen"), R(1)}).Op("typeOf").Op("setVariable");
        up.Push({R(2), R(3)}).Op("subtract").Op("return");
        third.Push({R(3)}).Op("typeOf").Push({S("undefined")}).Op("equals").Op("not").If("odd");
        third.Push({R(1), R(2)}).Op("subtract").Op("return").Label("odd").Push({I(0)}).Op("return");
        rec.Push({R(1), I(3)}).Op("less").Op("not").If("end");
        rec.Push({R(2), R(1)}).Op("increment").Push({S("rec")}).Op("getVariable").Push({I(3), S("apply2")});
        rec.Op("callFunction").Op("increment").Op("return").Label("end").Push({R(2)}).Op("return");
        m.Push({R(1), S("k")}).Op("getMember").Push({R(2)}).Op("add").Op("return");
        ActionAssembler a;
        a.Push({S("n"), I(0)}).Op("setVariable");
        a.DefineFunction2("down", 3, 0x2A, {{1, "x"}, {2, "y"}}, down);
        a.DefineFunction2("up", 4, 0x29, {{2, "x"}, {3, "y"}}, up);
        a.DefineFunction2("third", 4, 0x2A, {{1, "x"}, {2, "y"}, {3, "z"}}, third);
        a.DefineFunction2("rec", 3, 0x2A, {{1, "x"}, {2, "y"}}, rec);
        a.Push({S("o"), S("k"), I(40), I(1)}).Op("makeObject").Op("setVariable");
        a.Push({S("o")}).Op("getVariable").Push({S("m")}).DefineFunction2("", 3, 0x29, {{2, "v"}}, m).Op("setMember");
        struct Apply {
            const char* f;
            int x, y;
        };
        for (const Apply& c : {Apply{"down", 2, 5}, Apply{"up", 7, 4}, Apply{"third", 9, 1}, Apply{"rec", 0, 10}}) {
            a.Push({I(c.y), I(c.x), S(c.f)}).Op("getVariable").Push({I(3), S("apply2")}).Op("callFunction");
        }
        a.Op("add").Op("add").Op("add");  // 3 + 3 + 8 + 13
        a.Push({I(2), PushItem::Double(1.0), S("o")}).Op("getVariable").Push({S("m")}).Op("callMethod").Op("add");
        a.Push({S("seen")}).Op("getVariable").Op("add").Push({S("n")}).Op("getVariable").Op("add");
        add("called back by natives", a, "string:69undefined1");
    }
    {  // functions of the older form (locals by name) called back by natives: through apply2 with and
       // without arguments beyond the parameters, reading this and arguments; one that throws out of
       // the native into a catch; Array's sort with an older-form compare function and with one that
       // throws at its first comparison (the rest of the sort meets the pending exception)
        ActionAssembler older, thisType, thrower, cmp, down;
        older.Push({S("x")}).Op("getVariable").Push({S("y")}).Op("getVariable").Op("subtract");
        older.Push({S("arguments")}).Op("getVariable").Push({S("length")}).Op("getMember").Op("add").Op("return");
        thisType.Push({S("this")}).Op("getVariable").Op("typeOf").Push({S("x")}).Op("getVariable").Op("add").Op("return");
        thrower.Push({S("x")}).Op("getVariable").Push({I(2)}).Op("multiply").Op("throw");
        cmp.Push({S("a")}).Op("getVariable").Push({S("b")}).Op("getVariable").Op("subtract").Op("return");
        down.Push({R(2), R(1)}).Op("subtract").Op("return");
        ActionAssembler a;
        a.DefineFunction("older", {"x", "y"}, older).DefineFunction("thisType", {"x"}, thisType);
        a.DefineFunction("thrower", {"x"}, thrower).DefineFunction("cmp", {"a", "b"}, cmp);
        a.DefineFunction2("down", 3, 0x2A, {{1, "a"}, {2, "b"}}, down);
        a.Push({S("r"), S("")}).Op("setVariable");
        // r += <what the code pushes>
        auto append = [&](const std::function<void(ActionAssembler&)>& value) {
            a.Push({S("r"), S("r")}).Op("getVariable");
            value(a);
            a.Op("add").Op("setVariable");
        };
        auto apply = [&](const char* f, int x, int y) {
            append([&](ActionAssembler& b) {
                b.Push({I(y), I(x), S(f)}).Op("getVariable").Push({I(3), S("apply2")}).Op("callFunction");
            });
        };
        apply("older", 10, 3);    // 7 + 2 arguments
        apply("thisType", 1, 0);  // typeof this + 1
        ActionAssembler tryBody, catchBody;
        tryBody.Push({I(0), I(4), S("thrower")}).Op("getVariable").Push({I(3), S("apply2")}).Op("callFunction").Op("pop");
        catchBody.Push({S("r"), S("r")}).Op("getVariable").Push({S("e")}).Op("getVariable").Op("add").Op("setVariable");
        a.Try(tryBody, &catchBody, nullptr, "e");  // 8
        // arr = [5, 1, 4, 2, 3] sorted by an older-form compare function, then by one with registers
        for (const char* order : {"cmp", "down"}) {
            a.Push({S("arr"), I(3), I(2), I(4), I(1), I(5), I(5)}).Op("makeArray").Op("setVariable");
            a.Push({S("arr")}).Op("getVariable").Push({S("sort"), S("sortArray")}).Op("getVariable").Op("setMember");
            a.Push({S(order)}).Op("getVariable").Push({I(1), S("arr")}).Op("getVariable").Push({S("sort")});
            a.Op("callMethod").Op("pop");
            for (int i = 0; i < 5; ++i) append([&](ActionAssembler& b) { b.Push({S("arr")}).Op("getVariable").Push({I(i)}).Op("getMember"); });
        }
        ActionAssembler trySort, caughtSort;
        trySort.Push({S("thrower")}).Op("getVariable").Push({I(1), S("arr")}).Op("getVariable").Push({S("sort")});
        trySort.Op("callMethod").Op("pop");
        caughtSort.Push({S("r"), S("r")}).Op("getVariable").Push({S("t")}).Op("add").Push({S("e")}).Op("getVariable");
        caughtSort.Op("add");
        caughtSort.Op("setVariable");
        // [5, 4, 3, 2, 1]: the first comparison is of 5 and 4, and throws 10
        a.Try(trySort, &caughtSort, nullptr, "e");
        a.Push({S("r")}).Op("getVariable");
        add("older-form callees called back by natives", a, "string:9undefined181234554321t10");
        programs.back().everyWrap = true;  // time checks inside the callees of apply2 and the sorts
    }
    {  // natives a call record runs in place (Math's methods, Array's push and pop), with arguments of
       // every kind: integers, doubles, strings, none, too many to pass in place, an object whose
       // valueOf runs byte code; two arguments whose order tells; a result pushed back as an argument;
       // the callee replaced under the same record halfway through, and an array given a watch.
        ActionAssembler a = NativesInPlace(40);
        add("natives run in place", a, "int:3381");
        programs.back().everyWrap = true;
    }
    {  // natives called as functions (their record's variable path remembered, so run in place after the
       // first calls) with odd arguments: none, one too many, texts, a huge product, a double the body
       // makes, an object whose valueOf counts its calls and one whose toString is byte code, a number
       // whose text has an exponent, NaN. run(3) joins each turn's results; then the count of valueOf
       // calls, one a turn.
        auto F = [](ActionAssembler& b, std::vector<PushItem> args, const char* name) {
            for (auto it = args.rbegin(); it != args.rend(); ++it) b.Push({*it});
            b.Push({I(static_cast<int32_t>(args.size())), S(name)}).Op("callFunction");
        };
        auto piece = [](ActionAssembler& b) { b.Op("add").Push({S(",")}).Op("add"); };
        ActionAssembler run;
        run.Push({S("")}).StoreRegister(2).Op("pop").Push({I(0)}).StoreRegister(4).Op("pop");
        run.Label("loop").Push({R(4), R(1)}).Op("less").Op("not").If("end");
        run.Push({R(2), S("|")}).Op("add");
        F(run, {}, "parseInt");
        run.Op("typeOf");
        piece(run);
        F(run, {S("42"), I(10), I(99)}, "parseInt");
        piece(run);
        F(run, {S("ff"), I(16)}, "parseInt");
        piece(run);
        F(run, {S("3.5e2x")}, "parseFloat");
        piece(run);
        F(run, {S("x")}, "isNaN");
        piece(run);
        run.Push({PushItem::Double(1e308), I(10)}).Op("multiply").Push({I(1), S("isFinite")}).Op("callFunction");
        piece(run);
        F(run, {S("12.5")}, "Number");
        piece(run);
        F(run, {}, "Number");
        piece(run);
        run.Push({PushItem::Double(0.5), PushItem::Double(0.25)}).Op("add").Push({I(1), S("String")}).Op("callFunction");
        piece(run);
        run.Push({S("o")}).Op("getVariable").Push({I(1), S("Number")}).Op("callFunction");
        piece(run);
        run.Push({S("t")}).Op("getVariable").Push({I(1), S("parseInt")}).Op("callFunction");
        piece(run);
        F(run, {PushItem::Double(1e21)}, "parseInt");
        piece(run);
        run.Push({PushItem::Double(0.0), PushItem::Double(0.0)}).Op("divide").Push({I(1), S("parseInt")}).Op("callFunction");
        run.Op("add").StoreRegister(2).Op("pop");
        run.Push({R(4)}).Op("increment").StoreRegister(4).Op("pop").Jump("loop");
        run.Label("end").Push({R(2), S("c"), S("conv")}).Op("getVariable").Op("add").Op("add").Op("return");
        ActionAssembler valueOf, toString;
        valueOf.Push({S("conv"), S("conv")}).Op("getVariable").Op("increment").Op("setVariable").Push({I(5)}).Op("return");
        toString.Push({S("17")}).Op("return");
        ActionAssembler a;
        a.Push({S("conv"), I(0)}).Op("setVariable");
        a.Push({S("o"), I(0)}).Op("makeObject").Op("setVariable");
        a.Push({S("o")}).Op("getVariable").Push({S("valueOf")}).DefineFunction("", {}, valueOf).Op("setMember");
        a.Push({S("t"), I(0)}).Op("makeObject").Op("setVariable");
        a.Push({S("t")}).Op("getVariable").Push({S("toString")}).DefineFunction("", {}, toString).Op("setMember");
        a.DefineFunction2("run", 5, 0x2A, {{1, "n"}}, run);
        a.Push({I(3), I(1), S("run")}).Op("callFunction");
        add("natives called as functions", a,
            "string:|undefined,42,255,350,true,false,12.5,0,0.75,5,17,1,NaN"
            "|undefined,42,255,350,true,false,12.5,0,0.75,5,17,1,NaN"
            "|undefined,42,255,350,true,false,12.5,0,0.75,5,17,1,NaNc3");
        programs.back().everyWrap = true;
    }
    {  // Array's shift and unshift run in place: unshift with two arguments, none and an object, three
       // shifts back to empty, eight times; before the seventh turn the array gets a watch on "0" (whose
       // callback passes the value on), so that its stores run script and the calls go the general way.
        ActionAssembler run;
        auto call = [&](std::vector<PushItem> args, const char* method) {
            for (auto it = args.rbegin(); it != args.rend(); ++it) run.Push({*it});
            run.Push({I(static_cast<int32_t>(args.size())), R(2), S(method)}).Op("callMethod");
        };
        auto piece = [&](const char* after) { run.Push({R(5)}).Op("swap").Op("add").Push({S(after)}).Op("add").StoreRegister(5).Op("pop"); };
        run.Push({S("")}).StoreRegister(5).Op("pop").Push({I(0)}).StoreRegister(4).Op("pop");
        run.Label("loop").Push({R(4), R(1)}).Op("less").Op("not").If("end");
        run.Push({R(4), I(6)}).Op("equals").Op("not").If("unwatched");
        run.Push({R(2), S("watch"), S("watchObject")}).Op("getVariable").Op("setMember");
        ActionAssembler passOn;
        passOn.Push({R(3)}).Op("return");
        run.DefineFunction2("", 4, 0x2A, {{1, "prop"}, {2, "old"}, {3, "value"}}, passOn);
        run.Push({S("0"), I(2), R(2), S("watch")}).Op("callMethod").Op("pop");
        run.Label("unwatched");
        call({R(4), S("u")}, "unshift");
        piece(",");
        call({}, "unshift");
        piece(",");
        run.Push({S("o")}).Op("getVariable").Push({I(1), R(2), S("unshift")}).Op("callMethod");
        piece(",");
        call({}, "shift");
        run.Op("typeOf");
        piece(",");
        call({}, "shift");
        piece(",");
        call({}, "shift");
        piece(";");
        run.Push({R(4)}).Op("increment").StoreRegister(4).Op("pop").Jump("loop");
        run.Label("end").Push({R(5), S("L"), R(2), S("length")}).Op("getMember").Op("add").Op("add").Op("return");
        ActionAssembler a;
        a.Push({S("o"), I(0)}).Op("makeObject").Op("setVariable");
        // The methods on q's prototype, as Array's are.
        a.Push({S("qProto"), S("shift"), S("shiftArray")}).Op("getVariable");
        a.Push({S("unshift"), S("unshiftArray")}).Op("getVariable").Push({I(2)}).Op("makeObject").Op("setVariable");
        a.Push({S("q"), I(0)}).Op("makeArray").Op("setVariable");
        a.Push({S("q")}).Op("getVariable").Push({S("__proto__"), S("qProto")}).Op("getVariable").Op("setMember");
        a.DefineFunction2("run", 6, 0x2A, {{1, "n"}, {2, "a"}}, run);
        a.Push({S("q")}).Op("getVariable").Push({I(8), I(2), S("run")}).Op("callFunction");
        add("shift and unshift in place", a,
            "string:2,2,3,object,0,u;2,2,3,object,1,u;2,2,3,object,2,u;2,2,3,object,3,u;"
            "2,2,3,object,4,u;2,2,3,object,5,u;2,2,3,object,6,u;2,2,3,object,7,u;L0");
        programs.back().everyWrap = true;
    }
    {  // Array's push and pop in place on an array whose prototype changes under them between turns: an
       // accessor for index "3" on the prototype (its setter takes the store, its getter answers reads),
       // a plain "6" on the prototype's prototype, length written shorter, the prototype replaced by one
       // without the accessor, a watch on the array's length (whose callback passes the value on).
        ActionAssembler run;
        auto piece = [&](const char* after) {
            run.Push({R(5)}).Op("swap").Op("add").Push({S(after)}).Op("add").StoreRegister(5).Op("pop");
        };
        auto at = [&](int turn, const char* label, const std::function<void()>& what) {
            run.Push({R(4), I(turn)}).Op("equals").Op("not").If(label);
            what();
            run.Label(label);
        };
        run.Push({S("")}).StoreRegister(5).Op("pop").Push({I(0)}).StoreRegister(4).Op("pop");
        run.Label("loop").Push({R(4), I(9)}).Op("less").Op("not").If("end");
        at(2, "t2", [&] {
            run.Push({S("set3")}).Op("getVariable").Push({S("get3")}).Op("getVariable");
            run.Push({S("3"), I(3), S("aProto")}).Op("getVariable").Push({S("addProperty")}).Op("callMethod").Op("pop");
        });
        at(3, "t3", [&] { run.Push({S("bProto")}).Op("getVariable").Push({S("6"), S("p")}).Op("setMember"); });
        at(4, "t4", [&] { run.Push({R(2), S("length"), I(1)}).Op("setMember"); });
        at(5, "t5", [&] { run.Push({R(2), S("__proto__"), S("cProto")}).Op("getVariable").Op("setMember"); });
        at(7, "t7", [&] {
            ActionAssembler passOn;
            passOn.Push({S("seen"), S("seen")}).Op("getVariable").Push({S("L"), R(3)}).Op("add").Op("add").Op("setVariable");
            passOn.Push({R(3)}).Op("return");
            run.DefineFunction2("", 4, 0x2A, {{1, "prop"}, {2, "old"}, {3, "value"}}, passOn);
            run.Push({S("length"), I(2), R(2), S("watch")}).Op("callMethod").Op("pop");
        });
        // push(i, "x"), push(), pop(), then what the array holds at 3 and 6 and its length
        run.Push({S("x"), R(4), I(2), R(2), S("push")}).Op("callMethod");
        piece(",");
        run.Push({I(0), R(2), S("push")}).Op("callMethod");
        piece(",");
        run.Push({I(0), R(2), S("pop")}).Op("callMethod");
        piece(",");
        run.Push({R(2), S("3")}).Op("getMember");
        piece(",");
        run.Push({R(2), S("6")}).Op("getMember");
        piece(",");
        run.Push({R(2), S("length")}).Op("getMember");
        piece(";");
        run.Push({R(4)}).Op("increment").StoreRegister(4).Op("pop").Jump("loop");
        run.Label("end").Push({R(5), S("seen")}).Op("getVariable").Op("add").Op("return");
        ActionAssembler get3, set3;
        get3.Push({S("g")}).Op("return");
        set3.Push({S("seen"), S("seen")}).Op("getVariable").Push({R(1)}).Op("add").Op("setVariable");
        ActionAssembler a;
        a.Push({S("seen"), S("s")}).Op("setVariable");
        a.DefineFunction2("get3", 1, 0x2A, {}, get3);
        a.DefineFunction2("set3", 2, 0x2A, {{1, "v"}}, set3);
        // aProto (push, pop, addProperty, watch) -> bProto; cProto (push, pop, watch) has no accessor.
        a.Push({S("bProto"), I(0)}).Op("makeObject").Op("setVariable");
        a.Push({S("aProto"), S("push"), S("pushArray")}).Op("getVariable").Push({S("pop"), S("popArray")}).Op("getVariable");
        a.Push({S("addProperty"), S("addPropertyObject")}).Op("getVariable").Push({S("watch"), S("watchObject")}).Op("getVariable");
        a.Push({I(4)}).Op("makeObject").Op("setVariable");
        a.Push({S("aProto")}).Op("getVariable").Push({S("__proto__"), S("bProto")}).Op("getVariable").Op("setMember");
        a.Push({S("cProto"), S("push"), S("pushArray")}).Op("getVariable").Push({S("pop"), S("popArray")}).Op("getVariable");
        a.Push({S("watch"), S("watchObject")}).Op("getVariable").Push({I(3)}).Op("makeObject").Op("setVariable");
        a.Push({S("q"), I(0)}).Op("makeArray").Op("setVariable");
        a.Push({S("q")}).Op("getVariable").Push({S("__proto__"), S("aProto")}).Op("getVariable").Op("setMember");
        a.DefineFunction2("run", 6, 0x2A, {{1, "n"}, {2, "a"}}, run);
        a.Push({S("q")}).Op("getVariable").Push({I(9), I(2), S("run")}).Op("callFunction");
        // The setter takes "x" (turn 2) and 3 (turn 3); the length watcher sees every length set from turn 7.
        add("push and pop in place while the chain changes", a,
            "string:2,2,x,undefined,undefined,1;3,3,x,undefined,undefined,2;4,4,undefined,g,undefined,3;"
            "5,5,x,g,p,4;3,3,x,g,p,2;4,4,x,undefined,undefined,3;5,5,x,6,undefined,4;6,6,x,6,undefined,5;"
            "7,7,x,6,undefined,6;sx3L5L6L5L6L7L6");
        programs.back().topFrom = 7;
        programs.back().everyWrap = true;
    }
    {  // Array's unshift in place, four turns, before the third of which the prototype gets an accessor for
       // "0": its setter takes the store of every first element from then on, its getter answers a[0].
        ActionAssembler run;
        auto piece = [&](const char* after) {
            run.Push({R(5)}).Op("swap").Op("add").Push({S(after)}).Op("add").StoreRegister(5).Op("pop");
        };
        run.Push({S("")}).StoreRegister(5).Op("pop").Push({I(0)}).StoreRegister(4).Op("pop");
        run.Label("loop").Push({R(4), I(4)}).Op("less").Op("not").If("end");
        run.Push({R(4), I(2)}).Op("equals").Op("not").If("plain");
        run.Push({S("set0")}).Op("getVariable").Push({S("get0")}).Op("getVariable");
        run.Push({S("0"), I(3), S("uProto")}).Op("getVariable").Push({S("addProperty")}).Op("callMethod").Op("pop");
        run.Label("plain");
        run.Push({R(4), I(1), R(2), S("unshift")}).Op("callMethod");
        piece(",");
        run.Push({R(2), S("0")}).Op("getMember");
        piece(",");
        run.Push({R(2), S("1")}).Op("getMember");
        piece(",");
        run.Push({R(2), S("length")}).Op("getMember");
        piece(";");
        run.Push({R(4)}).Op("increment").StoreRegister(4).Op("pop").Jump("loop");
        run.Label("end").Push({R(5), S("seen")}).Op("getVariable").Op("add").Op("return");
        ActionAssembler get0, set0;
        get0.Push({S("g")}).Op("return");
        set0.Push({S("seen"), S("seen")}).Op("getVariable").Push({R(1)}).Op("add").Op("setVariable");
        ActionAssembler a;
        a.Push({S("seen"), S("s")}).Op("setVariable");
        a.DefineFunction2("get0", 1, 0x2A, {}, get0);
        a.DefineFunction2("set0", 2, 0x2A, {{1, "v"}}, set0);
        a.Push({S("uProto"), S("unshift"), S("unshiftArray")}).Op("getVariable");
        a.Push({S("addProperty"), S("addPropertyObject")}).Op("getVariable").Push({I(2)}).Op("makeObject").Op("setVariable");
        a.Push({S("u"), I(0)}).Op("makeArray").Op("setVariable");
        a.Push({S("u")}).Op("getVariable").Push({S("__proto__"), S("uProto")}).Op("getVariable").Op("setMember");
        a.DefineFunction2("run", 6, 0x2A, {{1, "n"}, {2, "a"}}, run);
        a.Push({S("u")}).Op("getVariable").Push({I(4), I(2), S("run")}).Op("callFunction");
        add("unshift in place while the prototype takes a setter", a,
            "string:1,0,undefined,1;2,1,0,2;3,g,1,3;4,g,undefined,4;sundefined2undefined3");
        programs.back().topFrom = 7;
        programs.back().everyWrap = true;
    }
    {  // o.x read twice a turn through a getter on o's prototype (the second read finds the path the
       // first remembered) while what the read meets changes between turns: the getter replaced, the
       // receiver's member the getter reads changed, an own getter shadowing the prototype's, that one
       // deleted, the prototype's deleted, a plain x, a watch on it, a store the watch changes.
        ActionAssembler run;
        auto read = [&](const char* after) {
            run.Push({R(3), R(1), S("x")}).Op("getMember").Op("add").Push({S(after)}).Op("add").StoreRegister(3).Op("pop");
        };
        auto at = [&](int turn, const char* label, const std::function<void()>& what) {
            run.Push({R(4), I(turn)}).Op("equals").Op("not").If(label);
            what();
            run.Label(label);
        };
        auto addProperty = [&](uint8_t holder, const char* getter) {
            run.Push({PushItem::Null(), S(getter)}).Op("getVariable");
            run.Push({S("x"), I(3), R(holder), S("addProperty")}).Op("callMethod").Op("pop");
        };
        run.Push({S("")}).StoreRegister(3).Op("pop").Push({I(0)}).StoreRegister(4).Op("pop");
        run.Label("loop").Push({R(4), I(10)}).Op("less").Op("not").If("end");
        read(";");
        read("|");
        at(1, "t1", [&] { addProperty(2, "g2"); });
        at(2, "t2", [&] { run.Push({R(1), S("tag"), S("O")}).Op("setMember"); });
        at(3, "t3", [&] { addProperty(1, "g3"); });
        at(4, "t4", [&] { run.Push({R(1), S("x")}).Op("deleteMember").Op("pop"); });
        at(5, "t5", [&] { run.Push({R(2), S("x")}).Op("deleteMember").Op("pop"); });
        at(6, "t6", [&] { run.Push({R(2), S("x"), I(5)}).Op("setMember"); });
        at(7, "t7", [&] {
            run.Push({S("w")}).Op("getVariable").Push({S("x"), I(2), R(2), S("watch")}).Op("callMethod").Op("pop");
        });
        at(8, "t8", [&] { run.Push({R(2), S("x"), I(6)}).Op("setMember"); });
        run.Push({R(4)}).Op("increment").StoreRegister(4).Op("pop").Jump("loop");
        run.Label("end").Push({R(3)}).Op("return");
        // Getters with registers ("this" preloaded in r1) and one without (this read as a variable).
        ActionAssembler g1, g2, g3, w;
        g1.Push({S("1"), R(1), S("tag")}).Op("getMember").Op("add").Op("return");
        g2.Push({S("2"), R(1), S("tag")}).Op("getMember").Op("add").Op("return");
        g3.Push({S("3"), S("this")}).Op("getVariable").Push({S("tag")}).Op("getMember").Op("add").Op("return");
        w.Push({S("w"), R(3)}).Op("add").Op("return");
        ActionAssembler a;
        a.DefineFunction2("g1", 2, 0x29, {}, g1);
        a.DefineFunction2("g2", 2, 0x29, {}, g2);
        a.DefineFunction("g3", {}, g3);
        a.DefineFunction2("w", 4, 0x2A, {{1, "n"}, {2, "old"}, {3, "v"}}, w);
        a.Push({S("proto"), S("watch"), S("watchObject")}).Op("getVariable");
        a.Push({S("addProperty"), S("addPropertyObject")}).Op("getVariable").Push({I(2)}).Op("makeObject").Op("setVariable");
        a.Push({S("o"), S("tag"), S("o"), I(1)}).Op("makeObject").Op("setVariable");
        a.Push({S("o")}).Op("getVariable").Push({S("__proto__"), S("proto")}).Op("getVariable").Op("setMember");
        a.Push({PushItem::Null(), S("g1")}).Op("getVariable");
        a.Push({S("x"), I(3), S("proto")}).Op("getVariable").Push({S("addProperty")}).Op("callMethod").Op("pop");
        a.DefineFunction2("run", 5, 0x2A, {{1, "o"}, {2, "proto"}}, run);
        a.Push({S("proto")}).Op("getVariable").Push({S("o")}).Op("getVariable").Push({I(2), S("run")}).Op("callFunction");
        // From 7 an undefined added to a string writes "undefined".
        add("getters read again while they change", a,
            "string:1o;1o|1o;1o|2o;2o|2O;2O|3O;3O|2O;2O|undefined;undefined|5;5|5;5|w6;w6|");
        programs.back().topFrom = 7;
        programs.back().everyWrap = true;
    }
    {  // nan(): a NaN made by the arithmetic and stored in a register is one value: read twice, it
       // is the same value, equal to itself as the same box is (not as two NaNs are)
        ActionAssembler nan;
        nan.Push({PushItem::Double(NAN), I(1)}).Op("multiply").StoreRegister(2).Op("pop");
        // Pushed apart and three at a time: no fused pair reads them.
        nan.Push({R(2)}).Push({R(2)}).Op("strictEquals").Push({R(2), R(2), I(0)}).Op("pop").Op("equals").Op("add");
        nan.Push({R(2), I(1)}).Op("add").StoreRegister(3).Op("pop").Push({R(3)}).Push({R(3)}).Op("equals").Op("add");
        nan.Op("return");
        ActionAssembler a;
        a.DefineFunction2("nan", 4, 0x2A, {}, nan);
        a.Push({I(0), S("nan")}).Op("callFunction");
        add("a NaN kept in a register", a, "int:3");
    }
    {  // esc(a = 7, b = 2): doubles made by the decoded arithmetic leave it every way there is: stored
       // in a member, captured by a closure, passed to natives, thrown, returned; and one held on the
       // stack while a call runs above it
        ActionAssembler g;
        g.Push({S("c")}).Op("getVariable").Push({I(1)}).Op("add").Op("return");
        ActionAssembler tryBody, catchBody;
        tryBody.Push({R(1), I(4)}).Op("divide").Op("throw");
        catchBody.Push({R(5), S("e")}).Op("getVariable").Op("add").StoreRegister(5).Op("pop");
        ActionAssembler esc;
        esc.Push({I(0)}).Op("makeObject").StoreRegister(3).Op("pop");
        esc.Push({R(3), S("v"), R(1), R(2)}).Op("divide").Op("setMember");            // o.v = 3.5
        esc.Push({S("c"), R(1), R(2)}).Op("divide").Push({I(3)}).Op("multiply").Op("defineLocal");  // c = 10.5
        esc.Push({S("g")}).DefineFunction("", {}, g).Op("defineLocal");
        esc.Push({R(3), S("v")}).Op("getMember");
        esc.Push({I(0), S("g")}).Op("callFunction").Op("add");                        // 3.5 + 11.5
        esc.Push({R(2), R(1), R(2)}).Op("divide").Push({I(3)}).Op("multiply").Op("subtract");  // 2 - 10.5
        esc.Push({I(1), S("Math")}).Op("getVariable").Push({S("abs")}).Op("callMethod").Op("add");  // + 8.5
        esc.Push({R(1), I(4)}).Op("divide").Push({I(1), S("twice")}).Op("callFunction").Op("add");  // + 3.5
        esc.StoreRegister(5).Op("pop");                                                // 27
        esc.Try(tryBody, &catchBody, nullptr, "e");                                    // + 1.75
        esc.Push({R(5), R(1), R(2)}).Op("divide").Push({I(8)}).Op("divide").Op("add").Op("return");  // + 0.4375
        ActionAssembler a;
        a.DefineFunction2("esc", 6, 0x2A, {{1, "a"}, {2, "b"}}, esc);
        // Three calls: the time check falls at every few actions of each in turn.
        for (int i = 0; i < 3; ++i) a.Push({I(2), I(7), I(2), S("esc")}).Op("callFunction");
        add("doubles escaping the decoded form", a, "double:29.1875");
        programs.back().topFrom = 7;
        programs.back().everyWrap = true;
    }
    {  // a compare function recursing without end inside Array's sort: the recursion limit aborts
       // every script from inside the sort, whose later comparisons meet the abort
        ActionAssembler deep;
        deep.Push({S("b")}).Op("getVariable").Push({S("a")}).Op("getVariable").Push({I(2), S("deep")});
        deep.Op("callFunction").Op("return");
        ActionAssembler a;
        a.DefineFunction("deep", {"a", "b"}, deep);
        a.Push({S("arr"), I(3), I(2), I(1), I(3)}).Op("makeArray").Op("setVariable");
        a.Push({S("arr")}).Op("getVariable").Push({S("sort"), S("sortArray")}).Op("getVariable").Op("setMember");
        a.Push({S("deep")}).Op("getVariable").Push({I(1), S("arr")}).Op("getVariable").Push({S("sort")});
        a.Op("callMethod");
        add("recursion limit inside a sort", a, nullptr);
    }
    {  // one variable call record and one method call record whose callee is replaced between calls by
       // one of another kind: plain 2n (turns 0-3), one reading arguments.length, 1 + n (4-7), an
       // older-form n + 100 reading n by name (8-11), a plain 3n with other registers (12-15), the last given
       // a member at turn 14 (its shape changes, its word does not). Four turns each: a record missing
       // in a row learns the new callee at its second miss, and the rest meet what it learned.
       // 2 x (12 + 26 + 438 + 162) = 1276
        enum : uint16_t { kF, kO, kM, kN, kArguments, kLength, kX };
        auto C = [](uint16_t n) { return PushItem::Constant(n); };
        ActionAssembler plain2, old, counting, plain3;
        plain2.Push({R(1), I(2)}).Op("multiply").Op("return");
        old.Push({C(kN)}).Op("getVariable").Push({I(100)}).Op("add").Op("return");
        counting.Push({C(kArguments)}).Op("getVariable").Push({C(kLength)}).Op("getMember").Push({R(1)}).Op("add");
        counting.Op("return");
        plain3.Push({R(3), I(3)}).Op("multiply").Op("return");
        ActionAssembler body;
        body.Push({I(0)}).StoreRegister(2).Op("pop").Push({I(0)}).StoreRegister(3).Op("pop");
        body.Label("loop").Push({R(2), I(16)}).Op("less").Op("not").If("end");
        auto replace = [&](int at, const char* label, auto define) {
            body.Push({R(2), I(at)}).Op("equals").Op("not").If(label);
            body.Push({C(kF)});
            define();
            body.Op("setVariable").Push({R(1), C(kM)});
            define();
            body.Op("setMember").Label(label);
        };
        replace(8, "old", [&] { body.DefineFunction("", {"n"}, old); });
        replace(4, "counting", [&] { body.DefineFunction2("", 2, 0x22, {{1, "n"}}, counting); });
        replace(12, "plain3", [&] { body.DefineFunction2("", 4, 0x2A, {{3, "n"}}, plain3); });
        body.Push({R(2), I(14)}).Op("equals").Op("not").If("member");
        body.Push({C(kF)}).Op("getVariable").Push({C(kX), I(1)}).Op("setMember");
        body.Push({R(1), C(kM)}).Op("getMember").Push({C(kX), I(1)}).Op("setMember").Label("member");
        body.Push({R(2), I(1), C(kF)}).Op("callFunction").Push({R(3)}).Op("add").StoreRegister(3).Op("pop");
        body.Push({R(2), I(1), R(1), C(kM)}).Op("callMethod").Push({R(3)}).Op("add").StoreRegister(3).Op("pop");
        body.Push({R(2)}).Op("increment").StoreRegister(2).Op("pop").Jump("loop");
        body.Label("end").Push({R(3)}).Op("return");
        ActionAssembler a;
        a.ConstantPool({"f", "o", "m", "n", "arguments", "length", "x"});
        a.DefineFunction2("f", 2, 0x2A, {{1, "n"}}, plain2);
        a.Push({C(kO), I(0)}).Op("makeObject").Op("setVariable");
        a.Push({C(kO)}).Op("getVariable").Push({C(kM)}).DefineFunction2("", 2, 0x2A, {{1, "n"}}, plain2).Op("setMember");
        a.DefineFunction2("run", 4, 0x2A, {{1, "o"}}, body);
        a.Push({C(kO)}).Op("getVariable").Push({I(1), S("run")}).Op("callFunction");
        add("call sites whose callee changes kind", a, "int:1276");
        programs.back().everyWrap = true;
        programs.back().wrapsFrom = 6;
    }
    {  // arguments.length and arguments[i] by a register, a literal and past the end, read by pooled names
       // in a frame that keeps its locals, before and after a nested call: f(10, 20, 30) + f(1, 2, 3, 4)
       // = (60 + 6 + 9 + 20 + 9) + (10 + 12 + 16 + 2 + 9) = 153
        enum : uint16_t { kF, kG, kArguments, kLength };
        auto C = [](uint16_t n) { return PushItem::Constant(n); };
        auto arguments = [&](ActionAssembler& b, PushItem key) {
            b.Push({C(kArguments)}).Op("getVariable").Push({key}).Op("getMember");
        };
        auto addTo3 = [](ActionAssembler& b) { b.Push({R(3)}).Op("add").StoreRegister(3).Op("pop"); };
        ActionAssembler g, f;
        g.Push({R(1), I(2)}).Op("multiply").Op("return");
        f.Push({I(0)}).StoreRegister(3).Op("pop").Push({I(0)}).StoreRegister(4).Op("pop");
        f.Label("loop").Push({R(4)});
        arguments(f, C(kLength));
        f.Op("less").Op("not").If("end");
        arguments(f, R(4));
        addTo3(f);
        f.Push({R(4), I(1), C(kG)}).Op("callFunction");
        addTo3(f);
        arguments(f, C(kLength));  // the caller's count again, after the callee's frame went
        addTo3(f);
        f.Push({R(4)}).Op("increment").StoreRegister(4).Op("pop").Jump("loop");
        f.Label("end");
        arguments(f, I(1));
        addTo3(f);
        arguments(f, I(9));
        f.Op("typeOf").Op("stringLength");  // "undefined"
        addTo3(f);
        f.Push({R(3)}).Op("return");
        ActionAssembler a;
        a.ConstantPool({"f", "g", "arguments", "length"});
        a.DefineFunction2("g", 2, 0x2A, {{1, "x"}}, g);
        a.DefineFunction2("f", 5, 0x22, {{1, "a"}, {2, "b"}}, f);
        a.Push({I(30), I(20), I(10), I(3), C(kF)}).Op("callFunction");
        a.Push({I(4), I(3), I(2), I(1), I(4), C(kF)}).Op("callFunction").Op("add");
        add("arguments read in place across a nested call", a, "int:153");
        programs.back().everyWrap = true;
        programs.back().wrapsFrom = 6;
    }
    {  // arguments read as an object (kept in a register), changed through it, then read by member
       // again: the reads see the object. h(7, 8) = 2 + 50 + 5 = 57, four times
        enum : uint16_t { kH, kArguments, kLength };
        auto C = [](uint16_t n) { return PushItem::Constant(n); };
        ActionAssembler h;
        h.Push({C(kArguments)}).Op("getVariable").Push({C(kLength)}).Op("getMember");
        h.Push({C(kArguments)}).Op("getVariable").StoreRegister(0).Op("pop");
        h.Push({R(0), I(0), I(50)}).Op("setMember");
        h.Push({C(kArguments)}).Op("getVariable").Push({I(0)}).Op("getMember").Op("add");
        h.Push({R(0), C(kLength), I(5)}).Op("setMember");
        h.Push({C(kArguments)}).Op("getVariable").Push({C(kLength)}).Op("getMember").Op("add").Op("return");
        ActionAssembler a;
        a.ConstantPool({"h", "arguments", "length"});
        a.DefineFunction("h", {"a"}, h);
        a.Push({I(8), I(7), I(2), C(kH)}).Op("callFunction");
        for (int i = 0; i < 3; ++i) a.Push({I(8), I(7), I(2), C(kH)}).Op("callFunction").Op("add");
        add("arguments read after it escaped", a, "int:228");
        programs.back().everyWrap = true;
        programs.back().wrapsFrom = 5;
    }
    {  // arguments[0] read in place, then Array.prototype given an accessor for "0" (whose setter counts
       // in seen): an arguments object made now meets it, so the read may no longer skip making it.
       // k(5) twice, before and after, and seen; the same function read by a name the case rule may
       // or may not take for "arguments".
        enum : uint16_t { kK, kArguments, kLength, kArray, kPrototype, kAddProperty, kZero, kSeen, kUpper, kU };
        // Array is a plain class here, its prototype given Object's addProperty.
        auto C = [](uint16_t n) { return PushItem::Constant(n); };
        ActionAssembler k, u, getter, setter;
        k.Push({C(kArguments)}).Op("getVariable").Push({I(0)}).Op("getMember");
        k.Push({C(kArguments)}).Op("getVariable").Push({C(kLength)}).Op("getMember").Op("add").Op("return");
        u.Push({C(kUpper)}).Op("getVariable").Push({C(kLength)}).Op("getMember").Op("return");
        getter.Push({I(100)}).Op("return");
        setter.Push({C(kSeen)}).Op("getVariable").Op("increment").Push({C(kSeen)}).Op("swap").Op("setVariable");
        ActionAssembler a;
        a.ConstantPool({"k", "arguments", "length", "Array", "prototype", "addPropertyObject", "0", "seen", "ARGUMENTS",
                        "u"});
        a.Push({C(kArray), I(0)}).Op("makeObject").Op("setVariable");
        a.Push({C(kArray)}).Op("getVariable").Push({C(kPrototype), I(0)}).Op("makeObject").Op("setMember");
        a.Push({C(kArray)}).Op("getVariable").Push({C(kPrototype)}).Op("getMember");
        a.Push({C(kAddProperty), C(kAddProperty)}).Op("getVariable").Op("setMember");
        a.DefineFunction2("k", 2, 0x22, {{1, "a"}}, k);
        a.DefineFunction2("u", 2, 0x22, {{1, "a"}}, u);
        a.Push({C(kSeen), I(0)}).Op("setVariable");
        for (int i = 0; i < 2; ++i) {
            a.Push({I(5), I(1), C(kK)}).Op("callFunction");
            a.Push({I(6), I(5), I(2), C(kU)}).Op("callFunction");
        }
        a.DefineFunction("", {"v"}, setter).DefineFunction("", {}, getter).Push({C(kZero), I(3)});
        a.Push({C(kArray)}).Op("getVariable").Push({C(kPrototype)}).Op("getMember").Push({C(kAddProperty)});
        a.Op("callMethod").Op("pop");
        a.Push({I(5), I(1), C(kK)}).Op("callFunction").Push({I(7), I(1), C(kK)}).Op("callFunction");
        a.Push({C(kSeen)}).Op("getVariable");
        add("arguments read while arrays gain an accessor", a, nullptr);
        programs.back().everyWrap = true;
        programs.back().wrapsFrom = 6;
    }
    {  // one frame record used in turn by a call of three arguments and a call of none: the second
       // callee's registers lie where the first one's arguments lay, and start undefined all the same
        enum : uint16_t { kG, kH, kRun };
        auto C = [](uint16_t n) { return PushItem::Constant(n); };
        ActionAssembler g, h, run;
        g.Push({R(1), R(2)}).Op("add").Push({R(3)}).Op("add").Op("return");
        h.Push({R(1)}).Op("typeOf").Push({R(2)}).Op("typeOf").Op("add").Push({R(3)}).Op("typeOf").Op("add").Op("return");
        run.Push({I(0)}).StoreRegister(1).Op("pop").Label("loop");
        run.Push({I(9), I(8), I(7), I(3), C(kG)}).Op("callFunction").StoreRegister(2).Op("pop");
        run.Push({I(0), C(kH)}).Op("callFunction").StoreRegister(3).Op("pop");
        run.Push({R(1)}).Op("increment").StoreRegister(1).Push({I(4)}).Op("less").If("loop");
        run.Push({R(3)}).Op("return");
        ActionAssembler a;
        a.ConstantPool({"g", "h", "run"});
        a.DefineFunction2("g", 4, 0x2A, {{1, "a"}, {2, "b"}, {3, "c"}}, g);
        a.DefineFunction2("h", 4, 0x2A, {}, h);
        a.DefineFunction2("run", 4, 0x2A, {}, run);
        a.Push({I(0), C(kRun)}).Op("callFunction");
        add("a record reused by calls of other argument counts", a, "string:undefinedundefinedundefined");
    }
    {  // one frame record used in turn by a callee that leaves objects in its registers (an object
       // argument in r1, copied into r2, and into r3 over a number) and by a callee of no arguments,
       // whose registers start undefined all the same
        enum : uint16_t { kK, kH, kRun };
        auto C = [](uint16_t n) { return PushItem::Constant(n); };
        ActionAssembler k, h, run;
        k.Push({R(1)}).StoreRegister(2).Op("pop");
        k.Push({I(5)}).StoreRegister(3).Op("pop").Push({R(2)}).StoreRegister(3).Op("pop");
        k.Push({I(1)}).Op("return");
        h.Push({R(1)}).Op("typeOf").Push({R(2)}).Op("typeOf").Op("add").Push({R(3)}).Op("typeOf").Op("add").Op("return");
        run.Push({I(0)}).StoreRegister(1).Op("pop").Label("loop");
        run.Push({I(0)}).Op("makeObject").Push({I(1), C(kK)}).Op("callFunction").StoreRegister(2).Op("pop");
        run.Push({I(0), C(kH)}).Op("callFunction").StoreRegister(3).Op("pop");
        run.Push({R(1)}).Op("increment").StoreRegister(1).Push({I(4)}).Op("less").If("loop");
        run.Push({R(3)}).Op("return");
        ActionAssembler a;
        a.ConstantPool({"k", "h", "run"});
        a.DefineFunction2("k", 4, 0x2A, {{1, "o"}}, k);
        a.DefineFunction2("h", 4, 0x2A, {}, h);
        a.DefineFunction2("run", 4, 0x2A, {}, run);
        a.Push({I(0), C(kRun)}).Op("callFunction");
        add("a record reused after a callee left objects in its registers", a, "string:undefinedundefinedundefined");
    }
    {  // one frame record used in turn by an older-form call that keeps its locals in it (and reads
       // arguments.length in place, staying light) and by a plain call that has no "arguments" of its
       // own: the plain callee finds none of the older one's locals in the record
        enum : uint16_t { kOld, kH, kRun, kArguments, kLength };
        auto C = [](uint16_t n) { return PushItem::Constant(n); };
        ActionAssembler old, h, run;
        old.Push({C(kArguments)}).Op("getVariable").Push({C(kLength)}).Op("getMember").Op("return");
        h.Push({C(kArguments)}).Op("getVariable").Op("typeOf").Op("return");
        run.Push({PushItem::String("")}).StoreRegister(2).Op("pop");
        run.Push({I(0)}).StoreRegister(1).Op("pop").Label("loop");
        run.Push({R(2), I(8), I(7), I(2), C(kOld)}).Op("callFunction").Op("add");
        run.Push({I(0), C(kH)}).Op("callFunction").Op("add").StoreRegister(2).Op("pop");
        run.Push({R(1)}).Op("increment").StoreRegister(1).Push({I(6)}).Op("less").If("loop");
        run.Push({R(2)}).Op("return");
        ActionAssembler a;
        a.ConstantPool({"old", "h", "run", "arguments", "length"});
        a.DefineFunction("old", {"a"}, old);
        a.DefineFunction2("h", 1, 0x2A, {}, h);
        a.DefineFunction2("run", 3, 0x2A, {}, run);
        a.Push({I(0), C(kRun)}).Op("callFunction");
        add("a record reused by an older-form call and a plain one", a, "string:2undefined2undefined2undefined2undefined2undefined2undefined");
        programs.back().everyWrap = true;
        programs.back().wrapsFrom = 6;
    }
    {  // older-form parameters read by name: two of one name (the last wins, undefined when it has no
       // argument), one past the arguments, "this" of a plain call and of a method call, a name that is
       // none of them (read twice), and "arguments" itself, each from a pooled push
        enum : uint16_t { kDup, kA, kB, kThis, kTag, kO, kV, kRun, kArguments, kSup, kX };
        auto C = [](uint16_t n) { return PushItem::Constant(n); };
        ActionAssembler dup, run;
        dup.Push({C(kA)}).Op("getVariable").Push({C(kB)}).Op("getVariable").Op("typeOf").Op("add");
        dup.Push({C(kV)}).Op("getVariable").Op("add").Push({C(kV)}).Op("getVariable").Op("add");
        dup.Push({C(kThis)}).Op("getVariable").Push({C(kTag)}).Op("getMember").Op("add");
        dup.Push({C(kArguments)}).Op("getVariable").Push({C(kTag)}).Op("getMember").Op("typeOf").Op("add");
        dup.Op("return");
        // Twice, so that every call site meets its callee again (the second calls enter as the site knows).
        run.Push({PushItem::String("")}).StoreRegister(1).Op("pop").Push({I(0)}).StoreRegister(2).Op("pop");
        run.Label("again");
        run.Push({R(1), I(3), I(2), I(1), I(3), C(kDup)}).Op("callFunction").Op("add").StoreRegister(1).Op("pop");
        run.Push({R(1), I(1), I(1), C(kDup)}).Op("callFunction").Op("add").StoreRegister(1).Op("pop");
        run.Push({R(1), I(4), I(5), I(2), C(kO)}).Op("getVariable").Push({C(kDup)}).Op("callMethod").Op("add");
        run.StoreRegister(1).Op("pop").Push({R(1), I(0), C(kDup)}).Op("callFunction").Op("add");
        run.Push({I(9), I(1), C(kO)}).Op("getVariable").Push({C(kSup)}).Op("callMethod").Op("add");
        run.StoreRegister(1).Op("pop").Push({R(2)}).Op("increment").StoreRegister(2).Push({I(2)}).Op("less");
        run.If("again").Push({R(1)}).Op("return");
        // sup keeps x by name but suppresses this: a read of "this" is none of its locals.
        ActionAssembler sup;
        sup.Push({C(kThis)}).Op("getVariable").Op("typeOf").Push({C(kX)}).Op("getVariable").Op("add").Op("return");
        ActionAssembler a;
        a.ConstantPool({"dup", "a", "b", "this", "tag", "o", "v", "run", "arguments", "sup", "x"});
        a.DefineFunction2("sup", 1, 0x02, {{0, "x"}}, sup);
        a.Push({C(kV), PushItem::String("v")}).Op("setVariable");
        a.DefineFunction("dup", {"a", "a", "b"}, dup);
        a.Push({C(kO), C(kTag), PushItem::String("T"), C(kDup), C(kDup)}).Op("getVariable");
        a.Push({C(kSup), C(kSup)}).Op("getVariable").Push({I(3)});
        a.Op("makeObject").Op("setVariable");
        a.DefineFunction2("run", 3, 0x2A, {}, run);
        a.Push({I(0), C(kRun)}).Op("callFunction");
        // dup(1, 2, 3): 2 + "number" + "vv" + this.tag (undefined: this is the scope dup was found in) +
        // typeof arguments.tag; dup(1): undefined + "undefined" + "vv" + undefined + "undefined";
        // o.dup(5, 4): 4 + "undefined" + "vv" + "T" + "undefined"; dup(): as dup(1); o.sup(9): typeof this
        // (found nowhere: "undefined") + 9. From version 7 undefined joins text as "undefined" (older
        // versions join it as nothing). All of it twice.
        add("older-form parameters read by name", a,
            "string:2numbervvundefinedundefined" "undefinedundefinedvvundefinedundefined" "4undefinedvvTundefined"
            "undefinedundefinedvvundefinedundefined" "undefined9"
            "2numbervvundefinedundefined" "undefinedundefinedvvundefinedundefined" "4undefinedvvTundefined"
            "undefinedundefinedvvundefinedundefined" "undefined9");
        programs.back().topFrom = 7;
        programs.back().everyWrap = true;
        programs.back().wrapsFrom = 6;
        programs.back().everyWrap = true;
        programs.back().wrapsFrom = 6;
    }
    {  // bare frames given their blocks by a variable read in the deepest of them (pushed as text: the
       // read runs by its action), then, in the same run, an older-form call and a plain call from the
       // frame below them: 3 x (7 x 10 + 7) = 231
        enum : uint16_t { kC2, kOld, kRun, kV, kX };
        auto C = [](uint16_t n) { return PushItem::Constant(n); };
        ActionAssembler c2, old, run;
        c2.Push({R(1), I(1)}).Op("less").Op("not").If("deeper");
        c2.Push({S("v")}).Op("getVariable").Op("return");
        c2.Label("deeper").Push({R(1), I(1)}).Op("subtract").Push({I(1), C(kC2)}).Op("callFunction");
        c2.Push({I(1)}).Op("add").Op("return");
        old.Push({C(kX)}).Op("getVariable").Push({I(10)}).Op("multiply").Op("return");
        run.Push({I(0)}).StoreRegister(1).Op("pop").Push({I(0)}).StoreRegister(4).Op("pop").Label("loop");
        run.Push({I(2), I(1), C(kC2)}).Op("callFunction").StoreRegister(2).Op("pop");
        run.Push({R(2), I(1), C(kOld)}).Op("callFunction").StoreRegister(3).Op("pop");
        run.Push({R(4), R(3)}).Op("add").Push({R(2)}).Op("add").StoreRegister(4).Op("pop");
        run.Push({R(1)}).Op("increment").StoreRegister(1).Push({I(3)}).Op("less").If("loop");
        run.Push({R(4)}).Op("return");
        ActionAssembler a;
        a.ConstantPool({"c2", "old", "run", "v", "x"});
        a.Push({C(kV), I(5)}).Op("setVariable");
        a.DefineFunction2("c2", 2, 0x2A, {{1, "n"}}, c2);
        a.DefineFunction("old", {"x"}, old);
        a.DefineFunction2("run", 5, 0x2A, {}, run);
        a.Push({I(0), C(kRun)}).Op("callFunction");
        add("older-form calls after bare frames were given their blocks", a, "int:231");
        programs.back().everyWrap = true;
        programs.back().wrapsFrom = 6;
    }
    {  // compare functions with registers of their own inside Array's sort, each sorting a fresh
       // [3, 1.5, 4, 1, 5, 9, 2.5, 6] whose elements are then pushed: one returning a double it makes,
       // one calling a plain function for it, one returning text, one pushing onto the array it sorts,
       // one throwing at its fifth call (caught around the sort), one sorting a two-element array
       // of its own inside each comparison, one returning what an older-form callee left.
        ActionAssembler half, viaCall, text, grow, thrower, nested, older, sub, olderSub;
        half.Push({R(2), R(1)}).Op("subtract").Push({PushItem::Double(0.5)}).Op("multiply").Op("return");
        sub.Push({R(1), R(2)}).Op("subtract").Op("return");
        viaCall.Push({R(1), R(2), I(2), S("sub")}).Op("callFunction").Push({I(-1)}).Op("multiply").Op("return");
        text.Push({S("")}).Push({R(2), R(1)}).Op("subtract").Op("add").Op("return");
        grow.Push({I(7), I(1), S("arr")}).Op("getVariable").Push({S("push")}).Op("callMethod").Op("pop");
        grow.Push({R(1), R(2)}).Op("subtract").Op("return");
        thrower.Push({S("calls"), S("calls")}).Op("getVariable").Op("increment").Op("setVariable");
        thrower.Push({S("calls")}).Op("getVariable").Push({I(5)}).Op("equals").Op("not").If("fine");
        thrower.Push({S("fifth")}).Op("throw");
        thrower.Label("fine").Push({R(1), R(2)}).Op("subtract").Op("return");
        nested.Push({S("inner"), I(1), I(2), I(2)}).Op("makeArray").Op("setVariable");
        nested.Push({S("inner")}).Op("getVariable").Push({S("sort"), S("sortArray")}).Op("getVariable").Op("setMember");
        nested.Push({S("half")}).Op("getVariable").Push({I(1), S("inner")}).Op("getVariable").Push({S("sort")});
        nested.Op("callMethod").Push({I(0)}).Op("getMember");  // 2, the larger first
        nested.Push({R(1), R(2)}).Op("subtract").Op("add").Push({I(2)}).Op("subtract").Op("return");
        olderSub.Push({S("y")}).Op("getVariable").Push({S("x")}).Op("getVariable").Op("subtract").Op("return");
        older.Push({R(1), R(2), I(2), S("olderSub")}).Op("callFunction").Op("return");
        ActionAssembler a;
        a.DefineFunction2("sub", 3, 0x2A, {{1, "x"}, {2, "y"}}, sub);
        a.DefineFunction("olderSub", {"x", "y"}, olderSub);
        struct Named {
            const char* name;
            ActionAssembler* body;
        };
        for (const Named& f : {Named{"half", &half}, Named{"viaCall", &viaCall}, Named{"text", &text}, Named{"grow", &grow},
                               Named{"thrower", &thrower}, Named{"nested", &nested}, Named{"older", &older}}) {
            a.DefineFunction2(f.name, 3, 0x2A, {{1, "a"}, {2, "b"}}, *f.body);
        }
        a.Push({S("calls"), I(0)}).Op("setVariable");
        for (const char* compare : {"half", "viaCall", "text", "grow", "thrower", "nested", "older"}) {
            ActionAssembler sort;
            sort.Push({S("arr"), I(6), PushItem::Double(2.5), I(9), I(5), I(1), I(4), PushItem::Double(1.5), I(3), I(8)});
            sort.Op("makeArray").Op("setVariable");
            sort.Push({S("arr")}).Op("getVariable").Push({S("sort"), S("sortArray")}).Op("getVariable").Op("setMember");
            sort.Push({S(compare)}).Op("getVariable").Push({I(1), S("arr")}).Op("getVariable").Push({S("sort")});
            sort.Op("callMethod").Op("pop");
            ActionAssembler caught;
            caught.Push({S("e")}).Op("getVariable");
            a.Try(sort, &caught, nullptr, "e");
            for (int i = 0; i < 8; ++i) a.Push({S("arr")}).Op("getVariable").Push({I(i)}).Op("getMember");
        }
        add("compare functions with registers inside a sort", a, "int:9");
        programs.back().everyWrap = true;
        programs.back().wrapsFrom = 6;
    }
    // Chains of plain calls run bare, met at their deepest frame by what may look at frames.
    for (const BareChain& chain : BareChains()) {
        for (bool pooled : {true, false}) {
            programs.push_back({chain.name, BareChainProgram(chain, 6, pooled).Build(), chain.top});
            programs.back().everyWrap = true;
            programs.back().wrapsFrom = 6;  // older movies know no functions with registers
        }
    }
    for (const OlderChain& chain : OlderChains()) {
        for (int form = 0; form < 3; ++form) {
            // Pooled, as text, and pooled reading the parameters by name at every level.
            programs.push_back({chain.name, OlderChainProgram(chain, 6, form != 1, form == 2).Build(), chain.top});
            programs.back().everyWrap = true;
            programs.back().wrapsFrom = 6;
        }
    }
    return programs;
}

// Calls whose bodies the fast paths run in place against the run loop's frame by frame: every
// register flag, recursion, exceptions and finally blocks crossing called frames, the recursion
// limit, natives (one running byte code of its own), a callee replaced between calls, construction,
// closures and with, and time checks inside called frames. One test per version: together they take
// minutes under the sanitizers, past ctest's bound for one test on a busy machine.
class FastPathCalls : public ::testing::TestWithParam<int> {};

TEST_P(FastPathCalls, CallsRunAlikeBothWays) {
    const int version = GetParam();
    for (const CallProgram& program : CallPrograms()) {
        std::vector<uint16_t> counterStarts = {0, 0xFFF0};
        if (program.everyWrap) {
            // The actions the program counts, from a run without a time check among them.
            RunSetting counting;
            counting.version = version;
            counting.natives = true;
            Outcome whole;
            Disagreement(program.code, counting, &whole);
            for (uint32_t before = 5; before < whole.counter; before += 7)
                counterStarts.push_back(static_cast<uint16_t>(0x10000 - before));
            if (version >= program.wrapsFrom) {
                EXPECT_GT(counterStarts.size(), 20u) << program.name;
            }
        }
        for (uint16_t counterStart : counterStarts) {
            RunSetting setting;
            setting.version = version;
            setting.natives = true;
            setting.counterStart = counterStart;
            setting.noAnswers = 100;
            // The run without a time check collects at its allocations too, its marks checked.
            if (counterStart == 0) {
                setting.verifyMarks = true;
                setting.collectEvery = 1;
            }
            Outcome outcome;
            std::string d = Disagreement(program.code, setting, &outcome);
            EXPECT_TRUE(d.empty()) << program.name << ": " << d;
            if (program.top != nullptr && version >= program.topFrom) {
                // The closing block pushes the four registers after what the program left.
                ASSERT_GE(outcome.stack.size(), 5u) << program.name;
                EXPECT_EQ(outcome.stack[outcome.stack.size() - 5], program.top) << program.name << " " << version;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, FastPathCalls, ::testing::Values(5, 6, 7, 8));

// acc(x) with x = 2.5 adds (x * x - x) / 4 = 0.9375 to r2 a thousand times. The decoded form keeps
// 6.25, 3.75, 0.9375 and the sum in r2 unboxed: the literal 2.5 takes a box and the sum one when
// it is returned, 937.5. The record loop boxes every double it makes: 3 a turn and the sum at every
// turn but the 62 where it is whole. With the sum left on the stack as well as stored (no pop after
// the store), it takes its box at the store and is kept on the stack by that box. Written as
// (x * x - x) * 0.25, the literal is pushed unboxed too; the record loop boxes it at every push.
TEST(FastPathDifferentialTest, DecodedArithmeticBoxesOnlyWhatEscapes) {
    for (int form = 0; form < 3; ++form) {
        bool popped = form != 1;
        bool literal = form == 2;
        ActionAssembler acc;
        acc.Push({I(0)}).StoreRegister(2).Op("pop").Push({I(0)}).StoreRegister(3).Op("pop");
        acc.Label("loop").Push({R(3), I(1000)}).Op("less").Op("not").If("end");
        acc.Push({R(2), R(1), R(1)}).Op("multiply").Push({R(1)}).Op("subtract");
        if (literal) {
            acc.Push({PushItem::Double(0.25)}).Op("multiply").Op("add");
        } else {
            acc.Push({I(4)}).Op("divide").Op("add");
        }
        acc.StoreRegister(2);
        // Without the pop, the value leaves the stack by a pop of its own after the counter's step.
        if (popped) acc.Op("pop");
        acc.Push({R(3)}).Op("increment").StoreRegister(3).Op("pop");
        if (!popped) acc.Op("pop");
        acc.Jump("loop");
        acc.Label("end").Push({R(2)}).Op("return");
        ActionAssembler a;
        a.DefineFunction2("acc", 4, 0x2A, {{1, "x"}}, acc);
        a.Push({PushItem::Double(2.5), I(1), S("acc")}).Op("callFunction");
        std::vector<uint8_t> code = a.Build();
        for (bool fast : {true, false}) {
            RunSetting setting;
            uint64_t before = NumberBoxesMade();
            Outcome outcome = RunBothBlocks(code, setting, fast);
            uint64_t boxes = NumberBoxesMade() - before;
            ASSERT_GE(outcome.stack.size(), 5u);
            EXPECT_EQ(outcome.stack[outcome.stack.size() - 5], "double:937.5") << fast << popped;
            uint64_t expected = !fast ? 1 + 3000 + 938 + (literal ? 1000 : 0) : popped ? 2 : 1 + 938;
            EXPECT_EQ(boxes, expected) << (fast ? "fast" : "general") << ", form " << form;
        }
    }
}

// Loops of n = 1001 turns over i = r1 whose doubles stay in the decoded form, counted by hand. The
// record loop boxes every double literal it pushes and every double an operator or native makes; the
// decoded form boxes only what leaves it (an argument of a script function, the returned sum).
//  - abs, Math read after its argument: s += Math.abs(i - 0.5). The record loop boxes 0.5, i - 0.5 and
//    the abs each turn, and the sum after the turns k = 1, 3, ..., 1001 that leave it at (k-1)^2/2 + 1/2
//    (a half): 3 x 1001 + 501. The decoded form boxes the first call's argument and result (that call
//    runs the general way and teaches the record its native) and the sum, 500000.5, when it is returned.
//  - abs, Math in a register (the call's operands in one push): the same counts.
//  - a decoded callee: s += (h(i + 0.25) > 100) with h(x) = x * 0.5 in registers, true for i >= 200.
//    The record loop boxes 0.25, i + 0.25, 0.5 and the product each turn; the decoded form boxes the
//    argument (it is stored in the callee's register), and the product comes back to the caller as
//    it is, to be compared there.
//  - a sum kept in a register across calls: s += h(i + 0.25). The record loop boxes as above, and the
//    sum after the turns k whose k(2k - 1)/8 is no integer (all but the 125 multiples of 8): 4 x 1001 +
//    876. The decoded form boxes the argument each turn and the sum, 250375.125, when it is returned:
//    the caller's register waits unboxed while h runs.
//  - an older-form callee's register returned to frame code: old(3) keeps 2.25 in r1, one of the run's
//    four registers, and returns it. The record loop boxes 0.75 and the product; the decoded form boxes
//    the register, which outlives the frame, and returns that box.
//  - comparisons: s += (i + 0.5 > 100.25), then i + 0.5 again through equals, strictEquals and
//    numericEquals with 7.5, and, or, not not, typeof and if. The decoded form boxes only the three
//    numbers the record loop makes at i = 753: the 65,536th action falls on the comparison with 100.25,
//    inside the expression run i + 0.5 > 100.25, which the record loop then runs whole (0.5, the sum and
//    100.25).
TEST(FastPathDifferentialTest, KeptDoublesBoxOnlyWhatEscapes) {
    constexpr int32_t kTurns = 1001;
    // The loop over r1 around a turn that leaves r2 as it goes on; r2 is returned.
    auto loop = [](const std::function<void(ActionAssembler&)>& turn) {
        ActionAssembler f;
        f.Push({I(0)}).StoreRegister(1).Op("pop").Push({I(0)}).StoreRegister(2).Op("pop");
        f.Label("loop").Push({R(1), I(kTurns)}).Op("less").Op("not").If("end");
        turn(f);
        f.Push({R(1), I(1)}).Op("add").StoreRegister(1).Op("pop");
        f.Jump("loop").Label("end").Push({R(2)}).Op("return");
        return f;
    };
    auto iPlus = [](ActionAssembler& f, double x) { f.Push({R(1), PushItem::Double(x)}).Op("add"); };
    // Names come from the constant pool, as compilers write them.
    const std::vector<std::string> pool = {"Math", "abs", "h", "f", "number"};
    auto P = [&pool](const char* name) {
        for (uint16_t i = 0; i < pool.size(); ++i) {
            if (pool[i] == name) return PushItem::Constant(i);
        }
        return PushItem::String(name);
    };
    auto pooled = [&pool]() {
        ActionAssembler a;
        a.ConstantPool(pool);
        return a;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> code;
        const char* result;
        uint64_t fast;
        uint64_t general;
    };
    std::vector<Case> cases;
    {
        ActionAssembler a = pooled();
        a.DefineFunction2("f", 3, 0x2A, {}, loop([&](ActionAssembler& f) {
            f.Push({R(2), R(1), PushItem::Double(0.5)}).Op("subtract");
            f.Push({I(1), P("Math")}).Op("getVariable").Push({P("abs")}).Op("callMethod");
            f.Op("add").StoreRegister(2).Op("pop");
        }));
        a.Push({I(0), P("f")}).Op("callFunction");
        cases.push_back({"abs, Math read after its argument", a.Build(), "double:500000.5", 3, 3 * kTurns + 501});
    }
    {
        ActionAssembler a = pooled();
        a.DefineFunction2("f", 4, 0x2A, {{3, "m"}}, loop([&](ActionAssembler& f) {
            f.Push({R(2), R(1), PushItem::Double(0.5)}).Op("subtract");
            f.Push({I(1), R(3), P("abs")}).Op("callMethod");
            f.Op("add").StoreRegister(2).Op("pop");
        }));
        a.Push({P("Math")}).Op("getVariable").Push({I(1), P("f")}).Op("callFunction");
        cases.push_back({"abs, Math in a register", a.Build(), "double:500000.5", 3, 3 * kTurns + 501});
    }
    {
        ActionAssembler h;
        h.Push({R(1), PushItem::Double(0.5)}).Op("multiply").Op("return");
        ActionAssembler a = pooled();
        a.DefineFunction2("h", 2, 0x2A, {{1, "x"}}, h);
        a.DefineFunction2("f", 3, 0x2A, {}, loop([&](ActionAssembler& f) {
            f.Push({R(2)});
            iPlus(f, 0.25);
            f.Push({I(1), P("h")}).Op("callFunction").Push({I(100)}).Op("greater");
            f.Op("add").StoreRegister(2).Op("pop");
        }));
        a.Push({I(0), P("f")}).Op("callFunction");
        cases.push_back({"a decoded callee's double", a.Build(), "int:801", kTurns, 4 * kTurns});
    }
    {
        ActionAssembler h;
        h.Push({R(1), PushItem::Double(0.5)}).Op("multiply").Op("return");
        ActionAssembler a = pooled();
        a.DefineFunction2("h", 2, 0x2A, {{1, "x"}}, h);
        a.DefineFunction2("f", 3, 0x2A, {}, loop([&](ActionAssembler& f) {
            f.Push({R(2)});
            iPlus(f, 0.25);
            f.Push({I(1), P("h")}).Op("callFunction").Op("add").StoreRegister(2).Op("pop");
        }));
        a.Push({I(0), P("f")}).Op("callFunction");
        cases.push_back({"a sum kept in a register across calls", a.Build(), "double:250375.125", kTurns + 1,
                         4 * kTurns + 876});
    }
    {
        ActionAssembler old;
        old.Push({PushItem::String("x")}).Op("getVariable").Push({PushItem::Double(0.75)}).Op("multiply");
        old.StoreRegister(1).Op("pop").Push({R(1)}).Op("return");
        ActionAssembler a = pooled();
        a.DefineFunction("old", {"x"}, old);
        a.Push({I(3), I(1), PushItem::String("old")}).Op("callFunction");
        cases.push_back({"an older-form callee's register returned to frame code", a.Build(), "double:2.25", 1, 2});
    }
    {
        ActionAssembler a = pooled();
        a.DefineFunction2("f", 3, 0x2A, {}, loop([&](ActionAssembler& f) {
            f.Push({R(2)});
            iPlus(f, 0.5);
            f.Push({PushItem::Double(100.25)}).Op("greater").Op("add");
            for (const char* test : {"equals", "strictEquals", "numericEquals"}) {
                iPlus(f, 0.5);
                f.Push({PushItem::Double(7.5)}).Op(test).Op("add");
            }
            for (const char* logical : {"and", "or"}) {
                iPlus(f, 0.5);
                f.Push({PushItem::Bool(true)}).Op(logical).Op("add");
            }
            iPlus(f, 0.5);
            f.Op("not").Op("not").Op("add");
            iPlus(f, 0.5);
            f.Op("typeOf").Push({P("number")}).Op("equals").Op("add").StoreRegister(2).Op("pop");
            iPlus(f, 0.5);
            f.If("holds").Push({R(2), I(-1000)}).Op("add").StoreRegister(2).Op("pop");
            f.Label("holds").Push({R(2), I(1)}).Op("add").StoreRegister(2).Op("pop");
        }));
        a.Push({I(0), P("f")}).Op("callFunction");
        // > 100.25 for i >= 100 (901 turns), 7.5 three times at i = 7, and, or, not not, typeof and if
        // each turn: 901 + 3 + 5 x 1001. The record loop's boxes a turn: 3 for the ordering, 3 for each
        // equality, 2 for each of the five other tests.
        cases.push_back({"comparisons and tests", a.Build(), "int:5909", 3, (3 + 3 * 3 + 5 * 2) * kTurns});
    }
    for (const Case& c : cases) {
        for (bool fast : {true, false}) {
            RunSetting setting;
            setting.natives = true;
            uint64_t before = NumberBoxesMade();
            Outcome outcome = RunBothBlocks(c.code, setting, fast);
            uint64_t boxes = NumberBoxesMade() - before;
            ASSERT_GE(outcome.stack.size(), 5u) << c.name;
            EXPECT_EQ(outcome.stack[outcome.stack.size() - 5], c.result) << c.name << (fast ? ", fast" : ", general");
            EXPECT_EQ(boxes, fast ? c.fast : c.general) << c.name << (fast ? ", fast" : ", general");
        }
    }
}

// Programs whose decoded bodies make doubles (NaN, both infinities, -0, fractions, integers past the
// small range) and send them every way a number goes: through every comparison and logical record,
// not, typeof and if; to Math's methods (Math read by name after the argument, or held in a
// register; beside an object whose conversion runs byte code) and to a native the general call runs;
// to String's charAt, charCodeAt, substr, indexOf, slice, substring, lastIndexOf and concat on a
// primitive string; into a
// register read back by an integer pair; returned from a decoded callee (and from a constructor,
// whose value is dropped) and from older-form callees, whose registers are the run's own (one calling
// another while it keeps a double in them); stored
// in a member, a variable and a local, thrown and caught; passed to a native that calls decoded and
// older-form callees back with them (one of which throws them through the native to a catch of g's
// own). g(a, b) runs its statements over three
// turns; its text of every result is what the run leaves.
class KeptDoubleProgram {
public:
    explicit KeptDoubleProgram(Random& random) : random_(random) {}

    // The names the bodies read from the constant pool, as compilers write them.
    static const std::vector<std::string>& Names() {
        static const std::vector<std::string> names = {"Math", "abs", "floor", "min", "max", "pow", "isNaN",
                                                       "random", "charAt", "charCodeAt", "substr", "indexOf",
                                                       "h", "old", "g", "o", "v", "c", "e", "deep", "old2",
                                                       "slice", "substring", "lastIndexOf", "concat",
                                                       "apply2", "thrower", "callback2"};
        return names;
    }

    std::vector<uint8_t> Generate() {
        ActionAssembler a;
        a.ConstantPool(Names());
        // h(x, y): a double made of its arguments, returned as it lies, or from a register.
        ActionAssembler h;
        // Now and then a record run by its action first, where a time check may fall.
        if (random_.Percent(30)) h.Push({N("v"), R(1)}).Op("setVariable");
        MakeDouble(h, {R(1), R(2)});
        if (random_.Percent(50)) {
            h.StoreRegister(3).Op("pop").Push({R(3)});
        }
        h.Op("return");
        a.DefineFunction2("h", 4, 0x2A, {{1, "x"}, {2, "y"}}, h);
        // old(x): the older form, on the run's four registers: a double kept in r1 and r2 outlives it.
        ActionAssembler old;
        old.Push({N("x")}).Op("getVariable").Push({PushItem::Double(0.75)}).Op("multiply").StoreRegister(1).Op("pop");
        old.Push({R(1), PushItem::Double(-1.5)}).Op("add").StoreRegister(2);
        old.Op("return");
        a.DefineFunction("old", {"x"}, old);
        // old2(x): the older form keeping a double in r1 while it calls old, which writes r1 and r2 of the
        // same four registers.
        ActionAssembler old2;
        old2.Push({N("x")}).Op("getVariable").Push({PushItem::Double(2.5)}).Op("multiply").StoreRegister(1).Op("pop");
        old2.Push({R(1), I(1), N("old")}).Op("callFunction").Push({R(1)}).Op("add").Push({R(2)}).Op("add");
        old2.Op("return");
        a.DefineFunction("old2", {"x"}, old2);
        // deep(n) = n < 1 ? 0.5 : deep(n - 1) * 1.5: doubles returned from frame to frame, all decoded.
        ActionAssembler deep;
        deep.Push({R(1), I(1)}).Op("less").If("base");
        deep.Push({R(1), I(1)}).Op("subtract").Push({I(1), N("deep")}).Op("callFunction");
        deep.Push({PushItem::Double(1.5)}).Op("multiply").Op("return");
        deep.Label("base").Push({PushItem::Double(0.5)}).Op("return");
        a.DefineFunction2("deep", 2, 0x2A, {{1, "n"}}, deep);
        // thrower(x, y): throws a double made of its arguments, decoded.
        ActionAssembler thrower;
        MakeDouble(thrower, {R(1), R(2)});
        thrower.Op("throw");
        a.DefineFunction2("thrower", 3, 0x2A, {{1, "x"}, {2, "y"}}, thrower);
        ActionAssembler g;
        g.Push({PushItem::String("")}).StoreRegister(3).Op("pop");
        g.Push({PushItem::String("abcdef")}).StoreRegister(6).Op("pop");
        g.Push({N("Math")}).Op("getVariable").StoreRegister(5).Op("pop");
        g.Push({I(0)}).StoreRegister(4).Op("pop");
        g.Label("turn").Push({R(4), I(3)}).Op("less").Op("not").If("done");
        for (int n = 2 + random_.Below(6); n > 0; --n) Statement(g);
        g.Push({R(4), I(1)}).Op("add").StoreRegister(4).Op("pop").Jump("turn");
        g.Label("done").Push({R(3)}).Op("return");
        a.DefineFunction2("g", 9, 0x2A, {{1, "a"}, {2, "b"}}, g);
        a.Push({N("o"), I(0)}).Op("makeObject").Op("setVariable");
        // o converts to a number through byte code run by a native (a nested run).
        a.Push({N("o")}).Op("getVariable").Push({PushItem::String("valueOf"), PushItem::String("nested")});
        a.Op("getVariable").Op("setMember");
        static const double arguments[] = {2.5, -0.0, 7.0, 0.1, 4.5, -2.25, 1.75, 268435456.0, -3.25, NAN, INFINITY};
        for (int calls = 1 + random_.Below(3); calls > 0; --calls) {
            a.Push({Number(arguments), Number(arguments), I(2), N("g")}).Op("callFunction");
        }
        return a.Build();
    }

private:
    Random& random_;
    int labels_ = 0;

    static PushItem N(const char* name) {
        const std::vector<std::string>& names = Names();
        for (uint16_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) return PushItem::Constant(i);
        }
        return PushItem::String(name);
    }
    template <size_t K>
    PushItem Number(const double (&values)[K]) {
        return PushItem::Double(random_.Pick(values));
    }
    std::string Label() { return "k" + std::to_string(labels_++); }

    // An operand of the arithmetic: a parameter, the turn, or a literal of either kind.
    PushItem Operand(const std::vector<PushItem>& parameters) {
        static const double doubles[] = {0.5,   -1.5, 2.5,         -0.0, 0.0,  0.5, 1.25, -0.75, 3.5, 1e300,
                                         268435456.0, 0.1, NAN, INFINITY, -INFINITY};
        static const int32_t ints[] = {0, 1, -1, 3, 268435455, -268435456};
        int k = random_.Below(10);
        if (k < 4) return parameters[static_cast<size_t>(random_.Below(static_cast<int>(parameters.size())))];
        if (k < 5) return R(4);
        if (k < 8) return Number(doubles);
        return I(random_.Pick(ints));
    }

    // Pushes a number the arithmetic makes (mostly a double), from two operands or one made before.
    void MakeDouble(ActionAssembler& b, const std::vector<PushItem>& parameters) {
        static const char* const ops[] = {"add", "subtract", "multiply", "divide", "add", "multiply"};
        b.Push({Operand(parameters), Operand(parameters)}).Op(random_.Pick(ops));
        if (random_.Percent(40)) b.Push({Operand(parameters)}).Op(random_.Pick(ops));
        if (random_.Percent(15)) b.Op(random_.Percent(50) ? "increment" : "decrement");
    }

    // What the statement made is added to the text in r3.
    static void Append(ActionAssembler& b) {
        b.Push({R(3)}).Op("swap").Op("add").StoreRegister(3).Op("pop");
    }

    void Statement(ActionAssembler& b) {
        const std::vector<PushItem> parameters = {R(1), R(2), R(7), R(8)};
        static const char* const comparisons[] = {"less",         "greater",     "equals", "strictEquals",
                                                  "numericEquals", "numericLess", "and",    "or"};
        static const char* const unaryMath[] = {"abs", "floor", "isNaN"};
        static const char* const binaryMath[] = {"min", "max", "pow"};
        switch (random_.Below(17)) {
            case 0:
            case 1: {  // a comparison, its nots, and a branch or its value
                MakeDouble(b, parameters);
                if (random_.Percent(60)) {
                    MakeDouble(b, parameters);
                } else {
                    static const PushItem others[] = {PushItem::String("7"), PushItem::Undefined(), PushItem::Bool(true),
                                                      PushItem::Null(), PushItem::Int(0), PushItem::Double(NAN)};
                    b.Push({random_.Pick(others)});
                }
                b.Op(random_.Pick(comparisons));
                for (int n = random_.Below(3); n > 0; --n) b.Op("not");
                if (random_.Percent(50)) {
                    std::string skip = Label();
                    b.If(skip).Push({PushItem::String("t")});
                    Append(b);
                    b.Label(skip);
                } else {
                    Append(b);
                }
                break;
            }
            case 2:  // not, typeof, if
                MakeDouble(b, parameters);
                if (random_.Percent(50)) {
                    b.Op(random_.Percent(50) ? "not" : "typeOf");
                    Append(b);
                } else {
                    std::string skip = Label();
                    b.If(skip).Push({PushItem::String("i")});
                    Append(b);
                    b.Label(skip);
                }
                break;
            case 3:
            case 4: {  // Math, read by name after its arguments or held in r5
                bool two = random_.Percent(40);
                MakeDouble(b, parameters);
                if (two) {
                    // Now and then o, whose conversion runs byte code: the call is the general one's.
                    if (random_.Percent(20)) {
                        b.Push({N("o")}).Op("getVariable");
                    } else {
                        MakeDouble(b, parameters);
                    }
                }
                PushItem method = N(two ? random_.Pick(binaryMath) : random_.Pick(unaryMath));
                if (random_.Percent(50)) {
                    b.Push({I(two ? 2 : 1), N("Math")}).Op("getVariable").Push({method}).Op("callMethod");
                } else {
                    b.Push({I(two ? 2 : 1), R(5), method}).Op("callMethod");
                }
                if (random_.Percent(50)) b.Push({PushItem::Double(0.25)}).Op("add");
                Append(b);
                break;
            }
            case 13:  // to a native the general call runs (twice), which calls no script
                MakeDouble(b, parameters);
                b.Push({I(1), PushItem::String("twice")}).Op("callFunction");
                Append(b);
                break;
            case 5:  // Math.random(): its double compared, or floored
                b.Push({I(0), R(5), N("random")}).Op("callMethod");
                if (random_.Percent(50)) {
                    b.Push({I(1)}).Op("less");
                } else {
                    b.Push({I(1), R(5), N("floor")}).Op("callMethod");
                }
                Append(b);
                break;
            case 6: {  // String's methods on "abcdef" in r6
                static const char* const methods[] = {"charAt",    "charCodeAt",  "substr", "indexOf", "slice",
                                                      "substring", "lastIndexOf", "concat"};
                const char* m = random_.Pick(methods);
                const bool text = m[0] == 'i' || m[0] == 'l';  // a text first, then an index
                int argc = 1;
                if (m[0] == 's' || text) {
                    argc = 1 + random_.Below(2);
                    if (argc == 2) MakeDouble(b, parameters);
                }
                if (text && argc == 2) {
                    b.Push({PushItem::String("d")});
                } else {
                    MakeDouble(b, parameters);
                }
                if (argc == 2) b.Op("swap");
                b.Push({I(argc), R(6), N(m)}).Op("callMethod");
                Append(b);
                break;
            }
            case 7:  // kept in r7 or r8, read by an integer pair, or written over by one
                MakeDouble(b, parameters);
                b.StoreRegister(static_cast<uint8_t>(7 + random_.Below(2))).Op("pop");
                if (random_.Percent(30)) {
                    b.Push({I(random_.Below(5)), I(2)}).Op("add").StoreRegister(static_cast<uint8_t>(7 + random_.Below(2)));
                    b.Op("pop");
                }
                if (random_.Percent(30)) {
                    // A push of a text and the register: the push runs by its action, which reads registers.
                    b.Push({PushItem::String("r"), R(static_cast<uint8_t>(7 + random_.Below(2)))}).Op("add");
                    Append(b);
                }
                b.Push({R(static_cast<uint8_t>(7 + random_.Below(2))), I(random_.Below(5))}).Op(random_.Percent(50) ? "add" : "less");
                if (random_.Percent(50)) b.StoreRegister(8);
                Append(b);
                break;
            case 8: {  // returned by h, whose body is decoded too; or by h constructed, its value dropped;
                       // now and then with a double kept in r7 across the call
                bool across = random_.Percent(50);
                if (across) {
                    MakeDouble(b, parameters);
                    b.StoreRegister(7).Op("pop");
                }
                MakeDouble(b, parameters);
                MakeDouble(b, parameters);
                b.Push({I(2), N("h")}).Op(random_.Percent(80) ? "callFunction" : "new");
                if (random_.Percent(50)) b.Push({PushItem::Double(1.5)}).Op("multiply");
                if (across) b.Push({R(7)}).Op("add");
                Append(b);
                break;
            }
            case 9:  // returned by the older form, which leaves doubles in the run's registers; or down a
                     // recursion of decoded frames, which small recursion limits abort
                if (random_.Percent(50)) {
                    MakeDouble(b, parameters);
                    b.Push({I(1), N(random_.Percent(50) ? "old" : "old2")}).Op("callFunction");
                } else {
                    // Past the 48 frames one run of the operations enters, with a double kept in r7.
                    bool past = random_.Percent(20);
                    if (past) {
                        MakeDouble(b, parameters);
                        b.StoreRegister(7).Op("pop");
                    }
                    b.Push({I(past ? 60 : 2 + random_.Below(6)), I(1), N("deep")}).Op("callFunction");
                    if (past) b.Push({R(7)}).Op("add");
                }
                Append(b);
                break;
            case 10:  // stored in a member and a variable, read back
                b.Push({N("o")}).Op("getVariable").Push({N("v")});
                MakeDouble(b, parameters);
                b.Op("setMember").Push({N("v")});
                MakeDouble(b, parameters);
                b.Op("setVariable");
                b.Push({N("o")}).Op("getVariable").Push({N("v")}).Op("getMember").Push({N("v")}).Op("getVariable").Op("add");
                Append(b);
                break;
            case 11:  // a local, and a closure reading it
                b.Push({N("c")});
                MakeDouble(b, parameters);
                b.Op("defineLocal");
                {
                    ActionAssembler reader;
                    reader.Push({N("c")}).Op("getVariable").Op("return");
                    b.DefineFunction("", {}, reader).StoreRegister(7).Op("pop");
                }
                b.Push({I(0), R(7), PushItem::Undefined()}).Op("callMethod");
                Append(b);
                break;
            case 14: {  // doubles passed to a native that calls h, old or deep back with them, and the
                        // double h returns through the native
                static const char* const callees[] = {"h", "h", "old", "deep"};
                const char* callee = random_.Pick(callees);
                MakeDouble(b, parameters);
                if (callee[0] == 'd') {
                    b.Push({I(random_.Below(8))});
                } else {
                    MakeDouble(b, parameters);
                }
                b.Push({N(callee)}).Op("getVariable").Push({I(3), N(random_.Percent(50) ? "apply2" : "callback2")});
                b.Op("callFunction");
                Append(b);
                break;
            }
            case 15: {  // thrown by a decoded callee that a native called back, caught by the caller
                ActionAssembler tryBody, catchBody;
                MakeDouble(tryBody, parameters);
                MakeDouble(tryBody, parameters);
                tryBody.Push({N("thrower")}).Op("getVariable").Push({I(3), N("apply2")}).Op("callFunction").Op("pop");
                catchBody.Push({N("e")}).Op("getVariable");
                Append(catchBody);
                b.Try(tryBody, &catchBody, nullptr, "e");
                break;
            }
            case 12: {  // thrown and caught
                ActionAssembler tryBody, catchBody;
                MakeDouble(tryBody, parameters);
                tryBody.Op("throw");
                catchBody.Push({N("e")}).Op("getVariable");
                Append(catchBody);
                b.Try(tryBody, &catchBody, nullptr, "e");
                break;
            }
            default:  // left on the stack while the next statement runs, then taken
                MakeDouble(b, parameters);
                Statement(b);
                Append(b);
                break;
        }
    }
};

// The generated programs run both ways with equal results, action counts and aborts: time checks
// falling at every few actions, the recursion limits 3, 6 and 256, the collector checking its marks.
TEST(FastPathDifferentialTest, KeptDoublesRunAlikeBothWays) {
    // At least 100 even in the sanitizers' samples: a few dozen programs may hold no conversion that runs
    // byte code of its own (the first 25 did not), and the test asks for one.
    int programs = ProgramsToRun(std::max(kRandomPrograms / 5, 100));
    Random random(0xD0B1E5ull);
    int failures = 0;
    int aborted = 0;
    nestedRuns = 0;
    runsCollected = 0;
    callsBack = 0;
    callsThroughCallback = 0;
    for (int i = 0; i < programs && failures < 5; ++i) {
        KeptDoubleProgram generator(random);
        std::vector<uint8_t> code = generator.Generate();
        static const int limits[] = {256, 256, 3, 6};
        RunSetting setting;
        setting.version = 6 + random.Below(3);
        setting.natives = true;
        setting.verifyMarks = random.Percent(30);
        setting.recursionLimit = random.Pick(limits);
        setting.noAnswers = 100;
        if (CollectsWhileRunning(i)) {
            setting.verifyMarks = true;
            setting.collectEvery = 1;
        }
        Outcome whole;
        std::string d = Disagreement(code, setting, &whole);
        aborted += whole.aborted;
        // TVX_SHOW_KEPT prints what each program left, to look at by hand.
        if (std::getenv("TVX_SHOW_KEPT")) std::printf("%d: %s\n", i, Show(whole).c_str());
        // The time checks below run without the collections, which would cost minutes over every point.
        setting.collectEvery = 0;
        // Again with the time check at a few points of the program; at every few actions of every
        // twentieth program.
        if (i % 20 == 0) {
            for (uint32_t before = 3; before < whole.counter && d.empty(); before += 5) {
                setting.counterStart = static_cast<uint16_t>(0x10000 - before);
                d = Disagreement(code, setting);
            }
        }
        for (int n = 0; n < 3 && d.empty(); ++n) {
            setting.counterStart = static_cast<uint16_t>(0x10000 - 1 - random.Below(whole.counter > 1 ? whole.counter : 1));
            d = Disagreement(code, setting);
        }
        if (!d.empty()) {
            ++failures;
            ADD_FAILURE() << "program " << i << ": " << d;
        }
    }
    // Some programs end at a recursion limit, and o's conversion runs byte code of its own.
    EXPECT_GT(aborted, 0);
    EXPECT_GT(nestedRuns, 0);
    // Doubles passed to the callees through natives, both ways.
    EXPECT_GT(callsBack, programs / 20);
    EXPECT_GT(callsThroughCallback, programs / 20);
    if (CollectingShare() > 0) {
        EXPECT_GT(runsCollected, static_cast<uint64_t>(programs / CollectingShare()));
    }
}

int foreignAccessQuestions = 0;

// What Array's push, pop, unshift and shift give and ask of the access test on an array of another
// sandbox (whose access the running code's first answers do not settle), after a run on an array of its
// own has let the call in place remember what it may: a hook answers yes to every question, counted.
std::string ForeignArrayRun(int version, bool fastPaths) {
    SteppingClock clock;
    SetClockSource(&clock);
    auto player = NewPlayer(fastPaths, 100, version);
    SecurityContext context{SecurityContext::kRemote};
    SecurityContext foreign{SecurityContext::kRemote};
    InstallNatives(player.get(), &context);
    // _global.proto = {push, pop, unshift, shift}, made under the code's sandbox.
    ScriptObject* global = player->GetGlobalObject();
    player->currentContext = &context;
    ScriptObject* protoObject = player->CreateScriptObject(4);
    for (const char* method : {"push", "pop", "unshift", "shift"}) {
        ScriptValue name, native;
        player->InternCString(&name, method, 8);
        player->InternCString(&native, (std::string(method) + "Array").c_str(), 8);
        protoObject->SetMember(name, global->FindPropertyByRule(native)->value, 0);
    }
    ScriptValue proto = ScriptValue::Pointer(protoObject, ScriptValue::kTagObject);
    ScriptValue protoName, theirsName;
    player->InternCString(&protoName, "proto", 8);
    player->InternCString(&theirsName, "theirs", 8);
    global->SetMember(protoName, proto, 0);
    player->currentContext = nullptr;
    // mine = []; mine.__proto__ = proto; three pushes and pops.
    ActionAssembler own;
    ActionAssembler ownBody;
    for (int k = 0; k < 3; ++k) {
        ownBody.Push({I(k), I(1), R(1), S("push")}).Op("callMethod").Op("pop");
        ownBody.Push({I(0), R(1), S("pop")}).Op("callMethod").Op("pop");
    }
    ownBody.Push({I(5), I(1), R(1), S("push")}).Op("callMethod").Op("return");
    own.DefineFunction2("work", 2, 0x2A, {{1, "a"}}, ownBody);
    own.Push({S("mine"), I(0)}).Op("makeArray").Op("setVariable");
    own.Push({S("mine")}).Op("getVariable").Push({S("__proto__"), S("proto")}).Op("getVariable").Op("setMember");
    own.Push({S("mine")}).Op("getVariable").Push({I(1), S("work")}).Op("callFunction");
    const std::vector<uint8_t> first = own.Build();
    // The same turns on the foreign array, each result left on the stack.
    ActionAssembler theirs;
    ActionAssembler body;
    for (int k = 0; k < 3; ++k) {
        body.Push({I(k), I(1), R(1), S("push")}).Op("callMethod");
        body.Push({I(0), R(1), S("pop")}).Op("callMethod");
        body.Push({I(k + 10), I(1), R(1), S("unshift")}).Op("callMethod");
        body.Push({I(0), R(1), S("shift")}).Op("callMethod");
    }
    body.Push({I(0)}).Op("return");
    theirs.DefineFunction2("work2", 2, 0x2A, {{1, "a"}}, body);
    theirs.Push({S("theirs")}).Op("getVariable").Op("typeOf");
    theirs.Push({S("theirs")}).Op("getVariable").Push({S("push")}).Op("getMember").Op("typeOf");
    theirs.Push({S("theirs")}).Op("getVariable").Push({S("length")}).Op("getMember");
    theirs.Push({S("theirs")}).Op("getVariable").Push({I(1), S("work2")}).Op("callFunction").Op("pop");
    const std::vector<uint8_t> second = theirs.Build();

    auto run = [&](const std::vector<uint8_t>& code) {
        EXPECT_TRUE(player->MainList()->QueueActions(player.get(), code.data(), static_cast<int32_t>(code.size()),
                                                     reinterpret_cast<uintptr_t>(code.data()), nullptr, -1, &context));
        player->RunActions(1);
    };
    run(first);
    // The foreign array, made under its own sandbox as another movie's would be, with the same prototype.
    player->currentContext = &foreign;
    ScriptObject* array = player->CreateArray(0);
    player->currentContext = nullptr;
    array->SetMember(player->Names().Standard().proto, proto, 0);
    global->SetMember(theirsName, ScriptValue::Pointer(array, ScriptValue::kTagObject), 0);
    foreignAccessQuestions = 0;
    player->canAccessHook = [](const ScriptObject*, int) {
        ++foreignAccessQuestions;
        return true;
    };
    run(second);
    player->canAccessHook = nullptr;
    std::string outcome = "asked " + std::to_string(foreignAccessQuestions) + ", counter " +
                          std::to_string(player->actionCounter) + (player->scriptAbort ? ", aborted" : "") + ":";
    std::map<uint32_t, int> objects;
    ValueArray& stack = *player->OperandStack();
    for (uint32_t i = 0; i < stack.Count(); ++i) outcome += " " + Describe(stack.Data()[i], &objects);
    while (stack.Count() > 0) player->DropValue();
    player->ResetActionQueues();
    player->Host()->admin.scriptStuckTimeout = 0;
    player.reset();
    SetClockSource(nullptr);
    return outcome;
}

// A slice of 70,000 elements (their copy checks the time every 65,536 steps, as the interpreter does
// every 65,536 actions) under a clock past the limit at every reading, the first question answered by
// an abort: what the run leaves, the questions and the action counter.
std::string LongSliceRun(bool fastPaths) {
    SteppingClock clock;
    SetClockSource(&clock);
    auto player = NewPlayer(fastPaths, 0, 8);
    SecurityContext context{SecurityContext::kRemote};
    InstallNatives(player.get(), &context);
    ScriptObject* global = player->GetGlobalObject();
    player->currentContext = &context;
    ScriptObject* proto = player->CreateScriptObject(4);
    ScriptObject* slice = player->CreateScriptObject(0);
    slice->SetNativeHandler(NativeArray);
    slice->SetNativeData(6);
    ScriptValue name;
    player->InternCString(&name, "slice", 8);
    proto->SetMember(name, ScriptValue::Pointer(slice, ScriptValue::kTagObject), 0);
    ScriptObject* big = player->CreateArray(0);
    big->SetMember(player->Names().Standard().proto, ScriptValue::Pointer(proto, ScriptValue::kTagObject), 0);
    for (int i = 0; i < 70000; ++i) big->PushElement(ScriptValue::FromInteger(i), 0);
    player->InternCString(&name, "big", 8);
    global->SetMember(name, ScriptValue::Pointer(big, ScriptValue::kTagObject), 0);
    player->currentContext = nullptr;
    // cut(a) = a.slice(1).length; then "done", reached only when nothing aborted.
    ActionAssembler body;
    body.Push({I(1), I(1), R(1), S("slice")}).Op("callMethod").Push({S("length")}).Op("getMember").Op("return");
    ActionAssembler a;
    a.DefineFunction2("cut", 2, 0x2A, {{1, "a"}}, body);
    a.Push({S("big")}).Op("getVariable").Push({I(1), S("cut")}).Op("callFunction");
    a.Push({S("done")});
    const std::vector<uint8_t> code = a.Build();
    EXPECT_TRUE(player->MainList()->QueueActions(player.get(), code.data(), static_cast<int32_t>(code.size()),
                                                 reinterpret_cast<uintptr_t>(code.data()), nullptr, -1, &context));
    player->RunActions(1);
    std::string outcome = "questions " + std::to_string(player->questions) + ", counter " +
                          std::to_string(player->actionCounter) + (player->scriptAbort ? ", aborted" : "") + ":";
    std::map<uint32_t, int> objects;
    ValueArray& stack = *player->OperandStack();
    for (uint32_t i = 0; i < stack.Count(); ++i) outcome += " " + Describe(stack.Data()[i], &objects);
    while (stack.Count() > 0) player->DropValue();
    player->ResetActionQueues();
    player->Host()->admin.scriptStuckTimeout = 0;
    player.reset();
    SetClockSource(nullptr);
    return outcome;
}

TEST(FastPathDifferentialTest, ALongSliceChecksTheTimeAlikeBothWays) {
    const std::string fast = LongSliceRun(true);
    EXPECT_EQ(fast, LongSliceRun(false));
    // The copy's check asked, and the abort ended the scripts before "done".
    EXPECT_EQ(fast.rfind("questions 1,", 0), 0u) << fast;
    EXPECT_NE(fast.find("aborted"), std::string::npos) << fast;
    EXPECT_EQ(fast.find("done"), std::string::npos) << fast;
}

TEST(FastPathDifferentialTest, ArrayNativesOnAForeignArrayAskTheAccessTestAlikeBothWays) {
    for (int version : {6, 8}) {
        const std::string fast = ForeignArrayRun(version, true);
        EXPECT_EQ(fast, ForeignArrayRun(version, false)) << "version " << version;
        // The general way asks about the foreign array at every turn.
        EXPECT_NE(fast.rfind("asked 0,", 0), 0u) << fast;
        // What the natives gave: the setup's push, the array's type, its push method, its length, then each turn's four.
        EXPECT_NE(fast.find(": int:1 name:object name:function int:0 int:1 int:0 int:1 int:10 "), std::string::npos) << fast;
    }
}

// down(n) calls Math.abs at every depth, before and after recursing: the native calls at the
// recursion limit abort as the general call's do, whatever the limit.
TEST(FastPathDifferentialTest, NativesInPlaceMeetTheRecursionLimitAlikeBothWays) {
    ActionAssembler down;
    down.Push({R(1), I(1), S("Math")}).Op("getVariable").Push({S("abs")}).Op("callMethod").Op("pop");
    down.Push({R(1), I(1)}).Op("less").If("base");
    down.Push({R(1), I(1)}).Op("subtract").Push({I(1), S("down")}).Op("callFunction");
    down.Push({R(1), I(1), S("Math")}).Op("getVariable").Push({S("abs")}).Op("callMethod").Op("add").Op("return");
    down.Label("base").Push({I(0)}).Op("return");
    ActionAssembler a;
    a.DefineFunction2("down", 2, 0x2A, {{1, "n"}}, down);
    for (int depth : {2, 5, 40}) a.Push({I(depth), I(1), S("down")}).Op("callFunction");
    std::vector<uint8_t> code = a.Build();
    for (int limit : {3, 6, 256}) {
        for (int version : {6, 8}) {
            RunSetting setting;
            setting.version = version;
            setting.natives = true;
            setting.recursionLimit = limit;
            Outcome outcome;
            std::string d = Disagreement(code, setting, &outcome);
            EXPECT_TRUE(d.empty()) << "limit " << limit << ": " << d;
            // 2 + 1 = 3, 15 and 820 left when no limit is met; the abort ends all of it otherwise.
            if (limit == 256) {
                ASSERT_GE(outcome.stack.size(), 7u);
                EXPECT_EQ(outcome.stack[0], "int:3");
                EXPECT_EQ(outcome.stack[2], "int:820");
            } else {
                EXPECT_TRUE(outcome.aborted) << "limit " << limit;
            }
        }
    }
}

// The bare chains called deeper than the recursion limit allows, and as deep as it allows: the limit
// stops the deepest call alike both ways whichever leaf the chain has, and below it the formula holds.
TEST(FastPathDifferentialTest, BareChainsMeetTheRecursionLimitAlikeBothWays) {
    for (const BareChain& chain : BareChains()) {
        for (int32_t depth : {2, 4, 300}) {
            for (bool pooled : {true, false}) {
                std::vector<uint8_t> code = BareChainProgram(chain, depth, pooled).Build();
                for (int limit : {3, 6, 256}) {
                    for (int version : {6, 8}) {
                        RunSetting setting;
                        setting.version = version;
                        setting.natives = true;
                        setting.recursionLimit = limit;
                        Outcome outcome;
                        std::string d = Disagreement(code, setting, &outcome);
                        EXPECT_TRUE(d.empty()) << chain.name << " depth " << depth << " limit " << limit << ": " << d;
                        // Far from the limit, c(2) = 4 leaf + 15, the leaf read back from c(6) = 64 leaf + 423.
                        if (depth == 2 && limit == 256 && !chain.throwsOut) {
                            ASSERT_GE(outcome.stack.size(), 5u) << chain.name;
                            int leaf = (std::atoi(chain.top + 4) - 423) / 64;
                            EXPECT_EQ(outcome.stack[outcome.stack.size() - 5], "int:" + std::to_string(4 * leaf + 15))
                                << chain.name;
                        }
                        if (depth == 300) {
                            EXPECT_TRUE(outcome.aborted) << chain.name << " limit " << limit;
                        }
                    }
                }
            }
        }
    }
}

TEST(FastPathDifferentialTest, OlderChainsMeetTheRecursionLimitAlikeBothWays) {
    for (const OlderChain& chain : OlderChains()) {
        for (int32_t depth : {2, 4, 300}) {
            for (int form = 0; form < 3; ++form) {
                const bool pooled = form != 1;
                std::vector<uint8_t> code = OlderChainProgram(chain, depth, pooled, form == 2).Build();
                for (int limit : {3, 6, 256}) {
                    for (int version : {6, 8}) {
                        RunSetting setting;
                        setting.version = version;
                        setting.natives = true;
                        setting.recursionLimit = limit;
                        Outcome outcome;
                        std::string d = Disagreement(code, setting, &outcome);
                        EXPECT_TRUE(d.empty()) << chain.name << " depth " << depth << " limit " << limit << ": " << d;
                        // Far from the limit, r(2) = 4 leaf + 4, the leaf read back from r(6) = 64 leaf + 120.
                        if (depth == 2 && limit == 256 && chain.top != nullptr && !chain.throwsOut) {
                            ASSERT_GE(outcome.stack.size(), 5u) << chain.name;
                            int leaf = (std::atoi(chain.top + 4) - 120) / 64;
                            EXPECT_EQ(outcome.stack[outcome.stack.size() - 5], "int:" + std::to_string(4 * leaf + 4))
                                << chain.name;
                        }
                        if (depth == 300) {
                            EXPECT_TRUE(outcome.aborted) << chain.name << " limit " << limit;
                        }
                    }
                }
            }
        }
    }
}

// Recursion past the frame stack's 256 records: the deeper frames are collected objects above records.
// Every level keeps an array of its own only in a register while it waits for the call below, and the
// arrays made on the way down start collections while the collector checks its marking.
TEST(FastPathDifferentialTest, CallsDeeperThanTheFrameStackRunAlikeBothWays) {
    ActionAssembler deep;
    std::vector<PushItem> elements(24, R(1));
    elements.push_back(I(24));
    deep.Push(elements).Op("makeArray").StoreRegister(2).Op("pop");
    deep.Push({R(1), I(1)}).Op("less").If("base");
    deep.Push({R(1), I(1)}).Op("subtract").Push({I(1), S("deep")}).Op("callFunction");
    deep.Push({R(2), I(23)}).Op("getMember").Op("add").Op("return");
    deep.Label("base").Push({I(0)}).Op("return");
    ActionAssembler a;
    a.DefineFunction2("deep", 3, 0x2A, {{1, "n"}}, deep);
    for (int depth : {254, 255, 256, 300}) a.Push({I(depth), I(1), S("deep")}).Op("callFunction");
    std::vector<uint8_t> code = a.Build();
    struct Case {
        int limit;
        bool aborts;
    };
    for (Case c : {Case{400, false}, Case{280, true}}) {
        for (int version : {6, 8}) {
            RunSetting setting;
            setting.version = version;
            setting.natives = true;
            setting.verifyMarks = true;
            setting.recursionLimit = c.limit;
            Outcome outcome;
            std::string d = Disagreement(code, setting, &outcome);
            EXPECT_TRUE(d.empty()) << "limit " << c.limit << ": " << d;
            EXPECT_EQ(outcome.aborted, c.aborts) << "limit " << c.limit;
            if (!c.aborts) {
                // n (n + 1) / 2 for each depth, then the four registers.
                ASSERT_EQ(outcome.stack.size(), 8u);
                EXPECT_EQ(outcome.stack[0], "int:32385");
                EXPECT_EQ(outcome.stack[1], "int:32640");
                EXPECT_EQ(outcome.stack[2], "int:32896");
                EXPECT_EQ(outcome.stack[3], "int:45150");
            }
        }
    }
}

// One object passed down a recursion of plain calls as an argument, held by nothing but the frames'
// records (the top pushed it straight from makeObject), while marking runs: each call boxes three
// double arguments, and the memory taken moves the marking on and finishes it while the frames are
// bare (at depth 200, after 18 of them); the deepest calls mark() itself. Every level returns what is below it plus o.k = 1000, so the
// run leaves 1000 (depth + 1), the same both ways, with no unmarked reference found.
TEST(FastPathDifferentialTest, ObjectsHeldOnlyByBareFramesOutliveCollections) {
    // Names from the constant pool: pushes of text would run by their actions and end the bare run.
    enum : uint16_t { kHold, kMark, kK };
    auto C = [](uint16_t n) { return PushItem::Constant(n); };
    ActionAssembler hold;
    hold.Push({R(1), I(1)}).Op("less").Op("not").If("deeper");
    for (int i = 0; i < 3; ++i) hold.Push({I(0), C(kMark)}).Op("callFunction").Op("pop");
    hold.Push({R(2), C(kK)}).Op("getMember").Op("return");
    hold.Label("deeper");
    // Two more doubles than the parameters: boxes enough for new pages while the frames are bare.
    for (double f : {3.5, 2.5, 1.5}) hold.Push({R(3), PushItem::Double(f)}).Op("multiply");
    hold.Push({R(2), R(1), I(1)}).Op("subtract");
    hold.Push({I(5), C(kHold)}).Op("callFunction").Push({R(2), C(kK)}).Op("getMember").Op("add").Op("return");
    struct Case {
        int depth;
        int limit;
        bool aborts;
    };
    for (Case c : {Case{10, 256, false}, Case{200, 256, false}, Case{300, 400, false}, Case{300, 256, true}}) {
        ActionAssembler a;
        a.ConstantPool({"hold", "mark", "k"});
        a.DefineFunction2("hold", 4, 0x2A, {{1, "n"}, {2, "o"}, {3, "x"}}, hold);
        a.Push({I(0), C(kMark)}).Op("callFunction").Op("pop");
        a.Push({PushItem::Double(0.5), C(kK), I(1000), I(1)}).Op("makeObject");
        a.Push({I(c.depth), I(3), C(kHold)}).Op("callFunction");
        std::vector<uint8_t> code = a.Build();
        for (int version : {6, 8}) {
            RunSetting setting;
            setting.version = version;
            setting.natives = true;
            setting.verifyMarks = true;
            setting.recursionLimit = c.limit;
            Outcome outcome;
            std::string d = Disagreement(code, setting, &outcome);
            EXPECT_TRUE(d.empty()) << "depth " << c.depth << " limit " << c.limit << ": " << d;
            EXPECT_EQ(outcome.aborted, c.aborts) << "depth " << c.depth << " limit " << c.limit;
            if (!c.aborts) {
                ASSERT_EQ(outcome.stack.size(), 5u);
                EXPECT_EQ(outcome.stack[0], "int:" + std::to_string(1000 * (c.depth + 1)));
            }
        }
    }
}

// A record given back holds nothing the collector keeps: a function called in a loop one level down (its
// calls' records given back on top, the last left above the records in use with the words its call
// wrote) and then forgotten dies at the next collection, the same both ways.
TEST(FastPathDifferentialTest, AFunctionForgottenAfterItsCallsDiesAtTheNextCollection) {
    ActionAssembler identity;
    identity.Push({R(1)}).Op("return");
    // inner(o): r2 = 0; while (r2 < 20) r2 = r2 + o.f(1); return r2
    ActionAssembler inner;
    inner.Push({I(0)}).StoreRegister(2).Op("pop");
    inner.Label("head").Push({R(2), I(20)}).Op("less").Op("not").If("done");
    inner.Push({R(2), I(1), I(1), R(1), S("f")}).Op("callMethod").Op("add").StoreRegister(2).Op("pop");
    inner.Jump("head");
    inner.Label("done");
    inner.Push({R(2)}).Op("return");
    // r1 = {f: function (x) { return x }, inner: inner}; _global.holder = r1; keepWeakly(r1.f);
    // r2 = r1.inner(r1); r1.f = undefined; r3 = rootsCollect()
    ActionAssembler a;
    a.Push({S("f")}).DefineFunction2("", 2, 0, {{1, "x"}}, identity);
    a.Push({S("inner")}).DefineFunction2("", 3, 0, {{1, "o"}}, inner).Push({I(2)}).Op("makeObject");
    a.StoreRegister(1).Op("pop");
    // The run's own four registers lie on the native stack, which rootsCollect does not read: the object
    // is held by _global too.
    a.Push({R(1), S("holder"), I(2), S("setGlobal")}).Op("callFunction").Op("pop");
    a.Push({R(1), S("f")}).Op("getMember").Push({I(1), S("keepWeakly")}).Op("callFunction").Op("pop");
    a.Push({R(1), I(1), R(1), S("inner")}).Op("callMethod").StoreRegister(2).Op("pop");
    a.Push({R(1), S("f")}).Push({PushItem::Undefined()}).Op("setMember");
    a.Push({I(0), S("rootsCollect")}).Op("callFunction").StoreRegister(3).Op("pop");
    RunSetting setting;
    setting.natives = true;
    Outcome outcome;
    EXPECT_EQ(Disagreement(a.Build(), setting, &outcome), "");
    ASSERT_EQ(outcome.stack.size(), 4u);
    EXPECT_EQ(outcome.stack[2], "int:20");
    EXPECT_EQ(outcome.stack[3], "int:0") << "the records above the top are not read";
    weaklyKept.reset();
}

// Each level of older-form calls runs on a fresh receiver O = {k: n, hold} that only the callee's frame
// record holds once the call has taken it off the stack: hold(n, x) (older form, its arguments read in
// place, "this" read in place) makes three doubles of x, and the record that makes O for the level below
// boxes them first (three allocations, each meeting the collector) while its own record is still light,
// its receiver held by nothing else. Each level returns this.k plus what the level below returned:
// depth (depth + 1) / 2. Marking is started by a native before; collector verification on.
TEST(FastPathDifferentialTest, ReceiversHeldOnlyByOlderFrameRecordsOutliveCollections) {
    enum : uint16_t { kHold, kMark, kK, kThis, kArguments, kO, kProto, kP };
    auto C = [](uint16_t n) { return PushItem::Constant(n); };
    auto argument = [&C](ActionAssembler& b, int32_t i) {
        b.Push({C(kArguments)}).Op("getVariable").Push({I(i)}).Op("getMember");
    };
    ActionAssembler hold;
    argument(hold, 0);
    hold.Push({I(1)}).Op("less").Op("not").If("deeper");
    hold.Push({C(kThis)}).Op("getVariable").Push({C(kK)}).Op("getMember").Op("return");
    hold.Label("deeper");
    for (double f : {1.5, 2.5, 3.5}) {
        argument(hold, 1);
        hold.Push({PushItem::Double(f)}).Op("multiply");
    }
    // O for the level below: {k: n - 1, __proto__: this.__proto__}, whose prototype holds hold (so that
    // the call site's memory serves every receiver); the doubles are boxed before it is made.
    hold.Push({C(kK)});
    argument(hold, 0);
    hold.Push({I(1)}).Op("subtract").Push({C(kProto), C(kThis)}).Op("getVariable").Push({C(kProto)}).Op("getMember");
    hold.Push({I(2)}).Op("makeObject");
    // [x * 1.5, x * 2.5, x * 3.5, O] -> [x * 1.5, n - 1, 2, O] and O.hold(n - 1, x * 1.5).
    hold.Op("swap").Op("pop").Op("swap").Op("pop");
    argument(hold, 0);
    hold.Push({I(1)}).Op("subtract").Op("swap").Push({I(2)}).Op("swap").Push({C(kHold)}).Op("callMethod");
    hold.Push({C(kThis)}).Op("getVariable").Push({C(kK)}).Op("getMember").Op("add").Op("return");
    struct Case {
        int depth;
        int limit;
        bool aborts;
    };
    for (Case c : {Case{10, 256, false}, Case{100, 256, false}, Case{300, 256, true}}) {
        ActionAssembler a;
        a.ConstantPool({"hold", "mark", "k", "this", "arguments", "o", "__proto__", "p"});
        a.Push({I(0), C(kMark)}).Op("callFunction").Op("pop");
        a.Push({C(kP), C(kHold)}).DefineFunction("", {"n", "x"}, hold).Push({I(1)}).Op("makeObject").Op("setVariable");
        a.Push({C(kO), C(kK), I(c.depth), C(kProto), C(kP)}).Op("getVariable").Push({I(2)});
        a.Op("makeObject").Op("setVariable");
        a.Push({PushItem::Double(0.5), I(c.depth), I(2), C(kO)}).Op("getVariable").Push({C(kHold)}).Op("callMethod");
        std::vector<uint8_t> code = a.Build();
        for (int version : {6, 8}) {
            RunSetting setting;
            setting.version = version;
            setting.natives = true;
            setting.verifyMarks = true;
            setting.collectEvery = 1;
            setting.collections = 2000;
            setting.recursionLimit = c.limit;
            Outcome outcome;
            std::string d = Disagreement(code, setting, &outcome);
            EXPECT_TRUE(d.empty()) << "depth " << c.depth << " limit " << c.limit << ": " << d;
            EXPECT_EQ(outcome.aborted, c.aborts) << "depth " << c.depth << " limit " << c.limit;
            if (!c.aborts) {
                ASSERT_EQ(outcome.stack.size(), 5u);
                EXPECT_EQ(outcome.stack[0], "int:" + std::to_string(c.depth * (c.depth + 1) / 2));
            }
        }
    }
}

// ---- calls from natives while no script runs ----

// What a native calling script functions with no script running (as timers do) sees.
struct NativeCallOutcome {
    std::vector<std::string> results;  // each call's result, or what the stack held after it
    uint16_t counter = 0;
    int questions = 0;
    bool aborted = false;
    int sandboxMismatches = 0;  // sandbox() calls made under another sandbox than the functions'
    int contextsLeftBehind = 0;  // calls after which a sandbox was still entered

    bool operator==(const NativeCallOutcome&) const = default;
};

// Runs the definitions (each leaves one function on the stack) under a sandbox of their own, then calls
// every function from outside any run, twice, with the arguments 7 and 3 and as this undefined or an
// object, each call an outermost run of its own (time-limit start, safe point, end-of-script work).
NativeCallOutcome CallFromOutsideScripts(const std::vector<uint8_t>& definitions, int version, bool fastPaths,
                                         uint16_t counterStart) {
    SteppingClock clock;
    SetClockSource(&clock);
    auto player = NewPlayer(fastPaths, 100, version);
    SecurityContext context{SecurityContext::kRemote};
    InstallNatives(player.get(), &context);
    expectedSandbox = &context;
    sandboxMismatches = 0;
    EXPECT_TRUE(player->MainList()->QueueActions(player.get(), definitions.data(), static_cast<int32_t>(definitions.size()),
                                                 reinterpret_cast<uintptr_t>(definitions.data()), nullptr, -1, &context));
    player->RunActions(1);
    ValueArray& stack = *player->OperandStack();
    // Held where the collector sees them: nothing else refers to the functions or the receiver.
    ValueArray held(player->GetCollector());
    auto hold = [&](ScriptObject* o) {
        ScriptValue counted;
        counted.InitCopy(ScriptValue::Pointer(o, ScriptValue::kTagObject));
        EXPECT_TRUE(held.Push(counted));
    };
    std::vector<ScriptObject*> functions;
    while (stack.Count() > 0) {
        ScriptValue v;
        player->PopValue(&v);
        if (ScriptObject* f = v.GetObjectPointer()) {
            hold(f);
            functions.push_back(f);
        }
    }
    EXPECT_EQ(functions.size(), 7u);
    ScriptObject* receiver = player->CreateScriptObject(4);
    hold(receiver);
    player->actionCounter = counterStart;
    NativeCallOutcome o;
    std::map<uint32_t, int> objects;
    for (int round = 0; round < 2; ++round) {
        for (ScriptObject* f : functions) {
            for (ScriptObject* self : {static_cast<ScriptObject*>(nullptr), receiver}) {
                player->PushValue(ScriptValue::FromInteger(3));
                player->PushValue(ScriptValue::FromInteger(7));
                if (player->CallMethod(self, nullptr, ScriptValue(), 2, 0, f, 0, 0) == 1) player->RunActions(1);
                std::string result;
                while (stack.Count() > 0) {
                    ScriptValue v;
                    player->PopValue(&v);
                    result += Describe(v, &objects) + " ";
                }
                o.results.push_back(result);
                if (player->currentContext != nullptr || player->currentSecondContext != nullptr) ++o.contextsLeftBehind;
            }
        }
    }
    o.counter = player->actionCounter;
    o.questions = player->questions;
    o.aborted = player->scriptAbort;
    o.sandboxMismatches = sandboxMismatches;
    while (held.Count() > 0) {
        ScriptValue v = held.Data()[held.Count() - 1];
        held.Pop();
        v.Clear();
    }
    player->ResetActionQueues();
    player->Host()->admin.scriptStuckTimeout = 0;
    player.reset();
    expectedSandbox = nullptr;
    SetClockSource(nullptr);
    return o;
}

// Every decoded body in one set of two while it lives, so that decodes take each other's places.
struct OneBodySet {
    OneBodySet() { UseDecodedBodySets(1); }
    ~OneBodySet() { UseDecodedBodySets(0); }
};

// The code run both ways in versions 6 and 8: alike, giving result under the closing block's four
// registers (with natives, the whole stack may hold more below it).
void RunsAlikeGiving(const std::vector<uint8_t>& code, const std::string& result, bool natives) {
    for (int version : {6, 8}) {
        RunSetting setting;
        setting.version = version;
        setting.natives = natives;
        Outcome outcome;
        std::string d = Disagreement(code, setting, &outcome);
        EXPECT_TRUE(d.empty()) << d;
        if (natives) {
            ASSERT_GE(outcome.stack.size(), 5u);
        } else {
            ASSERT_EQ(outcome.stack.size(), 5u);
        }
        EXPECT_EQ(outcome.stack[outcome.stack.size() - 5], result) << version;
    }
}

// A body decoded over while its own run waits in a record run by its action: with every body in one set of
// two, run(0) calls apply2(helper), whose nested run decodes helper, big (over run's kept body, whose vectors
// grow), z, helper again, w, and run(1) again (back into run's first body, trusted again). run(0) then goes on
// after the native with operations it must read from that body as it is now: 7 + 100 + 20 + 3.
TEST(FastPathDifferentialTest, ABodyDecodedOverWhileItsRunWaitsInANativeRunsOn) {
    enum : uint16_t { kRun, kBig, kZ, kApply2, kHelper, kW };
    auto C = [](uint16_t n) { return PushItem::Constant(n); };
    ActionAssembler big;
    for (int i = 0; i < 300; ++i) big.Push({I(i)}).Op("pop");
    big.Push({I(0)}).Op("return");
    ActionAssembler z;
    z.Push({I(0)}).Op("return");
    ActionAssembler w;
    w.Push({I(1)}).Op("return");
    ActionAssembler helper;
    helper.Push({I(0), C(kBig)}).Op("callFunction").Op("pop");
    helper.Push({I(0), C(kZ)}).Op("callFunction").Op("pop");
    helper.Push({I(0), C(kW)}).Op("callFunction").Op("pop");
    helper.Push({I(1), I(1), C(kRun)}).Op("callFunction").Op("return");
    ActionAssembler run;
    run.Push({R(1)}).Op("not").If("calls").Push({I(7)}).Op("return");
    run.Label("calls");
    run.Push({I(0), I(0), C(kHelper)}).Op("getVariable").Push({I(3), C(kApply2)}).Op("callFunction");
    run.Push({I(100)}).Op("add").Push({I(20)}).Op("add").StoreRegister(2).Op("pop");
    run.Push({R(2), I(3)}).Op("add").Op("return");
    ActionAssembler a;
    a.ConstantPool({"run", "big", "z", "apply2", "helper", "w"});
    a.DefineFunction2("big", 1, 0x2A, {}, big);
    a.DefineFunction2("z", 1, 0x2A, {}, z);
    a.DefineFunction2("w", 1, 0x2A, {}, w);
    a.DefineFunction2("helper", 1, 0x2A, {}, helper);
    a.DefineFunction2("run", 3, 0x2A, {{1, "flag"}}, run);
    a.Push({I(0), I(1), C(kRun)}).Op("callFunction");
    std::vector<uint8_t> code = a.Build();
    OneBodySet oneSet;
    RunsAlikeGiving(code, "int:130", true);
}

// Bare calls whose callees' bodies are decoded over their callers' (every body in one set of two): f
// calls g calls h, and h's body takes the place of f's, so g's return finds g's body and f's return must
// not go on with what now stands where f's body was. f(x) = g(x) + 1000 + x, g(x) = h(x + 1) + 10,
// h(x) = 3x; f(5) + f(6) + f(7) = 1033 + 1037 + 1041.
TEST(FastPathDifferentialTest, BareCalleesDecodedOverTheirCallersReturnAlikeBothWays) {
    enum : uint16_t { kF, kG, kH };
    auto C = [](uint16_t n) { return PushItem::Constant(n); };
    ActionAssembler h;
    h.Push({R(1), I(3)}).Op("multiply").Op("return");
    ActionAssembler g;
    g.Push({R(1), I(1)}).Op("add").Push({I(1), C(kH)}).Op("callFunction").Push({I(10)}).Op("add").Op("return");
    ActionAssembler f;
    f.Push({R(1), I(1), C(kG)}).Op("callFunction").Push({I(1000)}).Op("add").Push({R(1)}).Op("add").Op("return");
    ActionAssembler a;
    a.ConstantPool({"f", "g", "h"});
    a.DefineFunction2("h", 2, 0x2A, {{1, "x"}}, h);
    a.DefineFunction2("g", 2, 0x2A, {{1, "x"}}, g);
    a.DefineFunction2("f", 2, 0x2A, {{1, "x"}}, f);
    a.Push({I(5), I(1), C(kF)}).Op("callFunction");
    a.Push({I(6), I(1), C(kF)}).Op("callFunction").Op("add");
    a.Push({I(7), I(1), C(kF)}).Op("callFunction").Op("add");
    std::vector<uint8_t> code = a.Build();
    OneBodySet oneSet;
    RunsAlikeGiving(code, "int:3111", false);
}

// A caller's body decoded over by its own callee's decode at the call (every body in one set of two): f
// and y fill the set, y's return leaves f the older body, and f's call of g decodes g over it; f's return
// from g must not go on with g's operations (g has more of them than f, so f's next one would be one of
// g's). f(x) = g(x) + y() + 1000, g(x) = 3x + 10 (one step at a time), y() = 100; f(5) + f(6) = 1125 + 1128.
TEST(FastPathDifferentialTest, ACallerDecodedOverByItsCalleesDecodeReturnsAlikeBothWays) {
    enum : uint16_t { kF, kG, kY };
    auto C = [](uint16_t n) { return PushItem::Constant(n); };
    ActionAssembler y;
    y.Push({I(100)}).Op("return");
    ActionAssembler g;
    g.Push({R(1), I(3)}).Op("multiply");
    for (int i = 0; i < 10; ++i) g.Push({I(1)}).Op("add").StoreRegister(2).Op("pop").Push({R(2)});
    g.Op("return");
    ActionAssembler f;
    f.Push({I(0), C(kY)}).Op("callFunction").StoreRegister(2).Op("pop");
    f.Push({R(1), I(1), C(kG)}).Op("callFunction").Push({R(2)}).Op("add").Push({I(1000)}).Op("add").Op("return");
    ActionAssembler a;
    a.ConstantPool({"f", "g", "y"});
    a.DefineFunction2("y", 1, 0x2A, {}, y);
    a.DefineFunction2("g", 3, 0x2A, {{1, "x"}}, g);
    a.DefineFunction2("f", 3, 0x2A, {{1, "x"}}, f);
    a.Push({I(5), I(1), C(kF)}).Op("callFunction");
    a.Push({I(6), I(1), C(kF)}).Op("callFunction").Op("add");
    std::vector<uint8_t> code = a.Build();
    OneBodySet oneSet;
    RunsAlikeGiving(code, "int:2253", false);
}

// A method found through a getter, from a decoded caller (every body in one set of two): the getter's run
// decodes big, z and w over the caller's body while the call looks the method up, and the method it hands
// back is then called. f() = o.m() + 1000 with m's getter giving inner, inner() = 7; f() + f() = 2014.
TEST(FastPathDifferentialTest, AMethodFoundThroughAGetterThatDecodesOverTheCallerRunsAlikeBothWays) {
    enum : uint16_t { kF, kO, kM, kBig, kZ, kW, kInner, kAdd, kAddName, kGetter };
    auto C = [](uint16_t n) { return PushItem::Constant(n); };
    ActionAssembler big;
    for (int i = 0; i < 300; ++i) big.Push({I(i)}).Op("pop");
    big.Push({I(0)}).Op("return");
    ActionAssembler z;
    z.Push({I(0)}).Op("return");
    ActionAssembler w;
    w.Push({I(1)}).Op("return");
    ActionAssembler inner;
    inner.Push({I(7)}).Op("return");
    ActionAssembler getter;
    getter.Push({I(0), C(kBig)}).Op("callFunction").Op("pop");
    getter.Push({I(0), C(kZ)}).Op("callFunction").Op("pop");
    getter.Push({I(0), C(kW)}).Op("callFunction").Op("pop");
    getter.Push({C(kInner)}).Op("getVariable").Op("return");
    ActionAssembler f;
    f.Push({I(0), C(kO)}).Op("getVariable").Push({C(kM)}).Op("callMethod").Push({I(1000)}).Op("add").Op("return");
    ActionAssembler a;
    a.ConstantPool({"f", "o", "m", "big", "z", "w", "inner", "addPropertyObject", "addProperty", "getter"});
    a.DefineFunction2("big", 1, 0x2A, {}, big);
    a.DefineFunction2("z", 1, 0x2A, {}, z);
    a.DefineFunction2("w", 1, 0x2A, {}, w);
    a.DefineFunction2("inner", 1, 0x2A, {}, inner);
    a.DefineFunction2("getter", 1, 0x2A, {}, getter);
    a.DefineFunction2("f", 1, 0x2A, {}, f);
    a.Push({C(kO), I(0)}).Op("makeObject").Op("setVariable");
    a.Push({C(kO)}).Op("getVariable").Push({C(kAddName), C(kAdd)}).Op("getVariable").Op("setMember");
    a.Push({PushItem::Null(), C(kGetter)}).Op("getVariable").Push({C(kM), I(3), C(kO)}).Op("getVariable");
    a.Push({C(kAddName)}).Op("callMethod").Op("pop");
    a.Push({I(0), C(kF)}).Op("callFunction");
    a.Push({I(0), C(kF)}).Op("callFunction").Op("add");
    std::vector<uint8_t> code = a.Build();
    OneBodySet oneSet;
    RunsAlikeGiving(code, "int:2014", true);
}

// Script run in the middle of a decoded operation of f (every body in one set of two) decodes big, z and w
// over f's body: a method found through __resolve, a method name converted by its toString, a setter and a
// watcher run by a store. f then goes on with its own operations; f() + f() = 2014 in each.
TEST(FastPathDifferentialTest, ScriptRunInTheMiddleOfAnOperationDecodingOverTheCallerRunsAlikeBothWays) {
    // Calls big (300 operations), z and w: with f and the function running them, more bodies than the set holds.
    auto spoil = [](ActionAssembler& b) -> ActionAssembler& {
        for (const char* name : {"big", "z", "w"}) b.Push({I(0), S(name)}).Op("callFunction").Op("pop");
        return b;
    };
    ActionAssembler big;
    for (int i = 0; i < 300; ++i) big.Push({I(i)}).Op("pop");
    big.Push({I(0)}).Op("return");
    ActionAssembler z, w, inner;
    z.Push({I(0)}).Op("return");
    w.Push({I(1)}).Op("return");
    inner.Push({I(7)}).Op("return");
    // f's method call: o.m() + 1000
    ActionAssembler callM;
    callM.Push({I(0), S("o")}).Op("getVariable").Push({S("m")}).Op("callMethod");
    callM.Push({I(1000)}).Op("add").Op("return");
    // f's store and read: o.p = 7, then o.p + 1000 (or o.q + 1000 when a setter took the store)
    auto storeThenRead = [](const char* read) {
        ActionAssembler f;
        f.Push({S("o")}).Op("getVariable").Push({S("p"), I(7)}).Op("setMember");
        f.Push({S("o")}).Op("getVariable").Push({S(read)}).Op("getMember").Push({I(1000)}).Op("add").Op("return");
        return f;
    };
    struct Case {
        const char* name;
        ActionAssembler f;
        // The helper run in the middle (its registers 1 to 3: its first arguments), and how it is hung on o.
        ActionAssembler helper;
        std::function<void(ActionAssembler&)> setUp;
    };
    std::vector<Case> cases;
    {
        ActionAssembler resolver;
        spoil(resolver).Push({S("inner")}).Op("getVariable").Op("return");
        cases.push_back({"__resolve", callM, resolver, [](ActionAssembler& a) {
                             a.Push({S("o")}).Op("getVariable").Push({S("__resolve"), S("helper")}).Op("getVariable");
                             a.Op("setMember");
                         }});
    }
    {
        ActionAssembler namer;
        spoil(namer).Push({S("m")}).Op("return");
        ActionAssembler f;
        f.Push({I(0), S("o")}).Op("getVariable").Push({S("n")}).Op("getVariable").Op("callMethod");
        f.Push({I(1000)}).Op("add").Op("return");
        cases.push_back({"method name converted", f, namer, [](ActionAssembler& a) {
                             a.Push({S("n"), I(0)}).Op("makeObject").Op("setVariable");
                             a.Push({S("n")}).Op("getVariable").Push({S("toString"), S("helper")}).Op("getVariable");
                             a.Op("setMember");
                             a.Push({S("o")}).Op("getVariable").Push({S("m"), S("inner")}).Op("getVariable");
                             a.Op("setMember");
                         }});
    }
    {
        // The setter keeps the value in q.
        ActionAssembler setter;
        spoil(setter).Push({S("o")}).Op("getVariable").Push({S("q"), R(1)}).Op("setMember");
        setter.Push({I(0)}).Op("return");
        cases.push_back({"setter", storeThenRead("q"), setter, [](ActionAssembler& a) {
                             a.Push({S("o")}).Op("getVariable").Push({S("addProperty"), S("addPropertyObject")});
                             a.Op("getVariable").Op("setMember");
                             a.Push({S("helper")}).Op("getVariable").Push({S("helper")}).Op("getVariable");
                             a.Push({S("p"), I(3), S("o")}).Op("getVariable").Push({S("addProperty")}).Op("callMethod");
                             a.Op("pop");
                         }});
    }
    {
        // The watcher gives the new value.
        ActionAssembler watcher;
        spoil(watcher).Push({R(3)}).Op("return");
        cases.push_back({"watcher", storeThenRead("p"), watcher, [](ActionAssembler& a) {
                             a.Push({S("o")}).Op("getVariable").Push({S("watch"), S("watchObject")});
                             a.Op("getVariable").Op("setMember");
                             a.Push({S("helper")}).Op("getVariable").Push({S("p"), I(2), S("o")}).Op("getVariable");
                             a.Push({S("watch")}).Op("callMethod").Op("pop");
                         }});
    }
    OneBodySet oneSet;
    for (Case& c : cases) {
        ActionAssembler a;
        a.DefineFunction2("big", 1, 0x2A, {}, big);
        a.DefineFunction2("z", 1, 0x2A, {}, z);
        a.DefineFunction2("w", 1, 0x2A, {}, w);
        a.DefineFunction2("inner", 1, 0x2A, {}, inner);
        a.DefineFunction2("helper", 4, 0x2A, {{1, "a"}, {2, "b"}, {3, "c"}}, c.helper);
        a.DefineFunction2("f", 1, 0x2A, {}, c.f);
        a.Push({S("o"), I(0)}).Op("makeObject").Op("setVariable");
        c.setUp(a);
        a.Push({I(0), S("f")}).Op("callFunction");
        a.Push({I(0), S("f")}).Op("callFunction").Op("add");
        std::vector<uint8_t> code = a.Build();
        for (int version : {6, 8}) {
            RunSetting setting;
            setting.version = version;
            setting.natives = true;
            Outcome outcome;
            std::string d = Disagreement(code, setting, &outcome);
            EXPECT_TRUE(d.empty()) << c.name << "\n" << d;
            ASSERT_GE(outcome.stack.size(), 5u) << c.name;
            EXPECT_EQ(outcome.stack[outcome.stack.size() - 5], "int:2014") << c.name << ", version " << version;
            // Every run gave its bodies back: none stays out of the decodes' reach.
            EXPECT_EQ(DecodedBodiesInUse(), 0u) << c.name << ", version " << version;
        }
    }
}

// Natives calling script functions when no script runs (timers, a sort called by the player): every
// form of callee (registers, locals kept in the frame, the older form, locals in an object, throwing,
// calling back through a native, recursing into the limit) gives the same results, counts, questions
// and abort with the fast paths as without; every body runs under its function's sandbox though no
// call enters it beforehand, and no sandbox is left entered after a call.
TEST(FastPathDifferentialTest, CallsFromNativesWithNoScriptRunningRunAlikeBothWays) {
    ActionAssembler regs, older, named, object, thrower, back;
    // (a, b) -> a - b, in registers, preloading this
    regs.Push({I(0), S("sandbox")}).Op("callFunction").Op("pop").Push({R(2), R(3)}).Op("subtract");
    regs.Push({R(1)}).Op("typeOf").Op("add").Op("return");
    // function (x, y) { return x - y + arguments.length + typeof this + sandbox() }
    older.Push({S("x")}).Op("getVariable").Push({S("y")}).Op("getVariable").Op("subtract");
    older.Push({S("arguments")}).Op("getVariable").Push({S("length")}).Op("getMember").Op("add");
    older.Push({S("this")}).Op("getVariable").Op("typeOf").Op("add").Push({I(0), S("sandbox")}).Op("callFunction");
    older.Op("add").Op("return");
    // with registers, but its parameter kept by name: arguments[1] and x
    named.Push({S("arguments")}).Op("getVariable").Push({I(1)}).Op("getMember").Push({S("x")}).Op("getVariable");
    named.Op("add").Push({I(0), S("sandbox")}).Op("callFunction").Op("add").Op("return");
    // a local defined in the body keeps the locals in an object
    object.Push({S("t"), S("x")}).Op("getVariable").Op("defineLocal").Push({S("t")}).Op("getVariable");
    object.Push({I(0), S("sandbox")}).Op("callFunction").Op("add").Op("return");
    // throws what it was given, out of the outermost run
    thrower.Push({S("x")}).Op("getVariable").Op("throw");
    // calls the one with registers back through a native, in a run nested in its own
    back.Push({S("y")}).Op("getVariable").Push({S("x")}).Op("getVariable").Push({S("regs")}).Op("getVariable");
    back.Push({I(3), S("apply2")}).Op("callFunction").Op("return");
    // recurses without end (through arguments.callee: a version-5 function finds no name of the
    // definitions' frame): the recursion limit aborts every script from the native's first call
    ActionAssembler deep;
    deep.Push({S("y")}).Op("getVariable").Push({S("x")}).Op("getVariable").Push({I(2), S("arguments")});
    deep.Op("getVariable").Push({S("callee")}).Op("callMethod").Op("return");
    ActionAssembler a;
    a.DefineFunction("", {"x", "y"}, deep);
    a.DefineFunction2("regs", 4, 0x2B, {{2, "a"}, {3, "b"}}, regs);
    a.Push({S("regs")}).Op("getVariable");
    a.DefineFunction("", {"x", "y"}, older);
    a.DefineFunction2("", 2, 0x22, {{0, "x"}}, named);
    a.DefineFunction("", {"x", "y"}, object).DefineFunction("", {"x", "y"}, thrower).DefineFunction("", {"x", "y"}, back);
    const std::vector<uint8_t> code = a.Build();
    for (int version : {5, 6, 7, 8}) {
        for (uint16_t counterStart : {uint16_t{0}, uint16_t{0xFFF8}}) {
            NativeCallOutcome fast = CallFromOutsideScripts(code, version, true, counterStart);
            NativeCallOutcome general = CallFromOutsideScripts(code, version, false, counterStart);
            std::string shown;
            for (size_t i = 0; i < fast.results.size() && i < general.results.size(); ++i)
                shown += "\n  " + fast.results[i] + "| " + general.results[i];
            EXPECT_TRUE(fast == general) << "version " << version << " counter " << counterStart << shown
                                         << "\ncounters " << fast.counter << " " << general.counter << ", questions "
                                         << fast.questions << " " << general.questions;
            EXPECT_EQ(fast.sandboxMismatches, 0) << version;
            EXPECT_EQ(fast.contextsLeftBehind, 0) << version;
            EXPECT_TRUE(fast.aborted) << version;
            if (counterStart != 0) {
                EXPECT_GT(fast.questions, 0) << "the calls cross a time check";
            }
            ASSERT_EQ(fast.results.size(), 28u) << version;
            // The abort emptied the stack; every later call runs nothing, but takes its arguments and
            // leaves its one result, undefined.
            EXPECT_EQ(fast.results[12], "") << "aborted";
            for (size_t i = 13; i < 28; ++i) EXPECT_EQ(fast.results[i], "word:00000002 ") << i;
            if (version >= 6) {
                // Popped in reverse: back, thrower, object, named, older, regs, deep; each with this
                // undefined, then the object.
                EXPECT_EQ(fast.results[10], "string:4undefined ") << "registers";  // 7 - 3 + typeof undefined
                EXPECT_EQ(fast.results[11], "string:4object ") << "registers with this";
                EXPECT_EQ(fast.results[8], "string:6undefinedtrue ") << "older form";
                EXPECT_EQ(fast.results[9], "string:6objecttrue ") << "older form with this";
                EXPECT_EQ(fast.results[6], "int:11 ") << "by name";  // 3 + 7 + true
                EXPECT_EQ(fast.results[4], "int:8 ") << "locals object";
                EXPECT_EQ(fast.results[2], "") << "a throw leaves nothing";
                EXPECT_EQ(fast.results[0], "string:4undefined ") << "called back";  // apply2(regs, 7, 3)
                EXPECT_EQ(fast.results[1], "string:4undefined ") << "called back with this";
            }
        }
    }
}

// Bodies of functions defined one after another lie at even steps apart. Eight such bodies never put
// three in one set of two (where each call would decode the next one over), whatever the step: the
// steps of real function bodies, and steps near a multiple of the golden ratio's fraction (144, 233,
// 377, 610, 987), which a bare multiplicative hash folds together.
TEST(FastPathDifferentialTest, BodiesAtEvenStepsApartShareNoSetThreeAtATime) {
    for (uintptr_t base : {uintptr_t{0x400847d}, uintptr_t{0x7f3a12345000}}) {
        for (uintptr_t step : {16u, 28u, 48u, 64u, 144u, 233u, 256u, 377u, 610u, 987u, 4096u}) {
            std::map<uint32_t, int> inSet;
            int most = 0;
            for (uintptr_t k = 0; k < 8; ++k)
                most = std::max(most, ++inSet[DecodedBodySetOf(reinterpret_cast<const uint8_t*>(base + k * step))]);
            EXPECT_LE(most, 2) << "step " << step << " from " << std::hex << base;
        }
    }
}

// ---- timers firing with no script running ----

// note(v): what a timer's function saw, in order.
std::vector<std::string> notes;
std::map<uint32_t, int>* noteObjects = nullptr;
void NoteNative(NativeCall* call) {
    notes.push_back(call->argc > 0 ? Describe(call->args[0], noteObjects) : "none");
}

struct TimerOutcome {
    std::vector<std::string> notes;
    std::vector<uint32_t> counters;  // the action counter after each round
    std::vector<uint32_t> stackDepths;  // the operand stack's depth after each round
    int questions = 0;
    bool aborted = false;
    int sandboxMismatches = 0;
    int contextsLeftBehind = 0;  // rounds after which a sandbox was still entered
    int completionsLeft = 0;     // rounds after which a completion (a throw) was still pending
    int framesLeft = 0;          // rounds after which a frame was still on the stack

    bool operator==(const TimerOutcome&) const = default;
};

// Runs the definitions (which name every function `timers` lists) under a sandbox of their own, makes an
// interval timer (0 ms) calling each listed function with 7 and 3 ("o.m": a method timer on the global
// object o, calling its method m by name), and ticks them all in three rounds, every round from the
// counter start of its own: each firing is an outermost run of its own. With broadcasts, every round then
// broadcasts "ev" with 7 and 3 from the global bc to its listeners, from outside every run as the player's
// own events are. With collecting, the collector marks and sweeps at every allocation, verifying every
// marking.
TimerOutcome FireTimers(const std::vector<uint8_t>& definitions, const std::vector<std::string>& timers, int version,
                        bool fastPaths, const std::vector<uint16_t>& counterStarts, int noAnswers, bool collecting,
                        bool broadcasts = false) {
    SteppingClock clock;
    SetClockSource(&clock);
    auto player = NewPlayer(fastPaths, noAnswers, version);
    SecurityContext context{SecurityContext::kRemote};
    InstallNatives(player.get(), &context);
    ScriptObject* note = player->CreateScriptObject(0);
    note->SetNativeHandler(NoteNative);
    ScriptValue noteName;
    player->InternCString(&noteName, "note", 8);
    player->GetGlobalObject()->SetMember(noteName, ScriptValue::Pointer(note, ScriptValue::kTagObject), 0);
    expectedSandbox = &context;
    sandboxMismatches = 0;
    notes.clear();
    std::map<uint32_t, int> objects;
    noteObjects = &objects;
    EXPECT_TRUE(player->MainList()->QueueActions(player.get(), definitions.data(), static_cast<int32_t>(definitions.size()),
                                                 reinterpret_cast<uintptr_t>(definitions.data()), nullptr, -1, &context));
    player->RunActions(1);
    const ScriptValue args[2] = {ScriptValue::FromInteger(7), ScriptValue::FromInteger(3)};
    auto globalObject = [&](const std::string& name) {
        ScriptValue key;
        player->InternCString(&key, name.c_str(), 8);
        ScriptProperty* p = player->GetGlobalObject()->FindPropertyByRule(key);
        ScriptObject* o = p != nullptr ? p->value.GetObjectPointer() : nullptr;
        EXPECT_NE(o, nullptr) << name;
        return o;
    };
    for (const std::string& name : timers) {
        const size_t dot = name.find('.');
        ScriptObject* f = globalObject(name.substr(0, dot));
        const std::string method = dot == std::string::npos ? "" : name.substr(dot + 1);
        double id = 0;
        if (f != nullptr) {
            EXPECT_TRUE(player->intervalTimers->CreateTimer(f, method.empty() ? nullptr : method.c_str(), 0, true, 2, args,
                                                            &id, nullptr));
        }
    }
    ScriptObject* broadcaster = broadcasts ? globalObject("bc") : nullptr;
    ScriptValue event;
    player->InternCString(&event, "ev", 8);
    if (collecting) {
        player->GetCollector()->SetVerifyAfterMark(true);
        player->GetCollector()->SetCollectEvery(1, 400);
    }
    TimerOutcome o;
    for (uint16_t start : counterStarts) {
        player->actionCounter = start;
        player->intervalTimers->TickAll();
        notes.push_back("|");
        if (broadcaster != nullptr) {
            notes.push_back(player->BroadcastMessage(broadcaster, event, args, 2, false) ? "heard" : "unheard");
            notes.push_back("|");
        }
        o.counters.push_back(player->actionCounter);
        o.stackDepths.push_back(player->OperandStack()->Count());
        if (player->currentContext != nullptr || player->currentSecondContext != nullptr) ++o.contextsLeftBehind;
        if (player->pendingCompletion != 0) ++o.completionsLeft;
        if (player->topFrame != nullptr) ++o.framesLeft;
    }
    player->GetCollector()->SetCollectEvery(0);
    o.notes = notes;
    o.questions = player->questions;
    o.aborted = player->scriptAbort;
    o.sandboxMismatches = sandboxMismatches;
    player->intervalTimers->RemoveAll();
    player->ResetActionQueues();
    player->Host()->admin.scriptStuckTimeout = 0;
    player.reset();
    expectedSandbox = nullptr;
    noteObjects = nullptr;
    SetClockSource(nullptr);
    return o;
}

std::string Shown(const TimerOutcome& o) {
    std::string s = "questions " + std::to_string(o.questions) + (o.aborted ? ", aborted" : "") + ", counters";
    for (uint32_t c : o.counters) s += " " + std::to_string(c);
    s += ", stacks";
    for (uint32_t d : o.stackDepths) s += " " + std::to_string(d);
    s += ", notes";
    for (const std::string& n : o.notes) s += " " + n;
    return s;
}

// Timers whose functions are entered straight from the timer (registers of their own) and timers that
// go the general way fire alike with the fast paths as without: the same notes in the same order, the
// same action counts and time questions wherever the time check falls in their bodies (each round
// starts the counter elsewhere), aborts by the time question and by the recursion limit, a throw nobody
// catches (forgotten at the end of its run, the next timer unharmed), calls out of the body to script
// functions and back in through natives, and an object held only by a body's register while the
// collector marks and sweeps at every allocation.
TEST(FastPathDifferentialTest, TimersFiredWithNoScriptRunningRunAlikeBothWays) {
    using Item = PushItem;
    auto R = [](int r) { return Item::Register(static_cast<uint8_t>(r)); };
    auto S = [](const char* t) { return Item::String(t); };
    auto I = [](int v) { return Item::Int(v); };
    auto noteTop = [](ActionAssembler& a) { a.Push({Item::Int(1), Item::String("note")}).Op("callFunction").Op("pop"); };
    // sub(a, b): note(a - b + sandbox()); returns a - b
    ActionAssembler sub;
    sub.Push({R(1), R(2)}).Op("subtract").Push({I(0), S("sandbox")}).Op("callFunction").Op("add");
    noteTop(sub);
    sub.Push({R(1), R(2)}).Op("subtract").Op("return");
    // loop(a, b): r3 = sum of i * a for i below 40 * b, counted in r4; note(r3)
    ActionAssembler loop;
    loop.Push({I(0)}).StoreRegister(3).Op("pop").Push({I(0)}).StoreRegister(4).Op("pop");
    loop.Label("top").Push({R(4), R(2), I(40)}).Op("multiply").Op("less").Op("not").If("done");
    loop.Push({R(3), R(4), R(1)}).Op("multiply").Op("add").StoreRegister(3).Op("pop");
    loop.Push({R(4)}).Op("increment").StoreRegister(4).Op("pop").Jump("top");
    loop.Label("done").Push({R(3)});
    noteTop(loop);
    // thrower(a, b): note(a); throw b
    ActionAssembler thrower;
    thrower.Push({R(1)});
    noteTop(thrower);
    thrower.Push({R(2)}).Op("throw");
    // caller(a, b): note(sub(b, a) * 2), a call out of the body to a script function
    ActionAssembler caller;
    caller.Push({R(1), R(2), I(2), S("sub")}).Op("callFunction").Push({I(2)}).Op("multiply");
    noteTop(caller);
    // back(a, b): note(apply2(sub, a, b) + callback2(sub, b, a)), natives calling back in
    ActionAssembler back;
    back.Push({R(2), R(1), S("sub")}).Op("getVariable").Push({I(3), S("apply2")}).Op("callFunction");
    back.Push({R(1), R(2), S("sub")}).Op("getVariable").Push({I(3), S("callback2")}).Op("callFunction").Op("add");
    noteTop(back);
    // and note(typeof callback2(nop, a, b)): a body that falls off its end gives undefined
    back.Push({R(1), R(2), S("nop")}).Op("getVariable").Push({I(3), S("callback2")}).Op("callFunction");
    back.Op("typeOf");
    noteTop(back);
    ActionAssembler nop;
    nop.Push({R(1)}).Op("pop");
    // keeper(a, b): r3 = {k: a}; marking moved on twice while only r3 holds it; note(r3.k + b)
    ActionAssembler keeper;
    keeper.Push({S("k"), R(1), I(1)}).Op("makeObject").StoreRegister(3).Op("pop");
    keeper.Push({I(0), S("mark")}).Op("callFunction").Op("pop").Push({I(0), S("mark")}).Op("callFunction").Op("pop");
    keeper.Push({S("k"), I(0), I(0)}).Op("makeObject").Op("pop");
    keeper.Push({R(3), S("k")}).Op("getMember").Push({R(2)}).Op("add");
    noteTop(keeper);
    // older(x, y): the older form, never entered straight: note(x * y)
    ActionAssembler older;
    older.Push({S("x")}).Op("getVariable").Push({S("y")}).Op("getVariable").Op("multiply");
    noteTop(older);
    // named(a, b): methods of o = {m1, m2, m3, m4: 5} called by name through callNamed, inside the
    // running sandbox and outside every sandbox: m1 returns, m2 falls off its end, m3 is of the older
    // form, m4 is no function and m5 is missing. note(o.m1(a)), note(o.m1(b)) outside,
    // note(typeof o.m2(a)) outside, note(o.m3(a)), note(typeof o.m4(a)), note(typeof o.m5(a))
    ActionAssembler named;
    named.Push({S("m1"), S("m1")}).Op("getVariable").Push({S("m2"), S("m2")}).Op("getVariable");
    named.Push({S("m3"), S("m3")}).Op("getVariable").Push({S("m4"), I(5), I(4)}).Op("makeObject").StoreRegister(3).Op("pop");
    auto callNamed = [&](const char* method, int arg, bool outside, bool typeOf) {
        named.Push({Item::Bool(outside), R(arg), S(method), R(3), I(4), S("callNamed")}).Op("callFunction");
        if (typeOf) named.Op("typeOf");
        noteTop(named);
    };
    callNamed("m1", 1, false, false);
    callNamed("m1", 2, true, false);
    callNamed("m2", 1, true, true);
    callNamed("m3", 1, false, false);
    callNamed("m4", 1, false, true);
    callNamed("m5", 1, false, true);
    ActionAssembler m1, m2, m3;
    m1.Push({R(1), I(2)}).Op("multiply").Op("return");
    m2.Push({R(1), I(0), S("sandbox")}).Op("callFunction").Op("add");
    noteTop(m2);
    m3.Push({S("x")}).Op("getVariable").Push({I(1)}).Op("add").Op("return");
    // deep(a, b): recurses without end; the recursion limit aborts every script
    ActionAssembler deep;
    deep.Push({R(1), R(2), I(2), S("deep")}).Op("callFunction").Op("return");
    // Each function stored on _global under its name.
    ActionAssembler a;
    auto store = [&a](const char* name) { a.Push({Item::String(name), Item::Int(2), Item::String("setGlobal")}).Op("callFunction").Op("pop"); };
    a.DefineFunction2("", 3, 0x2A, {{1, "a"}, {2, "b"}}, sub);
    store("sub");
    a.DefineFunction2("", 5, 0x2A, {{1, "a"}, {2, "b"}}, loop);
    store("loop");
    a.DefineFunction2("", 3, 0x2A, {{1, "a"}, {2, "b"}}, thrower);
    store("thrower");
    a.DefineFunction2("", 3, 0x2A, {{1, "a"}, {2, "b"}}, caller);
    store("caller");
    a.DefineFunction2("", 3, 0x2A, {{1, "a"}, {2, "b"}}, back);
    store("back");
    a.DefineFunction2("", 4, 0x2A, {{1, "a"}, {2, "b"}}, keeper);
    store("keeper");
    a.DefineFunction2("", 3, 0x2A, {{1, "a"}, {2, "b"}}, nop);
    store("nop");
    a.DefineFunction("", {"x", "y"}, older);
    store("older");
    a.DefineFunction2("", 3, 0x2A, {{1, "a"}, {2, "b"}}, deep);
    store("deep");
    a.DefineFunction2("", 4, 0x2A, {{1, "a"}, {2, "b"}}, named);
    store("named");
    a.DefineFunction2("", 2, 0x2A, {{1, "x"}}, m1);
    store("m1");
    a.DefineFunction2("", 2, 0x2A, {{1, "x"}}, m2);
    store("m2");
    a.DefineFunction("", {"x"}, m3);
    store("m3");
    // self(a, b), with this preloaded in r1: note(this.num + a)
    ActionAssembler self;
    self.Push({R(1), S("num")}).Op("getMember").Push({R(2)}).Op("add");
    noteTop(self);
    a.DefineFunction2("", 4, 0x29, {{2, "a"}, {3, "b"}}, self);
    store("self");
    // caster(a, b): note(bc.broadcastMessage("ev", a, b)), listeners called from a running body
    ActionAssembler caster;
    caster.Push({R(2), R(1), S("ev"), I(3), S("bc")}).Op("getVariable").Push({S("broadcastMessage")}).Op("callMethod");
    noteTop(caster);
    a.DefineFunction2("", 3, 0x2A, {{1, "a"}, {2, "b"}}, caster);
    store("caster");
    auto get = [&a](const char* name) { a.Push({Item::String(name)}).Op("getVariable"); };
    // o: the functions above as its methods (called with this o), and num: 5, no function
    const char* const methods[] = {"sub", "loop", "thrower", "older", "keeper", "nop", "deep", "self"};
    for (const char* m : methods) {
        a.Push({S(m)});
        get(m);
    }
    a.Push({S("num"), I(5), I(9)}).Op("makeObject");
    store("o");
    // bc = {broadcastMessage, _listeners}: each listener answers "ev" with one of the functions, but for
    // a number, an object with no such method and a method that is no function. Pushed last first.
    a.Push({S("broadcastMessage")});
    get("broadcastObject");
    a.Push({S("_listeners")});
    auto listener = [&](const char* function) {
        a.Push({S("ev")});
        get(function);
        a.Push({S("num"), I(9), I(2)}).Op("makeObject");
    };
    listener("loop");
    listener("nop");
    a.Push({S("ev"), I(4), I(1)}).Op("makeObject");
    listener("self");
    a.Push({S("other"), I(4), I(1)}).Op("makeObject").Push({I(5)});
    listener("keeper");
    listener("thrower");
    listener("older");
    listener("sub");
    a.Push({I(10)}).Op("makeArray").Push({I(2)}).Op("makeObject");
    store("bc");
    const std::vector<uint8_t> code = a.Build();
    const std::vector<std::string> all = {"sub", "loop", "thrower", "caller", "back", "keeper", "older", "named"};
    struct Case {
        const char* name;
        std::vector<std::string> timers;
        std::vector<uint16_t> starts;
        int noAnswers;
        bool collecting;
        bool broadcasts = false;
    };
    // A round of all seven takes about 2,350 actions, the loop 2,100 of them: starts past the loop put
    // the check in each later body in turn.
    std::vector<uint16_t> everyBody;
    for (int k = 2080; k <= 2400; k += 8) everyBody.push_back(static_cast<uint16_t>(0x10000 - k));
    const std::vector<std::string> methodTimers = {"o.sub", "o.loop", "o.thrower", "o.older", "o.num",
                                                   "o.none", "o.self", "o.nop", "o.keeper"};
    const std::vector<Case> cases = {
        {"no time check", all, {0, 0, 0}, 100, false},
        // The check falls in turn at the first actions of every body, then in the loop.
        {"time checks", all, {0xFFFF, 0xFFF0, 0xFFE0}, 100, false},
        {"time checks late", all, {0xFFA0, 0xFF40, 0xFE00}, 100, false},
        {"time checks in every body", all, everyBody, 100, false},
        // The second question aborts every script part way through a round.
        {"aborted by the time question", all, {0xFFF0, 0xFFC0, 0xFF00}, 1, false},
        {"methods by name", {"named"}, {0, 0xFFF8, 0xFFE0}, 100, false},
        {"aborted by the recursion limit", {"sub", "deep", "loop", "sub"}, {0, 0, 0}, 100, false},
        {"collecting at every allocation", {"keeper", "back", "named", "sub", "keeper"}, {0, 0xFFF8, 0}, 100, true},
        // Method timers (o.m, called by name) and listeners, from outside every run and from a body.
        {"method timers", methodTimers, {0, 0xFFFF, 0xFFF0, 0xFFE0, 0xFFA0, 0xFF40, 0xFE00}, 100, false},
        {"method timers, time checks in every body", methodTimers, everyBody, 100, false},
        {"method timers aborted by the time question", methodTimers, {0xFFF0, 0xFFC0, 0xFF00}, 1, false},
        {"method timers aborted by the recursion limit", {"o.sub", "o.deep", "o.loop"}, {0, 0, 0}, 100, false},
        {"listeners", {"caster", "sub"}, {0, 0xFFFF, 0xFFF0, 0xFFE0, 0xFFA0, 0xFF40, 0xFE00}, 100, false, true},
        {"listeners, time checks in every body", {"caster", "sub"}, everyBody, 100, false, true},
        {"listeners aborted by the time question", {"caster"}, {0xFFF0, 0xFFC0, 0xFF00}, 1, false, true},
        {"listeners and method timers collecting at every allocation", {"o.keeper", "caster", "o.self"}, {0, 0xFFF8, 0},
         100, true, true},
    };
    for (const Case& c : cases) {
        for (int version : {6, 8}) {
            const uint64_t entered = outermostBodiesEntered;
            const uint64_t bodies = callbackBodiesEntered;
            callbacksLeavingNoValue = 0;
            TimerOutcome fast = FireTimers(code, c.timers, version, true, c.starts, c.noAnswers, c.collecting, c.broadcasts);
            const uint64_t enteredFast = outermostBodiesEntered - entered;
            const uint64_t nestedFast = callbackBodiesEntered - bodies - enteredFast;
            TimerOutcome general =
                FireTimers(code, c.timers, version, false, c.starts, c.noAnswers, c.collecting, c.broadcasts);
            EXPECT_EQ(outermostBodiesEntered - entered, enteredFast) << "the general way enters nothing straight";
            EXPECT_TRUE(fast == general) << c.name << ", version " << version << "\nfast:    " << Shown(fast)
                                         << "\ngeneral: " << Shown(general);
            EXPECT_GT(enteredFast, 0u) << c.name << ": no timer's body was entered straight";
            if (c.timers == std::vector<std::string>{"named"}) {
                EXPECT_EQ(nestedFast, 3u * 3u) << c.name << ": m1 twice and m2, called by name, entered straight";
            }
            EXPECT_EQ(callbacksLeavingNoValue, 0) << c.name << ": a callback's call left no result";
            EXPECT_EQ(fast.sandboxMismatches, 0) << c.name;
            EXPECT_EQ(fast.contextsLeftBehind, 0) << c.name;
            EXPECT_EQ(fast.completionsLeft, 0) << c.name;
            EXPECT_EQ(fast.framesLeft, 0) << c.name;
            // Nothing a body left of its own stays (keeper, also a listener, leaves two values on the stack).
            for (uint32_t depth : fast.stackDepths) EXPECT_EQ(depth, 0u) << c.name;
            const bool aborts = c.noAnswers < 100 || (c.timers.size() > 1 && c.timers[1].ends_with("deep"));
            EXPECT_EQ(fast.aborted, aborts) << c.name;
            if (c.starts[0] != 0 || c.starts[1] != 0) {
                EXPECT_GT(fast.questions, 0) << c.name << ": no time check met";
            }
            // Rounds of method timers and of listeners, each body noting what it worked out, and the
            // bodies entered straight from outside every run and from a running native in a round.
            std::vector<std::string> round;
            uint64_t enteredInRound = 0, nestedInRound = 0;
            if (c.timers == methodTimers) {
                // sub, loop, thrower, self (this.num 5 + 7) and keeper entered straight, nop with no
                // note; older never; num no function, none missing.
                round = {"int:5", "int:49980", "int:7", "int:21", "int:12", "int:10", "|"};
                enteredInRound = 6;
            } else if (c.timers == std::vector<std::string>{"caster", "sub"}) {
                // The throw of the third listener ends only its own call, both ways (self notes its num
                // 9 + 7): called from a running body (caster), it reaches caster once every later
                // listener has run and leaves caster before its note; called from outside every run,
                // each listener is a run of its own, whose end forgets it.
                round = {"int:5", "int:21", "int:7", "int:10", "int:16", "int:49980", "int:5",     "|",
                         "int:5", "int:21", "int:7", "int:10", "int:16", "int:49980", "heard", "|"};
                enteredInRound = 2 + 6;
                nestedInRound = 6;
            }
            if (!aborts && !c.collecting && !round.empty()) {
                ASSERT_EQ(fast.notes.size(), c.starts.size() * round.size()) << c.name << "\n" << Shown(fast);
                for (size_t i = 0; i < fast.notes.size(); ++i)
                    EXPECT_EQ(fast.notes[i], round[i % round.size()]) << c.name << " note " << i;
                EXPECT_EQ(enteredFast, enteredInRound * c.starts.size()) << c.name;
                EXPECT_EQ(nestedFast, nestedInRound * c.starts.size()) << c.name;
            }
            if (!aborts && !c.collecting && c.timers == all) {
                // What each function notes, round after round: the timers keep firing after a throw.
                const std::vector<std::string> round = {"int:5", "int:49980", "int:7",  "int:-3",
                                                        "int:-8", "int:5",     "int:-3", "int:0",
                                                        "name:undefined", "int:10", "int:21",
                                                        // named
                                                        "int:14", "int:6", "int:8", "name:undefined", "int:8",
                                                        "name:undefined", "name:undefined", "|"};
                ASSERT_EQ(fast.notes.size(), c.starts.size() * round.size()) << c.name << "\n" << Shown(fast);
                for (size_t i = 0; i < fast.notes.size(); ++i)
                    EXPECT_EQ(fast.notes[i], round[i % round.size()]) << c.name << " note " << i;
            }
        }
    }
}

// A decoded body reaches the time check at every one of its operations in turn, as the records one
// by one reach it: each counter start moves the check to another place in the loop.
TEST(FastPathDifferentialTest, DecodedBodiesCheckTheTimeWhereTheRecordsDo) {
    std::vector<uint8_t> code = DecodedBodies(40).Build();
    for (int version : {6, 8}) {
        for (uint32_t start = 0xFF00; start <= 0xFFFF; ++start) {
            RunSetting setting;
            setting.version = version;
            setting.counterStart = static_cast<uint16_t>(start);
            setting.noAnswers = 100;
            Outcome outcome;
            std::string d = Disagreement(code, setting, &outcome);
            EXPECT_TRUE(d.empty()) << "from " << start << ": " << d;
            // Some 1,500 actions from any of these starts: the count wraps once.
            EXPECT_EQ(outcome.questions, 1) << start;
            ASSERT_GE(outcome.stack.size(), 5u);
            EXPECT_EQ(outcome.stack[outcome.stack.size() - 5], "int:820");
        }
    }
}

// ---- runs of number expressions ----

// A valueOf's count of its calls: calls = calls + 1, a variable of the frame that made the function.
void CountCall(ActionAssembler& a) {
    a.Push({S("calls"), S("calls")}).Op("getVariable").Op("increment").Op("setVariable");
}

// Programs of expressions over registers and number literals (add, the older add, subtract, multiply,
// divide, modulo, increment, decrement), in a loop on a call frame of 12 registers: r1-r9 hold ints,
// doubles (NaN, -0, infinities, 1e300, a denormal, past the small integers), strings, booleans,
// undefined, null, and objects whose valueOf counts its calls in the variable "calls" or throws; the
// loop overwrites some of them between expressions, so a run meets numbers in one turn and anything else
// in the next. The results are stored (with and without the pop), compared (and and/or) and branched
// on, negated and branched on, set into a variable, typed, left under other pushes; r10 counts the
// turns. The closing block pushes every
// register, and the program leaves "calls" and "v" on the stack.
class ExpressionRunProgram {
public:
    explicit ExpressionRunProgram(Random& random) : random_(random) {}

    std::vector<uint8_t> Generate() {
        ActionAssembler a;
        a.Push({S("calls"), I(0)}).Op("setVariable");
        for (uint8_t r = 1; r <= 9; ++r) SetValue(a, r);
        a.Push({I(0)}).StoreRegister(10).Op("pop");
        a.Label("turn").Push({R(10), I(3)}).Op("less").Op("not").If("done");
        for (int n = 2 + random_.Below(6); n > 0; --n) Statement(a);
        a.Push({R(10), I(1)}).Op("add").StoreRegister(10).Op("pop").Jump("turn");
        a.Label("done").Push({S("calls")}).Op("getVariable").Push({S("v")}).Op("getVariable");
        return a.Build();
    }

private:
    Random& random_;
    int labels_ = 0;

    PushItem NumberLiteral() {
        static const int32_t ints[] = {0, 1, -1, 2, 7, -7, 3, 4, 268435455, -268435456, 100000, 2147483647, -2147483647 - 1};
        static const double doubles[] = {2.5, -0.5, 0.1, 1e300, -1e300, NAN, INFINITY, -INFINITY, -0.0, 0.25,
                                         268435456.0, 1e-310, 3.0, -2.75};
        switch (random_.Below(5)) {
            case 0:
            case 1:
                return I(random_.Pick(ints));
            case 2:
                return PushItem::Float(static_cast<float>(random_.Pick(doubles)));
            default:
                return PushItem::Double(random_.Pick(doubles));
        }
    }

    // r takes a number most of the time, else any other kind of value.
    void SetValue(ActionAssembler& a, uint8_t r) {
        int kind = random_.Below(20);
        if (kind < 14) {
            a.Push({NumberLiteral()});
        } else if (kind < 16) {
            static const char* const texts[] = {"12", "abc", "", " 3 ", "0x10", "-0"};
            a.Push({S(random_.Pick(texts))});
        } else if (kind == 16) {
            a.Push({PushItem::Bool(random_.Percent(50))});
        } else if (kind == 17) {
            a.Push({random_.Percent(50) ? PushItem::Undefined() : PushItem::Null()});
        } else if (kind == 18) {
            // valueOf counts its calls and answers a number.
            ActionAssembler counting;
            CountCall(counting);
            counting.Push({random_.Percent(50) ? I(3) : PushItem::Double(2.5)}).Op("return");
            a.Push({S("valueOf")}).DefineFunction("", {}, counting).Push({I(1)}).Op("makeObject");
        } else {
            ActionAssembler throwing;
            throwing.Push({S("boom")}).Op("throw");
            a.Push({S("valueOf")}).DefineFunction("", {}, throwing).Push({I(1)}).Op("makeObject");
        }
        a.StoreRegister(r).Op("pop");
    }

    // An expression in postfix order: leaves (registers r1-r9, literals, now and then a string) and
    // operators; consecutive leaves mostly share one push record.
    void Expression(ActionAssembler& a) {
        std::vector<std::vector<PushItem>> pending;
        std::vector<PushItem> leaves;
        auto flush = [&] {
            if (!leaves.empty()) a.Push(leaves);
            leaves.clear();
        };
        auto leaf = [&] {
            if (!leaves.empty() && random_.Percent(25)) flush();
            if (random_.Percent(3)) {
                leaves.push_back(S("4"));
            } else if (random_.Percent(3)) {
                static const PushItem others[] = {PushItem::Bool(true), PushItem::Bool(false), PushItem::Undefined(),
                                                  PushItem::Null()};
                leaves.push_back(random_.Pick(others));
            } else if (random_.Percent(70)) {
                leaves.push_back(R(static_cast<uint8_t>(1 + random_.Below(9))));
            } else {
                leaves.push_back(NumberLiteral());
            }
        };
        auto op = [&](const char* name) {
            flush();
            a.Op(name);
        };
        std::function<void(int)> tree = [&](int depth) {
            if (depth == 0 || random_.Percent(25)) {
                leaf();
                return;
            }
            if (random_.Percent(10)) {
                tree(depth - 1);
                op(random_.Percent(50) ? "increment" : "decrement");
                return;
            }
            static const char* const binary[] = {"add", "add", "subtract", "multiply", "multiply", "divide",
                                                 "modulo", "addNumbers"};
            const char* name = random_.Pick(binary);
            tree(depth - 1);
            tree(depth - 1);
            op(name);
        };
        tree(1 + random_.Below(4));
        flush();
    }

    uint8_t Target() { return static_cast<uint8_t>(1 + random_.Below(9)); }

    void Statement(ActionAssembler& a) {
        switch (random_.Below(10)) {
            case 0:
            case 1:  // stored and popped
                Expression(a);
                a.StoreRegister(Target()).Op("pop");
                break;
            case 2: {  // stored and popped, then read back twice and compared with itself (NaN too)
                uint8_t r = Target();
                Expression(a);
                a.StoreRegister(r).Op("pop");
                a.Push({R(r), R(r)}).Op(random_.Percent(50) ? "equals" : "strictEquals").StoreRegister(Target()).Op("pop");
                break;
            }
            case 3:  // stored, left on the stack under the next statement, then popped
                Expression(a);
                a.StoreRegister(Target());
                Statement(a);
                a.Op("pop");
                break;
            case 4: {  // compared and branched on
                std::string skip = "skip" + std::to_string(labels_++);
                Expression(a);
                if (random_.Percent(50)) {
                    a.Push({NumberLiteral()});
                } else {
                    Expression(a);
                }
                static const char* const compare[] = {"less",        "equals",        "greater", "strictEquals",
                                                      "numericLess", "numericEquals", "and",     "or"};
                a.Op(random_.Pick(compare));
                if (random_.Percent(50)) a.Op("not");
                if (random_.Percent(30)) {
                    // The truth kept rather than branched on.
                    a.StoreRegister(Target()).Op("pop");
                    break;
                }
                a.If(skip);
                Statement(a);
                a.Label(skip);
                break;
            }
            case 5:  // set into a variable, or typed
                if (random_.Percent(50)) {
                    a.Push({S("v")});
                    Expression(a);
                    a.Op("setVariable");
                } else {
                    Expression(a);
                    a.Op("typeOf").StoreRegister(Target()).Op("pop");
                }
                break;
            case 6: {  // inside a try: a throwing valueOf is caught
                ActionAssembler tryBody;
                ActionAssembler catchBody;
                Expression(tryBody);
                catchBody.Push({S("e")}).Op("getVariable").StoreRegister(Target()).Op("pop");
                tryBody.StoreRegister(Target()).Op("pop").JumpOffset(
                    static_cast<int16_t>(catchBody.Build(false).size()));
                a.Try(tryBody, &catchBody, nullptr, "e");
                break;
            }
            case 7:  // a register takes another value
                SetValue(a, Target());
                break;
            case 8: {  // negated (once or twice), then branched on or kept
                std::string skip = "skip" + std::to_string(labels_++);
                Expression(a);
                a.Op("not");
                if (random_.Percent(20)) a.Op("not");
                if (random_.Percent(40)) {
                    a.StoreRegister(Target()).Op("pop");
                    break;
                }
                a.If(skip);
                Statement(a);
                a.Label(skip);
                break;
            }
            default:  // the result under the value of another expression, both added
                Expression(a);
                Expression(a);
                a.Op("add").StoreRegister(Target()).Op("pop");
                break;
        }
    }
};

// Program i of a generated set run both ways in a random version with registers and locals (the valueOf
// functions see "calls" through the frame's locals), the collector marking at allocations now and then,
// then with the time check at every few actions of every tenth program and at three points of the others
// (it falls on every part of a run or a loop's turn); the first disagreement, or nothing.
std::string RunsAlikeWithTimeChecks(const std::vector<uint8_t>& code, int i, Random& random) {
    RunSetting setting;
    setting.version = 4 + random.Below(5);
    setting.registerCount = 12;
    setting.locals = true;  // the valueOf functions see "calls" through the frame's locals
    setting.verifyMarks = random.Percent(30);
    setting.noAnswers = 100;
    if (CollectsWhileRunning(i)) {
        setting.verifyMarks = true;
        setting.collectEvery = 1;
    }
    Outcome whole;
    std::string d = Disagreement(code, setting, &whole);
    setting.collectEvery = 0;
    if (i % 10 == 0) {
        for (uint32_t before = 2; before < whole.counter && d.empty(); before += 3) {
            setting.counterStart = static_cast<uint16_t>(0x10000 - before);
            d = Disagreement(code, setting);
        }
    }
    for (int n = 0; n < 3 && d.empty(); ++n) {
        setting.counterStart =
            static_cast<uint16_t>(0x10000 - 1 - random.Below(whole.counter > 1 ? whole.counter : 1));
        d = Disagreement(code, setting);
    }
    return d;
}

// Programs of one generator, each run both ways by RunsAlikeWithTimeChecks; the first five that disagree
// are reported.
template <typename Generator>
void RunGeneratedAlike(int programs, Random& random) {
    int failures = 0;
    for (int i = 0; i < programs && failures < 5; ++i) {
        Generator generator(random);
        std::vector<uint8_t> code = generator.Generate();
        std::string d = RunsAlikeWithTimeChecks(code, i, random);
        if (!d.empty()) {
            ++failures;
            ADD_FAILURE() << "program " << i << ":\n" << d;
        }
    }
}

// Every generated program runs both ways with equal registers, stack, action counts, time checks and
// aborts, in versions 4 to 8, with the collector marking at allocations now and then; the runs are met
// both whole and left to their records.
TEST(FastPathDifferentialTest, ExpressionRunsRunAlikeBothWays) {
    int programs = ProgramsToRun(std::max(kRandomPrograms / 4, 100));
    Random random(0xE1B5E0ull);
    uint64_t takenBefore = expressionRunsTaken;
    uint64_t leftBefore = expressionRunsLeft;
    runsCollected = 0;
    RunGeneratedAlike<ExpressionRunProgram>(programs, random);
    // The decoded form met runs it evaluated whole and runs whose registers held something else.
    EXPECT_GT(expressionRunsTaken - takenBefore, static_cast<uint64_t>(programs) * 4);
    EXPECT_GT(expressionRunsLeft - leftBefore, static_cast<uint64_t>(programs));
    if (CollectingShare() > 0) {
        EXPECT_GT(runsCollected, static_cast<uint64_t>(programs / CollectingShare()));
    }
}

// Expressions over r1 = x and r2 = y stored into r3, against their values worked by hand: the decoded
// form either evaluates the run whole (taken: the registers hold numbers) or leaves it to the records,
// whose conversions (strings, booleans, undefined, valueOf that counts its calls in "calls" or throws)
// then run once each, in order. Both ways give the same registers, "calls" and action count.
TEST(FastPathDifferentialTest, ExpressionRunsGiveWhatTheOperatorsGive) {
    enum Value { kNumber, kCounting, kThrowing };
    struct Case {
        const char* what;
        PushItem x;
        PushItem y;
        std::function<void(ActionAssembler&)> expression;
        const char* r3;
        int32_t calls;
        bool taken;
        Value xKind = kNumber;
        bool takenReturned = false;  // taken when the result is returned at once (one operator is enough)
    };
    auto op = [](std::initializer_list<PushItem> items, std::initializer_list<const char*> names) {
        return [items = std::vector<PushItem>(items), names = std::vector<const char*>(names)](ActionAssembler& a) {
            a.Push(items);
            for (const char* name : names) a.Op(name);
        };
    };
    const PushItem none = PushItem::Undefined();
    std::vector<Case> cases = {
        {"the double loop's step", PushItem::Double(2.5), I(1),
         [](ActionAssembler& a) {
             a.Push({R(2), R(1), R(1)}).Op("multiply").Push({R(1)}).Op("subtract").Push({I(4)}).Op("divide").Op("add");
         },
         "double:1.9375", 0, true},
        {"past the small integers", I(268435455), none, op({R(1), I(1)}, {"add"}),  // one operator: no run
         "double:268435456", 0, false, kNumber, true},                               // unless returned
        // One operator over registers, stored: an integer pair, whose sum of other numbers is made in place
        {"a pair's sum of doubles", PushItem::Double(2.5), PushItem::Double(0.25), op({R(1), R(2)}, {"add"}),
         "double:2.75", 0, false, kNumber, true},
        {"a pair subtracting a double from an integer", I(1), PushItem::Double(0.25), op({R(1), R(2)}, {"subtract"}),
         "double:0.75", 0, false, kNumber, true},
        {"a pair's difference back in the small integers", PushItem::Double(2.5), PushItem::Double(0.5),
         op({R(1), R(2)}, {"subtract"}), "int:2", 0, false, kNumber, true},
        {"a pair over a string", S("3"), I(1), op({R(1), R(2)}, {"subtract"}), "int:2", 0, false},
        {"past the small integers and on", I(268435455), none,
         [](ActionAssembler& a) { a.Push({R(1), I(1)}).Op("add").Push({I(2)}).Op("multiply"); },
         "double:536870912", 0, true},
        {"a product past 2^53 rounded once", I(268435455), I(-268435456),
         [](ActionAssembler& a) { a.Push({R(1), R(2)}).Op("multiply").Push({R(1)}).Op("multiply"); },
         "double:-1.9342812969718879e+25", 0, true},
        {"back into the small integers", I(268435455), none,
         [](ActionAssembler& a) { a.Push({R(1), R(1)}).Op("add").Push({R(1)}).Op("subtract"); },
         "int:268435455", 0, true},
        {"modulo of a negative dividend", I(-7), I(3),
         [](ActionAssembler& a) { a.Push({R(1), R(2)}).Op("modulo").Push({R(2)}).Op("multiply"); }, "int:-3", 0,
         true},
        {"modulo by a negative divisor", I(7), I(-3),
         [](ActionAssembler& a) { a.Push({R(1), R(2)}).Op("modulo").Push({I(10)}).Op("add"); }, "int:11", 0, true},
        {"modulo of a negative fraction", PushItem::Double(-7.5), I(2),
         [](ActionAssembler& a) { a.Push({R(1), R(2)}).Op("modulo").Push({I(0)}).Op("add"); }, "double:-1.5", 0,
         true},
        {"modulo by zero", I(5), I(0),
         [](ActionAssembler& a) { a.Push({R(1), R(2)}).Op("modulo").Push({I(1)}).Op("add"); }, "double:nan", 0, true},
        {"division by zero", I(1), I(0),
         [](ActionAssembler& a) { a.Push({R(1), R(2)}).Op("divide").Push({I(1)}).Op("add"); }, "double:inf", 0,
         false},
        {"division by a zero made of -0", I(0), I(-1),
         [](ActionAssembler& a) { a.Push({I(1), R(1), R(2)}).Op("multiply").Op("divide").Op("decrement"); },
         "double:inf", 0, false},
        {"a -0 literal", PushItem::Double(-0.0), I(5),
         [](ActionAssembler& a) { a.Push({R(1), R(2)}).Op("multiply").Push({R(2)}).Op("divide"); }, "int:0", 0, true},
        {"NaN goes on", PushItem::Double(NAN), none,
         [](ActionAssembler& a) { a.Push({R(1), I(1)}).Op("add").Push({I(2)}).Op("multiply"); }, "double:nan", 0,
         true},
        {"infinity less infinity", PushItem::Double(INFINITY), none,
         [](ActionAssembler& a) { a.Push({R(1), R(1)}).Op("subtract").Push({I(1)}).Op("add"); }, "double:nan", 0,
         true},
        {"increment and decrement", PushItem::Double(2.5), none,
         [](ActionAssembler& a) { a.Push({R(1)}).Op("increment").Push({R(1)}).Op("multiply").Op("decrement"); },
         "double:7.75", 0, true},
        {"the older add", PushItem::Double(0.5), PushItem::Double(0.25),
         [](ActionAssembler& a) { a.Push({R(1), R(2)}).Op("addNumbers").Push({I(4)}).Op("multiply"); }, "int:3", 0,
         true},
        {"a comparison branched on", PushItem::Double(2.5), I(6),
         [](ActionAssembler& a) {
             // r3 = x * x < y ? 1 : 2 (6.25 < 6 is false)
             a.Push({R(1), R(1)}).Op("multiply").Push({R(2)}).Op("less").If("yes").Push({I(2)}).Jump("end");
             a.Label("yes").Push({I(1)}).Label("end");
         },
         "int:2", 0, true},
        {"a comparison's truth kept", PushItem::Double(2.5), I(6),
         [](ActionAssembler& a) { a.Push({R(1), R(1)}).Op("multiply").Push({R(2)}).Op("greater").Op("not"); },
         "word:00000012", 0, true},  // false
        {"NaN ordered", PushItem::Double(NAN), I(6),
         [](ActionAssembler& a) { a.Push({R(1), I(1)}).Op("add").Push({R(2)}).Op("less"); }, "word:00000002", 0,
         false},  // undefined
        {"NaN equal to nothing", PushItem::Double(NAN), none,
         [](ActionAssembler& a) { a.Push({R(1), I(1)}).Op("add").Push({R(1)}).Op("equals"); }, "word:00000012", 0,
         true},  // false
        {"a difference negated", PushItem::Double(2.5), none,
         [](ActionAssembler& a) { a.Push({R(1), R(1)}).Op("subtract").Op("not"); }, "word:00000032", 0, true},  // true
        {"NaN negated", PushItem::Double(NAN), none,
         [](ActionAssembler& a) { a.Push({R(1), I(2)}).Op("multiply").Op("not"); }, "word:00000032", 0, true},
        {"a remainder negated and branched on", I(3), none,
         [](ActionAssembler& a) {
             // r3 = !(x % 2) ? 1 : 2 (3 % 2 is 1: not taken)
             a.Push({R(1), I(2)}).Op("modulo").Op("not").If("yes").Push({I(2)}).Jump("end");
             a.Label("yes").Push({I(1)}).Label("end");
         },
         "int:2", 0, true},
        {"a product typed", PushItem::Double(0.5), I(3),
         [](ActionAssembler& a) { a.Push({R(1), R(2)}).Op("multiply").Op("typeOf"); }, "name:number", 0, true},
        {"NaN typed", PushItem::Double(NAN), none,
         [](ActionAssembler& a) { a.Push({R(1), I(1)}).Op("add").Op("typeOf"); }, "name:number", 0, true},
        {"and of a number and a zero", PushItem::Double(2.5), I(7),
         [](ActionAssembler& a) { a.Push({R(1), I(1)}).Op("subtract").Push({R(2), I(0)}).Op("multiply").Op("and"); },
         "word:00000012", 0, true},  // false: 1.5 && 0
        {"or of NaN and -0", PushItem::Double(NAN), PushItem::Double(-0.0),
         [](ActionAssembler& a) { a.Push({R(1), I(1)}).Op("add").Push({R(2), I(-1)}).Op("multiply").Op("or"); },
         "word:00000012", 0, true},  // false: NaN || -0 (the product of -0 and -1 is 0)
        {"or of a fraction and NaN", PushItem::Double(0.25), PushItem::Double(NAN),
         [](ActionAssembler& a) { a.Push({R(1), I(2)}).Op("multiply").Push({R(2), I(1)}).Op("add").Op("or"); },
         "word:00000032", 0, true},  // true: 0.5 || NaN
        {"a string multiplied", S("12"), none,
         [](ActionAssembler& a) { a.Push({R(1), I(2)}).Op("multiply").Push({I(1)}).Op("add"); }, "int:25", 0, false},
        {"a string joined by add", S("12"), none,
         [](ActionAssembler& a) { a.Push({R(1), I(1)}).Op("add").Push({I(2)}).Op("multiply"); }, "int:242", 0,
         false},
        {"a boolean", PushItem::Bool(true), none,
         [](ActionAssembler& a) { a.Push({R(1), I(2)}).Op("multiply").Push({I(1)}).Op("add"); }, "int:3", 0, false},
        {"undefined", none, I(1),
         [](ActionAssembler& a) { a.Push({R(2), R(1)}).Op("multiply").Push({I(1)}).Op("add"); }, "double:nan", 0,
         false},
        {"valueOf called once a read", none, none,
         [](ActionAssembler& a) { a.Push({R(1), R(1)}).Op("multiply").Push({R(1)}).Op("add"); }, "int:12", 3, false,
         kCounting},
        {"valueOf throwing", none, none,
         [](ActionAssembler& a) { a.Push({R(1), I(2)}).Op("multiply").Push({I(1)}).Op("add"); }, "string:boom", 0,
         false, kThrowing},
    };
    // Each case three ways: stored and the register returned, called from frame code; the expression
    // returned at once (the run ends with the return), called from frame code (whose record loop ends
    // f's frame) and from g(x, y) { return f(x, y) } (whose decoded body entered f's in place).
    struct Way {
        bool returned;
        bool fromFunction;
    };
    for (const Way way : {Way{false, false}, Way{true, false}, Way{true, true}})
    for (const Case& c : cases) {
        const std::string what = std::string(c.what) + (way.returned ? ", returned" : "") +
                                 (way.fromFunction ? " from a function" : "");
        // f(x, y) { r3 = expression; return r3 } or { return expression }, x and y in r1 and r2, called with
        // the case's values; for a valueOf that throws, inside try { } catch (e) { r3 = e } (records the
        // decoded form leaves to the record loop).
        ActionAssembler f;
        if (c.xKind == kThrowing) {
            ActionAssembler tryBody;
            ActionAssembler catchBody;
            c.expression(tryBody);
            catchBody.Push({S("e")}).Op("getVariable").StoreRegister(3).Op("pop");
            // The try ends with a jump past the catch, as compilers write it.
            if (way.returned) {
                tryBody.Op("return");
            } else {
                tryBody.StoreRegister(3).Op("pop");
            }
            tryBody.JumpOffset(static_cast<int16_t>(catchBody.Build(false).size()));
            f.Try(tryBody, &catchBody, nullptr, "e");
        } else {
            c.expression(f);
            if (way.returned) {
                f.Op("return");
            } else {
                f.StoreRegister(3).Op("pop");
            }
        }
        f.Push({R(3)}).Op("return");
        ActionAssembler g;
        g.Push({R(2), R(1), I(2), S("f")}).Op("callFunction").Op("return");
        ActionAssembler a;
        a.DefineFunction2("f", 4, 0x2A, {{1, "x"}, {2, "y"}}, f);
        a.DefineFunction2("g", 3, 0x2A, {{1, "x"}, {2, "y"}}, g);
        a.Push({S("calls"), I(0)}).Op("setVariable");
        a.Push({c.y});
        if (c.xKind == kNumber) {
            a.Push({c.x});
        } else {
            ActionAssembler valueOf;
            if (c.xKind == kCounting) {
                CountCall(valueOf);
                valueOf.Push({I(3)}).Op("return");
            } else {
                valueOf.Push({S("boom")}).Op("throw");
            }
            a.Push({S("valueOf")}).DefineFunction("", {}, valueOf).Push({I(1)}).Op("makeObject");
        }
        a.Push({I(2), S(way.fromFunction ? "g" : "f")}).Op("callFunction").Push({S("calls")}).Op("getVariable");
        std::vector<uint8_t> code = a.Build();
        RunSetting setting;
        uint64_t taken = expressionRunsTaken;
        Outcome fast = RunBothBlocks(code, setting, true);
        bool wasTaken = expressionRunsTaken != taken;
        Outcome general = RunBothBlocks(code, setting, false);
        EXPECT_EQ(Show(fast), Show(general)) << what;
        // f's result, "calls" and the run's four registers.
        ASSERT_EQ(fast.stack.size(), 6u) << what << "\n" << Show(fast);
        EXPECT_EQ(fast.stack[0], c.r3) << what;
        EXPECT_EQ(fast.stack[1], "int:" + std::to_string(c.calls)) << what;
        EXPECT_EQ(wasTaken, c.taken || (way.returned && c.takenReturned)) << what;
    }
}


// Array's sort calling compare functions whose body returns the difference of its registers at once
// (one operator run and returned): ascending over numbers (doubles, infinities, -0, a huge one), worked
// by hand; then both ways alike over numbers mixed with a string, a boolean, undefined, NaN and an
// object whose valueOf counts its calls, ascending and descending, with the time check falling inside
// the compare calls.
TEST(FastPathDifferentialTest, SortsWithAReturnedDifferenceRunAlikeBothWays) {
    ActionAssembler up, down, counting;
    up.Push({R(1), R(2)}).Op("subtract").Op("return");
    down.Push({R(2), R(1)}).Op("subtract").Op("return");
    CountCall(counting);
    counting.Push({PushItem::Double(0.5)}).Op("return");
    // An element: a pushed item, or (none) an object whose valueOf counts its calls.
    using Element = std::optional<PushItem>;
    auto program = [&](const std::vector<Element>& items, const char* order) {
        ActionAssembler a;
        a.Push({S("calls"), I(0)}).Op("setVariable");
        a.DefineFunction2("up", 3, 0x2A, {{1, "a"}, {2, "b"}}, up);
        a.DefineFunction2("down", 3, 0x2A, {{1, "a"}, {2, "b"}}, down);
        a.Push({S("arr")});
        for (auto it = items.rbegin(); it != items.rend(); ++it) {
            if (!it->has_value()) {
                a.Push({S("valueOf")}).DefineFunction("", {}, counting).Push({I(1)}).Op("makeObject");
            } else {
                a.Push({**it});
            }
        }
        a.Push({I(static_cast<int32_t>(items.size()))}).Op("makeArray").Op("setVariable");
        a.Push({S("arr")}).Op("getVariable").Push({S("sort"), S("sortArray")}).Op("getVariable").Op("setMember");
        a.Push({S(order)}).Op("getVariable").Push({I(1), S("arr")}).Op("getVariable").Push({S("sort")});
        a.Op("callMethod").Op("pop");
        for (size_t i = 0; i < items.size(); ++i) {
            a.Push({S("arr")}).Op("getVariable").Push({I(static_cast<int32_t>(i))}).Op("getMember");
        }
        a.Push({S("calls")}).Op("getVariable");
        return a.Build();
    };
    RunSetting setting;
    setting.natives = true;
    setting.noAnswers = 100;
    {
        const std::vector<Element> numbers = {I(3), PushItem::Double(-2.5), PushItem::Double(1e300), PushItem::Double(0.5),
                                               PushItem::Double(-INFINITY), PushItem::Double(INFINITY), I(7),
                                               PushItem::Double(-0.0), I(-1)};
        Outcome outcome;
        uint64_t taken = expressionRunsTaken;
        std::string d = Disagreement(program(numbers, "up"), setting, &outcome);
        EXPECT_TRUE(d.empty()) << d;
        EXPECT_GT(expressionRunsTaken - taken, 10u);  // the compare calls' runs
        const std::vector<std::string> sorted = {"double:-inf", "double:-2.5", "int:-1", "int:0", "double:0.5", "int:3",
                                                 "int:7", "double:1.0000000000000001e+300", "double:inf", "int:0"};
        ASSERT_GE(outcome.stack.size(), sorted.size()) << Show(outcome);
        EXPECT_EQ(std::vector<std::string>(outcome.stack.begin(), outcome.stack.begin() + sorted.size()), sorted)
            << Show(outcome);
    }
    const std::vector<Element> mixed = {I(3), S("10"), PushItem::Double(NAN), PushItem::Bool(true), PushItem::Double(-2.5),
                                         PushItem::Undefined(), PushItem::Double(1e300), I(-4), PushItem::Double(0.25),
                                         PushItem::Double(INFINITY), I(0), PushItem::Double(-0.0), PushItem::Double(0.5)};
    std::vector<Element> withObject = mixed;
    withObject.insert(withObject.begin() + 4, std::nullopt);
    for (const char* order : {"up", "down"}) {
        for (const std::vector<Element>* items : {&mixed, static_cast<const std::vector<Element>*>(&withObject)}) {
            std::vector<uint8_t> code = program(*items, order);
            Outcome whole;
            std::string d = Disagreement(code, setting, &whole);
            EXPECT_TRUE(d.empty()) << order << ": " << d;
            for (uint32_t before = 3; before < whole.counter && d.empty(); before += 7) {
                RunSetting checked = setting;
                checked.counterStart = static_cast<uint16_t>(0x10000 - before);
                d = Disagreement(code, checked);
                EXPECT_TRUE(d.empty()) << order << ", time check after " << before << ": " << d;
            }
        }
    }
}

// A sort's compare function makes an object that nothing but its own record's register holds, then
// stores doubles into it (each boxed: memory taken, with a marking started or finished before every
// allocation and every finished marking checked) and returns its k. A record the collector did not scan
// would lose the object in the middle of the call; both ways must sort alike with no unmarked reference.
TEST(FastPathDifferentialTest, ObjectsHeldOnlyByACompareFunctionsRecordOutliveCollections) {
    ActionAssembler keep;
    // r3 = {k: a - b}
    keep.Push({S("k"), R(1), R(2)}).Op("subtract").Push({I(1)}).Op("makeObject").StoreRegister(3).Op("pop");
    for (double f : {1.5, 2.5, 3.5}) keep.Push({R(3), S("d"), R(1), PushItem::Double(f)}).Op("multiply").Op("setMember");
    keep.Push({R(3), S("k")}).Op("getMember").Op("return");
    const std::vector<int32_t> items = {5, 3, 8, 1, 9, 2, 7};
    ActionAssembler a;
    a.DefineFunction2("keep", 4, 0x2A, {{1, "a"}, {2, "b"}}, keep);
    a.Push({S("arr")});
    for (auto it = items.rbegin(); it != items.rend(); ++it) a.Push({I(*it)});
    a.Push({I(static_cast<int32_t>(items.size()))}).Op("makeArray").Op("setVariable");
    a.Push({S("arr")}).Op("getVariable").Push({S("sort"), S("sortArray")}).Op("getVariable").Op("setMember");
    a.Push({S("keep")}).Op("getVariable").Push({I(1), S("arr")}).Op("getVariable").Push({S("sort")});
    a.Op("callMethod").Op("pop");
    for (size_t i = 0; i < items.size(); ++i) a.Push({S("arr")}).Op("getVariable").Push({I(static_cast<int32_t>(i))}).Op("getMember");
    const std::vector<uint8_t> code = a.Build();
    for (int version : {6, 8}) {
        for (uint32_t every : {1u, 3u}) {
            RunSetting setting;
            setting.version = version;
            setting.natives = true;
            setting.verifyMarks = true;
            setting.collectEvery = every;
            Outcome outcome;
            std::string d = Disagreement(code, setting, &outcome);
            EXPECT_TRUE(d.empty()) << d;
            const std::vector<std::string> sorted = {"int:1", "int:2", "int:3", "int:5", "int:7", "int:8", "int:9"};
            ASSERT_GE(outcome.stack.size(), sorted.size()) << Show(outcome);
            EXPECT_EQ(std::vector<std::string>(outcome.stack.begin(), outcome.stack.begin() + sorted.size()), sorted)
                << Show(outcome);
        }
    }
}

// A sort's compare function returns its r3 as the call found it and leaves a - b there: a record whose
// registers came back holding what the last call left would hand each call the last one's difference,
// while fresh registers make every comparison undefined (equal), which keeps the order as it was. The
// first body runs only operations of the decoded form, so that its record stays light; the second also
// calls a native the general way, which makes its record a whole frame given back as one.
TEST(FastPathDifferentialTest, RegistersACallNeverWroteReadUndefinedAfterAnotherCallReturned) {
    for (bool completed : {false, true}) {
        ActionAssembler compare;
        compare.Push({R(3), R(1), R(2)}).Op("subtract").StoreRegister(3).Op("pop");
        if (completed) compare.Push({I(0), S("twice")}).Op("callFunction").Op("pop");
        compare.Op("return");
        const std::vector<int32_t> items = {5, 3, 8, 1, 9, 2, 7};
        ActionAssembler a;
        a.DefineFunction2("compare", 4, 0x2A, {{1, "a"}, {2, "b"}}, compare);
        a.Push({S("arr")});
        for (auto it = items.rbegin(); it != items.rend(); ++it) a.Push({I(*it)});
        a.Push({I(static_cast<int32_t>(items.size()))}).Op("makeArray").Op("setVariable");
        a.Push({S("arr")}).Op("getVariable").Push({S("sort"), S("sortArray")}).Op("getVariable").Op("setMember");
        a.Push({S("compare")}).Op("getVariable").Push({I(1), S("arr")}).Op("getVariable").Push({S("sort")});
        a.Op("callMethod").Op("pop");
        for (size_t i = 0; i < items.size(); ++i) a.Push({S("arr")}).Op("getVariable").Push({I(static_cast<int32_t>(i))}).Op("getMember");
        const std::vector<uint8_t> code = a.Build();
        for (int version : {6, 8}) {
            RunSetting setting;
            setting.version = version;
            setting.natives = true;
            Outcome outcome;
            std::string d = Disagreement(code, setting, &outcome);
            EXPECT_TRUE(d.empty()) << d;
            const std::vector<std::string> unmoved = {"int:5", "int:3", "int:8", "int:1", "int:9", "int:2", "int:7"};
            ASSERT_GE(outcome.stack.size(), unmoved.size()) << Show(outcome);
            EXPECT_EQ(std::vector<std::string>(outcome.stack.begin(), outcome.stack.begin() + unmoved.size()), unmoved)
                << "completed " << completed << " " << Show(outcome);
        }
    }
}

// A compare function's records stay light and are given back on top with the words their calls wrote:
// the next record taken for other code (here by a native, as frames for queued code and natives' own
// frames are taken) is as a new frame has it, after a sort of either form of compare function.
TEST(FastPathDifferentialTest, ARecordTakenAfterACompareFunctionsCallsIsAsNew) {
    ActionAssembler withRegisters;
    withRegisters.Push({R(1), R(2)}).Op("subtract").Op("return");
    ActionAssembler older;
    older.Push({S("a")}).Op("getVariable").Push({S("b")}).Op("getVariable").Op("subtract").Op("return");
    for (bool registers : {true, false}) {
        ActionAssembler a;
        if (registers) {
            a.DefineFunction2("compare", 3, 0x2A, {{1, "a"}, {2, "b"}}, withRegisters);
        } else {
            a.DefineFunction("compare", {"a", "b"}, older);
        }
        // arr = [9, 4, 3, 2]
        a.Push({S("arr"), I(2), I(3), I(4), I(9), I(4)}).Op("makeArray").Op("setVariable");
        a.Push({S("arr")}).Op("getVariable").Push({S("sort"), S("sortArray")}).Op("getVariable").Op("setMember");
        a.Push({S("compare")}).Op("getVariable").Push({I(1), S("arr")}).Op("getVariable").Push({S("sort")});
        a.Op("callMethod").Op("pop");
        a.Push({I(0), S("freshRecord")}).Op("callFunction").StoreRegister(1).Op("pop");
        a.Push({S("arr")}).Op("getVariable").Push({I(0)}).Op("getMember").StoreRegister(2).Op("pop");
        RunSetting setting;
        setting.natives = true;
        Outcome outcome;
        EXPECT_EQ(Disagreement(a.Build(), setting, &outcome), "") << "registers " << registers;
        ASSERT_EQ(outcome.stack.size(), 4u);
        EXPECT_EQ(outcome.stack[1], "int:1") << "registers " << registers;
        EXPECT_EQ(outcome.stack[2], "int:2") << "registers " << registers;
    }
}

// ---- loops whose body is one run of a number expression ----

// Counting loops whose body is an expression over r1-r6 (and the counter) stored into one of them,
// and whose bottom steps the counter by a literal and tests it against one: the loop runs turn after
// turn as one operation while each turn can be made whole. The counter goes up or down by 1 to 7
// (r7, r8 or, now and then, a register the expression reads or stores), tested with less, greater,
// equals or strictEquals with 0-2 nots, at the top (while) or at the bottom (do-while); it may start
// near the end of the small integers (it leaves them part way) or as a fraction. The
// registers hold ints, doubles (NaN, infinities, -0, 1e300, fractions that settle into integers) and
// now and then a string, a boolean, undefined or an object whose valueOf counts its calls; a result
// may turn NaN, leave the small integers or come back into them in the middle of the loop. The body
// holds one to five such statements (a run may stop a turn after the runs before it), and now and then
// the loop lies inside another (entered again with its counter reset). After the loop its register is compared with itself. The
// closing block pushes every register.
class CountedLoopProgram {
public:
    explicit CountedLoopProgram(Random& random) : random_(random) {}

    std::vector<uint8_t> Generate() {
        ActionAssembler a;
        a.Push({S("calls"), I(0)}).Op("setVariable");
        for (uint8_t r = 1; r <= 6; ++r) SetValue(a, r);
        bool outer = random_.Percent(30);
        if (outer) {
            a.Push({I(0)}).StoreRegister(9).Op("pop");
            a.Label("outer");
        }
        Loop(a);
        // The register the loop stored into read back twice and compared with itself (one NaN is equal
        // to itself, two are not).
        a.Push({R(lastTarget_), R(lastTarget_)}).Op(random_.Percent(50) ? "equals" : "strictEquals");
        a.StoreRegister(10).Op("pop");
        if (outer) {
            a.Push({R(9), I(1)}).Op("add").StoreRegister(9).Op("pop");
            a.Push({R(9), I(3)}).Op("less").If("outer");
        }
        a.Push({S("calls")}).Op("getVariable");
        return a.Build();
    }

private:
    Random& random_;

    PushItem NumberLiteral() {
        static const int32_t ints[] = {0, 1, -1, 2, 3, -3, 5, 100, 268435455, -268435456, 65536};
        static const double doubles[] = {2.5, -0.5, 0.5, 0.25, 1.5, 1e300, -1e300, NAN, INFINITY, -INFINITY,
                                         -0.0, 268435456.0, 0.1, 1e-310};
        if (random_.Percent(50)) return I(random_.Pick(ints));
        return random_.Percent(25) ? PushItem::Float(static_cast<float>(random_.Pick(doubles)))
                                   : PushItem::Double(random_.Pick(doubles));
    }

    void SetValue(ActionAssembler& a, uint8_t r) {
        int kind = random_.Below(24);
        if (kind < 20) {
            a.Push({NumberLiteral()});
        } else if (kind == 20) {
            static const char* const texts[] = {"12", "abc", " 3 "};
            a.Push({S(random_.Pick(texts))});
        } else if (kind == 21) {
            a.Push({PushItem::Bool(random_.Percent(50))});
        } else if (kind == 22) {
            a.Push({random_.Percent(50) ? PushItem::Undefined() : PushItem::Null()});
        } else {
            ActionAssembler counting;
            CountCall(counting);
            counting.Push({random_.Percent(50) ? I(3) : PushItem::Double(0.5)}).Op("return");
            a.Push({S("valueOf")}).DefineFunction("", {}, counting).Push({I(1)}).Op("makeObject");
        }
        a.StoreRegister(r).Op("pop");
    }

    // An expression of at least two operators (mostly) over r1-r6, the counter and literals.
    void Expression(ActionAssembler& a, uint8_t counter) {
        std::vector<PushItem> leaves;
        auto flush = [&] {
            if (!leaves.empty()) a.Push(leaves);
            leaves.clear();
        };
        auto leaf = [&] {
            if (!leaves.empty() && random_.Percent(25)) flush();
            if (random_.Percent(15)) {
                leaves.push_back(R(counter));
            } else if (random_.Percent(70)) {
                leaves.push_back(R(static_cast<uint8_t>(1 + random_.Below(6))));
            } else {
                leaves.push_back(NumberLiteral());
            }
        };
        std::function<void(int)> tree = [&](int depth) {
            if (depth == 0) {
                leaf();
                return;
            }
            if (random_.Percent(10)) {
                tree(depth - 1);
                flush();
                a.Op(random_.Percent(50) ? "increment" : "decrement");
                return;
            }
            static const char* const binary[] = {"add", "add", "subtract", "multiply", "multiply", "divide",
                                                 "modulo", "addNumbers"};
            const char* name = random_.Pick(binary);
            tree(depth - 1);
            tree(random_.Percent(60) ? 0 : depth - 1);
            flush();
            a.Op(name);
        };
        tree(2 + random_.Below(3));
        flush();
    }

    void Loop(ActionAssembler& a) {
        static const uint8_t counters[] = {7, 7, 8, 8, 1, 3};
        const uint8_t counter = random_.Pick(counters);
        // Any register but the counter takes the results (the loop would not end otherwise).
        auto other = [&] {
            uint8_t r;
            do {
                r = static_cast<uint8_t>(1 + random_.Below(6));
            } while (r == counter);
            return r;
        };
        const uint8_t target = other();
        lastTarget_ = target;
        static const int32_t steps[] = {1, 1, 1, 2, 7, -1, -1, -3};
        const int32_t step = random_.Pick(steps);
        const bool atTop = random_.Percent(60);  // a while, else a do-while (which runs once at least)
        const int32_t turns = atTop ? random_.Below(25) : 1 + random_.Below(24);
        int32_t start = random_.Percent(85) ? random_.Below(10) - 5 : 268435455 - random_.Below(30);
        if (step < 0 && start > 1000) start = -268435456 + random_.Below(30);
        int32_t limit = start + step * turns;
        // A limit past the small integers is held at their end: the counter leaves them before it reaches
        // the limit, which it is then tested against by an ordering only.
        const bool clamped = limit > 268435455 || limit < -268435456;
        if (clamped) limit = limit > 0 ? 268435455 : -268435456;
        // The counter's start: mostly a small integer, now and then a fraction (never equal to the
        // limit: such loops test with an ordering).
        const bool fraction = random_.Percent(5);
        const bool ordered = fraction || clamped || random_.Percent(50);
        a.Push({fraction ? PushItem::Double(start + 0.5) : I(start)});
        a.StoreRegister(counter).Op("pop");
        static const char* const equalities[] = {"equals", "strictEquals"};
        const char* ordering = step > 0 ? "less" : "greater";
        const std::string top = "top" + std::to_string(labels_), end = "end" + std::to_string(labels_);
        ++labels_;
        // One to five statements (mostly one or two): the loop's operation takes up to four. A statement is
        // mostly an expression of two operators or more (a run), now and then one of a single add or
        // subtract of two registers or small integers (an integer pair's store).
        auto statement = [&](uint8_t into) {
            if (random_.Percent(25)) {
                auto operand = [&] {
                    static const int32_t small[] = {1, -3, 7, 0};
                    return random_.Percent(75) ? R(static_cast<uint8_t>(1 + random_.Below(6))) : I(random_.Pick(small));
                };
                a.Push({random_.Percent(80) ? R(into) : operand(), operand()});
                a.Op(random_.Percent(60) ? "add" : "subtract");
            } else {
                Expression(a, counter);
            }
            a.StoreRegister(into).Op("pop");
        };
        auto body = [&] {
            statement(target);
            int more = random_.Below(20);
            more = more < 11 ? 0 : more < 16 ? 1 : more < 19 ? 2 : 4;
            for (int i = 0; i < more; ++i) statement(other());
        };
        auto step_ = [&] { a.Push({R(counter), I(step > 0 ? step : -step)}).Op(step > 0 ? "add" : "subtract"); };
        if (atTop) {
            // while: the test at the top reads the counter the bottom has just stepped.
            a.Label(top).Push({R(counter), I(limit)});
            if (ordered) {
                a.Op(ordering).Op("not");  // leaves when no longer before the limit
            } else {
                a.Op(random_.Pick(equalities));  // leaves at the limit
                if (random_.Percent(30)) a.Op("not").Op("not");
            }
            a.If(end);
            body();
            step_();
            a.StoreRegister(counter).Op("pop").Jump(top).Label(end);
        } else {
            // do-while: the stepped counter left on the stack is tested against the limit.
            a.Label(top);
            body();
            step_();
            a.StoreRegister(counter).Push({I(limit)});
            if (ordered) {
                a.Op(ordering);  // goes round while before the limit
                if (random_.Percent(30)) a.Op("not").Op("not");
            } else {
                a.Op(random_.Pick(equalities)).Op("not");  // goes round until the limit
            }
            a.If(top);
        }
    }

    int labels_ = 0;
    uint8_t lastTarget_ = 1;
};

// Loops of one or two runs stored into s (and t), against their results worked by hand, and how many
// of their turns went round as one operation: f(x, y) { s = y; i = start; t = 1; loop { s = expression;
// t = expression } return s } with x, y, s, i and t in r1-r5. Both ways give the same result, "calls"
// and action count.
TEST(FastPathDifferentialTest, LoopTurnsGiveWhatTheOperatorsGive) {
    enum Form { kWhile, kDoUntilEqual };
    struct Case {
        const char* what;
        PushItem x;
        PushItem y;  // s's start; none: an object whose valueOf counts its calls
        std::function<void(ActionAssembler&)> expression;
        Form form;
        int32_t start, step, limit;
        const char* s;
        uint64_t turns;  // closed by the counter as one operation
        int32_t calls = 0;
        // A second run stored into t (r5, from 1) after the first, when there is one.
        std::function<void(ActionAssembler&)> second = nullptr;
        PushItem t = I(1);  // t's start
    };
    auto run = [](std::initializer_list<PushItem> items, std::initializer_list<const char*> names,
                  std::initializer_list<PushItem> more = {}, std::initializer_list<const char*> moreNames = {}) {
        return [items = std::vector<PushItem>(items), names = std::vector<const char*>(names),
                more = std::vector<PushItem>(more), moreNames = std::vector<const char*>(moreNames)](ActionAssembler& a) {
            a.Push(items);
            for (const char* name : names) a.Op(name);
            if (!more.empty()) a.Push(more);
            for (const char* name : moreNames) a.Op(name);
        };
    };
    const std::vector<Case> cases = {
        // s + x over doubles (an integer pair's store) five times
        {"a pair's sum of doubles", PushItem::Double(0.5), PushItem::Double(0.25), run({R(3), R(1)}, {"add"}), kWhile, 0,
         1, 5, "double:2.75", 5},
        // s - x, then t = t * s + 1 (a pair's store and a run), three turns: (s, t) = (-2, -1), (-4, 5),
        // (-6, -29)
        {"a pair's store and a run", I(2), I(0), run({R(3), R(1)}, {"subtract"}), kWhile, 0, 1, 3, "int:-6", 3, 0,
         run({R(5), R(3)}, {"multiply"}, {I(1)}, {"add"})},
        // s + x with x a string: every turn is the records' ("0" + "1" joined, then "01" + "1", ...)
        {"a pair over a string", S("1"), I(0), run({R(3), R(1)}, {"add"}), kWhile, 0, 1, 3, "string:0111", 0},
        // s + (x * x - x) / 4 ten times: 10 * 0.9375
        {"the double loop", PushItem::Double(2.5), I(0),
         [](ActionAssembler& a) {
             a.Push({R(3), R(1), R(1)}).Op("multiply").Push({R(1)}).Op("subtract").Push({I(4)}).Op("divide").Op("add");
         },
         kWhile, 0, 1, 10, "double:9.375", 10},
        // x * -1 is -0 inside the run, 0 for the records: the run refuses the division, s + 1 / 0
        {"a division by a zero made of -0", I(0), I(0),
         run({R(3), I(1), R(1), I(-1)}, {"multiply", "divide", "add"}), kWhile, 0, 1, 4, "double:inf", 0},
        // s * s - s from 3: 6, 30, 870, ..., 1.3e188, then Infinity at the 10th turn and NaN at the 11th,
        // which no register keeps unboxed: the 11th and 12th turns are the records'
        {"a result turning NaN part way", I(0), I(3), run({R(3), R(3)}, {"multiply"}, {R(3)}, {"subtract"}), kWhile, 0,
         1, 12, "double:nan", 10},
        // i leaves the small integers at its 2nd step (268435456): that step and test are the records', so
        // one turn is closed as one operation
        {"a counter leaving the small integers", PushItem::Double(2.5), I(0),
         run({R(3), R(1), I(2)}, {"multiply", "add"}, {I(1)}, {"subtract"}), kWhile, 268435450, 3, 268435455, "int:8",
         1},
        // do { s = s * 2 + x } while (++i != 5): 1, 3, 7, 15, 31
        {"a do-while until equal", I(1), I(0), run({R(3), I(2)}, {"multiply"}, {R(1)}, {"add"}), kDoUntilEqual, 0, 1, 5,
         "int:31", 5},
        // "2" in x: every turn is the records' (s + "2" * "2" - 1, three times)
        {"a string read", S("2"), I(0), run({R(3), R(1), R(1)}, {"multiply", "add"}, {I(1)}, {"subtract"}), kWhile, 0,
         1, 3, "int:9", 0},
        // s holds an object when the loop starts: the first store is the records' (it gives the object up),
        // the other five turns go round as one; the run never reads s, so valueOf is never called
        {"the stored register holding an object", PushItem::Double(2.5), PushItem::Undefined(),
         run({R(1), I(2)}, {"multiply"}, {I(1)}, {"add"}), kWhile, 0, 1, 6, "int:6", 5},
        // (s + x) * i counting i down from 3 (the run reads the counter): 4.5, 10, 10.5
        {"a countdown", PushItem::Double(0.5), I(1), run({R(3), R(1)}, {"add"}, {R(4)}, {"multiply"}), kWhile, 3, -1, 0,
         "double:10.5", 3},
        // s = s + t * x, t = t * 2 - s, four turns: (s, t) = (0.5, 1.5), (1.25, 1.75), (2.125, 1.375),
        // (2.8125, -0.0625)
        {"two runs, each reading the other's register", PushItem::Double(0.5), I(0),
         run({R(3), R(5), R(1)}, {"multiply", "add"}), kWhile, 0, 1, 4, "double:2.8125", 4, 0,
         run({R(5), I(2)}, {"multiply"}, {R(3)}, {"subtract"})},
        // s = s + 1 - x, t = t * 1e300 / s with x = 0: s = 1, 2, 3; t = 1e300, then Infinity (1e600 / 2),
        // then Infinity again: no NaN, three turns
        {"a second run reaching infinity", I(0), I(0), run({R(3), I(1)}, {"add"}, {R(1)}, {"subtract"}), kWhile, 0, 1, 3,
         "int:3", 3, 0, run({R(5), PushItem::Double(1e300)}, {"multiply"}, {R(3)}, {"divide"})},
        // s = s + 1 - x, t = (t - t) * s: with t Infinity from the start, the second run makes NaN at once
        // (which no register keeps unboxed): every turn stops there and its t is the records'; s still
        // counts on, 3 turns, none closed as one operation
        {"a second run making NaN every turn", I(0), I(0), run({R(3), I(1)}, {"add"}, {R(1)}, {"subtract"}), kWhile, 0,
         1, 3, "int:3", 0, 0, run({R(5), R(5)}, {"subtract"}, {R(3)}, {"multiply"}), PushItem::Double(INFINITY)},
    };
    for (const Case& c : cases) {
        ActionAssembler f;
        f.Push({R(2)}).StoreRegister(3).Op("pop").Push({I(c.start)}).StoreRegister(4).Op("pop");
        f.Push({c.t}).StoreRegister(5).Op("pop");
        auto statements = [&] {
            c.expression(f);
            f.StoreRegister(3).Op("pop");
            if (c.second) {
                c.second(f);
                f.StoreRegister(5).Op("pop");
            }
        };
        const char* add = c.step > 0 ? "add" : "subtract";
        const int32_t magnitude = c.step > 0 ? c.step : -c.step;
        if (c.form == kWhile) {
            f.Label("top").Push({R(4), I(c.limit)}).Op(c.step > 0 ? "less" : "greater").Op("not").If("end");
            statements();
            f.Push({R(4), I(magnitude)}).Op(add).StoreRegister(4).Op("pop").Jump("top").Label("end");
        } else {
            f.Label("top");
            statements();
            f.Push({R(4), I(magnitude)}).Op(add).StoreRegister(4).Push({I(c.limit)}).Op("equals").Op("not").If("top");
        }
        f.Push({R(3)}).Op("return");
        ActionAssembler a;
        a.DefineFunction2("f", 6, 0x2A, {{1, "x"}, {2, "y"}}, f);
        a.Push({S("calls"), I(0)}).Op("setVariable");
        if (c.y.type == PushItem::Undefined().type) {
            ActionAssembler valueOf;
            CountCall(valueOf);
            valueOf.Push({I(3)}).Op("return");
            a.Push({S("valueOf")}).DefineFunction("", {}, valueOf).Push({I(1)}).Op("makeObject");
        } else {
            a.Push({c.y});
        }
        a.Push({c.x, I(2), S("f")}).Op("callFunction").Push({S("calls")}).Op("getVariable");
        std::vector<uint8_t> code = a.Build();
        RunSetting setting;
        uint64_t before = expressionLoopTurns;
        Outcome fast = RunBothBlocks(code, setting, true);
        uint64_t turns = expressionLoopTurns - before;
        Outcome general = RunBothBlocks(code, setting, false);
        EXPECT_EQ(Show(fast), Show(general)) << c.what;
        ASSERT_EQ(fast.stack.size(), 6u) << c.what << "\n" << Show(fast);
        EXPECT_EQ(fast.stack[0], c.s) << c.what;
        EXPECT_EQ(fast.stack[1], "int:" + std::to_string(c.calls)) << c.what;
        EXPECT_EQ(turns, c.turns) << c.what;
    }
}

// Every generated loop runs both ways with equal registers, stack, "calls", action counts, time checks
// and aborts, in versions 4 to 8, with the collector marking at allocations now and then; the loops
// went round as one operation and were also left to the operations one by one.
TEST(FastPathDifferentialTest, CountedLoopsOfOneExpressionRunAlikeBothWays) {
    int programs = ProgramsToRun(std::max(kRandomPrograms / 8, 100));
    Random random(0x100B5ull);
    uint64_t turnsBefore = expressionLoopTurns;
    uint64_t leftBefore = expressionRunsLeft;
    runsCollected = 0;
    RunGeneratedAlike<CountedLoopProgram>(programs, random);
    // Loops went round as one operation (some 20 turns a program on the whole), and runs met values
    // that sent them to their records.
    EXPECT_GT(expressionLoopTurns - turnsBefore, static_cast<uint64_t>(programs) * 20);
    EXPECT_GT(expressionRunsLeft - leftBefore, static_cast<uint64_t>(programs) / 4);
    if (CollectingShare() > 0) {
        EXPECT_GT(runsCollected, static_cast<uint64_t>(programs / CollectingShare()));
    }
}


// ---- fused operations on their way back to the records ----

// The operations that stand for several records, each in a small program on a call frame of 8 registers
// (so the decoded form runs it): r1 = o = {x: 5} (or x a getter that counts its calls in "reads"), r2 = 3,
// r3 = 4; the operation's result goes into r4-r6, "v" into r0 and "reads" into r7 at the end. Before the
// operation, fill() may leave the stack without room for its pushes; drain() after it takes the filled
// slots out.
#if defined(TVX_TSAN) || defined(TVX_ASAN)
constexpr uint32_t kTimeCheckStride = 7;
#else
constexpr uint32_t kTimeCheckStride = 1;
#endif

struct FusedCase {
    const char* what;
    int reads;  // the getter's calls, when o.x is one
    std::function<void(ActionAssembler&)> operation;
};

enum : uint16_t { kPoolX, kPoolM, kPoolF, kPoolV, kPoolReads, kPoolTwice, kPoolFill, kPoolDrain, kPoolG, kPoolArguments,
                  kPoolH, kPoolI, kPoolAddProperty, kPoolAddPropertyObject, kPoolMath, kPoolAbs, kPoolCharCodeAt, kPoolByName, kPoolApart,
                  kPoolOfString, kPoolText };
PushItem C(uint16_t n) { return PushItem::Constant(n); }

std::vector<FusedCase> FusedCases() {
    std::vector<FusedCase> cases;
    auto add = [&](const char* what, std::function<void(ActionAssembler&)> operation, int reads = 0) {
        cases.push_back({what, reads, std::move(operation)});
    };
    add("a member read by a pooled name",
        [](ActionAssembler& a) { a.Push({R(1), C(kPoolX)}).Op("getMember").StoreRegister(4).Op("pop"); }, 1);
    add("a member read of the object on top", [](ActionAssembler& a) {
        a.Push({R(1)}).Push({C(kPoolX)}).Op("getMember").StoreRegister(4).Op("pop");
    }, 1);
    add("a call of a function returning its item",
        [](ActionAssembler& a) { a.Push({R(2), I(1), C(kPoolF)}).Op("callFunction").StoreRegister(4).Op("pop"); });
    add("a native called with its operands",
        [](ActionAssembler& a) { a.Push({R(3), I(1), C(kPoolTwice)}).Op("callFunction").StoreRegister(4).Op("pop"); });
    add("a method called with its operands",
        [](ActionAssembler& a) { a.Push({I(7), I(1), R(1), C(kPoolM)}).Op("callMethod").StoreRegister(4).Op("pop"); });
    add("a call whose operands were pushed apart", [](ActionAssembler& a) {
        a.Push({R(2), I(1)}).Push({C(kPoolF)}).Op("callFunction").StoreRegister(4).Op("pop");
    });
    add("the arguments' first read", [](ActionAssembler& a) {
        a.Push({I(9), I(1), C(kPoolG)}).Op("callFunction").StoreRegister(4).Op("pop");
    });
    add("a parameter read by name", [](ActionAssembler& a) {
        a.Push({I(11), I(1), C(kPoolH)}).Op("callFunction").StoreRegister(4).Op("pop");
    });
    add("an integer branch", [](ActionAssembler& a) {
        a.Push({R(2), I(10)}).Op("less").Op("not").If("over").Push({C(kPoolV), I(1)}).Op("setVariable");
        a.Label("over");
    });
    add("an integer result", [](ActionAssembler& a) {
        a.Push({C(kPoolV)}).Push({R(2), R(3)}).Op("add").Op("setVariable");
    });
    add("an integer store", [](ActionAssembler& a) { a.Push({R(2), R(3)}).Op("add").StoreRegister(5).Op("pop"); });
    add("a counter stepped and tested", [](ActionAssembler& a) {
        a.Push({I(0)}).StoreRegister(5).Op("pop").Label("top");
        a.Push({R(5), I(1)}).Op("add").StoreRegister(5).Push({I(4)}).Op("less").If("top");
    });
    add("a step and the test after it", [](ActionAssembler& a) {
        a.Push({I(0)}).StoreRegister(5).Op("pop").Label("top");
        a.Push({R(5), I(3)}).Op("less").Op("not").If("end");
        a.Push({R(5), I(1)}).Op("add").StoreRegister(5).Op("pop").Jump("top").Label("end");
    });
    add("a stored run counted in a loop", [](ActionAssembler& a) {
        a.Push({I(0)}).StoreRegister(5).Op("pop").Label("top");
        a.Push({R(5), R(3)}).Op("multiply").Push({I(1)}).Op("add").StoreRegister(6).Op("pop");
        a.Push({R(5), I(1)}).Op("add").StoreRegister(5).Push({I(3)}).Op("less").If("top");
    });
    add("an item and the arithmetic after it", [](ActionAssembler& a) {
        a.Push({C(kPoolV), R(2), PushItem::Double(2.5)}).Op("multiply").Op("setVariable");
    });
    add("a stored run", [](ActionAssembler& a) {
        a.Push({R(2), R(3)}).Op("multiply").Push({I(7)}).Op("subtract").StoreRegister(6).Op("pop");
    });
    add("a run compared and branched on", [](ActionAssembler& a) {
        a.Push({R(2), R(3)}).Op("multiply").Push({I(7)}).Op("less").Op("not").If("over");
        a.Push({C(kPoolV), I(2)}).Op("setVariable").Label("over");
    });
    add("a run pushed", [](ActionAssembler& a) {
        a.Push({C(kPoolV)}).Push({R(2), PushItem::Double(0.5)}).Op("add").Push({R(3)}).Op("multiply");
        a.Op("setVariable");
    });
    add("a comparison with its nots and if", [](ActionAssembler& a) {
        a.Push({S("a"), S("b")}).Op("less").Op("not").Op("not").If("over");
        a.Push({C(kPoolV), I(3)}).Op("setVariable").Label("over");
    });
    add("a store and the pop after it", [](ActionAssembler& a) { a.Push({S("s")}).StoreRegister(6).Op("pop"); });
    add("numbers pushed", [](ActionAssembler& a) {
        a.Push({PushItem::Double(1.5), PushItem::Double(2.25)}).Op("add").StoreRegister(6).Op("pop");
    });
    add("a member tested in a loop", [](ActionAssembler& a) {
        a.Push({I(0)}).StoreRegister(5).Op("pop").Label("top");
        a.Push({R(1), C(kPoolX)}).Op("getMember").Push({R(5)}).Op("greater").Op("not").If("end");
        a.Push({R(5), I(2)}).Op("add").StoreRegister(5).Op("pop").Jump("top").Label("end");
    }, 4);
    // Functions whose loops call a method of a variable read by name three times (the later calls meet a site
    // that knows its native): the variable read by the function's scope chain, as movies read Math.
    add("a method of a variable read by name, its count pushed with the name",
        [](ActionAssembler& a) { a.Push({I(0), C(kPoolByName)}).Op("callFunction").StoreRegister(4).Op("pop"); });
    add("a method of a variable read by name, pushed apart",
        [](ActionAssembler& a) { a.Push({I(0), C(kPoolApart)}).Op("callFunction").StoreRegister(4).Op("pop"); });
    add("a String method of a variable read by name",
        [](ActionAssembler& a) { a.Push({I(0), C(kPoolOfString)}).Op("callFunction").StoreRegister(4).Op("pop"); });
    add("a variable tested in a loop", [](ActionAssembler& a) {
        a.Push({C(kPoolI), I(0)}).Op("setVariable").Label("top");
        a.Push({C(kPoolI)}).Op("getVariable").Push({I(3)}).Op("less").Op("not").If("end");
        a.Push({C(kPoolI), C(kPoolI)}).Op("getVariable").Push({I(1)}).Op("add").Op("setVariable");
        a.Jump("top").Label("end");
    });
    return cases;
}

// How the operation is pushed off its path: fill(k, toLimit) before it, or a getter for o.x.
struct FusedForcing {
    int fill = -1;  // k, or -1: no fill
    bool toLimit = false;
    bool getter = false;
};

std::vector<uint8_t> FusedProgram(const FusedCase& c, const FusedForcing& forcing) {
    ActionAssembler a;
    a.ConstantPool({"x", "m", "f", "v", "reads", "twice", "fill", "drain", "g", "arguments", "h", "i", "addProperty",
                    "addPropertyObject", "Math", "abs", "charCodeAt", "byName", "apart", "ofString", "text"});
    ActionAssembler f, g, h, getter;
    f.Push({R(1)}).Op("return");
    g.Push({C(kPoolArguments)}).Op("getVariable").Push({I(0)}).Op("getMember").Op("return");
    h.Push({S("p")}).Op("getVariable").Op("return");
    getter.Push({C(kPoolReads), C(kPoolReads)}).Op("getVariable").Op("increment").Op("setVariable");
    getter.Push({I(5)}).Op("return");
    a.DefineFunction2("f", 2, 0x2A, {{1, "n"}}, f).DefineFunction2("g", 2, 0, {}, g);
    a.DefineFunction2("h", 2, 0x2A, {{0, "p"}}, h);
    // byName, apart and ofString: r2 = the sum of three calls of Math.abs(r1 - 2), of Math.abs(-7, r1) pushed
    // apart, of text.charCodeAt(r1).
    for (int form = 0; form < 3; ++form) {
        ActionAssembler loop;
        loop.Push({I(0)}).StoreRegister(1).Op("pop").Push({I(0)}).StoreRegister(2).Op("pop").Label("top");
        if (form == 0) loop.Push({R(1), I(2)}).Op("subtract").Push({I(1), C(kPoolMath)});
        if (form == 1) loop.Push({R(1), I(-7), I(2)}).Push({C(kPoolMath)});
        if (form == 2) loop.Push({R(1), I(1), C(kPoolText)});
        loop.Op("getVariable").Push({C(form == 2 ? kPoolCharCodeAt : kPoolAbs)}).Op("callMethod");
        loop.Push({R(2)}).Op("add").StoreRegister(2).Op("pop");
        loop.Push({R(1), I(1)}).Op("add").StoreRegister(1).Push({I(3)}).Op("less").If("top");
        loop.Push({R(2)}).Op("return");
        a.DefineFunction2(form == 0 ? "byName" : form == 1 ? "apart" : "ofString", 3, 0x2A, {}, loop);
    }
    a.Push({C(kPoolText), S("abc")}).Op("setVariable");
    a.Push({C(kPoolReads), I(0)}).Op("setVariable").Push({C(kPoolV), I(0)}).Op("setVariable");
    a.Push({C(kPoolX), I(5), C(kPoolM), C(kPoolF)}).Op("getVariable");
    a.Push({C(kPoolAddProperty), C(kPoolAddPropertyObject)}).Op("getVariable").Push({I(3)}).Op("makeObject");
    a.StoreRegister(1).Op("pop");
    if (forcing.getter) {
        a.Push({PushItem::Null()}).DefineFunction2("", 1, 0x2A, {}, getter);
        a.Push({C(kPoolX), I(3), R(1), C(kPoolAddProperty)}).Op("callMethod").Op("pop");
    }
    a.Push({I(3)}).StoreRegister(2).Op("pop").Push({I(4)}).StoreRegister(3).Op("pop");
    if (forcing.fill >= 0)
        a.Push({I(forcing.toLimit ? 1 : 0), I(forcing.fill), I(2), C(kPoolFill)}).Op("callFunction");
    c.operation(a);
    if (forcing.fill >= 0) a.Push({I(0), C(kPoolDrain)}).Op("callFunction").Op("pop");
    a.Push({C(kPoolV)}).Op("getVariable").StoreRegister(0).Op("pop");
    a.Push({C(kPoolReads)}).Op("getVariable").StoreRegister(7).Op("pop");
    return a.Build();
}

// Each operation pushed off its path (a stack with no room for its pushes, below the depth limit and
// below the capacity it has, a getter on its read) and with the time check falling at each of its
// actions runs both ways with equal registers, stack, action counts, time checks and aborts: whatever
// part of it the operation leaves, every record it stands for runs once. The fills did send operations
// standing for several records to run their first record by its action.
TEST(FastPathDifferentialTest, FusedOperationsLeftForTheirRecordsRunEveryRecordOnce) {
    std::vector<FusedForcing> forcings = {{}, {-1, false, true}};
    for (int k = 0; k <= 4; ++k) {
        forcings.push_back({k, true, false});
        forcings.push_back({k, false, false});
        forcings.push_back({k, false, true});
    }
    std::vector<uint64_t> fallbacks;
    for (const FusedCase& c : FusedCases()) {
        SCOPED_TRACE(c.what);
        const uint64_t caseBefore = fusedFirstRecordsByAction;
        // Run by the decoded form (a call frame's registers) and by the fast lane (frame code on the run's
        // four registers, where r4-r7 read undefined).
        for (int registers : {8, 0}) {
            for (const FusedForcing& forcing : forcings) {
                const std::vector<uint8_t> code = FusedProgram(c, forcing);
                RunSetting setting;
                setting.registerCount = registers;
                setting.natives = true;
                setting.noAnswers = 1000;
                Outcome whole;
                std::string d = Disagreement(code, setting, &whole);
                EXPECT_TRUE(d.empty()) << "fill " << forcing.fill << (forcing.toLimit ? " to the limit" : "")
                                       << (forcing.getter ? ", getter" : "") << ": " << d;
                if (forcing.fill < 0 && registers == 8) {
                    // The operation ran: the registers hold what the records leave, the getter read as often
                    // (the frame's undefined return value on top).
                    ASSERT_EQ(whole.stack.size(), 9u) << Show(whole);
                    EXPECT_EQ(whole.stack[7], "int:" + std::to_string(forcing.getter ? c.reads : 0)) << Show(whole);
                }
                if (forcing.fill >= 0 || forcing.getter) continue;
                // The time check at each action of the program (at every few under the sanitizers).
                for (uint32_t before = 1; before <= whole.counter; before += kTimeCheckStride) {
                    setting.counterStart = static_cast<uint16_t>(0x10000 - before);
                    d = Disagreement(code, setting);
                    EXPECT_TRUE(d.empty()) << "time check after " << before << ": " << d;
                }
            }
        }
        fallbacks.push_back(fusedFirstRecordsByAction - caseBefore);
    }
    // Operations standing for several records ran their first record by its action when the fill left no
    // room for their push (a stack at its capacity, which the record's push grows).
    EXPECT_GT(std::count_if(fallbacks.begin(), fallbacks.end(), [](uint64_t n) { return n > 0; }), 10) << ::testing::PrintToString(fallbacks);
}


// ---- variables read by name in calls ----

// run(p, q) keeps its locals in itself (nothing suppressed) and reads by name, turn after turn: Math and
// a global (both on _global), its parameter p (kept by name) and "this", a local declared by it, a name
// held in a register, a global that the loop deletes and sets again, one that becomes a getter (counting
// its calls in "reads") halfway, arguments with a push after it, and an undefined name. The sum of what
// it read goes into r3 and is returned; "reads" is left after it.
std::vector<uint8_t> VariablesByNameProgram() {
    enum : uint16_t { kMath, kG, kP, kThis, kLocal, kGone, kGot, kArgs, kNone, kReads, kRun, kAddProperty, kAbs };
    auto P = [](uint16_t i) { return PushItem::Constant(i); };
    ActionAssembler getter;
    getter.Push({P(kReads), P(kReads)}).Op("getVariable").Op("increment").Op("setVariable").Push({I(100)}).Op("return");
    ActionAssembler run;
    run.Push({P(kLocal), I(5)}).Op("defineLocal").Push({P(kG)}).StoreRegister(4).Op("pop");
    run.Push({I(0)}).StoreRegister(2).Op("pop").Push({I(0)}).StoreRegister(3).Op("pop");
    run.Label("loop").Push({R(2), I(12)}).Op("less").Op("not").If("end");
    auto addRead = [&](std::vector<PushItem> name) {
        run.Push(name).Op("getVariable").Push({R(3)}).Op("add").StoreRegister(3).Op("pop");
    };
    run.Push({R(2), I(1), P(kMath)}).Op("getVariable").Push({P(kAbs)}).Op("callMethod");
    run.Push({R(3)}).Op("add").StoreRegister(3).Op("pop");
    addRead({P(kG)});
    addRead({P(kP)});
    run.Push({P(kThis)}).Op("getVariable").Op("typeOf").Push({R(3)}).Op("add").StoreRegister(3).Op("pop");
    addRead({P(kLocal)});
    addRead({R(4)});
    addRead({P(kGone)});
    addRead({P(kGot)});
    addRead({P(kNone)});
    run.Push({P(kArgs)}).Op("getVariable").Push({I(0)}).Op("getMember").Push({R(3)}).Op("add").StoreRegister(3).Op("pop");
    // Turn 3 deletes "gone", turn 6 sets it again, turn 8 makes "got" a getter, turn 10 changes g.
    run.Push({R(2), I(3)}).Op("equals").Op("not").If("keep");
    run.Push({P(kGone)}).Op("deleteVariable").Op("pop").Label("keep");
    run.Push({R(2), I(6)}).Op("equals").Op("not").If("unchanged");
    run.Push({I(0), S("globalObject")}).Op("callFunction").Push({P(kGone), I(7)}).Op("setMember").Label("unchanged");
    run.Push({R(2), I(8)}).Op("equals").Op("not").If("plain");
    run.Push({PushItem::Null()}).DefineFunction2("", 1, 0x2A, {}, getter);
    run.Push({P(kGot), I(3), I(0), S("globalObject")}).Op("callFunction").Push({P(kAddProperty)}).Op("callMethod");
    run.Op("pop");
    run.Label("plain");
    run.Push({R(2), I(10)}).Op("equals").Op("not").If("same");
    run.Push({I(0), S("globalObject")}).Op("callFunction").Push({P(kG), I(1000)}).Op("setMember").Label("same");
    run.Push({R(2)}).Op("increment").StoreRegister(2).Op("pop").Jump("loop");
    run.Label("end").Push({R(3)}).Op("return");
    ActionAssembler a;
    a.ConstantPool({"Math", "g", "p", "this", "local", "gone", "got", "arguments", "none", "reads", "run", "addProperty",
                    "abs"});
    a.Push({I(0), S("globalObject")}).Op("callFunction").Push({P(kAddProperty), S("addPropertyObject")});
    a.Op("getVariable").Op("setMember");
    for (auto [name, value] : {std::pair{kReads, 0}, {kG, 10}, {kGone, 20}, {kGot, 30}})
        a.Push({I(value), P(name), I(2), S("setGlobal")}).Op("callFunction").Op("pop");
    a.DefineFunction2("run", 5, 0, {{0, "p"}, {0, "q"}}, run);
    a.Push({I(9), I(8), I(2), P(kRun)}).Op("callFunction").Push({P(kReads)}).Op("getVariable");
    return a.Build();
}

// Each of those reads runs both ways with equal results, action counts and time checks, with the time
// check at every few actions and the collector marking at allocations, in versions 6 (names without case)
// to 8.
TEST(FastPathDifferentialTest, VariablesReadByNameInCallsRunAlikeBothWays) {
    for (int version : {6, 7, 8}) {
        const std::vector<uint8_t> code = VariablesByNameProgram();
        RunSetting setting;
        setting.version = version;
        setting.natives = true;
        setting.noAnswers = 1000;
        Outcome whole;
        EXPECT_EQ(Disagreement(code, setting, &whole), "") << version;
        // The getter answered the reads of the last three turns; the four registers close the stack.
        ASSERT_GE(whole.stack.size(), 6u) << Show(whole);
        EXPECT_EQ(whole.stack[whole.stack.size() - 5], "int:3") << Show(whole);
        for (uint32_t before = 3; before < whole.counter; before += 23) {
            setting.counterStart = static_cast<uint16_t>(0x10000 - before);
            setting.collectEvery = before % 2 == 0 ? 1 : 0;
            setting.verifyMarks = setting.collectEvery != 0;
            EXPECT_EQ(Disagreement(code, setting), "") << "version " << version << ", check after " << before;
        }
    }
}


// ---- methods of variables read by name ----

// What changes before turn 4 of a loop calling a method of a variable read by name (kByNameCall).
struct ByNameChange {
    const char* what;
    std::function<void(ActionAssembler&)> change;
    bool withScope = false;  // the call is made inside with (r4), an object that gets a Math of its own
    bool lowerCase = false;  // the call reads "math": Math by the case rule of version 6 only
};

// run() turns eight times r3 += ";" + Math.abs(r2 - 6) (Math read by name, abs its member, the count pushed
// with the name), the change made as turn 4 starts; r3 and then "reads" (the getter's and watcher's calls)
// are left. flags: run's, 0 keeping its locals in itself, 0x2A keeping none.
std::vector<uint8_t> ByNameCallProgram(const ByNameChange& c, uint16_t flags) {
    enum : uint16_t { kMath, kAbs, kFloor, kReads, kSaved, kAddProperty, kWatch, kLower, kRun };
    auto P = [](uint16_t i) { return PushItem::Constant(i); };
    // A getter answering the saved Math, and a watcher letting every store through, both counting.
    ActionAssembler getter;
    getter.Push({P(kReads), P(kReads)}).Op("getVariable").Op("increment").Op("setVariable");
    getter.Push({P(kSaved)}).Op("getVariable").Op("return");
    ActionAssembler watcher;
    watcher.Push({P(kReads), P(kReads)}).Op("getVariable").Op("increment").Op("setVariable");
    watcher.Push({R(3)}).Op("return");
    ActionAssembler call;
    call.Push({R(2), I(6)}).Op("subtract").Push({I(1), P(c.lowerCase ? kLower : kMath)}).Op("getVariable");
    call.Push({P(kAbs)}).Op("callMethod");
    ActionAssembler run;
    run.Push({I(0)}).StoreRegister(2).Op("pop").Push({S("")}).StoreRegister(3).Op("pop");
    run.Push({I(0)}).Op("makeObject").StoreRegister(4).Op("pop");
    run.Label("loop").Push({R(2), I(8)}).Op("less").Op("not").If("end");
    run.Push({R(2), I(4)}).Op("equals").Op("not").If("call");
    c.change(run);
    run.Label("call");
    // Every call's value is told apart: r3 += ";" + value.
    ActionAssembler turn;
    turn.Push({R(3), S(";")}).Op("concatenate").Raw(call.Build(false)).Op("concatenate").StoreRegister(3).Op("pop");
    if (c.withScope) {
        run.Push({R(4)}).With(turn);
    } else {
        run.Raw(turn.Build(false));
    }
    run.Push({R(2)}).Op("increment").StoreRegister(2).Op("pop").Jump("loop");
    run.Label("end").Push({R(3)}).Op("return");
    ActionAssembler a;
    a.ConstantPool({"Math", "abs", "floor", "reads", "saved", "addProperty", "watch", "math", "run"});
    for (auto [name, native] : {std::pair{kAddProperty, "addPropertyObject"}, {kWatch, "watchObject"}}) {
        a.Push({I(0), S("globalObject")}).Op("callFunction").Push({P(name), S(native)}).Op("getVariable");
        a.Op("setMember");
    }
    a.Push({I(0), P(kReads), I(2), S("setGlobal")}).Op("callFunction").Op("pop");
    a.Push({P(kMath)}).Op("getVariable").Push({P(kSaved), I(2), S("setGlobal")}).Op("callFunction").Op("pop");
    a.DefineFunction2("", 1, 0x2A, {}, getter).Push({S("getter"), I(2), S("setGlobal")}).Op("callFunction").Op("pop");
    a.DefineFunction2("", 4, 0x2A, {{1, "prop"}, {2, "old"}, {3, "new"}}, watcher);
    a.Push({S("watcher"), I(2), S("setGlobal")}).Op("callFunction").Op("pop");
    a.DefineFunction2("run", 5, flags, {}, run);
    a.Push({I(0), P(kRun)}).Op("callFunction").Push({P(kReads)}).Op("getVariable");
    return a.Build();
}

std::vector<ByNameChange> ByNameChanges() {
    enum : uint16_t { kMath, kAbs, kFloor, kReads, kSaved, kAddProperty, kWatch, kLower };
    auto P = [](uint16_t i) { return PushItem::Constant(i); };
    // {abs: Math.floor} on the stack.
    auto otherMath = [P](ActionAssembler& a) {
        a.Push({P(kAbs), P(kMath)}).Op("getVariable").Push({P(kFloor)}).Op("getMember").Push({I(1)}).Op("makeObject");
    };
    auto onGlobal = [P](ActionAssembler& a, std::vector<PushItem> operands, uint16_t method) {
        a.Push(operands).Push({I(0), S("globalObject")}).Op("callFunction").Push({P(method)}).Op("callMethod").Op("pop");
    };
    std::vector<ByNameChange> changes;
    changes.push_back({"nothing", [](ActionAssembler&) {}});
    changes.push_back({"the name redefined", [=](ActionAssembler& a) {
        otherMath(a);
        a.Push({P(kMath), I(2), S("setGlobal")}).Op("callFunction").Op("pop");
    }});
    changes.push_back({"the method replaced", [P](ActionAssembler& a) {
        a.Push({P(kMath)}).Op("getVariable").Push({P(kAbs), P(kMath)}).Op("getVariable").Push({P(kFloor)});
        a.Op("getMember").Op("setMember");
    }});
    changes.push_back({"a getter put on the name", [=](ActionAssembler& a) {
        a.Push({PushItem::Null(), S("getter")}).Op("getVariable");
        onGlobal(a, {P(kMath), I(3)}, kAddProperty);
    }});
    changes.push_back({"a watch on the name, then a store", [=](ActionAssembler& a) {
        a.Push({S("watcher")}).Op("getVariable");
        onGlobal(a, {P(kMath), I(2)}, kWatch);
        otherMath(a);
        a.Push({P(kMath), I(2), S("setGlobal")}).Op("callFunction").Op("pop");
    }});
    changes.push_back({"a with scope that gets a Math of its own", [=](ActionAssembler& a) {
        a.Push({R(4), P(kMath)});
        otherMath(a);
        a.Op("setMember");
    }, true});
    changes.push_back({"the name read by another case, then defined so", [=](ActionAssembler& a) {
        otherMath(a);
        a.Push({P(kLower), I(2), S("setGlobal")}).Op("callFunction").Op("pop");
    }, false, true});
    changes.push_back({"the access test refusing the object", [](ActionAssembler& a) {
        a.Push({I(0), S("refuse")}).Op("callFunction").Op("pop");
    }});
    return changes;
}

// Each change runs both ways with equal results, getter and watcher calls, action counts and time checks,
// in frames keeping their locals in themselves or not, under versions 6 (names without case) to 8, with the
// time check at every few actions and the collector marking at allocations; unchanged, the calls did run as
// one operation.
TEST(FastPathDifferentialTest, MethodsOfVariablesReadByNameRunAlikeBothWaysWhateverChanges) {
    for (const ByNameChange& c : ByNameChanges()) {
        SCOPED_TRACE(c.what);
        for (uint16_t flags : {0, 0x2A}) {
            for (int version : {6, 7, 8}) {
                const std::vector<uint8_t> code = ByNameCallProgram(c, flags);
                RunSetting setting;
                setting.version = version;
                setting.natives = true;
                setting.noAnswers = 1000;
                refusedObject = nullptr;
                const uint64_t before = byNameCallsInPlace;
                Outcome whole;
                EXPECT_EQ(Disagreement(code, setting, &whole), "") << "flags " << flags;
                if (std::string(c.what) == "nothing") {
                    // Each call after the first taken as one operation.
                    ASSERT_GE(whole.stack.size(), 6u) << Show(whole);
                    EXPECT_EQ(whole.stack[whole.stack.size() - 6], "string:;6;5;4;3;2;1;0;1") << Show(whole);
                    EXPECT_GE(byNameCallsInPlace - before, 6u) << "flags " << flags << ", version " << version;
                }
                for (uint32_t check = 5; check < whole.counter; check += 17) {
                    setting.counterStart = static_cast<uint16_t>(0x10000 - check);
                    setting.collectEvery = check % 2 == 0 ? 1 : 0;
                    setting.verifyMarks = setting.collectEvery != 0;
                    EXPECT_EQ(Disagreement(code, setting), "")
                        << "flags " << flags << ", version " << version << ", check after " << check;
                }
            }
        }
    }
}

}  // namespace
}  // namespace tvx
