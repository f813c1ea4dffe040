// What the player says it can do: the query string servers receive, and the members of
// System.capabilities (native class 11, called once by the class-definition movie).
#include "core/CharBuffer.h"
#include "host/PlatformContext.h"
#include "host/PlatformPlayer.h"
#include "player/CorePlayer.h"
#include "player/MovieStream.h"
#include "script/NativeBinding.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

// Everything but the last three fields keeps its default here, because MakeRecord overwrites only
// the administrator's switches. The string and the script object are both filled from this record,
// so a default changed here reaches both.
struct CapabilitiesRecord {
    const char* version = CorePlayer::kVersionString;
    bool hasAudio = true;
    bool hasStreamingAudio = true;
    bool hasStreamingVideo = true;
    bool hasEmbeddedVideo = true;
    bool hasMP3 = true;
    bool hasAudioEncoder = true;
    bool hasVideoEncoder = true;
    bool hasAccessibility = false;
    bool hasPrinting = true;
    bool hasScreenPlayback = true;
    bool hasScreenBroadcast = false;
    bool isDebugger = false;
    const char* playerType = "StandAlone";
    // The administrator's values as set (0 when there is no host or no file).
    int32_t avHardwareDisable = 0;
    int32_t localFileReadDisable = 0;
    int32_t windowlessDisable = 0;
};

// Reads the host's settings anew on each call and returns a copy, so a record never follows later
// changes. With no host the three switches stay 0.
CapabilitiesRecord MakeRecord(CorePlayer* player) {
    CapabilitiesRecord r;
    if (PlatformContext* host = player->Host()) {
        r.avHardwareDisable = host->admin.avHardwareDisable;
        r.localFileReadDisable = host->admin.localFileReadDisable;
        r.windowlessDisable = host->admin.windowlessDisable;
    }
    return r;
}

// Without a root level the version falls back to 8.
int32_t LevelZeroVersion(CorePlayer* player) {
    return player->rootLevel != nullptr ? player->rootLevel->GetOwnVersion() : 8;
}

// Spaces as %20 and, when asked, commas as %2C.
void AppendEscaped(CharBuffer* out, const char* text, bool commas) {
    // Only these characters are replaced; anything else, '&' and '%' included, passes through as
    // it is. "A 1,2" becomes "A%201%2C2" with commas set and "A%201,2" without.
    for (const char* p = text; *p != 0; ++p) {
        if (*p == ' ') {
            out->AppendText("%20");
        } else if (*p == ',' && commas) {
            out->AppendText("%2C");
        } else {
            out->AppendChar(*p);
        }
    }
}

void BuildCapabilitiesString(const CapabilitiesRecord& r, CorePlayer* player, CharBuffer* out) {
    out->Clear();
    // The arguments must stay in the order of the keys. The text ends in "V=" so that the version
    // appended next becomes its value.
    out->AppendFormatArgs("A=%b&SA=%b&SV=%b&EV=%b&MP3=%b&AE=%b&VE=%b&ACC=%b&PR=%b&SP=%b&SB=%b&DEB=%b&V=",
                          r.hasAudio, r.hasStreamingAudio, r.hasStreamingVideo, r.hasEmbeddedVideo, r.hasMP3,
                          r.hasAudioEncoder, r.hasVideoEncoder, r.hasAccessibility, r.hasPrinting,
                          r.hasScreenPlayback, r.hasScreenBroadcast, r.isDebugger);
    AppendEscaped(out, r.version, true);
    CharBuffer platform;
    // The platform part goes into its own buffer first so that its spaces can be escaped too.
    // Nothing is put between it and the version here.
    AppendPlatformCapabilities(&platform, LevelZeroVersion(player), player);
    // AppendEscaped reads through its pointer at once, so a buffer with no data is passed as an
    // empty string.
    AppendEscaped(out, platform.Data() != nullptr ? platform.Data() : "", false);
    // The string reports the first two switches only when set to exactly 1, the object whenever set.
    out->AppendFormatArgs("&PT=%s&AVD=%b&LFD=%b&WD=%b", r.playerType, r.avHardwareDisable == 1,
                          r.localFileReadDisable == 1, r.windowlessDisable != 0);
}

void SetCapabilitiesMembers(const CapabilitiesRecord& r, CorePlayer* player, ScriptObject* o) {
    o->SetStringMemberByName("serverString", player->CapabilitiesString());
    o->SetStringMemberByName("version", r.version);
    const std::pair<const char*, bool> flags[] = {
        {"hasAudio", r.hasAudio},
        {"hasStreamingAudio", r.hasStreamingAudio},
        {"hasStreamingVideo", r.hasStreamingVideo},
        {"hasEmbeddedVideo", r.hasEmbeddedVideo},
        {"hasMP3", r.hasMP3},
        {"hasAudioEncoder", r.hasAudioEncoder},
        {"hasVideoEncoder", r.hasVideoEncoder},
        {"hasAccessibility", r.hasAccessibility},
        {"hasPrinting", r.hasPrinting},
        {"hasScreenPlayback", r.hasScreenPlayback},
        {"hasScreenBroadcast", r.hasScreenBroadcast},
        {"isDebugger", r.isDebugger},
    };
    // The names in the table are the ones scripts read, so renaming one changes what movies see.
    for (auto [name, value] : flags) o->SetBoolMember(name, value ? 1 : 0);
    o->SetStringMemberByName("playerType", r.playerType);
    // A stored 2 gives true here, while the string's AVD, which tests for exactly 1, is false.
    o->SetBoolMember("avHardwareDisable", r.avHardwareDisable != 0);
    o->SetBoolMember("localFileReadDisable", r.localFileReadDisable != 0);
    o->SetBoolMember("windowlessDisable", r.windowlessDisable != 0);
}

}  // namespace

// The builder clears the buffer first, so repeated calls replace the text instead of adding to it.
void CorePlayer::UpdateCapabilitiesString() {
    BuildCapabilitiesString(MakeRecord(this), this, &capabilitiesString);
}

void NativeCapabilities(NativeCall* call) {
    if (call->methodIndex != 0) return;
    ScriptObject* o = call->thisValue.Resolved().GetObjectPointer();
    // A call whose this value holds no object does nothing.
    if (o == nullptr) return;
    CorePlayer* player = call->player;
    SetCapabilitiesMembers(MakeRecord(player), player, o);
    // Gets the same level-zero version as the platform part of the string.
    FillCapabilities(player, o, LevelZeroVersion(player));
}

}  // namespace tvx
