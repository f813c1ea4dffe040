#include "script/NativeCallbacks.h"

#include "net/SecurityContext.h"
#include "net/SecurityScope.h"
#include "player/CorePlayer.h"
#include "player/MovieStream.h"
#include "player/Timeline.h"
#include "script/ActionCodes.h"
#include "script/ActionList.h"
#include "script/DecodedBody.h"
#include "script/FrameEntry.h"
#include "script/FrameStack.h"
#include "script/FusedRecords.h"
#include "script/PlainFrames.h"
#include "script/ScopeEntry.h"
#include "script/ScriptActions.h"
#include "script/ScriptFpuMode.h"
#include "script/ScriptFrame.h"
#include "script/ScriptFunction.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

// What callbacks made for one call learned about their function, for the next one of the same function.
// A function's shape is its own (no other object, nor the same address reused, takes it), so the pair
// tells it; everything kept is either fixed while the function lives (its facts, whether its body can be
// run so) or checked at every use as a callback checks it (the decoded body, the movie holding its code).
struct LearnedFunction {
    const ScriptObject* function = nullptr;
    uint64_t shape;
    uint8_t facts;
    bool bodyRefused;
    bool bodyFindsSlots;
    const DecodedBody* body;
    MovieStream* codeMovie;
    MovieStream* codeAskedFrom;
    uint32_t codeMovieEpoch;
};
constexpr uint32_t kLearnedSlots = 64;
thread_local LearnedFunction learnedFunctions[kLearnedSlots];

LearnedFunction& LearnedSlot(const ScriptObject* function) {
    // Mixed: function objects made one after another lie at even steps apart, which the low bits alone
    // would fold into a few slots (ten listeners taking turns in two).
    uint64_t x = reinterpret_cast<uintptr_t>(function);
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return learnedFunctions[(x ^ (x >> 31)) >> 58];
}

}  // namespace

int FunctionCallback::TryDirectOnce(int argc) {
    if (function_ == nullptr) return -1;
    TakeUpLearned();
    int direct = RunDirect(argc, nullptr);
    if (learnedAnew_) KeepLearned();
    return direct;
}

void FunctionCallback::TakeUpLearned() {
    const LearnedFunction& learned = LearnedSlot(function_);
    // Nothing taken up: whatever this call learns is kept.
    learnedAnew_ = true;
    if (learned.function == function_ && learned.shape == function_->shape) {
        learnedAnew_ = false;
        facts_ = learned.facts;
        bodyRefused_ = learned.bodyRefused;
        bodyFindsSlots_ = learned.bodyFindsSlots;
        body_ = learned.body;
        codeMovie_ = learned.codeMovie;
        codeAskedFrom_ = learned.codeAskedFrom;
        codeMovieEpoch_ = learned.codeMovieEpoch;
    }
}

void FunctionCallback::KeepLearned() {
    // Kept only once asked (the facts known): a call refused before them learned nothing.
    if (facts_ == 0) return;
    LearnedFunction& learned = LearnedSlot(function_);
    learned.function = function_;
    learned.shape = function_->shape;
    learned.facts = facts_;
    learned.bodyRefused = bodyRefused_;
    learned.bodyFindsSlots = bodyFindsSlots_;
    learned.body = body_;
    learned.codeMovie = codeMovie_;
    learned.codeAskedFrom = codeAskedFrom_;
    learned.codeMovieEpoch = codeMovieEpoch_;
}

bool FunctionCallback::CallGeneral(int argc, double* number) {
    if (receiver_ != nullptr) {
        return player_->CallMethod(receiver_, target_, ScriptValue(), argc, 0, function_, 0, 0) == 1 &&
               player_->RunPushedCall(number);
    }
    return player_->CallFunctionObject(function_, target_, argc) == 1 && player_->RunPushedCall(number);
}

bool FunctionCallback::FunctionQualifies() const {
    ScriptObject* function = function_;
    if (function == nullptr || !function->IsFunction() || (function->flags & kObjectIsSuper) ||
        function->Extension()->nativeDispatcher != nullptr || function->GetDisplayObject() != nullptr)
        return false;
    ScriptFunction* script = static_cast<ScriptFunction*>(function);
    const ScriptFunction::PlainCall& shape = script->Plain();
    // Registers of its own: the run's four would not outlive the call.
    if (!shape.plain || script->version < 6 || shape.registerCount == 0 || shape.bodyLength <= 0 ||
        script->Code() == nullptr)
        return false;
    // A captured chain led by a ranged entry needs the record loop's careful step.
    ScopeEntry* captured = script->capturedScope.get();
    if (captured != nullptr && captured->rangeStart != 0) return false;
    // A body that starts with its return is ended by the record loop at once.
    return script->Code()[shape.bodyOffset] != kActionReturn;
}

int FunctionCallback::TryDirectOutermost(int argc, const int32_t* startedAt) {
    if (function_ == nullptr) return -1;
    // The whole run keeps the script rounding, as RunActions does.
    ScriptFpuMode fpu;
    TakeUpLearned();
    int direct = RunDirect(argc, nullptr, true, startedAt);
    if (learnedAnew_) KeepLearned();
    return direct;
}

int FunctionCallback::RunDirect(int argc, double* number, bool outermost, const int32_t* startedAt) {
    CorePlayer* player = player_;
    // The conditions of CallFunctionObject's short way, RunPushedCall's and RunCallAlone's together:
    // inside a run (or outside every run, as asked: the run's own start and end are kept below), nothing
    // pending, no limit reached.
    if (player->scriptAbort || !player->scriptFastPaths || player->canAccessHook != nullptr || !player->movieStarted ||
        (outermost ? player->interpreterDepth != 0 : player->interpreterDepth == 0) ||
        player->interpreterDepth + 1 >= CorePlayer::kMaxNestedRuns ||
        player->pendingCompletion != 0 || player->frameStack == nullptr || argc < 0 ||
        player->OperandStack() == nullptr || static_cast<uint32_t>(argc) > player->OperandStack()->Count() || player->frameDepth >= player->scriptRecursionLimit ||
        player->nativeNesting >= player->scriptRecursionLimit || bodyRefused_)
        return -1;
    // What the function is cannot change while it lives (its kind, its body, its captured chain): asked once.
    if (facts_ == 0) {
        facts_ = FunctionQualifies() ? 1 : 2;
        learnedAnew_ = true;
    }
    if (facts_ != 1) return -1;
    ScriptFunction* script = static_cast<ScriptFunction*>(function_);
    const ScriptFunction::PlainCall& shape = script->Plain();
    if (static_cast<uint32_t>(argc) + shape.registerCount > ScriptFrame::kInlineSlots) return -1;
    // The body runs in the sandbox running now, so that none is entered for it; a copied sandbox takes
    // the queueing rules. A function of the running sandbox is also one it may reach
    // (MayAccessObject's first answer, with no access hook set).
    SecurityContext* context = script->GetSecurityContext();
    if (context == nullptr || context->IsCopy()) return -1;
    // The body runs in its function's sandbox, entered for it as its block would enter it (outside every
    // run none runs; a clip event's handler is called outside its block's), and left where the block's
    // end would leave it, before anything the run loop does after it.
    SecurityScope sandbox;
    if (context != player->currentContext) sandbox.Enter(player, context);
    if (context != player->currentContext) return -1;
    ScopeEntry* captured = script->capturedScope.get();
    const uint8_t* code = script->Code() + shape.bodyOffset;
    // The receiver as CallMethod takes it (its access asked, a clip's object as the clip); a super
    // reference stands for another object, which the general way works out.
    ScriptValue self;
    if (receiver_ != nullptr) {
        if (receiver_->flags & kObjectIsSuper) return -1;
        // A plain object of the running sandbox, or with none running, is taken as it is: the access
        // question SetObject asks answers yes at once for it (no access hook is set), and only a clip's
        // object is taken as its reference.
        if (receiver_->GetDisplayObject() == nullptr &&
            (player->currentContext == nullptr || receiver_->GetSecurityContext() == player->currentContext)) {
            self.word = PointerToWord(receiver_) | ScriptValue::kTagObject;
        } else {
            self.SetObject(receiver_);
        }
    }
    ScriptFrame* frame = player->frameStack->TakeLight();
    if (frame == nullptr) return -1;
    // What the run stops at when it is the outermost: the frame below the call's.
    ScriptFrame* base = player->topFrame;
    // The outermost run's start comes before anything is looked up for the body: code handed in since
    // the last run is forgotten first.
    if (outermost) {
        player->StartOutermostRun(startedAt);
        ++outermostBodiesEntered;
    }

    // The frame CallFunctionObject pushes, for the clip where the function was defined, else the
    // target: as a light record, which the body's run completes and queues its block in where anything
    // but its own operations would look at it.
    Timeline* frameTarget = static_cast<Timeline*>(target_);
    if (captured != nullptr && !captured->clipFree) {
        ScriptObject* clipObject = captured->FindTargetClip();
        if (clipObject != nullptr && clipObject->GetTimeline() != nullptr) frameTarget = clipObject->GetTimeline();
    }
    frames::PushLightRecord(player, frame, script, self, argc, 0, frameTarget);
    ActionBlock* block = &frame->callBlock;
    const uint8_t* bodyEnd = block->begin + block->size;
    // Written by the completion alone (ScriptFrame::CompleteLightRecord): null while the record is light.
    block->securityContext = nullptr;
    block->contextWord = 0;

    const DecodedBody* decoded = body_;
    if (decoded == nullptr) {
        decoded = DecodedBodyOf(block);
        if (decoded == nullptr || !ResumesInAnyRun(decoded)) {
            bodyRefused_ = true;
            learnedAnew_ = true;
            decoded = nullptr;
        }
    }

    // The movies RunBlock's entry selects for the block (LookupVersionScope::EnterForCode), the one
    // holding its code found once for all calls of this callback while no code has gone.
    MovieStream* savedLookup = player->lookupMovie;
    MovieStream* savedCode = player->codeMovie;
    MovieStream* governing = GoverningMovie(player, block);
    if (governing != nullptr && decoded != nullptr) {
        if (codeMovieEpoch_ != codeEpoch || codeAskedFrom_ != savedLookup || player->alternateCode) {
            codeMovie_ = player->FindCodeMovie(block);
            codeAskedFrom_ = savedLookup;
            codeMovieEpoch_ = codeEpoch;
            learnedAnew_ = true;
        }
        player->codeMovie = codeMovie_;
        player->lookupMovie = governing;
    }
    BlockSurroundings around{governing, player->codeMovie, context};
    around.admitsNone = true;
    // EnterVersion and PrepareFrame for a light record: its version was its block's from the push, a
    // call frame keeps no locals object, and its target is unset as the record was given back.
    player->runningVersion = frame->version;

    DecodedRun::KeptResult result;
    ScriptValue localRegisters[kLocalRegisterCount];
    DecodedStop stop{code, code, DecodedExit::kLeft, false, false, 0};
    ++player->interpreterDepth;  // counted as the run it stands for
    if (decoded != nullptr && !player->scriptAbort) {
        ++callbackBodiesEntered;
        // The lane as the run loop enters a light record's block: the record's own registers (in the
        // record: untraced), its pool, its clip. Field by field: a braced lane clears its padding byte by
        // byte, which costs more than the body; what only the slots use is set only for a body that
        // finds slots, as the loop does it.
        FastLane lane;
        lane.player = player;
        lane.registers = {frame->registers.get(), frame->registerCount, false};
        lane.frame = frame;
        lane.pool = frame->constantPool.get();
        lane.target = block->timeline;
        lane.counter = player->actionCounter;
        if (decoded != body_ || bodyFindsSlots_) {
            lane.locals = nullptr;
            lane.localsKnown = false;
            lane.exactMembers = frame->version >= 7;
            for (LaneSlot& known : lane.slots) known.index = LaneSlot::kNone;
            lane.nextSlot = 0;
            lane.begin = block->begin;
            lane.end = block->begin + block->size;
            lane.generation = 0;
        }
        DecodedRun run{&around, localRegisters, number != nullptr ? &result : nullptr};
        run.entryLight = true;
        stop = RunDecodedBody(decoded, lane, code, run);
        player->actionCounter = static_cast<uint16_t>(lane.counter);
        if (decoded != body_) {
            body_ = decoded;
            bodyFindsSlots_ = FindsSlots(decoded);
            learnedAnew_ = true;
        }
    }
    player->lookupMovie = savedLookup;
    player->codeMovie = savedCode;
    // Nothing is admitted in place (admitsNone): every stop lies in this frame.
    // A body run to its last record falls off its end as the record loop would end it there: nothing
    // more runs, nothing is counted, and the call's result is undefined.
    const bool fellOff = stop.exit == DecodedExit::kLeft && stop.pos == bodyEnd && !player->scriptAbort &&
                         player->pendingCompletion == 0 && frame->tryRecords.get() == nullptr && player->topFrame == frame;
    if (fellOff) player->PushValue(ScriptValue());
    const bool returned = stop.exit == DecodedExit::kReturned || fellOff;
    const bool queued = !frame->ownList.IsEmpty();
    if (returned) {
        // The pop of the record as it stands, in place: the caller is the native's own frame.
        ScriptFrame* caller = frame->next.get();
        bool given = false;
        if (caller != nullptr && player->topFrame == frame) {
            if (!queued && block->securityContext == nullptr) {
                frame->GiveBackLightRecord(player->frameStack);
                given = true;
            } else {
                given = (!queued && frame->GiveBackBareRecord(player->frameStack)) ||
                        frame->GiveBackCallRecord(player->frameStack);
            }
        }
        if (given) {
            player->topFrame = caller;
            --player->frameDepth;
            player->runningVersion = caller->version;
        } else {
            player->PopFrame();
        }
    } else {
        // Stopped before its end: the frame becomes what a queued call's is, its block on its list
        // where RunBlock's end keeps it (after a call, at the record after it).
        if (!queued) {
            if (block->securityContext == nullptr) frame->CompleteLightRecord();
            frame->ownList.Append(block);
        }
        const uint8_t* resume = stop.exit == DecodedExit::kCallPushed ? stop.next : stop.pos;
        block->Advance(static_cast<int32_t>(resume - block->code));
    }
    // A function with registers leaves the run's four as they were unless something ran in them.
    if ((localRegisters[0].word & localRegisters[1].word & localRegisters[2].word & localRegisters[3].word) !=
            ScriptValue::kUndefined ||
        (localRegisters[0].word | localRegisters[1].word | localRegisters[2].word | localRegisters[3].word) !=
            ScriptValue::kUndefined) [[unlikely]] {
        for (ScriptValue& r : localRegisters) {
            if (r.word != ScriptValue::kUndefined) r.Clear();
        }
    }
    sandbox.Leave();
    if (outermost) {
        if (returned) {
            player->FinishOutermostRun(base, 1);
            --player->interpreterDepth;
            return 0;
        }
        // The rest (what stopped the body: a time check, a throw, a call, an abort) is the outermost
        // run's, taken up where it stands by the run loop down to the frame below the call's.
        player->RunFramesAbove(base, 1);
        return 0;
    }
    --player->interpreterDepth;
    if (returned) {
        if (result.kept) *number = result.value;
        return result.kept ? 1 : 0;
    }
    // The run loop takes the frame up where it stands, as after RunPushedCall's own direct run: a
    // callee's frame pushed above it is run by a run of its own, which ends at this frame, and the
    // frame then goes on the way RunPushedCall takes.
    player->RunActions(1);
    if (stop.exit != DecodedExit::kCallPushed || player->topFrame != frame || player->scriptAbort) return 0;
    return player->RunPushedCall(number) ? 1 : 0;
}

}  // namespace tvx
