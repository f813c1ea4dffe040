// URL texts from movies and loaded data: parsing, resolving against a base, path normalising and the climb
// test, hosts, xmlsocket addresses, level names and URL-encoded variables. Byte 0 picks the options; the
// rest is a base and a relative text split at the first zero byte.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzCheck.h"
#include "core/CharBuffer.h"
#include "core/MemoryHeap.h"
#include "net/ParsedUrl.h"
#include "net/UrlHelpers.h"
#include "player/CorePlayer.h"
#include "script/ScriptObject.h"

namespace {

void CheckParsed(const tvx::ParsedUrl& url) {
    FUZZ_CHECK(url.kind >= tvx::ParsedUrl::kWeb && url.kind <= tvx::ParsedUrl::kShare);
    url.IsResourceUrl();
}

// One character at a time: every step moves on and stays inside the text; without conversions the
// decoded text is never longer than the encoded one.
void CheckDecoding(const std::string& text, int version, bool useCodePage, bool keepPlus, bool codePageEscapes) {
    tvx::CharBuffer out;
    out.SetText("");
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const char* next = tvx::DecodeUrlCharacter(p, end, &out, version, useCodePage, keepPlus, codePageEscapes);
        FUZZ_CHECK(next > p && next <= end);
        p = next;
    }
    if (!codePageEscapes) FUZZ_CHECK(static_cast<size_t>(out.Length()) <= text.size());
}

void CheckText(const std::string& text, uint8_t options) {
    const char* t = text.c_str();
    tvx::ParsedUrl url;
    url.SetText(t);
    CheckParsed(url);

    bool strict = tvx::IsPathClimbingAboveRoot(t, true);
    bool loose = tvx::IsPathClimbingAboveRoot(t, false);
    // A climb is a ".." somewhere, which the strict test refuses wherever it stands before a '?'.
    if (loose && std::strchr(t, '?') == nullptr) FUZZ_CHECK(strict);

    tvx::CharBuffer out;
    tvx::NormalizeUrlPath(t, &out);
    tvx::UnescapeDotsAndSlashes(t, &out);
    FUZZ_CHECK(static_cast<size_t>(out.Length()) <= text.size());
    tvx::UrlDirectory(t, &out);
    tvx::CharBuffer fileUrl;
    if (tvx::FileUrlToPath(t, &out, (options & 1) != 0)) tvx::PathToFileUrl(out.Data(), &fileUrl, (options & 2) != 0);

    tvx::CharBuffer host(t);
    if (host.Data() != nullptr) {
        tvx::ExtractUrlHost(tvx::SchemeList::Network(), &host, (options & 4) != 0);
        FUZZ_CHECK(static_cast<size_t>(host.Length()) <= text.size() + 8);
    }
    FUZZ_CHECK(tvx::UrlHostsMatch(tvx::SchemeList::Network(), t, t, (options & 4) != 0));
    tvx::IsPrivateIPv4Address(t);

    int32_t port = -5;
    tvx::CharBuffer socketHost;
    if (tvx::ParseXmlSocketUrl(t, &socketHost, &port)) {
        FUZZ_CHECK(port >= 1 && port <= 65535 && socketHost.Length() > 0);
    } else {
        FUZZ_CHECK(port == 0);
    }
    for (bool caseSensitive : {false, true}) {
        int32_t level = tvx::ParseLevelName(t, false, caseSensitive);
        if (level != -1) FUZZ_CHECK(tvx::ParseLevelName(t, true, caseSensitive) == level);
    }
    tvx::FreeMemory(tvx::CopyUrlScheme(t));
    tvx::IsScriptUrl(t);

    int version = options & 8 ? 8 : 5;
    CheckDecoding(text, version, (options & 16) != 0, (options & 32) != 0, false);
    CheckDecoding(text, version, (options & 16) != 0, (options & 32) != 0, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    uint8_t options = data[0];
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t zero = rest.find('\0');
    std::string base = rest.substr(0, zero);
    std::string relative = zero == std::string::npos ? std::string() : rest.substr(zero + 1);
    relative = relative.substr(0, relative.find('\0'));

    CheckText(base, options);
    CheckText(relative, options);

    tvx::ParsedUrl parsedBase;
    parsedBase.SetText(base.c_str());
    tvx::ParsedUrl resolved;
    resolved.Resolve(relative.c_str(), &parsedBase, (options & 64) != 0);
    CheckParsed(resolved);
    char* joined = tvx::ResolveRelativePath(base.c_str(), relative.c_str(), (options & 1) != 0);
    FUZZ_CHECK(joined != nullptr);
    tvx::FreeMemory(joined);

    // Variables of a loaded text land on an object of a player made once.
    static tvx::CorePlayer* player = new tvx::CorePlayer();
    tvx::ScriptObject* object = player->CreateScriptObject(0);
    if (object != nullptr) {
        tvx::DecodeUrlVariables(object, rest.c_str(), (options & 16) != 0, options & 8 ? 8 : 6,
                                (options & 128) != 0, (options & 2) != 0);
    }
    return 0;
}
