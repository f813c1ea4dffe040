// Members and variables as scripts see them: reads along prototype chains with the super reference,
// the version marks, clip children and special names, getters and __resolve; variable reads, writes
// and deletes along the scope chain.
#include <cstring>

#include "core/MemoryHeap.h"
#include "core/NumberText.h"
#include "core/ScriptString.h"
#include "net/UrlHelpers.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/MovieStream.h"
#include "player/Timeline.h"
#include "script/ClipObject.h"
#include "script/LookupPaths.h"
#include "script/RememberedStores.h"
#include "script/ScopeEntry.h"
#include "script/ScriptFrame.h"
#include "script/ScriptObject.h"
#include "script/WatchRecord.h"

namespace tvx {

namespace {


// The strict comparison is one of identity: it drops the low three bits of both resolved words and
// compares the rest, so it suits interned names, where equal spellings share one string. The other
// branch leaves case to NamesEqual.
bool SameName(ScriptValue a, ScriptValue b, bool strict) {
    if (strict) return (a.ResolvedWord() & ~7u) == (b.ResolvedWord() & ~7u);
    return NamesEqual(a, b);
}

// Whether a property's version marks hide it from the running code; the strict read only knows the
// version-8 mark.
bool HiddenFrom(const ScriptProperty* p, int running, bool strict) {
    // A hidden property counts as absent, so the caller's walk goes on to the prototypes. With
    // version 6 running, a kVisibleFrom7 mark hides a property from the ordinary read but not from
    // the strict one; a kVisibleFrom8 mark hides it from both.
    uint16_t f = p->GetFlags();
    if (!(f & (kVisibleFrom6 | kVisibleFrom7 | kVisibleFrom8 | kVisibleBelow6))) return false;
    if ((f & kVisibleFrom8) && running < 8) return true;
    if (strict) return false;
    if ((f & kVisibleFrom6) && running < 6) return true;
    if ((f & kVisibleFrom7) && running < 7) return true;
    if ((f & kVisibleBelow6) && running >= 6) return true;
    return false;
}

// A clip's object becomes a clip reference, any other an object value; null gives undefined.
ScriptValue ObjectValue(ScriptObject* o) {
    ScriptValue v;
    v.SetObject(o);
    return v;
}

// The instance above a clip's and that instance's script object; null at the top.
ScriptObject* ParentObject(Timeline* t) {
    DisplayObject* parent = t->owner != nullptr ? t->owner->parent : nullptr;
    return parent != nullptr && parent->timeline != nullptr ? parent->timeline->GetRootObject() : nullptr;
}

// The top of a clip's chain of parents.
ScriptObject* RootObject(Timeline* t) {
    DisplayObject* d = t->owner;
    if (d == nullptr) return t->GetRootObject();
    // The climb stops below a parent without a timeline, so only the starting owner can lack one
    // when the loop ends. The count of 4096 keeps a damaged parent chain from looping for ever.
    for (int n = 0; d->parent != nullptr && d->parent->timeline != nullptr && n < 4096; ++n) d = d->parent;
    return d->timeline != nullptr ? d->timeline->GetRootObject() : nullptr;
}

}  // namespace

// ---- member reads ----

bool CorePlayer::ReadMember(ScriptObject* object, ScriptValue name, ScriptValue* out, int memberFlags,
                            ScriptObject** holder, bool strict) {
    // False means not found. In that case out may be untouched, or undefined where access was
    // refused, so callers must not rely on its old value surviving a failed read.
    if (object == nullptr) return false;
    name = ScriptValue(name.ResolvedWord());
    if (!name.IsString()) return false;
    // The lookups below compare interned names, so a string built at run time is interned first; a
    // name that still is not interned afterwards cannot be looked up.
    if (!name.IsInternedString()) {
        ScriptValue interned;
        ValueToName(&interned, name);
        name = interned;
        if (!name.IsInternedString()) return false;
    }
    // The boot changes the shapes it reads at every step and its level goes once it has run: a path
    // remembered there is never recalled (a third of its reads' cost went to remembering).
    bool remember = scriptFastPaths && !buildingGlobals;
    if (remember) {
        ScriptObject* watchedHolder = nullptr;
        if (ScriptProperty* p = RecallMemberRead(object, name, strict, holder, &watchedHolder)) {
            // A getter (or a watched value) is delivered as the walk below delivers it, on the receiver.
            if (watchedHolder != nullptr) return DeliverProperty(watchedHolder, p, object, name, out);
            *out = ScriptValue(p->value.ResolvedWord());
            return true;
        }
    }
    // Without a frame, or with a frame that states no version, the version marks are judged as for
    // version 8.
    int running = topFrame != nullptr && topFrame->version != 0 ? topFrame->version : 8;
    // Under the version 4 rules only the first object's own table is searched: no clip names, no
    // prototypes. A strict read ignores these rules.
    bool version4 = !strict && UsesVersion4Rules();
    const StandardNames& sn = names_.Standard();

    // A super reference reads from n + 1 prototypes above the object at the end of its n links.
    ScriptObject* receiver = object;
    int links = 0;
    while ((receiver->flags & kObjectIsSuper) && links < kMaxProtoSteps) {
        ScriptObject* inner = receiver->GetInnerObject();
        if (inner == nullptr) break;
        receiver = inner;
        ++links;
    }
    ScriptObject* o = receiver;
    // This takes links + 1 prototype steps, and none for a plain object. With one super link, i
    // runs over 0 and 1, so the search starts at the second prototype; a chain that is too short
    // means not found.
    for (int i = 0; links > 0 && i <= links; ++i) {
        o = strict ? o->protoLink.get() : o->GetProto();
        if (o == nullptr) return false;
    }

    // The last accessible object searched without a hit. For a chain A, B, C with the name on C,
    // *holder becomes B, the object just below the one that has the property; a hit on the first
    // object leaves *holder alone.
    ScriptObject* lacking = nullptr;
    ScriptObject* resolver = nullptr;
    int steps = 0;
    while (o != nullptr) {
        // Access is asked for each object, since a chain can lead into another movie. A refused
        // object's own table and children are not searched, but a refused clip still answers for
        // its global, root and level names before the walk ends.
        bool accessible = MayAccessObject(o, 1);
        if (accessible) {
            ScriptProperty* p = strict ? o->FindPropertyExact(name) : o->FindPropertyByRule(name);
            if (p != nullptr && !HiddenFrom(p, running, strict)) {
                if (holder != nullptr && lacking != nullptr && CurrentVersion() >= 7) *holder = lacking;
                bool delivered = DeliverProperty(o, p, receiver, name, out);
                // Remembered only after delivery, because a getter may have set scriptAbort. Reads
                // through super are left out, since their search does not start at the receiver.
                if (remember && links == 0 && !scriptAbort) RememberMemberPath(receiver, name, strict, true);
                return delivered;
            }
            lacking = o;
        }
        Timeline* clip = version4 ? nullptr : o->GetTimeline();
        // Reached only when the clip's own table has no visible property of this name, so a member
        // set by script wins over a child or a built-in property of the same name.
        if (clip != nullptr) {
            // A hit further up the chain must not be remembered: this clip's children are asked
            // before its prototypes, and a child of that name may appear later.
            remember = false;
            const uint16_t* text = name.GetWideText();
            if (text != nullptr && text[0] == '_') {
                // The ordinary read knows this name from version 6 on; below that it falls through
                // and is treated like any other name. The strict read accepts it under every
                // version.
                if (SameName(name, sn.global, strict) && (strict || running >= 6)) {
                    *out = ObjectValue(GetGlobalObject(true));
                    return true;
                }
                if (SameName(name, sn.parent, strict)) {
                    if (!accessible) {
                        out->SetUndefined();
                        return false;
                    }
                    *out = ObjectValue(ParentObject(clip));
                    // At the top of the chain the parent is null, which ObjectValue turns into
                    // undefined. The read still counts as found, so no prototype is asked.
                    return true;
                }
                if (SameName(name, sn.root, strict)) {
                    *out = ObjectValue(RootObject(clip));
                    return true;
                }
                // A negative result means the name is not a level name and the search goes on.
                // Once it is one, the read ends here: a reserved or empty level gives false
                // without trying prototypes or the resolver.
                int32_t level = ParseLevelNameWide(text, false, IsLookupCaseSensitive());
                if (level >= 0) {
                    if (level >= kFirstReservedLevel) return false;
                    MovieStream* stream = FindDisplayedLevel(level);
                    if (stream == nullptr || stream->GetRootObject() == nullptr) return false;
                    *out = ObjectValue(stream->GetRootObject());
                    return true;
                }
            }
            if (clip->owner != nullptr) {
                // A no from MayHaveChildNamed spares the walk over the siblings; a yes still has
                // to be confirmed by comparing names.
                if (accessible && clip->owner->MayHaveChildNamed(name)) {
                    for (DisplayObject* d = clip->owner->firstChild; d != nullptr; d = d->nextSibling) {
                        if (!d->name.IsInternedString() || !SameName(d->name, name, strict)) continue;
                        // A matching child without a script object is passed over, so a later
                        // sibling of the same name can still answer.
                        if (d->timeline != nullptr && d->timeline->GetRootObject() != nullptr) {
                            *out = ObjectValue(d->timeline->GetRootObject());
                            return true;
                        }
                    }
                }
                if (text != nullptr && text[0] == '_') {
                    // The number is one above the property's index: 1 stands for index 0, and 0 or
                    // less for no such property. If GetClipProperty fails, the walk continues with
                    // the prototypes.
                    int32_t number = ClipPropertyNumber(name);
                    if (number > 0 && GetClipProperty(clip, number - 1, out)) return true;
                }
            }
        }
        if (version4) return false;
        if (!accessible) {
            out->SetUndefined();
            return false;
        }
        // The nearest usable resolver is only noted here and called after the whole chain has
        // missed, so a real property further up still wins over it. Bit 1 of memberFlags is the
        // caller's request for this.
        if ((memberFlags & 1) && resolver == nullptr && (o->flags & kObjectHasResolve)) {
            ScriptProperty* r = strict ? o->FindPropertyExact(sn.resolve) : o->FindPropertyByRule(sn.resolve);
            if (r != nullptr) resolver = r->value.GetObjectPointer();
        }
        ScriptObject* next = strict ? o->protoLink.get() : o->GetProto();
        if (next == nullptr && o->GetTimeline() != nullptr) {
            // A clip's object takes its class when first asked for a prototype.
            AttachClassByName(o, "MovieClip", false);
            next = strict ? o->protoLink.get() : o->GetProto();
        }
        // Answered from the link just read, and only after the object's own table, so an own
        // property of that name comes first. When there is no next object, the walk simply ends.
        if (!strict && running >= 6 && next != nullptr && SameName(name, sn.proto, false)) {
            *out = ObjectValue(next);
            return true;
        }
        o = next;
        // A prototype chain made circular by script would never end by itself. Reaching the limit
        // sets scriptAbort, which also keeps the resolver below from being called.
        if (++steps >= kMaxProtoSteps) {
            scriptAbort = true;
            return false;
        }
    }
    if (resolver != nullptr && !scriptAbort) {
        // The missing name is the call's single argument. Whatever the resolver returns, even
        // undefined, counts as a found member.
        PushValue(name);
        CallMethodAndRun(receiver, nullptr, ScriptValue(), 1, 0, resolver, 0, 0);
        PopValue(out);
        return true;
    }
    return false;
}

// It returns true in every case, so a getter that yields undefined still stops the caller's
// search. The holder owns the property and its watch record, while the receiver is the object the
// getter runs on.
bool CorePlayer::DeliverProperty(ScriptObject* holder, ScriptProperty* p, ScriptObject* receiver,
                                 ScriptValue name, ScriptValue* out) {
    if (p->IsWatched()) {
        WatchRecord* record = holder->FindWatch(name);
        // When the record refuses entry, or has no getter, the stored value is delivered instead
        // of a call; a getter that reads its own property can thus get the raw value.
        if (record != nullptr && !record->getter.IsUndefined() && record->MayEnter()) {
            if (ScriptObject* getter = record->getter.GetObjectPointer()) {
                // Kept in a local so that Enter and Leave are given the same version.
                int version = CurrentVersion();
                const int32_t depth = OperandCount();
                record->Enter(version);
                CallMethodAndRun(receiver, nullptr, ScriptValue(), 0, 0, getter, 0, 0);
                record->Leave(version);
                // The call leaves its result on top (undefined under the abort); below is the caller's.
                if (OperandCount() > depth) {
                    PopValue(out);
                } else {
                    out->SetUndefined();
                }
                return true;
            }
        }
    }
    *out = ScriptValue(p->value.ResolvedWord());
    return true;
}

bool CorePlayer::GetMember(ScriptObject* object, ScriptValue name, ScriptValue* out, int memberFlags,
                           ScriptObject** holder) {
    return ReadMember(object, name, out, memberFlags, holder, false);
}

bool CorePlayer::GetMemberStrict(ScriptObject* object, ScriptValue name, ScriptValue* out, int memberFlags,
                                 ScriptObject** holder) {
    return ReadMember(object, name, out, memberFlags, holder, true);
}

bool CorePlayer::GetMemberByCaseRule(ScriptObject* object, ScriptValue name, ScriptValue* out, int memberFlags,
                                     ScriptObject** holder) {
    // The flag changes more than case: a strict read also ignores the version 6 and 7 marks and
    // the version 4 rules.
    return ReadMember(object, name, out, memberFlags, holder, IsLookupCaseSensitive());
}

bool CorePlayer::GetMemberByName(ScriptObject* object, const char* text, ScriptValue* out, int memberFlags,
                                 ScriptObject** holder) {
    ScriptValue name;
    InternName(&name, text);
    return GetMember(object, name, out, memberFlags, holder);
}

// ---- scope lists ----

int CorePlayer::BuildScopeChain(Timeline* timeline, ScriptObject** list) {
    // The list runs from the innermost scope outwards and ends with a null that the returned count
    // leaves out, so callers must provide kMaxScopeObjects + 1 slots.
    if (timeline == nullptr) timeline = rootLevel;
    ScriptObject* clipObject = timeline != nullptr ? timeline->GetRootObject() : nullptr;
    int n = 0;
    ScriptFrame* frame = topFrame;
    // Tested before the scope chain, so version 4 code sees nothing but its clip, with no global
    // object behind it.
    if (frame != nullptr && frame->version4) {
        if (clipObject != nullptr) list[n++] = clipObject;
    } else if (frame != nullptr && frame->scopeChain) {
        // Entries without an object take no slot. For a resulting list of locals, clip and global
        // object, n is 3 and the slot a changed target may replace is n - 2, that is 1.
        for (ScopeEntry* e = frame->scopeChain.get(); e != nullptr && n < kMaxScopeObjects; e = e->Next()) {
            if (ScriptObject* o = e->GetObject()) list[n++] = o;
        }
        // Code running under a changed target sees that target where the defining clip stood.
        if (n >= 3 && clipObject != nullptr && list[n - 2] != clipObject && timeline->levelNumber != CorePlayer::kClassMovieLevel)
            list[n - 2] = clipObject;
    } else {
        if (clipObject != nullptr) list[n++] = clipObject;
        if (ScriptObject* global = GetGlobalObject(true)) list[n++] = global;
    }
    list[n] = nullptr;
    return n;
}

bool CorePlayer::GetVariable(Timeline* timeline, ScriptValue name, ScriptValue* out, ScriptObject** scope,
                             int memberFlags) {
    name = ScriptValue(name.ResolvedWord());
    if (!name.IsInternedString()) {
        ScriptValue interned;
        ValueToName(&interned, name);
        name = interned;
        if (!name.IsInternedString()) return false;
    }
    // This comes before the remembered entry and the scope list are consulted, so that locals kept
    // in the frame are dealt with first. The store and the delete below keep the same order.
    if (topFrame != nullptr && topFrame->localsInFrame != 0) SettleFrameLocalsFor(name);
    // A caller that has already tried the remembered entry sets kVariableRecallTried to avoid a
    // second attempt. The bit is cleared afterwards because the remaining flags are handed on to
    // ReadMember.
    if (scriptFastPaths && !(memberFlags & kVariableRecallTried)) {
        if (ScriptProperty* p = RecallVariableEntry(timeline, name, scope)) {
            *out = ScriptValue(p->value.ResolvedWord());
            return true;
        }
        // A child clip read by its name in the code of its parent has no entry to remember.
        if (RecallChildVariable(this, timeline, name, out, scope)) return true;
    }
    memberFlags &= ~kVariableRecallTried;
    ScriptObject* list[kMaxScopeObjects + 1];
    int n = BuildScopeChain(timeline, list);
    bool strict = IsLookupCaseSensitive();
    const char* text = NameText(name);
    const char* separator = text != nullptr ? FindLastPathSeparator(text) : nullptr;
    if (separator == nullptr) {
        // A read whose misses met no clip may be remembered (never the boot's: see ReadMember).
        bool remember = scriptFastPaths && !buildingGlobals;
        for (int i = 0; i < n; ++i) {
            // Set before the read, so after a failed lookup *scope names the last object tried,
            // not one that has the variable.
            if (scope != nullptr) *scope = list[i];
            if (ReadMember(list[i], name, out, memberFlags, nullptr, strict)) {
                // A clip answers for names its own table lacks (its children, its properties): such a
                // read has no path to keep, and trying it at every read costs more than the read.
                ScriptObject* o = list[i];
                if (remember && !scriptAbort &&
                    (o->GetTimeline() == nullptr ||
                     (strict ? o->FindPropertyExact(name) : o->FindPropertyByRule(name)) != nullptr))
                    RememberVariablePath(list, n, name);
                return true;
            }
            // A getter or an endless prototype chain may have aborted the script; the outer scopes
            // must not be asked then.
            if (scriptAbort) return false;
            // Once a clip has missed, a hit further out is not remembered: a child added to that
            // clip later would have to answer first.
            if (list[i]->GetTimeline() != nullptr) remember = false;
        }
        return false;
    }
    // A separator at the very start leaves an empty path, which counts as not found.
    if (separator == text) return false;
    size_t pathLength = static_cast<size_t>(separator - text);
    char* path = static_cast<char*>(AllocateMemory(pathLength + 1));
    if (path == nullptr) return false;
    std::memcpy(path, text, pathLength);
    path[pathLength] = 0;
    ScriptValue variable;
    InternName(&variable, separator + 1);
    bool found = false;
    // The path is resolved afresh from each scope object, innermost first. A target that exists
    // but lacks the variable does not end the search; the next scope object gets its turn.
    for (int i = 0; i < n && !found && !scriptAbort; ++i) {
        ScriptObject* target = ResolveTarget(list[i], path, 0);
        if (target == nullptr) continue;
        if (scope != nullptr) *scope = target;
        found = ReadMember(target, variable, out, memberFlags, nullptr, strict);
    }
    FreeMemory(path);
    return found;
}

bool CorePlayer::MayScriptClip(Timeline* clip, int mode) {
    if (clip == nullptr) return true;
    ScriptObject* object = clip->GetRootObject();
    // A clip without a script object counts as accessible, as does a null clip. Matching security
    // contexts settle the question before the fuller check with the mode is made.
    if (object == nullptr) return true;
    if (currentContext != nullptr && object->GetSecurityContext() == currentContext) return true;
    return CanAccessObject(object, mode);
}

void CorePlayer::SetVariableByPath(Timeline* timeline, ScriptValue name, ScriptValue value) {
    name = ScriptValue(name.ResolvedWord());
    // Unlike a read or a delete, a store does not convert the name: one that is not interned is
    // dropped silently.
    if (!name.IsInternedString()) return;
    if (topFrame != nullptr && topFrame->localsInFrame != 0) SettleFrameLocalsFor(name);
    if (StoreIntoRememberedVariable(this, timeline, name, value)) return;
    ScriptObject* list[kMaxScopeObjects + 1];
    int n = BuildScopeChain(timeline, list);
    const char* text = NameText(name);
    const char* separator = text != nullptr ? FindLastPathSeparator(text) : nullptr;
    char* path = nullptr;
    if (separator != nullptr) {
        size_t pathLength = static_cast<size_t>(separator - text);
        path = static_cast<char*>(AllocateMemory(pathLength + 1));
        if (path == nullptr) return;
        std::memcpy(path, text, pathLength);
        path[pathLength] = 0;
        // From here on name is only the part after the last separator, and the loop looks for it
        // on the target that path leads to. A plain name leaves path null.
        InternName(&name, separator + 1);
    }
    for (int i = 0; i < n && !scriptAbort; ++i) {
        ScriptObject* o = list[i];
        if (path != nullptr) o = ResolveTarget(o, path, 0);
        if (o == nullptr || !MayAccessObject(o, 1)) continue;
        // A clip's built-in properties ("_x", "_alpha" ...) go to the clip itself.
        if (!UsesVersion4Rules() && o->GetTimeline() != nullptr) {
            int32_t index = BuiltInPropertyIndex(name);
            if (index >= 0) {
                SetClipPropertyByIndex(o->GetTimeline(), index, value);
                break;
            }
        }
        // The last two entries take the store even if they lack the name. With locals, clip and
        // global object, n is 3 and i = 1 qualifies, so a new variable lands on the clip; the
        // global object gets it only when the clip was skipped.
        bool last = i >= n - 2;
        if (last || o->FindPropertyByRule(name) != nullptr) {
            o->SetMember(name, value, 0);
            break;
        }
        // A setter on a prototype makes the store happen here, so that it runs.
        bool setter = false;
        // A plain property on a prototype does not claim the store; only one with a setter does.
        // Without this search the assignment would move on to an outer scope and the setter would
        // not run.
        int steps = 0;
        for (ScriptObject* p = o->GetProto(); p != nullptr; p = p->GetProto()) {
            if (++steps > kMaxProtoSteps) {
                // This leaves only the prototype loop; the scope loop then stops on its own
                // condition, with nothing stored.
                scriptAbort = true;
                break;
            }
            if (!(p->flags & kObjectHasAccessors) || p->FindPropertyByRule(name) == nullptr) continue;
            WatchRecord* record = p->FindWatch(name);
            if (record != nullptr && !record->setter.IsUndefined()) {
                setter = true;
                break;
            }
        }
        if (setter) {
            o->SetMember(name, value, 0);
            break;
        }
    }
    FreeMemory(path);
}

bool CorePlayer::DeleteVariable(Timeline* timeline, ScriptValue name) {
    name = ScriptValue(name.ResolvedWord());
    if (!name.IsInternedString()) {
        ScriptValue interned;
        ValueToName(&interned, name);
        name = interned;
        if (!name.IsInternedString()) return false;
    }
    ScriptObject* list[kMaxScopeObjects + 1];
    if (topFrame != nullptr && topFrame->localsInFrame != 0) SettleFrameLocalsFor(name);
    int n = BuildScopeChain(timeline, list);
    const char* text = NameText(name);
    const char* separator =
        text != nullptr ? FindLastPathSeparator(text) : nullptr;
    char* path = nullptr;
    if (separator != nullptr) {
        size_t pathLength = static_cast<size_t>(separator - text);
        path = static_cast<char*>(AllocateMemory(pathLength + 1));
        if (path == nullptr) return false;
        std::memcpy(path, text, pathLength);
        path[pathLength] = 0;
        InternName(&name, separator + 1);
    }
    bool result = false;
    for (int i = 0; i < n; ++i) {
        ScriptObject* o = path != nullptr ? ResolveTarget(list[i], path, 0) : list[i];
        // Only own tables are looked at, so an inherited property is not deleted through an object
        // that merely inherits it.
        if (o == nullptr || o->FindPropertyByRule(name) == nullptr) continue;
        // The first object that has the name decides the result. If it refuses the deletion, outer
        // scopes are not tried, and a variable of the same name further out stays in place.
        result = o->DeleteProperty(name);
        break;
    }
    FreeMemory(path);
    return result;
}

}  // namespace tvx
