// The class a new object gets (AttachClass's lookups of the class in the global object and of its
// prototype), remembered by a maker of many objects such as a decoder. A remembered answer is used only
// while it is the answer the lookups would give: the same global object with the same shape (no name
// added or removed, no sandbox moved), the class entry holding the same class object, and that object
// with the same shape; and only where the lookups' access checks pass without asking anyone (both
// objects belong to the running sandbox, or no sandbox runs and no hook is set).
#pragma once
#include <cstdint>

#include "script/ScriptValue.h"

namespace tvx {

class CorePlayer;
class ScriptObject;
class SecurityContext;
struct ScriptProperty;

class ClassLookup {
 public:
  // The class named className in the running sandbox's global object and its "prototype" entry, as
  // AttachClass finds them (it runs as the new object's sandbox); false when either is missing.
  bool Find(CorePlayer* player, ScriptValue className, ScriptObject** cls, ScriptProperty** proto);

 private:
  ScriptObject* global_ = nullptr;
  uint64_t globalShape_ = 0;
  uint32_t name_ = 0;
  bool caseSensitive_ = false;
  ScriptProperty* classEntry_ = nullptr;
  ScriptObject* class_ = nullptr;
  uint64_t classShape_ = 0;
  ScriptProperty* protoEntry_ = nullptr;
};

// AttachClass and CreateArray, with the class lookups remembered in lookup.
void AttachClassRemembered(CorePlayer* player, ScriptObject* object, ScriptValue className, bool functionFlag,
                           ClassLookup* lookup);
ScriptObject* CreateArrayRemembered(CorePlayer* player, uint32_t count, ClassLookup* lookup);

}  // namespace tvx
