#include "host/Clipboard.h"

#include <cstring>
#include <string>

#include "core/MemoryHeap.h"
#include "core/TextEncoding.h"
#include "sys/CodePageConverter.h"
#include "sys/Keyboard.h"

namespace tvx {

namespace {

// Carriage returns go, in place: a CR byte is never part of a longer UTF-8 or double-byte character.
void RemoveCarriageReturns(char* text) {
    char* out = text;
    for (const char* p = text; *p; ++p) {
        if (*p != '\r') *out++ = *p;
    }
    *out = 0;
}

// Line ends as Linux programs write them: CR LF and a lone CR (a movie's own line end) become LF. A CR
// byte is never part of a longer character, so the text is copied byte by byte.
std::string WithLineFeeds(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p != '\r') {
            out.push_back(*p);
        } else if (p[1] != '\n') {
            out.push_back('\n');
        }
    }
    return out;
}

}  // namespace

Clipboard::~Clipboard() { FreeMemory(lastPaste_); }

const char* Clipboard::PasteTextFromClipboard(int32_t movieVersion) { return Paste(TakeClipboardText(), movieVersion); }

const char* Clipboard::PasteTextFromPrimary(int32_t movieVersion) {
    return Paste(TakePrimarySelectionText(), movieVersion);
}

const char* Clipboard::Paste(char* text, int32_t movieVersion) {
    FreeMemory(lastPaste_);
    lastPaste_ = nullptr;
    if (!text) return nullptr;
    const size_t length = std::strlen(text);
    if (length <= kMaxPasteBytes) {
        if (movieVersion >= 6) {
            // A character beyond the basic plane becomes the surrogate pair a movie's text holds.
            lastPaste_ = DesktopTextToMovieText(text);
        } else {
            lastPaste_ = Utf8ToAnsiAlloc(text);
        }
        if (lastPaste_) RemoveCarriageReturns(lastPaste_);
    }
    delete[] text;
    return lastPaste_;
}

void Clipboard::CopyTextToClipboard(const char* text, int32_t movieVersion) {
    Offer(text, movieVersion, SetClipboardText);
}

void Clipboard::CopyTextToPrimary(const char* text, int32_t movieVersion) {
    Offer(text, movieVersion, SetPrimarySelectionText);
}

void Clipboard::Offer(const char* text, int32_t movieVersion, bool (*set)(const char* utf8)) {
    if (!text || !*text) return;
    if (movieVersion >= 6) {
        // Other programs take only valid UTF-8: a surrogate pair goes as its character's four bytes.
        char* utf8 = MovieTextToDesktopText(text);
        if (utf8) set(WithLineFeeds(utf8).c_str());
        FreeMemory(utf8);
        return;
    }
    // The system code page's bytes, offered as the desktop's UTF-8.
    char* utf8 = AnsiToUtf8Alloc(text, 6);
    if (utf8) set(WithLineFeeds(utf8).c_str());
    FreeMemory(utf8);
}

bool Clipboard::ClipboardHasText() { return tvx::ClipboardHasText(); }

}  // namespace tvx
