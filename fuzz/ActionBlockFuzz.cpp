// Arbitrary bytes run as byte code: as one queued block with no movie, or cut into the action tags of a
// built movie that then plays a few frames. Nothing may crash, hang or leak, every run ends idle (no
// frame, no nesting, empty stacks) and the collector finds no marked object pointing at an unmarked one.
//
// Input: byte 0 chooses the movie version (4 + low three bits mod 5) and, with bit 7, the movie; for the
// movie byte 1 is the number of action tags (1-8) and the rest is cut into that many equal pieces.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ActionRunner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int version = 4 + (data[0] & 7) % 5;
    if (!(data[0] & 0x80)) {
        fuzzing::RunLooseBlock(version, std::vector<uint8_t>(data + 1, data + size));
        return 0;
    }
    const size_t count = 1 + data[1] % 8;
    const uint8_t* code = data + 2;
    const size_t length = size - 2;
    std::vector<std::vector<uint8_t>> blocks;
    for (size_t i = 0; i < count; ++i) {
        blocks.emplace_back(code + length * i / count, code + length * (i + 1) / count);
    }
    fuzzing::RunMovie(version, blocks);
    return 0;
}
