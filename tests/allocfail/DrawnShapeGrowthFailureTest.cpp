// A drawn shape whose command array cannot grow keeps what it recorded and drops only the new
// command.
#include <gtest/gtest.h>

#include "AllocationFailure.h"
#include "render/DrawnShape.h"

namespace tvx {
namespace {

TEST(DrawnShapeGrowthFailureTest, TheRecordedCommandsSurviveAFailedGrowth) {
    DrawnShape shape(nullptr);
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(shape.AddCommand(DrawCommand::kLineTo, i, 2 * i, 1));
    ASSERT_EQ(shape.capacity, 50u);
    const DrawCommand* before = shape.commands;
    {
        AllocationFailureScope fail(0);
        EXPECT_FALSE(shape.AddCommand(DrawCommand::kLineTo, 99, 99, 1));
    }
    EXPECT_EQ(shape.count, 50u);
    EXPECT_EQ(shape.capacity, 50u);
    EXPECT_EQ(shape.commands, before);
    EXPECT_EQ(shape.commands[49].a[0], 49);
    EXPECT_EQ(shape.commands[49].a[1], 98);
    // With memory back the array grows by 50.
    EXPECT_TRUE(shape.AddCommand(DrawCommand::kLineTo, 7, 8, 1));
    EXPECT_EQ(shape.count, 51u);
    EXPECT_EQ(shape.capacity, 100u);
    EXPECT_EQ(shape.commands[0].a[1], 0);
    EXPECT_EQ(shape.commands[50].a[0], 7);
}

}  // namespace
}  // namespace tvx
