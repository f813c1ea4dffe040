// The nesting of blend groups that a display-tree walk hands to the rasterizer:
// per level a layer number, a blend state and an optional colour-transform cell.
// A plain record: copies are made with Assign, and the owner frees the cells with
// FreeCells (a byte copy must be followed by DetachCells on one side).
#pragma once
#include <cstdint>

#include "render/ColorTransformRecord.h"
#include "render/PixelLanes.h"

namespace tvx {

struct ColorTransformTable;

struct LayerCell {
  ColorTransformRecord colorTransform;
  ColorTransformTable* table = nullptr;  // built on first use
};

struct LayerStack {
  static constexpr int kMaxLevels = 24;

  uint8_t count = 0;         // level 0 the outermost group, count - 1 the object itself
  uint8_t currentLevel = 0;  // bits 0-6 a level, bit 7: apply this level's and every outer level's transform
  uint16_t layerNumbers[kMaxLevels] = {};
  uint8_t states[kMaxLevels] = {};
  LayerCell* cells[kMaxLevels] = {};

  // Copies another stack, cells included (tables are rebuilt on first use). Cell
  // pointers at or above this stack's count are taken to hold nothing. False when
  // a cell could not be allocated: that level then has no transform.
  bool Assign(const LayerStack& other);
  // The level's cell, allocated when missing, set to identity without a table; null
  // when it could not be allocated.
  LayerCell* ResetCell(int level);
  // With a transform, the level's cell holds a copy of it; with null the cell goes.
  // False when the cell could not be allocated.
  bool SetCell(int level, const ColorTransformRecord* colorTransform);
  void FreeCell(int level);
  // Frees the cells (and their tables) of the count levels.
  void FreeCells();
  // Forgets the cell pointers without freeing them.
  void DetachCells();
  // Whether the level has a transform to apply, building its table when missing. A missing
  // cell, an identity transform or a table that cannot be allocated give false.
  bool PrepareTable(int level);
  // The next table to apply, or null. With bit 7 of the current level and a cursor, the
  // levels from (current level + *cursor) upwards are scanned and the cursor moves past the
  // one returned; otherwise only the current level's own table is returned.
  const ColorTransformTable* NextTable(int* cursor);
};

// Every table the stack asks for at its current level, applied to a run in order.
void ApplyLayerTables(LayerStack* stack, PixelLanes* run, int32_t count);

}  // namespace tvx
