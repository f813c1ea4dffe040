// Action byte code for the movie builder: records by name with their operands, labels for
// branch offsets, constant pools, with blocks, try blocks and function definitions.
//
//   ActionAssembler a;
//   a.ConstantPool({"x"}).Push({PushItem::Constant(0), PushItem::Int(0)}).Op("setVariable");
//   a.Label("loop").Push({PushItem::Constant(0)}).Op("getVariable") ... .If("loop");
//   movie.AddTag(kTagActions, a.Build());   // Build() appends the end code 0
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "TagWriter.h"

namespace tvx::builder {

// One item of a push record (action 0x96): its type byte and payload.
struct PushItem {
    uint8_t type = 3;
    std::vector<uint8_t> payload;

    static PushItem String(std::string_view text);
    static PushItem Float(float value);
    static PushItem Null() { return Raw(2); }
    static PushItem Undefined() { return Raw(3); }
    static PushItem Register(uint8_t number);
    static PushItem Bool(bool value);
    static PushItem Double(double value);
    static PushItem Int(int32_t value);
    // Type 8 (u8 index) below 256, type 9 (u16 index) above; Constant16 always uses type 9.
    static PushItem Constant(uint16_t index);
    static PushItem Constant16(uint16_t index);
    // A bare type byte with no payload, for malformed or unknown item types.
    static PushItem Raw(uint8_t type) { return PushItem{type, {}}; }
};

// One parameter of a DefineFunction2 record: register 0 makes it a local variable of the name.
struct FunctionParam {
    uint8_t registerNumber = 0;
    std::string name;
};

class ActionAssembler {
public:
    // Code of an action by its name ("add", "getVariable", "callFrame", ...); -1 when unknown.
    static int CodeOfName(std::string_view name);

    // An action without operands by name; an unknown name aborts the program (a test bug).
    ActionAssembler& Op(std::string_view name);
    // Any record by code: codes of 0x80 and above get the length field and the payload.
    ActionAssembler& Code(uint8_t code);
    ActionAssembler& Record(uint8_t code, const std::vector<uint8_t>& payload);
    // A record whose length field says declaredLength whatever the payload holds.
    ActionAssembler& RecordWithLength(uint8_t code, uint16_t declaredLength, const std::vector<uint8_t>& payload);
    // Raw bytes as they are (truncated records in tests).
    ActionAssembler& Raw(const std::vector<uint8_t>& bytes);

    ActionAssembler& Push(std::initializer_list<PushItem> items);
    ActionAssembler& Push(const std::vector<PushItem>& items);
    ActionAssembler& PushInt(int32_t v) { return Push({PushItem::Int(v)}); }
    ActionAssembler& PushDouble(double v) { return Push({PushItem::Double(v)}); }
    ActionAssembler& PushString(std::string_view s) { return Push({PushItem::String(s)}); }
    ActionAssembler& PushBool(bool v) { return Push({PushItem::Bool(v)}); }

    ActionAssembler& ConstantPool(const std::vector<std::string>& names);
    ActionAssembler& StoreRegister(uint8_t number);

    // Branches to a label defined before or after; the offset counts from the end of the record.
    ActionAssembler& Label(const std::string& name);
    ActionAssembler& Jump(const std::string& label);
    ActionAssembler& If(const std::string& label);
    // Branch records with a literal offset.
    ActionAssembler& JumpOffset(int16_t offset);
    ActionAssembler& IfOffset(int16_t offset);

    // Records followed by their bodies (body bytes are built without an end code).
    ActionAssembler& With(const ActionAssembler& body);
    ActionAssembler& DefineFunction(std::string_view name, const std::vector<std::string>& params,
                                    const ActionAssembler& body);
    ActionAssembler& DefineFunction2(std::string_view name, uint8_t registerCount, uint16_t flags,
                                     const std::vector<FunctionParam>& params, const ActionAssembler& body);
    // Try with an optional catch (into a variable, or a register when catchRegister >= 0) and finally.
    ActionAssembler& Try(const ActionAssembler& tryBody, const ActionAssembler* catchBody,
                         const ActionAssembler* finallyBody, std::string_view catchName, int catchRegister = -1);

    // Timeline records with operands.
    ActionAssembler& GotoFrame(uint16_t frame);
    ActionAssembler& GetUrl(std::string_view url, std::string_view target);
    ActionAssembler& WaitForFrame(uint16_t frame, uint8_t skip);
    ActionAssembler& SetTarget(std::string_view target);
    ActionAssembler& GotoLabel(std::string_view label);
    ActionAssembler& WaitForFrameExpression(uint8_t skip);
    ActionAssembler& GetUrlFromStack(uint8_t flags);
    ActionAssembler& GotoFrameExpression(uint8_t flags, int sceneBias = -1);

    // The byte code with labels resolved; withEnd appends the end code 0.
    std::vector<uint8_t> Build(bool withEnd = true) const;
    // Bytes written so far (the position of the next record).
    size_t Size() const { return writer_.Size(); }

private:
    struct Fixup {
        size_t offsetPosition;  // where the s16 offset goes
        size_t recordEnd;       // the offset counts from here
        std::string label;
    };
    struct LabelAt {
        std::string name;
        size_t position;
    };
    ActionAssembler& Branch(uint8_t code, const std::string& label);

    TagWriter writer_;
    std::vector<Fixup> fixups_;
    std::vector<LabelAt> labels_;
};

}  // namespace tvx::builder
