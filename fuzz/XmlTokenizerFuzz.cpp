// Both XML tokenizers over arbitrary text. Byte 0 chooses the options (bits 0-1 the version 5..8, bit 2
// ignoreWhite, bit 3 condenseWhite, bit 4 useCodepage); the rest is the text. Every token must be bounded
// by the text, the cursor must move on each token, and over ASCII text both tokenizers must give the same
// sequence of types, flags, attribute counts and result codes: they share one grammar.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "core/MemoryHeap.h"
#include "core/TextEncoding.h"
#include "net/XmlTokenizer.h"

namespace {

template <typename Token>
std::string Shape(const Token& token, int32_t code) {
    if (code != 0) return "#" + std::to_string(code);
    int attributes = 0;
    for (auto* a = token.attributes; a; a = a->next) ++attributes;
    return std::to_string(token.type) + (token.emptyElement ? "e" : "") + std::to_string(attributes) + ";";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t options = data[0];
    const int version = 5 + (options & 3);
    const int ignoreWhite = (options >> 2) & 1;
    const int condense = (options >> 3) & 1;
    const bool codepage = (options >> 4) & 1;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    text = text.c_str();  // the tokenizers read NUL-terminated text
    const size_t length = text.size();
    bool ascii = true;
    for (unsigned char c : text) ascii = ascii && c < 0x80;

    std::string shapes8;
    {
        tvx::XmlTokenizer8 t;
        FUZZ_CHECK(t.Init(text.c_str(), version, codepage, true, ignoreWhite));
        t.condenseWhite = condense;
        tvx::XmlToken token;
        const char* before = t.Cursor();
        for (size_t i = 0; i <= length + 1; ++i) {
            int32_t code = t.NextToken(&token, tvx::XmlEntityTable::Standard());
            FUZZ_CHECK(code >= -8 && code <= 0);
            shapes8 += Shape(token, code);
            if (code != 0) break;
            // In version 5 trailing white space under ignoreWhite gives one empty text at the end.
            FUZZ_CHECK(t.Cursor() > before || (version == 5 && ignoreWhite && *t.Cursor() == 0));
            // Decoding never lengthens, and only references may grow by conversion: bounded by the text.
            FUZZ_CHECK(token.TextLength() <= static_cast<int32_t>(length) * 3);
            before = t.Cursor();
        }
        FUZZ_CHECK(shapes8.find('#') != std::string::npos);
    }

    uint16_t* units = tvx::Utf8ToUtf16(text.c_str());
    if (units == nullptr) return 0;
    std::string shapes16;
    {
        tvx::XmlTokenizer16 t;
        t.Init(units, version, codepage, ignoreWhite);
        t.condenseWhite = condense;
        tvx::XmlToken16 token;
        for (size_t i = 0; i <= length + 1; ++i) {
            int32_t code = t.NextToken(&token);
            FUZZ_CHECK(code >= -8 && code <= 0);
            shapes16 += Shape(token, code);
            if (code != 0) break;
        }
    }
    tvx::FreeMemory(units);
    if (ascii) FUZZ_CHECK(shapes8 == shapes16);
    return 0;
}
