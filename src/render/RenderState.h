// What every display-tree walk hands down: the matrix to device space, the
// accumulated colour transform, the device-pass byte and the enclosing blend groups.
#pragma once
#include <cstdint>

#include "core/TransformMatrix.h"
#include "render/ColorTransformRecord.h"
#include "render/LayerStack.h"

namespace tvx {

struct RenderState {
  TransformMatrix matrix;
  ColorTransformRecord colorTransform;
  uint8_t devicePass = 0;  // set while drawing device text or printing
  LayerStack layers;

  // matrix = the given matrix followed by this state's (the given one may change to
  // float mode in place); the colour transform, when given, applies first.
  void Concatenate(TransformMatrix* given, const ColorTransformRecord* givenColor);
  // Copies everything, the layer stack with its own cells. This state's layer stack
  // is taken to own no cells (a fresh state, or one whose cells were freed).
  bool Assign(const RenderState& source);
};

}  // namespace tvx
