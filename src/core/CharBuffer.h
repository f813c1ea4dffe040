// The growable 8-bit string of native code: URLs, paths, HTML, query strings.
#pragma once
#include <cstdarg>
#include <cstdint>

namespace tvx {

class CharBuffer {
 public:
  // No data until something is stored.
  CharBuffer() = default;
  // A copy of text; null gives an allocated empty text.
  explicit CharBuffer(const char* text);
  CharBuffer(const CharBuffer& other) { CopyFrom(other); }
  CharBuffer(CharBuffer&& other) noexcept;
  CharBuffer& operator=(const CharBuffer& other) {
    Assign(other);
    return *this;
  }
  CharBuffer& operator=(CharBuffer&& other) noexcept;
  ~CharBuffer();

  // Copy of other's text; an other without data gives a buffer without data.
  static CharBuffer CharBufferCopy(const CharBuffer& other);
  // Length 0 and n bytes reserved (none for 0); no text until an append.
  static CharBuffer CharBufferWithCapacity(int32_t n);

  // Replace the text (capacity = length + 1); null gives an empty text, a
  // failed allocation leaves the buffer without data.
  void SetText(const char* text);
  void SetTextPrefix(const char* text, int32_t n);
  void AssignText(const char* text) { SetText(text); }
  // Self-assignment does nothing; an other without data empties this one.
  void Assign(const CharBuffer& other);

  // Appends keep the NUL; when growth fails nothing changes.
  void AppendText(const char* text);
  void AppendBuffer(const CharBuffer& other);
  void AppendChar(char c);
  // Two upper-case hexadecimal digits, high nibble first.
  void AppendHexByte(uint8_t byte);
  void AppendThreeChars(const char* text);
  // Radix 2..36, digits 0-9 then a-z; other radixes append nothing.
  void AppendInteger(int32_t value, int radix);
  // %-encodes every byte but ASCII letters and digits; space becomes '+' with
  // spaceAsPlus. For version 6 and later with convert, the UTF-8 text is
  // first converted to the system code page.
  void AppendUrlEncoded(const char* text, int movieVersion, bool spaceAsPlus, bool convert);
  // Mini formatter: %d integer, %2 two-digit integer, %3 first three bytes of
  // a text, %b "t"/"f", %c a byte, %s a text; any other byte after '%' is
  // dropped without taking an argument.
  void AppendFormat(const char* format, va_list args);
  void AppendFormatArgs(const char* format, ...);
  // Frees the text, then formats.
  void Format(const char* format, ...);

  void Truncate(int32_t n);
  bool Equals(const CharBuffer& other) const;
  void ToLowerCase();
  // The byte at index as a number; NaN outside 0..length-1.
  double CodeAt(int32_t index) const;
  // Bytes first..last inclusive (last -1: to the end); a buffer without data
  // when the range is outside the text or reversed.
  CharBuffer Substring(int32_t first, int32_t last) const;
  // New text (AllocateMemory) with the bytes of multi-byte UTF-8 sequences,
  // and with escapeAll every byte but letters, digits, '.' and '-', written
  // as %XX; null for an empty buffer.
  char* EscapeText(bool escapeAll) const;

  // Frees the text and zeroes every field.
  void Clear();

  const char* Data() const { return data_; }
  int32_t Length() const { return length_; }
  int32_t Capacity() const { return capacity_; }
  // Appends n bytes; false when the memory for growth cannot be had.
  bool AppendBytes(const char* bytes, int32_t n);

 private:
  void CopyFrom(const CharBuffer& other);
  bool ReplaceWith(const char* bytes, int32_t n);

  char* data_ = nullptr;
  int32_t length_ = 0;
  int32_t capacity_ = 0;
};

}  // namespace tvx
