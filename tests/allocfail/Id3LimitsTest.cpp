// ID3 data whose headers announce more than the data holds: the reader and a Sound's collection of a
// loading tag allocate only what the bytes can fill, and read nothing past a frame (the sanitizers
// watch the reads).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "AllocationFailure.h"
#include "core/MemoryHeap.h"
#include "sound/Id3Reader.h"

namespace tvx {
namespace {

std::vector<uint8_t> Header(int version, uint32_t size) {
    return {'I', 'D', '3', static_cast<uint8_t>(version), 0, 0, static_cast<uint8_t>((size >> 21) & 0x7F),
            static_cast<uint8_t>((size >> 14) & 0x7F), static_cast<uint8_t>((size >> 7) & 0x7F),
            static_cast<uint8_t>(size & 0x7F)};
}

void Put32(std::vector<uint8_t>* v, uint32_t x) {
    for (int shift : {24, 16, 8, 0}) v->push_back(static_cast<uint8_t>(x >> shift));
}

// A tag of frames whose header counts them exactly, in a buffer sized to the tag.
std::vector<uint8_t> Tag(int version, const std::vector<uint8_t>& frames) {
    std::vector<uint8_t> t = Header(version, static_cast<uint32_t>(frames.size()));
    t.insert(t.end(), frames.begin(), frames.end());
    return t;
}

std::vector<uint8_t> Frame3(const char* id, uint32_t size, uint16_t flags, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> f(id, id + 4);
    Put32(&f, size);
    f.push_back(static_cast<uint8_t>(flags >> 8));
    f.push_back(static_cast<uint8_t>(flags));
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

int CountFrames(const std::vector<uint8_t>& data, std::vector<std::string>* texts = nullptr) {
    Id3Reader r;
    if (!r.Init(data.data(), data.size())) return -1;
    char id[5];
    const char* text;
    int n = 0;
    while (r.NextFrame(id, &text)) {
        ++n;
        if (texts) texts->push_back(std::string(id) + "=" + text);
    }
    return n;
}

TEST(Id3Limits, AnnouncedSizesAllocateOnlyWhatTheDataCanFill) {
    // 256 MB announced in 1 KB: no tag at all.
    std::vector<uint8_t> big = Header(3, (256u << 20) - 10);
    big.resize(1024, 0x41);
    LargestAllocationSince(true);
    EXPECT_EQ(Id3Reader::TagSize(big.data(), big.size()), 256u << 20);
    EXPECT_EQ(CountFrames(big), -1);
    EXPECT_LE(LargestAllocationSince(true), 1024u);

    // A frame of size 0xFFFFFFFF ends the frames; the one before stays.
    std::vector<uint8_t> frames = Frame3("TIT2", 3, 0, {0, 'o', 'k'});
    std::vector<uint8_t> huge = Frame3("TALB", 0xFFFFFFFFu, 0, {0, 'x', 'y', 'z'});
    frames.insert(frames.end(), huge.begin(), huge.end());
    std::vector<std::string> texts;
    EXPECT_EQ(CountFrames(Tag(3, frames), &texts), 1);
    EXPECT_EQ(texts, std::vector<std::string>{"TIT2=ok"});
    EXPECT_LE(LargestAllocationSince(true), 1024u);

    // A compressed frame announcing 4 GB of plain bytes: refused before anything that large is made.
    std::vector<uint8_t> packed = {0xFF, 0xFF, 0xFF, 0xFF, 0x78, 0x9C, 0x63, 0, 0, 0, 1, 0, 1};
    EXPECT_EQ(CountFrames(Tag(3, Frame3("TIT2", static_cast<uint32_t>(packed.size()), 0x0080, packed))), 0);
    EXPECT_LE(LargestAllocationSince(true), 64u * 1024);

    // A comment shorter than its encoding and language is passed over, and the next frame still read.
    std::vector<uint8_t> shortComment = Frame3("COMM", 2, 0, {0, 'e'});
    std::vector<uint8_t> after = Frame3("TPE1", 3, 0, {0, 'm', 'e'});
    shortComment.insert(shortComment.end(), after.begin(), after.end());
    texts.clear();
    EXPECT_EQ(CountFrames(Tag(3, shortComment), &texts), 1);
    EXPECT_EQ(texts, std::vector<std::string>{"TPE1=me"});

    // Flags announcing a decompressed size, grouping or encryption bytes the frame does not hold.
    std::vector<uint8_t> cut = Frame3("TIT2", 2, 0x00E0, {0, 'a'});
    cut.insert(cut.end(), after.begin(), after.end());
    texts.clear();
    EXPECT_EQ(CountFrames(Tag(3, cut), &texts), 1);
    EXPECT_EQ(texts, std::vector<std::string>{"TPE1=me"});
}

TEST(Id3Limits, TextDecodingTakesSixBytesPerInputBytePlusTwo) {
    // Room for the longest UTF-8 form of every input byte and the terminator, and no more.
    const uint8_t bytes[4] = {'a', 'b', 'c', 0};
    LargestAllocationSince(true);
    size_t used = 0;
    char* text = Id3Reader::DecodeText(0, bytes, sizeof bytes, &used);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "abc");
    EXPECT_EQ(used, 4u);
    EXPECT_EQ(LargestAllocationSince(true), 6u * 4 + 2);
    FreeMemory(text);
}

}  // namespace
}  // namespace tvx
