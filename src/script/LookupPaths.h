// Remembered lookups (LookupPaths.cpp): the path a plain member or variable read went, and what a
// call site remembers of the callee it called last.
// A path is trusted while every object on it keeps its shape (shapes are never reused, so an object
// made where a dead one lay has another), the holder's entry still holds the name, the attribute
// epoch stands, and the read happens under the same version, case rule and sandbox. A call site
// adds the callee to that: the holder's entry must still hold the very function it held (a
// redefinition stores another word there without changing any shape) and the function its shape.
#pragma once
#include <cstdint>

#include "script/NativeCall.h"

namespace tvx {

class CorePlayer;
class ScriptObject;
class SecurityContext;
struct ScriptProperty;

constexpr int kPathLength = 8;

struct LookupPath {
    const ScriptObject* start;  // the receiver, or the first scope object
    uint32_t name;
    uint8_t kind;
    uint8_t version;      // the running version the read happened under
    uint8_t count;        // objects on the path, the holder last
    uint8_t scopeStarts;  // bit i: object i is a scope object (else the prototype of the one before)
    uint8_t holderScope;  // variable paths: the scope object the holder was found in
    // 0, or the version the holder's version-marked entry was found visible under (it is trusted only
    // under that version again)
    uint8_t markedVersion;
    uint32_t slot;        // the holder's entry
    uint32_t slotName;
    const SecurityContext* context;
    uint64_t attributes;
    ScriptObject* objects[kPathLength];
    uint64_t shapes[kPathLength];
};

// One call record's memory of its last callee, found through CallSiteSlot by the record's address.
// The address only finds the memory: every use compares the name, the start and the whole path
// again, so a record whose bytes changed, or another record at the same address, only misses.
constexpr uint8_t kStringReceiver = 2;

struct CallSite {
    const uint8_t* site;     // the call record; null when nothing is remembered
    // A method call (1: the path starts at the receiver), a variable call (0), or a method called on a
    // primitive string (kStringReceiver: the path starts at the prototype its wrapper would take).
    uint8_t method;
    uint8_t misses;          // since the last hit (at most 255): a record of many receivers relearns seldom
    uint32_t functionWord;   // what the holder's entry held: the callee
    uint64_t functionShape;  // the callee's shape then
    // A native callee run in place (DirectNatives.h): what its call needs (0: a script function, or a
    // native the general call runs), and the dispatcher and method index it had then.
    uint8_t direct;
    // The callee is a script function the long way entered as plain under its own version (6 on),
    // which its version byte gives (nonzero), called by the name the path remembers. A hit (the same
    // name, the same word, the same shape) lets a call skip the checks of the name and the long way's
    // choices; everything that is no fact of the callee is asked again. 0: not so.
    uint8_t plainVersion;
    // 1: the path's first object was met as a receiver standing for no clip. It never comes to stand
    // for one (only a clip's own object does, from its making), so a call on it need not ask again.
    uint8_t startStandsForNoClip;
    NativeDispatcher dispatcher;
    uint32_t nativeIndex;
    LookupPath path;
};

// The memory of call records no decoded form holds: a direct-mapped table by the record's address.
constexpr uint32_t kCallSites = 512;
inline thread_local CallSite callSites[kCallSites];

inline CallSite& CallSiteSlot(const uint8_t* site) {
    uintptr_t a = reinterpret_cast<uintptr_t>(site);
    return callSites[(a ^ (a >> 9)) % kCallSites];
}

// What a method call site remembers, found again by a member read of name from start along the
// site's path (the caller has told the site's record and kind of receiver): null when the read
// would find anything else now.
ScriptObject* RecallCalleeFrom(CorePlayer* player, const CallSite& site, ScriptObject* start, ScriptValue name);

// Whether o is open to the running code whatever else holds (so that an access test of it, under the
// same sandbox, answers yes and reports nothing).
bool IsOpenToRunningCode(const CorePlayer* player, const ScriptObject* o);

// What a method call site remembers, for a receiver other than the one its path starts at: the path's
// later objects are the receiver's prototypes (told by shapes, as ever), and the receiver is a plain
// object open to the running code that lacks the name itself and links to the path's second object.
// Many receivers of one class (arrays pushed to, instances of a class) so share one record's memory,
// however their own entries change.
ScriptObject* RecallCalleeOnAnotherReceiver(CorePlayer* player, const CallSite& site, const uint8_t* record,
                                            ScriptObject* receiver, ScriptValue name);

// CorePlayer::RecallMemberEntry through a path kept by the reading record itself (an inline cache):
// the record's own path first, else the shared one, which the record then keeps.
ScriptProperty* RecallMemberAt(CorePlayer* player, LookupPath* kept, ScriptObject* object, ScriptValue name,
                               bool strict);

// CorePlayer::RecallVariableEntry for a read of the top frame by a record that keeps its own path (an
// inline cache): the kept path first, else the shared one, which the record then keeps. Null, with
// nothing done, for a frame keeping its locals in itself that has not found the name to be none of them.
ScriptProperty* RecallVariableAt(CorePlayer* player, LookupPath* kept, Timeline* timeline, ScriptValue name);

// A bit of CorePlayer::GetVariable's member flags: the caller has just tried the remembered reads
// (RecallVariableEntry, RecallChildVariable), which missed; the general read starts at once.
constexpr int kVariableRecallTried = 0x100;

// A variable read answered by a child clip of the scope object it starts at: the frame's chain starts
// (past its own locals, which lack the name) at the object of the clip the code runs for, which has no
// entry of the name and a child carrying it (ClipMemberReads.h tells and remembers the child). True
// with the child's object in *out and the clip in *scope; false, with nothing done, when the general
// read must decide.
bool RecallChildVariable(CorePlayer* player, Timeline* timeline, ScriptValue name, ScriptValue* out,
                         ScriptObject** scope);

// A variable read of frame code at the record, answered from what the record kept of its last read
// (KeepTimelineRead): the entry of the clip object the code runs for, when the frame's chain, its
// locals (lacking the name), the clip object, its entry and every circumstance of the path stand as
// they were. Null when the general recall must decide.
ScriptProperty* RecallTimelineRead(CorePlayer* player, const uint8_t* record, Timeline* target, ScriptValue name);
// Keeps what a read at the record went along (the path RecallVariableEntry used) when it is the path
// RecallTimelineRead can answer: the running frame is frame code, and the name was found on the
// target's clip object, the first scope object past the frame's locals.
// RecallTimelineRead's value (true, in *out), or, for a read at the record that found a child clip of
// the name on the clip object the code runs for (RecallChildVariable) and was kept with
// KeepTimelineChild, the child read again when the frame's chain, its locals, the clip object (still
// without an entry of the name) and the circumstances stand as they were (true with the child's object
// in *out). False when the general recall must decide.
bool RecallTimelineVariable(CorePlayer* player, const uint8_t* record, Timeline* target, ScriptValue name,
                            ScriptValue* out);
void KeepTimelineChild(CorePlayer* player, const uint8_t* record, Timeline* target, ScriptValue name);
// For a store record (store set): also the chain's one object after the holder's, which the store's
// walk needs.
void KeepTimelineRead(CorePlayer* player, const uint8_t* record, Timeline* target, ScriptValue name,
                      const LookupPath* path, bool store = false);
// RecallTimelineRead for a variable store record of frame code kept with KeepTimelineRead(..., true): the
// entry the general store would write, when the chain is still the locals, the holder and the one
// object after it, all open to the running code. The caller checks the entry's marks and the name.
ScriptProperty* RecallTimelineStore(CorePlayer* player, const uint8_t* record, Timeline* target, ScriptValue name);
}  // namespace tvx
