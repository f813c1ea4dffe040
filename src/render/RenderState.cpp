/*
 * Applies a given matrix and optional colour transform to a drawing state, and copies states,
 * emptying the layer stack before its own Assign, whose result is returned.
 */
#include "render/RenderState.h"

namespace tvx {

void RenderState::Concatenate(TransformMatrix* given, const ColorTransformRecord* givenColor) {
  TransformMatrix::Concat(given, &matrix, &matrix);
  if (givenColor) colorTransform.Concatenate(*givenColor);
}

bool RenderState::Assign(const RenderState& source) {
  matrix = source.matrix;
  colorTransform = source.colorTransform;
  devicePass = source.devicePass;
  layers.count = 0;
  layers.cells[0] = nullptr;
  return layers.Assign(source.layers);
}

}  // namespace tvx
