// The header block of a movie's LoadVars and XML requests: the content type followed by the headers a
// script added with addRequestHeader, later names first, each on a line of its own.
//
// Contract: the block never holds a line a script did not mean as one header. Names of the refused list
// (and empty names) are dropped; so is any name or value holding CR, LF or NUL, and any name holding ':'
// or white space, since such text would add header lines (or a second request) of its own. A content
// type holding CR, LF or NUL falls back to the default.
#pragma once
#include <cstdint>

#include "script/ScriptValue.h"

namespace tvx {

class ScriptObject;

// The content type a request carries when the movie names none.
inline constexpr const char kDefaultContentType[] = "application/x-www-form-urlencoded";

// True for an empty name and for the 28 names a movie may not set (ASCII case ignored).
bool IsRefusedRequestHeader(const char* name);
// True when the text can stand in a header line: no CR, LF or NUL (nor, for a name, ':' or white space).
bool IsSafeHeaderText(const char* text, bool isName);
// True when a string value's own units hold CR, LF or NUL (a NUL the 8-bit copy would cut short is
// seen too); false for other values.
bool HoldsLineBreakOrNul(ScriptValue value);

// Name/value pairs, newest name first; each node and text its own allocation.
struct CustomHeaderList {
    struct Node {
        char* name;
        char* value;
        Node* next;
    };
    CustomHeaderList() = default;
    ~CustomHeaderList();
    CustomHeaderList(const CustomHeaderList&) = delete;
    CustomHeaderList& operator=(const CustomHeaderList&) = delete;
    Node* head = nullptr;
};

// Adds a header, or gives an existing one of the same name (ASCII case ignored) the new value in its
// place. Refused names, empty values and unsafe text are dropped.
void AddCustomHeader(CustomHeaderList* list, ScriptValue name, ScriptValue value);
// The block: the content type (the default when null, empty or unsafe), a "Content-type" header in the
// array replacing it, then "\r\n" name ": " value for every other header. The array holds name, value,
// name, value...; pairs that are not both strings are skipped. A new text (AllocateMemory); null only
// when memory ran out.
char* BuildRequestHeaders(const char* contentType, ScriptObject* headers);

}  // namespace tvx
