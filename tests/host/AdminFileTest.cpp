// The administrator's file: where it is looked for, the keys it sets, and what it ignores.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "host/PlatformContext.h"
#include "support/ProgramRig.h"

namespace tvx {
namespace {

class AdminFolders : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tvx-admin-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        system_ = pattern;
        mkdir((system_ + "/Bramblet").c_str(), 0755);
        mkdir((system_ + "/Bramblet/Tavro").c_str(), 0755);
    }
    void TearDown() override {
        std::remove((system_ + "/Bramblet/Tavro/bts.cfg").c_str());
        std::remove((system_ + "/bts.cfg").c_str());
        rmdir((system_ + "/Bramblet/Tavro").c_str());
        rmdir((system_ + "/Bramblet").c_str());
        rmdir(system_.c_str());
    }
    void Write(const std::string& path, const char* text) {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs(text, f);
        std::fclose(f);
    }
    std::string system_;
};

TEST_F(AdminFolders, TheSubfolderComesFirstAndTheSystemFolderIsTheFallback) {
    {
        // Only in the system folder: its values apply, and the folder kept is still the subfolder.
        Write(system_ + "/bts.cfg", "FileUploadDisable = 1\nSettingsSubdomain = corp\n");
        PlatformContext context;
        context.LoadAdminSettings(system_.c_str());
        EXPECT_EQ(context.admin.fileUploadDisable, 1);
        EXPECT_EQ(std::string(context.AdminFolder()), system_ + "/Bramblet/Tavro/");
        EXPECT_STREQ(context.SettingsBaseUrl(), "https://corp.brambletun.com/support/tavroplayer/sys/");
    }
    {
        // In both: the subfolder's file alone is read.
        Write(system_ + "/Bramblet/Tavro/bts.cfg", "FileDownloadDisable = 1\n");
        PlatformContext context;
        context.LoadAdminSettings(system_.c_str());
        EXPECT_EQ(context.admin.fileDownloadDisable, 1);
        EXPECT_EQ(context.admin.fileUploadDisable, 0);
        EXPECT_STREQ(context.SettingsBaseUrl(), "https://settings.brambletun.com/support/tavroplayer/sys/");
        EXPECT_EQ(context.ProductDownloadUrl("any"), nullptr);
    }
}

// What may lie at the administrator's path instead of a file of settings: each is a damaged file, which
// sets nothing (the other place is not asked, as for a file of garbage), read at once and in little memory.
// A FIFO held the program in its start for good; /dev/zero and /dev/urandom filled its memory.
TEST_F(AdminFolders, AnythingButAFileOfSettingsSetsNothingAndHoldsNothing) {
    Write(system_ + "/bts.cfg", "FileUploadDisable = 1\n");
    const std::string path = system_ + "/Bramblet/Tavro/bts.cfg";
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
        {"a link to /dev/zero", [&] { ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0); }},
        {"a link to /dev/urandom", [&] { ASSERT_EQ(symlink("/dev/urandom", path.c_str()), 0); }},
        {"a file of a gigabyte",
         [&] {
             Write(path, "FileDownloadDisable = 1\n");
             ASSERT_EQ(truncate(path.c_str(), off_t(1) << 30), 0);  // sparse: no disk for it
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(path.c_str());
        c.make();
        PlatformContext context;
        std::atomic<bool> done{false};
        std::thread load([&] {
            context.LoadAdminSettings(system_.c_str());
            done = true;
        });
        const bool inTime = tvx::testing::WaitUntil([&] { return done.load(); });
        // A reader held in the FIFO's open is let go, so that the test ends to tell it.
        if (!inTime) close(open(path.c_str(), O_RDWR | O_NONBLOCK));
        load.join();
        EXPECT_TRUE(inTime);
        EXPECT_EQ(context.admin.fileUploadDisable, 0);
        EXPECT_EQ(context.admin.fileDownloadDisable, 0);
    }
    std::remove(path.c_str());
}

TEST(AdminSettingsFile, EveryKeyWithItsKindOfValue) {
    AdminSettings admin;
    const char text[] =
        "[default]\n"
        "AVHardwareDisable = 1\n"
        "LocalFileReadDisable = 1\n"
        "FileUploadDisable = 1\n"
        "FileDownloadDisable = 2\n"
        "CodeSignRootCert = /opt/certs/root ca.pem  \n"
        "DisableProductDownload = 1\n"
        "CodeSignLogFile = /var/log/sign.log # kept apart from the comment\n"
        "DumpGCStats = 1\n"
        "LocalStorageLimit = 3\n"
        "LegacyDomainMatching = 2\n"
        "LocalFileLegacyAction = allow\n"
        "AllowUserLocalTrust = 1\n"
        "WindowlessDisable = 1\n"
        "ScriptStuckTimeout = 20000\n"
        "ProductDownloadBaseUrl = https://downloads.example/tavro/\n"
        "AutoUpdateDisable = 1\n"      // in the vocabulary, read by nobody
        "LocalStorageLimit 5\n"        // no '=': ignored
        "DumpGCStats = 1 2\n";         // not one number: ignored
    admin.Parse(text, sizeof text - 1);
    EXPECT_EQ(admin.avHardwareDisable, 1);
    EXPECT_EQ(admin.localFileReadDisable, 1);
    EXPECT_EQ(admin.fileUploadDisable, 1);
    EXPECT_EQ(admin.fileDownloadDisable, 2);
    EXPECT_STREQ(admin.codeSignRootCert, "/opt/certs/root ca.pem");
    EXPECT_EQ(admin.disableProductDownload, 1);
    EXPECT_STREQ(admin.codeSignLogFile, "/var/log/sign.log");
    EXPECT_EQ(admin.dumpGcStats, 1);
    EXPECT_EQ(admin.localStorageLimit, 3);
    EXPECT_EQ(admin.legacyDomainMatching, 2);
    EXPECT_EQ(admin.localFileLegacyAction, AdminSettings::kLegacyAllow);
    EXPECT_EQ(admin.allowUserLocalTrust, 1);
    EXPECT_EQ(admin.windowlessDisable, 1);
    EXPECT_EQ(admin.scriptStuckTimeout, 20000);
    EXPECT_STREQ(admin.productDownloadBaseUrl, "https://downloads.example/tavro/");

    const char deny[] = "LocalFileLegacyAction = deny\nLocalFileLegacyAction = maybe\n";
    admin.Parse(deny, sizeof deny - 1);
    EXPECT_EQ(admin.localFileLegacyAction, AdminSettings::kLegacyDeny) << "an unknown word changes nothing";
}

TEST(AdminSettingsFile, LocalStorageLimitOneToFiveElseNoLimit) {
    const int64_t expected[] = {-1, 0, 10240, 102400, 1024000, 10240000, -1, -1};
    for (int value = 0; value <= 7; ++value) {
        AdminSettings admin;
        std::string line = "LocalStorageLimit = " + std::to_string(value == 7 ? -1 : value) + "\n";
        admin.Parse(line.c_str(), line.size());
        EXPECT_EQ(admin.LocalStorageLimitBytes(), expected[value]) << line;
    }
    AdminSettings none;
    EXPECT_EQ(none.LocalStorageLimitBytes(), -1) << "no file, no limit";
}

TEST(AdminSettingsFile, FontNamesAreASetWithoutCase) {
    PlatformContext context;
    EXPECT_FALSE(context.HasFontName("Arial"));
    EXPECT_TRUE(context.AddFontName("Arial"));
    EXPECT_TRUE(context.AddFontName("ARIAL"));
    EXPECT_TRUE(context.HasFontName("arial"));
    EXPECT_FALSE(context.HasFontName("Arial Black"));
    EXPECT_FALSE(context.HasFontName("Aria"));
}

}  // namespace
}  // namespace tvx
