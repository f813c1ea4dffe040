// The signature check of a product package: VerifyMessage on a 20 MB package (signer, an intermediate CA,
// the root) beside OpenSSL checking the same file in the same run, two ways: the `openssl cms -verify`
// command (a process started and awaited, as an administrator runs it) and the library's own CMS_verify
// against a store holding the root. Certificates and the package are made at start by the openssl command.
// Times are wall-clock medians of the repetitions, each side run once per repetition in turn.
#include <benchmark/benchmark.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "MovieBuilder.h"
#include "PeerTiming.h"
#include "sys/SignedPackage.h"

extern char** environ;

namespace tvx {
namespace {

constexpr size_t kProgramBytes = 20u << 20;

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Package {
    std::string dir, path;
    std::vector<uint8_t> bytes, rootDer;
    std::string error;

    Package() {
        char pattern[] = "/tmp/tvx-bench-verify-XXXXXX";
        if (!mkdtemp(pattern)) {
            error = "no temporary folder";
            return;
        }
        dir = pattern;
        std::ofstream(dir + "/ca.ext") << "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n";
        std::ofstream(dir + "/code.ext")
            << "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=codeSigning\n";
        // A program that does not compress (random bytes): the package is about 20 MB, as the body is.
        std::vector<uint8_t> program(kProgramBytes);
        std::mt19937_64 random(63);
        for (size_t i = 0; i + 8 <= program.size(); i += 8) {
            const uint64_t r = random();
            for (int k = 0; k < 8; ++k) program[i + k] = uint8_t(r >> (8 * k));
        }
        std::vector<uint8_t> body = builder::ZlibCompress(program, 1);
        const uint32_t size = uint32_t(program.size());
        std::vector<uint8_t> content{'D', 'a', 'z', 'o', uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16),
                                     uint8_t(size >> 24)};
        content.insert(content.end(), body.begin(), body.end());
        std::ofstream(dir + "/content.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
        const std::string req = "openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes ";
        const std::string script =
            "cd '" + dir + "' && (" + req +
            "-x509 -keyout root.key -out root.pem -subj /CN=Root -days 30 -addext basicConstraints=critical,CA:TRUE "
            "-addext keyUsage=critical,keyCertSign,cRLSign && openssl x509 -in root.pem -outform DER -out root.der && " +
            req + "-keyout ca.key -out ca.csr -subj /CN=CA && openssl x509 -req -in ca.csr -CA root.pem -CAkey root.key "
                  "-CAcreateserial -days 30 -out ca.pem -extfile ca.ext && " +
            req + "-keyout signer.key -out signer.csr -subj /CN=Signer && openssl x509 -req -in signer.csr -CA ca.pem "
                  "-CAkey ca.key -CAcreateserial -days 30 -out signer.pem -extfile code.ext && "
                  "openssl cms -sign -binary -nodetach -outform DER -in content.bin -signer signer.pem -inkey signer.key "
                  "-certfile ca.pem -out package.pkg) >/dev/null 2>&1";
        if (std::system(script.c_str()) != 0) {
            error = "the openssl command could not make the package";
            return;
        }
        path = dir + "/package.pkg";
        bytes = ReadAll(path);
        rootDer = ReadAll(dir + "/root.der");
        if (bytes.size() < kProgramBytes || rootDer.empty()) error = "the package was not made";
    }
    ~Package() {
        std::error_code ignored;
        if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
    }
};

Package& ThePackage() {
    static Package package;
    return package;
}

// The openssl command, as an administrator would check the file: the content goes nowhere. True when it
// verified.
bool RunOpensslVerify(const Package& p) {
    const std::string root = p.dir + "/root.pem";
    const char* argv[] = {"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", p.path.c_str(),
                          "-CAfile", root.c_str(), "-purpose", "any", "-out", "/dev/null", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "openssl", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The library doing the same job in this process: parse, check the signature and the chain to the root
// (any purpose, as the command above), the content into memory.
bool LibraryVerify(const Package& p, std::vector<uint8_t>* content) {
    bool ok = false;
    BIO* in = BIO_new_mem_buf(p.bytes.data(), int(p.bytes.size()));
    CMS_ContentInfo* cms = in ? d2i_CMS_bio(in, nullptr) : nullptr;
    const uint8_t* der = p.rootDer.data();
    X509* root = d2i_X509(nullptr, &der, long(p.rootDer.size()));
    X509_STORE* store = X509_STORE_new();
    BIO* out = BIO_new(BIO_s_mem());
    if (cms && root && store && out && X509_STORE_add_cert(store, root) == 1 &&
        X509_STORE_set_purpose(store, X509_PURPOSE_ANY) == 1 &&
        CMS_verify(cms, nullptr, store, nullptr, out, CMS_BINARY) == 1) {
        BUF_MEM* buffer = nullptr;
        BIO_get_mem_ptr(out, &buffer);
        if (buffer) content->assign(buffer->data, buffer->data + buffer->length);
        ok = true;
    }
    BIO_free(out);
    X509_STORE_free(store);
    X509_free(root);
    CMS_ContentInfo_free(cms);
    BIO_free(in);
    ERR_clear_error();
    return ok;
}

double MsSince(std::chrono::steady_clock::time_point start) { return SecondsSince(start) * 1e3; }

void BM_VerifyMessageBesideOpenssl(benchmark::State& state) {
    Package& p = ThePackage();
    if (!p.error.empty()) {
        state.SkipWithError(p.error.c_str());
        return;
    }
    std::vector<uint8_t> ours, theirs;
    std::string message;
    if (!VerifyMessage(p.bytes.data(), p.bytes.size(), p.rootDer.data(), p.rootDer.size(), &ours, &message) ||
        !LibraryVerify(p, &theirs) || ours != theirs || !RunOpensslVerify(p)) {
        state.SkipWithError(("the three checks do not agree: " + message).c_str());
        return;
    }
    std::vector<double> own, command, library;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        const bool a = VerifyMessage(p.bytes.data(), p.bytes.size(), p.rootDer.data(), p.rootDer.size(), &ours, &message);
        own.push_back(MsSince(t0));
        auto t1 = std::chrono::steady_clock::now();
        const bool b = RunOpensslVerify(p);
        command.push_back(MsSince(t1));
        auto t2 = std::chrono::steady_clock::now();
        const bool c = LibraryVerify(p, &theirs);
        library.push_back(MsSince(t2));
        if (!a || !b || !c) {
            state.SkipWithError("a check failed during the run");
            return;
        }
    }
    const double o = Median(own), cmd = Median(command), lib = Median(library);
    state.counters["package_MB"] = double(p.bytes.size()) / (1 << 20);
    state.counters["ours_ms"] = o;
    state.counters["openssl_command_ms"] = cmd;
    state.counters["openssl_library_ms"] = lib;
    state.counters["ratio_to_command"] = o / cmd;
    state.counters["ratio_to_library"] = o / lib;
}
BENCHMARK(BM_VerifyMessageBesideOpenssl)->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tvx

BENCHMARK_MAIN();
