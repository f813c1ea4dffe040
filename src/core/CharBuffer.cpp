/*
 * Holds a growing byte text in one owned block, with its length kept beside it and a NUL after the
 * last byte. Setting a text goes through ReplaceWith, which allocates an exact fit, while
 * appending goes through AppendBytes or AppendChar, which leave spare room. The number, URL and
 * format functions build on those two. A buffer without storage (data_ null, length and capacity
 * 0) is a valid state: it is what Clear, a move or a failed ReplaceWith leaves behind.
 */
#include "core/CharBuffer.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "core/CString.h"
#include "core/MemoryHeap.h"
#include "core/TextEncoding.h"
#include "sys/CodePageConverter.h"

namespace tvx {

namespace {

constexpr int32_t kSmallGrowth = 256;
// From this capacity on, AppendBytes adds half the capacity as spare room instead of a fixed
// amount, so long texts are copied less often.
constexpr int32_t kGeometricFrom = 1024;

// Letters and digits are tested by ASCII range, so bytes from 0x80 up are always escaped by the
// callers that ask.
bool IsUrlSafe(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

CharBuffer::CharBuffer(const char* text) { SetText(text); }

CharBuffer::CharBuffer(CharBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      length_(std::exchange(other.length_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

CharBuffer& CharBuffer::operator=(CharBuffer&& other) noexcept {
  if (this != &other) {
    FreeMemory(data_);
    data_ = std::exchange(other.data_, nullptr);
    length_ = std::exchange(other.length_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

CharBuffer::~CharBuffer() { FreeMemory(data_); }

CharBuffer CharBuffer::CharBufferCopy(const CharBuffer& other) { return CharBuffer(other); }

// The text starts empty and n counts the NUL. With n of 0 or less, or when memory runs out, the
// buffer has no storage.
CharBuffer CharBuffer::CharBufferWithCapacity(int32_t n) {
  CharBuffer buffer;
  if (n > 0) {
    buffer.data_ = static_cast<char*>(AllocateMemory(size_t(n)));
    if (buffer.data_) {
      buffer.data_[0] = 0;
      buffer.capacity_ = n;
    }
  }
  return buffer;
}

// A source without storage leaves this buffer as it is, whereas Assign clears it.
void CharBuffer::CopyFrom(const CharBuffer& other) {
  if (other.data_) ReplaceWith(other.data_, other.length_);
}

// The old block is freed before the copy is made, so bytes must not point into this buffer, and a
// failed allocation leaves it empty rather than with its old text.
bool CharBuffer::ReplaceWith(const char* bytes, int32_t n) {
  Clear();
  char* copy = static_cast<char*>(AllocateMemory(size_t(n) + 1));
  if (!copy) return false;
  std::memcpy(copy, bytes, size_t(n));
  copy[n] = 0;
  data_ = copy;
  length_ = n;
  capacity_ = n + 1;
  return true;
}

// Null is stored as "", which has a block of one byte, unlike the state after Clear.
void CharBuffer::SetText(const char* text) {
  if (!text) text = "";
  ReplaceWith(text, int32_t(std::strlen(text)));
}

// Stops at the NUL or after n bytes, whichever comes first, so text needs no NUL within its first
// n bytes.
void CharBuffer::SetTextPrefix(const char* text, int32_t n) {
  if (!text) text = "";
  int32_t length = 0;
  while (length < n && text[length]) ++length;
  ReplaceWith(text, length);
}

void CharBuffer::Assign(const CharBuffer& other) {
  // ReplaceWith would free the very bytes it is about to copy.
  if (this == &other) return;
  if (!other.data_) {
    Clear();
    return;
  }
  ReplaceWith(other.data_, other.length_);
}

void CharBuffer::Clear() {
  FreeMemory(data_);
  data_ = nullptr;
  length_ = 0;
  capacity_ = 0;
}

bool CharBuffer::AppendBytes(const char* bytes, int32_t n) {
  if (n <= 0) return true;
  // The sum is taken in 64 bits so that it cannot overflow before the INT32_MAX test below.
  int64_t needed = int64_t(length_) + n + 1;
  if (capacity_ <= needed) {
    // An empty buffer given 5 bytes needs 6 and gets 262. With capacity 2000 and length 1990, 20
    // more bytes need 2011 and get 3011. When growth fails, the old text stays as it was.
    int64_t grown = needed + (capacity_ < kGeometricFrom ? kSmallGrowth : capacity_ / 2);
    if (grown > INT32_MAX) return false;
    char* fresh = static_cast<char*>(AllocateMemory(size_t(grown)));
    if (!fresh) return false;
    if (data_) std::memcpy(fresh, data_, size_t(length_));
    FreeMemory(data_);
    data_ = fresh;
    capacity_ = int32_t(grown);
  }
  std::memcpy(data_ + length_, bytes, size_t(n));
  length_ += n;
  data_[length_] = 0;
  return true;
}

void CharBuffer::AppendText(const char* text) {
  if (text) AppendBytes(text, int32_t(std::strlen(text)));
}

void CharBuffer::AppendBuffer(const CharBuffer& other) {
  if (other.data_) AppendBytes(other.data_, other.length_);
}

void CharBuffer::AppendHexByte(uint8_t byte) {
  static const char kDigits[] = "0123456789ABCDEF";
  const char pair[2] = {kDigits[byte >> 4], kDigits[byte & 0xF]};
  AppendBytes(pair, 2);
}

void CharBuffer::AppendChar(char c) {
  // Keeps one byte free for the NUL: a capacity of 256 holds 255 characters, and the next one
  // grows it to 512. With no storage the test is 0 >= -1, which allocates the first block. If
  // growth fails, the character is dropped.
  if (length_ >= capacity_ - 1) {
    if (capacity_ > INT32_MAX - kSmallGrowth) return;
    int32_t grown = capacity_ + kSmallGrowth;
    char* fresh = static_cast<char*>(AllocateMemory(size_t(grown)));
    if (!fresh) return;
    if (data_) std::memcpy(fresh, data_, size_t(length_));
    FreeMemory(data_);
    data_ = fresh;
    capacity_ = grown;
  }
  data_[length_++] = c;
  data_[length_] = 0;
}

void CharBuffer::AppendThreeChars(const char* text) {
  if (!text) return;
  int32_t n = 0;
  while (n < 3 && text[n]) ++n;
  AppendBytes(text, n);
}

// Digits come out lowest first and are then reversed: -255 in radix 16 gives 'f', 'f', '-' and is
// appended as "-ff". The longest result, 32 binary digits and a sign, fits the 40 bytes. A radix
// outside 2 to 36 appends nothing.
void CharBuffer::AppendInteger(int32_t value, int radix) {
  if (radix < 2 || radix > 36) return;
  char digits[40];
  int n = 0;
  // The magnitude is unsigned so that the most negative value has one.
  uint32_t magnitude = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
  // The body runs before the test so that 0 still gives one digit.
  do {
    digits[n++] = "0123456789abcdefghijklmnopqrstuvwxyz"[magnitude % uint32_t(radix)];
    magnitude /= uint32_t(radix);
  } while (magnitude != 0);
  if (value < 0) digits[n++] = '-';
  char text[40];
  for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
  AppendBytes(text, n);
}

void CharBuffer::AppendUrlEncoded(const char* text, int movieVersion, bool spaceAsPlus,
                                  bool convert) {
  if (!text) return;
  char* converted = nullptr;
  // Only movies of version 6 and up have their text converted, and only when the caller asks. If
  // the conversion fails, nothing is appended.
  if (movieVersion >= 6 && convert) {
    converted = Utf8ToAnsiAlloc(text);
    if (!converted) return;
    text = converted;
  }
  for (const char* p = text; *p; ++p) {
    uint8_t c = uint8_t(*p);
    if (IsUrlSafe(c)) {
      AppendChar(char(c));
    } else if (c == ' ' && spaceAsPlus) {
      AppendChar('+');
    } else {
      // HexDigitChar masks its argument, so c can be passed whole for the second digit: '&' (0x26)
      // becomes "%26".
      char escape[3] = {'%', HexDigitChar(c >> 4), HexDigitChar(c)};
      AppendBytes(escape, 3);
    }
  }
  FreeMemory(converted);
}

// Each directive is a single character after '%' and takes its argument from args in order, so the
// argument types must match the format. An unknown character is dropped along with its '%' and
// takes no argument.
void CharBuffer::AppendFormat(const char* format, va_list args) {
  if (!format) return;
  for (const char* p = format; *p; ++p) {
    if (*p != '%') {
      AppendChar(*p);
      continue;
    }
    ++p;
    switch (*p) {
      case 'd':
        AppendInteger(va_arg(args, int32_t), 10);
        break;
      case '2': {
        int32_t value = va_arg(args, int32_t);
        // Pads to two digits: 7 becomes "07".
        if (value < 10) AppendChar('0');
        AppendInteger(value, 10);
        break;
      }
      case '3':
        AppendThreeChars(va_arg(args, const char*));
        break;
      case 'b':
        AppendChar(va_arg(args, int32_t) != 0 ? 't' : 'f');
        break;
      case 'c':
        AppendChar(char(va_arg(args, int32_t)));
        break;
      case 's':
        AppendText(va_arg(args, const char*));
        break;
      // A format that ends in '%' must stop here, or the loop's ++p would step past the NUL.
      case 0:
        return;
      default:
        break;
    }
  }
}

void CharBuffer::AppendFormatArgs(const char* format, ...) {
  va_list args;
  va_start(args, format);
  AppendFormat(format, args);
  va_end(args);
}

void CharBuffer::Format(const char* format, ...) {
  // The old text is freed before the arguments are read, so a %s argument must not point into it.
  Clear();
  va_list args;
  va_start(args, format);
  AppendFormat(format, args);
  va_end(args);
}

// Only ever shortens the text; the block and its capacity stay for later appends.
void CharBuffer::Truncate(int32_t n) {
  if (data_ && n >= 0 && n < length_) {
    length_ = n;
    data_[n] = 0;
  }
}

bool CharBuffer::Equals(const CharBuffer& other) const {
  if (this == &other) return true;
  // A buffer without storage equals only another without storage, not one that holds "".
  if (!data_ || !other.data_) return !data_ && !other.data_;
  return length_ == other.length_ && std::memcmp(data_, other.data_, size_t(length_)) == 0;
}

void CharBuffer::ToLowerCase() {
  for (int32_t i = 0; i < length_; ++i) data_[i] = char(kLowerCaseTable.Fold(uint8_t(data_[i])));
}

double CharBuffer::CodeAt(int32_t index) const {
  // NaN marks an index outside the text, since every number from 0 to 255 is a possible byte.
  if (!data_ || index < 0 || index >= length_) return std::nan("");
  return uint8_t(data_[index]);
}

// Both ends are inclusive, and a last of -1 means the final byte. For "hello", 1 and 3 give "ell",
// and 1 and -1 give "ello". A range that does not fit the text gives a buffer without storage.
CharBuffer CharBuffer::Substring(int32_t first, int32_t last) const {
  CharBuffer result;
  if (last == -1) last = length_ - 1;
  if (!data_ || first < 0 || first >= length_ || last >= length_ || first > last) return result;
  result.ReplaceWith(data_ + first, last - first + 1);
  return result;
}

// The caller owns the returned block. Multi-byte sequences are escaped whatever escapeAll says;
// the flag decides only whether single bytes other than letters, digits, '.' and '-' are escaped
// too.
char* CharBuffer::EscapeText(bool escapeAll) const {
  if (!data_ || length_ == 0) return nullptr;
  CharBuffer out;
  for (int32_t i = 0; i < length_;) {
    uint8_t c = uint8_t(data_[i]);
    int sequence = Utf8SequenceLength(c);
    if (sequence < 2) {
      bool keep = !escapeAll || IsUrlSafe(c) || c == '.' || c == '-';
      if (keep) {
        out.AppendChar(char(c));
      } else {
        char escape[3] = {'%', HexDigitChar(c >> 4), HexDigitChar(c)};
        out.AppendBytes(escape, 3);
      }
      ++i;
      continue;
    }
    // The second test stops a sequence that the end of the text cuts short.
    for (int k = 0; k < sequence && i < length_; ++k, ++i) {
      uint8_t b = uint8_t(data_[i]);
      char escape[3] = {'%', HexDigitChar(b >> 4), HexDigitChar(b)};
      out.AppendBytes(escape, 3);
    }
  }
  // Taking the block out of the local buffer keeps its destructor from freeing what the caller
  // receives.
  if (out.data_) return std::exchange(out.data_, nullptr);
  return DuplicateString("");
}

}  // namespace tvx
