/*
 * Converts text between UTF-8, UTF-16 units and system code pages, and counts, cuts and compares
 * it by movie version. Code page conversions go through a temporary buffer of 16-bit units, while
 * the desktop and movie pair rewrites UTF-8 bytes directly. Two sets of UTF-8 rules live side by
 * side: the lenient one takes a sequence's length from its lead byte alone, the strict one serves
 * the desktop and movie pair. Below version 6, character steps depend on one shared lead-byte
 * table, which is rebuilt when the system code page changes.
 */
#include "core/TextEncoding.h"

#include <cstring>

#include "core/CString.h"
#include "core/CaseTables.h"
#include "core/MemoryHeap.h"
#include "sys/CodePageConverter.h"

namespace tvx {

namespace {

constexpr uint16_t kReplacementChar = 0xFFFD;

bool IsContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

int UnitCount(const uint16_t* text) {
  int n = 0;
  while (text[n] != 0) ++n;
  return n;
}

char* NewEmptyText() {
  char* text = static_cast<char*>(AllocateMemory(1));
  if (text) text[0] = 0;
  return text;
}

// A binary search: keys must be in ascending order, with values parallel to it. With keys 5, 9, 12
// the unit 9 is found at mid = 1; the unit 7 narrows the range until low passes high and comes
// back unchanged. A count of 0 sets high to -1 and skips the loop.
uint16_t LookUpCase(const uint16_t* keys, const uint16_t* values, int count, uint16_t unit) {
  int low = 0;
  int high = count - 1;
  while (low <= high) {
    int mid = (low + high) / 2;
    if (keys[mid] == unit) return values[mid];
    if (keys[mid] < unit) {
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  return unit;
}

// The lead-byte answer is kept per code page: Windows cannot change it while a
// program runs, but our override can.
struct LeadByteCache {
  // -1 marks a table not filled yet: it differs from a real code page number, so the first query
  // builds the table.
  int codePage = -1;
  bool multibyte = false;
  bool lead[256] = {};
};
LeadByteCache gLeadBytes;

// Hands out a reference to the shared table, not a copy. A later call that finds another code page
// overwrites the table under a caller still holding the reference.
const LeadByteCache& CurrentLeadBytes() {
  int codePage = SystemAnsiCodePage();
  if (gLeadBytes.codePage != codePage) {
    LeadByteCache fresh;
    fresh.codePage = codePage;
    fresh.multibyte = CodePageMaxCharSize(codePage) > 1;
    for (int b = 0; b < 256; ++b) fresh.lead[b] = CodePageIsLeadByte(codePage, uint8_t(b));
    gLeadBytes = fresh;
  }
  return gLeadBytes;
}

// One character of system-code-page text: a lead byte with its trail byte, or
// one byte. Never steps over the terminating 0.
const char* NextDoubleByteChar(const char* p, const LeadByteCache& table) {
  if (*p == 0) return p;
  if (table.lead[uint8_t(*p)]) {
    ++p;
    // A lead byte right before the end counts as a character of one byte, and p stays on the
    // terminating 0.
    if (*p == 0) return p;
  }
  return p + 1;
}

// Moves by the announced length without checking continuation bytes, but stops at a 0 inside the
// sequence: for E3 81 00 it moves two bytes and returns the terminator.
const char* NextUtf8Char(const char* p) {
  int length = Utf8SequenceLength(uint8_t(*p));
  for (int i = 0; i < length; ++i) {
    if (*p == 0) return p;
    ++p;
  }
  return p;
}

}  // namespace

int Utf8SequenceLength(uint8_t byte) {
  // Stray continuation bytes get length 1 too, so a walk over malformed text still moves forward.
  if (byte < 0xC0) return 1;
  if (byte < 0xE0) return 2;
  if (byte < 0xF0) return 3;
  if (byte < 0xF8) return 4;
  if (byte < 0xFC) return 5;
  return 6;
}

// Only a byte that starts a character lowers n; continuation bytes are passed without counting.
// From the end of 41 E3 81 82 with n = 1, p passes 82 and 81 and stops on E3. With n of 0 or less,
// position itself comes back.
const char* Utf8StepBack(const char* position, int n, const char* textStart) {
  const char* p = position;
  while (n > 0) {
    // Tested before the step, so the byte in front of textStart is never read.
    if (p <= textStart) return nullptr;
    --p;
    if (!IsContinuation(uint8_t(*p))) --n;
  }
  return p;
}

// The continuation tests run left to right, so a terminating 0 inside a sequence stops the reading
// there. The result is the announced length even then; a caller must know that the sequence fits
// before it adds the length to its position.
int DecodeUtf8Char(const char* bytes, uint16_t* out) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(bytes);
  int length = Utf8SequenceLength(b[0]);
  // The masks and the cast to 16 bits drop the marker bits of the lead byte: E3 81 82 gives
  // 0xE3000 | 0x040 | 0x02, cut to 0x3042.
  if (length == 1) {
    *out = b[0];
  } else if (length == 2 && IsContinuation(b[1])) {
    *out = uint16_t(((b[0] << 6) & 0x7FF) | (b[1] & 0x3F));
  } else if (length == 3 && IsContinuation(b[1]) && IsContinuation(b[2])) {
    *out = uint16_t((b[0] << 12) | ((b[1] << 6) & 0xFFF) | (b[2] & 0x3F));
  } else {
    *out = kReplacementChar;
  }
  return length;
}

// The first byte is read before the bound is tested, so it must be readable even when bytes equals
// end, for instance as the terminating 0.
int DecodeUtf8CharBounded(const char* bytes, const char* end, uint16_t* out) {
  int length = Utf8SequenceLength(uint8_t(bytes[0]));
  if (end - bytes < length) {
    *out = bytes[0] == 0 ? 0 : kReplacementChar;
    return 0;
  }
  return DecodeUtf8Char(bytes, out);
}

// Room is tested before the first byte is stored, so a sequence is written whole or not at all.
// 0x20AC takes the last path and becomes E2 82 AC.
int EncodeUtf8Char(uint16_t unit, char* out, char* outEnd) {
  if (unit < 0x80) {
    if (outEnd - out < 1) return 0;
    out[0] = char(unit);
    return 1;
  }
  if (unit < 0x800) {
    if (outEnd - out < 2) return 0;
    out[0] = char(0xC0 | (unit >> 6));
    out[1] = char(0x80 | (unit & 0x3F));
    return 2;
  }
  if (outEnd - out < 3) return 0;
  out[0] = char(0xE0 | (unit >> 12));
  out[1] = char(0x80 | ((unit >> 6) & 0x3F));
  out[2] = char(0x80 | (unit & 0x3F));
  return 3;
}

int EncodeUtf8Text(const uint16_t* units, int count, char* out, int outSize) {
  if (!units || count <= 0) return 0;
  // The measuring pass uses the same limits, 0x80 and 0x800, as EncodeUtf8Char. A buffer of the
  // reported size is therefore filled exactly, which Utf16ToUtf8 relies on.
  if (!out) {
    int bytes = 0;
    for (int i = 0; i < count; ++i) bytes += units[i] < 0x80 ? 1 : units[i] < 0x800 ? 2 : 3;
    return bytes;
  }
  char* p = out;
  char* end = out + outSize;
  for (int i = 0; i < count; ++i) {
    int written = EncodeUtf8Char(units[i], p, end);
    // EncodeUtf8Char returns 0 for lack of room only, so this means a full buffer and not a bad
    // unit.
    if (written == 0) {
      if (outSize > 0) out[0] = 0;
      return 0;
    }
    p += written;
  }
  return int(p - out);
}

int DecodeUtf8Text(const char* bytes, int count, uint16_t* out, int capacity) {
  if (!bytes || count <= 0) return 0;
  const char* end = bytes + count;
  if (!out) {
    int characters = 0;
    const char* p = bytes;
    while (p < end) {
      p += Utf8SequenceLength(uint8_t(*p));
      ++characters;
    }
    // A cut-off last sequence carries p beyond end: 41 E3 81 adds 1 and 3, which is 4 for a count
    // of 3, and gives 0.
    return p == end ? characters : 0;
  }
  // Each stored unit uses up at least one byte, so a capacity equal to count cannot run out.
  // Utf8ToUtf16 and Utf8ToAnsiAlloc size their buffers by this rule.
  int stored = 0;
  const char* p = bytes;
  while (p < end) {
    // Runs of ASCII are the common case: copy them without the table.
    while (p < end && stored < capacity && uint8_t(*p) < 0x80) out[stored++] = uint8_t(*p++);
    if (p == end) break;
    if (stored >= capacity) {
      if (capacity > 0) out[0] = 0;
      return 0;
    }
    // Has to come before DecodeUtf8Char, which does not know where the bytes end.
    if (end - p < Utf8SequenceLength(uint8_t(*p))) {
      out[stored++] = 0;
      return stored;
    }
    p += DecodeUtf8Char(p, &out[stored++]);
  }
  return stored;
}

// Works in a buffer of one unit per byte, the most a text can need. The run before the first lead
// byte is copied here, and DecodeUtf8Text continues from there in the same buffer.
uint16_t* Utf8ToUtf16(const char* text) {
  if (!text) return nullptr;
  int count = int(std::strlen(text));
  uint16_t* units = static_cast<uint16_t*>(AllocateMemory((size_t(count) + 1) * 2));
  if (!units) return nullptr;
  // Plain bytes (ASCII and stray continuation bytes) keep their value.
  int i = 0;
  while (i < count && uint8_t(text[i]) < 0xC0) {
    units[i] = uint8_t(text[i]);
    ++i;
  }
  int total = i;
  if (i < count) {
    int decoded = DecodeUtf8Text(text + i, count - i, units + i, count - i);
    if (decoded == 0) {
      FreeMemory(units);
      return nullptr;
    }
    total += decoded;
  }
  units[total] = 0;
  // Only a text that leaves more than 128 units unused is moved to a buffer of its own size: 600
  // bytes holding 200 three-byte characters leave 400. If the second allocation fails, the larger
  // buffer is still a correct result.
  if (count - total > 128) {
    uint16_t* exact = static_cast<uint16_t*>(AllocateMemory((size_t(total) + 1) * 2));
    if (exact) {
      std::memcpy(exact, units, (size_t(total) + 1) * 2);
      FreeMemory(units);
      units = exact;
    }
  }
  return units;
}

char* Utf16ToUtf8(const uint16_t* units, bool swapBytes) {
  if (!units || units[0] == 0) return NewEmptyText();
  // Can be counted before any swap, because a zero unit is zero in both byte orders.
  int count = UnitCount(units);
  const uint16_t* source = units;
  uint16_t* swapped = nullptr;
  // The copy gets no terminating 0; from here on count alone gives its length. A unit 0x4100
  // becomes 0x0041.
  if (swapBytes) {
    swapped = static_cast<uint16_t*>(AllocateMemory(size_t(count) * 2));
    if (!swapped) return nullptr;
    for (int i = 0; i < count; ++i) swapped[i] = uint16_t((units[i] >> 8) | (units[i] << 8));
    source = swapped;
  }
  int bytes = EncodeUtf8Text(source, count, nullptr, 0);
  char* text = static_cast<char*>(AllocateMemory(size_t(bytes) + 1));
  if (text) {
    if (EncodeUtf8Text(source, count, text, bytes) != bytes) {
      FreeMemory(text);
      text = nullptr;
    } else {
      text[bytes] = 0;
    }
  }
  FreeMemory(swapped);
  return text;
}

// A byte-order mark is not removed: a UTF-16 text that still starts with one comes out starting
// with EF BB BF.
char* ConvertToUtf8(const char* text, int encoding) {
  if (!text) return NewEmptyText();
  switch (encoding) {
    case kEncodingUtf8:
      return DuplicateString(text);
    case kEncodingUtf16BigEndian:
    case kEncodingUtf16LittleEndian: {
      // Such text ends at two zero bytes on an even offset, and both must be present. A single
      // zero byte, as in 00 41, is just half of a character.
      if (text[0] == 0 && text[1] == 0) return NewEmptyText();
      // The bytes are read in pairs in the stated order, whatever the host's.
      int count = 0;
      while (text[2 * count] != 0 || text[2 * count + 1] != 0) ++count;
      uint16_t* units = static_cast<uint16_t*>(AllocateMemory((size_t(count) + 1) * 2));
      if (!units) return NewEmptyText();
      for (int i = 0; i < count; ++i) {
        uint8_t first = uint8_t(text[2 * i]);
        uint8_t second = uint8_t(text[2 * i + 1]);
        // The bytes 30 42 give 0x3042 in big-endian order and 0x4230 in little-endian order.
        units[i] = encoding == kEncodingUtf16BigEndian ? uint16_t(first << 8 | second)
                                                       : uint16_t(second << 8 | first);
      }
      // Utf16ToUtf8 takes no count and finds the end by this 0.
      units[count] = 0;
      char* result = Utf16ToUtf8(units, false);
      FreeMemory(units);
      return result ? result : NewEmptyText();
    }
    case kEncodingCodePage1252:
    case kEncodingShiftJis:
    case kEncodingKeyboardCodePage:
    case kEncodingSystemCodePage:
      if (text[0] == 0) return NewEmptyText();
      return AnsiToUtf8Alloc(text, encoding);
    default:
      return NewEmptyText();
  }
}

// Each test stops at its first mismatch, so a text shorter than a mark is not read beyond its
// terminating 0.
int DetectTextEncoding(const char* bytes) {
  if (!bytes) return kEncodingSystemCodePage;
  const uint8_t* b = reinterpret_cast<const uint8_t*>(bytes);
  if (b[0] == 0xFE && b[1] == 0xFF) return kEncodingUtf16BigEndian;
  if (b[0] == 0xFF && b[1] == 0xFE) return kEncodingUtf16LittleEndian;
  if (b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return kEncodingUtf8;
  return kEncodingSystemCodePage;
}

char* ConvertTextForVersion(const char* text, int movieVersion) {
  if (!text) return nullptr;
  if (movieVersion >= 6) return DuplicateString(text);
  return Utf8ToAnsiAlloc(text);
}

char* SystemTextToMovieText(const char* text, int movieVersion, bool convert) {
  if (!text) return NewEmptyText();
  if (movieVersion >= 6 && convert && !IsAsciiText(text)) {
    char* converted = AnsiToUtf8Alloc(text, kEncodingSystemCodePage);
    return converted ? converted : NewEmptyText();
  }
  char* copy = DuplicateString(text);
  return copy ? copy : NewEmptyText();
}

char* DuplicateUtf8Text(const char* text) { return DuplicateString(text); }

bool IsAsciiText(const char* text) {
  if (!text) return true;
  for (; *text; ++text) {
    if (uint8_t(*text) > 0x7F) return false;
  }
  return true;
}

namespace {

// Length of the well-formed UTF-8 sequence at p (strict: no overlong forms, no surrogates, nothing past
// U+10FFFF); 0 when it is not one, with *bad the bytes of its longest well-formed beginning (at least 1).
int WellFormedLength(const uint8_t* p, int* bad) {
  const uint8_t lead = p[0];
  *bad = 1;
  if (lead < 0x80) return 1;
  int length = 0;
  // Applies to the second byte only; later bytes use the full 80 to BF. The limits for E0 and F0
  // shut out overlong forms, the one for ED surrogates, and the one for F4 values past U+10FFFF.
  uint8_t low = 0x80, high = 0xBF;
  // C0 and C1 could only begin overlong forms, so they fall through to the rejection below.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // On a mismatch i equals the number of bytes accepted so far: E3 81 41 fails at i = 2. A
  // terminating 0 fails the range test as well, so nothing behind it is read.
  for (int i = 1; i < length; ++i) {
    const uint8_t b = p[i];
    if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) {
      *bad = i;
      return 0;
    }
  }
  return length;
}

// The surrogate unit a three-byte sequence at p encodes (ED A0..BF xx), else 0.
uint16_t SurrogateAt(const uint8_t* p) {
  if (p[0] != 0xED || p[1] < 0xA0 || p[1] > 0xBF || !IsContinuation(p[2])) return 0;
  // ED A0 BD gives 0xD000 | 0x800 | 0x3D, which is 0xD83D.
  return uint16_t(0xD000 | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
}

// Neither conversion below writes more than three bytes for a byte it reads.
char* NewTextBuffer(size_t length) { return static_cast<char*>(AllocateMemory(length * 3 + 1)); }

}  // namespace

char* DesktopTextToMovieText(const char* text) {
  if (!text) return nullptr;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  char* out = NewTextBuffer(std::strlen(text));
  if (!out) return nullptr;
  char* q = out;
  while (*p) {
    int bad = 0;
    // Shorter and malformed sequences are copied byte by byte. Their continuation bytes return to
    // this test on later rounds, fail it and are copied too.
    if (WellFormedLength(p, &bad) != 4) {
      *q++ = char(*p++);
      continue;
    }
    // A character beyond the basic plane: its two surrogate units, each as a three-byte sequence.
    const uint32_t c = (uint32_t(p[0] & 0x07) << 18 | uint32_t(p[1] & 0x3F) << 12 | uint32_t(p[2] & 0x3F) << 6 |
                        uint32_t(p[3] & 0x3F)) -
                       0x10000;
    // U+1F600 arrives as F0 9F 98 80, so c is 0xF600. The halves are 0xD83D and 0xDE00, written as
    // ED A0 BD ED B8 80: six bytes for four.
    q += EncodeUtf8Char(uint16_t(0xD800 | (c >> 10)), q, q + 3);
    q += EncodeUtf8Char(uint16_t(0xDC00 | (c & 0x3FF)), q, q + 3);
    p += 4;
  }
  *q = 0;
  return out;
}

char* MovieTextToDesktopText(const char* text) {
  if (!text) return nullptr;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  char* out = NewTextBuffer(std::strlen(text));
  if (!out) return nullptr;
  char* q = out;
  while (*p) {
    // Must be asked before WellFormedLength, which rejects surrogate sequences and would turn a
    // valid pair into replacement characters.
    const uint16_t high = SurrogateAt(p);
    if (high != 0) {
      // Reading at p + 3 stays within the text: the three bytes of the high half are not 0, so at
      // worst p + 3 is the terminator.
      const uint16_t low = high < 0xDC00 ? SurrogateAt(p + 3) : 0;
      if (low >= 0xDC00) {
        // 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200, which is 0x1F600.
        const uint32_t c = 0x10000 + (uint32_t(high - 0xD800) << 10) + (low - 0xDC00);
        *q++ = char(0xF0 | (c >> 18));
        *q++ = char(0x80 | ((c >> 12) & 0x3F));
        *q++ = char(0x80 | ((c >> 6) & 0x3F));
        *q++ = char(0x80 | (c & 0x3F));
        p += 6;
      } else {
        q += EncodeUtf8Char(kReplacementChar, q, q + 3);
        // Only the unpaired half is consumed, so that the sequence after it is judged by itself.
        p += 3;
      }
      continue;
    }
    int bad = 0;
    const int length = WellFormedLength(p, &bad);
    if (length == 0) {
      q += EncodeUtf8Char(kReplacementChar, q, q + 3);
      // bad is at least 1, so the loop advances, and a broken beginning of several bytes yields
      // one replacement character.
      p += bad;
      continue;
    }
    for (int i = 0; i < length; ++i) *q++ = char(*p++);
  }
  *q = 0;
  return out;
}

int CompareWide(const uint16_t* p, const uint16_t* q) {
  // q needs no test for its end: when it ends first, its 0 differs from the unit in p and stops
  // the loop.
  while (*p != 0 && *p == *q) {
    ++p;
    ++q;
  }
  return int(*p) - int(*q);
}

int CompareWideN(const uint16_t* p, const uint16_t* q, int n) {
  for (int i = 0; i < n; ++i) {
    if (p[i] != q[i]) return int(p[i]) - int(q[i]);
    if (p[i] == 0) break;
  }
  return 0;
}

// Both sides are lowered before they are compared, so the sign orders the lower-case units and not
// the original ones. A shared 0 ends the comparison before n is reached.
int CompareWideNoCase(const uint16_t* p, const uint16_t* q, int n) {
  for (int i = 0; i < n; ++i) {
    uint16_t a = UnicodeToLower(p[i]);
    uint16_t b = UnicodeToLower(q[i]);
    if (a != b) return int(a) - int(b);
    if (a == 0) break;
  }
  return 0;
}

// The 0 is copied before it is tested, so destination needs room for the terminator as well.
void CopyWide(uint16_t* destination, const uint16_t* source) {
  do {
    *destination++ = *source;
  } while (*source++ != 0);
}

uint16_t UnicodeToUpper(uint16_t unit) {
  return LookUpCase(kLowerToUpperKeys, kLowerToUpperValues, kLowerToUpperCount, unit);
}

uint16_t UnicodeToLower(uint16_t unit) {
  return LookUpCase(kUpperToLowerKeys, kUpperToLowerValues, kUpperToLowerCount, unit);
}

void ToUpperCaseWide(uint16_t* text) {
  for (; *text; ++text) *text = UnicodeToUpper(*text);
}

void ToLowerCaseWide(uint16_t* text) {
  for (; *text; ++text) *text = UnicodeToLower(*text);
}

void ToUpperCaseWide(uint16_t* text, size_t count) {
  for (size_t i = 0; i < count; ++i) text[i] = UnicodeToUpper(text[i]);
}

void ToLowerCaseWide(uint16_t* text, size_t count) {
  for (size_t i = 0; i < count; ++i) text[i] = UnicodeToLower(text[i]);
}

bool IsMultibyteCodePage() { return CurrentLeadBytes().multibyte; }

bool IsLeadByte(uint8_t byte) { return CurrentLeadBytes().lead[byte]; }

int CountCharacters(const char* text, int movieVersion, bool doubleByte) {
  if (!text) return 0;
  int count = 0;
  if (movieVersion >= 6) {
    for (const char* p = text; *p; p = NextUtf8Char(p)) ++count;
    return count;
  }
  if (!doubleByte || !IsMultibyteCodePage()) return int(std::strlen(text));
  const LeadByteCache& table = CurrentLeadBytes();
  for (const char* p = text; *p; p = NextDoubleByteChar(p, table)) ++count;
  return count;
}

// Below version 6 this follows the system code page and has no doubleByte choice. A count taken
// with doubleByte false is in bytes and may not match these steps.
const char* AdvanceCharacters(const char* text, int n, int movieVersion) {
  const char* p = text;
  if (movieVersion >= 6) {
    for (int i = 0; i < n && *p; ++i) p = NextUtf8Char(p);
    return p;
  }
  if (!IsMultibyteCodePage()) {
    for (int i = 0; i < n && *p; ++i) ++p;
    return p;
  }
  const LeadByteCache& table = CurrentLeadBytes();
  for (int i = 0; i < n && *p; ++i) p = NextDoubleByteChar(p, table);
  return p;
}

int CompareStringsForVersion(const char* a, const char* b, int movieVersion) {
  if (!a) a = "";
  if (!b) b = "";
  if (movieVersion >= 6) {
    uint16_t* wa = Utf8ToUtf16(a);
    uint16_t* wb = Utf8ToUtf16(b);
    static const uint16_t kEmpty[1] = {0};
    // A text that could not be converted is compared as an empty one.
    int result = CompareWide(wa ? wa : kEmpty, wb ? wb : kEmpty);
    FreeMemory(wa);
    FreeMemory(wb);
    return result;
  }
  if (!IsMultibyteCodePage()) return CompareStrings(a, b);
  const LeadByteCache& table = CurrentLeadBytes();
  auto code = [&table](const char*& p) -> uint16_t {
    uint8_t first = uint8_t(*p);
    // p stays on the terminator, so a shorter b keeps giving 0. That differs from the nonzero code
    // of a and ends the loop below.
    if (first == 0) return 0;
    const char* next = NextDoubleByteChar(p, table);
    // The pair 82 A0 becomes 0x82A0, while a single byte B1 is sign-extended to 0xFFB1 and so
    // sorts after it.
    uint16_t value = next - p == 2 ? uint16_t(first << 8 | uint8_t(p[1]))
                                   : uint16_t(int8_t(first));  // single bytes are signed
    p = next;
    return value;
  };
  while (*a) {
    uint16_t ca = code(a);
    uint16_t cb = code(b);
    if (ca != cb) return int(ca) - int(cb);
  }
  // All of a matched: 0 when b ends here too, negative when b has more.
  return -int(uint8_t(*b));
}

char* SubstringByCharacters(const char* text, int start, int count, int movieVersion,
                            bool doubleByte) {
  if (!text) text = "";
  int total = CountCharacters(text, movieVersion, doubleByte);
  if (start < 0) start = 0;
  if (start > total) start = total;
  // With a total of 5, a start of 3 and a count of 9, count becomes 2. Comparing with total -
  // start avoids the sum start + count, which could overflow.
  if (count < 0 || count > total - start) count = total - start;
  // Here characters are bytes. AdvanceCharacters would step by double-byte characters on a
  // multibyte system even with doubleByte false, so the offsets are applied directly.
  if (movieVersion < 6 && (!doubleByte || !IsMultibyteCodePage())) {
    return DuplicateChars(text + start, count);
  }
  const char* first = AdvanceCharacters(text, start, movieVersion);
  const char* last = AdvanceCharacters(first, count, movieVersion);
  return DuplicateChars(first, int(last - first));
}

namespace {

// Encodings 3..6 name code pages; the keyboard's and the system's are the locale's.
int ResolveEncoding(int encoding) {
  switch (encoding) {
    case kEncodingCodePage1252:
      return 1252;
    case kEncodingShiftJis:
      return 932;
    case kEncodingKeyboardCodePage:
      return KeyboardAnsiCodePage();
    case kEncodingSystemCodePage:
      return SystemAnsiCodePage();
    default:
      return 0;
  }
}

}  // namespace

char* AnsiToUtf8Alloc(const char* text, int encoding) {
  if (!text) return NewEmptyText();
  if (IsAsciiText(text)) return DuplicateString(text);
  int codePage = ResolveEncoding(encoding);
  int count = int(std::strlen(text));
  uint16_t* units = static_cast<uint16_t*>(AllocateMemory((size_t(count) + 1) * 2));
  if (!units) return NewEmptyText();
  // The capacity passed is one less than the buffer holds, which keeps a unit for the 0 stored
  // below.
  int converted = CodePageToUtf16(codePage, text, count, units, count);
  if (converted < 0) converted = 0;
  units[converted] = 0;
  char* result = Utf16ToUtf8(units, false);
  FreeMemory(units);
  return result ? result : NewEmptyText();
}

char* Utf8ToAnsiAlloc(const char* text) {
  if (!text || !*text) return NewEmptyText();
  if (IsAsciiText(text)) {
    char* copy = DuplicateString(text);
    return copy ? copy : NewEmptyText();
  }
  int count = int(std::strlen(text));
  uint16_t* units = static_cast<uint16_t*>(AllocateMemory((size_t(count) + 1) * 2));
  char* result = static_cast<char*>(AllocateMemory(size_t(count) * 3 + 1));
  if (!units || !result) {
    FreeMemory(units);
    FreeMemory(result);
    return NewEmptyText();
  }
  int decoded = DecodeUtf8Text(text, count, units, count);
  // A sequence cut short at the end decodes to a final 0 unit: not text.
  while (decoded > 0 && units[decoded - 1] == 0) --decoded;
  int written = Utf16ToCodePage(SystemAnsiCodePage(), units, decoded, result, count * 3);
  FreeMemory(units);
  if (written < 0) written = 0;
  result[written] = 0;
  return result;
}

}  // namespace tvx
