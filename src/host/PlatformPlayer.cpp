/*
 * Answers what the program is asked about its system: operating-system name, language codes, input
 * method and screen size. The language answers start from the user's default language id, which
 * GetLanguageCode turns into a short code. The capabilities go out in two forms, as members of a
 * script object and as a query string, and both take their values from the same helpers, so a
 * change in a helper reaches both.
 */
#include "host/PlatformPlayer.h"

#include "core/CharBuffer.h"
#include "host/WindowPlayer.h"
#include "sys/SystemInfo.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

constexpr const char* kManufacturer = "Brambletun Windows";

}  // namespace

bool IsWindowsNT() { return GetOsVersion().platformId >= 2; }

// The table below names the releases of the system the format was made for; this build runs on another and
// names it as its kernel does.
const char* GetOsName() { return GetSystemName(); }

// The family is tested before the version: family 2 or above with version 5.1 gives "Windows XP",
// while 5.2 or 6.0 matches no line and falls through to plain "Windows". In family 1 the minor
// number alone decides.
const char* OsNameOf(const OsVersion& v) {
    if (v.platformId >= 2) {
        if (v.major == 5 && v.minor == 1) return "Windows XP";
        if (v.major == 5 && v.minor == 0) return "Windows 2000";
        if (v.major == 4) return "Windows NT";
    } else if (v.platformId == 1) {
        return v.minor > 0 ? "Windows 98/ME" : "Windows 95";
    }
    return "Windows";
}

const char* GetLanguageCode(uint32_t languageId) {
    uint32_t primary = languageId & 0x3FF;
    uint32_t sub = (languageId >> 10) & 0x3F;
    switch (primary) {
        // The bits above the low ten choose the script: 0x0404 splits into primary 4 and sub 1 and
        // gives "zh-TW", while 0x0804 has sub 2 and gives "zh-CN".
        case 4: return (sub == 1 || sub == 3 || sub == 5) ? "zh-TW" : "zh-CN";
        case 5: return "cs";
        case 6: return "da";
        case 7: return "de";
        case 9: return "en";
        case 10: return "es";
        case 11: return "fi";
        case 12: return "fr";
        case 14: return "hu";
        case 16: return "it";
        case 17: return "ja";
        case 18: return "ko";
        case 19: return "nl";
        case 20: return "no";
        case 21: return "pl";
        case 22: return "pt";
        case 25: return "ru";
        case 29: return "sv";
        case 31: return "tr";
        default: return "xu";
    }
}

const char* GetCapabilitiesLanguageCode(int32_t /*movieVersion*/) {
    // The user's language and the user-interface language are one setting here, so the movie's version
    // (which chose between them) makes no difference.
    uint16_t id = UserDefaultLanguageId();
    // Id 0 must be caught here, because GetLanguageCode would turn it into "xu" and hide that no
    // language is set.
    return id ? GetLanguageCode(id) : nullptr;
}

const char* GetUiLanguageCode() {
    static const char* const kPageLanguages[] = {"en", "es", "de", "fr", "it", "ja", "ko", "zh-TW", "zh-CN"};
    uint16_t id = UserDefaultLanguageId();
    // No language at all reads as English, like every language without pages.
    if (id == 0) return "en";
    const char* code = GetLanguageCode(id);
    for (const char* page : kPageLanguages) {
        if (code == page) return page;
    }
    return "en";
}

bool SystemHasInputMethod() {
    uint32_t primary = UserDefaultLanguageId() & 0x3FF;
    // These are the primary numbers GetLanguageCode maps to the Chinese codes, "ja" and "ko"; an
    // id of 0 gives false.
    return primary == 4 || primary == 17 || primary == 18;
}

void GetPlayerScreenSize(CorePlayer* player, int32_t* width, int32_t* height) {
    WindowPlayer* host = player ? player->GetHostWindow() : nullptr;
    SystemWindow* window = host ? host->Window() : nullptr;
    // A missing player, host or window, or a window that cannot tell its screen's size, ends in
    // the general query below.
    if (window && window->GetScreenSize(width, height)) return;
    GetScreenSize(width, height);
}

void FillCapabilities(CorePlayer* player, ScriptObject* capabilities, int32_t movieVersion) {
    if (!capabilities) return;
    int32_t width, height;
    GetPlayerScreenSize(player, &width, &height);
    capabilities->SetStringMemberByName("manufacturer", kManufacturer);
    capabilities->SetNumberMember("screenResolutionX", width);
    capabilities->SetNumberMember("screenResolutionY", height);
    capabilities->SetNumberMember("screenDPI", 72);
    capabilities->SetStringMemberByName("screenColor", "color");
    capabilities->SetNumberMember("pixelAspectRatio", 1);
    capabilities->SetStringMemberByName("os", GetOsName());
    const char* language = GetCapabilitiesLanguageCode(movieVersion);
    // Without a language the member is not set at all, whereas the query string keeps its "&L="
    // with nothing after it.
    if (language) capabilities->SetStringMemberByName("language", language);
    capabilities->SetBoolMember("hasIME", SystemHasInputMethod() ? 1 : 0);
}

void AppendPlatformCapabilities(CharBuffer* out, int32_t movieVersion, CorePlayer* player) {
    int32_t width, height;
    GetPlayerScreenSize(player, &width, &height);
    const char* language = GetCapabilitiesLanguageCode(movieVersion);
    out->Clear();
    out->AppendFormatArgs("&M=%s&R=%dx%d&DP=%d&COL=%s&AR=%s&OS=%s&L=%s&IME=%b", kManufacturer, width, height, 72,
                          "color", "1.0", GetOsName(), language ? language : "", SystemHasInputMethod() ? 1 : 0);
}

void DoNothing() {}

}  // namespace tvx
