// The file layer: the five open modes, folders made a component at a time, names of version-8 (UTF-8)
// and version-5 (system code page) movies, file times against stat, directory scans, the data folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "support/HttpTestServer.h"
#include "sys/CodePageConverter.h"
#include "sys/FileSystem.h"
#include "sys/UserRegistry.h"

namespace tvx {
namespace {

// Exercises the file layer on a private temporary folder that each test gets fresh and loses again
// afterwards. Files made through the layer are checked from outside it, with plain streams and
// stat, and files made from outside are looked at through it. The number passed last to most calls
// is the movie version, which decides whether a name is taken as UTF-8 (8) or in the system code
// page (5). That code page and the environment variables belong to the whole process, so a test
// that changes them has to leave them restored for the next.
class FileSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = test::MakeTempFolder("tvxfiles");
        ASSERT_FALSE(folder.empty());
    }
    void TearDown() override {
        // Tests set 1252 or 932 for the whole process; without this reset the next test would
        // inherit it. TearDown also runs after a failed ASSERT has left the test body early.
        SetSystemAnsiCodePage(0);
        test::RemoveFolder(folder);
    }
    // A file that can't be opened reads as an empty string, so a comparison with expected text
    // fails rather than crashes.
    std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The stream is a temporary that closes at the end of the statement, so the bytes are written
    // out before the caller goes on.
    void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    std::string folder;
};

TEST_F(FileSystemTest, TheFiveOpenModes) {
    std::string path = folder + "/f.bin";
    // Starts at a value no failed open should leave behind, so the -1 below shows that the failing
    // call itself sets the handle.
    int32_t h = 99;
    EXPECT_FALSE(OpenFileByMode(&h, path.c_str(), kFileRead, 8)) << "read needs an existing file";
    EXPECT_EQ(h, -1);
    EXPECT_FALSE(OpenFileByMode(&h, "", kFileWrite, 8));
    EXPECT_FALSE(OpenFileByMode(&h, nullptr, kFileWrite, 8));

    ASSERT_TRUE(OpenFileByMode(&h, path.c_str(), kFileWrite, 8));
    EXPECT_EQ(WriteFileBytes(h, "hello world", 11), 11);
    EXPECT_EQ(GetFileLength(h), 11);
    EXPECT_TRUE(CloseFileHandle(h));

    ASSERT_TRUE(OpenFileByMode(&h, path.c_str(), kFileRead, 8));
    char buffer[32] = {};
    EXPECT_EQ(SeekFile(h, 6, 0), 6);
    // From offset 6 of 11 bytes only 5 remain: asking for 32 gives a short count, not an error.
    EXPECT_EQ(ReadFileBytes(h, buffer, sizeof buffer), 5);
    EXPECT_EQ(std::string(buffer, 5), "world");
    EXPECT_EQ(WriteFileBytes(h, "x", 1), -1) << "read mode does not write";
    CloseFileHandle(h);

    // Append opens without emptying and writes where the caller seeks.
    ASSERT_TRUE(OpenFileByMode(&h, path.c_str(), kFileAppend, 8));
    EXPECT_EQ(SeekFileToEnd(h), 11);
    EXPECT_EQ(WriteFileBytes(h, "!", 1), 1);
    CloseFileHandle(h);
    EXPECT_EQ(Read(path), "hello world!");

    // Read-write empties the file and reads back what it wrote.
    ASSERT_TRUE(OpenFileByMode(&h, path.c_str(), kFileReadWrite, 8));
    EXPECT_EQ(GetFileLength(h), 0);
    EXPECT_EQ(WriteFileBytes(h, "abc", 3), 3);
    // Origin 1 counts from the current position: 3 after the write, less 2, gives 1, so the next
    // two bytes are "bc".
    EXPECT_EQ(SeekFile(h, -2, 1), 1);
    EXPECT_EQ(ReadFileBytes(h, buffer, 2), 2);
    EXPECT_EQ(std::string(buffer, 2), "bc");
    CloseFileHandle(h);

    // The temporary file works while open and is gone from the folder at once.
    std::string temporary = folder + "/t.tmp";
    ASSERT_TRUE(OpenFileByMode(&h, temporary.c_str(), kFileTemporary, 8));
    EXPECT_FALSE(PathExists(temporary.c_str(), 8));
    EXPECT_EQ(WriteFileBytes(h, "12345", 5), 5);
    // The write left the position at 5, so the read has to go back to the start first.
    EXPECT_EQ(SeekFile(h, 0, 0), 0);
    EXPECT_EQ(ReadFileBytes(h, buffer, 5), 5);
    EXPECT_EQ(std::string(buffer, 5), "12345");
    CloseFileHandle(h);
    EXPECT_FALSE(OpenFileByMode(&h, path.c_str(), 5, 8)) << "no sixth mode";
}

TEST_F(FileSystemTest, OnlyRegularFilesOpen) {
    std::string fifo = folder + "/pipe";
    // Mode 0600 lets the owner read and write, so a refusal comes from the kind of file and not
    // from its permissions. A plain blocking open of a pipe with no other end would also hang the
    // test here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int32_t h = 0;
    for (int32_t mode : {kFileRead, kFileWrite, kFileAppend}) {
        EXPECT_FALSE(OpenFileByMode(&h, fifo.c_str(), mode, 8)) << mode;
        EXPECT_FALSE(OpenFileByMode(&h, folder.c_str(), mode, 8)) << mode;
    }
    EXPECT_FALSE(OpenFileByMode(&h, "/dev/zero", kFileRead, 8));
}

TEST_F(FileSystemTest, CreateDirectoryPathMakesEachMissingFolder) {
    std::string first = folder + "/one";
    ASSERT_TRUE(MakeDirectory(first.c_str(), 8));
    EXPECT_FALSE(MakeDirectory(first.c_str(), 8)) << "it exists";
    std::string deep = first + "/two/three";
    EXPECT_FALSE(PathExists((first + "/two").c_str(), 8));
    // Two levels, "two" and "three", are missing. The result is the folder's attribute bits, or -1
    // on failure.
    int64_t attributes = CreateDirectoryPath(deep.c_str(), 8);
    EXPECT_EQ(attributes & kFileAttributeDirectory, kFileAttributeDirectory);
    struct stat info;
    ASSERT_EQ(stat(deep.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // Unlike MakeDirectory, an existing folder counts as success here, and a trailing slash
    // changes nothing.
    EXPECT_EQ(CreateDirectoryPath((deep + "/").c_str(), 8), attributes) << "an existing folder";
    EXPECT_EQ(CreateDirectoryPath((deep + "/four/").c_str(), 8) & kFileAttributeDirectory, kFileAttributeDirectory);
    Write(first + "/file", "x");
    EXPECT_EQ(CreateDirectoryPath((first + "/file/below").c_str(), 8), -1) << "a file stands in the way";
    // Only an empty folder can be removed: "four" has nothing in it, while "one" still holds "two"
    // and "file".
    EXPECT_TRUE(RemoveDirectoryPath((deep + "/four").c_str(), 8));
    EXPECT_FALSE(RemoveDirectoryPath(first.c_str(), 8)) << "not empty";
}

TEST_F(FileSystemTest, NamesOfVersion8AndVersion5Movies) {
    SetSystemAnsiCodePage(1252);
    // "café.txt": UTF-8 from a version-8 movie, code page 1252 from a version-5 one; one file on disk.
    std::string utf8 = folder + "/caf\xC3\xA9.txt";
    std::string cp1252 = folder + "/caf\xE9.txt";
    int32_t h = 0;
    ASSERT_TRUE(OpenFileByMode(&h, utf8.c_str(), kFileWrite, 8));
    WriteFileBytes(h, "v8", 2);
    CloseFileHandle(h);
    EXPECT_EQ(Read(utf8), "v8");
    // Append keeps the "v8" already there, so the joined text proves that both spellings reach the
    // same file.
    ASSERT_TRUE(OpenFileByMode(&h, cp1252.c_str(), kFileAppend, 5));
    SeekFileToEnd(h);
    WriteFileBytes(h, "+v5", 3);
    CloseFileHandle(h);
    EXPECT_EQ(Read(utf8), "v8+v5");
    EXPECT_TRUE(PathExists(cp1252.c_str(), 5));
    EXPECT_FALSE(PathExists(cp1252.c_str(), 8)) << "the code-page bytes are not a UTF-8 name";
    // A scan gives each movie its own form of the name.
    DirectoryEntry entry;
    DirectoryScan* scan = BeginDirectoryScan((folder + "/*.txt").c_str(), &entry, 5);
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(entry.name, "caf\xE9.txt");
    EXPECT_EQ(entry.kind, kEntryFile);
    // Beginning the scan already delivered the first match, and there is only one .txt file, so
    // the next step finds nothing.
    EXPECT_FALSE(NextDirectoryEntry(scan, &entry, 5));
    EndDirectoryScan(scan);
    // Japanese from a version-5 movie under code page 932.
    SetSystemAnsiCodePage(932);
    // Each character is two bytes, 93 FA and 96 7B. The last byte alone would be an ASCII "{", so
    // the name must be converted in pairs.
    std::string sjis = folder + "/\x93\xfa\x96\x7b.txt";  // 日本
    ASSERT_TRUE(OpenFileByMode(&h, sjis.c_str(), kFileWrite, 5));
    CloseFileHandle(h);
    EXPECT_TRUE(PathExists((folder + "/\xE6\x97\xA5\xE6\x9C\xAC.txt").c_str(), 8));
    EXPECT_TRUE(RenameFile(sjis.c_str(), (folder + "/\x96\x7b.txt").c_str(), 5));
    // Removing the file by its UTF-8 name succeeds only if the rename converted its new name as
    // well as the old one.
    EXPECT_TRUE(RemoveFile((folder + "/\xE6\x9C\xAC.txt").c_str(), 8));
}

TEST_F(FileSystemTest, TimesAndInfoAgreeWithStat) {
    std::string path = folder + "/timed";
    Write(path, "12345");
    // utimensat takes the access time first, then the write time. The second parts are
    // nanoseconds: 250000000 is 250 ms.
    struct timespec times[2] = {{1000000000, 250000000}, {1234567890, 500000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // Times are milliseconds since 1970: 1234567890 s * 1000 + 500 ms. A double holds whole
    // numbers of this size exactly, so equality is a fair test.
    EXPECT_EQ(GetPathModificationTime(path.c_str(), 8), 1234567890500.0);
    PathInfo got;
    ASSERT_TRUE(GetPathInfo(path.c_str(), &got, 8));
    EXPECT_EQ(got.writeTime, 1234567890500.0);
    EXPECT_EQ(got.accessTime, 1000000000250.0);
    EXPECT_EQ(got.size, 5);
    EXPECT_EQ(got.attributes, kFileAttributeNormal);
    double created = 0;
    ASSERT_TRUE(GetPathCreationTime(path.c_str(), &created, 8));
    // Made just now (the birth time), or the earlier of change and write time where none is kept.
    EXPECT_LE(created, static_cast<double>(info.st_ctim.tv_sec + 1) * 1000.0);
    // The lower bound is the write time set above, which is the smallest value the fallback can
    // give.
    EXPECT_GE(created, 1234567890500.0);
    EXPECT_TRUE(std::isnan(GetPathModificationTime((folder + "/missing").c_str(), 8)));
    // With every write bit cleared the read-only attribute stands in place of the normal one, not
    // beside it.
    chmod(path.c_str(), 0444);
    ASSERT_TRUE(GetPathInfo(path.c_str(), &got, 8));
    EXPECT_EQ(got.attributes, kFileAttributeReadOnly);
    Write(folder + "/.hidden", "");
    ASSERT_TRUE(GetPathInfo((folder + "/.hidden").c_str(), &got, 8));
    EXPECT_EQ(got.attributes, kFileAttributeHidden);
}

TEST_F(FileSystemTest, DirectoryScansListEveryKind) {
    Write(folder + "/a.sol", "");
    Write(folder + "/b.txt", "");
    MakeDirectory((folder + "/sub").c_str(), 8);
    // Directory order is not fixed, so the entries are gathered in a set and compared as a whole.
    std::set<std::string> seen;
    DirectoryEntry entry;
    DirectoryScan* scan = BeginDirectoryScan((folder + "/*.*").c_str(), &entry, 8);
    ASSERT_NE(scan, nullptr);
    // The entry is already filled when the loop starts; testing NextDirectoryEntry first would
    // lose the first match.
    do {
        seen.insert(entry.name + ":" + std::to_string(entry.kind));
    } while (NextDirectoryEntry(scan, &entry, 8));
    EndDirectoryScan(scan);
    // The digit is the entry's kind: 0 a file, 1 a folder, 2 the folder itself, 3 its parent.
    // "sub" shows that "*.*" also matches names without a dot.
    EXPECT_EQ(seen, (std::set<std::string>{".:2", "..:3", "a.sol:0", "b.txt:0", "sub:1"}));
    // No match and a missing folder both give a null scan, which leaves nothing to end.
    EXPECT_EQ(BeginDirectoryScan((folder + "/*.none").c_str(), &entry, 8), nullptr);
    EXPECT_EQ(BeginDirectoryScan((folder + "/missing/*").c_str(), &entry, 8), nullptr);
}

TEST_F(FileSystemTest, TempFilesDataFolderAndVolumeNames) {
    // Points temporary files at the test's folder, so that TearDown removes them with it.
    setenv("TMPDIR", folder.c_str(), 1);
    std::string one;
    std::string two;
    ASSERT_TRUE(MakeTempFile(&one, 8));
    ASSERT_TRUE(MakeTempFile(&two, 8));
    unsetenv("TMPDIR");
    EXPECT_NE(one, two);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(one.rfind(folder + "/tav", 0), 0u) << one;
    EXPECT_TRUE(PathExists(one.c_str(), 8));

    const char* savedData = std::getenv("XDG_DATA_HOME");
    // Copied because a later setenv may invalidate the pointer from getenv. After that the pointer
    // serves only to tell a variable that was unset from one that was empty.
    std::string saved = savedData ? savedData : "";
    setenv("XDG_DATA_HOME", (folder + "/d\xC3\xA9").c_str(), 1);
    std::string data;
    ASSERT_TRUE(GetAppDataFolder(&data, 8));
    EXPECT_EQ(data, folder + "/d\xC3\xA9/tvxplayer");
    SetSystemAnsiCodePage(1252);
    ASSERT_TRUE(GetAppDataFolder(&data, 5));
    EXPECT_EQ(data, folder + "/d\xE9/tvxplayer");
    // A relative path is passed over, and the folder falls back to .local/share.
    setenv("XDG_DATA_HOME", "relative/path", 1);
    ASSERT_TRUE(GetAppDataFolder(&data, 8));
    EXPECT_NE(data.find("/.local/share/tvxplayer"), std::string::npos) << data;
    if (savedData) {
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
    } else {
        unsetenv("XDG_DATA_HOME");
    }

    std::string host = "example.com:8080/a:b";
    EscapeVolumeColon(&host);
    // Each colon becomes "_VOL", the one before the port as well as the one in the path.
    EXPECT_EQ(host, "example.com_VOL8080/a_VOLb");
}

TEST_F(FileSystemTest, RegistryStringsComeFromTheUserRegistryFile) {
    const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
    std::string saved = savedConfig ? savedConfig : "";
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    // Writing takes the root and key as one path, while reading takes them as two arguments; both
    // must name the same key.
    ASSERT_TRUE(WriteUserRegistryText("HKEY_CURRENT_USER\\Software\\Tavro", "Device", "speakers"));
    ASSERT_TRUE(WriteUserRegistryText("HKEY_CURRENT_USER\\Software\\Tavro", "", "default"));
    std::string text;
    EXPECT_TRUE(ReadRegistryString("HKEY_CURRENT_USER", "Software\\Tavro", "Device", &text));
    EXPECT_EQ(text, "speakers");
    // A null name reads the key's default value, the one written above under an empty name.
    EXPECT_TRUE(ReadRegistryString("HKEY_CURRENT_USER", "Software\\Tavro", nullptr, &text));
    EXPECT_EQ(text, "default");
    EXPECT_FALSE(ReadRegistryString("HKEY_CURRENT_USER", "Software\\Other", "Device", &text));
    EXPECT_FALSE(ReadRegistryString("HKEY_CLASSES_ROOT", "Software\\Tavro", "Device", &text));
    if (savedConfig) {
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
}

}  // namespace
}  // namespace tvx
