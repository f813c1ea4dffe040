// The text fields bound to script variables, by the variable's absolute path ("_level0/menu:title").
// Fields bound to one path are chained through their next-bound link, the newest first.
#pragma once
#include "core/HashTable.h"

namespace tvx {

class TextFieldEngine;

class VariableBindings : public StringHashTable {
public:
    VariableBindings() : StringHashTable(16, kOwnsKeys) {}

    // False when the memory for the entry cannot be had; the field is then not bound.
    bool Add(const char* path, TextFieldEngine* field);
    // A path or field that is not bound does nothing.
    void Remove(const char* path, TextFieldEngine* field);
    TextFieldEngine* FindFirst(const char* path) const;
};

}  // namespace tvx
