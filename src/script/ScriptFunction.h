// Functions defined by a movie's byte code (actions 0x9B and 0x8E).
#pragma once
#include <cstdint>

#include "script/ScriptObject.h"

namespace tvx {

class CorePlayer;
class MovieStream;
class ScopeEntry;
struct ConstantPool;

// A script function keeps its stored definition (from the parameter count to the end of the body),
// the constant pool and scope chain of the place where it was defined, and how it was defined.
// The definition is always the function's own copy: it never points into a movie's data, so a movie
// can be unloaded (and its data freed) while functions it defined live on.
class ScriptFunction : public ScriptObject {
public:
    explicit ScriptFunction(CorePlayer* player);
    ~ScriptFunction() override;

    bool IsFunction() const override { return true; }

    // definition: the stored definition of definitionLength bytes (its body included); the bytes
    // are copied. False when memory ran out (the function then has no code).
    bool SetDefinition(const uint8_t* definition, int32_t definitionLength, uintptr_t definitionWord,
                       ConstantPool* pool, ScopeEntry* scope, bool defineFunction2, MovieStream* movie = nullptr);
    // True unless a DefineFunction2 function's flags and body let it run without a locals object.
    bool NeedsLocalsObject() const;

    const uint8_t* Code() const { return code_; }
    int32_t CodeLength() const { return codeLength_; }

    GcPointer<ConstantPool> constantPool;
    GcPointer<ScopeEntry> capturedScope;
    uintptr_t definitionWord = 0;
    uint8_t defineFunction2 = 0;
    uint8_t needsActivation = 1;
    uint8_t version = 0;  // of the code that defined it: the rules its calls run under

private:
    uint8_t* code_ = nullptr;  // the function's own copy, from the general allocator
    int32_t codeLength_ = 0;
};

}  // namespace tvx
