// A script function a native calls and runs at once: again and again within one call of the native (a
// sort's compare function, one callback for the whole sort), or once (a getter, a setter, a watcher).
#pragma once
#include <cstdint>

namespace tvx {

class CorePlayer;
class MovieStream;
class ScriptObject;
struct DecodedBody;

// Each call pushes the function's frame and runs it at once, with exactly the frame, result, aborts
// and action count of CorePlayer::CallFunctionObject followed by RunPushedCall. A plain function
// with registers, in the running sandbox, whose decoded body can start in any run, runs that body
// straight from here on a frame-stack record and is given back in place: none of the run loop's or
// the call's general entry is met on the way (no lookup of the block's decoded form or of the movie
// holding its code per call, no sandbox switch, no second admission). Anything else, and anything the
// body meets that is not its own return, goes the general way.
// Bodies entered straight from a callback, and of them those TryDirectOutermost entered, for tests that
// must know the way was taken.
inline thread_local uint64_t callbackBodiesEntered = 0;
inline thread_local uint64_t outermostBodiesEntered = 0;

class FunctionCallback {
public:
    // this: the receiver the function is called on (null: `this` undefined), taken as
    // CorePlayer::CallMethod takes a receiver it is given with the function.
    FunctionCallback(CorePlayer* player, ScriptObject* function, void* target, ScriptObject* receiver = nullptr)
        : player_(player), function_(function), target_(target), receiver_(receiver) {}

    // Calls the function with the argc arguments on top of the stack (the first on top) and runs it:
    // its result is left on the stack. Given number, a double the body returns unboxed is handed back
    // there instead (true), its slot on the stack left undefined.
    bool CallAndRun(int argc, double* number = nullptr) {
        int direct = RunDirect(argc, number);
        return direct >= 0 ? direct != 0 : CallGeneral(argc, number);
    }
    // The direct way alone: -1 when it is not taken (nothing done), else CallAndRun's answer.
    int TryDirect(int argc, double* number = nullptr) { return RunDirect(argc, number); }
    // TryDirect for a callback made for one call (a getter, a setter, a watcher): what the last such
    // callback of the same function learned is taken up first, and what this one learns is kept
    // (TryDirectOutermost does the same).
    int TryDirectOnce(int argc);
    // The direct way from outside every run (a timer firing, a listener of the player's own events): the
    // run this call stands for is the outermost one, with that run's start (the script clock from
    // startedAt, or read where the run starts when null) and end (its clean-up and chores) around the
    // body, which runs in the function's sandbox. -1 when it is not taken (nothing done: the caller calls
    // the general way and RunActions(1, startedAt)), else CallAndRun's answer.
    int TryDirectOutermost(int argc, const int32_t* startedAt);
    ScriptObject* function() const { return function_; }

private:
    // outermost: called from outside every run (TryDirectOutermost), the run's clock from startedAt.
    int RunDirect(int argc, double* number, bool outermost = false, const int32_t* startedAt = nullptr);
    // The general way: CallFunctionObject (or CallMethod on the receiver) and RunPushedCall.
    bool CallGeneral(int argc, double* number);
    // The facts of the function alone that the direct way needs.
    bool FunctionQualifies() const;
    // What the last callback made for one call of the same function learned, taken up; and what this
    // one learned, kept for the next.
    void TakeUpLearned();
    void KeepLearned();

    CorePlayer* player_;
    ScriptObject* function_;
    void* target_;
    ScriptObject* receiver_;
    // Learned at the first direct call and kept for the rest: the body's decoded form (its run checks
    // it again and finds it anew when it was decoded over), and the movie holding the body's code, as
    // the run loop finds it for the block, while the code epoch and the movie it was asked from stay.
    uint8_t facts_ = 0;  // FunctionQualifies: 0 not asked yet, 1 yes, 2 no
    const DecodedBody* body_ = nullptr;
    bool bodyFindsSlots_ = true;  // FindsSlots of body_
    bool bodyRefused_ = false;
    MovieStream* codeMovie_ = nullptr;
    MovieStream* codeAskedFrom_ = nullptr;
    uint32_t codeMovieEpoch_ = 0;
    // Something learned that the last callback of the function had not: kept for the next one.
    bool learnedAnew_ = true;
};

}  // namespace tvx
