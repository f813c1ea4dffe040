// The script classes tavro.geom.Rectangle, Point and Matrix of the class-definition movie.
#pragma once
#include "ActionAssembler.h"

namespace tvx::builder {

// Appends the statements that define the three classes; tavro.geom must exist when they run.
void WriteGeometryClasses(ActionAssembler& a);

}  // namespace tvx::builder
