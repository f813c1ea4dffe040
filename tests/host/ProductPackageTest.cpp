// Signed product packages as an administrator checks them: certificates and packages are made at test
// time by the openssl command (a root, chains of intermediates, code-signing and other signers), and
// the player's check answers the installer's outcome codes, logging its one line where the
// administrator asked.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "MovieBuilder.h"
#include "host/PlatformContext.h"
#include "host/ProductPackage.h"
#include "support/ProgramRig.h"

namespace {

namespace fs = std::filesystem;

class ProductPackage : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.Valid());
        dir_ = home_.path + "/pki";
        fs::create_directories(dir_);
        Write("ca.ext", "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n");
        Write("code.ext", "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=codeSigning\n");
        Write("web.ext", "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n");
        // A web server's certificate that says nothing of its key's use: only CA:FALSE tells it may not issue.
        Write("server.ext", "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
        ASSERT_TRUE(Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout root.key "
                        "-out root.pem -subj /CN=Root -days 30 -addext basicConstraints=critical,CA:TRUE "
                        "-addext keyUsage=critical,keyCertSign,cRLSign && "
                        "openssl x509 -in root.pem -outform DER -out root.der"));
    }
    void Write(const std::string& name, const std::string& text) { std::ofstream(dir_ + "/" + name) << text; }
    bool Run(const std::string& command) {
        const std::string line = "cd '" + dir_ + "' && (" + command + ") >/dev/null 2>&1";
        const int status = std::system(line.c_str());
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    // A certificate named name, issued by issuer with the extensions file's profile.
    bool Issue(const std::string& name, const std::string& issuer, const std::string& profile) {
        return Run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + name + ".key -out " +
                   name + ".csr -subj /CN=" + name + " && openssl x509 -req -in " + name + ".csr -CA " + issuer +
                   ".pem -CAkey " + issuer + ".key -CAcreateserial -days 30 -out " + name + ".pem -extfile " + profile);
    }
    // A chain of n CA certificates below the root (ca1 issued by the root), the last one's name.
    std::string Chain(int n, const std::string& prefix) {
        std::string issuer = "root";
        for (int i = 1; i <= n; ++i) {
            const std::string name = prefix + std::to_string(i);
            if (!Issue(name, issuer, "ca.ext")) return "";
            issuer = name;
        }
        return issuer;
    }
    // The package content: "Dazo", the size (or a claimed one), the zlib body.
    static std::vector<uint8_t> Content(const std::vector<uint8_t>& program, int64_t claimedSize = -1) {
        std::vector<uint8_t> body = tvx::builder::ZlibCompress(program);
        const uint32_t size = claimedSize >= 0 ? uint32_t(claimedSize) : uint32_t(program.size());
        std::vector<uint8_t> content{'D', 'a', 'z', 'o', uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16),
                                     uint8_t(size >> 24)};
        content.insert(content.end(), body.begin(), body.end());
        return content;
    }
    // Signs the content by the signer, carrying the given CA certificates; the package's path.
    std::string Sign(const std::string& name, const std::vector<uint8_t>& content, const std::string& signer,
                     const std::vector<std::string>& carried) {
        std::ofstream(dir_ + "/" + name + ".bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
        std::string certs = "cat /dev/null";
        for (const std::string& c : carried) certs += " " + c + ".pem";
        const std::string certfile = carried.empty() ? "" : " -certfile " + name + ".chain";
        EXPECT_TRUE(Run(certs + " > " + name + ".chain && openssl cms -sign -binary -nodetach -outform DER -in " + name +
                        ".bin -signer " + signer + ".pem -inkey " + signer + ".key" + certfile + " -out " + name + ".pkg"))
            << name;
        return dir_ + "/" + name + ".pkg";
    }
    int32_t Check(const std::string& package) {
        tvx::AdminSettings admin;
        const std::string settings = dir_ + "/bts.cfg";
        std::ofstream(settings) << "CodeSignRootCert = " << dir_ << "/root.der\nCodeSignLogFile = " << dir_ << "/sign.log\n";
        EXPECT_TRUE(admin.LoadFromFile(settings.c_str()));
        return tvx::VerifyProductPackageFile(package.c_str(), admin);
    }
    std::string LastLogLine() {
        std::ifstream in(dir_ + "/sign.log");
        std::string line, last;
        while (std::getline(in, line)) last = line;
        return last;
    }
    tvx::testing::PrivateHome home_{"tvx-product"};
    std::string dir_;
};

TEST_F(ProductPackage, OutcomesFollowTheSignatureTheChainAndThePackage) {
    // Bytes that compress as a program does, about by half: within the size rule.
    std::vector<uint8_t> program(5000);
    for (size_t i = 0; i < program.size(); ++i) program[i] = uint8_t((i * 2654435761u >> 13) & (i % 3 ? 0xFF : 0x0F));
    const std::string one = Chain(1, "a");
    ASSERT_EQ(one, "a1");
    ASSERT_TRUE(Issue("signer", "a1", "code.ext"));
    ASSERT_TRUE(Issue("web", "a1", "web.ext"));
    // An end-entity certificate of the root that signs like a CA.
    ASSERT_TRUE(Issue("leaf", "root", "server.ext"));
    ASSERT_TRUE(Issue("below-leaf", "leaf", "code.ext"));
    const std::string eight = Chain(8, "b");
    ASSERT_TRUE(Issue("signer8", eight, "code.ext"));
    const std::string nine = Chain(9, "c");
    ASSERT_TRUE(Issue("signer9", nine, "code.ext"));

    std::vector<std::string> eightCas, nineCas;
    for (int i = 1; i <= 8; ++i) eightCas.push_back("b" + std::to_string(i));
    for (int i = 1; i <= 9; ++i) nineCas.push_back("c" + std::to_string(i));

    std::vector<uint8_t> tampered = Content(program);
    struct Case {
        const char* name;
        std::string package;
        int32_t outcome;
        const char* log;
    } cases[] = {
        {"valid", Sign("valid", Content(program), "signer", {"a1"}), 0, "Message Verified!"},
        {"eight issuers", Sign("eight", Content(program), "signer8", eightCas), 0, "Message Verified!"},
        {"nine issuers", Sign("nine", Content(program), "signer9", nineCas), 6, "too long"},
        {"not for code signing", Sign("web", Content(program), "web", {"a1"}), 6, "not for code signing"},
        {"through an end entity", Sign("through", Content(program), "below-leaf", {"leaf"}), 6, "does not verify"},
        {"chain not carried", Sign("missing", Content(program), "signer", {}), 6, "does not end at the root"},
        {"size ten times the content", Sign("size", Content(program, int64_t(Content(program).size()) * 10), "signer", {"a1"}),
         3, "Message Verified!"},
        {"not a package", Sign("other", std::vector<uint8_t>{'M', 'Z', 0, 0, 0, 0, 0, 0, 1}, "signer", {"a1"}), 6,
         "Message Verified!"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Check(c.package), c.outcome) << c.name;
        EXPECT_NE(LastLogLine().find(c.log), std::string::npos) << c.name << ": " << LastLogLine();
    }

    // One byte of a valid package changed anywhere in its signed content.
    std::ifstream in(cases[0].package, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<uint8_t> content = Content(program);
    auto at = std::search(bytes.begin(), bytes.end(), content.begin(), content.end());
    ASSERT_NE(at, bytes.end());
    at[content.size() / 2] ^= 0x01;
    const std::string changed = dir_ + "/changed.pkg";
    std::ofstream(changed, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    EXPECT_EQ(Check(changed), 6);
    EXPECT_NE(LastLogLine().find("signature does not verify"), std::string::npos) << LastLogLine();
}

TEST_F(ProductPackage, TheProgramPrintsTheOutcomeAndWritesNothing) {
    // Without CodeSignRootCert (no administrator file here) nothing verifies.
    ASSERT_TRUE(Issue("a1", "root", "ca.ext"));
    ASSERT_TRUE(Issue("signer", "a1", "code.ext"));
    const std::string package = Sign("p", Content(std::vector<uint8_t>(100, 1)), "signer", {"a1"});
    tvx::testing::Program player;
    tvx::testing::Program::Options options;
    options.captureOutput = true;
    options.workingFolder = dir_;
    const auto before = std::distance(fs::directory_iterator(dir_), fs::directory_iterator());
    ASSERT_TRUE(player.Start({TVXPLAYER_PATH, "--verify-package", package}, home_.Env(), options));
    EXPECT_EQ(player.Line(), "6");
    EXPECT_EQ(player.Wait(), 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), before);
    EXPECT_TRUE(fs::is_empty(home_.ConfigHome()));
    EXPECT_TRUE(fs::is_empty(home_.DataHome()));
}

}  // namespace
