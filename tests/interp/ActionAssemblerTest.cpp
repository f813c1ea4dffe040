// The assembler's record layouts: the byte code every other interpreter test is written with.
#include <gtest/gtest.h>

#include <vector>

#include "ActionAssembler.h"

namespace tvx::builder {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(ActionAssembler, RecordsAndPushItems) {
    ActionAssembler a;
    a.Op("add").Push({PushItem::Double(1.0), PushItem::Int(-2), PushItem::String("hi"), PushItem::Constant(300),
                      PushItem::Undefined()});
    // 0x47; 0x96 with 22 payload bytes: double 1.0 as the high word first, int -2, "hi\0", constant 300 as type 9; end code.
    Bytes expected = {0x47, 0x96, 22, 0,    6,    0,    0,    0xF0, 0x3F, 0, 0, 0, 0,
                      7,    0xFE, 0xFF, 0xFF, 0xFF, 0,    'h',  'i',  0,  9, 0x2C, 1, 3, 0};
    EXPECT_EQ(a.Build(), expected);
    EXPECT_EQ(ActionAssembler::CodeOfName("shiftRightUnsigned"), 0x65);
    EXPECT_EQ(ActionAssembler::CodeOfName("noSuchAction"), -1);
}

TEST(ActionAssembler, LabelsResolveToOffsetsFromTheRecordEnd) {
    ActionAssembler a;
    a.Label("top").Op("pop").If("end").Jump("top").Label("end");
    Bytes code = a.Build(false);
    ASSERT_EQ(code.size(), 11u);
    // if at 1..5: target 11, record end 6 -> +5; jump at 6..10: target 0, record end 11 -> -11.
    EXPECT_EQ(code[1], 0x9D);
    EXPECT_EQ(static_cast<int16_t>(code[4] | code[5] << 8), 5);
    EXPECT_EQ(code[6], 0x99);
    EXPECT_EQ(static_cast<int16_t>(code[9] | code[10] << 8), -11);
}

TEST(ActionAssembler, BodiesFollowTheirRecords) {
    ActionAssembler body;
    body.Op("return");
    ActionAssembler a;
    a.DefineFunction("f", {"x"}, body);
    Bytes code = a.Build(false);
    // 0x9B, length, "f\0", u16 1, "x\0", u16 body size 1, then the body byte.
    Bytes expected = {0x9B, 8, 0, 'f', 0, 1, 0, 'x', 0, 1, 0, 0x3E};
    EXPECT_EQ(code, expected);

    ActionAssembler pool;
    pool.ConstantPool({"a", "bc"});
    EXPECT_EQ(pool.Build(false), (Bytes{0x88, 7, 0, 2, 0, 'a', 0, 'b', 'c', 0}));
}

}  // namespace
}  // namespace tvx::builder
