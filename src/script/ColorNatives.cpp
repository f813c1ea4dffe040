// Native class 700: Color reads and writes the colour transform of the clip its target member names.
#include "core/MemoryHeap.h"
#include "core/FloatMath.h"
#include "net/SecurityContext.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/Timeline.h"
#include "script/ClipObject.h"
#include "script/NativeBinding.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

// The clip a Color object stands for; null without a target member or a clip at its path, and for the
// settings movies' clips unless their own code asks.
DisplayObject* ColorTarget(NativeCall* call) {
    CorePlayer* player = call->player;
    ScriptObject* self = call->thisValue.Resolved().GetObjectPointer();
    if (self == nullptr) return nullptr;
    ScriptValue name;
    player->InternName(&name, "target");
    ScriptProperty* p = self->FindPropertyByRule(name);
    // An undefined target ends here, before the conversion to text, so it is not looked up as a
    // path.
    if (p == nullptr || p->value.Resolved().IsUndefined()) return nullptr;
    char* path = player->ValueToString(p->value);
    if (path == nullptr) return nullptr;
    // The lookup starts from the timeline the native was called on, not from the Color object. The
    // path text is freed right after it, ahead of the returns below, so that none of them leaks
    // it.
    Timeline* clip = player->FindTargetChecked(static_cast<Timeline*>(call->target), path, 0);
    FreeMemory(path);
    if (clip == nullptr || clip->owner == nullptr) return nullptr;
    ScriptObject* root = clip->GetRootObject();
    SecurityContext* owner = root != nullptr ? root->GetSecurityContext() : nullptr;
    // Contexts are compared by identity: being privileged is not enough, the running code must be
    // in the very context that owns the clip.
    if (owner != nullptr && owner->IsPrivileged() && player->currentContext != owner) return nullptr;
    return clip->owner;
}

// The way both setters write to the clip. It takes its own copy of the record and updates the
// flags on it first, so the clip receives numbers and flags that agree.
void Store(DisplayObject* d, ColorTransformRecord cx) {
    cx.UpdateFlags();
    d->SetColorTransform(cx);
    d->Invalidate();
    d->flags |= DisplayObject::kTransformByScript;
}

// The own member of t named by the channel letter and the suffix ("ra", "gb", ...); null when absent.
ScriptProperty* ChannelMember(ScriptObject* t, char channel, char suffix) {
    char text[3] = {channel, suffix, 0};
    return t->GetMemberByName(text);
}

// Starts from the clip's present transform, so a channel member missing from the argument keeps
// its value. Without an object argument it returns before Store, and the clip is neither changed
// nor marked as transformed by script.
void SetTransform(NativeCall* call, DisplayObject* d) {
    CorePlayer* player = call->player;
    ScriptObject* t = call->argc > 0 ? player->ValueToObject(call->args[0]) : nullptr;
    if (t == nullptr) return;
    ColorTransformRecord cx = d->props->colorTransform;
    struct Channel {
        char letter;
        int16_t* multiplier;
        int16_t* adder;
    };
    // The pointers lead into the local copy cx, so nothing reaches the clip until Store has the
    // complete record.
    const Channel channels[] = {{'r', &cx.redMultiplier, &cx.redAdder},
                                {'g', &cx.greenMultiplier, &cx.greenAdder},
                                {'b', &cx.blueMultiplier, &cx.blueAdder},
                                {'a', &cx.alphaMultiplier, &cx.alphaAdder}};
    // Stored as 16-bit words: larger values wrap rather than clamp.
    for (const Channel& c : channels) {
        if (ScriptProperty* m = ChannelMember(t, c.letter, 'a')) {
            // Percent becomes 256ths: 100 gives 256 and 50 gives 128. The fraction is cut off, so
            // 33 gives 84.48, stored as 84, which getTransform reports as 32.8125.
            double percent = ScriptValue::ToNumber(m->value, 0, player);
            *c.multiplier = static_cast<int16_t>(static_cast<uint16_t>(TruncateDoubleToInt(percent * 2.56)));
        }
        if (ScriptProperty* b = ChannelMember(t, c.letter, 'b'))
            *c.adder = static_cast<int16_t>(static_cast<uint16_t>(ScriptValue::ToInteger(b->value)));
    }
    Store(d, cx);
}

void GetTransform(NativeCall* call, DisplayObject* d) {
    CorePlayer* player = call->player;
    const ColorTransformRecord& cx = d->props->colorTransform;
    call->result.ReplaceWithNewObject(player);
    ScriptObject* o = call->result.GetObjectPointer();
    if (o == nullptr) return;
    player->AttachClassByName(o, "Object", false);
    // The inverse of the 2.56 in SetTransform: a multiplier of 256 reads back as 100 and one of
    // 128 as 50. Adders are reported as stored.
    const double kPercent = 0.390625;  // 100 / 256
    o->SetNumberMember("ra", cx.redMultiplier * kPercent);
    o->SetNumberMember("rb", cx.redAdder);
    o->SetNumberMember("ga", cx.greenMultiplier * kPercent);
    o->SetNumberMember("gb", cx.greenAdder);
    o->SetNumberMember("ba", cx.blueMultiplier * kPercent);
    o->SetNumberMember("bb", cx.blueAdder);
    o->SetNumberMember("aa", cx.alphaMultiplier * kPercent);
    o->SetNumberMember("ab", cx.alphaAdder);
}

}  // namespace

void NativeColor(NativeCall* call) {
    // Rejects other indexes here because the switch below sends whatever is not 0, 1 or 2 to
    // GetTransform. On this return, as when no clip is found, call->result stays as the caller set
    // it.
    if (call->methodIndex < 0 || call->methodIndex > 3) return;
    DisplayObject* d = ColorTarget(call);
    if (d == nullptr) return;
    switch (call->methodIndex) {
        case 0: {  // setRGB(0xRRGGBB): the multipliers go to 0, alpha stays
            if (call->argc < 1) return;
            int32_t v = ScriptValue::ToInteger(call->args[0]);
            ColorTransformRecord cx = d->props->colorTransform;
            // With the multipliers at 0 only the adders give the colour: 0x336699 stores 51, 102
            // and 153.
            cx.redMultiplier = cx.greenMultiplier = cx.blueMultiplier = 0;
            cx.redAdder = static_cast<int16_t>((v >> 16) & 0xFF);
            cx.greenAdder = static_cast<int16_t>((v >> 8) & 0xFF);
            cx.blueAdder = static_cast<int16_t>(v & 0xFF);
            Store(d, cx);
            return;
        }
        case 1:
            SetTransform(call, d);
            return;
        case 2: {  // getRGB: the signed adders, unmasked
            const ColorTransformRecord& cx = d->props->colorTransform;
            // After setRGB(0x336699) this gives 3368601, the same number. A negative adder from
            // setTransform extends its sign over the channels above it: red 0, green -1 and blue 5
            // give 0xFFFFFF05, read as -251.
            uint32_t rgb = static_cast<uint32_t>(static_cast<int32_t>(cx.redAdder)) << 16 |
                           static_cast<uint32_t>(static_cast<int32_t>(cx.greenAdder)) << 8 |
                           static_cast<uint32_t>(static_cast<int32_t>(cx.blueAdder));
            call->result.ReplaceWithNumber(static_cast<double>(static_cast<int32_t>(rgb)), call->player);
            return;
        }
        default:
            GetTransform(call, d);
            return;
    }
}

}  // namespace tvx
