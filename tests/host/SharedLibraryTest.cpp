// Libraries opened at their first use: a missing library or function leaves the feature unusable with
// one line saying why, a present one works through its table, and many threads asking at once open it once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "sys/SharedLibrary.h"

namespace {

using CrcFunction = unsigned long (*)(unsigned long, const unsigned char*, unsigned int);

struct ZlibTable {
    CrcFunction crc32 = nullptr;
    CrcFunction adler32 = nullptr;
};

TEST(SharedLibrary, AMissingLibraryOrFunctionSaysSoOnceAndStaysUnusable) {
    struct Case {
        const char* name;
        const char* missingSymbol;  // null: bind the two real functions
        const char* expectedInError;
    };
    const Case cases[] = {
        {"libtvx-no-such-library.so.9", nullptr, "libtvx-no-such-library.so.9"},
        {"libz.so.1", "tvx_no_such_function", "tvx_no_such_function"},
    };
    for (const Case& c : cases) {
        const char* names[] = {c.name};
        tvx::SharedLibrary library("the test's feature", names, 1);
        ZlibTable table;
        CrcFunction missing = nullptr;
        int binds = 0;
        auto bindAll = [&](tvx::SharedLibrary& lib) {
            ++binds;
            lib.Bind("crc32", &table.crc32);
            if (c.missingSymbol != nullptr) lib.Bind(c.missingSymbol, &missing);
        };
        ::testing::internal::CaptureStderr();
        const bool first = library.Open(bindAll);
        const bool second = library.Open(bindAll);
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(first) << c.name;
        EXPECT_FALSE(second) << c.name;
        EXPECT_FALSE(library.Usable());
        EXPECT_NE(std::string(library.Error()).find(c.expectedInError), std::string::npos) << library.Error();
        // One line, naming what is lost, however often the feature is asked for.
        EXPECT_EQ(said, std::string("tvxplayer: the test's feature unavailable: ") + library.Error() + "\n");
        EXPECT_EQ(binds, c.missingSymbol != nullptr ? 1 : 0);
    }
}

// A quiet library leaves the saying to its caller: nothing is written, and the reason is there to be told.
TEST(SharedLibrary, AQuietLibraryWritesNothingAndKeepsTheReason) {
    const char* names[] = {"libtvx-no-such-library.so.9"};
    tvx::SharedLibrary library("the test's feature", names, 1, false, true);
    CrcFunction crc = nullptr;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(library.Open([&](tvx::SharedLibrary& lib) { lib.Bind("crc32", &crc); }));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(std::string(library.Error()).find("libtvx-no-such-library.so.9"), std::string::npos) << library.Error();
    EXPECT_EQ(crc, nullptr);
}

TEST(SharedLibrary, ALaterNameIsTriedAndItsFunctionsWork) {
    const char* names[] = {"libtvx-no-such-library.so.9", "libz.so.1"};
    tvx::SharedLibrary library("checksums", names, 2);
    ZlibTable table;
    ASSERT_TRUE(library.Open([&](tvx::SharedLibrary& lib) {
        lib.Bind("crc32", &table.crc32);
        lib.Bind("adler32", &table.adler32);
    })) << library.Error();
    EXPECT_STREQ(library.Error(), "");
    // The check values of both sums over "123456789".
    const auto* digits = reinterpret_cast<const unsigned char*>("123456789");
    EXPECT_EQ(table.crc32(0, digits, 9), 0xCBF43926u);
    EXPECT_EQ(table.adler32(1, digits, 9), 0x091E01DEu);
}

TEST(SharedLibrary, ThreadsAskingAtOnceOpenItOnce) {
    const char* names[] = {"libz.so.1"};
    tvx::SharedLibrary library("checksums", names, 1);
    ZlibTable table;
    std::atomic<int> binds{0}, usable{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            const bool ok = library.Open([&](tvx::SharedLibrary& lib) {
                binds.fetch_add(1);
                lib.Bind("crc32", &table.crc32);
            });
            // Every caller sees the table filled once Open answers true.
            if (ok && table.crc32 != nullptr) usable.fetch_add(1);
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(binds.load(), 1);
    EXPECT_EQ(usable.load(), 8);
}

}  // namespace
