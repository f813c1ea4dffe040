// What TextField's natives share with TextFormat's: the instance scripts make a text field of.
#pragma once
#include <cstdint>

#include "script/ScriptValue.h"

namespace tvx {

class CorePlayer;
class DisplayObject;
class Timeline;

// Character 0xFFF9 (an edit text without a definition, made when missing in the clip's movie from
// version 7, else in the root movie) placed at a depth of the clip under the name, in place of whatever
// was there. Null when nothing could be placed.
DisplayObject* PlaceScriptTextField(CorePlayer* player, Timeline* clip, ScriptValue name, int32_t depth);

}  // namespace tvx
