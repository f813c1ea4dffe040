/*
 * Turns chained calls into action byte code. The record methods funnel into RecordWithLength,
 * which appends to writer_ at once, so call order is byte order. Label branches need a second
 * step: Branch appends a zero offset and notes a fixup, and Build fills in the offsets in a copy
 * of the bytes, when the labels before and after the branch are known. Nested bodies are
 * assemblers of their own, built without an end code and appended after the record that states
 * their size.
 */
#include "ActionAssembler.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "script/ActionCodes.h"

namespace tvx::builder {

namespace {

void AppendBytes(TagWriter& w, const std::vector<uint8_t>& bytes) { w.Bytes(bytes); }

// Low byte first, with the bits above 15 dropped: 0x1234 gives 34 12.
std::vector<uint8_t> U16Bytes(uint32_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }

}  // namespace

PushItem PushItem::String(std::string_view text) {
    PushItem item{0, {}};
    item.payload.assign(text.begin(), text.end());
    // The item carries no length, so this zero is what ends the string; a zero byte within text
    // would end it early for a reader.
    item.payload.push_back(0);
    return item;
}

PushItem PushItem::Float(float value) {
    uint32_t bits;
    // Copies the bit pattern without breaking the aliasing rules: 1.0f is 0x3F800000 and gives the
    // payload 00 00 80 3F.
    std::memcpy(&bits, &value, sizeof bits);
    return PushItem{1,
                    {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits >> 16),
                     static_cast<uint8_t>(bits >> 24)}};
}

PushItem PushItem::Register(uint8_t number) { return PushItem{4, {number}}; }

PushItem PushItem::Bool(bool value) { return PushItem{5, {static_cast<uint8_t>(value ? 1 : 0)}}; }

PushItem PushItem::Double(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    // Two little-endian words, the one with the sign and exponent first.
    uint32_t high = static_cast<uint32_t>(bits >> 32);
    uint32_t low = static_cast<uint32_t>(bits);
    PushItem item{6, {}};
    // For 1.0 the high word is 0x3FF00000 and the low word 0, so the payload is 00 00 F0 3F 00 00
    // 00 00.
    for (uint32_t word : {high, low}) {
        for (int i = 0; i < 4; ++i) item.payload.push_back(static_cast<uint8_t>(word >> (8 * i)));
    }
    return item;
}

PushItem PushItem::Int(int32_t value) {
    // Going through unsigned gives the two's complement bytes for negative values: -2 becomes FE
    // FF FF FF.
    uint32_t v = static_cast<uint32_t>(value);
    return PushItem{7,
                    {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                     static_cast<uint8_t>(v >> 24)}};
}

PushItem PushItem::Constant(uint16_t index) {
    // Index 255 is the last to fit the one-byte form; 256 becomes type 9 with the bytes 00 01.
    if (index < 256) return PushItem{8, {static_cast<uint8_t>(index)}};
    return Constant16(index);
}

PushItem PushItem::Constant16(uint16_t index) { return PushItem{9, U16Bytes(index)}; }

int ActionAssembler::CodeOfName(std::string_view name) {
    const ActionCodeInfo* info = FindActionName(name);
    return info != nullptr ? info->code : -1;
}

ActionAssembler& ActionAssembler::Op(std::string_view name) {
    int code = CodeOfName(name);
    // Has to come before the cast below, which would turn -1 into the valid-looking code 255.
    if (code < 0) {
        std::fprintf(stderr, "ActionAssembler: unknown action name '%.*s'\n", static_cast<int>(name.size()),
                     name.data());
        std::abort();
    }
    return Code(static_cast<uint8_t>(code));
}

ActionAssembler& ActionAssembler::Code(uint8_t code) {
    // Such a code needs its length field even without operands, so it is written as the code and a
    // length of 0, three bytes in all.
    if (code >= kFirstRecordCode) return Record(code, {});
    writer_.U8(code);
    return *this;
}

ActionAssembler& ActionAssembler::Record(uint8_t code, const std::vector<uint8_t>& payload) {
    // The length field has 16 bits, so it matches the payload only up to 65535 bytes.
    return RecordWithLength(code, static_cast<uint16_t>(payload.size()), payload);
}

ActionAssembler& ActionAssembler::RecordWithLength(uint8_t code, uint16_t declaredLength,
                                                   const std::vector<uint8_t>& payload) {
    writer_.U8(code);
    // Lower codes have no length field: for them declaredLength is ignored and the payload follows
    // the code directly.
    if (code >= kFirstRecordCode) writer_.U16(declaredLength);
    AppendBytes(writer_, payload);
    return *this;
}

ActionAssembler& ActionAssembler::Raw(const std::vector<uint8_t>& bytes) {
    AppendBytes(writer_, bytes);
    return *this;
}

ActionAssembler& ActionAssembler::Push(std::initializer_list<PushItem> items) {
    return Push(std::vector<PushItem>(items));
}

ActionAssembler& ActionAssembler::Push(const std::vector<PushItem>& items) {
    std::vector<uint8_t> payload;
    for (const PushItem& item : items) {
        // Items lie back to back without a count; the record length alone tells where they end.
        // Int(1) and Bool(true) give 07 01 00 00 00 05 01, a payload of 7 bytes.
        payload.push_back(item.type);
        payload.insert(payload.end(), item.payload.begin(), item.payload.end());
    }
    return Record(kActionPush, payload);
}

ActionAssembler& ActionAssembler::ConstantPool(const std::vector<std::string>& names) {
    TagWriter payload;
    // The count comes first, then the names in index order: names[0] is what PushItem::Constant(0)
    // refers to.
    payload.U16(static_cast<uint32_t>(names.size()));
    for (const std::string& name : names) payload.String(name);
    return Record(kActionConstantPool, payload.Data());
}

ActionAssembler& ActionAssembler::StoreRegister(uint8_t number) { return Record(kActionStoreRegister, {number}); }

ActionAssembler& ActionAssembler::Label(const std::string& name) {
    // Emits no bytes: the label stands for the position where the next record will start.
    // Repeating a name adds a second entry and keeps the first; Build decides which one counts.
    labels_.push_back({name, writer_.Size()});
    return *this;
}

ActionAssembler& ActionAssembler::Branch(uint8_t code, const std::string& label) {
    // The record must be written first, because both positions are taken from the size after it.
    // In an empty assembler it fills bytes 0 to 4, so the fixup patches bytes 3 and 4 and counts
    // from 5.
    Record(code, {0, 0});
    fixups_.push_back({writer_.Size() - 2, writer_.Size(), label});
    return *this;
}

ActionAssembler& ActionAssembler::Jump(const std::string& label) { return Branch(kActionJump, label); }
ActionAssembler& ActionAssembler::If(const std::string& label) { return Branch(kActionIf, label); }
// Makes no fixup, so Build leaves these bytes as given. An offset of -5 is stored as FB FF and
// leads back to the start of this five-byte record.
ActionAssembler& ActionAssembler::JumpOffset(int16_t offset) { return Record(kActionJump, U16Bytes(static_cast<uint16_t>(offset))); }
ActionAssembler& ActionAssembler::IfOffset(int16_t offset) { return Record(kActionIf, U16Bytes(static_cast<uint16_t>(offset))); }

ActionAssembler& ActionAssembler::With(const ActionAssembler& body) {
    // Resolves the body's branches against its own labels only; a branch to a label of the
    // enclosing assembler aborts here.
    std::vector<uint8_t> bytes = body.Build(false);
    // The record length covers just the two-byte size. The body comes after the record, yet it
    // counts in writer_, so outer branches across it get the right distance.
    Record(kActionWith, U16Bytes(static_cast<uint32_t>(bytes.size())));
    return Raw(bytes);
}

ActionAssembler& ActionAssembler::DefineFunction(std::string_view name, const std::vector<std::string>& params,
                                                 const ActionAssembler& body) {
    std::vector<uint8_t> bytes = body.Build(false);
    TagWriter payload;
    payload.String(name);
    payload.U16(static_cast<uint32_t>(params.size()));
    for (const std::string& p : params) payload.String(p);
    // The code size is the last field of the header; the code itself lies outside the record
    // length, as in With.
    payload.U16(static_cast<uint32_t>(bytes.size()));
    Record(kActionDefineFunction, payload.Data());
    return Raw(bytes);
}

ActionAssembler& ActionAssembler::DefineFunction2(std::string_view name, uint8_t registerCount, uint16_t flags,
                                                  const std::vector<FunctionParam>& params,
                                                  const ActionAssembler& body) {
    std::vector<uint8_t> bytes = body.Build(false);
    TagWriter payload;
    payload.String(name);
    payload.U16(static_cast<uint32_t>(params.size()));
    // Unlike in DefineFunction, the register count and flags come between the parameter count and
    // the parameters, and each name is preceded by its register byte.
    payload.U8(registerCount);
    payload.U16(flags);
    for (const FunctionParam& p : params) {
        payload.U8(p.registerNumber);
        payload.String(p.name);
    }
    payload.U16(static_cast<uint32_t>(bytes.size()));
    Record(kActionDefineFunction2, payload.Data());
    return Raw(bytes);
}

ActionAssembler& ActionAssembler::Try(const ActionAssembler& tryBody, const ActionAssembler* catchBody,
                                      const ActionAssembler* finallyBody, std::string_view catchName,
                                      int catchRegister) {
    // The bodies are built before anything is written, since the payload states their sizes ahead
    // of them. An absent body has size 0.
    std::vector<uint8_t> tryBytes = tryBody.Build(false);
    std::vector<uint8_t> catchBytes = catchBody ? catchBody->Build(false) : std::vector<uint8_t>{};
    std::vector<uint8_t> finallyBytes = finallyBody ? finallyBody->Build(false) : std::vector<uint8_t>{};
    uint8_t flags = 0;
    // The flag is what tells an absent catch body from an empty one, as both have size 0; the same
    // goes for finally.
    if (catchBody) flags |= 1;
    if (finallyBody) flags |= 2;
    if (catchRegister >= 0) flags |= 4;
    TagWriter payload;
    payload.U8(flags);
    payload.U16(static_cast<uint32_t>(tryBytes.size()));
    payload.U16(static_cast<uint32_t>(catchBytes.size()));
    payload.U16(static_cast<uint32_t>(finallyBytes.size()));
    // Must be the same test as for flag 4, which tells a reader whether one register byte or a
    // zero-terminated name follows. With a register, catchName is ignored; without one the name is
    // written even if there is no catch body.
    if (catchRegister >= 0) {
        payload.U8(static_cast<uint32_t>(catchRegister));
    } else {
        payload.String(catchName);
    }
    Record(kActionTry, payload.Data());
    // The bodies follow in the order of their sizes in the payload, which is how a reader tells
    // them apart.
    Raw(tryBytes);
    Raw(catchBytes);
    return Raw(finallyBytes);
}

ActionAssembler& ActionAssembler::GotoFrame(uint16_t frame) { return Record(kActionGotoFrame, U16Bytes(frame)); }

ActionAssembler& ActionAssembler::GetUrl(std::string_view url, std::string_view target) {
    TagWriter payload;
    payload.String(url).String(target);
    return Record(kActionGetUrl, payload.Data());
}

ActionAssembler& ActionAssembler::WaitForFrame(uint16_t frame, uint8_t skip) {
    std::vector<uint8_t> payload = U16Bytes(frame);
    payload.push_back(skip);
    return Record(kActionWaitForFrame, payload);
}

ActionAssembler& ActionAssembler::SetTarget(std::string_view target) {
    TagWriter payload;
    payload.String(target);
    return Record(kActionSetTarget, payload.Data());
}

ActionAssembler& ActionAssembler::GotoLabel(std::string_view label) {
    TagWriter payload;
    payload.String(label);
    return Record(kActionGotoLabel, payload.Data());
}

ActionAssembler& ActionAssembler::WaitForFrameExpression(uint8_t skip) { return Record(kActionWaitForFrameExpression, {skip}); }

ActionAssembler& ActionAssembler::GetUrlFromStack(uint8_t flags) { return Record(kActionGetUrlFromStack, {flags}); }

ActionAssembler& ActionAssembler::GotoFrameExpression(uint8_t flags, int sceneBias) {
    std::vector<uint8_t> payload{flags};
    // A negative sceneBias leaves the field out, for a payload of one byte instead of three. The
    // flags are written as given, so the caller has to pass flags that agree with the choice.
    if (sceneBias >= 0) {
        payload.push_back(static_cast<uint8_t>(sceneBias));
        payload.push_back(static_cast<uint8_t>(sceneBias >> 8));
    }
    return Record(kActionGotoFrameExpression, payload);
}

std::vector<uint8_t> ActionAssembler::Build(bool withEnd) const {
    // Patching a copy leaves the assembler unchanged, so it can be built again, extended or used
    // as a body more than once.
    std::vector<uint8_t> bytes = writer_.Data();
    for (const Fixup& f : fixups_) {
        const LabelAt* target = nullptr;
        for (const LabelAt& l : labels_) {
            // The search runs on after a match, so the last definition of a repeated name wins for
            // every branch to it, even for one written before that definition.
            if (l.name == f.label) target = &l;
        }
        if (target == nullptr) {
            std::fprintf(stderr, "ActionAssembler: undefined label '%s'\n", f.label.c_str());
            std::abort();
        }
        // Signed, because backward branches are negative: a label at 0 and a record end at 12 give
        // -12, stored as F4 FF. A label right after the branch gives 0.
        long offset = static_cast<long>(target->position) - static_cast<long>(f.recordEnd);
        // The field is a signed 16-bit value; a farther target stops the program, as a truncated
        // offset would lead somewhere else.
        if (offset < -32768 || offset > 32767) {
            std::fprintf(stderr, "ActionAssembler: branch to '%s' out of range\n", f.label.c_str());
            std::abort();
        }
        uint16_t v = static_cast<uint16_t>(static_cast<int16_t>(offset));
        bytes[f.offsetPosition] = static_cast<uint8_t>(v);
        bytes[f.offsetPosition + 1] = static_cast<uint8_t>(v >> 8);
    }
    // A label set after the last record has the position of this byte, so a branch to it lands on
    // the end code.
    if (withEnd) bytes.push_back(0);
    return bytes;
}

}  // namespace tvx::builder
