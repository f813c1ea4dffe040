// The chunk-stream message buffer: its header bytes as a TVV tag header lays them out, and a payload that
// grows, shrinks and copies with the four zero bytes past its capacity kept.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "remote/MessageBuffer.h"

namespace tvx {
namespace {

std::vector<uint8_t> HeaderOf(const MessageBuffer& m) { return {m.Header(), m.Header() + MessageBuffer::kHeaderSize}; }

// The four bytes are read from the end of the capacity, not of the length, so the payload block
// has to be at least four bytes larger than Capacity() reports.
bool TrailingZeros(const MessageBuffer& m) {
    static const uint8_t zeros[4] = {};
    return std::memcmp(m.Data() + m.Capacity(), zeros, 4) == 0;
}

TEST(MessageBuffer, HeaderFieldsAreStoredAsATagHeaderOfAVideoFile) {
    MessageBuffer m;
    m.SetType(9);
    m.SetLength(65536);
    m.SetTimestamp(0x12345678);
    m.SetStreamId(0x010203);
    // Multi-byte fields are big-endian. The length 65536 is 0x010000, giving 01 00 00. The
    // timestamp is split: its low 24 bits come first as 34 56 78, and its top byte 12 follows
    // them, just before the stream id.
    EXPECT_EQ(HeaderOf(m), (std::vector<uint8_t>{9, 0x01, 0x00, 0x00, 0x34, 0x56, 0x78, 0x12, 0x01, 0x02, 0x03}));
    EXPECT_EQ(m.Length(), 65536u);
    EXPECT_EQ(m.Timestamp(), 0x12345678u);
    EXPECT_EQ(m.StreamId(), 0x010203u);
    const struct {
        uint8_t type;
        int kind;
    } kinds[] = {{9, 1}, {8, 0}, {18, 2}, {20, 2}, {1, 2}};
    for (const auto& k : kinds) {
        m.SetType(k.type);
        EXPECT_EQ(m.MediaKind(), k.kind) << int(k.type);
    }
}

TEST(MessageBuffer, ThePayloadGrowsShrinksAndCopiesWithItsTrailingZeros) {
    MessageBuffer m(4);
    EXPECT_EQ(m.Capacity(), 4u);
    EXPECT_TRUE(TrailingZeros(m));
    const uint8_t first[] = {1, 2, 3}, second[] = {4, 5, 6, 7};
    ASSERT_TRUE(m.Append(first, 3));
    EXPECT_EQ(m.Capacity(), 4u) << "within the capacity nothing grows";
    // Three bytes are held and four more arrive: 3 + 4 = 7 exceeds the capacity of 4, so this call
    // has to move to a larger block and carry the first three across.
    ASSERT_TRUE(m.Append(second, 4));
    EXPECT_EQ(m.Capacity(), 7u) << "grown to exactly the new length";
    EXPECT_EQ(m.Length(), 7u);
    EXPECT_EQ(std::vector<uint8_t>(m.Data(), m.Data() + 7), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_TRUE(TrailingZeros(m));
    ASSERT_TRUE(m.Resize(2000));
    EXPECT_EQ(m.Capacity(), 2000u);
    EXPECT_EQ(m.Length(), 2000u);
    // Index 6 holds the last byte appended, so finding 7 there shows that growing kept the old
    // payload to its end.
    EXPECT_EQ(m.Data()[6], 7);
    ASSERT_TRUE(m.Resize(5));
    EXPECT_EQ(m.Capacity(), 2000u) << "resizing down keeps the block";
    // Reserve may shrink: what fits is kept.
    ASSERT_TRUE(m.Reserve(2));
    EXPECT_EQ(m.Capacity(), 2u);
    EXPECT_EQ(m.Data()[1], 2);
    EXPECT_TRUE(TrailingZeros(m));
    // A length past the header's 24 bits is refused, the buffer unchanged.
    m.SetLength(0xFFFFFF);
    // 0xFFFFFF is the largest value three length bytes can hold; one more byte would make
    // 0x1000000.
    EXPECT_FALSE(m.Append(first, 1));
    EXPECT_EQ(m.Length(), 0xFFFFFFu);

    MessageBuffer big(5000);
    big.SetType(8);
    big.SetTimestamp(77);
    // A length of 4 in a block of 5000 lets the checks below tell a copy sized by capacity from
    // one sized by length.
    ASSERT_TRUE(big.Resize(4));
    std::memcpy(big.Data(), "abcd", 4);
    // Clone hands back a raw pointer that the caller must delete, hence the unique_ptr.
    std::unique_ptr<MessageBuffer> copy(big.Clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->Capacity(), 5000u) << "a larger source's capacity";
    EXPECT_EQ(HeaderOf(*copy), HeaderOf(big));
    EXPECT_EQ(std::memcmp(copy->Data(), "abcd", 4), 0);
    EXPECT_TRUE(TrailingZeros(*copy));
    MessageBuffer small(8);
    std::unique_ptr<MessageBuffer> smallCopy(small.Clone());
    ASSERT_NE(smallCopy, nullptr);
    EXPECT_EQ(smallCopy->Capacity(), MessageBuffer::kDefaultCapacity) << "never below 1024";
}

}  // namespace
}  // namespace tvx
