// A field's text written back out: the upper-case HTML that htmlText answers and that a bound variable
// holds, and the bare text.
#include <cstring>

#include "core/CString.h"
#include "core/MemoryHeap.h"
#include "core/TextEncoding.h"
#include "script/NumberFormat.h"
#include "text/TextFieldEngine.h"

namespace tvx {

namespace {

// Limits how many formats WriteHtmlRunOpen can remember per paragraph; the check before each push
// keeps the array from being overrun.
constexpr int32_t kMaxOpenFonts = 256;

// The FONT elements open in the paragraph being written, by the table slot of their format: a run that
// goes back to an enclosing format closes the inner ones instead of opening a new FONT.
struct HtmlFontStack {
    // Borrowed pointers that are compared by address, so the field's formats must stay where they
    // are while the markup is being written. Entries at count and above are not set.
    const CharFormat* entries[kMaxOpenFonts];
    int32_t count = 0;
};

// A null value still writes the attribute, with nothing between the quotes, because
// AppendMarkupValue returns at once on null.
void AppendQuoted(CharBuffer* out, const char* name, const char* value) {
    out->AppendChar(' ');
    out->AppendText(name);
    out->AppendText("=\"");
    AppendMarkupValue(out, value);
    out->AppendChar('"');
}

void AppendQuotedInteger(CharBuffer* out, const char* name, int32_t value) {
    out->AppendChar(' ');
    out->AppendText(name);
    out->AppendText("=\"");
    out->AppendInteger(value, 10);
    out->AppendChar('"');
}

// Six upper-case hexadecimal digits, red first; colours keep red in their low byte.
void AppendHexColour(CharBuffer* out, uint32_t color) {
    // The low byte goes out first, so the stored 0xFF0080FF is written as "FF8000"; the top byte
    // is not written.
    for (int shift : {0, 8, 16}) out->AppendHexByte(static_cast<uint8_t>(color >> shift));
}

void AppendCode(CharBuffer* out, uint16_t code, int32_t version) {
    // Both writers give C text: a NUL written out would end it there, losing every closing tag and all the
    // text after it, so the character is left out (no reference to it could be read back as one either).
    if (code == 0) return;
    // From version 6 on a code is a Unicode character and is written as UTF-8. In older movies a
    // code above 0xFF is a double-byte character, written high byte first: 0x82A0 gives the bytes
    // 82 and A0.
    if (version >= 6) {
        char bytes[4];
        int n = EncodeUtf8Char(code, bytes, bytes + sizeof bytes);
        for (int i = 0; i < n; ++i) out->AppendChar(bytes[i]);
    } else if (code > 0xFF) {
        out->AppendChar(static_cast<char>(code >> 8));
        out->AppendChar(static_cast<char>(code & 0xFF));
    } else {
        out->AppendChar(static_cast<char>(code));
    }
}

// Null means the character needs no reference and goes through AppendCode. In running text every
// "&" is escaped, unlike in attribute values.
const char* EntityOf(uint16_t code) {
    switch (code) {
        case '&':
            return "&amp;";
        case '"':
            return "&quot;";
        case '\'':
            return "&apos;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        default:
            return nullptr;
    }
}

void WriteLink(CharBuffer* out, const CharFormat& format) {
    // The test must stay the same as the one in WriteHtmlRunClose, or an "</A>" would be written
    // without its opening tag or left out. TARGET is written even when it is empty.
    if (!format.url.Length()) return;
    out->AppendText("<A HREF=\"");
    AppendMarkupValue(out, format.url.Data());
    out->AppendText("\" TARGET=\"");
    AppendMarkupValue(out, format.target);
    out->AppendText("\">");
}

void WriteHtmlRunOpen(CharBuffer* out, const CharFormat& format, const CharFormat* previous,
                      HtmlFontStack* stack, int32_t version) {
    // Works out what differs from the previous run and writes just that, since a new FONT is
    // nested in the open ones and inherits the rest. With no previous run, at the start of a
    // paragraph, all five attributes are written. Only the face that counts for the movie's
    // version is compared, ignoring case.
    const char* face = format.FaceFor(version).Data();
    bool faceChanged = true, sizeChanged = true, colorChanged = true, spacingChanged = true,
         kerningChanged = true;
    if (previous) {
        const char* previousFace = previous->FaceFor(version).Data();
        faceChanged = !EqualsIgnoreCase(face ? face : "", previousFace ? previousFace : "");
        sizeChanged = format.size != previous->size;
        colorChanged = format.color != previous->color;
        spacingChanged = format.letterSpacing != previous->letterSpacing;
        kerningChanged = ((format.style ^ previous->style) & kStyleKerning) != 0;
    }
    if (faceChanged || sizeChanged || colorChanged || spacingChanged || kerningChanged) {
        int32_t found = -1;
        // Searches from the innermost FONT outwards, for the nearest one opened for this same
        // format.
        for (int32_t i = stack->count - 1; i >= 0; --i) {
            if (stack->entries[i] == &format) {
                found = i;
                break;
            }
        }
        if (found >= 0) {
            if (version >= 8) {
                // Closes the elements inside the one found and keeps that one open: with A, B and
                // C open, a return to A closes two and leaves A's attributes in force, so no new
                // tag is needed.
                for (int32_t n = stack->count - 1 - found; n > 0; --n) {
                    out->AppendText("</FONT>");
                    --stack->count;
                }
            } else {
                // Older movies close from both ends at once, so they stop halfway down.
                for (int32_t i = found; i < stack->count; ++i) {
                    out->AppendText("</FONT>");
                    --stack->count;
                }
            }
        } else {
            if (stack->count < kMaxOpenFonts) stack->entries[stack->count++] = &format;
            out->AppendText("<FONT");
            if (faceChanged) AppendQuoted(out, "FACE", face);
            // Sizes are negative twips, so -240 is written as 12; a remainder is cut off, and -250
            // also gives 12.
            if (sizeChanged) AppendQuotedInteger(out, "SIZE", -format.size / 20);
            if (colorChanged) {
                out->AppendText(" COLOR=\"#");
                AppendHexColour(out, format.color);
                out->AppendChar('"');
            }
            if (spacingChanged) {
                char* spacing = NumberToString(format.letterSpacing * 0.05);
                AppendQuoted(out, "LETTERSPACING", spacing);
                FreeMemory(spacing);
            }
            if (kerningChanged) AppendQuoted(out, "KERNING", (format.style & kStyleKerning) ? "1" : "0");
            out->AppendChar('>');
        }
    }
    // From version 8 on the link goes around the image's element; in older movies the image comes
    // first and the link opens after it. Styles follow either way, so WriteHtmlRunClose can end
    // them in exact reverse.
    if (version >= 8) WriteLink(out, format);
    if (format.imageMarkup.Length()) out->AppendBuffer(format.imageMarkup);
    if (version < 8) WriteLink(out, format);
    if (format.style & kStyleBold) out->AppendText("<B>");
    if (format.style & kStyleItalic) out->AppendText("<I>");
    if (format.style & kStyleUnderline) out->AppendText("<U>");
}

// Closes what WriteHtmlRunOpen opened, innermost first, except the FONT elements. Those stay open
// so that the next run can nest in them, and end through a return to an outer format or through
// CloseFonts.
void WriteHtmlRunClose(CharBuffer* out, const CharFormat& format) {
    if (format.style & kStyleUnderline) out->AppendText("</U>");
    if (format.style & kStyleItalic) out->AppendText("</I>");
    if (format.style & kStyleBold) out->AppendText("</B>");
    if (format.url.Length()) out->AppendText("</A>");
}

void CloseFonts(CharBuffer* out, HtmlFontStack* stack) {
    for (; stack->count > 0; --stack->count) out->AppendText("</FONT>");
}

void OpenParagraph(CharBuffer* out, const ParaFormat& para, int32_t version, bool* textFormatOpen,
                   bool* listItem) {
    static const char* const kAlignNames[] = {"LEFT", "RIGHT", "CENTER", "JUSTIFY"};
    // TEXTFORMAT is written from version 6 on. It is closed when the next paragraph opens, not
    // when its own ends, so WriteHtml has to close the last one itself.
    if (version > 5) {
        if (*textFormatOpen) {
            out->AppendText("</TEXTFORMAT>");
            *textFormatOpen = false;
        }
        if (!para.IsPlain()) {
            out->AppendText("<TEXTFORMAT");
            const struct {
                const char* name;
                int32_t value;
            } lengths[] = {{"LEFTMARGIN", para.leftMargin},
                           {"RIGHTMARGIN", para.rightMargin},
                           {"INDENT", para.indent},
                           {"LEADING", para.leading},
                           {"BLOCKINDENT", para.blockIndent}};
            for (const auto& l : lengths) {
                // A zero length is left out. The others go from twips back to whole pixels, the
                // reverse of the reader's factor of 20: 400 is written as 20.
                if (l.value) AppendQuotedInteger(out, l.name, l.value / 20);
            }
            if (para.tabStopCount > 0) {
                out->AppendText(" TABSTOPS=\"");
                para.WriteTabStops(out);
                out->AppendChar('"');
            }
            out->AppendChar('>');
            *textFormatOpen = true;
        }
        // A bulleted paragraph becomes a list item in place of a P, so its alignment is not
        // written. listItem tells WriteHtml which closing tag to use.
        if (para.bullet) {
            out->AppendText("<LI>");
            *listItem = true;
            return;
        }
    }
    out->AppendText("<P ALIGN=\"");
    // An alignment outside the four names gives an empty value, which keeps the index inside the
    // table.
    if (para.align >= 0 && para.align <= 3) out->AppendText(kAlignNames[para.align]);
    out->AppendText("\">");
    *listItem = false;
}

char* TakeText(CharBuffer* out) {
    // The buffer dies with the calling function, so the result is a separate copy that the caller
    // must free. A buffer without data gives an empty string.
    char* text = DuplicateString(out->Data() ? out->Data() : "");
    return text;
}

}  // namespace

void AppendMarkupValue(CharBuffer* out, const char* value) {
    if (!value) return;
    for (const char* p = value; *p != 0; ++p) {
        // A quote would end the attribute early, so it becomes a reference. For "&" the rest of
        // the value decides: "a&b=1" stays as it is, while "a&b;c" is written as "a&amp;b;c".
        if (*p == '"') {
            out->AppendText("&quot;");
        } else if (*p == '<') {
            out->AppendText("&lt;");
        } else if (*p == '&' && std::strpbrk(p + 1, ";\"<")) {
            // A ";" after it, its own or one of a reference written for a later character, could make it
            // read as a reference.
            out->AppendText("&amp;");
        } else {
            out->AppendChar(*p);
        }
    }
}

// Walks the entries from begin up to but not including end, opening a paragraph at its first entry
// and a run wherever the format index changes. The initial capacity counts one byte per entry, and
// markup comes on top of it.
char* TextFieldEngine::WriteHtml(int32_t begin, int32_t end) {
    int32_t version = Version();
    CharBuffer out = CharBuffer::CharBufferWithCapacity(end > begin ? end - begin + 2 : 0);
    HtmlFontStack stack;
    int32_t previousIndex = -1;
    bool paragraphOpen = false, textFormatOpen = false, listItem = false;
    int32_t line, offset;
    FindLine(begin < 0 ? 0 : begin, &line, &offset);
    const CharFormat* previous = nullptr;
    // p counts entries across the whole field, while line and offset follow the same place in the
    // line arrays. Empty lines are skipped before each read, and the check after that stops the
    // walk when none is left.
    for (int32_t p = begin < 0 ? 0 : begin; p < end && line < lineCount; ++p) {
        while (line < lineCount && offset >= lines[line]->entryCount) ++line, offset = 0;
        if (line >= lineCount) break;
        const CharEntry& e = lines[line]->entries[offset++];
        if (!paragraphOpen) {
            const ParaFormat* para = GetParaFormat(e.paraFormat);
            OpenParagraph(&out, para ? *para : defaultPara, version, &textFormatOpen, &listItem);
            paragraphOpen = true;
        }
        if (e.charFormat != previousIndex) {
            // An index without a format falls back to the field's current one, as a missing
            // paragraph format falls back to defaultPara above. The old run is closed before the
            // new one opens, so that tags nest.
            const CharFormat* format = GetCharFormat(e.charFormat);
            if (!format) format = &currentFormat;
            if (previous) WriteHtmlRunClose(&out, *previous);
            WriteHtmlRunOpen(&out, *format, previous, &stack, version);
            previous = format;
            previousIndex = e.charFormat;
        }
        // A line end writes no character; it closes the run, the fonts and the paragraph, in that
        // order. Resetting previousIndex to -1, which no entry can hold, forces the next paragraph
        // to open its run afresh with all its attributes, even if the format is the same.
        if (IsLineEnd(e.code)) {
            if (previous) WriteHtmlRunClose(&out, *previous);
            CloseFonts(&out, &stack);
            out.AppendText(listItem ? "</LI>" : "</P>");
            previous = nullptr;
            previousIndex = -1;
            paragraphOpen = false;
        } else if (const char* entity = EntityOf(e.code)) {
            out.AppendText(entity);
        } else {
            AppendCode(&out, e.code, version);
        }
    }
    // Text need not end in a line end, so whatever is still open is closed here in the same order.
    // After a final line end just the TEXTFORMAT can be left, and an empty range gives an empty
    // string.
    if (previous) WriteHtmlRunClose(&out, *previous);
    CloseFonts(&out, &stack);
    if (paragraphOpen) out.AppendText(listItem ? "</LI>" : "</P>");
    if (textFormatOpen) out.AppendText("</TEXTFORMAT>");
    return TakeText(&out);
}

char* TextFieldEngine::GetPlainText(int32_t begin, int32_t end, const char* separator) {
    int32_t version = Version();
    if (!separator) separator = "\r\n";
    CharBuffer out = CharBuffer::CharBufferWithCapacity(end > begin ? end - begin + 2 : 0);
    int32_t line, offset;
    if (begin < 0) begin = 0;
    FindLine(begin, &line, &offset);
    for (int32_t p = begin; p < end && line < lineCount; ++p) {
        while (line < lineCount && offset >= lines[line]->entryCount) ++line, offset = 0;
        if (line >= lineCount) break;
        uint16_t code = lines[line]->entries[offset++].code;
        // A line feed becomes the separator, "\r\n" when none is given, and a carriage return is
        // dropped. With the separator "\r" that GetText passes, a line feed comes out as a single
        // carriage return.
        if (code == 10) {
            out.AppendText(separator);
        } else if (code != 13) {
            AppendCode(&out, code, version);
        }
    }
    return TakeText(&out);
}

char* TextFieldEngine::GetText() {
    // A style-sheet field answers with the source it was given, so a round trip through SetText
    // loses nothing. Without a stored source it falls through to the text as it now stands. The
    // result is a new string in each case, and the caller frees it.
    if (styleSheet && styleSheetSource) return DuplicateString(styleSheetSource);
    if (flags & kFieldHtml) return WriteHtml(0, textLength);
    return GetPlainText(0, textLength, "\r");
}

}  // namespace tvx
