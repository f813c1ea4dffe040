#include "script/IntervalTimerManager.h"

#include <cmath>

#include "core/CharBuffer.h"
#include "core/MemoryHeap.h"
#include "player/CorePlayer.h"
#include "player/MovieStream.h"
#include "script/ClipRef.h"
#include "script/NativeBinding.h"
#include "script/NativeCallbacks.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

// Slot 0 holds the target's reference (kept for the collector), slot 1 the method name.
constexpr int32_t kSlotMethod = 1;
constexpr int32_t kFirstArgument = 2;

}  // namespace

// ---- IntervalTimer ----

IntervalTimer::IntervalTimer(ScriptObject* target, const char* methodName, int32_t intervalMs, bool repeatFlag,
                             int32_t argc, const ScriptValue* args, CorePlayer* owningPlayer,
                             SecurityContext* ownerContext)
    : interval(intervalMs),
      player(owningPlayer),
      startTime(PlayerMilliseconds()),
      repeat(repeatFlag),
      owner(ownerContext),
      values_(owningPlayer->GetCollector()) {
    target_ = target->GetObjectRef();
    if (target_ == nullptr) return;
    // A clip is reached through its reference alone, so that removing the clip cancels the timer; any
    // other target (a function literal, most often) is kept alive by the timer.
    ScriptValue held;
    if (target->GetTimeline() == nullptr) held.InitCopy(ScriptValue::Pointer(target, ScriptValue::kTagObject));
    ScriptValue name;
    if (methodName != nullptr) player->InternName(&name, methodName);
    if (!values_.Push(held.IsObject() ? held : ScriptValue::Pointer(target_, ScriptValue::kTagInteger)) ||
        !values_.Push(name)) {
        held.Clear();
        return;
    }
    if (held.IsObject()) heldTarget_ = target;
    for (int32_t i = 0; i < argc; ++i) {
        ScriptValue copy;
        copy.InitCopy(ScriptValue(args[i].ResolvedWord()));
        if (!values_.Push(copy)) {
            copy.Clear();
            return;
        }
        ++argc_;
    }
    valid_ = true;
}

IntervalTimer::~IntervalTimer() {
    // Dropping the copies releases the counted references the timer took.
    ScriptValue* v = values_.Data();
    for (uint32_t i = 0; i < values_.Count(); ++i) {
        if (i != kSlotMethod) v[i].Clear();
    }
}

ScriptObject* IntervalTimer::ResolveTarget() const {
    if (target_ == nullptr) return nullptr;
    // A held target lives: while its reference still names it, only the access test is left, and with no
    // sandbox running (the ticks between frames) that passes at once. Every other case asks the reference.
    if (heldTarget_ != nullptr && player->currentContext == nullptr && player->canAccessHook == nullptr) {
        const CollectorWeakRef* weak = target_->weak;
        if (weak != nullptr && weak->Target() == heldTarget_) return heldTarget_;
    }
    return target_->Resolve(false);
}

ScriptObject* IntervalTimer::CheckTarget() {
    ScriptObject* target = ResolveTarget();
    if (target == nullptr) cancelled = true;
    return target;
}

void IntervalTimer::Tick(int pass) {
    if (cancelled) return;
    if (pass == 1 && interval > player->FramePeriod()) return;
    // What the check found is what the call is made on: nothing runs between the two that could
    // change what the target resolves to.
    ScriptObject* target = CheckTarget();
    if (target == nullptr) return;
    // Clock readings wrap: the elapsed time is a wrap-safe difference.
    int32_t now = PlayerMilliseconds();
    if (MillisecondsBetween(now, startTime) >= interval) Fire(target, now);
}

void IntervalTimer::Fire(ScriptObject* target, int32_t now) {
    if (!player->scriptAbort) {
        uint32_t depth = player->OperandStack()->Count();
        const ScriptValue* v = values_.Data();
        bool pushed = true;
        for (int32_t i = argc_ - 1; i >= 0 && pushed; --i) pushed = player->PushValue(v[kFirstArgument + i]);
        // A timer on a function calls it as it is; a method timer looks its method up by name. Either
        // body is entered straight from here when it can be, and the call's script time starts at the
        // reading that found the timer due.
        if (pushed && !v[kSlotMethod].IsNonEmptyName()) {
            FunctionCallback callback(player, target, player->rootLevel);
            if (callback.TryDirectOutermost(argc_, &now) < 0 &&
                player->CallFunctionObject(target, player->rootLevel, argc_) == 1)
                player->RunActions(1, &now);
        } else if (pushed) {
            player->CallMethodAndRun(target, player->rootLevel, v[kSlotMethod], argc_, 0, nullptr, 0, 0, &now);
        }
        // The call's result, and anything an aborted call left, is dropped.
        while (player->OperandStack()->Count() > depth) player->DropValue();
    }
    if (player->displayUpdateRequested) {
        player->displayUpdateRequested = false;
        player->UpdateDisplay();
    }
    // The next call is a whole interval after this one ended; a late timer never fires twice to catch up.
    startTime = PlayerMilliseconds();
    if (!repeat) cancelled = true;
}

// ---- IntervalTimerManager ----

IntervalTimerManager::~IntervalTimerManager() {
    ticking_ = 0;
    RemoveAll();
    FreeMemory(timers_);
}

bool IntervalTimerManager::CreateTimer(ScriptObject* target, const char* methodName, int32_t interval, bool repeat,
                                       int32_t argc, const ScriptValue* args, double* id, SecurityContext* owner) {
    *id = 0;
    auto* timer = new IntervalTimer(target, methodName, interval, repeat, argc, args, player_, owner);
    if (timer == nullptr) return false;
    if (!timer->IsValid() || !Add(id, timer)) {
        delete timer;
        return false;
    }
    return true;
}

bool IntervalTimerManager::Add(double* id, IntervalTimer* timer) {
    *id = 0;
    if (Find(nextId_) != nullptr) return false;
    if (count_ == capacity_) {
        int32_t capacity = capacity_ > 0 ? capacity_ * 2 : 16;
        auto* grown = static_cast<IntervalTimer**>(AllocateMemory(sizeof(IntervalTimer*) * static_cast<size_t>(capacity)));
        if (grown == nullptr) return false;
        for (int32_t i = 0; i < count_; ++i) grown[i] = timers_[i];
        FreeMemory(timers_);
        timers_ = grown;
        capacity_ = capacity;
    }
    timer->id = nextId_;
    timers_[count_++] = timer;
    *id = nextId_;
    nextId_ += 1.0;
    if (player_->FramePeriod() > timer->interval) ++fastCount_;
    return true;
}

IntervalTimer* IntervalTimerManager::Find(double id) const {
    // Ids are whole numbers compared as the truncated integer the caller converted.
    int32_t lo = 0, hi = count_ - 1;
    while (lo <= hi) {
        int32_t mid = lo + (hi - lo) / 2;
        double at = timers_[mid]->id;
        if (at == id) return timers_[mid];
        if (at < id) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    return nullptr;
}

bool IntervalTimerManager::IsClearRefused(double id, SecurityContext* caller) const {
    IntervalTimer* t = Find(id);
    if (t == nullptr || t->cancelled || t->owner == nullptr) return false;
    // A timer made by version-8 code may be cleared only by code that may script its maker.
    return caller == nullptr || !caller->CanAccess(t->owner, true);
}

bool IntervalTimerManager::Clear(double id) {
    IntervalTimer* t = Find(id);
    if (t == nullptr || t->cancelled) return false;
    if (player_->FramePeriod() > t->interval) --fastCount_;
    t->cancelled = true;
    return true;
}

void IntervalTimerManager::TickPass(int pass) {
    // Timers made by a callback wait for the next pass; the array may move while callbacks run.
    ++ticking_;
    int32_t n = count_;
    for (int32_t i = 0; i < n && i < count_; ++i) timers_[i]->Tick(pass);
    --ticking_;
}

void IntervalTimerManager::TickAll() {
    TickPass(0);
    PurgeCancelled();
}

void IntervalTimerManager::TickFast() {
    if (fastCount_ != 0) TickPass(1);
}

void IntervalTimerManager::PurgeCancelled() {
    if (ticking_ > 0) return;
    int32_t kept = 0;
    int32_t period = player_->FramePeriod();
    fastCount_ = 0;
    for (int32_t i = 0; i < count_; ++i) {
        if (timers_[i]->cancelled) {
            delete timers_[i];
            continue;
        }
        // Counted afresh: timers that ended on their own, and a changed frame period, leave the count.
        if (period > timers_[i]->interval) ++fastCount_;
        timers_[kept++] = timers_[i];
    }
    count_ = kept;
}

void IntervalTimerManager::RemoveAll() {
    if (ticking_ > 0) {
        // A callback opened a new movie: the timers go at the end of the pass.
        for (int32_t i = 0; i < count_; ++i) timers_[i]->cancelled = true;
        fastCount_ = 0;
        return;
    }
    for (int32_t i = 0; i < count_; ++i) delete timers_[i];
    count_ = 0;
}

// ---- the natives ----

void DispatchIntervalFunctions(NativeCall* call) {
    CorePlayer* player = call->player;
    IntervalTimerManager* manager = player->intervalTimers;
    if (manager == nullptr) return;
    if (call->methodIndex == 1) {
        if (call->argc < 1 || call->args[0].IsUndefined()) return;
        double id = ScriptValue::ToInteger(call->args[0]);
        if (!manager->IsClearRefused(id, player->currentContext)) manager->Clear(id);
        return;
    }
    if (call->methodIndex != 0 && call->methodIndex != 2) return;
    if (call->argc < 2 || call->args[1].IsUndefined()) return;
    ScriptValue first = call->args[0];
    if (!first.IsObject() && first.GetType() != ScriptValue::kTagClip) return;
    ScriptObject* target = player->ValueToObject(first);
    if (target == nullptr) return;
    CharBuffer methodName;
    int32_t interval;
    int32_t firstArgument;
    if (target->IsFunction()) {
        interval = ScriptValue::ToInteger(call->args[1]);
        firstArgument = 2;
    } else {
        if (call->argc < 3 || call->args[2].IsUndefined()) return;
        player->ValueToCharBuffer(call->args[1], &methodName);
        interval = ScriptValue::ToInteger(call->args[2]);
        firstArgument = 3;
    }
    SecurityContext* owner = player->CurrentVersion() >= 8 ? player->currentContext : nullptr;
    int32_t argc = call->argc > firstArgument ? call->argc - firstArgument : 0;
    double id;
    if (manager->CreateTimer(target, target->IsFunction() ? nullptr : (methodName.Data() ? methodName.Data() : ""),
                             interval, call->methodIndex == 0, argc, call->args + firstArgument, &id, owner))
        call->result.ReplaceWithNumber(id, player);
}

}  // namespace tvx
