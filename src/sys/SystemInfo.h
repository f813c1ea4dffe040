// What the program asks of the system about itself: the screen, the user's language and the
// operating system's version, in the forms the player's capability strings are built from.
#pragma once
#include <cstdint>
#include <string>

namespace tvx {

// The desktop's size in pixels; 0 x 0 when the window system is not running.
void GetScreenSize(int32_t* width, int32_t* height);

// Language ids in the platform's numbering: primary language in the low 10 bits, sublanguage above.
// From a locale name such as "de_DE.UTF-8", "zh_TW" or "pt"; 0 for "C", "POSIX" or an unknown language.
uint16_t LanguageIdFromLocale(const char* locale);
// The user's language (LC_ALL, then LC_MESSAGES, then LANG); the user-interface language is the same on
// this system.
uint16_t UserDefaultLanguageId();

// Version of the system in the platform's form: platform id 2 is the family with wide-character calls.
struct OsVersion {
    int32_t platformId = 2;
    int32_t major = 0;
    int32_t minor = 0;
};
// Linux reports itself as the wide-character family with no version of that family.
OsVersion GetOsVersion();
// The running system's own name and release, as the kernel gives them ("Linux 6.1.0-18-amd64"); the name
// alone when the release is not known.
const char* GetSystemName();
// This machine's name on the network (its host name), "" when the system does not tell.
std::string GetMachineName();

// The first processor's clock in MHz as the system reports it ("cpu MHz" of /proc/cpuinfo); 0 when it
// does not say.
uint32_t ReadCpuClockMhz();
// The same from the text of such a file.
uint32_t ParseCpuClockMhz(const char* text);

// The path of the running program's own file; false when the system does not tell.
bool GetExecutablePath(char* out, int32_t capacity);

}  // namespace tvx
