// The action codes of movie byte code: one table of name, code, payload kind and the movie version that
// introduced each. The interpreter's dispatch names codes through the constants below; the action
// assembler and the random block writer of tools/ read the same table.
#pragma once
#include <cstdint>
#include <string_view>

namespace tvx {

enum ActionCode : uint8_t {
    kActionEnd = 0x00,
    kActionNextFrame = 0x04,
    kActionPreviousFrame = 0x05,
    kActionPlay = 0x06,
    kActionStop = 0x07,
    kActionToggleQuality = 0x08,
    kActionStopSounds = 0x09,
    kActionAddNumbers = 0x0A,
    kActionSubtract = 0x0B,
    kActionMultiply = 0x0C,
    kActionDivide = 0x0D,
    kActionNumericEquals = 0x0E,
    kActionNumericLess = 0x0F,
    kActionAnd = 0x10,
    kActionOr = 0x11,
    kActionNot = 0x12,
    kActionStringEquals = 0x13,
    kActionStringLength = 0x14,
    kActionSubstring = 0x15,
    kActionPop = 0x17,
    kActionToInteger = 0x18,
    kActionGetVariable = 0x1C,
    kActionSetVariable = 0x1D,
    kActionSetTargetFromStack = 0x20,
    kActionConcatenate = 0x21,
    kActionGetProperty = 0x22,
    kActionSetProperty = 0x23,
    kActionDuplicateClip = 0x24,
    kActionRemoveClip = 0x25,
    kActionTrace = 0x26,
    kActionStartDrag = 0x27,
    kActionStopDrag = 0x28,
    kActionStringLess = 0x29,
    kActionThrow = 0x2A,
    kActionCast = 0x2B,
    kActionImplements = 0x2C,
    kActionRandom = 0x30,
    kActionMbStringLength = 0x31,
    kActionCharToCode = 0x32,
    kActionCodeToChar = 0x33,
    kActionGetTime = 0x34,
    kActionMbSubstring = 0x35,
    kActionMbCharToCode = 0x36,
    kActionMbCodeToChar = 0x37,
    kActionDeleteMember = 0x3A,
    kActionDeleteVariable = 0x3B,
    kActionDefineLocal = 0x3C,
    kActionCallFunction = 0x3D,
    kActionReturn = 0x3E,
    kActionModulo = 0x3F,
    kActionNew = 0x40,
    kActionDeclareLocal = 0x41,
    kActionMakeArray = 0x42,
    kActionMakeObject = 0x43,
    kActionTypeOf = 0x44,
    kActionTargetPath = 0x45,
    kActionEnumerate = 0x46,
    kActionAdd = 0x47,
    kActionLess = 0x48,
    kActionEquals = 0x49,
    kActionToNumber = 0x4A,
    kActionToString = 0x4B,
    kActionDuplicate = 0x4C,
    kActionSwap = 0x4D,
    kActionGetMember = 0x4E,
    kActionSetMember = 0x4F,
    kActionIncrement = 0x50,
    kActionDecrement = 0x51,
    kActionCallMethod = 0x52,
    kActionNewMethod = 0x53,
    kActionInstanceOf = 0x54,
    kActionEnumerateObject = 0x55,
    kActionBitAnd = 0x60,
    kActionBitOr = 0x61,
    kActionBitXor = 0x62,
    kActionShiftLeft = 0x63,
    kActionShiftRight = 0x64,
    kActionShiftRightUnsigned = 0x65,
    kActionStrictEquals = 0x66,
    kActionGreater = 0x67,
    kActionStringGreater = 0x68,
    kActionExtends = 0x69,
    kActionGotoFrame = 0x81,
    kActionGetUrl = 0x83,
    kActionStoreRegister = 0x87,
    kActionConstantPool = 0x88,
    kActionNoEffect = 0x89,
    kActionWaitForFrame = 0x8A,
    kActionSetTarget = 0x8B,
    kActionGotoLabel = 0x8C,
    kActionWaitForFrameExpression = 0x8D,
    kActionDefineFunction2 = 0x8E,
    kActionTry = 0x8F,
    kActionWith = 0x94,
    kActionPush = 0x96,
    kActionJump = 0x99,
    kActionGetUrlFromStack = 0x9A,
    kActionDefineFunction = 0x9B,
    kActionIf = 0x9D,
    kActionCallFrame = 0x9E,
    kActionGotoFrameExpression = 0x9F,
};

// Codes from this one on are followed by a 16-bit payload length.
inline constexpr uint8_t kActionFirstWithPayload = 0x80;

// What follows the length field of a record (codes of 0x80 and above); kPayloadNone for the others.
enum class ActionPayload : uint8_t {
    kNone,
    kEmpty,             // a length field and no payload
    kFrame,             // u16 frame number
    kUrl,               // URL text, target text
    kRegister,          // u8 register number
    kPool,              // u16 count, texts
    kWaitForFrame,      // u16 frame, u8 skip count
    kText,              // one text (a target or a label)
    kSkipCount,         // u8 skip count
    kFunction2,         // name, parameters with registers, flags, body size; the body follows
    kTry,               // flags, three sizes, register or name; the bodies follow
    kBodySize,          // u16 size of the body that follows (with)
    kPushItems,         // typed items
    kBranch,            // s16 offset from the end of the record
    kUrlFlags,          // u8 method and target flags
    kFunction,          // name, parameter names, body size; the body follows
    kGotoExpression,    // u8 flags, optional u16 scene bias
};

struct ActionCodeInfo {
    const char* name;
    uint8_t code;
    ActionPayload payload;
    uint8_t version;  // the first movie version whose code may hold it
};

inline constexpr ActionCodeInfo kActionCodes[] = {
    {"nextFrame", kActionNextFrame, ActionPayload::kNone, 1},
    {"previousFrame", kActionPreviousFrame, ActionPayload::kNone, 1},
    {"play", kActionPlay, ActionPayload::kNone, 1},
    {"stop", kActionStop, ActionPayload::kNone, 1},
    {"toggleQuality", kActionToggleQuality, ActionPayload::kNone, 1},
    {"stopSounds", kActionStopSounds, ActionPayload::kNone, 2},
    {"addNumbers", kActionAddNumbers, ActionPayload::kNone, 4},
    {"subtract", kActionSubtract, ActionPayload::kNone, 4},
    {"multiply", kActionMultiply, ActionPayload::kNone, 4},
    {"divide", kActionDivide, ActionPayload::kNone, 4},
    {"numericEquals", kActionNumericEquals, ActionPayload::kNone, 4},
    {"numericLess", kActionNumericLess, ActionPayload::kNone, 4},
    {"and", kActionAnd, ActionPayload::kNone, 4},
    {"or", kActionOr, ActionPayload::kNone, 4},
    {"not", kActionNot, ActionPayload::kNone, 4},
    {"stringEquals", kActionStringEquals, ActionPayload::kNone, 4},
    {"stringLength", kActionStringLength, ActionPayload::kNone, 4},
    {"substring", kActionSubstring, ActionPayload::kNone, 4},
    {"pop", kActionPop, ActionPayload::kNone, 4},
    {"toInteger", kActionToInteger, ActionPayload::kNone, 4},
    {"getVariable", kActionGetVariable, ActionPayload::kNone, 4},
    {"setVariable", kActionSetVariable, ActionPayload::kNone, 4},
    {"setTargetFromStack", kActionSetTargetFromStack, ActionPayload::kNone, 4},
    {"concatenate", kActionConcatenate, ActionPayload::kNone, 4},
    {"getProperty", kActionGetProperty, ActionPayload::kNone, 4},
    {"setProperty", kActionSetProperty, ActionPayload::kNone, 4},
    {"duplicateClip", kActionDuplicateClip, ActionPayload::kNone, 4},
    {"removeClip", kActionRemoveClip, ActionPayload::kNone, 4},
    {"trace", kActionTrace, ActionPayload::kNone, 4},
    {"startDrag", kActionStartDrag, ActionPayload::kNone, 4},
    {"stopDrag", kActionStopDrag, ActionPayload::kNone, 4},
    {"stringLess", kActionStringLess, ActionPayload::kNone, 4},
    {"throw", kActionThrow, ActionPayload::kNone, 7},
    {"cast", kActionCast, ActionPayload::kNone, 7},
    {"implements", kActionImplements, ActionPayload::kNone, 7},
    {"random", kActionRandom, ActionPayload::kNone, 4},
    {"mbStringLength", kActionMbStringLength, ActionPayload::kNone, 4},
    {"charToCode", kActionCharToCode, ActionPayload::kNone, 4},
    {"codeToChar", kActionCodeToChar, ActionPayload::kNone, 4},
    {"getTime", kActionGetTime, ActionPayload::kNone, 4},
    {"mbSubstring", kActionMbSubstring, ActionPayload::kNone, 4},
    {"mbCharToCode", kActionMbCharToCode, ActionPayload::kNone, 4},
    {"mbCodeToChar", kActionMbCodeToChar, ActionPayload::kNone, 4},
    {"deleteMember", kActionDeleteMember, ActionPayload::kNone, 5},
    {"deleteVariable", kActionDeleteVariable, ActionPayload::kNone, 5},
    {"defineLocal", kActionDefineLocal, ActionPayload::kNone, 5},
    {"callFunction", kActionCallFunction, ActionPayload::kNone, 5},
    {"return", kActionReturn, ActionPayload::kNone, 5},
    {"modulo", kActionModulo, ActionPayload::kNone, 5},
    {"new", kActionNew, ActionPayload::kNone, 5},
    {"declareLocal", kActionDeclareLocal, ActionPayload::kNone, 5},
    {"makeArray", kActionMakeArray, ActionPayload::kNone, 5},
    {"makeObject", kActionMakeObject, ActionPayload::kNone, 5},
    {"typeOf", kActionTypeOf, ActionPayload::kNone, 5},
    {"targetPath", kActionTargetPath, ActionPayload::kNone, 5},
    {"enumerate", kActionEnumerate, ActionPayload::kNone, 5},
    {"add", kActionAdd, ActionPayload::kNone, 5},
    {"less", kActionLess, ActionPayload::kNone, 5},
    {"equals", kActionEquals, ActionPayload::kNone, 5},
    {"toNumber", kActionToNumber, ActionPayload::kNone, 5},
    {"toString", kActionToString, ActionPayload::kNone, 5},
    {"duplicate", kActionDuplicate, ActionPayload::kNone, 5},
    {"swap", kActionSwap, ActionPayload::kNone, 5},
    {"getMember", kActionGetMember, ActionPayload::kNone, 5},
    {"setMember", kActionSetMember, ActionPayload::kNone, 5},
    {"increment", kActionIncrement, ActionPayload::kNone, 5},
    {"decrement", kActionDecrement, ActionPayload::kNone, 5},
    {"callMethod", kActionCallMethod, ActionPayload::kNone, 5},
    {"newMethod", kActionNewMethod, ActionPayload::kNone, 5},
    {"instanceOf", kActionInstanceOf, ActionPayload::kNone, 6},
    {"enumerateObject", kActionEnumerateObject, ActionPayload::kNone, 6},
    {"bitAnd", kActionBitAnd, ActionPayload::kNone, 5},
    {"bitOr", kActionBitOr, ActionPayload::kNone, 5},
    {"bitXor", kActionBitXor, ActionPayload::kNone, 5},
    {"shiftLeft", kActionShiftLeft, ActionPayload::kNone, 5},
    {"shiftRight", kActionShiftRight, ActionPayload::kNone, 5},
    {"shiftRightUnsigned", kActionShiftRightUnsigned, ActionPayload::kNone, 5},
    {"strictEquals", kActionStrictEquals, ActionPayload::kNone, 6},
    {"greater", kActionGreater, ActionPayload::kNone, 6},
    {"stringGreater", kActionStringGreater, ActionPayload::kNone, 6},
    {"extends", kActionExtends, ActionPayload::kNone, 7},
    {"gotoFrame", kActionGotoFrame, ActionPayload::kFrame, 1},
    {"getUrl", kActionGetUrl, ActionPayload::kUrl, 1},
    {"storeRegister", kActionStoreRegister, ActionPayload::kRegister, 5},
    {"constantPool", kActionConstantPool, ActionPayload::kPool, 5},
    {"noEffect", kActionNoEffect, ActionPayload::kEmpty, 7},
    {"waitForFrame", kActionWaitForFrame, ActionPayload::kWaitForFrame, 1},
    {"setTarget", kActionSetTarget, ActionPayload::kText, 1},
    {"gotoLabel", kActionGotoLabel, ActionPayload::kText, 3},
    {"waitForFrameExpression", kActionWaitForFrameExpression, ActionPayload::kSkipCount, 4},
    {"defineFunction2", kActionDefineFunction2, ActionPayload::kFunction2, 7},
    {"try", kActionTry, ActionPayload::kTry, 7},
    {"with", kActionWith, ActionPayload::kBodySize, 5},
    {"push", kActionPush, ActionPayload::kPushItems, 4},
    {"jump", kActionJump, ActionPayload::kBranch, 4},
    {"getUrlFromStack", kActionGetUrlFromStack, ActionPayload::kUrlFlags, 4},
    {"defineFunction", kActionDefineFunction, ActionPayload::kFunction, 5},
    {"if", kActionIf, ActionPayload::kBranch, 4},
    {"callFrame", kActionCallFrame, ActionPayload::kEmpty, 4},
    {"gotoFrameExpression", kActionGotoFrameExpression, ActionPayload::kGotoExpression, 4},
};

// The entry of a code, or null for a code the interpreter does not know.
constexpr const ActionCodeInfo* FindActionCode(uint8_t code) {
    for (const ActionCodeInfo& info : kActionCodes) {
        if (info.code == code) return &info;
    }
    return nullptr;
}

// The entry of a name, or null.
constexpr const ActionCodeInfo* FindActionName(std::string_view name) {
    for (const ActionCodeInfo& info : kActionCodes) {
        if (name == info.name) return &info;
    }
    return nullptr;
}

// Records from this code on carry a 16-bit payload length.
constexpr uint8_t kFirstRecordCode = 0x80;

}  // namespace tvx
