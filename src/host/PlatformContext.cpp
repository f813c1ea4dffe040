#include "host/PlatformContext.h"

#include <cstdio>

#include "core/CString.h"
#include "core/MemoryHeap.h"
#include "render/ScanlineRenderer.h"

namespace tvx {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool SameNameIgnoringCase(const char* name, const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (!name[i] || kLowerCaseTable.Fold(static_cast<uint8_t>(name[i])) != kLowerCaseTable.Fold(static_cast<uint8_t>(text[i]))) {
            return false;
        }
    }
    return name[length] == 0;
}

}  // namespace

void AdminSettings::Parse(const char* text, size_t length) {
    struct Entry {
        const char* name;
        int32_t AdminSettings::*field;
    };
    static const Entry kEntries[] = {
        {"AVHardwareDisable", &AdminSettings::avHardwareDisable},
        {"LocalFileReadDisable", &AdminSettings::localFileReadDisable},
        {"WindowlessDisable", &AdminSettings::windowlessDisable},
        {"ScriptStuckTimeout", &AdminSettings::scriptStuckTimeout},
        {"DumpGCStats", &AdminSettings::dumpGcStats},
        {"LegacyDomainMatching", &AdminSettings::legacyDomainMatching},
    };
    size_t at = 0;
    while (at < length) {
        size_t end = at;
        while (end < length && text[end] != '\n') ++end;
        size_t p = at;
        at = end + 1;
        while (p < end && IsBlank(text[p])) ++p;
        size_t nameStart = p;
        while (p < end && text[p] != '=' && !IsBlank(text[p]) && text[p] != '#') ++p;
        size_t nameLength = p - nameStart;
        while (p < end && IsBlank(text[p])) ++p;
        if (nameLength == 0 || p >= end || text[p] != '=') continue;
        ++p;
        while (p < end && IsBlank(text[p])) ++p;
        bool negative = p < end && text[p] == '-';
        if (negative) ++p;
        if (p >= end || text[p] < '0' || text[p] > '9') continue;
        int64_t value = 0;
        while (p < end && text[p] >= '0' && text[p] <= '9') {
            if (value < 0x7fffffff) value = value * 10 + (text[p] - '0');
            ++p;
        }
        if (value > 0x7fffffff) value = 0x7fffffff;
        while (p < end && IsBlank(text[p])) ++p;
        if (p < end && text[p] != '#') continue;
        for (const Entry& e : kEntries) {
            if (SameNameIgnoringCase(e.name, text + nameStart, nameLength)) {
                this->*e.field = static_cast<int32_t>(negative ? -value : value);
            }
        }
    }
}

bool AdminSettings::LoadFromFile(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return false;
    char* text = nullptr;
    size_t length = 0, capacity = 0;
    char piece[1024];
    size_t n;
    bool ok = true;
    while ((n = std::fread(piece, 1, sizeof piece, file)) > 0) {
        if (length + n > capacity) {
            size_t grown = (length + n) * 2;
            char* bigger = static_cast<char*>(AllocateMemory(grown));
            if (!bigger) {
                ok = false;
                break;
            }
            for (size_t i = 0; i < length; ++i) bigger[i] = text[i];
            FreeMemory(text);
            text = bigger;
            capacity = grown;
        }
        for (size_t i = 0; i < n; ++i) text[length + i] = piece[i];
        length += n;
    }
    if (std::ferror(file)) ok = false;
    std::fclose(file);
    if (ok) Parse(text, length);
    FreeMemory(text);
    return ok;
}

PlatformContext::PlatformContext() {
    // Both calls only make what does not exist yet: the C++ runtime may have allocated first.
    CreatePageHeap();
    CreateMemoryHeap();
    ScanlineRenderer::InstallDisplayTables(*this);
}

PlatformContext& GetPlatformContext() {
    static PlatformContext context;
    return context;
}

}  // namespace tvx
