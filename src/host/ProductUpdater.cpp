/*
 * Answers a movie's questions about add-on products and starts an installed one. NativeProduct
 * picks the action by method index; except for download, it first has the name argument checked
 * and lower-cased, then hands it to the functions that build the install path, probe the running
 * lock or launch the program. These check the name again themselves, since they can be called
 * without a script. ProductDownloader stands apart: it only composes an address and sends nothing.
 */
#include "host/ProductUpdater.h"

#include <cstring>

#include "core/CString.h"
#include "host/PlatformContext.h"
#include "net/UrlHelpers.h"
#include "player/CorePlayer.h"
#include "remote/SharedObjectStore.h"
#include "script/NativeBinding.h"
#include "sys/FileSystem.h"
#include "sys/ProcessLauncher.h"
#include "sys/SharedMailbox.h"

namespace tvx {

namespace {

constexpr const char* kMakerWebHost = "www.brambletun.com";
constexpr const char* kMakerDomain = "brambletun.com";
constexpr const char* kRunningLockPrefix = "BrambletunMutexRerov";
constexpr int32_t kLongestName = 31;

// Compared with the call's methodIndex in NativeProduct: renumbering one changes which script
// method gets its answer.
enum : int32_t { kIsRunning = 0, kIsInstalled = 1, kLaunch = 2, kDownload = 3, kInstalledVersion = 4 };

bool IsAsciiLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The name argument as the methods take it: checked against the rule, then lower-cased.
bool ProductNameArgument(NativeCall* call, CharBuffer* name) {
    // On false the buffer may still hold the refused text, so a caller must test the result before
    // using the name.
    if (call->argc < 1) return false;
    call->player->ValueToCharBuffer(call->args[0], name);
    if (name->Data() == nullptr || !IsValidProductName(name->Data())) return false;
    name->ToLowerCase();
    return true;
}

}  // namespace

// A 31-character name passes because its terminator ends the loop at n = 31; a 32nd character
// meets the length test and fails. With letters and digits only, no slash or dot can lead the
// install path to another folder.
bool IsValidProductName(const char* name) {
    if (name == nullptr) return false;
    int32_t n = 0;
    for (; name[n] != 0; ++n)
        if (n == kLongestName || !IsAsciiLetterOrDigit(name[n])) return false;
    return n > 0;
}

// Builds the path without asking whether the file exists, and leaves the output untouched on
// failure. The name goes in as given, so the caller must have lower-cased it.
bool ProductExecutablePath(const char* name, std::string* out) {
    if (!IsValidProductName(name)) return false;
    std::string root;
    if (!SharedObjectStore::RootPath(&root, false)) return false;
    *out = root + "/" + kMakerWebHost + "/bin/" + name + "/" + name;
    return true;
}

bool IsProductRunning(const char* name) {
    if (!IsValidProductName(name)) return false;
    // Only the product's part is lower-cased: the prefix is spelt as products spell it.
    std::string lock = kRunningLockPrefix;
    // "Reader7" probes the lock "BrambletunMutexRerovreader7".
    for (const char* c = name; *c; ++c) lock.push_back(*c >= 'A' && *c <= 'Z' ? char(*c - 'A' + 'a') : *c);
    return IsNamedLockHeld(lock.c_str());
}

bool LaunchProduct(const char* name, CorePlayer* /*player*/) {
    std::string path;
    if (!ProductExecutablePath(name, &path)) return false;
    // Cutting at the last slash turns ".../bin/reader/reader" into ".../bin/reader", the working
    // folder.
    const std::string folder = path.substr(0, path.rfind('/'));
    return StartProgramInFolder(path.c_str(), folder.c_str());
}

void GetProductVersion(CharBuffer* out, const char* /*name*/, CorePlayer* /*player*/) { out->Clear(); }

// The player is kept as a bare pointer, so one that is not null must outlive this object.
ProductDownloader::ProductDownloader(CorePlayer* p, const char* productName, const char* productParameter)
    : player(p), name(productName), parameter(productParameter != nullptr ? productParameter : "") {
    name.ToLowerCase();
}

// Without a player the built-in base is used and the capabilities stay empty.
void ProductDownloader::BuildUrl(CharBuffer* out) const {
    const PlatformContext* host = player != nullptr ? player->Host() : nullptr;
    const char* given = host != nullptr ? host->ProductDownloadUrl(name.Data()) : nullptr;
    bool useGiven = false;
    if (given != nullptr && StartsWithNoCase(given, "https://")) {
        // Only the maker's own domain may serve products: a base elsewhere, or over plain http, is ignored.
        CharBuffer domain(given);
        ExtractUrlHost(SchemeList::Network(), &domain, false);
        // The extracted host must equal the domain as a whole; merely ending in it is not enough.
        useGiven = domain.Data() != nullptr && EqualsIgnoreCase(domain.Data(), kMakerDomain);
    }
    CharBuffer base;
    if (useGiven) {
        base.SetText(given);
    } else {
        base.SetText("https://");
        base.AppendText(kMakerWebHost);
        base.AppendText("/bin/tavrodownload.cgi");
    }
    // A base that already has a query is continued with "&": for "reader", one with "?x=1" goes on
    // "&product=reader&signed=true&", one without "?" starts "?product=reader".
    const bool hasQuery = base.Data() != nullptr && std::strchr(base.Data(), '?') != nullptr;
    out->SetText(base.Data() != nullptr ? base.Data() : "");
    out->AppendText(hasQuery ? "&product=" : "?product=");
    out->AppendText(name.Data() != nullptr ? name.Data() : "");
    out->AppendText("&signed=true&");
    out->AppendText(player != nullptr ? player->CapabilitiesString() : "");
}

// isRunning (0), isInstalled (1), launch (2), download (3), installedVersion (4).
void NativeProduct(NativeCall* call) {
    const int32_t index = call->methodIndex;
    // Answered before the name is read, so a missing or invalid name gets the same false.
    if (index == kDownload) {
        // Downloads and installs are not offered here: nothing is queued, fetched or written.
        call->result.ReplaceWithBool(0);
        return;
    }
    CharBuffer name;
    const bool valid = ProductNameArgument(call, &name);
    switch (index) {
        case kIsRunning:
            call->result.ReplaceWithBool(valid && IsProductRunning(name.Data()));
            return;
        case kIsInstalled: {
            std::string path;
            // Only existence is asked here, so true does not promise that a launch will succeed.
            call->result.ReplaceWithBool(valid && ProductExecutablePath(name.Data(), &path) &&
                                         PathExists(path.c_str(), 8));
            return;
        }
        case kLaunch:
            call->result.ReplaceWithBool(valid && LaunchProduct(name.Data(), call->player));
            return;
        case kInstalledVersion: {
            if (!valid) {
                call->result.ReplaceWithBool(0);
                return;
            }
            CharBuffer version;
            GetProductVersion(&version, name.Data(), call->player);
            // An empty version leaves the result as it was on entry, unlike an invalid name, which
            // answers false.
            if (version.Length() > 0) call->result.ReplaceWithString(call->player, version.Data(), 8);
            return;
        }
        default:
            return;
    }
}

}  // namespace tvx
