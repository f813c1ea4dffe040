/*
 * Holds a byte-code function's stored definition and works out in advance how it can be called.
 * SetDefinition lets go of the old code, shares the movie's data or copies the bytes, and then
 * derives two results from them. NeedsLocalsObject decides whether calls need a locals object, and
 * ReadPlainCall uses that answer to record where the body lies and where the parameters go. The
 * share counter belongs jointly to the movie and its functions, so the last holder frees the data.
 */
#include "script/ScriptFunction.h"

#include <cstring>

#include "core/MemoryHeap.h"
#include "player/CorePlayer.h"
#include "player/MovieStream.h"
#include "script/ActionCodes.h"
#include "script/ActionList.h"
#include "script/ConstantPool.h"
#include "script/ScopeEntry.h"

namespace tvx {

namespace {

// Low byte first: the bytes 0x34 0x12 give 0x1234. The caller must have checked that two bytes are
// left.
inline uint16_t ReadU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

}  // namespace

ScriptFunction::ScriptFunction(CorePlayer* player) : ScriptObject(player, 4) {}

ScriptFunction::~ScriptFunction() {
    constantPool.setRaw(nullptr);
    parameterNames.setRaw(nullptr);
    StoreCountedRef<ScopeEntry>(&capturedScope, nullptr);
    ReleaseCode();
}

// Returns the function to the state before any definition. SetDefinition depends on this when it
// fails halfway: the code is then null and its length 0.
void ScriptFunction::ReleaseCode() {
    // Must come before the bytes are freed, since decoded code stands for bytes at this address.
    if (code_ != nullptr) ForgetDecodedCode();
    if (codeUse_ != nullptr) {
        // The last holder frees the counter and the movie data together, as code_ points into that
        // data and is not a block of its own.
        if (--*codeUse_ <= 0) {
            FreeMemory(codeUse_);
            FreeMemory(movieData_);
        }
    } else {
        FreeMemory(const_cast<uint8_t*>(code_));
    }
    codeUse_ = nullptr;
    movieData_ = nullptr;
    code_ = nullptr;
    codeLength_ = 0;
    parameterNames.setRaw(nullptr);
    plain_ = PlainCall();
    // Undecided again, because the answer for the old body says nothing about the next one.
    localsInFrame = 0;
    keptLocals = 0;
}

bool ScriptFunction::SetDefinition(const uint8_t* definition, int32_t definitionLength, uintptr_t word,
                                   ConstantPool* pool, ScopeEntry* scope, bool isDefineFunction2,
                                   MovieStream* movie) {
    ReleaseCode();
    const uint8_t* data = movie != nullptr ? movie->Buffer() : nullptr;
    // The length is compared with the bytes left rather than added to the pointer. With 500 bytes
    // loaded and a definition at offset 400, a length of 100 is shared and 101 is copied.
    bool inMovie = data != nullptr && definition >= data && definitionLength >= 0 &&
                   definitionLength <= data + movie->bytesLoaded - definition;
    if (inMovie) {
        if (movie->codeUseCounter == nullptr) {
            movie->codeUseCounter = static_cast<int32_t*>(AllocateMemory(sizeof(int32_t)));
            if (movie->codeUseCounter == nullptr) return false;
            *movie->codeUseCounter = 0;
        }
        // The first function counts for the movie as well.
        if (++*movie->codeUseCounter == 1) ++*movie->codeUseCounter;
        codeUse_ = movie->codeUseCounter;
        movieData_ = const_cast<uint8_t*>(data);
        code_ = definition;
        codeLength_ = definitionLength;
    } else if (definitionLength > 0) {
        uint8_t* copy = static_cast<uint8_t*>(AllocateMemory(static_cast<size_t>(definitionLength) + 1));
        if (copy == nullptr) return false;
        std::memcpy(copy, definition, static_cast<size_t>(definitionLength));
        copy[definitionLength] = 0;
        // The copy may lie where code decoded before lay, and may run before the next run starts.
        ForgetDecodedCode();
        code_ = copy;
        codeLength_ = definitionLength;
    }
    SetDefinitionWord(word);
    defineFunction2 = isDefineFunction2 ? 1 : 0;
    StoreGcPointer(&constantPool, pool);
    StoreCountedRefIfChanged(&capturedScope, scope);
    // The order matters: NeedsLocalsObject reads code_ and defineFunction2, and ReadPlainCall
    // reads needsActivation.
    needsActivation = NeedsLocalsObject() ? 1 : 0;
    ReadPlainCall();
    return true;
}

// Fills a local shape and stores it only at the end, so a header that is cut short or unsuitable
// leaves plain and inFrame both 0.
void ScriptFunction::ReadPlainCall() {
    plain_ = PlainCall();
    if (code_ == nullptr) return;
    const uint8_t* p = code_;
    const uint8_t* end = code_ + codeLength_;
    int32_t fixed = defineFunction2 ? 5 : 2;
    if (end - p < fixed) return;
    uint16_t parameters = ReadU16(p);
    uint16_t flags = defineFunction2 ? ReadU16(p + 3) : 0;
    // Preloads other than this make objects or look clips up per call: the general way builds them.
    constexpr uint16_t kPreloadsBuilt = 0x0004 | 0x0010 | 0x0040 | 0x0080 | 0x0100;
    if ((flags & kPreloadsBuilt) != 0 || parameters > kMaxPlainParameters) return;
    PlainCall shape;
    shape.flags = flags;
    shape.registerCount = defineFunction2 ? p[2] : 0;
    shape.parameterCount = static_cast<uint8_t>(parameters);
    p += fixed;
    for (uint16_t i = 0; i < parameters; ++i) {
        uint8_t reg = defineFunction2 && p < end ? *p++ : 0;
        if (p >= end) return;
        if (reg == 0 && !needsActivation) return;
        shape.parameterRegisters[i] = reg != 0 ? reg : kByName;
        while (p < end && *p != 0) ++p;
        if (p >= end) return;
        ++p;
    }
    if (end - p < 2) return;
    int32_t bodyLength = ReadU16(p);
    p += 2;
    if (bodyLength > end - p) return;
    // For an older-style function with one parameter "a", the count takes 2 bytes, the name 2 and
    // the body length 2, so bodyOffset is 6.
    shape.bodyOffset = static_cast<int32_t>(p - code_);
    shape.bodyLength = bodyLength;
    shape.plain = needsActivation ? 0 : 1;
    shape.inFrame = needsActivation ? 1 : 0;
    plain_ = shape;
}

// Answers true whenever the header cannot be read in full, then scans the body for actions that
// create locals or functions.
bool ScriptFunction::NeedsLocalsObject() const {
    if (!defineFunction2) return true;
    const uint8_t* p = code_;
    const uint8_t* end = code_ + codeLength_;
    // u16 parameter count, u8 register count, u16 flags.
    if (end - p < 5) return true;
    uint16_t parameters = ReadU16(p);
    uint8_t flags = p[3];
    p += 5;
    // Three pairs of bits are tested, and one pair with both bits clear is enough to need the
    // object. Flags 0x2A pass, while 0x0A fails on the third pair.
    if ((flags & 0x03) == 0 || (flags & 0x0C) == 0 || (flags & 0x30) == 0) return true;
    for (uint16_t i = 0; i < parameters; ++i) {
        if (p >= end || *p == 0) return true;  // a parameter that lives by name
        ++p;
        while (p < end && *p != 0) ++p;
        if (p >= end) return true;
        ++p;
    }
    if (end - p < 2) return true;
    int32_t bodyLength = ReadU16(p);
    p += 2;
    // A body length that runs past the definition is cut to the bytes present.
    const uint8_t* bodyEnd = p + bodyLength < end ? p + bodyLength : end;
    while (p < bodyEnd) {
        uint8_t action = *p;
        if (action == kActionEnd) return false;
        if (action == kActionDefineLocal || action == kActionDeclareLocal || action == kActionDefineFunction ||
            action == kActionDefineFunction2)
            return true;
        if (action < kActionFirstWithPayload) {
            ++p;
        } else {
            if (bodyEnd - p < 3) break;
            p += 3 + ReadU16(p + 1);
        }
    }
    return false;
}

ScriptFunction* CorePlayer::CreateFunctionObject() {
    GarbageCollector* collector = GetCollector();
    ScriptFunction* f = collector != nullptr ? new (collector) ScriptFunction(this) : nullptr;
    if (f == nullptr) return nullptr;
    // The constructor cannot report a failed table allocation, so it is checked here and the
    // caller gets null instead of a function without a table.
    if (!f->Table()) {
        delete f;
        return nullptr;
    }
    f->SetSecurityContext(currentContext);
    f->SetSecondSecurityContext(currentSecondContext);
    return f;
}

}  // namespace tvx
