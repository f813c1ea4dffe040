// Native function objects and the table of native classes: which dispatcher serves a native class id,
// and the binding functions through which the class-definition movie names (id, index) pairs.
#pragma once
#include <cstdint>

#include "script/NativeCall.h"

namespace tvx {

struct NativeClassEntry {
    uint32_t id;
    NativeDispatcher dispatcher;
};

// The dispatcher of a native class id; the harmless one for ids the table does not hold.
NativeDispatcher FindNativeDispatcher(uint32_t id);
// The whole table (for tests and tools that walk it).
const NativeClassEntry* NativeClassTable(int* count);

// Classes whose subsystem does not exist yet are bound here: calls complete and leave undefined.
void NativeUndefined(NativeCall* call);

// ASnative (index 0) and ASconstructor (index 1).
void NativeBindingFunctions(NativeCall* call);
// Class 4: ASSetNative (0), ASSetNativeAccessor (1).
void NativeSetNative(NativeCall* call);
// Class 1: ASSetPropFlags.
void NativeSetPropFlags(NativeCall* call);
// Class 2: whether the running frame was entered as a constructor.
void NativeConstructorTest(NativeCall* call);
// Class 3: value conversions by index.
void NativeConversions(NativeCall* call);
// Class 102: ASCII case conversion of this.
void NativeAsciiCase(NativeCall* call);
// Classes 106 and 107: Number and Boolean.
void NativeNumber(NativeCall* call);
void NativeBoolean(NativeCall* call);
// Class 101: Object, Function and the broadcaster's broadcastMessage.
void NativeObject(NativeCall* call);

// Name-list version digits: 6, 7, 8 give the visibility attributes; 0 when the name has none.
uint32_t VersionDigitAttribute(char c);

}  // namespace tvx
