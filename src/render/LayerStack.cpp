#include "render/LayerStack.h"

#include <new>

#include "core/MemoryHeap.h"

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

void LayerStack::FreeCells() {
  for (int level = 0; level < count; ++level) FreeCell(level);
}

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
      complete = false;
    }
  }
  return complete;
}

}  // namespace tvx
