#include "render/RenderState.h"

#include <gtest/gtest.h>

#include "core/MemoryHeap.h"

namespace tvx {
namespace {

ColorTransformRecord RedAdder(int16_t a) {
  ColorTransformRecord t;
  t.redAdder = a;
  t.UpdateFlags();
  return t;
}

// Stands in for a table the compositing code built on first use.
ColorTransformTable* SomeTable() { return static_cast<ColorTransformTable*>(AllocateMemory(1032)); }

TEST(RenderStateTest, ConcatenateAppliesTheGivenMatrixAndColourFirst) {
  RenderState state;
  state.matrix.tx = 100;
  state.colorTransform.redMultiplier = 128;
  state.colorTransform.UpdateFlags();
  TransformMatrix scale;
  scale.SetScale(0x20000, 0x20000);
  ColorTransformRecord add = RedAdder(100);
  state.Concatenate(&scale, &add);
  Point p;
  state.matrix.TransformPoint({1, 1}, &p);
  EXPECT_EQ(p.x, 102);  // scaled, then moved
  EXPECT_EQ(p.y, 2);
  uint32_t out;
  state.colorTransform.TransformColor(&out, 50);
  EXPECT_EQ(out & 0xff, 75u);  // (50 + 100) halved

  TransformMatrix flt;
  flt.SetFloatIdentity();
  state.Concatenate(&flt, nullptr);
  EXPECT_EQ(state.matrix.mode, TransformMatrix::kFloatMode);
  state.colorTransform.TransformColor(&out, 50);
  EXPECT_EQ(out & 0xff, 75u);
}

TEST(RenderStateTest, AssignCopiesCellsDeeply) {
  RenderState source;
  source.devicePass = 1;
  source.layers.count = 3;
  source.layers.currentLevel = 0x81;
  for (int i = 0; i < 3; ++i) {
    source.layers.layerNumbers[i] = uint16_t(10 + i);
    source.layers.states[i] = uint8_t(i + 1);
  }
  ColorTransformRecord t0 = RedAdder(5), t2 = RedAdder(-7);
  ASSERT_TRUE(source.layers.SetCell(0, &t0));
  ASSERT_TRUE(source.layers.SetCell(2, &t2));
  source.layers.cells[2]->table = SomeTable();

  RenderState copy;
  ASSERT_TRUE(copy.Assign(source));
  EXPECT_EQ(copy.devicePass, 1);
  EXPECT_EQ(copy.layers.count, 3);
  EXPECT_EQ(copy.layers.currentLevel, 0x81);
  EXPECT_EQ(copy.layers.layerNumbers[2], 12);
  EXPECT_EQ(copy.layers.states[1], 2);
  EXPECT_EQ(copy.layers.cells[1], nullptr);
  ASSERT_NE(copy.layers.cells[0], nullptr);
  EXPECT_NE(copy.layers.cells[0], source.layers.cells[0]);
  EXPECT_TRUE(ColorTransformRecord::IsEqual(copy.layers.cells[2]->colorTransform, t2));
  EXPECT_EQ(copy.layers.cells[2]->table, nullptr);  // rebuilt on first use

  // Assigning a shorter stack over a longer one frees what lies above it; assigning
  // an empty one only drops the count. Every cell is freed once (the sanitizer
  // build reports leaks and double frees).
  LayerStack shorter;
  shorter.count = 1;
  ASSERT_TRUE(copy.layers.Assign(shorter));
  EXPECT_EQ(copy.layers.count, 1);
  EXPECT_EQ(copy.layers.cells[0], nullptr);
  EXPECT_EQ(copy.layers.cells[2], nullptr);
  ASSERT_TRUE(copy.layers.Assign(LayerStack{}));
  EXPECT_EQ(copy.layers.count, 0);
  copy.layers.FreeCells();
  source.layers.FreeCells();
  EXPECT_EQ(source.layers.cells[0], nullptr);
}

TEST(RenderStateTest, CellsResetAndFree) {
  LayerStack s;
  s.count = 2;
  ColorTransformRecord t = RedAdder(3);
  ASSERT_TRUE(s.SetCell(1, &t));
  s.cells[1]->table = SomeTable();
  LayerCell* cell = s.ResetCell(1);
  ASSERT_EQ(cell, s.cells[1]);  // reused, not reallocated
  EXPECT_EQ(cell->table, nullptr);  // the stale table is freed, not leaked
  EXPECT_EQ(cell->colorTransform.flags, 0u);
  ASSERT_TRUE(s.SetCell(1, nullptr));
  EXPECT_EQ(s.cells[1], nullptr);
  ASSERT_TRUE(s.SetCell(0, &t));
  LayerStack byteCopy = s;  // a byte copy shares the cells until detached
  byteCopy.DetachCells();
  EXPECT_EQ(byteCopy.cells[0], nullptr);
  s.FreeCells();
}

}  // namespace
}  // namespace tvx
