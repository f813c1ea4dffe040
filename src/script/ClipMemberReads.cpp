#include "script/ClipMemberReads.h"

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

// What the name is to a clip, as the general read tells it: _parent, a built-in property, or 0 for
// any other (_global, _root, levels and ordinary names are left to the general read).
int8_t ClipNameKind(CorePlayer* player, ScriptValue name, bool strict) {
    const uint16_t* text = name.GetWideText();
    if (text == nullptr || text[0] != '_') return 0;
    const StandardNames& sn = player->Names().Standard();
    if (SameName(name, sn.global, strict) || SameName(name, sn.root, strict)) return 0;
    if (SameName(name, sn.parent, strict)) return kParentRead;
    const int32_t number = player->ClipPropertyNumber(name);
    return number > 0 && number < 128 ? static_cast<int8_t>(number) : 0;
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
    }
    if (kept->property == 0) return false;
    Timeline* clip = BareClip(player, object, name, strict);
    if (clip == nullptr) return false;
    DisplayObject* owner = clip->owner;
    if (kept->property == kParentRead) {
        DisplayObject* parent = owner->parent;
        ScriptObject* above =
            parent != nullptr && parent->timeline != nullptr ? parent->timeline->GetRootObject() : nullptr;
        out->SetObject(above);
        return true;
    }
    if (!LacksChildNamed(owner, name, strict)) return false;
    return player->GetClipProperty(clip, kept->property - 1, out);
}

ScriptObject* ClipReadGoesOnTo(CorePlayer* player, ScriptObject* object, ScriptValue name, bool strict) {
    if (!player->scriptFastPaths || !name.IsInternedString()) return nullptr;
    const uint16_t* text = name.GetWideText();
    if (text == nullptr || text[0] == 0 || text[0] == '_') return nullptr;
    Timeline* clip = BareClip(player, object, name, strict);
    if (clip == nullptr || !LacksChildNamed(clip->owner, name, strict)) return nullptr;
    // A clip's object without a prototype takes its class on the general read's way.
    return strict ? object->protoLink.get() : object->GetProto();
}

}  // namespace tvx
