// The platform layer of the player between the core and the window player, and the system queries the
// program answers about itself: the system family, the operating-system and language names, and the
// platform part of the capabilities that movies and servers see.
#pragma once
#include <cstdint>

#include "sys/SystemInfo.h"
#include "player/CorePlayer.h"

namespace tvx {

class CharBuffer;
class ScriptObject;

class PlatformPlayer : public CorePlayer {
public:
    explicit PlatformPlayer(PlatformContext* host = nullptr) : CorePlayer(host) {}

    // The security warning runs on its own thread instead of as a modal question on the calling one.
    bool securityDialogThreaded = false;
    // Stand-in: the security warning dialog is not built (there is no dialog layer yet); no answer is
    // given, so nothing is stored.
    int32_t ShowSecurityDialog(const char* /*path*/, const char* /*other*/, int32_t /*otherIsLocal*/) override {
        return 0;
    }
    // This desktop layer has no file or folder chooser (SDL2 offers none, and no dialog toolkit is among
    // the player's libraries): both answer as a chooser the user cancelled, with nothing chosen.
    void ChooseLocalFileHook(ScriptValue* out, int32_t /*mode*/, const char* /*startPath*/) override { out->Clear(); }
    void BrowseForFolder(ScriptValue* out, const char* /*startPath*/) override { out->Clear(); }
};

// The system has the wide-character calls (always here).
bool IsWindowsNT();
// The operating system's name as capabilities report it: the running system's name and release.
const char* GetOsName();
// The name of a release of the system the format was made for: "Windows XP", "Windows 2000",
// "Windows NT", "Windows 98/ME", "Windows 95", or "Windows".
const char* OsNameOf(const OsVersion& version);
// The code of a language id (primary language in the low 10 bits); "xu" for unlisted languages.
const char* GetLanguageCode(uint32_t languageId);
// The language the capabilities report; null when the system gives no language.
const char* GetCapabilitiesLanguageCode(int32_t movieVersion);
// The language of the settings and help pages: one of the nine they exist in, else "en".
const char* GetUiLanguageCode();
// "hasIME": the user's language is written with an input method (Chinese, Japanese, Korean).
bool SystemHasInputMethod();
// The platform properties of System.capabilities, set on the object in their order.
void FillCapabilities(CorePlayer* player, ScriptObject* capabilities, int32_t movieVersion);
// The platform part of the capabilities query string; the buffer is emptied first. The screen is the one
// the player's window is on (the desktop's first without a player or a window).
void AppendPlatformCapabilities(CharBuffer* out, int32_t movieVersion, CorePlayer* player = nullptr);
// The screen size the capabilities report for the player.
void GetPlayerScreenSize(CorePlayer* player, int32_t* width, int32_t* height);
// An empty operation several host hooks share.
void DoNothing();

}  // namespace tvx
