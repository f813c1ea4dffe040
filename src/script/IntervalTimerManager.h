// setInterval and setTimeout: each scheduled call is an IntervalTimer held by the player's one manager.
// The frame routine ticks the manager, every timer once per movie frame and the timers shorter than the
// frame period also on the frame timer's ticks between frames.
#pragma once
#include <cstdint>

#include "core/ValueArray.h"
#include "script/ScriptValue.h"

namespace tvx {

class ClipObjectRef;
class CorePlayer;
class ScriptObject;
class SecurityContext;

class IntervalTimer {
public:
    // The method name is interned under the governing movie's rules; null calls the object itself.
    IntervalTimer(ScriptObject* target, const char* methodName, int32_t interval, bool repeat, int32_t argc,
                  const ScriptValue* args, CorePlayer* player, SecurityContext* owner);
    ~IntervalTimer();
    IntervalTimer(const IntervalTimer&) = delete;
    IntervalTimer& operator=(const IntervalTimer&) = delete;

    // False when the timer could not keep its target or arguments.
    bool IsValid() const { return valid_; }
    // pass 1: the fast pass between frames, 0: the slow pass at each frame.
    void Tick(int pass);
    // Cancels the timer when its target is gone; the target it resolved to, else null.
    ScriptObject* CheckTarget();
    // Calls the target (as resolved just before) with the timer's arguments and restarts the interval;
    // now is the clock reading that found the timer due.
    void Fire(ScriptObject* target, int32_t now);

    double interval;
    CorePlayer* player;
    int32_t startTime;
    bool cancelled = false;
    bool repeat;
    // The context that may clear the timer; null when version-7 or older code made it.
    SecurityContext* owner;
    double id = 0;

private:
    ScriptObject* ResolveTarget() const;

    // Slot 0 the target's reference, slot 1 the method name, then the arguments (counted references);
    // the array is a collector root, so the timer keeps them reachable while it lives.
    ValueArray values_;
    ClipObjectRef* target_ = nullptr;
    // A target that is no clip, kept alive by slot 0: told from its reference without resolving it.
    ScriptObject* heldTarget_ = nullptr;
    int32_t argc_ = 0;
    bool valid_ = false;
};

class IntervalTimerManager {
public:
    explicit IntervalTimerManager(CorePlayer* player) : player_(player) {}
    ~IntervalTimerManager();
    IntervalTimerManager(const IntervalTimerManager&) = delete;
    IntervalTimerManager& operator=(const IntervalTimerManager&) = delete;

    // Makes and adds a timer; false with *id 0 when it could not be made.
    bool CreateTimer(ScriptObject* target, const char* methodName, int32_t interval, bool repeat, int32_t argc,
                     const ScriptValue* args, double* id, SecurityContext* owner);
    // Takes the timer under the next id; false with *id 0 when that id is taken.
    bool Add(double* id, IntervalTimer* timer);
    // True when the caller's context may not clear the live timer of that id.
    bool IsClearRefused(double id, SecurityContext* caller) const;
    // Cancels a live timer; false when there is none of that id.
    bool Clear(double id);
    // Every timer in the slow pass, then the cancelled ones go.
    void TickAll();
    // Between frames, when any timer is shorter than the frame period.
    void TickFast();
    void PurgeCancelled();
    // A new movie: every timer goes; ids keep counting.
    void RemoveAll();

    int32_t Count() const { return count_; }
    int32_t FastCount() const { return fastCount_; }
    double NextId() const { return nextId_; }

private:
    IntervalTimer* Find(double id) const;
    void TickPass(int pass);

    CorePlayer* player_;
    // Ordered by id, which only grows: lookups are binary searches.
    IntervalTimer** timers_ = nullptr;
    int32_t count_ = 0;
    int32_t capacity_ = 0;
    double nextId_ = 1.0;
    int32_t fastCount_ = 0;
    // Set while a pass runs: timers are then only cancelled, never destroyed.
    int32_t ticking_ = 0;
};

}  // namespace tvx
