/*
 * Turns a stream of choices into blocks of action byte code and packs such blocks into a movie.
 * Block starts Records at depth 0, Records places labels and calls OneRecord, and OneRecord goes
 * back through Body for nested code, one level deeper each time and no deeper than 3. The choices
 * come in sequence from one shared source, so an added, removed or moved draw changes what later
 * draws give for the same seed or input bytes. MovieOfActionBlocks does not use the writer: it
 * takes finished blocks and spreads them over the places where a movie can hold actions.
 */
#include "RandomActions.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "TimelineTags.h"
#include "player/TagTable.h"
#include "script/ActionCodes.h"

namespace tvx::builder {

namespace {

// The codes the interpreter knows, from its own table: those without a payload (operators, variable,
// member, call and timeline actions) and those of records.
struct KnownCodes {
    uint8_t operators[128];
    uint32_t operatorCount = 0;
    uint8_t records[64];
    uint32_t recordCount = 0;
    // Splits the table by code: those below kFirstRecordCode go to operators, the rest to records.
    // The arrays are zeroed first because a constant expression may not leave them unset; only the
    // first operatorCount and recordCount entries hold codes.
    constexpr KnownCodes() : operators(), records() {
        for (const ActionCodeInfo& info : kActionCodes) {
            if (info.code < kFirstRecordCode) {
                operators[operatorCount++] = info.code;
            } else {
                records[recordCount++] = info.code;
            }
        }
    }
};
// Built at compile time, so a table that outgrows 128 operators or 64 records stops the build
// instead of writing past an array.
constexpr KnownCodes kKnown;

// Texts at the edges of conversion and lookup: number forms that parse wholly, partly or not at
// all, path pieces, built-in names, and both valid and invalid UTF-8.
const char* const kTexts[] = {
    "",      "0",     "1",         "-1",   "0x1A",   "017",      "09",    "12abc", " 3 ",   "1e400",
    "NaN",   "x",     "length",    "this", "_root",  "_level0",  "/",     "..",    "a.b",   "a:b",
    "valueOf", "toString", "__proto__", "prototype", "constructor", "caf\xC3\xA9", "\xE2\x82\xAC",
    "\xFF\xFE", "\xC0\x80", "\xF0\x9F\x98\x80", "_global", "arguments", "Object", "Array",
};

// Code generated per body before it stops taking records.
constexpr size_t kMaxBytes = 4000;

// Names that variables, members and functions share, so that definitions meet their uses.
const char* const kNames[] = {"f", "g", "o", "x", "_global", "this", "arguments", "super", "valueOf", "toString"};

// Low byte first, higher bits dropped: 0x1234 gives 34 12.
std::vector<uint8_t> U16(uint32_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }

// The zero byte ends the text for the reader, so text must not hold one itself; RandomText keeps
// to that.
void AppendText(std::vector<uint8_t>& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

}  // namespace

// The state moves on even when bound is 0 or 1, so a choice with one outcome still uses up a step
// of the sequence. The sums and products wrap at 64 bits by design.
uint32_t SeededChoices::Below(uint32_t bound) {
    state_ += 0x9E3779B97F4A7C15ull;
    uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return bound <= 1 ? 0 : static_cast<uint32_t>(z % bound);
}

// The bound sets how many bytes a choice takes: 1 up to 256, 2 up to 65536, else 4, high byte
// first. A bound of 0 or 1 takes none. If the bytes run out midway, the value is made of those
// read. After that each choice is 0 and each Chance above 0 percent is true, so OneRecord keeps
// writing the same small record, setting variable "f" to 0, and opens no nested body.
uint32_t ByteChoices::Below(uint32_t bound) {
    if (bound <= 1) return 0;
    int bytes = bound <= 0x100 ? 1 : bound <= 0x10000 ? 2 : 4;
    uint32_t v = 0;
    for (int i = 0; i < bytes && left_ > 0; ++i, --left_) v = v << 8 | *data_++;
    return v % bound;
}

int32_t RandomActionWriter::RandomInt() {
    // Values next to limits: shift counts around 32, the byte and 16-bit edges, both sides of plus
    // and minus 2^28, and the ends of int32.
    static constexpr int32_t kInts[] = {0, 1, -1, 2, 7, 10, 31, 32, 33, 255, 256, 65535, 268435455, 268435456,
                                        -268435456, -268435457, std::numeric_limits<int32_t>::max(),
                                        std::numeric_limits<int32_t>::min(), 100000, -1000000};
    if (choices_.Chance(70)) return kInts[choices_.Below(sizeof kInts / sizeof kInts[0])];
    return static_cast<int32_t>(choices_.Word());
}

double RandomActionWriter::RandomDouble() {
    // Both zeros, values just outside the int32 and uint32 ranges, the largest and smallest
    // magnitudes, the infinities and NaN. 4294967301 is 2^32 + 5, so a conversion that wraps at 32
    // bits gives 5.
    static constexpr double kDoubles[] = {0.0, -0.0, 0.5, -1.5, 0.1, 1e21, 1e-7, 123456789012345680.0,
                                          2147483648.0, 4294967301.0, -2147483649.0, 1.7976931348623157e308,
                                          5e-324, 1e300, std::numeric_limits<double>::infinity(),
                                          -std::numeric_limits<double>::infinity(),
                                          std::numeric_limits<double>::quiet_NaN()};
    if (choices_.Chance(70)) return kDoubles[choices_.Below(sizeof kDoubles / sizeof kDoubles[0])];
    // The other 30 percent are arbitrary bit patterns, which can also be NaNs with odd payloads or
    // subnormal numbers. The bits are copied with memcpy because reading them through a cast
    // pointer would be undefined.
    uint64_t bits = static_cast<uint64_t>(choices_.Word()) << 32 | choices_.Word();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

std::string RandomActionWriter::RandomText() {
    if (choices_.Chance(80)) return kTexts[choices_.Below(sizeof kTexts / sizeof kTexts[0])];
    // Arbitrary bytes (no NUL, which ends the text), sometimes long.
    uint32_t length = choices_.Chance(10) ? 200 + choices_.Below(800) : choices_.Below(12);
    std::string text;
    // 1 + Below(255) covers 1 to 255, every byte value but zero.
    for (uint32_t i = 0; i < length; ++i) text.push_back(static_cast<char>(1 + choices_.Below(255)));
    return text;
}

PushItem RandomActionWriter::RandomItem() {
    // Twelve equal shares: integers and strings get two each, the other cases one each.
    switch (choices_.Below(12)) {
        case 0:
        case 1:
            return PushItem::Int(RandomInt());
        case 2:
            return PushItem::Double(RandomDouble());
        case 3:
            return PushItem::Float(static_cast<float>(RandomDouble()));
        case 4:
        case 5:
            return PushItem::String(RandomText());
        case 6:
            return choices_.Chance(50) ? PushItem::Null() : PushItem::Undefined();
        case 7:
            return PushItem::Bool(choices_.Chance(50));
        case 8:
            // Mostly registers 0 to 5, the same range OneRecord mostly stores to, so that reads
            // often find a written value.
            return PushItem::Register(static_cast<uint8_t>(choices_.Chance(80) ? choices_.Below(6) : choices_.Below(256)));
        case 9:
            // Indexes run to 7, but the pools OneRecord writes through ConstantPool hold at most
            // six names, so 6 and 7 lie past the end of such a pool, and lower ones may too.
            return PushItem::Constant(static_cast<uint16_t>(choices_.Below(8)));
        case 10:
            return PushItem::Constant16(static_cast<uint16_t>(choices_.Chance(50) ? choices_.Below(8) : choices_.Below(65536)));
        default:
            // Unknown item types, or a known type whose payload the record cuts short.
            return PushItem::Raw(static_cast<uint8_t>(choices_.Below(256)));
    }
}

std::string RandomActionWriter::Name() {
    return kNames[choices_.Below(sizeof kNames / sizeof kNames[0])];
}

// Writes short sequences that leave the stack as the final action wants it, which independent
// random records seldom do. Names come from the small shared list, so a name set by one sequence
// is likely to be read or called by another. At depth 3 the method case writes nothing.
void RandomActionWriter::NamedUse(ActionAssembler& a, int depth) {
    std::vector<PushItem> items;
    switch (choices_.Below(8)) {
        // The 0 is the number of properties for the object literal, so the new object is empty;
        // the name below it on the stack is then there for the assignment.
        case 6:
            // A variable that holds a new object.
            a.Push({PushItem::String(Name()), PushItem::Int(0)}).Code(kActionMakeObject).Code(kActionSetVariable);
            break;
        case 7:
            // A method stored on a variable's value: conversions of that value then run script code.
            if (depth >= 3) break;
            // The variable's value and the member name go on the stack first; the nameless
            // function that follows serves as the value to store.
            a.Push({PushItem::String(Name())}).Code(kActionGetVariable).Push({PushItem::String(Name())});
            a.DefineFunction("", {}, Body(depth)).Code(kActionSetMember);
            break;
        case 0:
            a.Push({PushItem::String(Name()), RandomItem()}).Code(kActionSetVariable);  // set a variable
            break;
        case 1:
            a.Push({PushItem::String(Name())}).Code(kActionGetVariable);  // read one
            break;
        case 2:
        case 3: {
            // Call a function by name, or construct with it; the count mostly matches the arguments.
            uint32_t n = choices_.Below(4);
            for (uint32_t i = 0; i < n; ++i) items.push_back(RandomItem());
            // The count goes above the arguments and the name above the count. One time in ten the
            // count is any integer, which may be negative or far more than the stack holds.
            items.push_back(PushItem::Int(choices_.Chance(90) ? static_cast<int32_t>(n) : RandomInt()));
            items.push_back(PushItem::String(Name()));
            a.Push(items).Code(choices_.Chance(70) ? kActionCallFunction : kActionNew);
            break;
        }
        case 4: {
            // Call, or construct through, a method of a variable's value (an empty name: the value itself).
            uint32_t n = choices_.Below(3);
            for (uint32_t i = 0; i < n; ++i) items.push_back(RandomItem());
            items.push_back(PushItem::Int(static_cast<int32_t>(n)));
            // From the bottom up the stack holds the arguments, their count, the object and then
            // the method name.
            a.Push(items).Push({PushItem::String(Name())}).Code(kActionGetVariable);
            a.Push({PushItem::String(choices_.Chance(70) ? Name() : std::string())}).Code(choices_.Chance(70) ? kActionCallMethod : kActionNewMethod);
            break;
        }
        default:
            a.Push({PushItem::String(Name())}).Code(kActionGetVariable).Push({PushItem::String(Name()), RandomItem()}).Code(kActionSetMember);
            break;
    }
}

// Builds a nested body of 1 to 6 records in its own assembler, so its labels are apart from those
// of the enclosing code. Callers check depth < 3 first, which bounds the recursion. An oversized
// body is replaced by an empty one, though its choices and label numbers stay used. Dropping it
// cannot leave endlessLoop_ wrong, because that flag is set only at depth 0 and bodies start at
// depth 1.
ActionAssembler RandomActionWriter::Body(int depth) {
    ActionAssembler body;
    Records(body, 1 + static_cast<int>(choices_.Below(6)), depth + 1);
    // Bodies stay small so that every branch of the enclosing code keeps a 16-bit offset.
    if (body.Size() > kMaxBytes) return ActionAssembler();
    return body;
}

// Writes one record or short sequence, chosen by percentage: each branch's share is its limit less
// the one before, so pushes, from 30 to 49, get 20 percent. Records that nest write nothing at
// depth 3, so a call may add no bytes. labels must not be empty, since a branch picks one by
// index.
void RandomActionWriter::OneRecord(ActionAssembler& a, int depth, std::vector<std::string>& labels) {
    uint32_t kind = choices_.Below(100);
    if (kind < 8) {
        NamedUse(a, depth);
    } else if (kind < 30) {
        if (choices_.Chance(85)) {
            a.Code(kKnown.operators[choices_.Below(kKnown.operatorCount)]);
        } else {
            // Any code from 1 to 127, known or not. Zero is left out because it is the end code
            // and would cut the block short.
            a.Code(static_cast<uint8_t>(1 + choices_.Below(0x7F)));
        }
    } else if (kind < 50) {
        std::vector<PushItem> items;
        for (uint32_t n = 1 + choices_.Below(4); n > 0; --n) items.push_back(RandomItem());
        a.Push(items);
    } else if (kind < 55) {
        std::vector<std::string> names;
        for (uint32_t n = choices_.Below(7); n > 0; --n) names.push_back(RandomText());
        a.ConstantPool(names);
    } else if (kind < 59) {
        a.StoreRegister(static_cast<uint8_t>(choices_.Chance(80) ? choices_.Below(6) : choices_.Below(256)));
    } else if (kind < 67) {
        // The label may be placed already, giving a branch back, or not yet, giving one forward.
        // Both resolve, because Records places the remaining labels at the end.
        const std::string& label = labels[choices_.Below(static_cast<uint32_t>(labels.size()))];
        if (choices_.Chance(50)) {
            a.Jump(label);
        } else {
            a.If(label);
        }
    } else if (kind < 70) {
        // Literal offsets: into the middle of records, before the block or past its end.
        int16_t offset = static_cast<int16_t>(choices_.Chance(50) ? static_cast<int32_t>(choices_.Below(64)) - 32
                                                                    : static_cast<int32_t>(choices_.Below(65536)));
        if (choices_.Chance(50)) {
            a.JumpOffset(offset);
        } else {
            a.IfOffset(offset);
        }
    } else if (kind < 73) {
        // Only the outermost code may hold such a loop; deeper levels go straight to the counting
        // loop without drawing the 30 percent choice.
        if (depth == 0 && choices_.Chance(30)) {
            // A loop only a branch out or the time-out ends.
            std::string top = "loop" + std::to_string(labelCounter_++);
            a.Label(top);
            // Half of these loops have a push and a pop as their body, which leaves the stack as
            // it was; the others are a bare jump to itself.
            if (choices_.Chance(50)) a.Push({PushItem::Int(1)}).Code(kActionPop);
            a.Jump(top);
            endlessLoop_ = true;
        } else {
            // A counting loop in a register; the comparison is fused with the branch back.
            uint8_t r = static_cast<uint8_t>(choices_.Below(4));
            std::string top = "count" + std::to_string(labelCounter_++);
            // The counter starts at 0 and is raised before the test, so the body runs at least
            // once. With a limit of 3 the register becomes 1, 2 and 3 and the branch is taken
            // twice; with 0 the first test already ends the loop. No random record is written
            // between the label and the branch, so none there can disturb the counter.
            a.Push({PushItem::Int(0)}).StoreRegister(r).Code(kActionPop).Label(top);
            a.Push({PushItem::Register(r)}).Code(kActionIncrement).StoreRegister(r);
            a.Push({PushItem::Int(static_cast<int32_t>(choices_.Below(300)))}).Code(kActionLess).If(top).Code(kActionPop);
        }
    } else if (kind < 77) {
        if (depth >= 3) return;
        ActionAssembler body = Body(depth);
        // One name in five is empty, three in five come from the shared names and one in five is a
        // random text.
        std::string name = choices_.Chance(20) ? std::string() : choices_.Chance(75) ? Name() : RandomText();
        if (choices_.Chance(50)) {
            std::vector<std::string> params;
            for (uint32_t n = choices_.Below(4); n > 0; --n) params.push_back(RandomText());
            a.DefineFunction(name, params, body);
        } else {
            std::vector<FunctionParam> params;
            for (uint32_t n = choices_.Below(4); n > 0; --n)
                params.push_back({static_cast<uint8_t>(choices_.Below(8)), RandomText()});
            // The byte and the 16-bit value are drawn without regard to params, so they need not
            // agree with the registers the parameters name.
            a.DefineFunction2(name, static_cast<uint8_t>(choices_.Below(256)),
                              static_cast<uint16_t>(choices_.Below(65536)), params, body);
        }
    } else if (kind < 80) {
        if (depth >= 3) return;
        ActionAssembler body = Body(depth);
        if (choices_.Chance(75)) {
            a.With(body);
        } else {
            // A with whose size disagrees with its body.
            a.Record(kActionWith, U16(choices_.Below(65536))).Raw(body.Build(false));
        }
    } else if (kind < 83) {
        if (depth >= 3) return;
        // All three bodies are generated before it is decided which are used, so the draws here do
        // not depend on withCatch and withFinally. Both may be false, which gives a try with
        // neither part.
        ActionAssembler tryBody = Body(depth);
        ActionAssembler catchBody = Body(depth);
        ActionAssembler finallyBody = Body(depth);
        bool withCatch = choices_.Chance(70);
        bool withFinally = choices_.Chance(50);
        if (choices_.Chance(80)) {
            int catchRegister = choices_.Chance(50) ? static_cast<int>(choices_.Below(6)) : -1;
            a.Try(tryBody, withCatch ? &catchBody : nullptr, withFinally ? &finallyBody : nullptr, RandomText(),
                  catchRegister);
        } else {
            // Sizes that need not match the bodies that follow.
            std::vector<uint8_t> payload{static_cast<uint8_t>(choices_.Below(256))};
            // With the flag byte, three 16-bit sizes and the ended text the payload is at least 8
            // bytes long, so it has the shape of a try record and only its values are arbitrary.
            for (int i = 0; i < 3; ++i) {
                std::vector<uint8_t> size = U16(choices_.Below(65536));
                payload.insert(payload.end(), size.begin(), size.end());
            }
            AppendText(payload, RandomText());
            // The bodies are built without an end code, which would otherwise stop the enclosing
            // block at that point.
            a.Record(kActionTry, payload).Raw(tryBody.Build(false)).Raw(catchBody.Build(false));
        }
    } else if (kind < 88) {
        switch (choices_.Below(8)) {
            case 0: a.GotoFrame(static_cast<uint16_t>(choices_.Below(65536))); break;
            case 1: a.GetUrl(RandomText(), RandomText()); break;
            case 2: a.WaitForFrame(static_cast<uint16_t>(choices_.Below(65536)), static_cast<uint8_t>(choices_.Below(256))); break;
            case 3: a.SetTarget(RandomText()); break;
            case 4: a.GotoLabel(RandomText()); break;
            case 5: a.WaitForFrameExpression(static_cast<uint8_t>(choices_.Below(256))); break;
            case 6: a.GetUrlFromStack(static_cast<uint8_t>(choices_.Below(256))); break;
            default:
                a.GotoFrameExpression(static_cast<uint8_t>(choices_.Below(4)),
                                      choices_.Chance(50) ? static_cast<int>(choices_.Below(65536)) : -1);
                break;
        }
    } else if (kind < 92) {
        // Damaged records: a length that disagrees with the payload, or a record cut short.
        std::vector<uint8_t> payload;
        for (uint32_t n = choices_.Below(10); n > 0; --n) payload.push_back(static_cast<uint8_t>(choices_.Below(256)));
        uint8_t code = kKnown.records[choices_.Below(kKnown.recordCount)];
        if (choices_.Chance(60)) {
            a.RecordWithLength(code, static_cast<uint16_t>(choices_.Chance(50) ? choices_.Below(16) : choices_.Below(65536)),
                               payload);
        } else {
            payload.insert(payload.begin(), code);
            // Keeps a prefix of any length from nothing to everything. With 3 payload bytes the
            // code makes 4, and Below(5) keeps 0 to 4 of them; the bytes after the code then stand
            // where a reader expects the length.
            a.Raw(std::vector<uint8_t>(payload.begin(), payload.begin() + choices_.Below(static_cast<uint32_t>(payload.size()) + 1)));
        }
    } else if (kind < 96) {
        // Known and unknown records with arbitrary payloads.
        std::vector<uint8_t> payload;
        for (uint32_t n = choices_.Below(12); n > 0; --n) payload.push_back(static_cast<uint8_t>(choices_.Below(256)));
        uint8_t code = choices_.Chance(70) ? kKnown.records[choices_.Below(kKnown.recordCount)]
                                           : static_cast<uint8_t>(0x80 + choices_.Below(0x80));
        a.Record(code, payload);
    } else {
        // Several values at once for the counted actions (array and object literals, calls).
        a.Push({PushItem::String(RandomText()), PushItem::Int(RandomInt()), PushItem::Int(static_cast<int32_t>(choices_.Below(5)))});
        static constexpr uint8_t kCounted[] = {kActionMakeArray, kActionMakeObject, kActionCallFunction, kActionCallMethod,
                                               kActionNew, kActionNewMethod, kActionDefineLocal, kActionSetVariable,
                                               kActionSetMember, kActionThrow};
        // sizeof gives the number of entries only because each is a single byte.
        a.Code(kCounted[choices_.Below(sizeof kCounted)]);
    }
}

// Writes up to count records and makes sure each label of this body is placed exactly once. Label
// numbers come from a counter that is not reset, so names stay distinct across nested bodies and
// blocks.
void RandomActionWriter::Records(ActionAssembler& a, int count, int depth) {
    // Labels of this body: placed at random records, the ones never placed at its end.
    std::vector<std::string> labels;
    for (uint32_t n = 1 + choices_.Below(3); n > 0; --n) labels.push_back("L" + std::to_string(labelCounter_++));
    std::vector<bool> placed(labels.size(), false);
    // The size is checked before each record, not after, so the last one may carry the code past
    // kMaxBytes; Body tests the final size for that reason.
    for (int i = 0; i < count && a.Size() <= kMaxBytes; ++i) {
        if (choices_.Chance(15)) {
            size_t k = choices_.Below(static_cast<uint32_t>(labels.size()));
            // Drawing a label that is already placed does nothing, as a second position would make
            // its branches ambiguous.
            if (!placed[k]) {
                a.Label(labels[k]);
                placed[k] = true;
            }
        }
        OneRecord(a, depth, labels);
    }
    for (size_t k = 0; k < labels.size(); ++k) {
        if (!placed[k]) a.Label(labels[k]);
    }
}

// The endless-loop flag is cleared for each block, so it must be read before the next call. With
// records at 0 or below the result is just the end code.
std::vector<uint8_t> RandomActionWriter::Block(int records) {
    endlessLoop_ = false;
    ActionAssembler a;
    Records(a, records, 0);
    return a.Build(true);
}

std::vector<uint8_t> MovieOfActionBlocks(int version, const std::vector<std::vector<uint8_t>>& blocks) {
    // A block the caller did not give becomes a lone end code, so the first four places are filled
    // even for an empty list.
    auto block = [&](size_t i) { return i < blocks.size() ? blocks[i] : std::vector<uint8_t>{0}; };
    MovieBuilder sprite;
    sprite.AddTag(kTagActions, block(1));
    sprite.ShowFrame();
    sprite.ShowFrame();
    MovieBuilder movie;
    movie.SetVersion(static_cast<uint8_t>(version));
    // The sprite is defined before the init actions and the placement, which both refer to it by
    // its id 10.
    AddSprite(movie, 10, sprite);
    movie.AddTag(kTagInitActions, TagWriter().U16(10).Bytes(block(2)));
    PlaceDesc place;
    place.depth = 1;
    place.character = 10;
    place.name = "clip";
    place.clipActions = ClipActionsBytes(version, {{0xFFFF, 0, block(3)}});
    AddPlace(movie, place);
    movie.AddTag(kTagActions, block(0));
    movie.ShowFrame();
    // Each block from the fifth on gets its own frame, and a last frame without new actions
    // follows. Six blocks make 1 + 2 + 1 = 4 frames; four or fewer make 2.
    for (size_t i = 4; i < blocks.size(); ++i) {
        movie.AddTag(kTagActions, blocks[i]);
        movie.ShowFrame();
    }
    movie.ShowFrame();
    return movie.Build();
}

}  // namespace tvx::builder
