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
// A definition inside the data of the defining movie stays there: the function takes a share of the
// movie's code-use counter, so the data outlives the movie while the function lives. Any other
// definition is copied.
class ScriptFunction : public ScriptObject {
public:
    explicit ScriptFunction(CorePlayer* player);
    ~ScriptFunction() override;

    bool IsFunction() const override { return true; }

    // definition: the stored definition of definitionLength bytes (its body included), shared with the
    // movie when it lies in the movie's data, else copied. False when memory ran out (no code then).
    bool SetDefinition(const uint8_t* definition, int32_t definitionLength, uintptr_t definitionWord,
                       ConstantPool* pool, ScopeEntry* scope, bool defineFunction2, MovieStream* movie = nullptr);
    // True unless a DefineFunction2 function's flags and body let it run without a locals object.
    bool NeedsLocalsObject() const;

    // What a call of a plain function needs of its header, read once when the definition is stored.
    // Plain: defined with registers, no locals object, every parameter in a register, and nothing
    // to build per call but the registers (this at most preloaded). inFrame: a function with a
    // locals object whose calls may keep the locals in the frame when its body allows
    // (LocalsInFrame); its parameters kept by name have the register kByName. Offsets, not
    // addresses: the marker reads every word of the object.
    static constexpr int kMaxPlainParameters = 8;
    struct PlainCall {
        int32_t bodyOffset = 0;  // from Code()
        int32_t bodyLength = 0;
        uint16_t flags = 0;
        uint8_t registerCount = 0;
        uint8_t parameterCount = 0;
        uint8_t parameterRegisters[kMaxPlainParameters] = {};
        uint8_t plain = 0;
        uint8_t inFrame = 0;
    };
    static constexpr uint8_t kByName = 0xFF;  // above every register number a frame can have
    const PlainCall& Plain() const { return plain_; }

    const uint8_t* Code() const { return code_; }
    int32_t CodeLength() const { return codeLength_; }

    // Where the definition came from (code addresses in the code's own numbering). Kept complemented:
    // the marker reads every word of the object as a possible reference, and the address of code that
    // has since been freed may be where a collected object now starts.
    uintptr_t DefinitionWord() const { return ~hiddenDefinitionWord_; }
    void SetDefinitionWord(uintptr_t word) { hiddenDefinitionWord_ = ~word; }

    GcPointer<ConstantPool> constantPool;
    GcPointer<ScopeEntry> capturedScope;
    // The parameters' interned names under parameterNamesVersion, taken by the first call that needs
    // them; null before.
    GcPointer<ScriptValue> parameterNames;
    uint8_t parameterNamesVersion = 0;
    uint8_t defineFunction2 = 0;
    uint8_t needsActivation = 1;
    uint8_t version = 0;  // of the code that defined it: the rules its calls run under
    // Whether calls may keep the locals in the frame (ScriptFrame::localsInFrame): 0 not decided
    // yet (the first call decides), 1 yes, 2 no.
    uint8_t localsInFrame = 0;
    // For a function of version 6 on with a captured chain whose calls keep their locals in the frame
    // (localsInFrame 1): the locals flags such a call's frame holds (ScriptFrame::localsInFrame, "super"
    // among them unless suppressed, dropped for a call without a receiver); 0 otherwise.
    uint8_t keptLocals = 0;

private:
    void ReleaseCode();
    void ReadPlainCall();

    PlainCall plain_;

    uintptr_t hiddenDefinitionWord_ = ~uintptr_t(0);
    const uint8_t* code_ = nullptr;
    int32_t codeLength_ = 0;
    int32_t* codeUse_ = nullptr;      // the movie's counter when the code is shared, else null
    uint8_t* movieData_ = nullptr;    // the movie's data block when the code is shared
};

}  // namespace tvx
