// Native code calling into a movie's scripts: events on script objects (onStatus, onResult, onData...)
// and the small reads and writes around them.
#pragma once

#include <cstdint>
#include <string>

#include "script/ScriptValue.h"

namespace tvx {

class CorePlayer;
class ScriptObject;

// Calls a method of the object with arguments (first first) under the object's sandbox and runs it to its
// end; its result (undefined when there is none) goes to *result when given. Nothing while the player
// shuts down. An event raised from inside a script leaves the action queue to that script's run.
void CallScriptEvent(CorePlayer* player, ScriptObject* object, const char* name, const ScriptValue* args,
                     int32_t argc, ScriptValue* result = nullptr);

// True when the object (or its prototypes) holds a function of that name.
bool HasScriptMethod(CorePlayer* player, ScriptObject* object, const char* name);

// A value as the text a script would see (calling toString where the value is an object).
std::string ScriptValueText(CorePlayer* player, ScriptValue value);

// Sets a text member of an object in the movie's current string version.
void SetTextMember(CorePlayer* player, ScriptObject* object, const char* name, const char* text);

}  // namespace tvx
