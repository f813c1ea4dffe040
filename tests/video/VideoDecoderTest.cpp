// The decoder base: its span cache, its counting through the surfaces that hold it, the codec
// allocation hooks and the factories.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "video/CodecAlloc.h"
#include "remote/MessageBuffer.h"
#include "video/VideoDecoder.h"

namespace tvx {
namespace {

// A decoder that counts its deletions and answers pixels of a known pattern.
class CountingDecoder : public VideoDecoder {
public:
    // The counter belongs to the test and must outlive the decoder, because the destructor writes
    // through this pointer.
    explicit CountingDecoder(int* deleted) : deleted_(deleted) {}
    ~CountingDecoder() override { ++*deleted_; }
    // Packs x into bits 8 to 15 and y into the low byte under an opaque alpha, so (4, 5) gives
    // 0xff000405 and a wrong coordinate shows up in the value.
    bool GetPixel32(int32_t x, int32_t y, uint32_t* out) override {
        *out = 0xff000000u | uint32_t(x) << 8 | uint32_t(y);
        return true;
    }

private:
    int* deleted_;
};

TEST(VideoDecoder, BaseAnswersNothing) {
    int deleted = 0;
    auto* d = new CountingDecoder(&deleted);
    EXPECT_EQ(d->refCount, 1);
    EXPECT_EQ(d->CodecIdAt(0), -1);
    EXPECT_FALSE(d->IsH263Type());
    EXPECT_FALSE(d->DecodeFrame(nullptr, nullptr, 0));
    EXPECT_FALSE(d->IsKeyFrame(nullptr, nullptr, 0));
    EXPECT_FALSE(d->ConvertFrame(nullptr));
    uint16_t p16;
    EXPECT_FALSE(d->GetPixel16(0, 0, &p16, 0));
    // The qualified call skips virtual dispatch and reaches the base's own version, which has to
    // refuse before it touches the null output.
    EXPECT_FALSE(d->VideoDecoder::GetSpan32(0, 0, 1, nullptr));
    // A new decoder starts with one reference, its creator's, so this drop runs the destructor.
    d->DropReference();
    EXPECT_EQ(deleted, 1);
}

// BeginFrame returns true when the caller has to fill the span again and false when the cached one
// still covers the request.
TEST(VideoDecoder, SpanCacheRefillsOnlyForNewKeysOrLongerSpans) {
    int deleted = 0;
    auto* d = new CountingDecoder(&deleted);
    uint8_t* buffer = d->GetFrameBuffer(40);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(d->spanKey, -1);
    const int32_t key = 3 << 16 | 7;
    EXPECT_TRUE(d->BeginFrame(key, 10));
    // The cached span has length 10, so 10 and 4 are both covered; 11 is not and asks for a
    // refill.
    EXPECT_FALSE(d->BeginFrame(key, 10));
    EXPECT_FALSE(d->BeginFrame(key, 4));
    EXPECT_TRUE(d->BeginFrame(key, 11));
    // A new key refills even though its span of 2 is shorter than the cached 11.
    EXPECT_TRUE(d->BeginFrame(key + 1, 2));
    // A key of -1 never counts as cached.
    EXPECT_TRUE(d->BeginFrame(-1, 1));
    EXPECT_TRUE(d->BeginFrame(-1, 1));
    // The same buffer serves smaller requests and keeps the cache; a larger one replaces both.
    EXPECT_TRUE(d->BeginFrame(key, 5));
    EXPECT_EQ(d->GetFrameBuffer(20), buffer);
    // Still false after the request for 20 bytes, which fits in the 40 already held and so leaves
    // the cache alone.
    EXPECT_FALSE(d->BeginFrame(key, 5));
    uint8_t* larger = d->GetFrameBuffer(400);
    ASSERT_NE(larger, nullptr);
    EXPECT_EQ(d->spanCapacity, 400);
    // Key and length are unchanged since the last hit, so only the growth to 400 can have emptied
    // the cache.
    EXPECT_TRUE(d->BeginFrame(key, 5));
    // A new picture empties the cache.
    d->ResetSpanCache();
    EXPECT_TRUE(d->BeginFrame(key, 5));
    // The plain span form pulls pixel by pixel from the integer position.
    uint32_t span[3];
    // Positions are 16.16 fixed point and the fraction is cut off, not rounded: x = 2.5 starts at
    // 2 and y just below 6 stays 5, so the span reads (2, 5), (3, 5) and (4, 5).
    ASSERT_TRUE(d->ExternalPixelSource::GetSpan32(2 << 16 | 0x8000, 5 << 16 | 0xffff, 3, span));
    EXPECT_EQ(span[0], 0xff000205u);
    EXPECT_EQ(span[2], 0xff000405u);
    d->DropReference();
    EXPECT_EQ(deleted, 1);
}

TEST(VideoDecoder, SurfaceReferencesKeepTheDecoder) {
    int deleted = 0;
    auto* d = new CountingDecoder(&deleted);
    PixelBuffer a, b;
    a.Init();
    b.Init();
    ASSERT_TRUE(a.Create(BitmapFormat::External, 4, 4, nullptr, false));
    ASSERT_TRUE(b.Create(BitmapFormat::External, 4, 4, nullptr, false));
    // Assigning the pointer takes no reference by itself; each surface's share is added by hand,
    // which makes 1 + 2 = 3.
    a.externalSource = d;
    d->AddReference();
    b.externalSource = d;
    d->AddReference();
    EXPECT_EQ(d->refCount, 3);
    d->DropReference();  // the creator lets go
    // Releasing a surface gives back its reference: the count goes from 2 to 1, and b alone keeps
    // the decoder alive.
    a.Release();
    EXPECT_EQ(deleted, 0);
    PixelLanes lanes;
    b.SamplePoint(2, 1, &lanes);
    // The decoder answers 0xff000201 for (2, 1); the lanes list its bytes from the lowest up: 1,
    // 2, 0, 255.
    EXPECT_EQ(lanes, MakePixelLanes(1, 2, 0, 255));
    b.Release();
    EXPECT_EQ(deleted, 1);
}

TEST(CodecAlloc, AlignedBlocksKeepTheirOffset) {
    struct Case {
        uint32_t alignment;
        bool valid;
    } cases[] = {{4, true}, {8, true}, {16, true}, {32, true}, {64, true}, {4096, true},
                 {0, false}, {2, false}, {6, false}, {17, false}};
    for (const Case& c : cases) {
        for (size_t size : {size_t(1), size_t(100), size_t(5000)}) {
            void* p = CodecAllocAligned(size, c.alignment);
            if (!c.valid) {
                EXPECT_EQ(p, nullptr) << c.alignment;
                continue;
            }
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.alignment, 0u);
            uint32_t offset;
            std::memcpy(&offset, static_cast<uint8_t*>(p) - 4, 4);
            // The four bytes before the block hold its offset. At most alignment - 1 bytes of
            // padding plus these four give alignment + 3, so 19 for an alignment of 16.
            EXPECT_LE(offset, c.alignment + 3);
            std::memset(p, 0x5c, size);  // the whole block is usable
            CodecFreeAligned(p);
        }
    }
    // Adding room for the padding and the offset would wrap this size round to a tiny one, so the
    // request must fail instead.
    EXPECT_EQ(CodecAllocAligned(SIZE_MAX - 2, 16), nullptr);
    auto* filled = static_cast<uint8_t*>(CodecAllocFilled(300, 0x7e));
    ASSERT_NE(filled, nullptr);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(filled[i], 0x7e);
    CodecFree(filled);
    CodecFree(nullptr);
    CodecFreeAligned(nullptr);
}

// Exposes the message reading the wrappers share.
class PayloadReader : public VideoDecoder {
public:
    using VideoDecoder::MessagePayload;
};

// A message is refused when it is empty or shorter than its header; one that is exactly the header
// is accepted with a payload of 0 bytes.
TEST(VideoDecoder, MessagesShorterThanTheirHeaderAreRefused) {
    struct Case {
        uint32_t length;
        int32_t header;
        bool accepted;
        int32_t payload;
    } cases[] = {{0, 1, false, 0}, {1, 1, true, 0}, {1, 2, false, 0}, {2, 2, true, 0}, {10, 2, true, 8}, {10, 0, true, 10}};
    for (const Case& c : cases) {
        MessageBuffer message(16);
        message.SetType(9);
        message.SetLength(c.length);
        const uint8_t* data = nullptr;
        int32_t length = -1;
        EXPECT_EQ(PayloadReader::MessagePayload(&message, c.header, &data, &length), c.accepted) << c.length << " " << c.header;
        if (c.accepted) {
            EXPECT_EQ(length, c.payload);
            // The payload points into the message's own buffer, so it is usable only while the
            // message lives.
            EXPECT_EQ(data, message.Data() + c.header);
        }
    }
    // A length past what the message holds.
    MessageBuffer message(16);
    message.SetLength(17);
    const uint8_t* data;
    int32_t length;
    EXPECT_FALSE(PayloadReader::MessagePayload(&message, 1, &data, &length));
    EXPECT_FALSE(PayloadReader::MessagePayload(nullptr, 1, &data, &length));
}

TEST(VideoDecoder, FactoryKnowsOnlyVideoCodecs) {
    for (int32_t id : {-1, 0, 1, 7, 8, 15, 0x1ff}) EXPECT_EQ(CreateStreamVideoDecoder(id), nullptr) << id;
    // Only the return matters here: a null argument must not crash.
    CreateVideoDecoder(nullptr);
}

}  // namespace
}  // namespace tvx
