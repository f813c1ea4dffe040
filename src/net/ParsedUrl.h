// A URL split into the parts the player reads. Least form until URL parsing is built: the full text, the
// scheme kind and the converted mark; host, path and port come with the loaders.
#pragma once
#include <cstdint>

namespace tvx {

class ParsedUrl {
public:
    enum SchemeKind : int { kHttp = 0, kFtp = 1, kFile = 2, kRtmp = 3, kNone = -1 };

    ParsedUrl() = default;
    ~ParsedUrl() { Destroy(); }
    ParsedUrl(const ParsedUrl&) = delete;
    ParsedUrl& operator=(const ParsedUrl&) = delete;

    // Takes a copy of a URL text; false when memory ran out.
    bool SetText(const char* url);
    // A file URL for a file-system path ("file://" followed by the path).
    bool SetFromPath(const char* path, bool flag);
    void Clear() { Destroy(); }
    void Destroy();

    // Code-page conversion of the texts is not built yet; both only mark the record converted, which is
    // all the movie stream relies on (convert at most once).
    void ConvertAnsiToUtf8(bool mark) {
        if (mark) converted = true;
    }
    void ConvertToCodePage(bool mark) {
        if (mark) converted = true;
    }

    bool IsEmpty() const { return !text; }
    bool IsLocalFile() const { return kind == kFile; }

    char* text = nullptr;
    int kind = kNone;
    uint16_t port = 80;
    bool converted = false;
};

}  // namespace tvx
