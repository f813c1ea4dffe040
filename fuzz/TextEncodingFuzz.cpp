// UTF-8 and UTF-16 conversions of loaded text. Arbitrary bytes go through every decoder; the conversions
// that are defined to round-trip (non-zero 16-bit units to UTF-8 and back, the UTF-16 loaded-text path)
// must give back what went in, and the counting form of the decoder must agree with the storing form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzCheck.h"
#include "core/MemoryHeap.h"
#include "core/TextEncoding.h"

namespace {

size_t WideLength(const uint16_t* units) {
    size_t n = 0;
    while (units[n]) ++n;
    return n;
}

// The text as UTF-8 and back to units must be the units themselves (surrogates travel one by one).
void CheckUnitsRoundTrip(const std::vector<uint16_t>& units) {
    for (bool swap : {false, true}) {
        std::vector<uint16_t> given = units;
        if (swap) {
            for (uint16_t& u : given) u = static_cast<uint16_t>(u >> 8 | u << 8);
        }
        given.push_back(0);
        char* text = tvx::Utf16ToUtf8(given.data(), swap);
        FUZZ_CHECK(text);
        FUZZ_CHECK(std::strlen(text) == static_cast<size_t>(tvx::EncodeUtf8Text(units.data(), static_cast<int>(units.size()), nullptr, 0)));
        uint16_t* back = tvx::Utf8ToUtf16(text);
        if (units.empty()) {
            FUZZ_CHECK(text[0] == 0);
        } else {
            FUZZ_CHECK(back);
            FUZZ_CHECK(WideLength(back) == units.size());
            FUZZ_CHECK(std::memcmp(back, units.data(), units.size() * 2) == 0);
        }
        tvx::FreeMemory(back);
        tvx::FreeMemory(text);
    }
}

void CheckDecoders(const char* bytes, int count) {
    const int characters = tvx::DecodeUtf8Text(bytes, count, nullptr, 0);
    std::vector<uint16_t> out(static_cast<size_t>(count) + 1);
    const int stored = tvx::DecodeUtf8Text(bytes, count, out.data(), count);
    FUZZ_CHECK(stored >= 0 && stored <= count);
    if (characters > 0) FUZZ_CHECK(stored == characters);
    // Too small an output gives nothing at all.
    if (stored > 1) {
        std::vector<uint16_t> small(static_cast<size_t>(stored - 1));
        FUZZ_CHECK(tvx::DecodeUtf8Text(bytes, count, small.data(), stored - 1) == 0);
        FUZZ_CHECK(small[0] == 0);
    }

    // One character at a time, bounded by the end: never consumes past it, and agrees with the text decoder.
    const char* p = bytes;
    const char* end = bytes + count;
    int index = 0;
    while (p < end && index < stored) {
        uint16_t unit = 0xABCD;
        int used = tvx::DecodeUtf8CharBounded(p, end, &unit);
        FUZZ_CHECK(used >= 0 && used <= end - p);
        if (used == 0) {
            // A sequence cut by the end: the text decoder ends with a 0 unit there.
            FUZZ_CHECK(out[static_cast<size_t>(index)] == 0 && index == stored - 1);
            break;
        }
        FUZZ_CHECK(unit == out[static_cast<size_t>(index)]);
        FUZZ_CHECK(used == tvx::Utf8SequenceLength(static_cast<uint8_t>(*p)));
        p += used;
        ++index;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The bytes as a terminated text, with room for a UTF-16 terminator at either alignment.
    std::vector<char> text(data, data + size);
    text.insert(text.end(), 3, 0);
    const int count = static_cast<int>(size);

    CheckDecoders(text.data(), count);

    uint16_t* units = tvx::Utf8ToUtf16(text.data());
    char* again = units ? tvx::Utf16ToUtf8(units, false) : nullptr;
    tvx::FreeMemory(again);
    tvx::FreeMemory(units);

    // The bytes as 16-bit units (both byte orders), up to the first zero unit.
    for (int encoding : {tvx::kEncodingUtf16BigEndian, tvx::kEncodingUtf16LittleEndian}) {
        std::vector<uint16_t> read;
        for (size_t i = 0; i + 1 < text.size(); i += 2) {
            uint8_t a = static_cast<uint8_t>(text[i]), b = static_cast<uint8_t>(text[i + 1]);
            uint16_t u = encoding == tvx::kEncodingUtf16BigEndian ? static_cast<uint16_t>(a << 8 | b)
                                                                  : static_cast<uint16_t>(b << 8 | a);
            if (u == 0) break;
            read.push_back(u);
        }
        CheckUnitsRoundTrip(read);
        char* converted = tvx::ConvertToUtf8(text.data(), encoding);
        FUZZ_CHECK(converted);
        uint16_t* back = tvx::Utf8ToUtf16(converted);
        FUZZ_CHECK(back);
        FUZZ_CHECK(WideLength(back) == read.size());
        FUZZ_CHECK(read.empty() || std::memcmp(back, read.data(), read.size() * 2) == 0);
        tvx::FreeMemory(back);
        tvx::FreeMemory(converted);
    }

    // UTF-8, one of the code pages (each opens a converter, so one per input keeps the run fast) and an
    // unknown number.
    const int codePage = tvx::kEncodingCodePage1252 + (size ? data[0] % 4 : 0);
    for (int encoding : {static_cast<int>(tvx::kEncodingUtf8), codePage, 7}) {
        char* converted = tvx::ConvertToUtf8(text.data(), encoding);
        FUZZ_CHECK(converted);
        if (encoding == tvx::kEncodingUtf8) FUZZ_CHECK(std::strcmp(converted, text.data()) == 0);
        tvx::FreeMemory(converted);
    }
    const int detected = tvx::DetectTextEncoding(text.data());
    FUZZ_CHECK(detected == 0 || detected == 1 || detected == 2 || detected == 6);

    // Character counting and stepping by version.
    for (int version : {5, 6}) {
        const int characters = tvx::CountCharacters(text.data(), version, false);
        FUZZ_CHECK(characters >= 0 && static_cast<size_t>(characters) <= std::strlen(text.data()));
        const char* at = tvx::AdvanceCharacters(text.data(), characters, version);
        FUZZ_CHECK(at >= text.data() && at <= text.data() + std::strlen(text.data()));
        char* part = tvx::SubstringByCharacters(text.data(), 1, characters / 2, version, false);
        FUZZ_CHECK(part);
        FUZZ_CHECK(std::strlen(part) <= std::strlen(text.data()));
        tvx::FreeMemory(part);
    }
    const size_t length = std::strlen(text.data());
    if (length > 0) {
        const char* back = tvx::Utf8StepBack(text.data() + length, 1, text.data());
        FUZZ_CHECK(back == nullptr || (back >= text.data() && back < text.data() + length));
    }
    return 0;
}
