// The reader of the program's state files, by the contract its callers rely on: a regular file within the
// bound is read whole; anything else is missing or damaged at once, its bytes never read past the bound.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/ProgramRig.h"
#include "sys/StateFile.h"

namespace {

namespace fs = std::filesystem;
using tvx::StateFileStatus;

TEST(StateFile, OnlyARegularFileWithinTheBoundIsRead) {
    tvx::testing::PrivateHome home("tvx-statefile");
    ASSERT_TRUE(home.Valid());
    const std::string dir = home.path;
    std::ofstream(dir + "/ten") << "0123456789";
    std::ofstream(dir + "/empty");
    fs::create_symlink(dir + "/ten", dir + "/link");
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    fs::create_symlink(dir + "/fifo", dir + "/fifo-link");
    { std::ofstream touch(dir + "/huge"); }
    fs::resize_file(dir + "/huge", uint64_t(4) << 30);  // sparse
    struct Case {
        std::string path;
        size_t limit;
        StateFileStatus status;
        std::string bytes;
    } cases[] = {
        {dir + "/ten", 10, StateFileStatus::kRead, "0123456789"},
        {dir + "/ten", 9, StateFileStatus::kDamaged, ""},
        {dir + "/empty", 0, StateFileStatus::kRead, ""},
        {dir + "/link", 64, StateFileStatus::kRead, "0123456789"},
        {dir + "/none", 64, StateFileStatus::kMissing, ""},
        {dir + "/ten/below", 64, StateFileStatus::kMissing, ""},
        {dir, 64, StateFileStatus::kDamaged, ""},
        {dir + "/fifo", 64, StateFileStatus::kDamaged, ""},
        {dir + "/fifo-link", 64, StateFileStatus::kDamaged, ""},
        {"/dev/zero", 64, StateFileStatus::kDamaged, ""},
        {"/dev/null", 64, StateFileStatus::kDamaged, ""},
        {dir + "/huge", 1 << 20, StateFileStatus::kDamaged, ""},
        // A file whose size the system gives as 0 and that holds more: the bound stops the read.
        {"/proc/self/maps", 16, StateFileStatus::kDamaged, ""},
        {"", 64, StateFileStatus::kMissing, ""},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes{'x'};
        const tvx::StateFileRead read = tvx::ReadStateFile(c.path.c_str(), c.limit, &bytes);
        EXPECT_EQ(int(read.status), int(c.status)) << c.path << " within " << c.limit;
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.bytes) << c.path;
        EXPECT_EQ(read.error, 0) << c.path;
    }
}

}  // namespace
