#include "sys/CodePageConverter.h"

#include <errno.h>
#include <iconv.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>


namespace tvx {

namespace {

struct CodePageInfo {
  int codePage;
  const char* iconvName;
  // Lead-byte ranges of double-byte pages, as Windows reports them; none for
  // single-byte pages.
  uint8_t leadRanges[4][2];
};

const CodePageInfo kCodePages[] = {
    {874, "CP874", {}},
    {932, "CP932", {{0x81, 0x9F}, {0xE0, 0xFC}}},
    {936, "CP936", {{0x81, 0xFE}}},
    {949, "CP949", {{0x81, 0xFE}}},
    {950, "CP950", {{0x81, 0xFE}}},
    {1250, "CP1250", {}},
    {1251, "CP1251", {}},
    {1252, "CP1252", {}},
    {1253, "CP1253", {}},
    {1254, "CP1254", {}},
    {1255, "CP1255", {}},
    {1256, "CP1256", {}},
    {1257, "CP1257", {}},
    {1258, "CP1258", {}},
};

const CodePageInfo* FindCodePage(int codePage) {
  for (const CodePageInfo& info : kCodePages) {
    if (info.codePage == codePage) return &info;
  }
  return nullptr;
}

bool IsDoubleByte(const CodePageInfo& info) { return info.leadRanges[0][0] != 0; }

struct LanguageCodePage {
  const char* language;
  int codePage;
};

// Language of the locale -> the ANSI code page Windows gives that language.
const LanguageCodePage kLanguages[] = {
    {"ja", 932},   {"zh_TW", 950}, {"zh_HK", 950}, {"zh_MO", 950}, {"zh", 936},
    {"ko", 949},   {"th", 874},    {"ru", 1251},   {"uk", 1251},   {"be", 1251},
    {"bg", 1251},  {"mk", 1251},   {"sr", 1251},   {"kk", 1251},   {"pl", 1250},
    {"cs", 1250},  {"sk", 1250},   {"hu", 1250},   {"sl", 1250},   {"hr", 1250},
    {"ro", 1250},  {"sq", 1250},   {"bs", 1250},   {"el", 1253},   {"tr", 1254},
    {"az", 1254},  {"he", 1255},   {"iw", 1255},   {"yi", 1255},   {"ar", 1256},
    {"fa", 1256},  {"ur", 1256},   {"lt", 1257},   {"lv", 1257},   {"et", 1257},
    {"vi", 1258},
};

int CodePageOfLocale() {
  const char* locale = nullptr;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    locale = std::getenv(name);
    if (locale && *locale) break;
  }
  if (!locale) return 1252;
  for (const LanguageCodePage& entry : kLanguages) {
    size_t n = std::strlen(entry.language);
    if (std::strncmp(locale, entry.language, n) == 0) {
      char next = locale[n];
      // "zh" must not match "zhx"; "zh_TW" is complete when followed by '.' or '@'.
      if (next == 0 || next == '_' || next == '.' || next == '@') return entry.codePage;
    }
  }
  return 1252;
}

std::atomic<int> gOverrideCodePage{0};
std::atomic<int> gLocaleCodePage{0};









// Units of UTF-16 in the host's order, which is what iconv's plain "UTF-16LE"
// means on every machine we build for (x86-64).
constexpr const char* kUtf16 = "UTF-16LE";

}  // namespace

int SystemAnsiCodePage() {
  int forced = gOverrideCodePage.load(std::memory_order_relaxed);
  if (forced != 0) return forced;
  int fromLocale = gLocaleCodePage.load(std::memory_order_relaxed);
  if (fromLocale == 0) {
    fromLocale = CodePageOfLocale();
    gLocaleCodePage.store(fromLocale, std::memory_order_relaxed);
  }
  return fromLocale;
}

void SetSystemAnsiCodePage(int codePage) {
  gOverrideCodePage.store(codePage, std::memory_order_relaxed);
}

int KeyboardAnsiCodePage() { return SystemAnsiCodePage(); }

int CodePageMaxCharSize(int codePage) {
  const CodePageInfo* info = FindCodePage(codePage);
  if (!info) return 0;
  return IsDoubleByte(*info) ? 2 : 1;
}

bool CodePageIsLeadByte(int codePage, uint8_t byte) {
  const CodePageInfo* info = FindCodePage(codePage);
  if (!info) return false;
  for (const auto& range : info->leadRanges) {
    if (range[0] != 0 && byte >= range[0] && byte <= range[1]) return true;
  }
  return false;
}

namespace {

// Converters opened on this thread, kept for the next conversion: opening one costs far more than
// converting a few characters, and text fields convert one character at a time. A descriptor is used
// by one thread only, so each thread keeps its own; they close when the thread ends.
class ConverterCache {
public:
  ~ConverterCache() {
    for (Entry& e : entries_) {
      if (e.cd != iconv_t(-1)) iconv_close(e.cd);
    }
  }
  // A converter in its initial shift state, or iconv_t(-1).
  iconv_t Get(const CodePageInfo* info, bool toUtf16) {
    for (Entry& e : entries_) {
      if (e.info == info && e.toUtf16 == toUtf16 && e.cd != iconv_t(-1)) {
        iconv(e.cd, nullptr, nullptr, nullptr, nullptr);
        return e.cd;
      }
    }
    iconv_t cd = toUtf16 ? iconv_open(kUtf16, info->iconvName) : iconv_open(info->iconvName, kUtf16);
    if (cd == iconv_t(-1)) return cd;
    Entry& slot = entries_[next_];
    next_ = (next_ + 1) % kEntries;
    if (slot.cd != iconv_t(-1)) iconv_close(slot.cd);
    slot = Entry{info, toUtf16, cd};
    return cd;
  }

private:
  struct Entry {
    const CodePageInfo* info = nullptr;
    bool toUtf16 = false;
    iconv_t cd = iconv_t(-1);
  };
  static constexpr int kEntries = 4;
  Entry entries_[kEntries];
  int next_ = 0;
};

iconv_t CachedConverter(const CodePageInfo* info, bool toUtf16) {
  thread_local ConverterCache cache;
  return cache.Get(info, toUtf16);
}

}  // namespace

int CodePageToUtf16(int codePage, const char* bytes, int count, uint16_t* out, int capacity) {
  const CodePageInfo* info = FindCodePage(codePage);
  if (!info || count < 0 || capacity < 0) return -1;
  iconv_t cd = CachedConverter(info, true);
  if (cd == iconv_t(-1)) return -1;
  char* in = const_cast<char*>(bytes);
  size_t inLeft = size_t(count);
  char* outPos = reinterpret_cast<char*>(out);
  size_t outLeft = size_t(capacity) * 2;
  int result = 0;
  while (inLeft > 0) {
    if (iconv(cd, &in, &inLeft, &outPos, &outLeft) != size_t(-1)) break;
    if (errno == E2BIG || outLeft < 2) {
      result = -1;
      break;
    }
    // An undefined byte, or a lead byte without a fitting trail byte: one
    // replacement for that byte, then go on after it.
    uint8_t bad = uint8_t(*in);
    uint16_t unit = (!IsDoubleByte(*info) && bad >= 0x80 && bad <= 0x9F) ? bad : 0xFFFD;
    std::memcpy(outPos, &unit, 2);
    outPos += 2;
    outLeft -= 2;
    ++in;
    --inLeft;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  if (result < 0) return -1;
  return int((outPos - reinterpret_cast<char*>(out)) / 2);
}

int Utf16ToCodePage(int codePage, const uint16_t* units, int count, char* out, int capacity) {
  const CodePageInfo* info = FindCodePage(codePage);
  if (!info || count < 0 || capacity < 0) return -1;
  iconv_t cd = CachedConverter(info, false);
  if (cd == iconv_t(-1)) return -1;
  char* in = reinterpret_cast<char*>(const_cast<uint16_t*>(units));
  size_t inLeft = size_t(count) * 2;
  char* outPos = out;
  size_t outLeft = size_t(capacity);
  int result = 0;
  while (inLeft > 0) {
    if (iconv(cd, &in, &inLeft, &outPos, &outLeft) != size_t(-1)) break;
    if (errno == E2BIG || outLeft < 1) {
      result = -1;
      break;
    }
    // A character the page lacks, or a lone surrogate: the default character
    // of Windows' conversion, one per unit.
    *outPos++ = '?';
    --outLeft;
    in += 2;
    inLeft = inLeft >= 2 ? inLeft - 2 : 0;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  if (result < 0) return -1;
  return int(outPos - out);
}

}  // namespace tvx
