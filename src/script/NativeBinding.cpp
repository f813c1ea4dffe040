#include "script/NativeBinding.h"


#include <cstring>
#include <vector>

#include "core/CharBuffer.h"
#include "core/MemoryHeap.h"
#include "core/ScriptString.h"
#include "player/CorePlayer.h"
#include "remote/CameraList.h"
#include "remote/MicrophoneList.h"
#include "remote/NetConnection.h"
#include "remote/NetStream.h"
#include "script/ClassMovieTexts.h"
#include "script/ExternalInterface.h"
#include "script/MovieClipNatives.h"
#include "script/ScriptObject.h"
#include "script/SoundObject.h"
#include "script/StageNatives.h"
#include "script/TransformNatives.h"
#include "text/StyleSheet.h"
#include "text/TextRenderSettings.h"
#include "text/TextSnapshot.h"

namespace tvx {

void NativeUndefined(NativeCall*) {}

namespace {

// Ids are unique except 2150 and 2151, which name one dispatcher. Classes whose subsystem is not built
// yet are bound to NativeUndefined, so every binding of the class-definition movie completes; the
// issue that builds a class replaces its entry here.
constexpr NativeClassEntry kNativeClasses[] = {
    {1, NativeSetPropFlags},
    {2, NativeConstructorTest},
    {3, NativeConversions},
    {4, NativeSetNative},
    {5, NativeMouse},
    {9, NativeUpdateAfterEvent},
    {11, NativeCapabilities},
    {12, NativeSystemSecurity},
    {13, NativeIme},
    {14, NativeExternalInterface},
    {100, NativeGlobalFunctions},
    {101, NativeObject},
    {102, NativeAsciiCase},
    {103, NativeDate},
    {104, NativeTextField},
    {105, NativeButton},
    {106, NativeNumber},
    {107, NativeBoolean},
    {110, NativeTextFormat},
    {111, NativePrintJob},
    {112, NativeMovieClipLoader},
    {113, NativeStyleSheet},
    {200, NativeMath},
    {250, DispatchIntervalFunctions},
    {251, NativeString},
    {252, NativeArray},
    {253, NativeXml},
    {300, DispatchXmlTokenRecords},
    {301, DispatchLoadAndSend},
    {400, NativeXmlSocket},
    {500, NativeSound},
    {600, NativeSelection},
    {666, NativeStage},
    {667, NativeVideo},
    {700, NativeColor},
    {800, NativeKey},
    {900, NativeMovieClip},
    {901, NativeMovieClipDrawing},
    {1066, NativeSetClipboard},
    {1067, NativeTextSnapshot},
    {1100, NativeBitmapData},
    {1101, NativeDropShadowFilter},
    {1102, NativeBlurFilter},
    {1103, NativeGlowFilter},
    {1105, NativeColorTransform},
    {1106, NativeTransform},
    {1107, NativeBevelFilter},
    {1108, NativeGradientFilter},
    {1109, NativeConvolutionFilter},
    {1110, NativeColorMatrixFilter},
    {1111, NativeDisplacementMapFilter},
    {1112, NativeBitmapFilter},
    {1999, NativeAccessibility},
    {2100, NetConnection::Native},
    {2101, NetStream::Native},
    {2102, NativeCamera},
    {2104, NativeMicrophone},
    {2106, NativeSharedObject},
    {2107, NativeSystemSettings},
    {2150, TextRenderer::Dispatch},
    {2151, TextRenderer::Dispatch},
    {2198, NativeRemoteLsoUsage},
    {2200, NativeLocalConnection},
    {2201, NativeProduct},
    {2204, NativeFileReference},
    {2205, NativeFileReferenceList},
    {2341, NativeLocalTcp},
};

}  // namespace

const NativeClassEntry* NativeClassTable(int* count) {
    *count = static_cast<int>(sizeof kNativeClasses / sizeof kNativeClasses[0]);
    return kNativeClasses;
}

NativeDispatcher FindNativeDispatcher(uint32_t id) {
    for (const NativeClassEntry& e : kNativeClasses)
        if (e.id == id) return e.dispatcher;
    // Ids the table does not hold (1021, 2202 and any a movie invents) still give a callable function.
    return NativeUndefined;
}

uint32_t VersionDigitAttribute(char c) {
    switch (c) {
        case '6': return kVisibleFrom6;
        case '7': return kVisibleFrom7;
        case '8': return kVisibleFrom8;
        default: return 0;
    }
}

void CorePlayer::InheritFromClass(ScriptObject* object, const char* className, uint32_t attributes) {
    ScriptObject* global = GetGlobalObject();
    if (global == nullptr || object == nullptr) return;
    ScriptValue name;
    ClassNameValue(&name, className);
    ScriptProperty* c = global->FindPropertyByRule(name);
    ScriptObject* cls = c != nullptr ? c->value.Resolved().GetObjectPointer() : nullptr;
    ScriptProperty* proto = cls != nullptr ? cls->FindPropertyByRule(Names().Standard().prototype) : nullptr;
    if (proto == nullptr || proto->value.Resolved().GetObjectPointer() == object) return;
    const ScriptValue protoValue(proto->value.ResolvedWord());
    // Every native function the boot binds is new here: its one member is stored without SetMember's walk.
    if (scriptFastPaths && object->StoreProtoOfNew(this, protoValue, kDontEnum | kDontDelete | attributes)) return;
    object->SetProto(protoValue, kDontEnum | kDontDelete | attributes);
}

ScriptObject* CorePlayer::MakeNativeFunction(uint32_t id, int32_t index, bool constructor, ScriptValue* out) {
    ScriptObject* f = CreateScriptObject(constructor ? 1 : 0);
    if (f == nullptr) return nullptr;
    f->SetNativeHandler(FindNativeDispatcher(id));
    f->SetNativeData(static_cast<uint32_t>(index));
    // call and apply reach natives as they reach script functions (Array.prototype.push.apply(...)).
    InheritFromClass(f, "Function", kVisibleFrom6);
    if (constructor) {
        // The local holds a counted reference while the member takes its own.
        // Instances reach Object.prototype's methods (valueOf, hasOwnProperty...) through it.
        ScriptValue proto;
        proto.ReplaceWithNewObject(this);
        InheritFromClass(proto.GetObjectPointer(), "Object", 0);
        f->SetMember(Names().Standard().prototype, proto, 0);
        proto.Clear();
    }
    out->ReplaceWithObject(f);
    return f;
}

void NativeBindingFunctions(NativeCall* call) {
    if (call->argc < 2) return;
    int32_t id = ScriptValue::ToInteger(call->args[0]);
    int32_t index = ScriptValue::ToInteger(call->args[1]);
    call->player->MakeNativeFunction(static_cast<uint32_t>(id), index, call->methodIndex == 1, &call->result);
}

namespace {

// Calls fn(name, attribute, k) for each comma-separated name of the list; a leading 6, 7 or 8 is the
// version digit and not part of the name.
template <typename Fn>
void ForEachListedName(CorePlayer* player, ScriptValue list, Fn fn) {
    // The boot's lists are texts of the class movie, kept by the player: split and interned at its first
    // boot only (the kept list is never changed, so the reference stays good while fn runs).
    const ScriptValue plain(list.ResolvedWord());
    ClassMovieTexts* kept = player->scriptFastPaths && plain.Tag() == ScriptValue::kTagString ? player->classMovieTexts
                                                                                               : nullptr;
    if (kept != nullptr && (plain.GetStringPointer() == nullptr || !plain.GetStringPointer()->classMovieText))
        kept = nullptr;
    const int version = player->LookupVersion();
    if (kept != nullptr) {
        if (const auto* names = kept->ListOf(plain.word, version)) {
            for (const ClassMovieTexts::ListedName& n : *names) fn(ScriptValue(n.name), n.attribute, n.k);
            return;
        }
    }
    std::vector<ClassMovieTexts::ListedName> listed;
    char* text = player->ValueToString(list);
    if (text == nullptr) return;
    int32_t k = 0;
    for (char* p = text;; ++k) {
        char* end = std::strchr(p, ',');
        if (end != nullptr) *end = 0;
        uint32_t attribute = VersionDigitAttribute(*p);
        const char* name = attribute != 0 ? p + 1 : p;
        if (*name != 0) {
            ScriptValue n;
            player->InternName(&n, name);
            if (kept != nullptr) {
                kept->RootName(n.word);
                listed.push_back({n.word, attribute, k});
            }
            fn(n, attribute, k);
        }
        if (end == nullptr) break;
        p = end + 1;
    }
    FreeMemory(text);
    if (kept != nullptr) kept->KeepList(plain.word, version, std::move(listed));
}

}  // namespace

void NativeSetNative(NativeCall* call) {
    if (call->argc < 3) return;
    CorePlayer* player = call->player;
    ScriptObject* object = player->ValueToObject(call->args[0]);
    if (object == nullptr) return;
    uint32_t id = static_cast<uint32_t>(ScriptValue::ToInteger(call->args[1]));
    int32_t start = call->argc > 3 ? ScriptValue::ToInteger(call->args[3]) : 0;
    bool accessor = call->methodIndex == 1;
    if (call->methodIndex != 0 && !accessor) return;
    ForEachListedName(player, call->args[2], [&](ScriptValue name, uint32_t attribute, int32_t k) {
        if (accessor) {
            AddNativeAccessor(object, name, FindNativeDispatcher(id), start + 2 * k, start + 2 * k + 1, attribute);
            return;
        }
        ScriptValue f;
        // Names are new to the object as a rule: appended without SetMember's walk (AppendMember takes
        // SetMember's way itself for a name already there, a setter above, a clip or a watch).
        if (player->MakeNativeFunction(id, start + k, false, &f) != nullptr) {
            if (player->scriptFastPaths) {
                object->AppendMember(name, f, attribute);
            } else {
                object->SetMember(name, f, attribute);
            }
        }
        f.Clear();
    });
}

void NativeSetPropFlags(NativeCall* call) {
    if (call->argc < 3) return;
    CorePlayer* player = call->player;
    ScriptObject* object = player->ValueToObject(call->args[0]);
    if (object == nullptr) return;
    uint32_t set = static_cast<uint32_t>(ScriptValue::ToInteger(call->args[2])) & 0xffff;
    uint32_t clear = call->argc > 3 ? static_cast<uint32_t>(ScriptValue::ToInteger(call->args[3])) & 0xffff : 0;
    if (set == 0 && clear == 0) {
        object->SetLength(0, true);
        return;
    }
    auto apply = [&](ScriptProperty* p) {
        p->ClearFlags(clear);
        p->SetFlags(set);
    };
    if (call->args[1].IsNull()) {
        object->SettleArguments();
        for (uint32_t i = 0; i < object->used; ++i) {
            ScriptProperty* p = object->table.get() + i;
            if (p->IsLive()) apply(p);
        }
        return;
    }
    char* text = player->ValueToString(call->args[1]);
    if (text == nullptr) return;
    for (char* p = text;;) {
        char* end = std::strchr(p, ',');
        if (end != nullptr) *end = 0;
        if (ScriptProperty* e = object->GetMemberByName(p)) apply(e);
        if (end == nullptr) break;
        p = end + 1;
    }
    FreeMemory(text);
}

}  // namespace tvx
