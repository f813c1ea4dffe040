// Text services around URLs that the loaders and the sandbox share: scheme lists, hosts and domains,
// private addresses, xmlsocket addresses, level names, URL directories and the scheme policy.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tvx {

class CharBuffer;
class CorePlayer;
class ScriptObject;
class SecurityContext;
struct UrlRequest;

// A null-ended list of scheme prefixes ("http://" ...), compared without ASCII case.
struct SchemeList {
    const char* const* prefixes;

    // "http://", "https://", "ftp://", "rtmp://": the schemes that reach the network.
    static const SchemeList& Network();
    // Whether the URL begins with one of the prefixes.
    static bool HasKnownPrefix(const SchemeList& list, const char* url);
    // When a begins with a listed prefix, whether both hosts are the same (without case); else false.
    static bool SameHost(const SchemeList& list, const char* a, const char* b, bool exact);
};

// Fills the five entries of the network scheme list in order, the last null.
void InitNetworkSchemeList(const char* out[5]);

// Whether text begins with prefix, comparing ASCII letters without case.
bool StartsWithNoCase(const char* text, const char* prefix);

// Reduces a URL in place to its host (user part, port, path, query, fragment and a trailing dot gone);
// without exact, a host of three labels or more that holds a letter and no '%' loses its first label.
// Texts of no listed scheme and no xmlsocket address stay as they are.
void ExtractUrlHost(const SchemeList& list, char* text, bool exact);
void ExtractUrlHost(const SchemeList& list, CharBuffer* text, bool exact);
// Whether both URLs have the same host (without case), each reduced as ExtractUrlHost does.
bool UrlHostsMatch(const SchemeList& list, const char* a, const char* b, bool exact);
// 10.x.x.x, 172.16-31.x.x and 192.168.x.x, written as exactly four decimal parts of at most 255.
bool IsPrivateIPv4Address(const char* text);
// Not starting or ending with a dot, no two dots in a row, and a letter or '-' somewhere.
bool IsValidDomainName(const char* text, size_t length);
// Exactly four dot-separated groups of one to three digits, each at most 255.
bool IsDottedQuad(const char* text);

// "xmlsocket://host:port" with a valid domain name or dotted quad and a port of 1..65535; on failure the
// host is emptied and the port 0.
bool ParseXmlSocketUrl(const char* url, CharBuffer* host, int32_t* port);
// The javascript: and vbscript: kinds of URL: six characters before the first ':' spell "script".
bool IsScriptUrl(const char* text);
// A new copy of the scheme with its ':' when the text has a plain one, else of "http:".
char* CopyUrlScheme(const char* text);
// Where the path of a URL written "scheme://authority..." begins: at the authority's end, its first '/',
// '?' or '#' after the "://" (or the text's end). False for a text without "://".
bool FindUrlPathStart(const char* url, size_t* start);
// The folder of a URL: its authority and its path up to and including the path's last '/' (dots and
// slashes unescaped first), "/" when the path holds none; the query and fragment name no folder. A text
// without "://" is taken up to its last '/', or gets "/" appended.
void UrlDirectory(const char* url, CharBuffer* out);
// The level number of "_levelN" or "_tavroN" (prefix without case below version 7 of the name-lookup
// movie), or -1. Not lenient: nothing but digits, one '.', a leading '-' and a trailing '/' may follow.
int32_t ParseLevelName(const char* text, bool lenient, bool caseSensitive);
int32_t ParseLevelNameWide(const uint16_t* text, bool lenient, bool caseSensitive);

// Decodes one URL-encoded character at position (never reading at or past end) into out and returns the
// position after it. '+' is a space unless keepPlus, which also keeps escaped '&', '+', '=' and '%'
// escaped. From version 6 without useCodePage a UTF-8 sequence is copied whole; with codePageEscapes a
// run of escapes is taken as system code-page text and written as UTF-8.
const char* DecodeUrlCharacter(const char* position, const char* end, CharBuffer* out, int32_t movieVersion,
                               bool useCodePage, bool keepPlus, bool codePageEscapes);
// Sets the name=value pairs of URL-encoded text ("a=1&b=%41") as string members of the object. A
// "useCodepage=true" pair anywhere in the text (with check, only in a text holding an escape) makes the
// whole text system code-page text.
void DecodeUrlVariables(ScriptObject* object, const char* text, bool useCodePage, int32_t movieVersion, bool check,
                        bool codePageEscapes);

// The scheme policy asked before any load, socket or connection reaches the network or the disk.
bool IsUrlAllowed(const char* url, SecurityContext* requester, CorePlayer* player, const UrlRequest* request);

}  // namespace tvx
