// Well-formed byte code assembled from the input's choices (tools/RandomActions): operators, push items,
// branches in and out of the block, constant pools, functions, with and try records and a few damaged
// records reach deeper paths than raw bytes. Runs and checks as ActionBlockFuzz does.
//
// Input: byte 0 chooses the version (4 + low three bits mod 5) and, with bit 7, the movie; the rest are
// the assembler's choices (zeros once they run out). Forty records spend about 300 bytes of choices, so
// an input longer than 320 bytes buys one record more for every 8 bytes past that: its bytes keep their
// meaning and longer programs stay in reach.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ActionRunner.h"
#include "RandomActions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int version = 4 + (data[0] & 7) % 5;
    tvx::builder::ByteChoices choices(data + 1, size - 1);
    tvx::builder::RandomActionWriter writer(choices);
    const int extra = size > 320 ? static_cast<int>((size - 320) / 8) : 0;
    if (!(data[0] & 0x80)) {
        fuzzing::RunLooseBlock(version, writer.Block(40 + extra));
        return 0;
    }
    std::vector<std::vector<uint8_t>> blocks;
    const uint32_t count = 1 + choices.Below(6);
    for (uint32_t n = count; n > 0; --n) blocks.push_back(writer.Block(12 + extra / static_cast<int>(count)));
    fuzzing::RunMovie(version, blocks);
    return 0;
}
