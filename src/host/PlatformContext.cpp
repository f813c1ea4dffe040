/*
 * Builds the one host record of the process and answers questions from the configuration files
 * around it. The constructor makes the heaps, fills the display tables and reads the
 * administrator's settings, in that order, because parsing allocates from the heap.
 * LoadAdminSettings also records the administrator's folder, which the trust and author lookups
 * later search together with the user's folder; those lookups read their files at each call and
 * store no result here. Device font names are kept in a linked list owned by the context, and the
 * settings' texts are owned by the settings record.
 */
#include "host/PlatformContext.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/CString.h"
#include "core/MemoryHeap.h"
#include "sys/ConfigFiles.h"
#include "sys/StateFile.h"
#include "net/ParsedUrl.h"
#include "player/CorePlayer.h"
#include "render/ScanlineRenderer.h"
#include "text/GlyphCache.h"

namespace tvx {

namespace {

// Carriage return counts as a blank, so files with CR LF line ends parse like those with LF alone.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// name ends in a zero while text is a counted slice with no terminator. The zero test inside the
// loop stops a short name from being read past its end, and the last test refuses a mere prefix:
// "allo" does not match "allow", because name[4] is 'w'.
bool SameNameIgnoringCase(const char* name, const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (!name[i] || kLowerCaseTable.Fold(static_cast<uint8_t>(name[i])) != kLowerCaseTable.Fold(static_cast<uint8_t>(text[i]))) {
            return false;
        }
    }
    return name[length] == 0;
}

}  // namespace

AdminSettings::~AdminSettings() {
    FreeMemory(codeSignRootCert);
    FreeMemory(codeSignLogFile);
    FreeMemory(productDownloadBaseUrl);
    FreeMemory(settingsSubdomain);
}

// Choice 1 gives 0 bytes, which is a real limit, unlike the -1 for no limit at all; callers must
// tell the two apart.
int64_t AdminSettings::LocalStorageLimitBytes() const {
    switch (localStorageLimit) {
        case 1: return 0;
        case 2: return 10240;
        case 3: return 102400;
        case 4: return 1024000;
        case 5: return 10240000;
        default: return -1;
    }
}

// Goes line by line over counted text, which needs no terminating zero. A setting is written only
// when its line is well formed, so a bad line leaves the earlier value in place, and of several
// good lines with one name the last wins.
void AdminSettings::Parse(const char* text, size_t length) {
    enum Kind { kNumber, kText, kLegacyAction };
    struct Entry {
        const char* name;
        Kind kind;
        int32_t AdminSettings::*number;
        char* AdminSettings::*text;
    };
    // Each row names a setting, how its value is read, and the member to write; the member pointer
    // its kind does not use is null. A new setting needs a row here as well as its field.
    static const Entry kEntries[] = {
        {"AVHardwareDisable", kNumber, &AdminSettings::avHardwareDisable, nullptr},
        {"LocalFileReadDisable", kNumber, &AdminSettings::localFileReadDisable, nullptr},
        {"FileUploadDisable", kNumber, &AdminSettings::fileUploadDisable, nullptr},
        {"FileDownloadDisable", kNumber, &AdminSettings::fileDownloadDisable, nullptr},
        {"CodeSignRootCert", kText, nullptr, &AdminSettings::codeSignRootCert},
        {"DisableProductDownload", kNumber, &AdminSettings::disableProductDownload, nullptr},
        {"CodeSignLogFile", kText, nullptr, &AdminSettings::codeSignLogFile},
        {"DumpGCStats", kNumber, &AdminSettings::dumpGcStats, nullptr},
        {"LocalStorageLimit", kNumber, &AdminSettings::localStorageLimit, nullptr},
        {"LegacyDomainMatching", kNumber, &AdminSettings::legacyDomainMatching, nullptr},
        {"LocalFileLegacyAction", kLegacyAction, &AdminSettings::localFileLegacyAction, nullptr},
        {"AllowUserLocalTrust", kNumber, &AdminSettings::allowUserLocalTrust, nullptr},
        {"WindowlessDisable", kNumber, &AdminSettings::windowlessDisable, nullptr},
        {"ScriptStuckTimeout", kNumber, &AdminSettings::scriptStuckTimeout, nullptr},
        {"ProductDownloadBaseUrl", kText, nullptr, &AdminSettings::productDownloadBaseUrl},
        {"SettingsSubdomain", kText, nullptr, &AdminSettings::settingsSubdomain},
    };
    size_t at = 0;
    while (at < length) {
        size_t end = at;
        while (end < length && text[end] != '\n') ++end;
        size_t p = at;
        // Moved on before any test, so each continue below goes to the next line. A last line
        // without a newline puts this past length, which ends the loop.
        at = end + 1;
        while (p < end && IsBlank(text[p])) ++p;
        size_t nameStart = p;
        while (p < end && text[p] != '=' && !IsBlank(text[p]) && text[p] != '#') ++p;
        size_t nameLength = p - nameStart;
        while (p < end && IsBlank(text[p])) ++p;
        // Skips empty lines, comment lines and names of two words: for "Foo Bar = 1" the character
        // after the blanks is 'B', not '='.
        if (nameLength == 0 || p >= end || text[p] != '=') continue;
        ++p;
        while (p < end && IsBlank(text[p])) ++p;
        const Entry* entry = nullptr;
        for (const Entry& e : kEntries) {
            if (SameNameIgnoringCase(e.name, text + nameStart, nameLength)) entry = &e;
        }
        if (!entry) continue;
        // Values end at the line's end or at a comment, without the blanks before either.
        size_t valueEnd = p;
        while (valueEnd < end && text[valueEnd] != '#') ++valueEnd;
        while (valueEnd > p && IsBlank(text[valueEnd - 1])) --valueEnd;
        if (entry->kind == kText) {
            // An empty text counts as not set, so the member stays null or keeps its earlier
            // value.
            if (valueEnd == p) continue;
            char* copy = static_cast<char*>(AllocateMemory(valueEnd - p + 1));
            if (!copy) continue;
            std::memcpy(copy, text + p, valueEnd - p);
            copy[valueEnd - p] = 0;
            // The old text is freed only once the copy exists, so running out of memory keeps the
            // former value, and a repeated name does not leak.
            FreeMemory(this->*entry->text);
            this->*entry->text = copy;
            continue;
        }
        if (entry->kind == kLegacyAction) {
            // Any other word leaves the setting as it was.
            if (SameNameIgnoringCase("allow", text + p, valueEnd - p)) {
                this->*entry->number = kLegacyAllow;
            } else if (SameNameIgnoringCase("deny", text + p, valueEnd - p)) {
                this->*entry->number = kLegacyDeny;
            }
            continue;
        }
        bool negative = p < valueEnd && text[p] == '-';
        if (negative) ++p;
        if (p >= valueEnd || text[p] < '0' || text[p] > '9') continue;
        int64_t value = 0;
        while (p < valueEnd && text[p] >= '0' && text[p] <= '9') {
            // Digits stop adding up once the value reaches the 32-bit limit, so the 64-bit sum
            // cannot overflow however long the number: 99999999999 stops at 9999999999 and is then
            // cut to 2147483647.
            if (value < 0x7fffffff) value = value * 10 + (text[p] - '0');
            ++p;
        }
        // Anything left after the digits voids the line: "12x" is refused, while "12 # note" gives
        // 12, since the comment and its blank are already off.
        if (p < valueEnd) continue;
        if (value > 0x7fffffff) value = 0x7fffffff;
        this->*entry->number = static_cast<int32_t>(negative ? -value : value);
    }
}

bool AdminSettings::LoadFromFile(const char* path) {
    std::vector<uint8_t> bytes;
    const StateFileRead read = ReadStateFile(path, kConfigFileLimit, &bytes);
    // Something at the path that is no file of settings (a FIFO, a device, megabytes) is a damaged file:
    // it sets nothing, as a file of garbage sets nothing, and the other place is not asked.
    if (read.status == StateFileStatus::kDamaged) return true;
    // False sends LoadAdminSettings on to the second place.
    if (!read.ok()) return false;
    Parse(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return true;
}

PlatformContext::PlatformContext() {
    // Both calls only make what does not exist yet: the C++ runtime may have allocated first.
    CreatePageHeap();
    CreateMemoryHeap();
    ScanlineRenderer::InstallDisplayTables(*this);
    // Comes after the heaps, since the texts of the settings are allocated from them.
    LoadAdminSettings("/etc");
}

PlatformContext::~PlatformContext() {
    GlyphCache::DestroyForHost(this);
    while (fontNames_) {
        // The link is read before its entry is freed, as it lies in the same block.
        FontName* next = fontNames_->next;
        FreeMemory(fontNames_);
        fontNames_ = next;
    }
}

// At most one of the two files takes effect: the second is read only if the first could not be.
// Parsing writes just the settings a file names, so another call leaves the rest as they were.
void PlatformContext::LoadAdminSettings(const char* systemFolder) {
    char fileA[600], fileB[600];
    // The folder keeps its closing slash, which the file name below and the lookups built on
    // TrustFolders rely on when they append names directly.
    std::snprintf(adminFolder_, sizeof adminFolder_, "%s/Bramblet/Tavro/", systemFolder);
    std::snprintf(fileA, sizeof fileA, "%sbts.cfg", adminFolder_);
    std::snprintf(fileB, sizeof fileB, "%s/bts.cfg", systemFolder);
    if (!admin.LoadFromFile(fileA)) admin.LoadFromFile(fileB);
    const char* sub = admin.settingsSubdomain;
    std::snprintf(settingsBaseUrl_, sizeof settingsBaseUrl_, "https://%s.brambletun.com/support/tavroplayer/sys/",
                  sub ? sub : "settings");
}

namespace {

// A trust file lists paths, one a line: an administrator's may list many, but never megabytes of them.
constexpr size_t kTrustFileLimit = 1024 * 1024;

// The folders that may hold trust files and the author file: the administrator's, then the user's.
std::vector<std::string> TrustFolders(const char* adminFolder) {
    std::vector<std::string> folders;
    if (adminFolder != nullptr && *adminFolder != 0) folders.push_back(adminFolder);
    std::string user;
    // The slash is added so that both folders can be joined with a file name the same way; a user
    // without a configuration folder simply adds none.
    if (UserConfigFolder(&user)) folders.push_back(user + "/");
    return folders;
}

std::string Trimmed(const std::string& line) {
    size_t first = line.find_first_not_of(" \t");
    // A line of blanks alone has no first character to cut from and comes back empty, which the
    // callers skip.
    if (first == std::string::npos) return std::string();
    size_t last = line.find_last_not_of(" \t");
    return line.substr(first, last - first + 1);
}

// Whether path is the trusted location or lies below it. The part below must not climb out again
// with "..", which the file system would follow.
bool IsAtOrBelow(const std::string& path, std::string location) {
    while (location.size() > 1 && location.back() == '/') location.pop_back();
    // Relative entries name no fixed place and match nothing.
    if (location.empty() || location[0] != '/') return false;
    if (path == location) return true;
    // The closing slash keeps the match to whole folder names: "/home/a" covers "/home/a/x" but
    // not "/home/ab/x". The root already ends in one and gets no second.
    std::string folder = location == "/" ? location : location + "/";
    if (path.compare(0, folder.size(), folder) != 0) return false;
    return !IsPathClimbingAboveRoot(path.c_str() + folder.size(), true);
}

}  // namespace

int32_t PlatformContext::TrustFileLevel(const char* fileUrl) const {
    CharBuffer converted;
    // A URL that is null or does not convert to an absolute path gets level 0 before any folder is
    // searched.
    if (fileUrl == nullptr || !FileUrlToPath(fileUrl, &converted, true) || converted.Data() == nullptr) return 0;
    const std::string path = converted.Data();
    if (path.empty() || path[0] != '/') return 0;
    for (const std::string& folder : TrustFolders(adminFolder_)) {
        const std::string trustFolder = folder + "TavroPlayerTrust";
        for (const std::string& name : ListFolderFiles(trustFolder.c_str())) {
            for (const std::string& raw : ReadTextLines((trustFolder + "/" + name).c_str(), kTrustFileLimit)) {
                std::string line = Trimmed(raw);
                if (line.empty() || line[0] == '#') continue;
                // Entries written as URLs go through the same conversion as fileUrl, so that both
                // sides are compared as paths. One that cannot be converted is passed over, and
                // the rest of its file still counts.
                if (SkipPrefixIgnoreCase(line.c_str(), "file:") != nullptr) {
                    CharBuffer entry;
                    if (!FileUrlToPath(line.c_str(), &entry, true) || entry.Data() == nullptr) continue;
                    line = entry.Data();
                }
                if (IsAtOrBelow(path, line)) return 3;
            }
        }
    }
    return 0;
}

// One matching line in either folder is enough, and a different value in the first does not end
// the search. Unlike in Parse, '#' starts a comment only at the head of a line, so "Author # note"
// does not match.
bool PlatformContext::IsAuthoringMode() const {
    for (const std::string& folder : TrustFolders(adminFolder_)) {
        for (const std::string& raw : ReadTextLines((folder + "TavroAuthor.cfg").c_str(), kConfigFileLimit)) {
            std::string line = Trimmed(raw);
            size_t equals = line.find('=');
            if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
            if (EqualsIgnoreCase(Trimmed(line.substr(0, equals)).c_str(), "LocalSecurityPrompt") &&
                EqualsIgnoreCase(Trimmed(line.substr(equals + 1)).c_str(), "Author")) {
                return true;
            }
        }
    }
    return false;
}

// The pointer is the settings' own text: it must not be freed by the caller, and it goes stale
// when a later Parse replaces the address.
const char* PlatformContext::ProductDownloadUrl(const char* /*product*/) const {
    // One base address serves every product.
    return admin.productDownloadBaseUrl;
}

bool PlatformContext::AddFontName(const char* faceName) {
    // A name already in the list counts as success without a second entry; null is the one input
    // refused here.
    if (!faceName || HasFontName(faceName)) return faceName != nullptr;
    size_t length = std::strlen(faceName);
    // name[1] inside the record already has room for the closing zero, so length more bytes
    // suffice: "Arial" adds 5 and copies 6.
    auto* entry = static_cast<FontName*>(AllocateMemory(sizeof(FontName) + length));
    if (!entry) return false;
    std::memcpy(entry->name, faceName, length + 1);
    entry->next = fontNames_;
    fontNames_ = entry;
    return true;
}

bool PlatformContext::HasFontName(const char* faceName) const {
    if (!faceName) return false;
    size_t length = std::strlen(faceName);
    for (const FontName* f = fontNames_; f; f = f->next) {
        if (SameNameIgnoringCase(f->name, faceName, length)) return true;
    }
    return false;
}

// The language runs this construction once, even if several threads arrive together. Code called
// from the constructor must not come back here, as re-entering the initialisation is undefined;
// InstallDisplayTables is handed the context instead.
PlatformContext& GetPlatformContext() {
    static PlatformContext context;
    return context;
}

std::string PlayerVersionNumber() {
    std::string version = CorePlayer::kVersionString;
    // Drops everything through the first space: in "WIN 8,0,22,0" it is at 3, so 4 characters go.
    // With no space, npos + 1 wraps to 0 and nothing is removed.
    version.erase(0, version.find(' ') + 1);
    std::replace(version.begin(), version.end(), ',', '.');
    return version;
}

}  // namespace tvx
