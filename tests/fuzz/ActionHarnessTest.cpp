// The byte-code fuzz targets share one player across inputs and reset it before each: what an input
// changes that the reset leaves must not make the next inputs slower and slower.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "ActionRunner.h"
#include "FuzzEntries.h"

namespace {

// Level 0's URL is what relative URLs resolve against. A movie that loads "a.b" into level 0 gives
// level 0 a longer URL each time (each load resolves against the last as a folder); kept across inputs,
// it grew toward the 64 KB limit, and inputs that load a few hundred times took tens of seconds.
TEST(ActionHarness, EveryInputStartsFromLevelZerosFirstUrl) {
    std::vector<uint8_t> input = {0x84, 0x00};  // a movie of version 8 with one action tag
    const std::vector<uint8_t> code = tvx::builder::ActionAssembler().GetUrl("a.b", "_level0").Build();
    input.insert(input.end(), code.begin(), code.end());
    fuzzing::SharedPlayer& shared = fuzzing::PlayerForInput();
    const std::string first = shared.level0->url.Text() != nullptr ? shared.level0->url.Text() : "";
    for (int run = 0; run < 20; ++run) {
        ASSERT_EQ(ActionBlockFuzzEntry(input.data(), input.size()), 0);
        fuzzing::SharedPlayer& next = fuzzing::PlayerForInput();
        ASSERT_EQ(&next, &shared) << "the shared player was replaced; the test needs fewer runs";
        const char* now = next.level0->url.Text();
        EXPECT_EQ(now != nullptr ? now : "", first) << "after run " << run;
    }
}

}  // namespace
