// The desktop clipboard's text as movies exchange it: UTF-8 for movies of version 6 and later (a character
// beyond the basic plane as a movie's surrogate pair inside, as its four bytes on the desktop), the system
// code page's bytes for older ones, line ends copied and pasted as single line feeds. The player's
// rich-text format has no counterpart on Linux desktops: only plain text is offered and read.
#pragma once
#include <cstdint>

namespace tvx {

class Clipboard {
public:
    Clipboard() = default;
    ~Clipboard();
    Clipboard(const Clipboard&) = delete;
    Clipboard& operator=(const Clipboard&) = delete;

    // The clipboard's text without carriage returns, owned here until the next paste (of either kind). Null (the previous
    // paste freed) when the clipboard holds no text, cannot be read, or holds more than kMaxPasteBytes.
    const char* PasteTextFromClipboard(int32_t movieVersion);
    // Offers the text (UTF-8 from version 6, else system code page) as the clipboard's text; nothing for
    // a null or empty text. Line ends become single line feeds, as other programs here expect.
    void CopyTextToClipboard(const char* text, int32_t movieVersion);
    static bool ClipboardHasText();
    // The same two ways for the primary selection (what was last selected; the middle button pastes it).
    const char* PasteTextFromPrimary(int32_t movieVersion);
    void CopyTextToPrimary(const char* text, int32_t movieVersion);

    // Texts longer than this are refused rather than pasted: no field holds them usefully.
    static constexpr uint64_t kMaxPasteBytes = 16u << 20;

private:
    // Takes the text (new[], may be null) and keeps it as the last paste, in the movie's encoding.
    const char* Paste(char* text, int32_t movieVersion);
    void Offer(const char* text, int32_t movieVersion, bool (*set)(const char* utf8));

    char* lastPaste_ = nullptr;
};

}  // namespace tvx
