// Member reads of a clip's object answered in place, beside the general read (CorePlayer::ReadMember),
// which defines them: a built-in property (_x, _alpha, ...) or _parent read from the clip itself, and
// the step a read of an ordinary name takes from a clip to its prototype, so that a method of the
// clip's class is found along a remembered path (LookupPaths.h).
//
// Contract:
// - Nothing is answered in place unless the general read would answer exactly the same with no other
//   effect: the object stands for a placed clip, is open to the running code (no access test could
//   refuse or report), the version-4 rules are off, and the clip has no entry of the name. A built-in
//   property and an ordinary name also need the clip to have no child of the name (children come first
//   in the general read); _parent is answered before the children, as the general read answers it.
// - Children are checked at every call, through the clip's set of child names
//   (DisplayObject::MayHaveChildNamed) or a walk of its few children; a property read checks them (and the
//   clip's entries) again only when it meets another clip, or the clip changed its shape or sandbox, or
//   any clip changed its children (ChildListEpoch.h), or the running sandbox changed. A read of a child by an ordinary
//   name remembers the child it found while no clip anywhere changed its children (ChildListEpoch.h),
//   the clip kept its shape and the sandbox and comparison are the same.
// - What a read remembers (ClipMemberRead) is only what its name is: the same name word under the same
//   comparison is the same property, whatever clip the read meets.
#pragma once
#include <cstdint>

#include "script/ScriptValue.h"

namespace tvx {

class CorePlayer;
class DisplayObject;
class ScriptObject;
class SecurityContext;

// One member read's memory of the name it met on a clip, and of the child clip it found by an
// ordinary name: the clip, its shape (no entry of the name added since) and the child lists' epoch
// (ChildListEpoch.h) then, under the same sandbox; raw words checked before use.
struct ClipMemberRead {
    uint32_t name = 0;    // the name word decided for (0: nothing remembered)
    uint8_t strict = 0;   // under the exact comparison
    int8_t property = 0;  // kParentRead, a built-in property's number (1 up), kChildRead, or 0: not the clip's
    const ScriptObject* clip = nullptr;
    uint64_t shape = 0;
    uint64_t epoch = 0;
    const SecurityContext* context = nullptr;
    DisplayObject* child = nullptr;
};

constexpr int8_t kChildRead = -2;

constexpr int8_t kParentRead = -1;

// The object an operand word stands for without a conversion: an object's own, or the clip a clip
// reference holds while it lives (unasked whether it is open: the reads above ask). Null for any other
// word, which the general conversion takes.
ScriptObject* ObjectOfWordInPlace(uint32_t word);

// Reads name on object in place when the contract above allows it: true with the value in *out;
// false, with nothing done, when the general read must decide. kept is the reading record's memory.
bool ReadClipMemberInPlace(CorePlayer* player, ClipMemberRead* kept, ScriptObject* object, ScriptValue name,
                           bool strict, ScriptValue* out);

// ReadClipMemberInPlace for a read of an ordinary name that no record keeps: the memory is one of a
// small table, found by the clip and the name (a miss only finds the child again).
bool ReadChildOfClipInPlace(CorePlayer* player, ScriptObject* object, ScriptValue name, bool strict,
                            ScriptValue* out);

// The object a read of an ordinary name (no '_' first) on the clip object goes on to, when it passes
// the clip with nothing found and no access test or class attachment on the way: the clip's prototype.
// Null when the object stands for no clip or the general read has to decide.
ScriptObject* ClipReadGoesOnTo(CorePlayer* player, ScriptObject* object, ScriptValue name, bool strict);

}  // namespace tvx
