/*
 * Turns a content type and a script array of name/value pairs into one header text.
 * BuildRequestHeaders walks the array two elements at a time and hands each pair of strings to
 * AddCustomHeader, which checks them, copies them to 8-bit text and links them into a
 * CustomHeaderList that owns the copies. The list is then written out behind the content type, and
 * its destructor frees nodes and texts when the call ends. The wide text is checked before the
 * copy and the 8-bit text after it, since a NUL can only be seen in the former.
 */
#include "script/RequestHeaders.h"

#include <cstring>

#include "core/CString.h"
#include "core/CharBuffer.h"
#include "core/MemoryHeap.h"
#include "core/ScriptString.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

constexpr const char* kRefusedHeaders[] = {
    "Accept-Ranges",      "Age",               "Allow",     "Allowed",           "Connection",
    "Content-Length",     "Content-Location",  "Content-Range", "ETag",          "Host",
    "Last-Modified",      "Location",          "Max-Forwards", "Proxy-Authenticate", "Proxy-Authorization",
    "Public",             "Range",             "Retry-After", "Server",          "TE",
    "Trailer",            "Transfer-Encoding", "Upgrade",   "URI",               "Vary",
    "Via",                "Warning",           "WWW-Authenticate",
};

}  // namespace

bool HoldsLineBreakOrNul(ScriptValue value) {
    ScriptString* s = value.GetStringPointer();
    const uint16_t* units = s ? s->GetWideText() : nullptr;
    // A string whose units cannot be had counts as holding a break, so its header is dropped; a
    // value that is no string gives false.
    if (!units) return s != nullptr;
    for (int32_t i = 0; i < s->length; ++i) {
        if (units[i] == 0 || units[i] == '\r' || units[i] == '\n') return true;
    }
    return false;
}

bool IsRefusedRequestHeader(const char* name) {
    if (!name || !*name) return true;
    for (const char* refused : kRefusedHeaders) {
        if (EqualsIgnoreCase(name, refused)) return true;
    }
    return false;
}

bool IsSafeHeaderText(const char* text, bool isName) {
    if (!text) return false;
    for (const char* p = text; *p; ++p) {
        char c = *p;
        if (c == '\r' || c == '\n') return false;
        // A value may hold ':' and blanks, as "text/xml; charset=utf-8" does; in a name they would
        // end it early.
        if (isName && (c == ':' || c == ' ' || c == '\t' || c == '\v' || c == '\f')) return false;
    }
    return true;
}

CustomHeaderList::~CustomHeaderList() {
    while (head) {
        // The link is read before its node is freed.
        Node* next = head->next;
        FreeMemory(head->name);
        FreeMemory(head->value);
        FreeMemory(head);
        head = next;
    }
}

void AddCustomHeader(CustomHeaderList* list, ScriptValue name, ScriptValue value) {
    if (!list || HoldsLineBreakOrNul(name) || HoldsLineBreakOrNul(value)) return;
    char* nameText = name.CopyText();
    char* valueText = value.CopyText();
    // Either copy may be null here; both go back on every refusal, as no node owns them yet.
    if (!nameText || !valueText || IsRefusedRequestHeader(nameText) || !*valueText ||
        !IsSafeHeaderText(nameText, true) || !IsSafeHeaderText(valueText, false)) {
        FreeMemory(nameText);
        FreeMemory(valueText);
        return;
    }
    for (CustomHeaderList::Node* node = list->head; node; node = node->next) {
        if (EqualsIgnoreCase(node->name, nameText)) {
            // The node takes over the new value but keeps its first spelling of the name and its
            // place, so nameText is left over.
            FreeMemory(node->value);
            node->value = valueText;
            FreeMemory(nameText);
            return;
        }
    }
    auto* node = static_cast<CustomHeaderList::Node*>(AllocateMemory(sizeof(CustomHeaderList::Node)));
    if (!node) {
        FreeMemory(nameText);
        FreeMemory(valueText);
        return;
    }
    node->name = nameText;
    node->value = valueText;
    // New nodes go to the front, so headers added as A, B are written as B, A.
    node->next = list->head;
    list->head = node;
}

char* BuildRequestHeaders(const char* contentType, ScriptObject* headers) {
    CharBuffer type;
    type.SetText(contentType && *contentType && IsSafeHeaderText(contentType, false) ? contentType
                                                                                       : kDefaultContentType);
    CustomHeaderList list;
    int32_t count = headers ? headers->GetLength() : 0;
    // An odd last element has no partner and is ignored: of 5 elements, 0/1 and 2/3 are read.
    for (int32_t i = 0; i + 1 < count; i += 2) {
        ScriptValue name;
        ScriptValue value;
        headers->GetElement(i, &name);
        headers->GetElement(i + 1, &value);
        if (name.IsString() && value.IsString()) AddCustomHeader(&list, name, value);
        name.Clear();
        value.Clear();
    }
    CharBuffer lines;
    for (CustomHeaderList::Node* node = list.head; node; node = node->next) {
        if (EqualsIgnoreCase(node->name, "Content-type")) {
            type.SetText(node->value);
            continue;
        }
        lines.AppendText("\r\n");
        lines.AppendText(node->name);
        lines.AppendText(": ");
        lines.AppendText(node->value);
    }
    // With no content type and the array "X-A", "1", "X-B", "2" the text is the default type, then
    // "\r\nX-B: 2", then "\r\nX-A: 1", with no line break at the end.
    type.AppendBuffer(lines);
    return DuplicateString(type.Data() ? type.Data() : "");
}

}  // namespace tvx
