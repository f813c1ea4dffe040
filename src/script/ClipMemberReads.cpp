#include "script/ClipMemberReads.h"

#include "player/ChildListEpoch.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/Timeline.h"
#include "script/ClipObject.h"
#include "script/ClipRef.h"
#include "script/LookupPaths.h"
#include "script/ScriptFrame.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

bool SameName(ScriptValue a, ScriptValue b, bool strict) {
    if (strict) return (a.ResolvedWord() & ~7u) == (b.ResolvedWord() & ~7u);
    return NamesEqual(a, b);
}

// The placed clip the object stands for, when the general read of name would look at the clip with
// nothing before it: the object is open, lacks the name itself, and the version-4 rules are off.
Timeline* BareClip(CorePlayer* player, ScriptObject* object, ScriptValue name, bool strict) {
    Timeline* clip = object->GetTimeline();
    if (clip == nullptr || clip->owner == nullptr) return nullptr;
    if (!strict && player->topFrame != nullptr && player->topFrame->version4) return nullptr;
    if (!IsOpenToRunningCode(player, object)) return nullptr;
    if ((strict ? object->FindPropertyExact(name) : object->FindPropertyByRule(name)) != nullptr)
        return nullptr;
    return clip;
}

// Whether no child of the clip carries the name the general read compares.
bool LacksChildNamed(DisplayObject* owner, ScriptValue name, bool strict) {
    if (!owner->MayHaveChildNamed(name)) return true;
    for (DisplayObject* d = owner->firstChild; d != nullptr; d = d->nextSibling) {
        if (d->name.IsInternedString() && SameName(d->name, name, strict)) return false;
    }
    return true;
}

// What the name is to a clip, as the general read tells it: _parent, a built-in property, an ordinary
// name (a child may carry it), or 0 for any other (_global, _root and levels are left to the general
// read, as are children of names with '_' first).
int8_t ClipNameKind(CorePlayer* player, ScriptValue name, bool strict) {
    const uint16_t* text = name.GetWideText();
    if (text == nullptr || text[0] == 0) return 0;
    if (text[0] != '_') return kChildRead;
    const StandardNames& sn = player->Names().Standard();
    if (SameName(name, sn.global, strict) || SameName(name, sn.root, strict)) return 0;
    if (SameName(name, sn.parent, strict)) return kParentRead;
    const int32_t number = player->ClipPropertyNumber(name);
    return number > 0 && number < 128 ? static_cast<int8_t>(number) : 0;
}

// The child clip a read of an ordinary name finds on the clip, as the general read finds it: the first
// child carrying the name that stands for a timeline with its object. Remembered for the next read, and
// so is finding none (a member of the clip's class read through it, or a variable of its own).
bool ReadChildInPlace(CorePlayer* player, ClipMemberRead* kept, ScriptObject* object, ScriptValue name, bool strict,
                      ScriptValue* out) {
    if (kept->clip == object && object->shape == kept->shape && kept->epoch == ChildListEpoch() &&
        kept->context == player->currentContext && player->canAccessHook == nullptr &&
        (strict || player->topFrame == nullptr || !player->topFrame->version4)) {
        if (kept->child == nullptr) return false;
        // Its timeline is read afresh: a movie loaded into the child replaces it without moving the epoch.
        Timeline* timeline = kept->child->timeline;
        ScriptObject* found = timeline != nullptr ? timeline->GetRootObject() : nullptr;
        if (found != nullptr) {
            out->SetObject(found);
            return true;
        }
    }
    kept->clip = object;
    kept->shape = object->shape;
    kept->epoch = ChildListEpoch();
    kept->context = player->currentContext;
    kept->child = nullptr;
    Timeline* clip = BareClip(player, object, name, strict);
    if (clip == nullptr || !clip->owner->MayHaveChildNamed(name)) return false;
    for (DisplayObject* d = clip->owner->firstChild; d != nullptr; d = d->nextSibling) {
        if (!d->name.IsInternedString() || !SameName(d->name, name, strict)) continue;
        ScriptObject* found = d->timeline != nullptr ? d->timeline->GetRootObject() : nullptr;
        if (found == nullptr) continue;
        kept->child = d;
        out->SetObject(found);
        return true;
    }
    return false;
}

}  // namespace

ScriptObject* ObjectOfWordInPlace(uint32_t word) {
    if ((word & ~7u) == 0) return nullptr;
    if ((word & 7) == ScriptValue::kTagObject) return static_cast<ScriptObject*>(WordToPointer(word & ~7u));
    if ((word & 7) != ScriptValue::kTagClip) return nullptr;
    const CollectorWeakRef* weak = static_cast<const ClipRef*>(WordToPointer(word & ~7u))->weak;
    return weak != nullptr ? static_cast<ScriptObject*>(weak->Target()) : nullptr;
}

bool ReadClipMemberInPlace(CorePlayer* player, ClipMemberRead* kept, ScriptObject* object, ScriptValue name,
                           bool strict, ScriptValue* out) {
    if (!player->scriptFastPaths || !name.IsInternedString()) return false;
    if (kept->name != name.word || kept->strict != strict) {
        kept->property = ClipNameKind(player, name, strict);
        kept->name = name.word;
        kept->strict = strict;
        kept->clip = nullptr;  // what was found (or not) was for another name
        kept->child = nullptr;
    }
    if (kept->property == 0) return false;
    if (kept->property == kChildRead) return ReadChildInPlace(player, kept, object, name, strict, out);
    Timeline* clip = object->GetTimeline();
    // The clip this read passed last: it kept its shape (no entry of the name, same sandbox), no clip
    // changed its children, and the running sandbox is the one it was open to as its own.
    const bool again = kept->clip == object && object->shape == kept->shape && kept->epoch == ChildListEpoch() &&
                       kept->context == player->currentContext && player->canAccessHook == nullptr &&
                       (strict || player->topFrame == nullptr || !player->topFrame->version4) &&
                       clip != nullptr && clip->owner != nullptr;
    if (!again) {
        kept->clip = nullptr;
        clip = BareClip(player, object, name, strict);
        if (clip == nullptr) return false;
        if (kept->property != kParentRead && !LacksChildNamed(clip->owner, name, strict)) return false;
        if (player->canAccessHook == nullptr &&
            (player->currentContext == nullptr || object->GetSecurityContext() == player->currentContext)) {
            kept->clip = object;
            kept->shape = object->shape;
            kept->epoch = ChildListEpoch();
            kept->context = player->currentContext;
        }
    }
    DisplayObject* owner = clip->owner;
    if (kept->property == kParentRead) {
        DisplayObject* parent = owner->parent;
        ScriptObject* above =
            parent != nullptr && parent->timeline != nullptr ? parent->timeline->GetRootObject() : nullptr;
        out->SetObject(above);
        return true;
    }
    return player->GetClipProperty(clip, kept->property - 1, out);
}

bool ReadChildOfClipInPlace(CorePlayer* player, ScriptObject* object, ScriptValue name, bool strict,
                            ScriptValue* out) {
    constexpr uint32_t kSlots = 64;
    static thread_local ClipMemberRead reads[kSlots];
    const uintptr_t h = (reinterpret_cast<uintptr_t>(object) >> 4) ^ (name.word >> 3) * 0x9E3779B1u;
    return ReadClipMemberInPlace(player, &reads[(h ^ (h >> 13)) % kSlots], object, name, strict, out);
}

namespace {

// A clip's object found passing a read of the name on (open, no entry, no child of the name): true
// again while the object keeps its shape, no clip changed its children, and the object belongs to
// the running sandbox with no access hook (so it stays open).
struct PassingClip {
    const ScriptObject* object;
    uint64_t shape;
    uint64_t epoch;
    uint32_t name;
    uint8_t strict;
};
constexpr uint32_t kPassingSlots = 32;
thread_local PassingClip passingClips[kPassingSlots];

}  // namespace

ScriptObject* ClipReadGoesOnTo(CorePlayer* player, ScriptObject* object, ScriptValue name, bool strict) {
    if (!player->scriptFastPaths || !name.IsInternedString()) return nullptr;
    const bool keep = player->canAccessHook == nullptr && object->GetSecurityContext() == player->currentContext;
    const uintptr_t h = (reinterpret_cast<uintptr_t>(object) >> 4) ^ (name.word >> 3);
    PassingClip& kept = passingClips[(h ^ (h >> 7)) % kPassingSlots];
    if (keep && kept.object == object && kept.name == name.word && kept.strict == strict &&
        kept.shape == object->shape &&
        kept.epoch == ChildListEpoch() &&
        object->GetTimeline() != nullptr && (strict || player->topFrame == nullptr || !player->topFrame->version4))
        return strict ? object->protoLink.get() : object->GetProto();
    const uint16_t* text = name.GetWideText();
    if (text == nullptr || text[0] == 0 || text[0] == '_') return nullptr;
    Timeline* clip = BareClip(player, object, name, strict);
    if (clip == nullptr || !LacksChildNamed(clip->owner, name, strict)) return nullptr;
    if (keep) kept = {object, object->shape, ChildListEpoch(), name.word, static_cast<uint8_t>(strict)};
    // A clip's object without a prototype takes its class on the general read's way.
    return strict ? object->protoLink.get() : object->GetProto();
}

}  // namespace tvx
