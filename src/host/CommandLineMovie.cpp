/*
 * Turns one command-line argument into what the player loads: a network URL passed through
 * untouched, or a local file given both as a path and as a file URL. ResolveCommandLineMovie sorts
 * the argument by its beginning. A file URL is first unescaped to a path; that path or a plain
 * argument is then made absolute, and the URL is built from the result. The helpers work on bytes
 * and keep no state, so letters outside ASCII pass through unchanged until FileUrlFromPath escapes
 * them.
 */
#include "host/CommandLineMovie.h"

#include <cstring>
#include <vector>

#include "sys/FileSystem.h"
#include "sys/SystemInfo.h"

namespace tvx {

namespace {

// Only text is folded to lower case, so the prefix must be given in lower case. A text shorter
// than the prefix ends the loop at its terminating NUL, which differs from the prefix's character.
bool StartsWithNoCase(const char* text, const char* prefix) {
    for (; *prefix; ++text, ++prefix) {
        char c = *text;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != *prefix) return false;
    }
    return true;
}

// The terminating NUL gives -1 too, which keeps PathFromFileUrl from looking past the end of a URL
// cut off after '%'.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// The argument as an absolute path: the folder resolved by the system when it exists (so "a/../a" is what
// the system would open, links included), the file's name kept as given.
std::string AbsoluteFilePath(const std::string& given, const std::string& workingFolder) {
    std::string joined = !given.empty() && given[0] == '/' ? given : workingFolder + "/" + given;
    size_t slash = joined.rfind('/');
    std::string name = joined.substr(slash + 1);
    // Without a file name in the last part ("clips/", "..") there is nothing to keep as given, so
    // the whole path is reduced as text.
    if (name.empty() || name == "." || name == "..") return NormalizeAbsolutePath(joined);
    std::string folder;
    if (!ResolveFolderPath(joined.substr(0, slash), &folder)) return NormalizeAbsolutePath(joined);
    // The root folder already ends in '/', and a second one would give "//name".
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder + name;
}

// The length of the scheme of a URL written "scheme://...": a letter, then letters, digits, '+', '-' or '.';
// 0 for anything else.
size_t SchemeLength(const char* text) {
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!letter(text[0])) return 0;
    size_t n = 1;
    while (letter(text[n]) || (text[n] >= '0' && text[n] <= '9') || text[n] == '+' || text[n] == '-' ||
           text[n] == '.')
        ++n;
    return std::strncmp(text + n, "://", 3) == 0 ? n : 0;
}

}  // namespace

// Splits at each '/' and keeps a stack of names: "/a/./b/../c/" pushes a and b, drops b at "..",
// pushes c and gives "/a/c". Links are not consulted, so the result can differ from what the
// system would open.
std::string NormalizeAbsolutePath(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out;
    for (const std::string& part : parts) out += "/" + part;
    return out.empty() ? "/" : out;
}

std::string FileUrlFromPath(const std::string& absolutePath) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    // The byte must be unsigned: c >> 4 of a negative char would index before kHex. A space
    // becomes %20, the byte 0xE9 becomes %E9.
    for (unsigned char c : absolutePath) {
        if (IsUnreserved(c) || c == '/') {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    return url;
}

bool PathFromFileUrl(const char* url, std::string* path) {
    if (!url || !StartsWithNoCase(url, "file:")) return false;
    const char* p = url + 5;
    if (p[0] == '/' && p[1] == '/') {
        // An authority: empty or this machine only, by "localhost" or its own name (as file managers give it).
        p += 2;
        const char* end = p + std::strcspn(p, "/?#");
        const std::string host(p, static_cast<size_t>(end - p));
        auto named = [&host](const std::string& name) {
            auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
            if (name.empty() || host.size() != name.size()) return false;
            for (size_t i = 0; i < name.size(); ++i)
                if (lower(host[i]) != lower(name[i])) return false;
            return true;
        };
        if (!host.empty() && !named("localhost") && !named(GetMachineName())) return false;
        p = end;
    }
    if (*p != '/') return false;
    std::string out;
    // Only a literal '?' or '#' ends the name; %3F and %23 are decoded into it, so files with
    // these characters in their names can still be reached.
    for (; *p && *p != '?' && *p != '#'; ++p) {
        int hi = *p == '%' ? HexValue(p[1]) : -1;
        // The second digit is read only after a valid first one, so p[2] is never beyond the
        // terminating NUL.
        int lo = hi < 0 ? -1 : HexValue(p[2]);
        if (lo < 0) {
            // A '%' that begins no escape is the character itself.
            out += *p;
            continue;
        }
        char c = static_cast<char>(hi * 16 + lo);
        // A NUL inside the name would cut it short wherever it is used as a C string, naming a
        // different file.
        if (c == 0) return false;
        out += c;
        p += 2;
    }
    *path = out;
    return true;
}

bool ResolveCommandLineMovie(const char* argument, const std::string& workingFolder, CommandLineMovie* out,
                             std::string* why) {
    *out = CommandLineMovie();
    if (!argument || !*argument) {
        *why = "no movie named";
        return false;
    }
    if (StartsWithNoCase(argument, "http://") || StartsWithNoCase(argument, "https://") ||
        StartsWithNoCase(argument, "ftp://")) {
        out->network = true;
        out->url = argument;
        return true;
    }
    // Any other scheme:// is a URL the loader has no way to fetch, not a relative path beginning "gopher:".
    const size_t scheme = SchemeLength(argument);
    // "file:" is let through here because its other forms, such as "file:/p", have no "://" and
    // are handled together below.
    if (scheme > 0 && !StartsWithNoCase(argument, "file:")) {
        *why = "the player does not load " + std::string(argument, scheme) +
               " URLs, only files and file, http, https and ftp URLs";
        return false;
    }
    std::string given = argument;
    if (StartsWithNoCase(argument, "file:")) {
        if (!PathFromFileUrl(argument, &given) || given.empty()) {
            *why = "not a file URL of this machine";
            return false;
        }
    }
    if (given[0] != '/' && (workingFolder.empty() || workingFolder[0] != '/')) {
        *why = "the working folder cannot be read";
        return false;
    }
    out->path = AbsoluteFilePath(given, workingFolder);
    out->url = FileUrlFromPath(out->path);
    return true;
}

}  // namespace tvx
