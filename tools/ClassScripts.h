// The members of the class-definition movie that are script functions rather than natives: the
// constructors with bodies, the MovieClip load methods, the XML and LoadVars handlers, the error
// classes, System.capabilities and System.Product, and the helpers of the media classes.
#pragma once
#include "ActionAssembler.h"

namespace tvx::builder {

// Constructors with bodies (Color, NetConnection, NetStream, ContextMenuItem, ContextMenu, Error,
// AsSetupError), stored in _global; they must exist before natives are bound to their prototypes.
void WriteScriptConstructors(ActionAssembler& a);

// Everything else, once the classes and their natives exist and before the attributes are given.
void WriteScriptMembers(ActionAssembler& a);

}  // namespace tvx::builder
