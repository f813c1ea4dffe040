/*
 * Keeps the colour transforms of nested blend groups and the lookup tables derived from them. A
 * cell is owned through its pointer in the stack, and its table lives exactly as long as the
 * transform it was built from. Tables are built only when a compositing pass asks for one;
 * ApplyLayerTables draws them through NextTable, guided by the current level, and runs the pixels
 * through each.
 */
#include "render/LayerStack.h"

#include <new>

#include "core/MemoryHeap.h"
#include "render/PixelBlend.h"

#include <cstring>

namespace tvx {

LayerCell* LayerStack::ResetCell(int level) {
  LayerCell* cell = cells[level];
  if (!cell) {
    void* block = AllocateMemory(sizeof(LayerCell));
    if (!block) return nullptr;
    cell = new (block) LayerCell;
    cells[level] = cell;
  }
  cell->colorTransform.SetIdentity();
  // The table belongs to the old transform; dropping the pointer alone would leak it.
  FreeMemory(cell->table);
  cell->table = nullptr;
  return cell;
}

void LayerStack::FreeCell(int level) {
  LayerCell* cell = cells[level];
  if (!cell) return;
  FreeMemory(cell->table);
  FreeMemory(cell);
  cells[level] = nullptr;
}

// The count stays as it was; the pointers are nulled, so a second call finds nothing to free.
void LayerStack::FreeCells() {
  for (int level = 0; level < count; ++level) FreeCell(level);
}

// Clears every slot, not just the first count, so that no copied pointer is left behind.
void LayerStack::DetachCells() {
  for (int level = 0; level < kMaxLevels; ++level) cells[level] = nullptr;
}

bool LayerStack::SetCell(int level, const ColorTransformRecord* colorTransform) {
  if (!colorTransform) {
    FreeCell(level);
    return true;
  }
  LayerCell* cell = ResetCell(level);
  if (!cell) return false;
  cell->colorTransform = *colorTransform;
  return true;
}

bool LayerStack::Assign(const LayerStack& other) {
  int oldCount = count;
  if (other.count == 0) {
    count = 0;
    return true;
  }
  int newCount = other.count > kMaxLevels ? kMaxLevels : other.count;
  // ResetCell reuses any pointer that is not null, so leftovers in the newly covered slots must go
  // before the copying loop.
  for (int level = oldCount; level < newCount; ++level) cells[level] = nullptr;
  // Cells above the new count would be out of FreeCells' reach.
  for (int level = newCount; level < oldCount; ++level) FreeCell(level);
  count = static_cast<uint8_t>(newCount);
  currentLevel = other.currentLevel;
  bool complete = true;
  for (int level = 0; level < newCount; ++level) {
    layerNumbers[level] = other.layerNumbers[level];
    states[level] = other.states[level];
    const LayerCell* source = other.cells[level];
    if (!source) {
      FreeCell(level);
    } else if (!SetCell(level, &source->colorTransform)) {
      // The copy goes on after a failed allocation, so the numbers and states of the remaining
      // levels are still filled in.
      complete = false;
    }
  }
  return complete;
}

bool LayerStack::PrepareTable(int level) {
  if (level < 0 || level >= count) return false;
  LayerCell* cell = cells[level];
  if (!cell) return false;
  // A built table is reused without another look at the transform, so a new transform has to come
  // in through SetCell or ResetCell, which drop the table.
  if (cell->table) return true;
  const ColorTransformRecord& ct = cell->colorTransform;
  if (ct.flags == 0) return false;
  auto* table = static_cast<ColorTransformTable*>(AllocateMemory(sizeof(ColorTransformTable)));
  if (!table) return false;
  std::memset(table, 0, sizeof(ColorTransformTable));
  if (ct.IsAlphaOnly()) {
    // Mode 3 scales all four lanes by this one multiplier, so the channel tables are left at zero.
    table->mode = 3;
    table->terms[3] = ct.alphaMultiplier;
  } else {
    table->mode = 1;
    const int16_t terms[8] = {ct.blueMultiplier, ct.greenMultiplier, ct.redMultiplier, ct.alphaMultiplier,
                              ct.blueAdder,      ct.greenAdder,      ct.redAdder,      ct.alphaAdder};
    std::memcpy(table->terms, terms, sizeof(terms));
    BuildChannelTable(ct.redMultiplier, ct.redAdder, table->red);
    BuildChannelTable(ct.greenMultiplier, ct.greenAdder, table->green);
    BuildChannelTable(ct.blueMultiplier, ct.blueAdder, table->blue);
    BuildChannelTable(ct.alphaMultiplier, ct.alphaAdder, table->alpha);
    // A transparent pixel stays transparent whatever the alpha adder.
    table->alpha[0] = 0;
  }
  cell->table = table;
  return true;
}

const ColorTransformTable* LayerStack::NextTable(int* cursor) {
  const int level = currentLevel & 0x7f;
  if ((currentLevel & 0x80) && cursor) {
    // With count 5, current level 2 and a transform only at level 3, the first call returns that
    // table and sets the cursor to 2. The next call looks at level 4, finds nothing, sets the
    // cursor to 3 and ends the walk.
    for (int k = level + *cursor; k < count; ++k) {
      if (PrepareTable(k)) {
        *cursor = k - level + 1;
        return cells[k]->table;
      }
    }
    *cursor = count - level;
    return nullptr;
  }
  return PrepareTable(level) ? cells[level]->table : nullptr;
}

void ApplyLayerTables(LayerStack* stack, PixelLanes* run, int32_t count) {
  if (!stack) return;
  int cursor = 0;
  // Without bit 7 NextTable ignores the cursor and would hand out the same table on each call, so
  // it is asked once rather than in the loop.
  if (!(stack->currentLevel & 0x80)) {
    if (const ColorTransformTable* t = stack->NextTable(nullptr)) TransformPixelRow(*t, run, count);
    return;
  }
  while (const ColorTransformTable* t = stack->NextTable(&cursor)) TransformPixelRow(*t, run, count);
}

}  // namespace tvx
