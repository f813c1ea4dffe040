// Code pages of the Windows world (the system ANSI code page of old movies,
// 1252, 932 and the other double-byte pages) converted through iconv.
#pragma once
#include <cstdint>

namespace tvx {

// The ANSI code page this player acts under. Linux has none, so it is chosen
// from the language of the locale (LC_ALL, LC_CTYPE, LANG) as Windows would
// for that language: 932 for Japanese, 936 and 950 for Chinese, 949 for
// Korean, 1250..1258 and 874 for their languages, 1252 otherwise.
int SystemAnsiCodePage();
// Overrides the choice (tests, a user setting); 0 returns to the locale's.
void SetSystemAnsiCodePage(int codePage);
// The default ANSI code page of the keyboard layout's language; the same
// locale decides it here.
int KeyboardAnsiCodePage();

// Largest number of bytes of one character: 1 or 2 for the code pages we
// know, 0 for a code page without converter.
int CodePageMaxCharSize(int codePage);
// Whether a byte starts a two-byte character of a double-byte code page.
bool CodePageIsLeadByte(int codePage, uint8_t byte);

// Converts count bytes to UTF-16 units. Bytes the code page does not define
// become U+FFFD (bytes 0x80..0x9F of single-byte pages keep their value, as
// Windows maps the holes of 1252). Returns the units written, or -1 when the
// code page is unknown or out is too small (capacity >= count always fits).
int CodePageToUtf16(int codePage, const char* bytes, int count, uint16_t* out, int capacity);
// Converts count units to the code page; a character the page lacks becomes
// '?'. Returns the bytes written (no terminator), or -1 as above
// (capacity >= 2 * count always fits).
int Utf16ToCodePage(int codePage, const uint16_t* units, int count, char* out, int capacity);

}  // namespace tvx
