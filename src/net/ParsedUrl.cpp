/*
 * Splits URLs and file paths into kind, host, port and path, and holds the text services that
 * build, convert and check such strings. The setters clear the record, store the full text and run
 * Parse, which picks the kind by prefix and hands the rest to ParseFile or ParseNetwork. A record
 * that ends up as a file goes on to RecogniseShare, which can turn it into a network share. A
 * record without a full text is the sign that setting it failed. The free functions do not touch
 * the record, and those that return char* hand over memory the caller must free.
 */
#include "net/ParsedUrl.h"

#include <cstring>

#include "core/MemoryHeap.h"
#include "core/TextEncoding.h"
#include "sys/CodePageConverter.h"
#include "net/SecurityContext.h"
#include "net/UrlHelpers.h"

namespace tvx {

namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The terminating zero also gives -1. The escape readers rely on this: they look at the second
// digit only after a valid first one, so a '%' at the end of a text is never read past.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A drive letter followed by ':' or '|'.
bool StartsWithDrive(const char* p) { return IsAsciiLetter(p[0]) && (p[1] == ':' || p[1] == '|'); }

// The three-character escape %xy of the given byte, either case of the hex digits.
bool IsEscapeOf(const char* p, char byte) {
    if (p[0] != '%') return false;
    int hi = HexValue(p[1]);
    int lo = hi < 0 ? -1 : HexValue(p[2]);
    // For '.', "%2e" gives 2 * 16 + 14 = 46. The cast keeps a byte from 0x80 up from comparing as
    // a negative number.
    return lo >= 0 && hi * 16 + lo == static_cast<uint8_t>(byte);
}

// A decimal number with an optional '-', as the authority's port is written; digits stop it.
int32_t ReadPort(const char* p) {
    bool negative = *p == '-';
    if (negative) ++p;
    int64_t n = 0;
    for (; IsDigit(*p); ++p) {
        n = n * 10 + (*p - '0');
        // Clamping after each digit keeps a long run of digits from overflowing: 99999999999 gives
        // 2147483647.
        if (n > 0x7FFFFFFF) n = 0x7FFFFFFF;
    }
    return static_cast<int32_t>(negative ? -n : n);
}

// The text need not be terminated at length; the copy is. The caller frees it with FreeMemory.
char* CopyText(const char* text, size_t length) {
    char* copy = static_cast<char*>(AllocateMemory(length + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

// Replaces a buffer's text by a freshly allocated one (freed here); a null text leaves it unchanged.
void TakeText(CharBuffer* buffer, char* text) {
    if (text == nullptr) return;
    buffer->SetText(text);
    FreeMemory(text);
}

bool HasHighByte(const char* text) {
    for (; text != nullptr && *text; ++text) {
        if (static_cast<uint8_t>(*text) >= 0x80) return true;
    }
    return false;
}

}  // namespace

// ---- the record ----

void ParsedUrl::Clear() {
    fullUrl.Clear();
    host.Clear();
    plainHost.Clear();
    path.Clear();
    port = 80;
    // A text without a known scheme therefore counts as a local file, unless Resolve has taken
    // over the kind of a base.
    kind = kFile;
    converted = false;
}

void ParsedUrl::Assign(const ParsedUrl& other) {
    if (&other == this) return;
    fullUrl.Assign(other.fullUrl);
    host.Assign(other.host);
    plainHost.Assign(other.plainHost);
    path.Assign(other.path);
    port = other.port;
    kind = other.kind;
    converted = other.converted;
}

// The record is cleared before text and base are read, so neither may belong to this record. With
// relative false the base lends only its kind, which lasts when the text has no scheme of its own.
// A text or a resolved result above kMaxUrlLength leaves no full URL.
void ParsedUrl::Resolve(const char* text, const ParsedUrl* base, bool relative) {
    Clear();
    if (text == nullptr) return;
    if (base != nullptr) {
        kind = base->kind;
        if (relative) {
            char* resolved = ResolveRelativePath(base->Text() ? base->Text() : "", text, base->IsResourceUrl());
            if (resolved == nullptr) return;
            if (std::strlen(resolved) > kMaxUrlLength) {
                FreeMemory(resolved);
                return;
            }
            fullUrl.SetText(resolved);
            FreeMemory(resolved);
            Parse();
            return;
        }
    }
    if (std::strlen(text) > kMaxUrlLength) return;
    fullUrl.SetText(text);
    Parse();
}

bool ParsedUrl::SetText(const char* text) {
    Resolve(text, nullptr, false);
    return text != nullptr && fullUrl.Data() != nullptr;
}

bool ParsedUrl::SetFromPath(const char* text, bool utf8) {
    Clear();
    if (text == nullptr) return false;
    CharBuffer url;
    if (!PathToFileUrl(text, &url, utf8) || url.Data() == nullptr) return false;
    fullUrl.Assign(url);
    Parse();
    return fullUrl.Data() != nullptr;
}

void ParsedUrl::Parse() {
    host.Clear();
    plainHost.Clear();
    path.Clear();
    port = 80;
    const char* text = fullUrl.Data();
    if (text == nullptr) return;
    if (StartsWithDrive(text)) {
        // A bare Windows path such as C:\dir\movie.tvx names a local file.
        CharBuffer rewritten("file:///");
        // Built in a second buffer because text points into fullUrl, and text is fetched again
        // after the move. The three slashes give an empty host, so ParseFile goes straight to the
        // drive.
        rewritten.AppendText(text);
        if (rewritten.Data() == nullptr) return;
        fullUrl = static_cast<CharBuffer&&>(rewritten);
        text = fullUrl.Data();
    }
    if (StartsWithNoCase(text, "file://")) {
        kind = kFile;
        ParseFile(text + 7);
    } else if (StartsWithNoCase(text, "http://")) {
        kind = kWeb;
        ParseNetwork(text + 7);
    } else if (StartsWithNoCase(text, "https://")) {
        kind = kWeb;
        port = 443;
        ParseNetwork(text + 8);
    } else if (StartsWithNoCase(text, "rtmp://") || StartsWithNoCase(text, "rtmpt://") ||
               StartsWithNoCase(text, "rtmps://")) {
        kind = kChunkStream;
        // There is no default port for this kind: -1 stays unless the authority names one.
        port = -1;
        ParseNetwork(std::strstr(text, "://") + 3);
    } else if (StartsWithNoCase(text, "ftp://")) {
        kind = kFtp;
        port = 21;
        ParseNetwork(text + 6);
    } else {
        // No known scheme: the whole text is the path, and the kind stays as Clear or Resolve set
        // it.
        path.SetText(text);
    }
    if (kind == kFile) RecogniseShare();
}

void ParsedUrl::ParseFile(const char* rest) {
    const char* start = rest;
    size_t stop = std::strcspn(rest, "/:\\|");
    if (rest[stop] == '/') start = rest + stop;  // a host before the path is skipped
    if (*start == '/') {
        // A second slash keeps both (a share); a single one goes, except that a path without a drive
        // letter keeps it: it is the root of this file system.
        if (start[1] != '/' && StartsWithDrive(start + 1)) ++start;
    }
    CharBuffer out = CharBuffer::CharBufferWithCapacity(static_cast<int32_t>(std::strlen(start)) + 1);
    bool barSeen = false;
    for (const char* p = start; *p;) {
        uint8_t c = static_cast<uint8_t>(*p);
        // A double-byte character is copied whole, since its second byte may have the value of '|'
        // or '\'. The test on that byte also fails for the terminating zero, so the step of two
        // cannot jump over the end.
        if (IsLeadByte(c) && static_cast<uint8_t>(p[1]) >= 0x40) {
            out.AppendChar(p[0]);
            out.AppendChar(p[1]);
            p += 2;
        } else if (c == '|' && !barSeen) {
            // Only the first '|' stands for the drive's colon; later ones are copied as they are.
            barSeen = true;
            out.AppendChar(':');
            ++p;
        } else if (c == '/') {
            out.AppendChar('\\');
            ++p;
        } else if (c == '%') {
            int hi = HexValue(p[1]);
            int lo = hi < 0 ? -1 : HexValue(p[2]);
            if (lo < 0) break;  // a broken escape ends the path
            out.AppendChar(static_cast<char>(hi * 16 + lo));
            p += 3;
        } else {
            out.AppendChar(*p);
            ++p;
        }
    }
    // An empty path is stored as an empty text, not as null.
    if (out.Data() == nullptr) out.SetText("");
    path = static_cast<CharBuffer&&>(out);
}

void ParsedUrl::ParseNetwork(const char* authority) {
    // The authority ends where the path, the query or the fragment begins: nothing after it names the
    // server the URL reaches.
    const size_t length = std::strcspn(authority, "/?#");
    // A user part runs to the last '@'; it is not the server, and a ':' in it is no port.
    size_t server = 0;
    for (size_t i = 0; i < length; ++i) {
        if (authority[i] == '@') server = i + 1;
    }
    // A bracketed IPv6 address holds ':'s of its own: only one after its ']' begins the port.
    size_t portFrom = server;
    if (authority[server] == '[') {
        const void* close = std::memchr(authority + server, ']', length - server);
        // In "[::1]:8080" the search starts after the ']', so the host is "[::1]" with its
        // brackets and the port is 8080.
        if (close != nullptr) portFrom = static_cast<size_t>(static_cast<const char*>(close) - authority) + 1;
    }
    const char* lastColon = nullptr;
    for (size_t i = portFrom; i < length; ++i) {
        // Each ':' replaces the port found before it, and the last one ends the host. Without any,
        // the default set by Parse stays.
        if (authority[i] == ':') {
            port = ReadPort(authority + i + 1);
            lastColon = authority + i;
        }
    }
    const size_t hostEnd = lastColon != nullptr ? static_cast<size_t>(lastColon - authority) : length;
    // An ftp host keeps its user part (the plain host goes without it); other schemes' host is the server.
    const size_t hostStart = kind == kFtp ? 0 : server;
    host.SetTextPrefix(authority + hostStart, static_cast<int32_t>(hostEnd - hostStart));
    if (kind == kFtp) {
        size_t to = portFrom;
        while (to < length && authority[to] != ':') ++to;
        plainHost.SetTextPrefix(authority + server, static_cast<int32_t>(to - server));
    }
    path.SetText(authority + length);
}

// Applies to paths that begin with two separators. "\\media.example.com\clips\a.tvx" becomes a
// share with the host "media.example.com" and the path "\clips\a.tvx"; with a private IPv4 address
// as its server the path stays a local file.
void ParsedUrl::RecogniseShare() {
    const char* p = path.Data();
    if (p == nullptr || std::strlen(p) <= 2 || !IsSeparator(p[0]) || !IsSeparator(p[1])) return;
    while (IsSeparator(*p)) ++p;
    if (*p == 0) return;
    const char* name = p;
    while (*p && !IsSeparator(*p)) ++p;
    size_t nameLength = static_cast<size_t>(p - name);
    bool dotted = false, digitsOnly = true;
    for (size_t i = 0; i < nameLength; ++i) {
        if (name[i] == '.') dotted = true;
        if (!IsDigit(name[i])) digitsOnly = false;
    }
    // A name without a dot, such as "nas", is taken as a machine of the local network and stays a
    // file. A name of digits alone goes on to the address check, because an IPv4 address can also
    // be written as one number.
    if (!dotted && !digitsOnly) return;
    char* server = CopyText(name, nameLength);
    if (server == nullptr) return;
    bool privateAddress = IsPrivateIPv4Address(server);
    if (!privateAddress) {
        // A server with a public name is reached over the network: it counts as a host of its own.
        kind = kShare;
        host.SetText(server);
        // p points into path's own text, so the rest is copied out before path is replaced.
        CharBuffer rest(p);
        path = static_cast<CharBuffer&&>(rest);
    }
    FreeMemory(server);
}

// Tells Resolve how to read a base: for a resource its last segment is the base's own file and is
// cut off, otherwise the whole base serves as a folder. A network URL needs a host to count.
bool ParsedUrl::IsResourceUrl() const {
    if (kind != kFile) return host.Length() > 0;
    const char* text = fullUrl.Data();
    if (text == nullptr) return false;
    return StartsWithNoCase(text, "file://") || (text[0] == '\\' && text[1] == '\\') || StartsWithDrive(text);
}

// Every file gives the one name "local". A caller that asks for the exact host gets it without the
// context being touched; otherwise the context's setting decides, except for a privileged context,
// which keeps the superdomain form.
void ParsedUrl::SecurityDomainName(CharBuffer* out, bool exact, SecurityContext* context) const {
    if (kind == kFile) {
        out->SetText("local");
        return;
    }
    if (!exact && context != nullptr) {
        if (context->IsPrivileged()) {
            exact = false;
        } else {
            // The setting is read before it is locked, and the lock is set on each such call,
            // because from then on a name has been handed out that depends on it.
            exact = context->ExactSettings();
            context->LockExactSettings();
        }
    }
    out->SetText(Text() ? Text() : "");
    ExtractUrlHost(SchemeList::Network(), out, exact);
}

// Works in place, part by part; a part whose conversion returns null keeps its old bytes. The
// converted flag is not tested here, so a caller must avoid a second call, which would encode the
// text twice.
void ParsedUrl::ConvertAnsiToUtf8(bool mark) {
    CharBuffer* parts[] = {&fullUrl, &host, &path};
    for (CharBuffer* part : parts) {
        if (part->Data() != nullptr) TakeText(part, ConvertToUtf8(part->Data(), kEncodingSystemCodePage));
    }
    if (mark) converted = true;
}

void ParsedUrl::ConvertToCodePage(bool mark) {
    CharBuffer* parts[] = {&fullUrl, &host, &path};
    for (CharBuffer* part : parts) {
        if (part->Data() != nullptr) TakeText(part, Utf8ToAnsiAlloc(part->Data()));
    }
    if (mark) converted = true;
}

// From movie version 6 a path with bytes above 0x7F is taken as UTF-8 and converted to the
// system's code page; plain ASCII needs no conversion. The caller frees the result, which is null
// when there is no path.
char* ParsedUrl::CopyPath(int movieVersion) const {
    const char* p = path.Data();
    if (p == nullptr) return nullptr;
    if (movieVersion >= 6 && HasHighByte(p)) return Utf8ToAnsiAlloc(p);
    return CopyText(p, std::strlen(p));
}

// ---- text services ----

char* ResolveRelativePath(const char* base, const char* relative, bool baseIsResource) {
    if (base == nullptr) base = "";
    if (relative == nullptr) relative = "";
    size_t firstSlash = std::strcspn(relative, "/?");
    const char* colon = std::strchr(relative, ':');
    bool absolute = (relative[0] == '\\' && relative[1] == '\\') ||
                    (colon != nullptr && static_cast<size_t>(colon - relative) < firstSlash);
    if (absolute) return CopyText(relative, std::strlen(relative));

    CharBuffer out;
    const char* slashes = std::strstr(base, "//");
    int32_t hostEnd = 0;
    if (slashes != nullptr) {
        // The authority ends at the first '/', '?' or '#'; where a query or a fragment follows it at once,
        // the path it leaves out is the root.
        const char* end = slashes + 2 + std::strcspn(slashes + 2, "/?#");
        hostEnd = static_cast<int32_t>(end - base);
        out.SetTextPrefix(base, hostEnd);
        if (*end != '/') out.AppendChar('/');
        out.AppendText(end);
    } else {
        out.SetText(base);
    }
    if (out.Data() == nullptr) return nullptr;
    if (relative[0] == '/') {
        out.Truncate(hostEnd);
    } else {
        // The base's query names no folder, nor does a network URL's fragment (a file's name may hold '#').
        const bool network = slashes != nullptr && !StartsWithNoCase(base, "file:");
        const char* path = out.Data() + hostEnd;
        const size_t pathLength = std::strcspn(path, network ? "?#" : "?");
        // The query goes before any segment is cut, because a '/' inside it would otherwise be
        // taken for a folder's end.
        if (path[pathLength] != 0) out.Truncate(hostEnd + static_cast<int32_t>(pathLength));
        if (baseIsResource) {
            // The last segment is the base's own file; each leading "../" removes one folder more, never the
            // host.
            // Keeps the text up to the last '/' before end (that '/' included), never less than the host.
            auto cutLastSegment = [&](int32_t end) {
                const char* t = out.Data();
                int32_t i = end - 1;
                while (i > hostEnd && t[i] != '/') --i;
                if (i < hostEnd) i = hostEnd;
                out.Truncate(i >= 0 && t[i] == '/' ? i + 1 : i);
                return i;
            };
            int32_t keep = cutLastSegment(out.Length());
            while (std::strncmp(relative, "../", 3) == 0) {
                relative += 3;
                if (keep > hostEnd) keep = cutLastSegment(keep);
            }
        } else {
            // The base is a folder here, so nothing is cut and only a missing '/' is added between
            // the two.
            bool baseSlash = out.Length() > 0 && out.Data()[out.Length() - 1] == '/';
            if (!baseSlash && relative[0] != '/' && out.Length() > 0) out.AppendChar('/');
        }
    }
    out.AppendText(relative);
    const char* result = out.Data();
    return result != nullptr ? CopyText(result, static_cast<size_t>(out.Length())) : nullptr;
}

// A text that already begins with a known scheme is copied unchanged. With utf8 the text is read
// as UTF-8, otherwise as the system's code page; this decides which bytes are kept together.
bool PathToFileUrl(const char* text, CharBuffer* out, bool utf8) {
    static const char* const kKnown[] = {"http://", "https://", "ftp://", "file://", "mk:@MSITStore:",
                                         "Ms-its:", "mhtml:", "wmhtml:", "vnd.ms.wmhtml:", "etc:",
                                         "ms-help:", "hcp:", "msencdata:"};
    out->Clear();
    if (text == nullptr) return false;
    for (const char* prefix : kKnown) {
        if (StartsWithNoCase(text, prefix)) {
            out->SetText(text);
            return out->Data() != nullptr;
        }
    }
    if (std::strchr(text, ':') == nullptr && text[0] != '\\') {
        out->SetText("file://");
        out->AppendText(text);
        return out->Data() != nullptr;
    }
    out->SetText("file:///");
    const char* p = text;
    if (p[0] == '\\' && p[1] == '\\') ++p;
    static const char kHex[] = "0123456789ABCDEF";
    while (*p) {
        uint8_t c = static_cast<uint8_t>(*p);
        if (utf8 && c >= 0xC0) {
            int length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            // The zero test stops at the end of the text when the last sequence is cut short.
            for (int i = 0; i < length && *p; ++i) out->AppendChar(*p++);
        } else if (!utf8 && IsLeadByte(c) && static_cast<uint8_t>(p[1]) >= 0x40) {
            // The second byte may equal '\', which must not become a '/' here.
            out->AppendChar(p[0]);
            out->AppendChar(p[1]);
            p += 2;
        } else {
            if (c == ':') {
                out->AppendChar('|');
            } else if (c == '\\') {
                out->AppendChar('/');
            } else if (IsAsciiLetter(*p) || IsDigit(*p) || c == '.' || c >= 0x80) {
                out->AppendChar(*p);
            } else {
                // A space, 0x20, becomes "%20": the high half picks '2' and the low half '0'.
                char escape[3] = {'%', kHex[c >> 4], kHex[c & 15]};
                out->AppendChar(escape[0]);
                out->AppendChar(escape[1]);
                out->AppendChar(escape[2]);
            }
            ++p;
        }
    }
    return out->Data() != nullptr;
}

bool FileUrlToPath(const char* url, CharBuffer* out, bool keepSlashes) {
    out->Clear();
    if (url == nullptr || *url == 0) return false;
    CharBuffer text(url);
    if (text.Data() == nullptr) return false;
    char* t = const_cast<char*>(text.Data());
    // One kind of separator from the start lets the prefix, host and drive tests below look for
    // '/' alone.
    for (char* p = t; *p; ++p) {
        if (*p == '\\') *p = '/';
    }
    if (StartsWithNoCase(t, "file://")) {
        const char* p = t + 7;
        size_t stop = std::strcspn(p, "/:|");
        if (p[stop] == '/' && stop > 0) p += stop;  // the host before the path is dropped
        // One slash before a drive letter goes; on this file system a path without a drive keeps its root.
        if (p[0] == '/' && StartsWithDrive(p + 1)) ++p;
        if (StartsWithDrive(p)) {
            out->AppendChar(p[0]);
            out->AppendChar(':');
            p += 2;
        }
        while (*p) {
            int hi = p[0] == '%' ? HexValue(p[1]) : -1;
            int lo = hi < 0 ? -1 : HexValue(p[2]);
            if (lo >= 0) {
                out->AppendChar(static_cast<char>(hi * 16 + lo));
                p += 3;
            } else {
                // A broken escape is copied as plain text, whereas ParseFile ends the path there.
                out->AppendChar(*p++);
            }
        }
    } else {
        out->SetText(t);
    }
    if (out->Data() == nullptr) out->SetText("");
    int32_t n = out->Length();
    // A closing slash goes, but a lone "/" stays, since it is the root.
    if (n > 1 && out->Data()[n - 1] == '/') out->Truncate(n - 1);
    if (!keepSlashes) {
        char* o = const_cast<char*>(out->Data());
        for (char* p = o; p && *p; ++p) {
            if (*p == '/') *p = '\\';
        }
    }
    return true;
}

// Makes a single pass over the two escapes: "%2e%2E%2Fa" becomes "../a", while "%252e" and other
// escapes such as "%20" stay as they are.
void UnescapeDotsAndSlashes(const char* text, CharBuffer* out) {
    out->SetText("");
    for (const char* p = text; p != nullptr && *p;) {
        if (IsEscapeOf(p, '.')) {
            out->AppendChar('.');
            p += 3;
        } else if (IsEscapeOf(p, '/')) {
            out->AppendChar('/');
            p += 3;
        } else {
            out->AppendChar(*p++);
        }
    }
}

bool NormalizeUrlPath(const char* url, CharBuffer* out) {
    out->Clear();
    if (url == nullptr) return false;
    const char* scheme = std::strstr(url, "://");
    const char* rest = scheme != nullptr ? scheme + 3 : url;
    static constexpr int kMaxSegments = 99;
    const char* starts[kMaxSegments];
    int32_t lengths[kMaxSegments];
    int kept = 0, seen = 0;
    for (const char* p = rest;;) {
        const char* end = std::strchr(p, '/');
        size_t length = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
        // Segments are counted even when they are dropped later, so kept stays below 99 and both
        // arrays are written within their bounds; a hundredth segment makes the call fail.
        if (++seen > kMaxSegments) return false;
        // Exactly two dots, each written plainly or as %2e.
        const char* q = p;
        int dots = 0;
        while (q < p + length) {
            if (*q == '.') {
                // Both spellings count alike, so ".%2E" is a climb as well. A segment of three
                // dots, or with anything after the dots, is an ordinary name.
                ++q;
            } else if (IsEscapeOf(q, '.') && q + 3 <= p + length) {
                q += 3;
            } else {
                break;
            }
            ++dots;
        }
        if (q == p + length && dots == 2) {
            if (kept <= 1) return false;  // the host itself would go
            --kept;
        } else {
            starts[kept] = p;
            lengths[kept] = static_cast<int32_t>(length);
            ++kept;
        }
        if (end == nullptr) break;
        p = end + 1;
    }
    // The scheme is copied with its "://"; without one this prefix is empty.
    out->SetTextPrefix(url, static_cast<int32_t>(rest - url));
    for (int i = 0; i < kept; ++i) {
        if (i > 0) out->AppendChar('/');
        CharBuffer segment;
        segment.SetTextPrefix(starts[i], lengths[i]);
        out->AppendBuffer(segment);
    }
    return out->Data() != nullptr;
}

namespace {

// The escapes that can stand for a dot or a separator, undone until nothing changes, so that "%252e"
// (an escaped escape) is seen as the dot it becomes once each layer is decoded.
void UnescapeClimbCharacters(const char* text, CharBuffer* out) {
    out->SetText(text);
    // "%252e" becomes "%2e" in the first round and "." in the second; the third changes nothing
    // and ends the loop. The limit bounds the work on deeply nested escapes.
    for (int round = 0; round < 8 && out->Data() != nullptr; ++round) {
        CharBuffer next;
        next.SetText("");
        bool changed = false;
        for (const char* p = out->Data(); *p;) {
            int hi = p[0] == '%' ? HexValue(p[1]) : -1;
            int lo = hi < 0 ? -1 : HexValue(p[2]);
            char c = lo >= 0 ? static_cast<char>(hi * 16 + lo) : 0;
            if (c == '.' || c == '/' || c == '\\' || c == '%') {
                next.AppendChar(c);
                p += 3;
                changed = true;
            } else {
                next.AppendChar(*p++);
            }
        }
        if (next.Data() == nullptr) return;
        *out = static_cast<CharBuffer&&>(next);
        if (!changed) return;
    }
}

}  // namespace

// Walks the unescaped text with a count of the folders entered. With strict, the first complete
// ".." segment is enough for true, whatever the level, and the text from a '?' on is not looked
// at.
bool IsPathClimbingAboveRoot(const char* text, bool strict) {
    if (text == nullptr || *text == 0) return false;
    CharBuffer plain;
    UnescapeClimbCharacters(text, &plain);
    // Out of memory: refuse the path rather than let it through unchecked.
    if (plain.Data() == nullptr) return true;
    int32_t level = 0;
    int dots = 0;
    bool normal = false;
    for (const char* p = plain.Data();; ++p) {
        char c = *p;
        if (strict && c == '?') return false;
        // The final zero closes a segment too, so a ".." at the very end is judged before the text
        // is accepted.
        if (c == '/' || c == '\\' || c == 0) {
            // Three or more dots count as a folder's name. An empty segment or a single dot leaves
            // the level alone.
            if (normal || dots >= 3) {
                ++level;
            } else if (dots == 2) {
                if (strict) return true;
                // The first segment may not be left: "a/b/../c" goes 1, 2, 1, 2 and passes, while
                // "a/../b" falls to 0 and gives true.
                if (--level <= 0) return true;
            }
            dots = 0;
            normal = false;
            if (c == 0) return false;
        } else if (c == '.') {
            ++dots;
        } else {
            normal = true;
        }
    }
}

}  // namespace tvx
