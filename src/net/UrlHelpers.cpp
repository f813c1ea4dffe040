/*
 * Answers questions about URL texts: which host they reach, whether two share a host, which folder
 * or level they name, and whether a sandbox may request them. It also decodes URL-encoded
 * variables into members of a script object. The host comparisons copy their inputs and let
 * ExtractUrlHost cut the copies down in place, so the caller's texts stay as they were.
 * DecodeUrlVariables splits the raw text into pairs first and only then decodes each part through
 * DecodeUrlPart and DecodeUrlCharacter. IsUrlAllowed checks refused prefixes on the raw URL before
 * it resolves the URL and applies the rule of the requester's sandbox.
 */
#include "net/UrlHelpers.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "core/CharBuffer.h"
#include "core/MemoryHeap.h"
#include "core/TextEncoding.h"
#include "net/ParsedUrl.h"
#include "net/SecurityContext.h"
#include "net/SecurityManager.h"
#include "player/CorePlayer.h"
#include "player/UrlRequest.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

// Folds ASCII letters only and ignores the locale, so bytes of multi-byte characters pass through
// unchanged and compare exactly.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool EqualsNoCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        if (LowerAscii(*a) != LowerAscii(*b)) return false;
    }
    // At least one text has ended here, so the two are equal only when both have: "abc" and "abcd"
    // differ.
    return *a == *b;
}

// The copy comes from AllocateMemory and belongs to the caller; null means the allocation failed.
char* CopyText(const char* text, size_t length) {
    char* copy = static_cast<char*>(AllocateMemory(length + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

// Exactly four dot-separated groups; only digits count toward a group, which holds one to three of them
// and at most 255.
bool IsDottedQuadRange(const char* text, size_t length) {
    int groups = 1, digits = 0, value = 0;
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c == '.') {
            if (digits == 0 || value > 255) return false;
            ++groups;
            digits = value = 0;
        } else if (IsDigit(c)) {
            if (++digits > 3) return false;
            value = value * 10 + (c - '0');
        }
    }
    // No dot follows the last group, so its digits and value are checked here instead of in the
    // loop.
    return groups == 4 && digits > 0 && value <= 255;
}

// One body serves 8-bit and 16-bit text. It returns the number after a six-character prefix, or -1
// when the text is no level name. Strict parsing accepts "_level12" and "_level12/" but not
// "_level12abc", for which lenient parsing gives 12. A minus sign is kept, so "_level-1" also
// gives -1 and a caller cannot tell it from a failure.
template <typename Char>
int32_t ParseLevelNameOf(const Char* text, bool lenient, bool caseSensitive) {
    if (text == nullptr) return -1;
    static const char* const kPrefixes[] = {"_tavro", "_level"};
    bool matched = false;
    for (const char* prefix : kPrefixes) {
        int i = 0;
        for (; i < 6; ++i) {
            Char c = text[i];
            // Stopping at the terminator keeps a text shorter than the prefix from being read past
            // its end.
            if (c == 0) break;
            char want = prefix[i];
            // The test against 0x80 comes before the narrowing cast: without it the 16-bit
            // character 0x015F would lose its high byte and pass for '_'.
            bool same = caseSensitive ? c == static_cast<Char>(want)
                                      : (c < 0x80 && LowerAscii(static_cast<char>(c)) == want);
            if (!same) break;
        }
        if (i == 6) {
            matched = true;
            break;
        }
    }
    if (!matched) return -1;
    const Char* rest = text + 6;
    // The strict pass only checks the form of the whole rest: an optional minus, digits with at
    // most one dot, and at most one '/' at the very end. The number is read afterwards from the
    // same start, so "_level1.5" passes and gives 1, while "_level.5" passes here and fails below
    // for want of a leading digit.
    if (!lenient) {
        const Char* p = rest;
        if (*p == '-') ++p;
        int dots = 0, digits = 0;
        for (; *p != 0 && *p != '/'; ++p) {
            if (*p == '.') {
                if (++dots > 1) return -1;
            } else if (*p >= '0' && *p <= '9') {
                ++digits;
            } else {
                return -1;
            }
        }
        if (*p == '/') ++p;
        if (*p != 0 || digits == 0) return -1;
    }
    const Char* p = rest;
    bool negative = *p == '-';
    if (negative) ++p;
    if (!(*p >= '0' && *p <= '9')) return -1;
    int64_t n = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        n = n * 10 + (*p - '0');
        // Clamping at each step holds n at 2147483647 or less, so the next multiplication by ten
        // stays far inside 64 bits however many digits follow.
        if (n > 0x7FFFFFFF) n = 0x7FFFFFFF;
    }
    return static_cast<int32_t>(negative ? -n : n);
}

}  // namespace

// ---- scheme lists and hosts ----

const SchemeList& SchemeList::Network() {
    // KnownPrefix walks this list up to the closing null. InitNetworkSchemeList copies exactly
    // five entries, the null among them, so its count and the size of its array must change along
    // with this list.
    static const char* const kPrefixes[] = {"http://", "https://", "ftp://", "rtmp://", nullptr};
    static const SchemeList kList{kPrefixes};
    return kList;
}

void InitNetworkSchemeList(const char* out[5]) {
    const char* const* p = SchemeList::Network().prefixes;
    for (int i = 0; i < 5; ++i) out[i] = p[i];
}

bool StartsWithNoCase(const char* text, const char* prefix) {
    if (text == nullptr) return false;
    for (; *prefix; ++text, ++prefix) {
        if (*text == 0 || LowerAscii(*text) != LowerAscii(*prefix)) return false;
    }
    return true;
}

// Returns the matching entry of the list, not a position in the URL; ExtractUrlHost uses its
// length to find where the host begins. A null URL matches nothing.
static const char* KnownPrefix(const SchemeList& list, const char* url) {
    for (const char* const* p = list.prefixes; *p != nullptr; ++p) {
        if (StartsWithNoCase(url, *p)) return *p;
    }
    return nullptr;
}

bool SchemeList::HasKnownPrefix(const SchemeList& list, const char* url) { return KnownPrefix(list, url) != nullptr; }

void ExtractUrlHost(const SchemeList& list, char* text, bool exact) {
    if (text == nullptr) return;
    const char* prefix = KnownPrefix(list, text);
    char* host;
    if (prefix != nullptr) {
        host = text + std::strlen(prefix);
    } else if (StartsWithNoCase(text, "xmlsocket://")) {
        CharBuffer socketHost;
        int32_t port = 0;
        if (!ParseXmlSocketUrl(text, &socketHost, &port)) return;
        CharBuffer web("http://");
        web.AppendBuffer(socketHost);
        web.AppendChar('/');
        if (web.Data() == nullptr) return;
        char* reduced = const_cast<char*>(web.Data());
        ExtractUrlHost(list, reduced, exact);
        // The host is a part of the original text, so it fits over it.
        std::memmove(text, reduced, std::strlen(reduced) + 1);
        return;
    } else {
        return;
    }
    // The authority ends at the path, the query or the fragment, and a user part before its last '@'
    // names no host: what follows them is never the server the URL reaches.
    host[std::strcspn(host, "/?#")] = 0;
    if (char* at = std::strrchr(host, '@')) host = at + 1;
    size_t length = std::strlen(host);
    if (length > 0 && host[length - 1] == '/') host[--length] = 0;
    size_t digitsFrom = length;
    while (digitsFrom > 0 && IsDigit(host[digitsFrom - 1])) --digitsFrom;
    // Digits count as a port only behind a ':'. "example.com:8080" and "example.com:" both become
    // "example.com", and "[::1]" stays whole because it ends in a bracket.
    if (digitsFrom > 0 && host[digitsFrom - 1] == ':') {
        length = digitsFrom - 1;
        host[length] = 0;
    }
    bool letter = false, percent = false;
    int dots = 0;
    char* leftmost = nullptr;
    // Going from right to left strips trailing dots before the others are counted, since length
    // shrinks with each one removed. The last dot recorded is then the leftmost, where a wider
    // domain begins.
    for (size_t i = length; i-- > 0;) {
        char c = host[i];
        if (IsAsciiLetter(c)) letter = true;
        if (c == '%') percent = true;
        if (c == '.') {
            if (i == length - 1) {
                host[i] = 0;
                length = i;
            } else {
                ++dots;
                leftmost = host + i;
            }
        }
    }
    // A bracketed IPv6 address is one host, never a name below a wider domain.
    const bool address = host[0] == '[';
    const char* result = dots >= 2 && letter && !exact && !percent && !address ? leftmost + 1 : host;
    // The result lies inside text itself, so the ranges can overlap and memcpy would not do.
    std::memmove(text, result, std::strlen(result) + 1);
}

void ExtractUrlHost(const SchemeList& list, CharBuffer* text, bool exact) {
    if (text->Data() == nullptr) return;
    char* data = const_cast<char*>(text->Data());
    ExtractUrlHost(list, data, exact);
    // The text was shortened behind the buffer's back by writing a terminator, so the buffer's own
    // length has to be brought into line.
    text->Truncate(static_cast<int32_t>(std::strlen(data)));
}

bool UrlHostsMatch(const SchemeList& list, const char* a, const char* b, bool exact) {
    if (a == nullptr || b == nullptr) return false;
    CharBuffer hostA(a), hostB(b);
    if (hostA.Data() == nullptr || hostB.Data() == nullptr) return false;
    ExtractUrlHost(list, &hostA, exact);
    ExtractUrlHost(list, &hostB, exact);
    return EqualsNoCase(hostA.Data(), hostB.Data());
}

bool SchemeList::SameHost(const SchemeList& list, const char* a, const char* b, bool exact) {
    // Unlike UrlHostsMatch, this requires a listed prefix on the first URL, so a bare host or an
    // xmlsocket URL there gives false with the network list. The second may be either.
    if (!HasKnownPrefix(list, a) || b == nullptr) return false;
    CharBuffer hostA(a), hostB(b);
    if (hostA.Data() == nullptr || hostB.Data() == nullptr) return false;
    ExtractUrlHost(list, &hostA, exact);
    ExtractUrlHost(list, &hostB, exact);
    return EqualsNoCase(hostA.Data(), hostB.Data());
}

bool IsPrivateIPv4Address(const char* text) {
    if (text == nullptr) return false;
    int parts[4];
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        if (!IsDigit(*p)) return false;
        int value = 0, digits = 0;
        for (; IsDigit(*p); ++p) {
            if (++digits > 3) return false;
            value = value * 10 + (*p - '0');
        }
        if (value > 255) return false;
        parts[i] = value;
        if (i < 3) {
            if (*p != '.') return false;
            ++p;
        }
    }
    if (*p != 0) return false;
    return parts[0] == 10 || (parts[0] == 172 && parts[1] >= 16 && parts[1] <= 31) ||
           (parts[0] == 192 && parts[1] == 168);
}

// Not starting or ending with a dot, no two dots in a row, and a letter or '-' somewhere.
bool IsValidDomainName(const char* text, size_t length) {
    // The empty text is ruled out first, because the test of the last character would otherwise
    // index before the start.
    if (length == 0 || text[0] == '.' || text[length - 1] == '.') return false;
    bool named = false;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '.' && i + 1 < length && text[i + 1] == '.') return false;
        if (IsAsciiLetter(text[i]) || text[i] == '-') named = true;
    }
    return named;
}

bool IsDottedQuad(const char* text) { return text != nullptr && IsDottedQuadRange(text, std::strlen(text)); }

// ---- small URL texts ----

bool ParseXmlSocketUrl(const char* url, CharBuffer* host, int32_t* port) {
    host->SetText("");
    *port = 0;
    if (!StartsWithNoCase(url, "xmlsocket://")) return false;
    const char* address = url + 12;
    const char* colon = std::strchr(address, ':');
    if (colon == nullptr) return false;
    size_t hostLength = static_cast<size_t>(colon - address);
    if (!IsValidDomainName(address, hostLength) && !IsDottedQuadRange(address, hostLength)) return false;
    const char* digits = colon + 1;
    if (*digits == 0) return false;
    int32_t value = 0;
    for (const char* p = digits; *p; ++p) {
        if (!IsDigit(*p)) return false;
        value = value * 10 + (*p - '0');
        // Checked after every digit, so a long run of digits is refused before value can overflow.
        if (value > 65535) return false;
    }
    if (value < 1) return false;
    host->SetTextPrefix(address, static_cast<int32_t>(hostLength));
    *port = value;
    return true;
}

bool IsScriptUrl(const char* text) {
    const char* colon = text != nullptr ? std::strchr(text, ':') : nullptr;
    // Only the six characters before the first colon are compared, so "javascript:" and
    // "vbscript:" both match. The distance check keeps start from falling before the text.
    if (colon == nullptr || colon - text < 6) return false;
    const char* start = colon - 6;
    static const char kScript[] = "script";
    for (int i = 0; i < 6; ++i) {
        if (LowerAscii(start[i]) != kScript[i]) return false;
    }
    return true;
}

// Returns the scheme with its colon in memory the caller owns, or null when allocation fails. A
// null text, a text without a colon, or one with anything but letters, '+' and '-' before it gives
// "http:".
char* CopyUrlScheme(const char* text) {
    const char* colon = text != nullptr ? std::strchr(text, ':') : nullptr;
    bool plain = colon != nullptr && colon > text;
    for (const char* p = text; plain && p < colon; ++p) {
        if (!IsAsciiLetter(*p) && *p != '+' && *p != '-') plain = false;
    }
    if (!plain) return CopyText("http:", 5);
    return CopyText(text, static_cast<size_t>(colon - text) + 1);
}

bool FindUrlPathStart(const char* url, size_t* start) {
    const char* scheme = url != nullptr ? std::strstr(url, "://") : nullptr;
    if (scheme == nullptr) return false;
    *start = static_cast<size_t>(scheme + 3 - url) + std::strcspn(scheme + 3, "/?#");
    return true;
}

void UrlDirectory(const char* url, CharBuffer* out) {
    UnescapeDotsAndSlashes(url, out);
    const char* text = out->Data();
    if (text == nullptr) return;
    size_t pathStart = 0;
    if (!FindUrlPathStart(text, &pathStart)) {
        const char* slash = std::strrchr(text, '/');
        if (slash != nullptr) {
            out->Truncate(static_cast<int32_t>(slash - text) + 1);
        } else {
            out->AppendChar('/');
        }
        return;
    }
    // The last '/' of the path before its query or fragment; none (a query or fragment right after the
    // host, or nothing at all) is the root.
    size_t folderEnd = pathStart;
    const size_t pathEnd = pathStart + std::strcspn(text + pathStart, "?#");
    for (size_t i = pathStart; i < pathEnd; ++i) {
        if (text[i] == '/') folderEnd = i;
    }
    out->Truncate(static_cast<int32_t>(folderEnd));
    out->AppendChar('/');
}

int32_t ParseLevelName(const char* text, bool lenient, bool caseSensitive) {
    return ParseLevelNameOf(text, lenient, caseSensitive);
}

int32_t ParseLevelNameWide(const uint16_t* text, bool lenient, bool caseSensitive) {
    return ParseLevelNameOf(text, lenient, caseSensitive);
}

// ---- URL-encoded text ----

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsReservedInQuery(int byte) { return byte == '&' || byte == '+' || byte == '=' || byte == '%'; }

// The byte of a well-formed escape at p, or -1.
int EscapedByte(const char* p, const char* end) {
    // The length is tested before any byte is read, so an escape cut off by end counts as
    // malformed.
    if (end - p < 3 || *p != '%') return -1;
    int high = HexDigit(p[1]), low = HexDigit(p[2]);
    return high < 0 || low < 0 ? -1 : high << 4 | low;
}

}  // namespace

// Appends what stands at p and returns where to go on. The result is past p whenever p is before
// end, so a caller's loop always finishes. With keepPlus the text stays a query: '+' is kept, and
// escapes of '&', '+', '=' and '%' remain escapes, because decoding them would change how the
// query splits.
const char* DecodeUrlCharacter(const char* p, const char* end, CharBuffer* out, int32_t version, bool useCodePage,
                               bool keepPlus, bool codePageEscapes) {
    if (p >= end) return end;
    uint8_t c = static_cast<uint8_t>(*p);
    if (version > 5 && !useCodePage && c >= 0xC0) {
        // The lead byte tells the length of the UTF-8 sequence, which is copied whole; the
        // following bytes are not checked, and the length is cut at end for a truncated sequence.
        ptrdiff_t length = c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF8 ? 4 : c < 0xFC ? 5 : 6;
        if (length > end - p) length = end - p;
        for (ptrdiff_t i = 0; i < length; ++i) out->AppendChar(p[i]);
        return p + length;
    }
    if (c != '%') {
        out->AppendChar(c == '+' && !keepPlus ? ' ' : static_cast<char>(c));
        return p + 1;
    }
    // A broken escape is dropped: '%' and a non-hex character, or all three when only the second is bad.
    if (end - p < 2 || HexDigit(p[1]) < 0) return p + 2 <= end ? p + 2 : end;
    if (end - p < 3 || HexDigit(p[2]) < 0) return p + 3 <= end ? p + 3 : end;
    int byte = EscapedByte(p, end);
    if (keepPlus && IsReservedInQuery(byte)) {
        out->AppendChar('%');
        out->AppendChar(p[1]);
        out->AppendChar(p[2]);
        return p + 3;
    }
    if (!codePageEscapes) {
        out->AppendChar(static_cast<char>(byte));
        return p + 3;
    }
    // Escaped bytes of a code-page text belong together: a double-byte character spans two escapes.
    CharBuffer run;
    run.AppendChar(static_cast<char>(byte));
    p += 3;
    // The run ends at the first thing that is not a well-formed escape, and also at "%00", since a
    // zero byte would end the text handed to the conversion.
    for (int next; (next = EscapedByte(p, end)) > 0; p += 3) {
        // Reserved characters stay out of the run where they keep their meaning.
        if ((useCodePage || keepPlus) && IsReservedInQuery(next)) break;
        run.AppendChar(static_cast<char>(next));
    }
    char* converted = run.Data() != nullptr ? ConvertToUtf8(run.Data(), kEncodingSystemCodePage) : nullptr;
    // If the conversion fails, the raw bytes are appended instead, so the characters are not lost.
    out->AppendText(converted != nullptr ? converted : run.Data() != nullptr ? run.Data() : "");
    FreeMemory(converted);
    return p;
}

namespace {

// Whether the text holds "useCodepage", any one character and "true", without case.
bool AsksForCodePage(const char* text) {
    static const char kKey[] = "usecodepage";
    for (const char* p = text; *p != 0; ++p) {
        // Setting bit 0x20 folds 'U' to 'u', which rules out most positions without a call.
        if ((*p | 0x20) != 'u' || !StartsWithNoCase(p, kKey)) continue;
        const char* after = p + sizeof kKey - 1;
        // The separator must exist before the position after it is read; otherwise the comparison
        // would start beyond the terminator.
        if (*after != 0 && StartsWithNoCase(after + 1, "true")) return true;
    }
    return false;
}

void DecodeUrlPart(const char* p, const char* end, CharBuffer* out, int32_t version, bool useCodePage,
                   bool codePageEscapes) {
    // Emptied, not freed: one buffer serves every pair of a reply.
    out->Truncate(0);
    while (p < end) {
        // Every byte but '%' and '+' stands for itself: runs of them are copied at once.
        const char* run = p;
        while (run < end && *run != '%' && *run != '+') ++run;
        if (run > p) {
            out->AppendBytes(p, static_cast<int32_t>(run - p));
            p = run;
            continue;
        }
        // Only '%' and '+' reach this call. keepPlus is off, so '+' becomes a space and reserved
        // escapes are decoded, which is harmless because the pairs were already split.
        p = DecodeUrlCharacter(p, end, out, version, useCodePage, false, codePageEscapes);
    }
}

}  // namespace

void DecodeUrlVariables(ScriptObject* object, const char* text, bool useCodePage, int32_t version, bool check,
                        bool codePageEscapes) {
    if (object == nullptr || text == nullptr) return;
    // The marker is looked for in the raw text, before any decoding. With check set, a text
    // without '%' is not searched, and useCodePage keeps the caller's value.
    if ((!check || std::strchr(text, '%') != nullptr) && AsksForCodePage(text)) useCodePage = true;
    // A code-page text is converted whole below; converting its escapes as well would do it twice.
    if (useCodePage) codePageEscapes = false;
    CorePlayer* player = object->Player();
    CharBuffer name, value;
    const char* p = text;
    while (*p != 0) {
        const char* nameEnd = p;
        while (*nameEnd != 0 && *nameEnd != '=' && *nameEnd != '&') ++nameEnd;
        // A name without '=' gets an empty value, because the value then starts at the '&' or the
        // terminator. "a&b=1=2" gives "a" an empty value and "b" the value "1=2".
        const char* valueStart = *nameEnd == '=' ? nameEnd + 1 : nameEnd;
        const char* valueEnd = valueStart;
        while (*valueEnd != 0 && *valueEnd != '&') ++valueEnd;
        const char* next = *valueEnd == '&' ? valueEnd + 1 : valueEnd;
        if (nameEnd > p) {
            DecodeUrlPart(p, nameEnd, &name, version, useCodePage, codePageEscapes);
            DecodeUrlPart(valueStart, valueEnd, &value, version, useCodePage, codePageEscapes);
            // A name can be empty after decoding even when its raw text was not: "%z" is a broken
            // escape and is dropped whole. Such a pair sets nothing.
            if (name.Length() > 0) {
                // Only a code-page text of a version-6 movie needs a converted copy.
                bool convert = version >= 6 && useCodePage;
                const char* valueText = value.Data() != nullptr ? value.Data() : "";
                char* movieName = convert ? SystemTextToMovieText(name.Data(), version, true) : nullptr;
                char* movieValue = convert ? SystemTextToMovieText(valueText, version, true) : nullptr;
                // A failed conversion or a missing player skips only this pair; the copies are
                // still freed below and the loop goes on. Pairs are set in text order, so for
                // "a=1&a=2" the second value is set after the first.
                if ((!convert || (movieName != nullptr && movieValue != nullptr)) && player != nullptr) {
                    // Both texts are made for this version, so they are read as that version's text.
                    ScriptValue key, member;
                    player->InternCString(&key, convert ? movieName : name.Data(), version);
                    member.SetString(player, convert ? movieValue : valueText, version);
                    object->SetMember(key, member, 0);
                }
                FreeMemory(movieName);
                FreeMemory(movieValue);
            }
        }
        p = next;
    }
}

// ---- scheme policy ----

bool IsUrlAllowed(const char* url, SecurityContext* requester, CorePlayer* player, const UrlRequest* request) {
    if (url == nullptr) return false;
    // These prefixes are refused for every sandbox, including the trusted one, and before anything
    // is resolved.
    for (const char* refused : {"shell:", "local:", "vshelp:"}) {
        if (StartsWithNoCase(url, refused)) return false;
    }
    // Without a context nothing vouches for the request: it is treated as remote, the strictest sandbox.
    int type = requester != nullptr ? requester->SandboxType() : SecurityContext::kRemote;
    if (type == SecurityContext::kRemote) {
        for (const char* help : {"its:", "ms-its:", "ms-itss:", "mk:", "ms-help:"}) {
            if (StartsWithNoCase(url, help)) return false;
        }
    }
    ParsedUrl resolved;
    if (player != nullptr) {
        player->ResolveRequestUrl(&resolved, url);
    } else {
        resolved.SetText(url);
    }
    if (!resolved.IsResourceUrl()) return true;
    bool file = resolved.kind == ParsedUrl::kFile;
    switch (type) {
        case SecurityContext::kLocalTrusted:
            return true;
        case SecurityContext::kLocalWithFile:
            if (file) return true;
            if (player != nullptr) {
                const char* host = resolved.HostName().Data();
                // The request is refused either way; this call only passes the two locations on.
                // The requester cannot be null here, since a missing one was given the remote type
                // above.
                player->securityManager.RequestLocalTrust(requester->Url().Text(), host ? host : "", false,
                                                          requester->Version(), 0);
            }
            return false;
        case SecurityContext::kLocalWithNetwork:
            // Network URLs pass, and so does a file when no request describes its use. A file
            // asked for as variables, sound, video or one of the other two listed kinds is
            // refused.
            if (!file || request == nullptr) return true;
            if (request->kind & UrlRequest::kVariables) return false;
            return (request->kind & (0x800u | 0x1000u | UrlRequest::kSound | UrlRequest::kVideo)) == 0;
        default:
            // The remote sandbox ends here, as does any type not named above: resource URLs are
            // allowed unless they are files.
            return !file;
    }
}

}  // namespace tvx
