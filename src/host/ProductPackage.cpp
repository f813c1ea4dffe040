/*
 * Checks a signed package file against the root certificate the administrator names and returns
 * the outcome as a number. Both files are read whole into memory, the root first, and
 * CheckProductPackage then judges the bytes. Each way out passes a message to the log before it
 * returns.
 */
#include "host/ProductPackage.h"

#include <cstdio>
#include <string>
#include <vector>

#include "host/PlatformContext.h"
#include "sys/SignedPackage.h"

namespace tvx {

namespace {

// An empty file counts as read and leaves the buffer empty. After a read error the answer is
// false, though the bytes that came before it stay in the buffer.
bool ReadWholeFile(const char* path, std::vector<uint8_t>* out) {
    out->clear();
    std::FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) return false;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out->insert(out->end(), chunk, chunk + n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// Opened for appending, so messages of earlier checks stay. A log that cannot be opened is passed
// over and does not change the outcome.
void Log(const AdminSettings& admin, const std::string& message) {
    if (!admin.codeSignLogFile || !*admin.codeSignLogFile) return;
    if (std::FILE* f = std::fopen(admin.codeSignLogFile, "ab")) {
        std::fwrite(message.data(), 1, message.size(), f);
        std::fclose(f);
    }
}

}  // namespace

int32_t VerifyProductPackageFile(const char* path, const AdminSettings& admin) {
    std::vector<uint8_t> package, root;
    // No root of the maker is built into this program: without CodeSignRootCert nothing verifies.
    if (!admin.codeSignRootCert || !ReadWholeFile(admin.codeSignRootCert, &root)) {
        Log(admin, "VerifyMessage : Unable to read external root certificate specified in BTS.CFG by CodeSignRootCert.\n");
        return kPackageBadSignature;
    }
    if (!ReadWholeFile(path, &package)) {
        Log(admin, "VerifyMessage : the package cannot be read.\n");
        return kPackageBadSignature;
    }
    std::string message;
    const int32_t outcome = CheckProductPackage(package.data(), package.size(), root.data(), root.size(), nullptr, &message);
    Log(admin, message);
    return outcome;
}

}  // namespace tvx
