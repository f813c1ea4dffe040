#include "ActionAssembler.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tvx::builder {

namespace {

struct NamedCode {
    const char* name;
    uint8_t code;
};

// Actions by name; those of 0x80 and above here carry an empty payload.
constexpr NamedCode kNamedCodes[] = {
    {"nextFrame", 0x04},       {"previousFrame", 0x05},    {"play", 0x06},
    {"stop", 0x07},            {"toggleQuality", 0x08},    {"stopSounds", 0x09},
    {"addNumbers", 0x0A},      {"subtract", 0x0B},         {"multiply", 0x0C},
    {"divide", 0x0D},          {"numericEquals", 0x0E},    {"numericLess", 0x0F},
    {"and", 0x10},             {"or", 0x11},               {"not", 0x12},
    {"stringEquals", 0x13},    {"stringLength", 0x14},     {"substring", 0x15},
    {"pop", 0x17},             {"toInteger", 0x18},        {"getVariable", 0x1C},
    {"setVariable", 0x1D},     {"setTargetFromStack", 0x20}, {"concatenate", 0x21},
    {"getProperty", 0x22},     {"setProperty", 0x23},      {"duplicateClip", 0x24},
    {"removeClip", 0x25},      {"trace", 0x26},            {"startDrag", 0x27},
    {"stopDrag", 0x28},        {"stringLess", 0x29},       {"throw", 0x2A},
    {"cast", 0x2B},            {"implements", 0x2C},       {"random", 0x30},
    {"mbStringLength", 0x31},  {"charToCode", 0x32},       {"codeToChar", 0x33},
    {"getTime", 0x34},         {"mbSubstring", 0x35},      {"mbCharToCode", 0x36},
    {"mbCodeToChar", 0x37},    {"deleteMember", 0x3A},     {"deleteVariable", 0x3B},
    {"defineLocal", 0x3C},     {"callFunction", 0x3D},     {"return", 0x3E},
    {"modulo", 0x3F},          {"new", 0x40},              {"declareLocal", 0x41},
    {"makeArray", 0x42},       {"makeObject", 0x43},       {"typeOf", 0x44},
    {"targetPath", 0x45},      {"enumerate", 0x46},        {"add", 0x47},
    {"less", 0x48},            {"equals", 0x49},           {"toNumber", 0x4A},
    {"toString", 0x4B},        {"duplicate", 0x4C},        {"swap", 0x4D},
    {"getMember", 0x4E},       {"setMember", 0x4F},        {"increment", 0x50},
    {"decrement", 0x51},       {"callMethod", 0x52},       {"newMethod", 0x53},
    {"instanceOf", 0x54},      {"enumerateObject", 0x55},  {"bitAnd", 0x60},
    {"bitOr", 0x61},           {"bitXor", 0x62},           {"shiftLeft", 0x63},
    {"shiftRight", 0x64},      {"shiftRightUnsigned", 0x65}, {"strictEquals", 0x66},
    {"greater", 0x67},         {"stringGreater", 0x68},    {"extends", 0x69},
    {"callFrame", 0x9E},
};

void AppendBytes(TagWriter& w, const std::vector<uint8_t>& bytes) { w.Bytes(bytes); }

std::vector<uint8_t> U16Bytes(uint32_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }

}  // namespace

PushItem PushItem::String(std::string_view text) {
    PushItem item{0, {}};
    item.payload.assign(text.begin(), text.end());
    item.payload.push_back(0);
    return item;
}

PushItem PushItem::Float(float value) {
    uint32_t bits;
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
    for (uint32_t word : {high, low}) {
        for (int i = 0; i < 4; ++i) item.payload.push_back(static_cast<uint8_t>(word >> (8 * i)));
    }
    return item;
}

PushItem PushItem::Int(int32_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    return PushItem{7,
                    {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                     static_cast<uint8_t>(v >> 24)}};
}

PushItem PushItem::Constant(uint16_t index) {
    if (index < 256) return PushItem{8, {static_cast<uint8_t>(index)}};
    return Constant16(index);
}

PushItem PushItem::Constant16(uint16_t index) { return PushItem{9, U16Bytes(index)}; }

int ActionAssembler::CodeOfName(std::string_view name) {
    for (const NamedCode& n : kNamedCodes) {
        if (name == n.name) return n.code;
    }
    return -1;
}

ActionAssembler& ActionAssembler::Op(std::string_view name) {
    int code = CodeOfName(name);
    if (code < 0) {
        std::fprintf(stderr, "ActionAssembler: unknown action name '%.*s'\n", static_cast<int>(name.size()),
                     name.data());
        std::abort();
    }
    return Code(static_cast<uint8_t>(code));
}

ActionAssembler& ActionAssembler::Code(uint8_t code) {
    if (code >= 0x80) return Record(code, {});
    writer_.U8(code);
    return *this;
}

ActionAssembler& ActionAssembler::Record(uint8_t code, const std::vector<uint8_t>& payload) {
    return RecordWithLength(code, static_cast<uint16_t>(payload.size()), payload);
}

ActionAssembler& ActionAssembler::RecordWithLength(uint8_t code, uint16_t declaredLength,
                                                   const std::vector<uint8_t>& payload) {
    writer_.U8(code);
    if (code >= 0x80) writer_.U16(declaredLength);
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
        payload.push_back(item.type);
        payload.insert(payload.end(), item.payload.begin(), item.payload.end());
    }
    return Record(0x96, payload);
}

ActionAssembler& ActionAssembler::ConstantPool(const std::vector<std::string>& names) {
    TagWriter payload;
    payload.U16(static_cast<uint32_t>(names.size()));
    for (const std::string& name : names) payload.String(name);
    return Record(0x88, payload.Data());
}

ActionAssembler& ActionAssembler::StoreRegister(uint8_t number) { return Record(0x87, {number}); }

ActionAssembler& ActionAssembler::Label(const std::string& name) {
    labels_.push_back({name, writer_.Size()});
    return *this;
}

ActionAssembler& ActionAssembler::Branch(uint8_t code, const std::string& label) {
    Record(code, {0, 0});
    fixups_.push_back({writer_.Size() - 2, writer_.Size(), label});
    return *this;
}

ActionAssembler& ActionAssembler::Jump(const std::string& label) { return Branch(0x99, label); }
ActionAssembler& ActionAssembler::If(const std::string& label) { return Branch(0x9D, label); }
ActionAssembler& ActionAssembler::JumpOffset(int16_t offset) { return Record(0x99, U16Bytes(static_cast<uint16_t>(offset))); }
ActionAssembler& ActionAssembler::IfOffset(int16_t offset) { return Record(0x9D, U16Bytes(static_cast<uint16_t>(offset))); }

ActionAssembler& ActionAssembler::With(const ActionAssembler& body) {
    std::vector<uint8_t> bytes = body.Build(false);
    Record(0x94, U16Bytes(static_cast<uint32_t>(bytes.size())));
    return Raw(bytes);
}

ActionAssembler& ActionAssembler::DefineFunction(std::string_view name, const std::vector<std::string>& params,
                                                 const ActionAssembler& body) {
    std::vector<uint8_t> bytes = body.Build(false);
    TagWriter payload;
    payload.String(name);
    payload.U16(static_cast<uint32_t>(params.size()));
    for (const std::string& p : params) payload.String(p);
    payload.U16(static_cast<uint32_t>(bytes.size()));
    Record(0x9B, payload.Data());
    return Raw(bytes);
}

ActionAssembler& ActionAssembler::DefineFunction2(std::string_view name, uint8_t registerCount, uint16_t flags,
                                                  const std::vector<FunctionParam>& params,
                                                  const ActionAssembler& body) {
    std::vector<uint8_t> bytes = body.Build(false);
    TagWriter payload;
    payload.String(name);
    payload.U16(static_cast<uint32_t>(params.size()));
    payload.U8(registerCount);
    payload.U16(flags);
    for (const FunctionParam& p : params) {
        payload.U8(p.registerNumber);
        payload.String(p.name);
    }
    payload.U16(static_cast<uint32_t>(bytes.size()));
    Record(0x8E, payload.Data());
    return Raw(bytes);
}

ActionAssembler& ActionAssembler::Try(const ActionAssembler& tryBody, const ActionAssembler* catchBody,
                                      const ActionAssembler* finallyBody, std::string_view catchName,
                                      int catchRegister) {
    std::vector<uint8_t> tryBytes = tryBody.Build(false);
    std::vector<uint8_t> catchBytes = catchBody ? catchBody->Build(false) : std::vector<uint8_t>{};
    std::vector<uint8_t> finallyBytes = finallyBody ? finallyBody->Build(false) : std::vector<uint8_t>{};
    uint8_t flags = 0;
    if (catchBody) flags |= 1;
    if (finallyBody) flags |= 2;
    if (catchRegister >= 0) flags |= 4;
    TagWriter payload;
    payload.U8(flags);
    payload.U16(static_cast<uint32_t>(tryBytes.size()));
    payload.U16(static_cast<uint32_t>(catchBytes.size()));
    payload.U16(static_cast<uint32_t>(finallyBytes.size()));
    if (catchRegister >= 0) {
        payload.U8(static_cast<uint32_t>(catchRegister));
    } else {
        payload.String(catchName);
    }
    Record(0x8F, payload.Data());
    Raw(tryBytes);
    Raw(catchBytes);
    return Raw(finallyBytes);
}

ActionAssembler& ActionAssembler::GotoFrame(uint16_t frame) { return Record(0x81, U16Bytes(frame)); }

ActionAssembler& ActionAssembler::GetUrl(std::string_view url, std::string_view target) {
    TagWriter payload;
    payload.String(url).String(target);
    return Record(0x83, payload.Data());
}

ActionAssembler& ActionAssembler::WaitForFrame(uint16_t frame, uint8_t skip) {
    std::vector<uint8_t> payload = U16Bytes(frame);
    payload.push_back(skip);
    return Record(0x8A, payload);
}

ActionAssembler& ActionAssembler::SetTarget(std::string_view target) {
    TagWriter payload;
    payload.String(target);
    return Record(0x8B, payload.Data());
}

ActionAssembler& ActionAssembler::GotoLabel(std::string_view label) {
    TagWriter payload;
    payload.String(label);
    return Record(0x8C, payload.Data());
}

ActionAssembler& ActionAssembler::WaitForFrameExpression(uint8_t skip) { return Record(0x8D, {skip}); }

ActionAssembler& ActionAssembler::GetUrlFromStack(uint8_t flags) { return Record(0x9A, {flags}); }

ActionAssembler& ActionAssembler::GotoFrameExpression(uint8_t flags, int sceneBias) {
    std::vector<uint8_t> payload{flags};
    if (sceneBias >= 0) {
        payload.push_back(static_cast<uint8_t>(sceneBias));
        payload.push_back(static_cast<uint8_t>(sceneBias >> 8));
    }
    return Record(0x9F, payload);
}

std::vector<uint8_t> ActionAssembler::Build(bool withEnd) const {
    std::vector<uint8_t> bytes = writer_.Data();
    for (const Fixup& f : fixups_) {
        const LabelAt* target = nullptr;
        for (const LabelAt& l : labels_) {
            if (l.name == f.label) target = &l;
        }
        if (target == nullptr) {
            std::fprintf(stderr, "ActionAssembler: undefined label '%s'\n", f.label.c_str());
            std::abort();
        }
        long offset = static_cast<long>(target->position) - static_cast<long>(f.recordEnd);
        if (offset < -32768 || offset > 32767) {
            std::fprintf(stderr, "ActionAssembler: branch to '%s' out of range\n", f.label.c_str());
            std::abort();
        }
        uint16_t v = static_cast<uint16_t>(static_cast<int16_t>(offset));
        bytes[f.offsetPosition] = static_cast<uint8_t>(v);
        bytes[f.offsetPosition + 1] = static_cast<uint8_t>(v >> 8);
    }
    if (withEnd) bytes.push_back(0);
    return bytes;
}

}  // namespace tvx::builder
