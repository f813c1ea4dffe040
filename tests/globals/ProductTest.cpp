// System.Product as movies call it: the name rule, installed and running products, launching one, and a
// download that is always refused without a question or a request; the download address's base rules.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../support/HttpTestServer.h"
#include "../support/ProgramRig.h"
#include "GlobalsFixture.h"
#include "core/MemoryHeap.h"
#include "host/PlatformContext.h"
#include "host/ProductUpdater.h"
#include "remote/SettingsStore.h"

namespace tvx {
namespace {

namespace fs = std::filesystem;

class ProductTest : public GlobalsFixture {
public:
    void SetUp() override {
        char pattern[] = "/tmp/tvx-product-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home_ = pattern;
        for (const char* sub : {"/data", "/run"}) fs::create_directory(home_ + sub);
        const std::pair<const char*, std::string> env[] = {
            {"XDG_DATA_HOME", home_ + "/data"},
            {"XDG_RUNTIME_DIR", home_ + "/run"},
            {"TVXPLAYER_NAMESPACE", "p" + home_.substr(home_.size() - 6)},
        };
        for (const auto& [name, value] : env) {
            const char* old = std::getenv(name);
            saved_.push_back({name, old != nullptr ? old : "", old != nullptr});
            setenv(name, value.c_str(), 1);
        }
        ns_ = std::getenv("TVXPLAYER_NAMESPACE");
        for (char& c : ns_)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        setenv("TVXPLAYER_NAMESPACE", ns_.c_str(), 1);
        Boot(8);
    }
    void TearDown() override {
        GlobalsFixture::TearDown();
        for (const Saved& s : saved_) {
            if (s.had)
                setenv(s.name, s.value.c_str(), 1);
            else
                unsetenv(s.name);
        }
        std::error_code ignored;
        fs::remove_all(home_, ignored);
    }
    // Where a product is found, spelt out here rather than asked of the code under test.
    std::string ProductFile(const std::string& name) {
        std::string objects = home_ + "/data/tvxplayer/#SharedObjects";
        std::string root;
        if (fs::exists(objects))
            for (const auto& e : fs::directory_iterator(objects))
                if (e.path().filename().string().size() == 8) root = e.path().string();
        if (root.empty()) {
            root = objects + "/ABCDEFGH";
            fs::create_directories(root);
        }
        return root + "/www.brambletun.com/bin/" + name + "/" + name;
    }
    void Install(const std::string& name, const std::string& text, fs::perms mode) {
        std::string path = ProductFile(name);
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << text;
        fs::permissions(path, mode);
    }
    // The result of calling a method of a product of that name, as DescribeValue gives it.
    std::string Call(const std::string& product, const char* method) {
        ActionAssembler a;
        builder::EmitWords(a, "'out' 0 '" + product + "' 1 $System 'Product' new '" + method + "' call setvar");
        Run(a);
        return Var("out");
    }
    // The administrator's download base, or none.
    static void SetBase(const char* base) {
        AdminSettings& admin = GetPlatformContext().admin;
        FreeMemory(admin.productDownloadBaseUrl);
        admin.productDownloadBaseUrl = nullptr;
        if (base == nullptr) return;
        std::string line = std::string("ProductDownloadBaseUrl = ") + base + "\n";
        admin.Parse(line.c_str(), line.size());
    }
    std::string RunningLockFile(const std::string& lowerName) {
        return home_ + "/run/" + ns_ + ".BrambletunMutexRerov" + lowerName + "." + std::to_string(getuid());
    }

    std::string home_;
    std::string ns_;
    struct Saved {
        const char* name;
        std::string value;
        bool had;
    };
    std::vector<Saved> saved_;
};

TEST_F(ProductTest, NamesOutsideTheRuleMakeEveryMethodFalse) {
    const std::string longest(31, 'a');
    Install(longest, "#!/bin/sh\n", fs::perms::owner_all);
    Install("abc", "#!/bin/sh\n", fs::perms::owner_all);
    EXPECT_EQ(Call(longest, "isInstalled"), "bool:true");
    EXPECT_EQ(Call("ABC", "isInstalled"), "bool:true");
    for (const std::string& bad : {std::string(32, 'a'), std::string("a-b"), std::string("a_b"), std::string(""),
                                  std::string("ab~c"), std::string("\xC3\xA9"), std::string("..")}) {
        for (const char* method : {"isRunning", "isInstalled", "launch", "download", "installedVersion"})
            EXPECT_EQ(Call(bad, method), "bool:false") << "'" << bad << "' " << method;
    }
    // The native itself without a name argument at all.
    ActionAssembler a;
    builder::EmitWords(a, "'f' 1 2201 2 'ASnative' callf setvar 'out' 0 'f' callf setvar");
    Run(a);
    EXPECT_EQ(Var("out"), "bool:false");
}

TEST_F(ProductTest, InstalledProductsAreFoundAndStartedInTheirFolder) {
    EXPECT_EQ(Call("tool", "isInstalled"), "bool:false");
    EXPECT_EQ(Call("tool", "launch"), "bool:false");
    const std::string marker = home_ + "/started";
    Install("tool", "#!/bin/sh\npwd > '" + marker + ".part' && echo \"$#\" >> '" + marker + ".part' && mv '" +
                        marker + ".part' '" + marker + "'\n",
            fs::perms::owner_all);
    EXPECT_EQ(Call("Tool", "isInstalled"), "bool:true");
    EXPECT_EQ(Call("tool", "installedVersion"), "undefined");
    EXPECT_EQ(Call("TOOL", "launch"), "bool:true");
    ASSERT_TRUE(testing::WaitUntil([&] { return fs::exists(marker); }));
    std::ifstream in(marker);
    std::string folder, count;
    std::getline(in, folder);
    std::getline(in, count);
    EXPECT_EQ(fs::path(folder), fs::path(ProductFile("tool")).parent_path());
    EXPECT_EQ(count, "0");  // no arguments reach it

    // A product file the user may not run, and a folder in its place, are refused.
    Install("plain", "#!/bin/sh\n", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(Call("plain", "isInstalled"), "bool:true");
    EXPECT_EQ(Call("plain", "launch"), "bool:false");
    fs::create_directories(ProductFile("dir"));
    EXPECT_EQ(Call("dir", "launch"), "bool:false");
}

TEST_F(ProductTest, ARunningProductHoldsItsLockWhateverTheCaseOfItsName) {
    EXPECT_EQ(Call("ABC", "isRunning"), "bool:false");
    // Probing never leaves a lock file behind.
    EXPECT_FALSE(fs::exists(RunningLockFile("abc")));
    int fd = open(RunningLockFile("abc").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Call("ABC", "isRunning"), "bool:false");  // the file alone is not a running product
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(Call("ABC", "isRunning"), "bool:true");
    EXPECT_EQ(Call("abc", "isRunning"), "bool:true");
    EXPECT_EQ(Call("abd", "isRunning"), "bool:false");
    // A shared hold by the product counts too, and the probe does not disturb it.
    ASSERT_EQ(flock(fd, LOCK_SH | LOCK_NB), 0);
    EXPECT_EQ(Call("aBc", "isRunning"), "bool:true");
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    flock(fd, LOCK_UN);
    EXPECT_EQ(Call("ABC", "isRunning"), "bool:false");
    close(fd);
}

// download hands the native the product itself (the listener of the outcome), its name and, when one is
// given, the parameter: an ASnative of the test's own, which the class's methods look up at each call,
// records what it is given.
TEST_F(ProductTest, DownloadHandsOverTheProductItsNameAndTheParameter) {
    ActionAssembler a;
    builder::EmitWords(a, "$_global 'rec'");
    builder::EmitFunction(a, {}, "$_global 'log' $arguments .length ':' + $arguments 0 getMember $p strictEquals + ':' + "
                                 "$arguments 1 getMember + ':' + $arguments 2 getMember + set");
    builder::EmitWords(a, "set $_global 'ASnative'");
    builder::EmitFunction(a, {"id", "index"}, "$_global 'called' $id ':' + $index + set $rec ret");
    builder::EmitWords(a, "set 'p' 'aBc' 1 $System 'Product' new setvar 0 $p 'download' call pop 'c1' $called setvar "
                          "'l1' $log setvar 'x~y' 1 $p 'download' call pop 'l2' $log setvar");
    Run(a);
    EXPECT_EQ(Var("c1"), "string:2201:3");
    EXPECT_EQ(Var("l1"), "string:2:true:aBc:undefined");
    EXPECT_EQ(Var("l2"), "string:3:true:aBc:x y");
}

TEST_F(ProductTest, DownloadAsksNothingAndSendsNothing) {
    test::HttpTestServer server([](const test::HttpRecordedRequest&) { return test::HttpReply::Ok("x"); });
    ASSERT_TRUE(server.Start());
    SetBase(server.Url("/bin/tavrodownload.cgi").c_str());
    EXPECT_EQ(Call("abc", "download"), "bool:false");
    // A second call finds no pending download either (the first left none behind).
    EXPECT_EQ(Call("abc", "download"), "bool:false");
    SetBase(nullptr);
    EXPECT_TRUE(player.settingsStore == nullptr || player.settingsStore->Head() == nullptr);
    EXPECT_FALSE(fs::exists(home_ + "/data/tvxplayer/#SharedObjects") &&
                 !fs::is_empty(home_ + "/data/tvxplayer/#SharedObjects"));

    // A request of our own behind it: when it arrives it is the first and only one the server saw.
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(server.Port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const char request[] = "GET /sentinel HTTP/1.0\r\n\r\n";
    ASSERT_EQ(write(s, request, sizeof request - 1), ssize_t(sizeof request - 1));
    ASSERT_TRUE(server.WaitForRequests(1, testing::kPatienceMs));
    close(s);
    std::vector<test::HttpRecordedRequest> seen = server.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/sentinel");
}

TEST_F(ProductTest, TheDownloadAddressTakesOnlyTheMakersHttpsBase) {
    const std::string caps = player.CapabilitiesString();
    const std::string fallback = "https://www.brambletun.com/bin/tavrodownload.cgi?product=abc&signed=true&" + caps;
    struct Case {
        const char* base;
        std::string expected;
    };
    const Case cases[] = {
        {nullptr, fallback},
        {"https://dl.brambletun.com/get", "https://dl.brambletun.com/get?product=abc&signed=true&" + caps},
        {"HTTPS://WWW.Brambletun.com/get?from=admin",
         "HTTPS://WWW.Brambletun.com/get?from=admin&product=abc&signed=true&" + caps},
        {"https://brambletun.com:8443/get", "https://brambletun.com:8443/get?product=abc&signed=true&" + caps},
        {"http://www.brambletun.com/get", fallback},
        {"https://www.example.com/get", fallback},
        {"https://brambletun.com.example.com/get", fallback},
        {"https://www.brambletun.com@example.com/get", fallback},
        {"ftp://www.brambletun.com/get", fallback},
    };
    for (const Case& c : cases) {
        SetBase(c.base);
        if (c.base == nullptr) {
            ASSERT_EQ(GetPlatformContext().ProductDownloadUrl("abc"), nullptr);
        }
        ProductDownloader downloader(&player, "ABC");
        CharBuffer url;
        downloader.BuildUrl(&url);
        EXPECT_EQ(std::string(url.Data()), c.expected) << (c.base != nullptr ? c.base : "(none)");
    }
    SetBase(nullptr);
}

}  // namespace
}  // namespace tvx
