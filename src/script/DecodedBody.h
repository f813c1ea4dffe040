// The decoded form of a function's body: its records read once into operations with their operands
// taken apart (registers, small integers, constant-pool indexes), branch targets resolved to the
// operation they land on and the fused records (FusedRecords.h) built in, so that a call's body runs
// without reading its byte code again.
//
// Contract:
// - A body is decoded the first time a call frame runs it and kept while its bytes are trusted: the
//   same bounds under the same code epoch (ForgetDecodedCode), as the fused records are kept.
// - RunDecodedBody runs operations from a record's position while each does exactly what the records
//   one by one would (values, stack, registers, branch, action count). A record no operation of its
//   own takes, or whose operands leave the operation's path, runs by its action (RunGeneralRecord) and
//   is counted as the record loop counts it; after one, anything the careful step looks at, a time
//   check or new code hands the next record back to the record loop (careful). Decoded operations never
//   reach the time check: one whose weight does not fit the room left before it is handed back with
//   nothing of it done, so the record loop counts it record by record.
// - Only what the careful step of the record loop need not look at runs here: the caller enters it
//   only when no guarded range, pending completion, ranged scope, skipped record or abort is about.
//   Nothing an operation does changes any of those: a frame entered in place starts without them
//   (one whose scope chain has a ranged entry is handed back), and one ended in place returned
//   from operations only.
#pragma once
#include <cstdint>

#include "script/FrameEntry.h"
#include "script/FusedRecords.h"

namespace tvx {

struct ActionBlock;
struct DecodedBody;

// Operations standing for several records that ran their first record by its action (the records after
// it run as their own operations or in the record loop): counted for tests.
extern thread_local uint64_t fusedFirstRecordsByAction;
// Methods called on a variable read by name that ran as one operation (kByNameCall in DecodedBody.cpp):
// counted for tests.
extern thread_local uint64_t byNameCallsInPlace;

// How a run of decoded operations ended.
enum class DecodedExit : uint8_t {
    kLeft,        // at a record for the record loop, nothing of it done
    kCallPushed,  // a call pushed the callee's frame; the caller resumes at next
    kReturned,    // a return ended the body (the returned value on top of the stack)
    kLeftRun,     // a frame entered in place ended and the run loop takes the top frame up
    kStopped,     // a call stopped the block (its code went while the call ran)
};

struct DecodedStop {
    const uint8_t* pos;   // the record left, or the call or return record that ended the run
    const uint8_t* next;  // after a call or a return: the record after it
    DecodedExit exit;
    bool keepTarget;      // kLeftRun: the next block started in the top frame keeps its target
    bool careful;         // kLeft after a record ran by its action: the careful step must look first
    uint32_t entered;     // called frames entered in place and not ended: the lane's frame is where pos lies
};

// The block's run the decoded form runs in: called frames whose block runs in the same surroundings
// are entered in place and ended in place (FrameEntry.h), as the record loop enters them.
struct DecodedRun {
    const BlockSurroundings* around;
    ScriptValue* localRegisters;  // the run's four, for frames without a register file
    // Given by a native that reads its call's result as a number at once (CorePlayer::RunPushedCall):
    // a double the run's own frame returns unboxed is left here, kept set, its stack slot undefined.
    struct KeptResult {
        bool kept = false;
        double value;
    }* result = nullptr;
    // The run's own frame is a light record (PushLightRecord) whose block is on no list yet: it counts
    // as the lowest of the run's bare frames and is given its block where they are. Its return leaves
    // it as it stands (still light, or completed but on no list, or an ordinary frame).
    bool entryLight = false;
};

// The decoded form of a call frame's block (decoded now when its bytes are not trusted yet); null for
// a block the form does not take (longer than a body can be).
const DecodedBody* DecodedBodyOf(const ActionBlock* block);
// The set of two decoded bodies that code starting at begin is kept in, for tests.
uint32_t DecodedBodySetOf(const uint8_t* begin);

// Runs the body's operations from pos with the lane's frame state (registers, pool, target, count);
// see the contract above. The count in the lane is brought up to date. A call of a function whose
// body runs in the same surroundings enters the callee's frame and its decoded body here, and its
// return ends that frame and goes on in the caller; when the stop lies in such a frame (entered > 0),
// its block stands at pos (or, for a call pushed, is advanced past the call).
// The body given is the caller's for the lane's frame's block; when it was decoded over since (for
// another block), the block's own is found or decoded again and given back.
DecodedStop RunDecodedBody(const DecodedBody*& body, FastLane& lane, const uint8_t* pos, const DecodedRun& run);

// For tests: how many sets of two kept bodies the decoded bodies are spread over (1 to 128; anything
// else puts back the 128 a player uses).
void UseDecodedBodySets(uint32_t sets);
// For tests: how many kept bodies a run still counts as using them (none once no script runs).
uint32_t DecodedBodiesInUse();

// Whether the body holds no record whose effect lives only in one run of its block (a target set,
// records skipped after a wait for a frame): a run of it stopped anywhere may be taken up by another.
bool ResumesInAnyRun(const DecodedBody* body);
// Whether the body's operations read or write variables or members through the lane's slots: a lane
// for a body that does not needs none of the slots' fields set.
bool FindsSlots(const DecodedBody* body);

}  // namespace tvx
