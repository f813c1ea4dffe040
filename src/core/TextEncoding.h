// UTF-8 and UTF-16 with the player's own error rules, conversions of the
// encodings of loaded text to UTF-8, character counting by movie version,
// 16-bit comparison and Unicode case mapping.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tvx {

// Encoding numbers of loaded text (byte-order-mark detection and ConvertToUtf8).
enum TextEncodingKind : int {
  kEncodingUtf8 = 0,
  kEncodingUtf16BigEndian = 1,
  kEncodingUtf16LittleEndian = 2,
  kEncodingCodePage1252 = 3,
  kEncodingShiftJis = 4,
  kEncodingKeyboardCodePage = 5,
  kEncodingSystemCodePage = 6,
};

// Sequence length announced by a lead byte: 1 for 0x00-0xBF (continuation
// bytes count as single bytes), 2, 3, 4, 5 or 6 for the longer leads.
int Utf8SequenceLength(uint8_t byte);
// The position n characters before position, counting only bytes that are not
// continuation bytes; null when that would pass textStart.
const char* Utf8StepBack(const char* position, int n, const char* textStart);

// Decodes one sequence into a 16-bit unit and returns the announced length.
// Bad continuation bytes and sequences of four bytes or more give U+FFFD (the
// whole announced sequence is still skipped); overlong forms are accepted.
int DecodeUtf8Char(const char* bytes, uint16_t* out);
// As DecodeUtf8Char when the sequence ends at or before end; otherwise out is
// U+FFFD (0 when the first byte is 0) and nothing is consumed.
int DecodeUtf8CharBounded(const char* bytes, const char* end, uint16_t* out);
// Writes 1, 2 or 3 bytes (surrogates are encoded one by one); 0 when they do
// not fit before outEnd.
int EncodeUtf8Char(uint16_t unit, char* out, char* outEnd);
// With null out: the bytes needed. Else encodes all units (no terminator);
// when one does not fit, out[0] becomes 0 and the result is 0.
int EncodeUtf8Text(const uint16_t* units, int count, char* out, int outSize);
// With null out: the number of characters when the last sequence ends exactly
// at count, else 0. Otherwise decodes into out: a sequence that runs past
// count stores a 0 unit and ends the text (the result counts that 0); out full
// before the bytes end gives out[0] = 0 and 0.
int DecodeUtf8Text(const char* bytes, int count, uint16_t* out, int capacity);

// New 0-terminated UTF-16 text of a UTF-8 text (AllocateMemory); null when it
// cannot be allocated or a non-empty text yields nothing.
uint16_t* Utf8ToUtf16(const char* text);
// New UTF-8 text of a 0-terminated UTF-16 text (swapBytes for big-endian
// units); null or empty gives a new empty text; null when allocation fails.
char* Utf16ToUtf8(const uint16_t* units, bool swapBytes);
// New UTF-8 text from text in one of the encodings above; never null unless
// memory ran out; an unknown encoding gives an empty text.
char* ConvertToUtf8(const char* text, int encoding);
// 1 for FE FF, 2 for FF FE, 0 for EF BB BF, else 6; the mark stays in the text.
int DetectTextEncoding(const char* bytes);
// UTF-8 text made fit for a movie version: a copy from version 6, the system
// code page below; null for null.
char* ConvertTextForVersion(const char* text, int movieVersion);
// System text made fit for a movie: a copy, or for version 6 and later with
// convert set and a byte above 0x7F, converted from the system code page to
// UTF-8. Null text or a failed conversion gives a new empty text.
char* SystemTextToMovieText(const char* text, int movieVersion, bool convert);
char* DuplicateUtf8Text(const char* text);
bool IsAsciiText(const char* text);

// Text between the desktop's UTF-8 and the movies' (whose units are UTF-16 ones, surrogates encoded one by
// one). Into a movie: a character beyond the basic plane becomes its surrogate pair, every other byte
// stays. Out to the desktop: a pair becomes the character's four-byte sequence and whatever else is not
// well-formed UTF-8 (a lone surrogate, a stray byte) U+FFFD, so the result is always valid UTF-8. New
// texts (AllocateMemory); null for null or when memory ran out.
char* DesktopTextToMovieText(const char* text);
char* MovieTextToDesktopText(const char* text);

// The halves of a UTF-16 surrogate pair, and the character a pair stands for.
inline bool IsHighSurrogate(uint32_t unit) {
    return unit >= 0xD800 && unit < 0xDC00;
}
inline bool IsLowSurrogate(uint32_t unit) {
    return unit >= 0xDC00 && unit < 0xE000;
}
inline uint32_t PairedCharacter(uint32_t high, uint32_t low) {
    return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// Unsigned difference of the first differing units, 0 when equal.
int CompareWide(const uint16_t* p, const uint16_t* q);
int CompareWideN(const uint16_t* p, const uint16_t* q, int n);
int CompareWideNoCase(const uint16_t* p, const uint16_t* q, int n);
void CopyWide(uint16_t* destination, const uint16_t* source);

// Simple one-to-one case mappings (Unicode 3.1 tables); units without entry
// come back unchanged.
uint16_t UnicodeToUpper(uint16_t unit);
uint16_t UnicodeToLower(uint16_t unit);
void ToUpperCaseWide(uint16_t* text);
void ToLowerCaseWide(uint16_t* text);
// The same over count units, zero units included.
void ToUpperCaseWide(uint16_t* text, size_t count);
void ToLowerCaseWide(uint16_t* text, size_t count);

// Whether the system code page has characters of more than one byte; the
// answer is kept until the code page changes.
bool IsMultibyteCodePage();
// Lead byte of a double-byte character of the system code page.
bool IsLeadByte(uint8_t byte);

// Characters of a text by the version rule: UTF-8 sequences from version 6,
// below that bytes, or double-byte characters when asked and the system code
// page has them.
int CountCharacters(const char* text, int movieVersion, bool doubleByte);
// The position n characters on, never beyond the terminating 0.
const char* AdvanceCharacters(const char* text, int n, int movieVersion);
// Three-way comparison by the version rule (only the sign is meaningful).
int CompareStringsForVersion(const char* a, const char* b, int movieVersion);
// New text of count characters from start (clamped; negative or too large
// count takes the rest); null when it cannot be allocated.
char* SubstringByCharacters(const char* text, int start, int count, int movieVersion,
                            bool doubleByte);

// Encodings 3..6 of text-encoding detection: 1252, 932, the keyboard's and
// the system's ANSI code page. Returns a new UTF-8 text (AllocateMemory);
// ASCII text is copied; an unknown encoding or a failure gives a new empty
// text; null only when even that cannot be allocated.
char* AnsiToUtf8Alloc(const char* text, int encoding);
// UTF-8 to the system ANSI code page: a new text; null or empty input gives a
// new empty text, ASCII is copied, unmappable characters become '?'.
char* Utf8ToAnsiAlloc(const char* text);

}  // namespace tvx
