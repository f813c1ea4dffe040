// Keys given to the focused field, and the one insertion primitive through which all text enters a field:
// typed characters, pastes, replaceSel and replaceText, and the text readers.
#include <algorithm>
#include <cstring>

#include "core/CString.h"
#include "core/MemoryHeap.h"
#include "core/TextEncoding.h"
#include "host/PlatformContext.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/KeyEvent.h"
#include "text/DoubleByteText.h"
#include "text/TextFieldEngine.h"

namespace tvx {

namespace {

bool IsAsciiLetter(uint16_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
uint16_t OtherCase(uint16_t c) { return static_cast<uint16_t>(c ^ 0x20); }

}  // namespace

// ---- keys ----

bool TextFieldEngine::HandleKey(const KeyEvent& key) {
    bool mayChange = false;
    int32_t lowBefore, highBefore;
    GetSelectionRange(&lowBefore, &highBefore);
    const bool editable = !IsNotEditable();
    if (key.isKeyCode) {
        const bool shift = key.shift != 0, control = key.control != 0;
        switch (key.code) {
            case kKeyLeft: CaretLeft(control, shift); break;
            case kKeyRight: CaretRight(control, shift); break;
            case kKeyHome: CaretHome(control, shift); break;
            case kKeyEnd: CaretEnd(control, shift); break;
            case kKeyInsert:
                if (CorePlayer* player = Player(); player && player->Host()) {
                    player->Host()->insertMode = player->Host()->insertMode ? 0 : 1;
                }
                break;
            case kKeyDelete: DeleteForward(); mayChange = true; break;
            case kKeyClear:
                // The edit menu's Delete removes whole characters, as Cut and the Delete key do.
                if (editable) {
                    WidenSelectionToCharacters();
                    DeleteSelection();
                }
                mayChange = true;
                break;
            case kKeyBackspace: DeleteBackward(); mayChange = true; break;
            case kKeyCut:
                if (!(flags & kFieldPassword)) CutSelection();
                mayChange = true;
                break;
            case kKeyCopy:
                if (!(flags & kFieldPassword)) CopySelection();
                break;
            case kKeyPaste: PasteClipboard(); mayChange = true; break;
            case kKeySelectAll: SelectAll(); break;
            case kKeyEnter:
                if (editable && (flags & kFieldMultiline)) {
                    const uint16_t lineFeed = 10;
                    ReplaceSelection(&lineFeed, 1, true);
                }
                mayChange = true;
                break;
            case kKeyUp: CaretUp(false, shift); break;
            case kKeyDown: CaretDown(false, shift); break;
            case kKeyPageUp: PageUp(control, shift); break;
            case kKeyPageDown: PageDown(control, shift); break;
            case kKeySpace:
                if (editable) {
                    const uint16_t space = ' ';
                    ReplaceSelection(&space, 1, true);
                }
                mayChange = true;
                break;
            default: break;
        }
    } else if (!(flags & kFieldReadOnly) && (key.code >= 32 || key.code == 9)) {
        // Control characters (Escape, the undo command's) are keys, not text.
        mayChange = true;
        if (Version() >= 6) {
            // A character beyond the basic plane comes as its two surrogate units, a key each: the high one
            // waits for its low one, so that the pair goes in, or is refused, whole. A lone half is no text.
            const int32_t high = pendingLeadByte;
            pendingLeadByte = -1;
            if (IsHighSurrogate(key.code)) {
                pendingLeadByte = static_cast<int32_t>(key.code);
            } else if (!IsLowSurrogate(key.code)) {
                InsertChar(key.code);
            } else if (high >= 0 && IsHighSurrogate(static_cast<uint32_t>(high))) {
                InsertChar(PairedCharacter(static_cast<uint32_t>(high), key.code));
            }
        } else if (pendingLeadByte < 0) {
            if (key.code <= 0xFF && IsLeadByte(static_cast<uint8_t>(key.code))) {
                pendingLeadByte = static_cast<int32_t>(key.code);
            } else {
                InsertChar(key.code);
            }
        } else {
            InsertChar(static_cast<uint32_t>(pendingLeadByte) * 256 + (key.code & 0xFF));
            pendingLeadByte = -1;
        }
    }
    ScrollToCaret();
    // A selection the keys made (Shift with a caret key, Select All) is the desktop's primary selection.
    int32_t low, high;
    GetSelectionRange(&low, &high);
    if (low < high && (low != lowBefore || high != highBefore)) OfferPrimarySelection();
    return mayChange;
}

void TextFieldEngine::InsertChar(uint32_t code) {
    if (IsNotEditable()) return;
    if (Version() >= 6) {
        // Typed text is Unicode: no code page stands between the keyboard and the field.
        if (code > 0x10FFFF) return;
        if (code <= 0xFFFF) {
            const uint16_t unit = static_cast<uint16_t>(code);
            ReplaceSelection(&unit, 1, true);
        } else {
            const uint16_t pair[2] = {static_cast<uint16_t>(0xD800 | ((code - 0x10000) >> 10)),
                                      static_cast<uint16_t>(0xDC00 | (code & 0x3FF))};
            ReplaceSelection(pair, 2, true);
        }
    } else if (code > 0xFF) {
        // A completed double-byte pair is already the code the text keeps: lead << 8 | trail.
        const uint16_t pair = static_cast<uint16_t>(code);
        ReplaceSelection(&pair, 1, true);
    } else {
        const char byte = static_cast<char>(code);
        InsertText(&byte, 1, true);
    }
    ScrollToCaret();
}

void TextFieldEngine::InsertText(const char* bytes, int32_t length, bool typed) {
    if (!bytes || length < 0) return;
    uint16_t* units = nullptr;
    int32_t count = 0;
    if (Version() >= 6) {
        char* copy = static_cast<char*>(AllocateMemory(static_cast<size_t>(length) + 1));
        if (!copy) return;
        std::memcpy(copy, bytes, static_cast<size_t>(length));
        copy[length] = 0;
        units = Utf8ToUtf16(copy);
        FreeMemory(copy);
        if (units) count = WideStringLength(units);
    } else {
        units = WidenDoubleByteText(bytes, 0, length);
        if (units) count = WideStringLength(units);
    }
    if (!units && length > 0) return;
    ReplaceSelection(units, count, typed);
    FreeMemory(units);
}

void TextFieldEngine::ReplaceSelection(const uint16_t* text, int32_t count, bool typed) {
    if (count < 0 || (count > 0 && !text)) return;
    const int32_t version = Version();
    if (count == 0 && version < 8) return;
    // Only typed text passes the restrict set; untyped text of version 6 and later keeps codes without glyphs.
    RestrictSet allowed;
    const bool restricted = typed && restrictSet && restrictText.Data();
    if (restricted && !allowed.Build(restrictText.Data(), true)) return;
    const bool glyphCheck = (flags & kFieldEmbedFonts) && (typed || version < 6);
    if (typed) SelectWholeCharacters();
    renderer.Begin();
    int32_t low, high;
    GetSelectionRange(&low, &high);
    low = std::clamp(low, 0, textLength);
    high = std::clamp(high, 0, textLength);
    if (low < high) {
        DeleteRange(low, high);
        SetSelection(low, low, true);
        ScrollToCaret();
    }
    if (count == 0 || lineCount == 0) {
        renderer.End();
        return;
    }
    int32_t line, offset;
    FindLine(low, &line, &offset);
    if (line >= lineCount) {
        if (!InsertLine(lineCount)) {
            renderer.End();
            return;
        }
        line = lineCount - 1;
        offset = 0;
    }
    const int32_t charIndex = InternCharFormat(currentFormat);
    const int32_t paraIndex = InternParaFormat(defaultPara);
    auto* entries = static_cast<CharEntry*>(AllocateMemory(sizeof(CharEntry) * (static_cast<size_t>(count) + 1)));
    if (charIndex < 0 || paraIndex < 0 || !entries) {
        FreeMemory(entries);
        renderer.End();
        return;
    }
    const CharacterRecord* font = glyphCheck ? renderer.FindFont(currentFormat, nullptr) : nullptr;
    const bool filter = glyphCheck || restricted;
    // The font's codes and the restrict set are UTF-16 units: a pair passes when both its units do, and
    // is kept or dropped whole.
    auto passes = [&](uint16_t unit) {
        return (!glyphCheck || (font && renderer.MapChar(font, unit) != FieldTextRenderer::kNoGlyph)) &&
               (!restricted || allowed.Allows(unit));
    };
    int32_t n = 0;
    for (int32_t i = 0; i < count; ++i) {
        uint16_t c = text[i];
        if (version >= 6 && i + 1 < count && IsHighSurrogate(c) && IsLowSurrogate(text[i + 1])) {
            const uint16_t second = text[++i];
            if (filter && !(passes(c) && passes(second))) continue;
            entries[n++] = CharEntry{c, static_cast<uint16_t>(charIndex), static_cast<uint16_t>(paraIndex)};
            entries[n++] = CharEntry{second, static_cast<uint16_t>(charIndex), static_cast<uint16_t>(paraIndex)};
            continue;
        }
        if (filter && !IsLineEnd(c)) {
            bool keep = true;
            if (glyphCheck) {
                const bool hasGlyph = font && renderer.MapChar(font, c) != FieldTextRenderer::kNoGlyph;
                if (!hasGlyph) {
                    if (typed && IsAsciiLetter(c) && font &&
                        renderer.MapChar(font, OtherCase(c)) != FieldTextRenderer::kNoGlyph) {
                        c = OtherCase(c);
                    } else {
                        keep = false;
                    }
                }
            }
            if (keep && restricted && !allowed.Allows(c)) {
                if (IsAsciiLetter(c) && allowed.Allows(OtherCase(c))) {
                    c = OtherCase(c);
                } else {
                    keep = false;
                }
            }
            if (!keep) continue;
        }
        entries[n++] = CharEntry{c, static_cast<uint16_t>(charIndex), static_cast<uint16_t>(paraIndex)};
    }
    entries[n] = CharEntry{0, 0, 0};
    CorePlayer* player = Player();
    const bool overwrite = typed && player && player->Host() && player->Host()->insertMode == 0;
    autoSizeValid = false;
    textWidthCache = lineHeightCache = -1;
    layoutFlag = false;
    const int32_t firstLine = line;
    int32_t position = low;
    const bool limited = typed && maxChars;
    auto characterUnits = [version](const CharEntry* e, int32_t left) {
        return version >= 6 && left > 1 && IsHighSurrogate(e[0].code) && IsLowSurrogate(e[1].code) ? 2 : 1;
    };
    int32_t at = 0;
    while (at < n) {
        int32_t chunkEnd = at;
        while (chunkEnd < n && !IsLineEnd(entries[chunkEnd].code)) ++chunkEnd;
        if (chunkEnd < n) ++chunkEnd;
        TextLine* l = lines[line];
        // Character by character: each one overwritten takes the place of one whole character of the line
        // before its closing line end, and the limit refuses a character, a pair too, that does not fit.
        int32_t overwritable = 0;
        if (overwrite) {
            overwritable = l->entryCount - offset;
            if (overwritable > 0 && IsLineEnd(l->entries[l->entryCount - 1].code)) --overwritable;
        }
        int32_t take = 0, covered = 0;
        if (!limited && overwritable == 0) take = chunkEnd - at;  // nothing to count
        while (at + take < chunkEnd) {
            const int32_t units = characterUnits(entries + at + take, chunkEnd - at - take);
            const int32_t over = covered < overwritable
                                     ? characterUnits(l->entries + offset + covered, overwritable - covered)
                                     : 0;
            // Also when a script already put more text in than the limit allows, nothing passes it.
            if (limited && int64_t{textLength} - covered - over + take + units > maxChars) break;
            take += units;
            covered += over;
        }
        if (take <= 0) break;
        if (!l->InsertEntries(offset, entries + at, take, false)) break;
        l->RemoveEntries(offset + take, covered);
        const bool lineEnded = IsLineEnd(entries[at + take - 1].code);
        at += take;
        offset += take;
        position += take;
        if (!lineEnded) continue;
        bool split = false;
        if (offset < l->entryCount) {
            split = SplitLine(line, offset);
            if (!split) break;
        }
        if (at < n) {
            if (!split && !InsertLine(line + 1)) break;
            ++line;
            offset = 0;
        }
    }
    FreeMemory(entries);
    if (deferLayout) {
        selectionBegin = selectionEnd = position;
        renderer.End();
        return;
    }
    // Floating images are placed by the line breaking, so fields that hold some lay out as wrapping ones do.
    if ((flags & kFieldWordWrap) || images) {
        if (version >= 7) {
            RelayoutLines(firstLine > 0 ? firstLine - 1 : 0, 0);
        } else {
            RelayoutLines(firstLine, lineCount - 1 - line);
            if (version <= 6 && firstLine > 0) RebreakLineOld(firstLine - 1);
        }
    }
    if (position != selectionEnd || position != selectionBegin) SetSelection(position, position, true);
    renderer.End();
}

// ---- deletion and the clipboard ----

void TextFieldEngine::DeleteSelection() {
    int32_t low, high;
    GetSelectionRange(&low, &high);
    if (low >= high) return;
    DeleteRange(low, high);
    autoSizeValid = false;
    SetSelection(low, low, true);
    ScrollToCaret();
}

void TextFieldEngine::WidenSelectionToCharacters() {
    // A script's selection may end between the halves of a pair; what a person removes is never half one.
    auto widen = [this](int32_t position, bool low) {
        return SplitsPair(position) ? position + (low ? -1 : 1) : position;
    };
    const bool forward = selectionBegin <= selectionEnd;
    SetSelection(widen(selectionBegin, forward), widen(selectionEnd, !forward), true);
}

void TextFieldEngine::SelectWholeCharacters() {
    // A selection a script ended between the halves of a pair grows over it, and a caret there steps
    // before it.
    if (selectionBegin != selectionEnd) {
        WidenSelectionToCharacters();
    } else if (SplitsPair(selectionEnd)) {
        SetSelection(selectionEnd - 1, selectionEnd - 1, true);
    }
}

void TextFieldEngine::DeleteForward() {
    if (IsNotEditable()) return;
    int32_t low, high;
    GetSelectionRange(&low, &high);
    if (low == high) {
        if (low >= textLength) return;
        // From between the halves of a pair the whole character goes.
        const int32_t begin = SplitsPair(low) ? low - 1 : low;
        DeleteRange(begin, NextCharacter(low));
        autoSizeValid = false;
        SetSelection(begin, begin, true);
        ScrollToCaret();
        return;
    }
    WidenSelectionToCharacters();
    DeleteSelection();
}

void TextFieldEngine::DeleteBackward() {
    if (IsNotEditable()) return;
    int32_t low, high;
    GetSelectionRange(&low, &high);
    if (low != high) {
        WidenSelectionToCharacters();
        DeleteSelection();
        return;
    }
    if (low <= 0) return;
    const int32_t begin = PreviousCharacter(low), end = SplitsPair(low) ? low + 1 : low;
    DeleteRange(begin, end);
    autoSizeValid = false;
    SetSelection(begin, begin, true);
    ScrollToCaret();
}

void TextFieldEngine::CutSelection() {
    if (IsNotEditable()) return;
    WidenSelectionToCharacters();
    CopySelection();
    DeleteSelection();
}

void TextFieldEngine::PasteClipboard() {
    CorePlayer* player = Player();
    if (IsNotEditable() || !player) return;
    PasteText(player->PasteTextFromClipboard(Version()));
}

void TextFieldEngine::PasteText(const char* pasted) {
    if (IsNotEditable() || !pasted) return;
    char* text = DuplicateString(pasted);
    if (!text) return;
    if (!(flags & kFieldMultiline)) {
        char* out = text;
        for (const char* p = text; *p; ++p) {
            if (*p != '\r' && *p != '\n') *out++ = *p;
        }
        *out = 0;
    }
    InsertText(text, static_cast<int32_t>(std::strlen(text)), true);
    FreeMemory(text);
    ScrollToCaret();
}

// ---- restrict ----

char* TextFieldEngine::GetRestrictText() {
    if (!restrictSet || !restrictText.Data()) return nullptr;
    return DuplicateString(restrictText.Data());
}

void TextFieldEngine::ClearRestrict() {
    restrictText.Clear();
    restrictSet = false;
}

}  // namespace tvx
