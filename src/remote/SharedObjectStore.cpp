#include "remote/SharedObjectStore.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/CString.h"
#include "core/CharBuffer.h"
#include "sys/ConfigFiles.h"
#include "sys/StateFile.h"
#include "sys/StorageFiles.h"
#include "sys/SystemRandom.h"
#include "sys/UserHome.h"
#include "net/ParsedUrl.h"
#include "net/SecurityContext.h"

namespace tvx::SharedObjectStore {

namespace {

// The 32 characters of folder names: no I, O, 0 or 1, which read alike.
constexpr char kFolderCharacters[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = LowerAscii(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Percent escapes undone, so that "%2e%2e" is seen for what it names.
std::string Unescape(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p == '%' && HexValue(p[1]) >= 0 && HexValue(p[2]) >= 0) {
            out.push_back(static_cast<char>(HexValue(p[1]) * 16 + HexValue(p[2])));
            p += 2;
        } else {
            out.push_back(*p);
        }
    }
    return out;
}

// Splits on '/' and '\'; empty segments (leading, trailing or doubled separators) are skipped when
// allowEmpty is set, else refused; "." and ".." and control bytes are always refused.
bool Segments(const std::string& text, bool allowEmpty, std::vector<std::string>* out) {
    std::string part;
    auto flush = [&](bool last) {
        if (part.empty()) {
            if (!allowEmpty && !(last && out->empty() && text.empty())) return false;
            return true;
        }
        if (part == "." || part == "..") return false;
        out->push_back(part);
        part.clear();
        return true;
    };
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20) return false;
        if (c == '/' || c == '\\') {
            if (!flush(false)) return false;
        } else {
            part.push_back(LowerAscii(c));
        }
    }
    return flush(true);
}

std::string Join(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) {
        if (!out.empty()) out.push_back('/');
        out += p;
    }
    return out;
}

// The host and path of a URL as places: a network URL's query and fragment name none, so that a movie
// served with "?v=2" or "#top" keeps its data where it did without. The parser leaves them in the path.
// A file's path is its name, '?' and '#' included.
void PlaceOf(const ParsedUrl& url, std::string* host, std::string* path) {
    const CharBuffer& name = url.HostName();
    *host = name.Data() != nullptr ? name.Data() : "";
    *path = url.path.Data() != nullptr ? url.path.Data() : "";
    if (url.kind == ParsedUrl::kFile || url.kind == ParsedUrl::kShare) return;
    path->resize(std::min(path->size(), path->find_first_of("?#")));
}

// A network URL's host as one clean segment in lower case; false when it cannot be a folder.
bool HostSegment(const ParsedUrl& url, std::string* out) {
    std::string host, path;
    PlaceOf(url, &host, &path);
    std::vector<std::string> parts;
    if (host.empty() || !Segments(Unescape(host.c_str()), false, &parts) || parts.size() != 1) return false;
    *out = parts[0];
    return true;
}

// The folder of a network host, "localhost" kept apart as "#localhost".
bool HostFolder(const ParsedUrl& url, std::string* out) {
    if (!HostSegment(url, out)) return false;
    if (*out == "localhost") *out = "#localhost";
    return true;
}

bool IsUnder(const std::string& path, const std::string& root) {
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

// Without a root no object of a kind is kept: told once a run, whichever movie asks again.
bool NoRoot(bool privileged, const std::string& path, int error) {
    static bool told[2] = {false, false};
    if (!told[privileged]) {
        if (path.empty()) {
            ReportNoHomeFolder();
        } else {
            ReportSaveFailure(path, error != 0 ? error : EIO);
        }
    }
    told[privileged] = true;
    return false;
}

}  // namespace

bool RootPath(std::string* out, bool privileged) {
    std::string base;
    if (!(privileged ? UserConfigFolder(&base) : UserDataFolder(&base))) return NoRoot(privileged, "", 0);
    std::string objects = base + "/#SharedObjects";
    // A listing that failed says nothing of the roots there: a new one would hide every object kept so far.
    std::vector<std::string> names;
    if (!ListFolders(objects, &names)) return NoRoot(privileged, objects, errno);
    for (const std::string& name : names) {
        if (name.size() == 8) {
            *out = objects + "/" + name;
            return true;
        }
    }
    uint8_t random[8];
    if (!SystemRandomBytes(random, sizeof random)) return NoRoot(privileged, objects, EIO);
    std::string name;
    for (uint8_t b : random) name.push_back(kFolderCharacters[b & 31]);
    *out = objects + "/" + name;
    return MakeFolders(*out) || NoRoot(privileged, objects, errno);
}

bool DomainFolder(const SecurityContext* context, std::string* out) {
    if (context == nullptr) return false;
    const ParsedUrl& url = context->Url();
    if (url.IsLocalFile() || url.IsEmpty()) {
        *out = context->SandboxType() == SecurityContext::kLocalWithNetwork ? "#localWithNet" : "localhost";
        return true;
    }
    return HostFolder(url, out);
}

bool IsValidObjectName(const char* name) {
    if (name == nullptr || *name == 0) return false;
    for (const char* p = name; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || std::strchr("~&\\;:\"',<>? #", c) != nullptr) return false;
    }
    std::vector<std::string> parts;
    return Segments(name, false, &parts);
}

bool ObjectFolderPath(const ParsedUrl& movieUrl, const char* localPath, std::string* out) {
    std::vector<std::string> movie;
    std::string host, path;
    PlaceOf(movieUrl, &host, &path);
    if (!Segments(Unescape(path.c_str()), true, &movie)) return false;
    if (localPath != nullptr && *localPath != 0) {
        std::vector<std::string> local;
        // A local path that is not a clean prefix of the movie's path is passed over, never refused.
        if (Segments(Unescape(localPath), true, &local) && local.size() <= movie.size()) {
            bool prefix = true;
            for (size_t i = 0; i < local.size() && prefix; ++i) prefix = local[i] == movie[i];
            if (prefix) {
                *out = Join(local);
                return true;
            }
        }
    }
    *out = Join(movie);
    return true;
}

namespace {

bool PathUnderRoot(const SecurityContext* context, const ParsedUrl& movieUrl, const char* name, const char* localPath,
                   bool secure, bool privilegedRoot, std::string* out, std::string* domainFolder) {
    if (!IsValidObjectName(name)) return false;
    std::string root, domain, folder;
    if (!DomainFolder(context, &domain) || !ObjectFolderPath(movieUrl, localPath, &folder)) return false;
    if (!RootPath(&root, privilegedRoot)) return false;
    std::vector<std::string> nameParts;
    Segments(name, false, &nameParts);
    std::string path = root + "/" + domain;
    *domainFolder = path;
    if (!folder.empty()) path += "/" + folder;
    path += "/" + Join(nameParts) + (secure ? ".ssl" : ".sol");
    if (!IsUnder(path, root)) return false;
    *out = path;
    return true;
}

// The lower-case host of a URL, "" without one.
std::string LowerHost(const char* url) {
    ParsedUrl parsed;
    if (url == nullptr || !parsed.SetText(url) || parsed.IsLocalFile() || parsed.HostName().Data() == nullptr)
        return std::string();
    std::string host = parsed.HostName().Data();
    for (char& c : host) c = LowerAscii(c);
    return host;
}

bool StartsWithSegments(const std::string& path, const char* prefix) {
    size_t n = std::strlen(prefix);
    return path.compare(0, n, prefix) == 0 && (path.size() == n || path[n] == '/');
}

}  // namespace

bool FilePathFor(const SecurityContext* context, const ParsedUrl& movieUrl, const char* name, const char* localPath,
                 bool secure, std::string* out, std::string* domainFolder) {
    return PathUnderRoot(context, movieUrl, name, localPath, secure, context->IsPrivileged(), out, domainFolder);
}

bool FormerFilePathFor(const SecurityContext* context, const ParsedUrl& movieUrl, const char* name,
                       const char* localPath, bool secure, std::string* out) {
    std::string domain;
    return context->IsPrivileged() && PathUnderRoot(context, movieUrl, name, localPath, secure, false, out, &domain);
}

bool IsSettingsPageUrl(const ParsedUrl& movieUrl, const char* settingsBase) {
    std::string host = LowerHost(settingsBase);
    std::string segment;
    if (host.empty() || movieUrl.IsLocalFile() || !HostSegment(movieUrl, &segment) || segment != host) return false;
    // The path as the store would keep it: escapes undone, back-slashes as separators, lower case. A path
    // the store refuses keeps nothing anyway.
    std::string folder;
    return ObjectFolderPath(movieUrl, nullptr, &folder) && StartsWithSegments(folder, "support/tavroplayer/sys");
}

namespace {

// The folder below a domain folder whose objects never count against it ("" for every other domain).
std::string ExemptFolder(const std::string& domainFolder, const char* makerWebAddress) {
    std::string maker = LowerHost(makerWebAddress);
    size_t slash = domainFolder.rfind('/');
    if (maker.empty() || domainFolder.compare(slash + 1, std::string::npos, maker) != 0) return std::string();
    return domainFolder + "/pub/meridon";
}

}  // namespace

bool CountsAgainstDomain(const std::string& domainFolder, const char* makerWebAddress, const std::string& path) {
    const std::string exempt = ExemptFolder(domainFolder, makerWebAddress);
    return exempt.empty() || !IsUnder(path, exempt);
}

bool DomainUsage(const std::string& domainFolder, const char* makerWebAddress, const std::vector<std::string>& except,
                 int64_t* total) {
    constexpr int64_t kLeast = 1024;
    if (!FolderUsage(domainFolder, kLeast, total)) return false;
    const std::string exempt = ExemptFolder(domainFolder, makerWebAddress);
    if (!exempt.empty()) {
        int64_t kept = 0;
        if (!FolderUsage(exempt, kLeast, &kept)) return false;
        *total -= kept;
    }
    for (const std::string& e : except) {
        int64_t size = 0;
        if (!e.empty() && (exempt.empty() || !IsUnder(e, exempt)) && RegularFileSize(e, &size))
            *total -= std::max<int64_t>(size, kLeast);
    }
    return true;
}

bool DomainFolderPaths(const SecurityContext* context, std::vector<std::string>* out) {
    out->clear();
    std::string root, domain;
    if (context == nullptr || !DomainFolder(context, &domain) || !RootPath(&root, context->IsPrivileged())) return false;
    if (context->Url().IsLocalFile()) {
        for (const char* local : {"localhost", "#localWithNet"}) out->push_back(root + "/" + local);
    } else {
        out->push_back(root + "/" + domain);
    }
    return true;
}

bool DomainFolderForUrl(const char* url, std::string* out, bool* localFiles) {
    if (url == nullptr) return false;
    std::string text = url;
    // The settings pages name hosts through a one-label prefix, "http://a.<host>".
    if (text.compare(0, 9, "http://a.") == 0) text = "http://" + text.substr(9);
    *localFiles = false;
    if (text == "file:///local") {
        *out = "localhost";
        *localFiles = true;
        return true;
    }
    if (text == "file:///localWithNet") {
        *out = "#localWithNet";
        return true;
    }
    ParsedUrl parsed;
    return parsed.SetText(text.c_str()) && !parsed.IsLocalFile() && HostFolder(parsed, out);
}

namespace {

// The position of the next "rtmp://", "rtmpt://" or "rtmps://" at or after from (ignoring case).
size_t FindServerPrefix(const std::string& text, size_t from) {
    for (size_t at = from; at + 7 <= text.size(); ++at) {
        const char* here = text.c_str() + at;
        for (const char* prefix : {"rtmp://", "rtmpt://", "rtmps://"})
            if (SkipPrefixIgnoreCase(here, prefix) != nullptr) return at;
    }
    return std::string::npos;
}

}  // namespace

std::string StripServerPrefix(const std::string& path) {
    size_t start = FindServerPrefix(path, 0);
    if (start == std::string::npos) return path;
    for (;;) {
        const size_t query = path.find('?', start);
        if (query == std::string::npos) return path.substr(start);
        const size_t later = FindServerPrefix(path, query + 1);
        if (later == std::string::npos) return path.substr(start, query - start);
        start = later;
    }
}

}  // namespace tvx::SharedObjectStore
