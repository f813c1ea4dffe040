// The one URL record of the player: every load, security context, policy decision and stream keeps its
// URL in this form, together with the text services that turn paths into file URLs and back, resolve
// relative URLs and refuse paths that climb above their root.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/CharBuffer.h"

namespace tvx {

class SecurityContext;

class ParsedUrl {
public:
    // The longest URL a record takes: a movie that resolves each load against the URL of the last could
    // otherwise grow its URLs without end (and the work of its load queue with their square).
    static constexpr size_t kMaxUrlLength = 64 * 1024;

    enum SchemeKind : int32_t { kWeb = 0, kFtp = 1, kFile = 2, kChunkStream = 3, kShare = 4 };

    ParsedUrl() = default;
    ParsedUrl(const ParsedUrl& other) { Assign(other); }
    ParsedUrl& operator=(const ParsedUrl& other) {
        Assign(other);
        return *this;
    }

    // Frees the strings; port 80, kind file, not converted.
    void Clear();
    // Copies strings, port, kind and the converted mark; self-assignment does nothing.
    void Assign(const ParsedUrl& other);

    // Clears, then parses the text; with a base, takes the base's kind first and, with relative set,
    // parses the text resolved against the base. A URL longer than kMaxUrlLength leaves the record empty:
    // loading it fails as loading nothing does.
    void Resolve(const char* text, const ParsedUrl* base, bool relative);
    // Parses the full URL already held.
    void Parse();
    // The text parsed without a base; false when the text could not be stored.
    bool SetText(const char* text);
    // A file URL for a file-system path; false when nothing could be stored.
    bool SetFromPath(const char* path, bool utf8);

    // Whether the URL names something that can be loaded: a host for network kinds, a recognisable file
    // location for kind 2.
    bool IsResourceUrl() const;
    // The host that domains compare: the plain host for ftp, the host otherwise.
    const CharBuffer& HostName() const { return kind == kFtp ? plainHost : host; }
    // "local" for files; otherwise the host of the URL, exact or reduced to its superdomain (the context's
    // exactSettings decides when exact is not asked, and is locked by this first use).
    void SecurityDomainName(CharBuffer* out, bool exact, SecurityContext* context) const;

    // Code page to UTF-8 and back for the full URL, host and path; mark sets the converted byte.
    void ConvertAnsiToUtf8(bool mark);
    void ConvertToCodePage(bool mark);
    // A new copy of the path (AllocateMemory; null without a path). From version 6 a path with bytes above
    // 0x7F is converted from UTF-8 to the system code page, as the file system expects.
    char* CopyPath(int movieVersion) const;

    const char* Text() const { return fullUrl.Data(); }
    bool IsEmpty() const { return fullUrl.Length() == 0; }
    bool IsLocalFile() const { return kind == kFile; }

    CharBuffer fullUrl;
    // The server (for ftp with the user part, which plainHost goes without); the path holds what follows
    // the authority, query and fragment included.
    CharBuffer host;
    CharBuffer plainHost;
    CharBuffer path;
    int32_t port = 80;
    int32_t kind = kFile;
    bool converted = false;

private:
    void ParseFile(const char* rest);
    void ParseNetwork(const char* authority);
    void RecogniseShare();
};

// The base with the relative text applied (AllocateMemory); null only when memory ran out.
char* ResolveRelativePath(const char* base, const char* relative, bool baseIsResource);
// The file URL of a file-system path; URLs of known schemes come back unchanged.
bool PathToFileUrl(const char* path, CharBuffer* out, bool utf8);
// The file-system path of a file URL; false (and out cleared) for a missing or empty URL.
bool FileUrlToPath(const char* url, CharBuffer* out, bool keepSlashes);
// The URL with its ".." segments applied; false when there are 100 segments or more or when a ".."
// would remove the host.
bool NormalizeUrlPath(const char* url, CharBuffer* out);
// %2e becomes '.', %2f '/', in either case; everything else is copied.
void UnescapeDotsAndSlashes(const char* text, CharBuffer* out);
// Whether a path climbs above its root with "..". Strict: any ".." is a climb and '?' ends the walk.
bool IsPathClimbingAboveRoot(const char* text, bool strict);

}  // namespace tvx
