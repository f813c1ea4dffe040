// Every fuzz target's seed corpus (written by tvxfuzzseeds) and every input that once crashed a target
// (fuzz/regressions/<target>/) run through the target's own entry function, so that a regression shows in
// an ordinary test run without the fuzzer. A broken check aborts and a fault crashes, as under libFuzzer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzEntries.h"

namespace {

namespace fs = std::filesystem;

struct Input {
    std::string path;
    std::vector<uint8_t> bytes;
};

// Files of a folder in name order; hidden files (the folder's placeholder) are not inputs.
std::vector<Input> ReadInputs(const fs::path& folder) {
    std::vector<Input> inputs;
    std::error_code error;
    if (!fs::is_directory(folder, error)) return inputs;
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
        if (!e.is_regular_file() || e.path().filename().string().front() == '.') continue;
        std::ifstream file(e.path(), std::ios::binary);
        inputs.push_back({e.path().string(),
                          std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>())});
    }
    std::sort(inputs.begin(), inputs.end(), [](const Input& a, const Input& b) { return a.path < b.path; });
    return inputs;
}

// The seed corpora, written once per test program into a fresh folder.
class FuzzReplay : public ::testing::TestWithParam<FuzzEntry> {
protected:
    static void SetUpTestSuite() {
        std::string pattern = (fs::temp_directory_path() / "tvxfuzzseeds-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        seeds_ = new fs::path(pattern);
        std::string command = std::string(TVX_FUZZ_SEEDS_TOOL) + " '" + pattern + "'";
        // A failure here would only skip the tests: each test checks the tool's status instead.
        seedsStatus_ = std::system(command.c_str());
        seedsCommand_ = command;
    }
    static void TearDownTestSuite() {
        if (!seeds_) return;
        std::error_code error;
        fs::remove_all(*seeds_, error);
        delete seeds_;
        seeds_ = nullptr;
    }
    static fs::path* seeds_;
    static int seedsStatus_;
    static std::string seedsCommand_;
};
fs::path* FuzzReplay::seeds_ = nullptr;
int FuzzReplay::seedsStatus_ = -1;
std::string FuzzReplay::seedsCommand_;

TEST_P(FuzzReplay, SeedsAndEarlierCrashesRunClean) {
    const FuzzEntry& target = GetParam();
    ASSERT_NE(seeds_, nullptr);
    ASSERT_EQ(seedsStatus_, 0) << seedsCommand_;
    std::vector<Input> seeds = ReadInputs(*seeds_ / target.target);
    EXPECT_FALSE(seeds.empty()) << "tvxfuzzseeds writes no corpus for " << target.target;
    std::vector<Input> inputs = ReadInputs(fs::path(TVX_FUZZ_REGRESSIONS) / target.target);
    inputs.insert(inputs.end(), seeds.begin(), seeds.end());
    for (const Input& input : inputs) {
        // Named before it runs: a crash ends the program, and this line tells which input did it.
        std::fprintf(stderr, "replaying %s (%zu bytes)\n", input.path.c_str(), input.bytes.size());
        // libFuzzer never passes a null pointer, even for an empty input.
        static const uint8_t kEmpty = 0;
        EXPECT_EQ(target.run(input.bytes.empty() ? &kEmpty : input.bytes.data(), input.bytes.size()), 0)
            << input.path;
    }
}

// `make fuzz` takes its list from the folder and each target's settings from fuzz/<target>.options: a
// target without a longest input would stop the run, and libFuzzer cuts a longer seed to that length. An
// earlier crash may be longer: this test replays it whole, which is what it is kept for.
TEST_P(FuzzReplay, OptionsGiveTheLongestInputAndTheSeedsFit) {
    const FuzzEntry& target = GetParam();
    const fs::path options = fs::path(TVX_FUZZ_REGRESSIONS).parent_path() / (std::string(target.target) + ".options");
    std::ifstream file(options);
    ASSERT_TRUE(file) << options << " is missing";
    std::string line;
    ASSERT_TRUE(std::getline(file, line));
    EXPECT_EQ(line, "[libfuzzer]") << options;
    long maxLen = 0;
    while (std::getline(file, line)) {
        if (line.rfind("max_len", 0) == 0) maxLen = std::strtol(line.c_str() + line.find('=') + 1, nullptr, 10);
    }
    ASSERT_GT(maxLen, 0) << options << " gives no max_len";
    ASSERT_EQ(seedsStatus_, 0) << seedsCommand_;
    for (const Input& input : ReadInputs(*seeds_ / target.target))
        EXPECT_LE(static_cast<long>(input.bytes.size()), maxLen) << input.path;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(kFuzzEntries),
                         [](const ::testing::TestParamInfo<FuzzEntry>& info) { return std::string(info.param.target); });

}  // namespace
