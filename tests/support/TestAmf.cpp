/*
 * Turns AmfValue trees into AMF0 bytes and back. Each value starts with a marker byte that tells
 * which fields follow; Encode and Decode switch on it and call themselves for members and items.
 * Decoding moves one shared position, *at, forward through the input, and each read checks the
 * remaining length first. Numbers and lengths are written with the high byte first, whatever the
 * host's order.
 */
#include "TestAmf.h"

#include <cstring>
#include <sstream>

namespace tvx::test {

AmfValue::AmfValue() = default;
AmfValue::AmfValue(const AmfValue&) = default;
AmfValue::AmfValue(AmfValue&&) noexcept = default;
AmfValue& AmfValue::operator=(const AmfValue&) = default;
AmfValue& AmfValue::operator=(AmfValue&&) noexcept = default;
AmfValue::~AmfValue() = default;

namespace {

// Only the low 16 bits are written, so a length passed here must be below 65536; this limits
// member names too.
void PutU16(std::string* s, uint32_t v) {
    s->push_back(static_cast<char>(v >> 8));
    s->push_back(static_cast<char>(v));
}

void PutU32(std::string* s, uint32_t v) {
    for (int i = 3; i >= 0; --i) s->push_back(static_cast<char>(v >> (8 * i)));
}

// Copying the bits into an integer lets shifts set the byte order: 1.0 is 0x3FF0000000000000 and
// goes out as 3F F0 and six zero bytes.
void PutDouble(std::string* s, double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    for (int i = 7; i >= 0; --i) s->push_back(static_cast<char>(bits >> (8 * i)));
}

// Reads n bytes, at most 8, as one number: 01 02 gives 1 * 256 + 2 = 258. When too few are left,
// neither *at nor *out changes.
bool Get(const std::string& b, size_t* at, size_t n, uint64_t* out) {
    if (b.size() < *at + n) return false;
    uint64_t v = 0;
    // The cast to uint8_t matters where char is signed: a byte such as 0xFF would otherwise spread
    // its sign over the higher bits.
    for (size_t i = 0; i < n; ++i) v = v << 8 | static_cast<uint8_t>(b[*at + i]);
    *at += n;
    *out = v;
    return true;
}

// If the length is readable but the text is cut, *at has already passed the length, so a failed
// call does not restore the position.
bool GetText(const std::string& b, size_t* at, size_t lengthBytes, std::string* out) {
    uint64_t n;
    if (!Get(b, at, lengthBytes, &n) || b.size() < *at + n) return false;
    *out = b.substr(*at, n);
    *at += n;
    return true;
}

void Encode(const AmfValue& v, std::string* s);

// Members keep their order and are closed by an empty name (00 00) and the marker 9. An empty name
// therefore means the end and cannot serve as a member's name.
void EncodeMembers(const AmfValue& v, std::string* s) {
    for (const auto& [name, value] : v.members) {
        PutU16(s, static_cast<uint32_t>(name.size()));
        *s += name;
        Encode(value, s);
    }
    *s += std::string("\x00\x00\x09", 3);
}

void Encode(const AmfValue& v, std::string* s) {
    switch (v.kind) {
        case AmfValue::kNumber:
            s->push_back(0);
            PutDouble(s, v.number);
            break;
        case AmfValue::kBoolean:
            s->push_back(1);
            s->push_back(v.boolean ? 1 : 0);
            break;
        case AmfValue::kString:
            // A two-byte length reaches 65535, so a text of 65536 bytes is the first to use marker
            // 12 with a four-byte length.
            if (v.text.size() < 65536) {
                s->push_back(2);
                PutU16(s, static_cast<uint32_t>(v.text.size()));
            } else {
                s->push_back(12);
                PutU32(s, static_cast<uint32_t>(v.text.size()));
            }
            *s += v.text;
            break;
        case AmfValue::kObject:
            // A class name held in text is not written: a typed object that was decoded goes out
            // again as a plain one.
            s->push_back(3);
            EncodeMembers(v, s);
            break;
        case AmfValue::kNull:
            s->push_back(5);
            break;
        case AmfValue::kEcmaArray:
            s->push_back(8);
            PutU32(s, static_cast<uint32_t>(v.members.size()));
            EncodeMembers(v, s);
            break;
        case AmfValue::kStrictArray:
            s->push_back(10);
            PutU32(s, static_cast<uint32_t>(v.items.size()));
            for (const AmfValue& item : v.items) Encode(item, s);
            break;
        case AmfValue::kDate:
            s->push_back(11);
            PutDouble(s, v.number);
            // Two more bytes belong to a date after its number; Decode reads and drops them.
            PutU16(s, 0);
            break;
        // kUndefined and kOther both end here, so a value decoded as kOther comes out as
        // undefined.
        default:
            s->push_back(6);
            break;
    }
}

bool Decode(const std::string& b, size_t* at, AmfValue* out, int depth);

// Reads name and value pairs until the end mark. Duplicate names are all kept, and on failure *out
// holds the members read so far.
bool DecodeMembers(const std::string& b, size_t* at, AmfValue* out, int depth) {
    for (;;) {
        std::string name;
        if (!GetText(b, at, 2, &name)) return false;
        if (name.empty()) {
            // An empty name must be followed by the marker 9; anything else, or the end of input,
            // makes the object invalid.
            if (*at >= b.size() || b[*at] != 9) return false;
            ++*at;
            return true;
        }
        AmfValue value;
        if (!Decode(b, at, &value, depth + 1)) return false;
        out->members.emplace_back(std::move(name), std::move(value));
    }
}

// Expects a fresh *out, because members and items are appended to it. The outermost value has
// depth 0 and depth 65 is refused, which keeps deeply nested input from exhausting the stack.
bool Decode(const std::string& b, size_t* at, AmfValue* out, int depth) {
    if (depth > 64 || *at >= b.size()) return false;
    const uint8_t marker = static_cast<uint8_t>(b[(*at)++]);
    uint64_t v;
    switch (marker) {
        case 0:
            if (!Get(b, at, 8, &v)) return false;
            out->kind = AmfValue::kNumber;
            // Get has already put the bytes into host order as an integer, so copying its bits
            // gives the double.
            std::memcpy(&out->number, &v, 8);
            return true;
        case 1:
            if (!Get(b, at, 1, &v)) return false;
            out->kind = AmfValue::kBoolean;
            out->boolean = v != 0;
            return true;
        case 2:
            out->kind = AmfValue::kString;
            return GetText(b, at, 2, &out->text);
        case 12:
            out->kind = AmfValue::kString;
            return GetText(b, at, 4, &out->text);
        case 3:
            out->kind = AmfValue::kObject;
            return DecodeMembers(b, at, out, depth);
        case 16:
            out->kind = AmfValue::kObject;
            // Marker 16 is an object with a class name in front of its members; the name is kept
            // in text.
            return GetText(b, at, 2, &out->text) && DecodeMembers(b, at, out, depth);
        case 8:
            // The count is read and ignored, since the end mark decides where the members stop.
            if (!Get(b, at, 4, &v)) return false;
            out->kind = AmfValue::kEcmaArray;
            return DecodeMembers(b, at, out, depth);
        case 10: {
            // Each item takes at least its marker byte, so a count above the whole input's size
            // cannot be true. A count of 0xFFFFFFFF in a short input fails here instead of
            // starting the loop.
            if (!Get(b, at, 4, &v) || v > b.size()) return false;
            out->kind = AmfValue::kStrictArray;
            for (uint64_t i = 0; i < v; ++i) {
                AmfValue item;
                if (!Decode(b, at, &item, depth + 1)) return false;
                out->items.push_back(std::move(item));
            }
            return true;
        }
        case 11:
            if (!Get(b, at, 8, &v)) return false;
            out->kind = AmfValue::kDate;
            std::memcpy(&out->number, &v, 8);
            return Get(b, at, 2, &v);
        case 5:
            out->kind = AmfValue::kNull;
            return true;
        case 6:
            out->kind = AmfValue::kUndefined;
            return true;
        case 7:
            out->kind = AmfValue::kOther;
            // The two bytes are consumed so that the next value starts in the right place, but
            // their content is dropped.
            return Get(b, at, 2, &v);
        default:
            out->kind = AmfValue::kOther;
            // Markers 13 and 14 are accepted with no bytes after them; an unlisted marker fails,
            // as its length is unknown.
            return marker == 13 || marker == 14;
    }
}

}  // namespace

// The first match wins when names repeat. The pointer leads into members, so it lasts only while
// that vector is unchanged; a member holding kNull still gives a non-null pointer.
const AmfValue* AmfValue::Member(const std::string& name) const {
    for (const auto& [n, v] : members)
        if (n == name) return &v;
    return nullptr;
}

// Meant for reading, not for parsing back: quotes in strings are not escaped, dates print as "?",
// and numbers have the stream's default six digits, so 1234567 shows as 1.23457e+06.
std::string AmfValue::Describe() const {
    std::ostringstream o;
    switch (kind) {
        case kNumber:
            o << number;
            break;
        case kBoolean:
            o << (boolean ? "true" : "false");
            break;
        case kString:
            o << "'" << text << "'";
            break;
        case kNull:
            o << "null";
            break;
        case kUndefined:
            o << "undefined";
            break;
        case kObject:
        case kEcmaArray: {
            o << (kind == kObject ? "{" : "[");
            bool first = true;
            for (const auto& [n, v] : members) {
                o << (first ? "" : ",") << n << ":" << v.Describe();
                first = false;
            }
            o << (kind == kObject ? "}" : "]");
            break;
        }
        case kStrictArray: {
            o << "[";
            for (size_t i = 0; i < items.size(); ++i) o << (i ? "," : "") << items[i].Describe();
            o << "]";
            break;
        }
        default:
            o << "?";
    }
    return o.str();
}

std::string AmfEncode(const AmfValue& value) {
    std::string s;
    Encode(value, &s);
    return s;
}

bool AmfDecode(const std::string& bytes, size_t* at, AmfValue* out) { return Decode(bytes, at, out, 0); }

// Values before a cut one are returned and the partial one is dropped. Decode takes at least the
// marker byte from each value, so the loop always advances; empty input gives an empty list with
// *ok true.
std::vector<AmfValue> AmfDecodeAll(const std::string& bytes, bool* ok) {
    std::vector<AmfValue> values;
    size_t at = 0;
    *ok = true;
    while (at < bytes.size()) {
        AmfValue v;
        if (!Decode(bytes, &at, &v, 0)) {
            *ok = false;
            break;
        }
        values.push_back(std::move(v));
    }
    return values;
}

}  // namespace tvx::test
