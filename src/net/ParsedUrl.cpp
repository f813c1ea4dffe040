#include "net/ParsedUrl.h"

#include <cstring>

#include "core/MemoryHeap.h"

namespace tvx {

static bool StartsWithNoCase(const char* text, const char* prefix) {
    for (; *prefix; ++text, ++prefix) {
        char c = *text;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != *prefix) return false;
    }
    return true;
}

bool ParsedUrl::SetText(const char* url) {
    Destroy();
    size_t length = std::strlen(url);
    text = static_cast<char*>(AllocateMemory(length + 1));
    if (!text) return false;
    std::memcpy(text, url, length + 1);
    if (StartsWithNoCase(url, "http://") || StartsWithNoCase(url, "https://")) {
        kind = kHttp;
    } else if (StartsWithNoCase(url, "ftp://")) {
        kind = kFtp;
    } else if (StartsWithNoCase(url, "file://")) {
        kind = kFile;
    } else if (StartsWithNoCase(url, "rtmp")) {
        kind = kRtmp;
    } else {
        kind = kNone;
    }
    return true;
}

bool ParsedUrl::SetFromPath(const char* path, bool /*flag*/) {
    Destroy();
    static const char kPrefix[] = "file://";
    size_t prefix = sizeof(kPrefix) - 1;
    size_t length = std::strlen(path);
    text = static_cast<char*>(AllocateMemory(prefix + length + 1));
    if (!text) return false;
    std::memcpy(text, kPrefix, prefix);
    std::memcpy(text + prefix, path, length + 1);
    kind = kFile;
    return true;
}

void ParsedUrl::Destroy() {
    FreeMemory(text);
    text = nullptr;
    kind = kNone;
    converted = false;
}

}  // namespace tvx
