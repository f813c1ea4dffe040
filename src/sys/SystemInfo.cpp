/*
 * Gathers facts about the machine and its user from SDL, the locale variables, the kernel and
 * /proc. Where a source gives no answer, the caller gets a neutral value such as 0 or an empty
 * string, or false for the executable's path. The system name is built once and kept, while the
 * language, host name and processor clock are looked up on each call.
 */
#include "sys/SystemInfo.h"

#include "sys/SdlFunctions.h"

#include <sys/utsname.h>

#include <string>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <cstring>

namespace tvx {

void GetScreenSize(int32_t* width, int32_t* height) {
    *width = *height = 0;
    // SDL not even opened has no screen to ask about either.
    if (!OpenSdl() || !SDL_WasInit(SDL_INIT_VIDEO)) return;
    SDL_DisplayMode mode;
    // Display 0 is asked; on failure both sizes keep the 0 set at the start.
    if (SDL_GetDesktopDisplayMode(0, &mode) != 0) return;
    *width = mode.w;
    *height = mode.h;
}

uint16_t LanguageIdFromLocale(const char* locale) {
    if (!locale || !*locale) return 0;
    struct Language {
        const char* code;
        uint16_t primary;
    };
    static const Language kLanguages[] = {
        {"zh", 4},  {"cs", 5},  {"da", 6},  {"de", 7},  {"el", 8},  {"en", 9},  {"es", 10}, {"fi", 11},
        {"fr", 12}, {"he", 13}, {"hu", 14}, {"is", 15}, {"it", 16}, {"ja", 17}, {"ko", 18}, {"nl", 19},
        {"nb", 20}, {"nn", 20}, {"no", 20}, {"pl", 21}, {"pt", 22}, {"ro", 24}, {"ru", 25}, {"hr", 26},
        {"sk", 27}, {"sq", 28}, {"sv", 29}, {"th", 30}, {"tr", 31},
    };
    char language[4] = {};
    size_t n = 0;
    // Up to three letters are taken, so that "fil_PH" gives "fil" and matches nothing instead of
    // being cut to "fi".
    while (n < 3 && locale[n] >= 'a' && locale[n] <= 'z') {
        language[n] = locale[n];
        ++n;
    }
    // "C" and "POSIX" end here with no lower-case letter read, and "english" because a fourth
    // letter follows the third.
    if (n < 2 || (locale[n] && locale[n] != '_' && locale[n] != '.' && locale[n] != '@')) return 0;
    uint16_t primary = 0;
    for (const Language& l : kLanguages) {
        if (std::strcmp(l.code, language) == 0) primary = l.primary;
    }
    if (primary == 0) return 0;
    // Sublanguage: the region where the platform's numbering distinguishes one; 1 otherwise.
    const char* region = locale[n] == '_' ? locale + n + 1 : "";
    uint16_t sub = 1;
    if (primary == 4) {
        if (std::strncmp(region, "TW", 2) == 0) sub = 1;
        else if (std::strncmp(region, "HK", 2) == 0) sub = 3;
        else if (std::strncmp(region, "SG", 2) == 0) sub = 4;
        else if (std::strncmp(region, "MO", 2) == 0) sub = 5;
        else sub = 2;  // mainland China and no region: simplified
    }
    // "de_DE.UTF-8" gives 1 << 10 | 7 = 1031, and "zh_CN" gives 2 << 10 | 4 = 2052.
    return static_cast<uint16_t>(sub << 10 | primary);
}

uint16_t UserDefaultLanguageId() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // The first variable that is not empty decides, even when it yields 0: LC_ALL=C hides a
        // LANG of de_DE.
        if (value && *value) return LanguageIdFromLocale(value);
    }
    return 0;
}

OsVersion GetOsVersion() {
    // The kernel's version means nothing in the other system's numbering (a 5.1 kernel is no particular
    // release of it), so none is given: the family with wide-character calls, version 0.
    return OsVersion();
}

const char* GetSystemName() {
    // Being static, the string outlives the call, so the returned pointer stays valid.
    static const std::string name = [] {
        struct utsname u;
        if (uname(&u) != 0 || u.sysname[0] == 0) return std::string("Linux");
        return u.release[0] != 0 ? std::string(u.sysname) + " " + u.release : std::string(u.sysname);
    }();
    return name.c_str();
}

std::string GetMachineName() {
    // Asked each time: the name may change while the program runs.
    char name[256] = {};
    // The last byte is held back and stays zero, which ends the name even if it was cut to fit.
    if (gethostname(name, sizeof name - 1) != 0) return std::string();
    return name;
}

uint32_t ParseCpuClockMhz(const char* text) {
    for (const char* line = text; line && *line;) {
        if (std::strncmp(line, "cpu MHz", 7) == 0) {
            const char* colon = std::strchr(line, ':');
            const char* end = std::strchr(line, '\n');
            // strchr searches past the line's end, so a colon found beyond it belongs to a later
            // line and is not used.
            if (colon && (!end || colon < end)) {
                double mhz = std::strtod(colon + 1, nullptr);
                // Rounds to the nearest MHz, 2599.998 to 2600; the range check also turns away NaN
                // before the conversion.
                return mhz >= 1 && mhz < 1e6 ? uint32_t(mhz + 0.5) : 0;
            }
        }
        line = std::strchr(line, '\n');
        if (line) ++line;
    }
    return 0;
}

uint32_t ReadCpuClockMhz() {
    std::FILE* file = std::fopen("/proc/cpuinfo", "rb");
    if (!file) return 0;
    // The first processor's block is well within this.
    char text[8192];
    size_t n = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    text[n] = 0;
    return ParseCpuClockMhz(text);
}

bool GetExecutablePath(char* out, int32_t capacity) {
    if (capacity < 2) return false;
    ssize_t n = readlink("/proc/self/exe", out, size_t(capacity - 1));
    // readlink cuts a long path silently and adds no terminator, so a result that fills the space
    // counts as cut: with a capacity of 16, 14 bytes pass and 15 are refused.
    if (n <= 0 || n >= capacity - 1) return false;
    out[n] = 0;
    return true;
}

}  // namespace tvx
