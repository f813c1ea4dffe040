// The test suite's own small AMF0 codec, written apart from the player's, so that a fault in one is not
// mirrored in the other: plain values, objects with ordered members, ECMA and strict arrays.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tvx::test {

struct AmfValue {
    enum Kind { kNumber, kBoolean, kString, kObject, kNull, kUndefined, kEcmaArray, kStrictArray, kDate, kOther };
    Kind kind = kUndefined;
    double number = 0;
    bool boolean = false;
    std::string text;  // strings; the class name of a typed object
    std::vector<std::pair<std::string, AmfValue>> members;
    std::vector<AmfValue> items;

    // Declared here, defined with the codec: an inline default constructor makes clang (with libstdc++)
    // instantiate the member pairs while AmfValue is still incomplete.
    AmfValue();
    AmfValue(const AmfValue&);
    AmfValue(AmfValue&&) noexcept;
    AmfValue& operator=(const AmfValue&);
    AmfValue& operator=(AmfValue&&) noexcept;
    ~AmfValue();

    static AmfValue Number(double n) {
        AmfValue v;
        v.kind = kNumber;
        v.number = n;
        return v;
    }
    static AmfValue String(std::string s) {
        AmfValue v;
        v.kind = kString;
        v.text = std::move(s);
        return v;
    }
    static AmfValue Bool(bool b) {
        AmfValue v;
        v.kind = kBoolean;
        v.boolean = b;
        return v;
    }
    static AmfValue Null() {
        AmfValue v;
        v.kind = kNull;
        return v;
    }
    static AmfValue Object(std::vector<std::pair<std::string, AmfValue>> members) {
        AmfValue v;
        v.kind = kObject;
        v.members = std::move(members);
        return v;
    }
    // The member of that name, or null.
    const AmfValue* Member(const std::string& name) const;
    // A short text for test messages: 1, 'a', {a:1,b:'x'}, null...
    std::string Describe() const;
};

std::string AmfEncode(const AmfValue& value);
// One value at *at; false (with *at somewhere inside) when the bytes are not a whole value.
bool AmfDecode(const std::string& bytes, size_t* at, AmfValue* out);
// Values until the end; *ok false when one was cut.
std::vector<AmfValue> AmfDecodeAll(const std::string& bytes, bool* ok);

}  // namespace tvx::test
