// The writer of files a person named (prints, projectors, downloads), by what a person expects of a file
// name: links are followed to the file they name, which is replaced whole; streams are written as they stand.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "support/ProgramRig.h"
#include "sys/TempFileWriter.h"

namespace {

namespace fs = std::filesystem;

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteNamed(const std::string& path, const std::string& text, int* error) {
    tvx::TempFileWriter file;
    const bool ok = file.CreateNamed(path) &&
                    file.Write(reinterpret_cast<const uint8_t*>(text.data()), text.size()) && file.Commit();
    *error = ok ? 0 : file.Error();
    return ok;
}

TEST(NamedFileWriter, LinksLeadToTheFileReplacedAndStreamsAreWrittenAsTheyStand) {
    tvx::testing::PrivateHome home("tvx-named");
    ASSERT_TRUE(home.Valid());
    const std::string dir = home.path;
    fs::create_directories(dir + "/a/b");
    std::ofstream(dir + "/a/b/file") << "old";
    // A chain: absolute link to a relative one (read from its own folder) to the file.
    fs::create_symlink("b/file", dir + "/a/near");
    fs::create_symlink(dir + "/a/near", dir + "/far");
    fs::create_symlink("loop2", dir + "/loop1");
    fs::create_symlink("loop1", dir + "/loop2");
    fs::create_symlink("a", dir + "/folder-link");
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    struct Case {
        std::string path;
        int error;            // 0: written
        std::string written;  // the file that then holds the text, when it is not the path itself
        bool direct;
    } cases[] = {
        {dir + "/far", 0, dir + "/a/b/file", false},
        {dir + "/plain", 0, "", false},
        {dir + "/loop1", ELOOP, "", false},
        {dir + "/folder-link", EISDIR, "", false},
        // No one reads it: refused at once rather than waited on.
        {dir + "/fifo", ENXIO, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        bool direct = !c.direct;
        EXPECT_EQ(tvx::CheckNamedDestination(c.path, &direct), c.error == ENXIO ? 0 : c.error);
        EXPECT_EQ(direct, c.direct);
        int error = -1;
        EXPECT_EQ(WriteNamed(c.path, "new", &error), c.error == 0);
        EXPECT_EQ(error, c.error);
        if (c.error == 0) {
            EXPECT_EQ(Contents(c.written.empty() ? c.path : c.written), "new");
        }
    }
    EXPECT_TRUE(fs::is_symlink(dir + "/far") && fs::is_symlink(dir + "/a/near"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir + "/a/b"), fs::directory_iterator()), 1) << "a file left behind";

    // With a reader, the FIFO takes the bytes and stays what it was.
    const int reader = open((dir + "/fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    int error = -1;
    EXPECT_TRUE(WriteNamed(dir + "/fifo", "piped", &error)) << error;
    char piece[16] = {};
    EXPECT_EQ(read(reader, piece, sizeof piece), 5);
    EXPECT_EQ(std::string(piece), "piped");
    close(reader);
    struct stat st {};
    EXPECT_TRUE(lstat((dir + "/fifo").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
}

// A stream's reader is waited for: one reading in small pieces gets every byte of many pipes' worth, and
// one that reads nothing holds the write only until the stop says so.
TEST(NamedFileWriter, AStreamsReaderIsWaitedForUntilTheStopSaysSo) {
    tvx::testing::PrivateHome home("tvx-named");
    ASSERT_TRUE(home.Valid());
    const std::string fifo = home.path + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::string text;
    for (int i = 0; i < 300000; ++i) text.push_back(char('a' + i * 7 % 26));
    std::string got;
    std::thread slow([&] { got = tvx::testing::ReadPipeToEnd(reader, 1000); });
    tvx::TempFileWriter file;
    ASSERT_TRUE(file.CreateNamed(fifo, [] { return false; }));
    EXPECT_TRUE(file.Write(reinterpret_cast<const uint8_t*>(text.data()), text.size())) << file.Error();
    EXPECT_TRUE(file.Commit());
    slow.join();
    EXPECT_TRUE(got == text) << got.size() << " bytes read";

    std::atomic<bool> stop{false};
    ASSERT_TRUE(file.CreateNamed(fifo, [&] { return stop.load(); }));
    std::thread stopper([&] {
        EXPECT_TRUE(tvx::testing::WaitUntil([&] { return tvx::testing::FifoIsFull(fifo); }));
        stop = true;
    });
    EXPECT_FALSE(file.Write(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    EXPECT_EQ(file.Error(), ECANCELED);
    EXPECT_EQ(file.Written(), fcntl(reader, F_GETPIPE_SZ));
    stopper.join();
    close(reader);
}

}  // namespace
