// The comparison the program-level sound tests make between what the disk driver wrote and the expected
// sound: only the two ways a busy machine delays sound are passed over (a device that ran dry, a stream
// block that came late and was replaced by whole blocks of silence), at the stream's own rate and after
// rate doubling; sound lost, repeated or silenced in place always differs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/HeardSound.h"

namespace tvx {
namespace {

using testing::CompareHeard;
using testing::Heard;
using testing::StreamBlocks;
using testing::WithStarvedBlocks;

constexpr size_t kWrite = 2 * 13;  // a driver write that no block length is a multiple of

// Each doubling puts the average of a frame and the one before it before the frame.
std::vector<int16_t> Device(const std::vector<int>& source, int shift) {
    std::vector<int> s = source;
    for (int d = 0; d < shift; ++d) {
        std::vector<int> doubled;
        int before[2] = {s[0], s[1]};
        for (size_t f = 0; 2 * f < s.size(); ++f) {
            for (int c = 0; c < 2; ++c) doubled.push_back((before[c] + s[2 * f + c]) / 2);
            for (int c = 0; c < 2; ++c) doubled.push_back(before[c] = s[2 * f + c]);
        }
        s.swap(doubled);
    }
    return std::vector<int16_t>(s.begin(), s.end());
}

TEST(HeardSound, OnlyDeviceGapsAndWholeStarvedBlocksArePassedOver) {
    StreamBlocks stream;
    stream.channels = 2;
    for (int f = 0; f < 10 * 64; ++f) stream.samples.insert(stream.samples.end(), {1000 + (f * 37) % 2000, -1000 - (f * 53) % 2000});
    stream.frames.assign(10, 64);
    for (int shift : {0, 1, 2}) {
        SCOPED_TRACE(::testing::Message() << "rate shift " << shift);
        const size_t perFrame = size_t(2) << shift, block = 64 * perFrame;
        auto device = [&](const std::vector<int>& source) { return Device(source, shift); };
        testing::HeardLimits limits;
        limits.write = kWrite;
        limits.longestGap = 3 * block;
        // Silence before the sound, as the device plays before the first block.
        auto played = [&](std::vector<int16_t> sound) {
            sound.insert(sound.begin(), kWrite, 0);
            return sound;
        };
        auto starved = [&](const std::vector<size_t>& before) { return played(device(WithStarvedBlocks(stream, before))); };
        auto withZeros = [&](std::vector<int16_t> out, size_t at, size_t length) {
            out.insert(out.begin() + static_cast<long>(at), length, 0);
            return out;
        };
        const std::vector<int16_t> clean = starved({});
        // A device gap from inside block 4 to the end of a write.
        const size_t gapAt = kWrite + 4 * block + 2 * 5;
        auto toWriteEnd = [&](size_t at) { return 3 * kWrite - at % kWrite; };
        std::vector<int16_t> lostFrame = starved({3}), silencedInPlace = clean, lostBlock = clean;
        lostFrame.erase(lostFrame.begin() + static_cast<long>(kWrite + 6 * block + 10), lostFrame.begin() + static_cast<long>(kWrite + 6 * block + 12));
        std::fill(silencedInPlace.begin() + static_cast<long>(kWrite + 3 * block), silencedInPlace.begin() + static_cast<long>(kWrite + 4 * block), 0);
        lostBlock.erase(lostBlock.begin() + static_cast<long>(kWrite + 3 * block), lostBlock.begin() + static_cast<long>(kWrite + 4 * block));
        StreamBlocks halfBlock = stream;
        halfBlock.samples.insert(halfBlock.samples.begin() + 3 * 64 * 2, 64, 0);
        struct Case {
            const char* name;
            std::vector<int16_t> out;
            bool passes;
            size_t gaps, starvedBlocks;
            size_t write = kWrite;
        } cases[] = {
            {"as expected", clean, true, 0, 0},
            {"one block starved", starved({3}), true, 0, 1},
            {"starved twice before a block and once before another", starved({3, 3, 7}), true, 0, 3},
            {"the device ran dry to a write's end", withZeros(clean, gapAt, toWriteEnd(gapAt)), true, 1, 0},
            {"starved, and the device ran dry", withZeros(starved({2}), gapAt + block, toWriteEnd(gapAt + block)), true, 1, 1},
            {"silence ending inside a write", withZeros(clean, gapAt, toWriteEnd(gapAt) - 2), false, 0, 0},
            {"a frame of zeros", withZeros(clean, gapAt, 2), false, 0, 0},
            {"the device dry for longer than the longest gap", withZeros(clean, gapAt, toWriteEnd(gapAt) + 4 * block / kWrite * kWrite), false, 0, 0},
            {"a starved block, then a frame lost", lostFrame, false, 0, 1},
            {"a block silenced in place", silencedInPlace, false, 0, 0},
            {"a block lost", lostBlock, false, 0, 0},
            {"half a block of silence", played(device(halfBlock.samples)), false, 0, 0},
            // Every frame's end a write's end: whole blocks of zeros at a block's start fit both ways, and
            // only the converter's edges tell them apart (at the stream's own rate they are the same).
            {"one block starved, any zeros a device gap", starved({3}), true, 0, 1, 2},
            {"the device dry for two blocks from a block's start", withZeros(clean, kWrite + 4 * block, 2 * block), true, 1, 0, 2},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            limits.write = c.write;
            const Heard h = CompareHeard(c.out, stream, device, limits);
            ASSERT_TRUE(h.aligned);
            EXPECT_EQ(h.Exact(), c.passes) << h.differing << " differing, first at " << h.firstDiffering << ", "
                                           << h.compared << " of " << h.expected << " compared";
            if (c.passes && (shift > 0 || c.write == kWrite)) {
                EXPECT_EQ(h.gaps, c.gaps);
                EXPECT_EQ(h.starvedBlocks, c.starvedBlocks);
            }
            if (c.passes) {
                EXPECT_EQ(h.end, c.out.size()) << "the whole output was taken";
            }
        }
    }
}

}  // namespace
}  // namespace tvx
