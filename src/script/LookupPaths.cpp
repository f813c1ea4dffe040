// Remembered lookup paths: a member or variable read that went through plain objects only is kept,
// so that the same read from the same start finds its holder's entry without the walk. A path is
// trusted while every object on it keeps its shape (no name added, no prototype or sandbox
// replaced), the holder's entry still holds the name with no accessor (a version-marked one only for
// the version it was seen under), and the read happens under the same version, case rule and sandbox.
// Reads that meet clips, __resolve, getters, special names or paths are never remembered: they take
// the full walk every time (a child clip read by name in its parent's code has a memory of its own).
#include "core/ScriptString.h"
#include "net/SecurityContext.h"
#include "player/CorePlayer.h"
#include "player/MovieStream.h"
#include "player/Timeline.h"
#include "script/ClipMemberReads.h"
#include "script/ClipObject.h"
#include "script/ClipRef.h"
#include "script/LookupPaths.h"
#include "script/ActionList.h"
#include "script/PlainFrames.h"
#include "script/ScopeEntry.h"
#include "script/ScriptFrame.h"
#include "script/ScriptFunction.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

// Kinds of read: the member read's exact comparison, the lookup movie's case rule, a variable read,
// and a variable read whose path leaves out the frame's own locals (made afresh for every call and
// block, they are looked at directly instead).
// kWatchedEnd marks a member path whose holder entry is watched (a getter's, or one a watch callback
// sees stored): only a member read that delivers the entry as the long way does (getter called on the
// receiver) takes it; every other recall compares the kind without it and misses.
enum : uint8_t { kExactPath = 1, kCaseRulePath = 2, kVariablePath = 4, kPastLocalsPath = 8, kWatchedEnd = 16 };

constexpr uint32_t kPathSlots = 256;
thread_local LookupPath lookupPaths[kPathSlots];

LookupPath& PathSlot(const ScriptObject* start, uint32_t name, uint8_t kind) {
    uint64_t h = (reinterpret_cast<uintptr_t>(start) >> 4) ^ (static_cast<uint64_t>(name >> 3) * 0x9E3779B1u) ^ kind;
    return lookupPaths[(h ^ (h >> 11)) % kPathSlots];
}

// Attributes that make a read of the entry go the long way; an entry marked with the versions that
// see it can stand at the end of a path only for the version it was found visible under.
constexpr uint32_t kVersionMarks = kVisibleFrom6 | kVisibleFrom7 | kVisibleFrom8 | kVisibleBelow6;
constexpr uint32_t kUnplainEntry = kWatched;

// The version the member read judges version marks by (the running frame's, else 8).
[[gnu::always_inline]] inline int MarkVersion(const CorePlayer* player) {
    const ScriptFrame* frame = player->topFrame;
    return frame != nullptr && frame->version != 0 ? frame->version : 8;
}

// Whether an entry with version marks is seen by a read under version running; the exact comparison
// only knows the version-8 mark.
bool MarkedEntryVisible(uint32_t flags, int running, bool exact) {
    if ((flags & kVisibleFrom8) && running < 8) return false;
    if (exact) return true;
    if ((flags & kVisibleFrom6) && running < 6) return false;
    if ((flags & kVisibleFrom7) && running < 7) return false;
    if ((flags & kVisibleBelow6) && running >= 6) return false;
    return true;
}

// Names worth remembering: not empty, no '_' first (special names, __proto__, __resolve), no path.
bool RememberableName(ScriptValue name) {
    const uint16_t* text = name.GetWideText();
    if (text == nullptr || text[0] == 0 || text[0] == '_') return false;
    for (const uint16_t* p = text; *p != 0; ++p) {
        if (*p == ':' || *p == '.' || *p == '/') return false;
    }
    return true;
}

// Whether o is open to the running code whatever else holds: no sandbox runs (and no test hook
// decides), o belongs to the running sandbox, or to the copy of it its built-in classes were made
// under while the two can only ever share one domain record (an exact one and no other superdomain),
// which the access test answers yes at once.
bool Open(const CorePlayer* player, const ScriptObject* o) {
    if (player->canAccessHook != nullptr) return false;
    SecurityContext* running = player->currentContext;
    if (running == nullptr) return true;
    SecurityContext* owner = o->GetSecurityContext();
    if (owner == running) return true;
    if (owner == nullptr || !owner->IsCopy() || owner->Source() != running) return false;
    const SecurityDomain* exact = running->DomainRecord(SecurityContext::kExact);
    const SecurityDomain* superdomain = running->DomainRecord(SecurityContext::kSuperdomain);
    return exact != nullptr && (superdomain == nullptr || superdomain == exact) &&
           owner->DomainRecord(SecurityContext::kExact) == exact &&
           owner->DomainRecord(SecurityContext::kSuperdomain) == superdomain;
}

// A scope entry's object when it is there and open; null when telling would take the long way.
ScriptObject* OpenEntryObject(const CorePlayer* player, const ScopeEntry* e) {
    const ClipObjectRef* ref = e->objectRef.get();
    const CollectorWeakRef* weak = ref != nullptr ? ref->weak : nullptr;
    ScriptObject* o = weak != nullptr ? static_cast<ScriptObject*>(weak->Target()) : nullptr;
    return o != nullptr && Open(player, o) ? o : nullptr;
}

// The object a scope entry stands for while it lives. Whether it is open need not be asked on a
// path: an object that kept its shape under the same sandbox is as open as when it was remembered.
ScriptObject* LiveEntryObject(const ScopeEntry* e) {
    const ClipObjectRef* ref = e->objectRef.get();
    const CollectorWeakRef* weak = ref != nullptr ? ref->weak : nullptr;
    return weak != nullptr ? static_cast<ScriptObject*>(weak->Target()) : nullptr;
}

// Appends o and its prototypes to the path as the member walk visits them while every step is plain
// (an open object standing for no clip, without __resolve, not a super reference). 1: the name was
// found on a plain entry (the holder ends the path); 0: the whole chain lacks it; -1: not plain.
// watched: given, a watched holder entry ends the path too (said there).
int TraceChain(CorePlayer* player, ScriptObject* o, ScriptValue name, bool exact, LookupPath* path,
               bool* watched = nullptr) {
    bool first = true;
    for (; o != nullptr; o = exact ? o->protoLink.get() : o->GetProto()) {
        if (path->count == kPathLength || !Open(player, o)) return -1;
        if (first) path->scopeStarts |= static_cast<uint8_t>(1u << path->count);
        first = false;
        path->objects[path->count] = o;
        path->shapes[path->count] = o->shape;
        ++path->count;
        ScriptProperty* p = exact ? o->FindPropertyExact(name) : o->FindPropertyByRule(name);
        if (p != nullptr) {
            const uint32_t flags = p->GetFlags();
            if (flags & kUnplainEntry) {
                if (watched == nullptr) return -1;
                *watched = true;
            }
            if (flags & kVersionMarks) {
                // A hidden entry sends the walk on past it: such a path is not kept.
                const int running = MarkVersion(player);
                if (!MarkedEntryVisible(flags, running, exact)) return -1;
                path->markedVersion = static_cast<uint8_t>(running);
            }
            path->slot = static_cast<uint32_t>(p - o->Table());
            path->slotName = p->NamePointer();
            return 1;
        }
        if (o->GetTimeline() != nullptr || (o->flags & (kObjectHasResolve | kObjectIsSuper))) return -1;
    }
    return 0;
}

// The holder's entry when every object on the path keeps its shape; scope objects are checked by the
// caller before their shapes are read (an object is only read once it is known to be alive: the
// first by the caller, each prototype through the unchanged object that holds it).
[[gnu::always_inline]] inline ScriptProperty* HolderEntry(const LookupPath& path) {
    int last = path.count - 1;
    for (int i = 0; i < last; ++i) {
        const ScriptObject* o = path.objects[i];
        if (o->shape != path.shapes[i] || (o->flags & kObjectHasResolve)) return nullptr;
    }
    const ScriptObject* holder = path.objects[last];
    if (holder->shape != path.shapes[last] || path.slot >= holder->used) return nullptr;
    // The entry's marks need no look: any change of them moved the attribute epoch the caller compared.
    ScriptProperty* p = &holder->Table()[path.slot];
    return p->NamePointer() == path.slotName ? p : nullptr;
}

// IsLookupCaseSensitive, read in place: every remembered read asks it.
[[gnu::always_inline]] inline bool CaseRule(const CorePlayer* player) {
    if (player->lookupMovie != nullptr) return player->lookupMovie->GetOwnVersion() >= 7;
    if (player->runningVersion != 0) return player->runningVersion >= 7;
    return player->IsLookupCaseSensitive();
}

// Inline: every recall of a call site asks it.
[[gnu::always_inline]] inline bool SameCircumstances(const CorePlayer* player, const LookupPath& path) {
    return path.version == player->runningVersion && path.context == player->currentContext &&
           path.attributes == PropertyAttributeEpoch() && player->canAccessHook == nullptr &&
           (path.markedVersion == 0 || path.markedVersion == MarkVersion(player));
}

void StartPath(CorePlayer* player, LookupPath* path, const ScriptObject* start, uint32_t name, uint8_t kind) {
    path->start = start;
    path->name = name;
    path->kind = kind;
    path->version = player->runningVersion;
    path->count = 0;
    path->scopeStarts = 0;
    path->holderScope = 0;
    path->markedVersion = 0;
    path->context = player->currentContext;
    path->attributes = PropertyAttributeEpoch();
}

}  // namespace

// ---- members ----

namespace {

uint8_t MemberKind(bool strict, bool caseRule) {
    return static_cast<uint8_t>((strict ? kExactPath : 0) | (caseRule ? kCaseRulePath : 0));
}

// The holder's entry of a member read of name on object along path, when the path holds for it.
// kNameAsked: the caller compared the path's name already.
template <bool kNameAsked = false>
[[gnu::always_inline]] inline ScriptProperty* FollowMemberPath(CorePlayer* player, const LookupPath& path, ScriptObject* object, ScriptValue name,
                                 bool strict, bool caseRule, ScriptObject** lacking, uint8_t ends = 0) {
    uint8_t kind = static_cast<uint8_t>(MemberKind(strict, caseRule) | ends);
    if (path.start != object || (!kNameAsked && path.name != name.word) || path.kind != kind ||
        !SameCircumstances(player, path))
        return nullptr;
    // The version-4 rules (UsesVersion4Rules, read in place) always take the long way.
    if ((object->flags & kObjectIsSuper) || (!strict && player->topFrame != nullptr && player->topFrame->version4))
        return nullptr;
    ScriptProperty* entry = HolderEntry(path);
    // Every object on a path is open: the one before the holder is the last that lacked the name.
    if (entry != nullptr && lacking != nullptr && path.count >= 2 && player->CurrentVersion() >= 7)
        *lacking = path.objects[path.count - 2];
    return entry;
}

}  // namespace

ScriptProperty* CorePlayer::RecallMemberEntry(ScriptObject* object, ScriptValue name, bool strict,
                                              ScriptObject** lacking, const LookupPath** used) {
    bool caseRule = CaseRule(this);
    const LookupPath& path = PathSlot(object, name.word, MemberKind(strict, caseRule));
    ScriptProperty* entry = FollowMemberPath(this, path, object, name, strict, caseRule, lacking);
    if (entry != nullptr && used != nullptr) *used = &path;
    return entry;
}

ScriptProperty* RecallMemberAt(CorePlayer* player, LookupPath* kept, ScriptObject* object, ScriptValue name,
                               bool strict) {
    bool caseRule = CaseRule(player);
    if (ScriptProperty* entry = FollowMemberPath(player, *kept, object, name, strict, caseRule, nullptr)) return entry;
    const LookupPath* used = nullptr;
    ScriptProperty* entry = player->RecallMemberEntry(object, name, strict, nullptr, &used);
    if (entry != nullptr && used != nullptr) *kept = *used;
    return entry;
}

ScriptProperty* CorePlayer::RecallMemberRead(ScriptObject* object, ScriptValue name, bool strict,
                                             ScriptObject** lacking, ScriptObject** watchedHolder) {
    bool caseRule = CaseRule(this);
    uint8_t kind = MemberKind(strict, caseRule);
    const LookupPath& path = PathSlot(object, name.word, kind);
    // Both kinds of path share the plain kind's slot: one look tells which the read has.
    uint8_t ends = path.kind & kWatchedEnd;
    ScriptProperty* entry = FollowMemberPath(this, path, object, name, strict, caseRule, lacking, ends);
    if (entry != nullptr && ends != 0) *watchedHolder = path.objects[path.count - 1];
    return entry;
}

void CorePlayer::RememberMemberPath(ScriptObject* object, ScriptValue name, bool strict, bool watchedEnd) {
    if (runningVersion == 0 || !RememberableName(name) || (!strict && UsesVersion4Rules())) return;
    uint8_t kind = MemberKind(strict, IsLookupCaseSensitive());
    LookupPath& path = PathSlot(object, name.word, kind);
    LookupPath traced;
    StartPath(this, &traced, object, name.word, kind);
    bool watched = false;
    if (TraceChain(this, object, name, strict, &traced, watchedEnd ? &watched : nullptr) == 1) {
        if (watched) traced.kind |= kWatchedEnd;
        path = traced;
    }
}

// ---- variables ----

namespace {

// The frame's own locals when they come first in its chain and another scope follows.
ScriptObject* LeadingLocals(const ScriptFrame* frame, const ScopeEntry* first, const ScriptObject* object) {
    ScriptObject* locals = frame->locals.get();
    return locals != nullptr && locals == object && first->rangeStart == 0 && first->Next() != nullptr ? locals
                                                                                                      : nullptr;
}

// Locals found lacking a name, under the running sandbox they belong to: the answer stands while they
// keep their shape (a name added or deleted, a prototype or sandbox set, all take a new one).
struct LackingLocals {
    const ScriptObject* locals;
    uint64_t shape;
    uint32_t name;
    uint8_t exact;
};
constexpr uint32_t kLackingSlots = 32;
thread_local LackingLocals lackingLocals[kLackingSlots];

// Whether the locals lack the name and lead the walk nowhere else: open, no clip, no __resolve, no
// prototype.
bool LocalsLackName(CorePlayer* player, ScriptObject* locals, ScriptValue name, bool exact) {
    // Every variable read of a frame asks this first: what was found is kept for locals of the running
    // sandbox, which are open while no test hook decides.
    const bool keep = player->canAccessHook == nullptr && locals->GetSecurityContext() == player->currentContext;
    const uintptr_t h = (reinterpret_cast<uintptr_t>(locals) >> 4) ^ (name.word >> 3);
    LackingLocals& kept = lackingLocals[(h ^ (h >> 7)) % kLackingSlots];
    if (keep && kept.locals == locals && kept.shape == locals->shape && kept.name == name.word && kept.exact == exact)
        return true;
    if (!Open(player, locals) || locals->protoLink.get() != nullptr || locals->GetTimeline() != nullptr ||
        (locals->flags & (kObjectHasResolve | kObjectIsSuper)))
        return false;
    if ((exact ? locals->FindPropertyExact(name) : locals->FindPropertyByRule(name)) != nullptr) return false;
    if (keep) kept = {locals, locals->shape, name.word, static_cast<uint8_t>(exact)};
    return true;
}

}  // namespace

namespace {

// Where a variable read of the top frame starts: the chain's first object (past the frame's own
// locals when they lack the name), the kind of path, and the chain entry after the start.
struct VariableStart {
    const ScopeEntry* next;
    ScriptObject* first;
    uint8_t kind;
    int scopes;
};

[[gnu::always_inline]] inline bool StartVariablePath(CorePlayer* player, ScriptValue name, VariableStart* out) {
    ScriptFrame* frame = player->topFrame;
    if (frame == nullptr || frame->version4) return false;
    const ScopeEntry* e = frame->scopeChain.get();
    if (e == nullptr) return false;
    ScriptObject* first = LiveEntryObject(e);
    if (first == nullptr) return false;
    bool exact = CaseRule(player);
    uint8_t kind = static_cast<uint8_t>(kVariablePath | (exact ? kExactPath : 0));
    int scopes = 1;
    if (ScriptObject* locals = LeadingLocals(frame, e, first)) {
        if (!LocalsLackName(player, locals, name, exact)) return false;
        kind |= kPastLocalsPath;
        e = e->Next();
        first = LiveEntryObject(e);
        if (first == nullptr) return false;
        scopes = 2;
    }
    *out = {e->Next(), first, kind, scopes};
    return true;
}

// The holder's entry of the variable read along path from its start, when the path holds for it.
// kNameAsked: the caller compared the path's name already.
template <bool kNameAsked = false>
[[gnu::always_inline]] inline ScriptProperty* FollowVariablePath(CorePlayer* player, const LookupPath& path, const VariableStart& start,
                                   ScriptValue name, Timeline* timeline, ScriptObject** scope) {
    if (path.start != start.first || (!kNameAsked && path.name != name.word) || path.kind != start.kind ||
        !SameCircumstances(player, path))
        return nullptr;
    if (path.count == 1 && start.scopes == 1) [[likely]] {
        // The holder is the chain's first object itself (a function calling one defined beside it):
        // no other scope object to compare and no changed-target rule to ask, only the holder's shape.
        const ScriptObject* holder = path.objects[0];
        if (holder->shape != path.shapes[0] || path.slot >= holder->used) return nullptr;
        ScriptProperty* p = &holder->Table()[path.slot];
        if (p->NamePointer() != path.slotName) return nullptr;
        if (scope != nullptr) *scope = path.objects[0];
        return p;
    }
    // The path starts with the chain's object (compared above); its other scope objects must be the
    // chain's next ones, in order.
    const ScopeEntry* e = start.next;
    int scopes = start.scopes;
    for (int i = 1; i < path.count; ++i) {
        if (!(path.scopeStarts & (1u << i))) continue;
        if (e == nullptr || LiveEntryObject(e) != path.objects[i]) return nullptr;
        e = e->Next();
        ++scopes;
    }
    int inScope = path.holderScope;
    // Code under a changed target sees that target in place of the second scope object from the end.
    // With one scope object after the holder's, the holder's is that one: the read stands only when
    // the target is the holder itself (or the class movie's). With none after it, the holder's is the
    // last and the one before it is replaced: a path of three scopes or more cannot stand.
    bool failsWithOneAfter = false;
    if (scopes >= 2) {
        if (timeline == nullptr) timeline = player->rootLevel;
        ScriptObject* clipObject = timeline != nullptr ? timeline->GetRootObject() : nullptr;
        failsWithOneAfter = (clipObject != nullptr && clipObject != path.objects[path.count - 1] &&
                             timeline->levelNumber != CorePlayer::kClassMovieLevel) ||
                            (scope != nullptr && inScope != path.count - 1);
    }
    // The objects after the holder's are counted (as far as two) only when the count decides.
    if (failsWithOneAfter || scopes >= 3) {
        int after = 0;
        for (; e != nullptr && after < 2; e = e->Next()) {
            if (OpenEntryObject(player, e) != nullptr || e->GetObject() != nullptr) ++after;
        }
        if ((after == 0 && scopes >= 3) || (after == 1 && failsWithOneAfter)) return nullptr;
    }
    ScriptProperty* entry = HolderEntry(path);
    if (entry != nullptr && scope != nullptr) *scope = path.objects[inScope];
    return entry;
}

}  // namespace

ScriptProperty* CorePlayer::RecallVariableEntry(Timeline* timeline, ScriptValue name, ScriptObject** scope,
                                                const LookupPath** used) {
    if (topFrame != nullptr && topFrame->localsInFrame != 0) SettleFrameLocalsFor(name);
    VariableStart start;
    if (!StartVariablePath(this, name, &start)) return nullptr;
    const LookupPath& path = PathSlot(start.first, name.word, start.kind);
    ScriptProperty* entry = FollowVariablePath(this, path, start, name, timeline, scope);
    if (entry != nullptr && used != nullptr) *used = &path;
    return entry;
}

ScriptProperty* RecallVariableAt(CorePlayer* player, LookupPath* kept, Timeline* timeline, ScriptValue name) {
    // Locals the frame keeps in itself are asked only for a name it has not yet found to be none of them
    // (the general read asks them, and may build the frame's object): the general read's.
    const ScriptFrame* frame = player->topFrame;
    if (frame != nullptr && frame->localsInFrame != 0 &&
        (name.word ^ (CaseRule(player) ? 0u : 2u)) != frame->outerName)
        return nullptr;
    VariableStart start;
    if (!StartVariablePath(player, name, &start)) return nullptr;
    if (ScriptProperty* entry = FollowVariablePath(player, *kept, start, name, timeline, nullptr)) return entry;
    const LookupPath& shared = PathSlot(start.first, name.word, start.kind);
    ScriptProperty* entry = FollowVariablePath(player, shared, start, name, timeline, nullptr);
    if (entry != nullptr) *kept = shared;
    return entry;
}

void CorePlayer::RememberVariablePath(ScriptObject* const* list, int n, ScriptValue name) {
    ScriptFrame* frame = topFrame;
    if (frame == nullptr || frame->version4 || !frame->scopeChain || n == 0) return;
    if (runningVersion == 0 || !RememberableName(name)) return;
    // Only a list that is the chain's objects one for one: none left out, none put in place.
    int k = 0;
    for (const ScopeEntry* e = frame->scopeChain.get(); e != nullptr; e = e->Next(), ++k) {
        if (k >= n || e->GetObject() != list[k]) return;
    }
    if (k != n) return;
    bool exact = IsLookupCaseSensitive();
    uint8_t kind = static_cast<uint8_t>(kVariablePath | (exact ? kExactPath : 0));
    int i = 0;
    if (ScriptObject* locals = LeadingLocals(frame, frame->scopeChain.get(), list[0])) {
        if (!LocalsLackName(this, locals, name, exact)) return;
        kind |= kPastLocalsPath;
        i = 1;
    }
    ScriptObject* start = list[i];
    LookupPath traced;
    StartPath(this, &traced, start, name.word, kind);
    for (; i < n; ++i) {
        int found = TraceChain(this, list[i], name, exact, &traced);
        if (found < 0) return;
        if (found == 1) {
            int inScope = traced.count - 1;
            while (inScope > 0 && !(traced.scopeStarts & (1u << inScope))) --inScope;
            traced.holderScope = static_cast<uint8_t>(inScope);
            PathSlot(start, name.word, kind) = traced;
            return;
        }
    }
}

// ---- variable reads of frame code, kept by record ----

namespace {

// A variable read record of frame code whose read found the name on the object of the clip the code
// runs for, right past the frame's own locals (which lacked it): what made that path stand, kept by the
// record's address. The address only finds the memory: the name, the frame's chain and locals, the
// holder and every circumstance a path depends on are compared again at each read.
struct TimelineRead {
    const uint8_t* record;
    uint32_t name;
    uint8_t version;
    uint8_t exact;
    const ScopeEntry* chain;
    const ScriptObject* locals;
    uint64_t localsShape;
    const ScriptObject* holder;
    uint64_t holderShape;
    uint32_t slot;
    uint32_t slotName;
    const SecurityContext* context;
    uint64_t attributes;
    // Stores only: the chain's third and last object, after the holder's (a store walks the chain and
    // takes the last two objects for any name: the holder must come before them), and its shape.
    const ScriptObject* after;
    uint64_t afterShape;
    // The read found no entry on the clip object but a child clip of the name (RecallChildVariable).
    bool child;
};
constexpr uint32_t kTimelineReads = 64;
thread_local TimelineRead timelineReads[kTimelineReads];

inline TimelineRead& TimelineReadSlot(const uint8_t* record) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(record);
    return timelineReads[(a ^ (a >> 6)) % kTimelineReads];
}

// The clip object a read under the target compares the holder with, as FollowVariablePath takes it.
inline const ScriptObject* TargetObject(const CorePlayer* player, const Timeline* target) {
    if (target == nullptr) target = player->rootLevel;
    return target != nullptr ? target->GetRootObject() : nullptr;
}

}  // namespace

namespace {

// The holder of what the record kept, when the frame's chain, its locals, the holder and every
// circumstance stand as they were; null otherwise.
[[gnu::always_inline]] inline ScriptObject* KeptHolder(CorePlayer* player, const TimelineRead& r, const uint8_t* record,
                                                      Timeline* target, ScriptValue name) {
    if (r.record != record || r.name != name.word) return nullptr;
    const ScriptFrame* frame = player->topFrame;
    if (frame == nullptr || frame->localsInFrame != 0 || frame->version4) return nullptr;
    // The frame holds its chain and locals: both are alive to be read. Shapes are never reused, so
    // the locals' tells the very object in the very state it lacked the name in.
    const ScopeEntry* e = frame->scopeChain.get();
    const ScriptObject* locals = frame->locals.get();
    if (e != r.chain || locals != r.locals || locals->shape != r.localsShape) return nullptr;
    if (e->rangeStart != 0 || LiveEntryObject(e) != locals) return nullptr;
    const ScopeEntry* next = e->Next();
    // The chain's next object lives while its entry's reference resolves; then its shape can be read.
    const ScriptObject* holder = next != nullptr ? LiveEntryObject(next) : nullptr;
    if (holder == nullptr || holder != r.holder || holder->shape != r.holderShape) return nullptr;
    if (r.version != player->runningVersion || r.context != player->currentContext ||
        r.attributes != PropertyAttributeEpoch() || player->canAccessHook != nullptr ||
        r.exact != static_cast<uint8_t>(CaseRule(player)))
        return nullptr;
    // Code under a changed target reads another clip's variables.
    if (TargetObject(player, target) != holder) return nullptr;
    return const_cast<ScriptObject*>(holder);
}

}  // namespace

ScriptProperty* RecallTimelineRead(CorePlayer* player, const uint8_t* record, Timeline* target, ScriptValue name) {
    const TimelineRead& r = TimelineReadSlot(record);
    ScriptObject* holder = KeptHolder(player, r, record, target, name);
    if (holder == nullptr || r.child || r.slot >= holder->used) return nullptr;
    ScriptProperty* p = &holder->Table()[r.slot];
    return p->NamePointer() == r.slotName ? p : nullptr;
}

bool RecallTimelineVariable(CorePlayer* player, const uint8_t* record, Timeline* target, ScriptValue name,
                            ScriptValue* out) {
    const TimelineRead& r = TimelineReadSlot(record);
    ScriptObject* holder = KeptHolder(player, r, record, target, name);
    if (holder == nullptr) return false;
    // The clip object's shape says it still has no entry of the name; which child carries it now, and
    // whether any does, the child read tells.
    if (r.child) return ReadChildOfClipInPlace(player, holder, name, r.exact != 0, out);
    if (r.slot >= holder->used) return false;
    const ScriptProperty* p = &holder->Table()[r.slot];
    if (p->NamePointer() != r.slotName) return false;
    out->word = p->value.ResolvedWord();
    return true;
}

void KeepTimelineChild(CorePlayer* player, const uint8_t* record, Timeline* target, ScriptValue name) {
    const ScriptFrame* frame = player->topFrame;
    if (frame == nullptr || frame->kind != ScriptFrame::kQueued || frame->localsInFrame != 0 || frame->version4 ||
        player->canAccessHook != nullptr)
        return;
    // As RecallChildVariable found it: the chain starts past the locals at the target's clip object.
    VariableStart start;
    if (!StartVariablePath(player, name, &start) || !(start.kind & kPastLocalsPath)) return;
    const ScopeEntry* e = frame->scopeChain.get();
    const ScriptObject* locals = frame->locals.get();
    if (e == nullptr || locals == nullptr || LiveEntryObject(e) != locals || e->Next() == nullptr) return;
    ScriptObject* holder = start.first;
    if (LiveEntryObject(e->Next()) != holder || TargetObject(player, target) != holder) return;
    TimelineRead& r = TimelineReadSlot(record);
    r = {record,
         name.word,
         player->runningVersion,
         static_cast<uint8_t>((start.kind & kExactPath) != 0),
         e,
         locals,
         locals->shape,
         holder,
         holder->shape,
         0,
         0,
         player->currentContext,
         PropertyAttributeEpoch(),
         nullptr,
         0,
         true};
}

ScriptProperty* RecallTimelineStore(CorePlayer* player, const uint8_t* record, Timeline* target, ScriptValue name) {
    ScriptProperty* entry = RecallTimelineRead(player, record, target, name);
    if (entry == nullptr) return nullptr;
    const TimelineRead& r = TimelineReadSlot(record);
    // The chain is the frame's locals, the holder and one more object, all alive. All three were open
    // when the store was kept: objects that kept their shapes under the same sandbox (compared above for
    // the first two) are as open now.
    const ScopeEntry* last = r.after != nullptr ? r.chain->Next()->Next() : nullptr;
    if (last == nullptr || last->Next() != nullptr) return nullptr;
    const ScriptObject* after = LiveEntryObject(last);
    if (after == nullptr || after != r.after || after->shape != r.afterShape) return nullptr;
    return entry;
}

void KeepTimelineRead(CorePlayer* player, const uint8_t* record, Timeline* target, ScriptValue name,
                      const LookupPath* path, bool store) {
    const ScriptFrame* frame = player->topFrame;
    if (path == nullptr || frame == nullptr || frame->kind != ScriptFrame::kQueued || frame->localsInFrame != 0 ||
        frame->version4)
        return;
    // Only the path of one object, the clip's own, found right past the locals, with no version mark.
    if (path->count != 1 || !(path->kind & kPastLocalsPath) || path->markedVersion != 0) return;
    const ScopeEntry* e = frame->scopeChain.get();
    const ScriptObject* locals = frame->locals.get();
    if (e == nullptr || locals == nullptr || LiveEntryObject(e) != locals || e->Next() == nullptr) return;
    const ScriptObject* holder = path->objects[0];
    if (LiveEntryObject(e->Next()) != holder || TargetObject(player, target) != holder) return;
    if (holder->shape != path->shapes[0]) return;
    const ScriptObject* after = nullptr;
    if (store) {
        const ScopeEntry* last = e->Next()->Next();
        if (last == nullptr || last->Next() != nullptr) return;
        after = LiveEntryObject(last);
        if (after == nullptr || !Open(player, after) || !Open(player, holder) || !Open(player, locals)) return;
    }
    TimelineRead& r = TimelineReadSlot(record);
    r = {record,
         name.word,
         path->version,
         static_cast<uint8_t>((path->kind & kExactPath) != 0),
         e,
         locals,
         locals->shape,
         holder,
         holder->shape,
         path->slot,
         path->slotName,
         path->context,
         path->attributes,
         after,
         after != nullptr ? after->shape : 0,
         false};
}

bool IsOpenToRunningCode(const CorePlayer* player, const ScriptObject* o) { return Open(player, o); }

bool RecallChildVariable(CorePlayer* player, Timeline* timeline, ScriptValue name, ScriptValue* out,
                         ScriptObject** scope) {
    // Names with a path or '_' first take the general read, as do frames keeping their locals.
    if (!player->scriptFastPaths || !RememberableName(name)) return false;
    if (player->topFrame != nullptr && player->topFrame->localsInFrame != 0) return false;
    VariableStart start;
    if (!StartVariablePath(player, name, &start)) return false;
    // The chain's object must be the one of the clip the code runs for: code under a changed target
    // sees that target in place of a scope object, which the general read decides.
    if (timeline == nullptr) timeline = player->rootLevel;
    if (timeline == nullptr || timeline->GetRootObject() != start.first) return false;
    if (!ReadChildOfClipInPlace(player, start.first, name, (start.kind & kExactPath) != 0, out)) return false;
    if (scope != nullptr) *scope = start.first;
    return true;
}

// ---- call sites ----

ScriptObject* RecallCalleeOnAnotherReceiver(CorePlayer* player, const CallSite& site, const uint8_t* record,
                                            ScriptObject* receiver, ScriptValue name) {
    const LookupPath& path = site.path;
    if (site.site != record || site.method != 1 || path.count < 2 || path.name != name.word) return nullptr;
    bool caseRule = CaseRule(player);
    if (path.kind != MemberKind(caseRule, caseRule) || !SameCircumstances(player, path)) return nullptr;
    if (!caseRule && player->topFrame != nullptr && player->topFrame->version4) return nullptr;
    // The receiver's step, as TraceChain takes it: a plain open object lacking the name, whose next
    // object is the path's second (which therefore lives).
    if ((receiver->flags & (kObjectIsSuper | kObjectHasResolve)) || receiver->GetTimeline() != nullptr ||
        !Open(player, receiver))
        return nullptr;
    ScriptObject* next = caseRule ? receiver->protoLink.get() : receiver->GetProto();
    if (next != path.objects[1]) return nullptr;
    if ((caseRule ? receiver->FindPropertyExact(name) : receiver->FindPropertyByRule(name)) != nullptr) return nullptr;
    // The rest of the path by shapes, as HolderEntry reads it from its second object.
    const int last = path.count - 1;
    for (int i = 1; i < last; ++i) {
        const ScriptObject* o = path.objects[i];
        if (o->shape != path.shapes[i] || (o->flags & kObjectHasResolve)) return nullptr;
    }
    const ScriptObject* holder = path.objects[last];
    if (holder->shape != path.shapes[last] || path.slot >= holder->used) return nullptr;
    const ScriptProperty* entry = &holder->Table()[path.slot];
    if (entry->NamePointer() != path.slotName || entry->value.word != site.functionWord) return nullptr;
    ScriptObject* f = static_cast<ScriptObject*>(WordToPointer(site.functionWord & ~7u));
    return f->shape == site.functionShape ? f : nullptr;
}

namespace {

// What the record called the last time, when the read along its path would find it again. Inlined
// into both recalls: the script call's runs once a call. kSiteAsked: the caller has compared the
// site's record and remembered name already.
template <bool kSiteAsked = false>
[[gnu::always_inline]] inline ScriptObject* RecallCalleeInPlace(CorePlayer* player, const CallSite& site,
                                                              const uint8_t* record, ScriptObject* receiver,
                                                              Timeline* target, ScriptValue name, ScriptObject** scope) {
    if ((!kSiteAsked && site.site != record) || site.method != (receiver != nullptr)) return nullptr;
    ScriptProperty* entry;
    if (receiver != nullptr) {
        // Another receiver at the same record (one record, many receivers), or the same one whose own
        // entries changed, is recalled from the path's second object on.
        bool caseRule = CaseRule(player);
        if (site.path.start != receiver) {
            if (receiver->GetTimeline() == nullptr)
                return RecallCalleeOnAnotherReceiver(player, site, record, receiver, name);
            // A clip passes the read on to its class when it has no entry and no child of the name,
            // which is asked again at every call: the path then starts at the clip's prototype.
            ScriptObject* next = ClipReadGoesOnTo(player, receiver, name, caseRule);
            if (next == nullptr || next != site.path.start) return nullptr;
            entry = FollowMemberPath<kSiteAsked>(player, site.path, next, name, caseRule, caseRule, nullptr);
        } else {
            entry = FollowMemberPath<kSiteAsked>(player, site.path, receiver, name, caseRule, caseRule, nullptr);
            if (entry == nullptr) return RecallCalleeOnAnotherReceiver(player, site, record, receiver, name);
        }
    } else {
        // A frame keeping its locals may have to build them before the read: RecallVariableEntry does.
        if (player->topFrame != nullptr && player->topFrame->localsInFrame != 0) return nullptr;
        VariableStart start;
        if (!StartVariablePath(player, name, &start)) return nullptr;
        entry = FollowVariablePath<kSiteAsked>(player, site.path, start, name, target, scope);
    }
    // A redefinition stores another function in the same entry: no shape tells it, the word does.
    if (entry == nullptr || entry->value.word != site.functionWord) return nullptr;
    // The entry holds the function, so it lives; its shape tells it from an object made where one
    // lay before.
    ScriptObject* f = static_cast<ScriptObject*>(WordToPointer(site.functionWord & ~7u));
    if (f->shape != site.functionShape) return nullptr;
    return f;
}

}  // namespace

ScriptFunction* CorePlayer::RecallCallSite(const CallSite& site, const uint8_t* record, ScriptObject* receiver,
                                           Timeline* target, ScriptValue name, ScriptObject** scope) {
    ScriptObject* f = RecallCalleeInPlace(this, site, record, receiver, target, name, scope);
    // A native handler set on the callee since makes it no script function to call here.
    if (f == nullptr || f->Extension()->nativeDispatcher != nullptr) return nullptr;
    return static_cast<ScriptFunction*>(f);
}

// The call of a known callee (CorePlayer.h), here so that the recall runs in place.
int CorePlayer::EnterKnownCallee(Timeline* target, bool method, ScriptValue name, uint32_t countWord,
                                 uint32_t objectWord, uint32_t onStack, CallSite& site, const uint8_t* record,
                                 bool listBody) {
    // The remembered name is one that passed CallPlainFunction's checks of a name when the site learned.
    if (site.plainVersion == 0 || site.site != record || site.path.name != name.word) return -1;
    uint32_t depth = operands_->Count();
    if (depth < onStack || scriptAbort) return 0;
    if ((countWord & 7) != ScriptValue::kTagInteger) return 0;
    if (frameDepth >= scriptRecursionLimit || nativeNesting >= scriptRecursionLimit) return 0;
    ScriptObject* receiver = nullptr;
    if (method) {
        receiver = ObjectOfWordInPlace(objectWord);
        if (receiver == nullptr) return 0;
        if ((objectWord & 7) == ScriptValue::kTagClip && !IsOpenToRunningCode(this, receiver)) return 0;
        // The path's first object met before as standing for no clip still stands for none: the recall
        // below tells it from another object made where it lay (by its shape).
        if (receiver != site.path.start || !site.startStandsForNoClip) {
            if (Timeline* clip = receiver->GetTimeline()) {
                target = clip;
            } else if (receiver == site.path.start) {
                site.startStandsForNoClip = 1;
            }
        }
    }
    // RecallCallSite, in place.
    ScriptObject* known = RecallCalleeInPlace<true>(this, site, record, receiver, target, name, &receiver);
    if (known == nullptr || known->Extension()->nativeDispatcher != nullptr) return -1;
    ScriptFunction* script = static_cast<ScriptFunction*>(known);
    if (site.misses != 0) site.misses = 0;
    // The sandbox is no fact of the callee alone: asked at every call.
    SecurityContext* context = currentContext;
    if (context == nullptr || script->GetSecurityContext() != context) return 0;
    // Facts of the callee, read again at no cost: a site whose memory went stale in some way not foreseen
    // still only calls what the long way would call as plain.
    const ScriptFunction::PlainCall& shape = script->Plain();
    const int version = script->version;
    // A callee keeping its locals in the frame has its own entry (PlainFrames.h).
    if (!shape.plain || version < 6) [[unlikely]]
        return shape.inFrame ? frames::EnterOlderCalleeInPlace(this, script, site, receiver, method, name, target,
                                                                countWord, depth, onStack, listBody)
                             : -1;
    const bool preloadThis = (shape.flags & frames::kPreloadsThis) != 0;
    if (preloadThis && receiver != nullptr && (receiver->flags & kObjectIsSuper)) return 0;

    const int32_t argc = frames::CallArgumentCount(countWord, depth, onStack);
    // The frame's clip, as the long way finds it from version 6 on.
    Timeline* frameTarget = target;
    ScopeEntry* captured = script->capturedScope.get();
    if (captured != nullptr && !captured->clipFree) {
        ScriptObject* clipObject = captured->FindTargetClip();
        if (clipObject != nullptr && clipObject->GetTimeline() != nullptr) frameTarget = clipObject->GetTimeline();
    }
    ScriptValue self;
    if (preloadThis && receiver != nullptr) self.SetObject(receiver);
    ScriptFrame* frame = nullptr;
    if (static_cast<uint32_t>(argc) + shape.registerCount <= ScriptFrame::kInlineSlots && frameStack != nullptr)
        [[likely]] {
        if (ScriptFrame* record = listBody ? frameStack->Take() : frameStack->TakeLight()) {
            // A bare call (the decoded form's) writes only the few words of a light record: 2 tells it.
            if (!listBody) return frames::PushLightRecord(this, record, script, self, argc, onStack, frameTarget), 2;
            frame = frames::PushStackRecord(this, record, script, version, self, argc, onStack);
        }
    }
    if (frame == nullptr) frame = frames::PushRegisterFrame(this, script, version, self, argc, onStack);
    if (frame == nullptr) return 0;
    ActionBlock* block = &frame->callBlock;
    block->Set(script->Code() + shape.bodyOffset, shape.bodyLength,
               script->DefinitionWord() + static_cast<uintptr_t>(shape.bodyOffset), context->IsCopy() ? 1 : 0,
               frameTarget, -1, context, 1);
    if (listBody) frame->ownList.Append(block);
    return 1;
}

ScriptObject* CorePlayer::RecallCallee(const CallSite& site, const uint8_t* record, ScriptObject* receiver,
                                       Timeline* target, ScriptValue name, ScriptObject** scope) {
    return RecallCalleeInPlace(this, site, record, receiver, target, name, scope);
}

ScriptObject* RecallCalleeFrom(CorePlayer* player, const CallSite& site, ScriptObject* start, ScriptValue name) {
    bool caseRule = CaseRule(player);
    ScriptProperty* entry = FollowMemberPath(player, site.path, start, name, caseRule, caseRule, nullptr);
    if (entry == nullptr || entry->value.word != site.functionWord) return nullptr;
    ScriptObject* f = static_cast<ScriptObject*>(WordToPointer(site.functionWord & ~7u));
    return f->shape == site.functionShape ? f : nullptr;
}

ScriptObject* CorePlayer::LackingOnCallSite(const CallSite& site, ScriptObject* receiver, ScriptValue name) {
    ScriptObject* lacking = nullptr;
    bool caseRule = CaseRule(this);
    if (site.path.start != receiver && receiver->GetTimeline() != nullptr) {
        // Recalled through a clip: the clip lacked the name before the path's first object.
        ScriptObject* next = ClipReadGoesOnTo(this, receiver, name, caseRule);
        if (next == nullptr || next != site.path.start ||
            FollowMemberPath(this, site.path, next, name, caseRule, caseRule, &lacking) == nullptr ||
            CurrentVersion() < 7)
            return nullptr;
        return site.path.count >= 2 ? lacking : receiver;
    }
    if (FollowMemberPath(this, site.path, receiver, name, caseRule, caseRule, &lacking) != nullptr) return lacking;
    // Recalled for another receiver: the path stands for it from its second object on, and the
    // receiver itself is the first that lacked the name.
    if (RecallCalleeOnAnotherReceiver(this, site, site.site, receiver, name) == nullptr || CurrentVersion() < 7)
        return nullptr;
    int before = site.path.count - 2;
    return before == 0 ? receiver : site.path.objects[before];
}

}  // namespace tvx
