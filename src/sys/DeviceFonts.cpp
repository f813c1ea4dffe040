#include "sys/DeviceFonts.h"

#include "sys/FontconfigFunctions.h"
#include "sys/FreetypeFunctions.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>


namespace tvx {

namespace {

std::mutex& FontLock() {
    static std::mutex lock;
    return lock;
}

// fontconfig's sorted fallback list for one request (family, style, language). Sorting every installed
// font costs far more than a field's own work, and each field of a family asks for the same list, so the
// lists are kept for the process and shared; a few lists no font uses stay for the next fields.
struct SortedList {
    std::string family;
    bool bold = false;
    bool italic = false;
    std::string language;
    FcFontSet* set = nullptr;
    int32_t users = 0;
    uint64_t lastUse = 0;
};

// The font lock is held for every use.
struct SortedTable {
    static constexpr int kIdleLists = 8;
    std::vector<SortedList*> lists;
    uint64_t clock = 0;
};

SortedTable& SortedLists() {
    static SortedTable* table = new SortedTable;
    return *table;
}

// Drops the longest idle lists past the number kept.
void TrimIdleLists(SortedTable& table, int keep) {
    for (;;) {
        int idle = 0;
        size_t oldest = 0;
        for (size_t i = 0; i < table.lists.size(); ++i) {
            if (table.lists[i]->users > 0) continue;
            if (idle++ == 0 || table.lists[i]->lastUse < table.lists[oldest]->lastUse) oldest = i;
        }
        if (idle <= keep) return;
        FcFontSetDestroy(table.lists[oldest]->set);
        delete table.lists[oldest];
        table.lists.erase(table.lists.begin() + static_cast<std::ptrdiff_t>(oldest));
    }
}

// fontconfig's configuration and caches go back at exit, so that leak checks see none; but not while a
// font kept until exit (or destroyed later by a static's destructor) still holds a sorted list from
// them: fontconfig would abort on the caches still referenced.
void FinishFontconfig() {
    // A thread still measuring text at exit keeps the lock: its lists stay, and so do fontconfig's caches.
    std::unique_lock<std::mutex> hold(FontLock(), std::try_to_lock);
    if (!hold.owns_lock()) return;
    SortedTable& table = SortedLists();
    TrimIdleLists(table, 0);
    if (table.lists.empty()) FcFini();
}

// One FreeType library and fontconfig set-up for the process, both opened here at the first device font;
// null when either is missing (no device font is found then).
FT_Library Library() {
    static FT_Library library = []() -> FT_Library {
        if (!OpenFreetype() || !OpenFontconfig()) return nullptr;
        FT_Library l = nullptr;
        if (FT_Init_FreeType(&l) != 0) l = nullptr;
        FcInit();
        std::atexit(FinishFontconfig);
        return l;
    }();
    return library;
}

}  // namespace

namespace {

struct GenericName {
    const char* name;
    const char* family;
    const char* language;
};

// The Japanese names are matched byte for byte: Shift-JIS trail bytes include ASCII letters, which a
// case-blind compare would fold into other characters.
constexpr GenericName kJapaneseNames[] = {
    {"_\xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF", "sans-serif", "ja"},  // _ゴシック, UTF-8
    {"_\x83\x53\x83\x56\x83\x62\x83\x4E", "sans-serif", "ja"},                    // Shift-JIS
    {"_\xE7\xAD\x89\xE5\xB9\x85", "monospace", "ja"},                             // _等幅
    {"_\x93\x99\x95\x9D", "monospace", "ja"},
    {"_\xE6\x98\x8E\xE6\x9C\x9D", "serif", "ja"},                                 // _明朝
    {"_\x96\xBE\x92\xA9", "serif", "ja"},
};

bool IsGenericFamily(const char* name) {
    return std::strcmp(name, "sans-serif") == 0 || std::strcmp(name, "serif") == 0 ||
           std::strcmp(name, "monospace") == 0;
}

}  // namespace

const char* MapDeviceFontName(const char* name, const char** language) {
    if (language) *language = nullptr;
    if (!name) return "sans-serif";
    if (strcasecmp(name, "_sans") == 0) return "sans-serif";
    if (strcasecmp(name, "_serif") == 0) return "serif";
    if (strcasecmp(name, "_typewriter") == 0) return "monospace";
    for (const GenericName& g : kJapaneseNames) {
        if (std::strcmp(name, g.name) == 0) {
            if (language) *language = g.language;
            return g.family;
        }
    }
    return name;
}

int32_t EnumerateDeviceFonts(void (*callback)(const char* family, void* context), void* context) {
    std::vector<std::string> families;
    {
        std::lock_guard<std::mutex> hold(FontLock());
        if (!Library()) return 0;
        // Bitmap-only fonts cannot be scaled to a field's size: only outline fonts are offered.
        FcPattern* pattern = FcPatternCreate();
        if (pattern) FcPatternAddBool(pattern, FC_OUTLINE, FcTrue);
        FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
        FcFontSet* set = pattern && objects ? FcFontList(nullptr, pattern, objects) : nullptr;
        for (int i = 0; set && i < set->nfont; ++i) {
            FcChar8* family = nullptr;
            if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch && family &&
                family[0] != '@') {
                families.emplace_back(reinterpret_cast<const char*>(family));
            }
        }
        if (set) FcFontSetDestroy(set);
        if (objects) FcObjectSetDestroy(objects);
        if (pattern) FcPatternDestroy(pattern);
    }
    std::sort(families.begin(), families.end());
    families.erase(std::unique(families.begin(), families.end()), families.end());
    for (const std::string& f : families) callback(f.c_str(), context);
    return static_cast<int32_t>(families.size());
}

bool DeviceFontFamilyExists(const char* name) {
    std::lock_guard<std::mutex> hold(FontLock());
    if (!Library()) return false;
    const char* family = MapDeviceFontName(name);
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* set = FcFontList(nullptr, pattern, objects);
    bool found = false;
    for (int i = 0; set && i < set->nfont && !found; ++i) {
        FcChar8* f = nullptr;
        for (int k = 0; !found && FcPatternGetString(set->fonts[i], FC_FAMILY, k, &f) == FcResultMatch; ++k)
            found = strcasecmp(reinterpret_cast<const char*>(f), family) == 0;
    }
    if (set) FcFontSetDestroy(set);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return found;
}

bool DeviceFaceInstalled(const char* face) {
    if (!face || !*face) return false;
    const char* family = MapDeviceFontName(face);
    if (IsGenericFamily(family)) return true;
    // Listing every font costs milliseconds; a field asks for the same few names at every format.
    static std::mutex lock;
    static std::vector<std::pair<std::string, bool>> answers;
    {
        std::lock_guard<std::mutex> hold(lock);
        for (const auto& a : answers) {
            if (strcasecmp(a.first.c_str(), family) == 0) return a.second;
        }
    }
    const bool found = DeviceFontFamilyExists(family);
    std::lock_guard<std::mutex> hold(lock);
    if (answers.size() >= 256) answers.clear();
    answers.emplace_back(family, found);
    return found;
}

bool FirstInstalledDeviceFace(const char* list, DeviceFaceChoice* choice) {
    auto take = [choice](const char* family, const char* language) {
        std::snprintf(choice->family, sizeof(choice->family), "%s", family);
        std::snprintf(choice->language, sizeof(choice->language), "%s", language ? language : "");
    };
    take("sans-serif", nullptr);
    const char* at = list ? list : "";
    while (true) {
        const char* end = std::strchr(at, ',');
        if (!end) end = at + std::strlen(at);
        const char* from = at;
        const char* to = end;
        while (from < to && *from == ' ') ++from;
        while (to > from && to[-1] == ' ') --to;
        // At most 31 characters: UTF-8 sequences are kept whole.
        char name[128];
        size_t n = 0;
        for (int32_t characters = 0; from < to && n + 4 < sizeof(name);) {
            const uint8_t lead = uint8_t(*from);
            if ((lead & 0xC0) != 0x80 && ++characters > 31) break;
            name[n++] = *from++;
        }
        name[n] = 0;
        if (n) {
            const char* language = nullptr;
            const char* family = MapDeviceFontName(name, &language);
            take(family, language);
            if (DeviceFaceInstalled(name)) return true;
        }
        if (!*end) break;
        at = end + 1;
    }
    return false;
}

DeviceFaceChoice ChooseDeviceFace(const char* list, int32_t fontLanguage) {
    DeviceFaceChoice choice;
    if (FirstInstalledDeviceFace(list, &choice)) return choice;
    auto take = [&choice](const char* family, const char* language) {
        std::snprintf(choice.family, sizeof(choice.family), "%s", family);
        std::snprintf(choice.language, sizeof(choice.language), "%s", language ? language : "");
    };
    switch (fontLanguage) {
        case 1: take("serif", nullptr); break;
        case 2: take("sans-serif", "ja"); break;
        case 3: take("serif", "ko"); break;
        case 4: take("sans-serif", "zh-cn"); break;
        case 5: take("sans-serif", "zh-tw"); break;
        default: break;  // the last name tried
    }
    return choice;
}

bool IsClearTypeEnabled(const char* configFile) {
    std::lock_guard<std::mutex> hold(FontLock());
    if (!Library()) return false;
    FcConfig* config = nullptr;
    if (configFile) {
        config = FcConfigCreate();
        if (!config || !FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(configFile), FcTrue) ||
            !FcConfigBuildFonts(config)) {
            if (config) FcConfigDestroy(config);
            return false;
        }
    }
    // Desktops set the order in their fontconfig rules, either on the request or on the matched font:
    // the rendered match carries both.
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
    bool lcd = false;
    if (pattern) {
        FcConfigSubstitute(config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result;
        FcPattern* match = FcFontMatch(config, pattern, &result);
        FcPattern* answer = match ? match : pattern;
        int rgba = FC_RGBA_UNKNOWN;
        FcBool antialias = FcTrue;
        FcPatternGetInteger(answer, FC_RGBA, 0, &rgba);
        FcPatternGetBool(answer, FC_ANTIALIAS, 0, &antialias);
        lcd = antialias && (rgba == FC_RGBA_RGB || rgba == FC_RGBA_BGR || rgba == FC_RGBA_VRGB || rgba == FC_RGBA_VBGR);
        if (match) FcPatternDestroy(match);
        FcPatternDestroy(pattern);
    }
    if (config) FcConfigDestroy(config);
    return lcd;
}

namespace {

// fontconfig's answer for a family, style and language: matching costs far more than opening the file,
// and every text field asks again for the faces it draws with. The installed fonts are taken as fixed
// for the run.
struct FontMatch {
    std::string family;
    bool bold = false;
    bool italic = false;
    std::string language;
    std::string file;
    int index = 0;
};

// fontconfig's pattern for a family, style and language, substituted as a match wants it.
FcPattern* RequestPattern(const char* family, bool bold, bool italic, const char* language) {
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) return nullptr;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    if (language && *language) FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(language));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    return pattern;
}

// The file and face index for a family, style and language, from the last matches or from fontconfig;
// false when nothing matches. The font lock is held.
bool MatchFontFile(const char* family, bool bold, bool italic, const char* language, std::string* file,
                   int* index) {
    static std::vector<FontMatch> matches;
    for (const FontMatch& m : matches) {
        if (m.bold == bold && m.italic == italic && m.family == family && m.language == language) {
            *file = m.file;
            *index = m.index;
            return true;
        }
    }
    FcPattern* pattern = RequestPattern(family, bold, italic, language);
    if (!pattern) return false;
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match) return false;
    FcChar8* path = nullptr;
    const bool found = FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path;
    if (found) {
        *index = 0;
        FcPatternGetInteger(match, FC_INDEX, 0, index);
        *file = reinterpret_cast<const char*>(path);
        // A movie naming a new family in every field must not grow this without bound.
        if (matches.size() >= 64) matches.erase(matches.begin());
        matches.push_back(FontMatch{family, bold, italic, language, *file, *index});
    }
    FcPatternDestroy(match);
    return found;
}

// The shared sorted list for a request, sorted on first need; null when fontconfig gives none. The font
// lock is held; ReleaseSortedList gives it back.
FcFontSet* AcquireSortedList(const char* family, bool bold, bool italic, const char* language) {
    SortedTable& table = SortedLists();
    for (SortedList* list : table.lists) {
        if (list->bold == bold && list->italic == italic && list->family == family && list->language == language) {
            ++list->users;
            list->lastUse = ++table.clock;
            return list->set;
        }
    }
    FcPattern* pattern = RequestPattern(family, bold, italic, language);
    if (!pattern) return nullptr;
    FcResult result;
    FcFontSet* set = FcFontSort(nullptr, pattern, FcTrue, nullptr, &result);
    FcPatternDestroy(pattern);
    if (!set) return nullptr;
    auto* list = new (std::nothrow) SortedList{family, bold, italic, language, set, 1, ++table.clock};
    if (!list) {
        FcFontSetDestroy(set);
        return nullptr;
    }
    table.lists.push_back(list);
    return set;
}

void ReleaseSortedList(FcFontSet* set) {
    SortedTable& table = SortedLists();
    for (SortedList* list : table.lists) {
        if (list->set != set) continue;
        --list->users;
        list->lastUse = ++table.clock;
        break;
    }
    TrimIdleLists(table, SortedTable::kIdleLists);
}

}  // namespace

// An opened FreeType face, shared by every DeviceFont of its file and index: a text field opens its faces
// when it is made and closes them when it goes, and opening a file (reading its tables, mapping it) costs
// far more than the field's own work. Faces no font uses stay open for the next few fields. The hinted
// advances and the rendered coverage of glyphs at each size are kept with the face: they depend on the
// face and size alone, and rendering a glyph costs far more than laying it over the pixels.
struct CachedGlyph {
    int32_t left = 0, top = 0;
    uint32_t width = 0, rows = 0;
    size_t offset = 0;  // of its rows (width bytes each) in the face's coverage
};

struct SharedFace {
    FT_Face face = nullptr;
    std::string file;
    int index = 0;
    int32_t users = 0;
    uint64_t lastUse = 0;
    FT_UInt sizeWidth = 0, sizeHeight = 0;
    std::unordered_map<uint64_t, int32_t> advances;
    std::unordered_map<uint64_t, CachedGlyph> glyphs;
    std::vector<uint8_t> coverage;
};

namespace {

// Open faces; the font lock is held for every use.
struct FaceTable {
    static constexpr int kIdleFaces = 8;
    static constexpr size_t kAdvancesPerFace = 1 << 16;
    // Past this many bytes of coverage the face's glyphs are dropped and rendered again as needed.
    static constexpr size_t kCoveragePerFace = 4 << 20;
    std::vector<SharedFace*> faces;
    uint64_t clock = 0;
};

FaceTable& OpenFaces() {
    static FaceTable* table = new FaceTable;
    return *table;
}

void CloseSharedFace(FaceTable& table, size_t at) {
    SharedFace* shared = table.faces[at];
    table.faces.erase(table.faces.begin() + static_cast<std::ptrdiff_t>(at));
    FT_Done_Face(shared->face);
    delete shared;
}

// Closes the longest idle faces past the number kept.
void TrimIdleFaces(FaceTable& table, int keep) {
    for (;;) {
        int idle = 0;
        size_t oldest = 0;
        for (size_t i = 0; i < table.faces.size(); ++i) {
            if (table.faces[i]->users > 0) continue;
            if (idle++ == 0 || table.faces[i]->lastUse < table.faces[oldest]->lastUse) oldest = i;
        }
        if (idle <= keep) return;
        CloseSharedFace(table, oldest);
    }
}

SharedFace* AcquireFace(FT_Library library, const char* file, int index) {
    FaceTable& table = OpenFaces();
    for (SharedFace* shared : table.faces) {
        if (shared->index == index && shared->file == file) {
            ++shared->users;
            shared->lastUse = ++table.clock;
            return shared;
        }
    }
    FT_Face face = nullptr;
    if (FT_New_Face(library, file, index, &face) != 0) return nullptr;
    auto* shared = new (std::nothrow) SharedFace;
    if (!shared) {
        FT_Done_Face(face);
        return nullptr;
    }
    shared->face = face;
    shared->file = file;
    shared->index = index;
    shared->users = 1;
    shared->lastUse = ++table.clock;
    table.faces.push_back(shared);
    return shared;
}

void ReleaseFace(SharedFace* shared) {
    if (!shared) return;
    FaceTable& table = OpenFaces();
    --shared->users;
    shared->lastUse = ++table.clock;
    TrimIdleFaces(table, FaceTable::kIdleFaces);
}

}  // namespace

DeviceFont* DeviceFont::OpenFile(const char* file, int index) {
    FT_Library library = Library();
    if (!library) return nullptr;
    SharedFace* shared = AcquireFace(library, file, index);
    if (!shared) return nullptr;
    void* block = ::operator new(sizeof(DeviceFont), std::nothrow);
    const size_t length = std::strlen(file);
    char* path = static_cast<char*>(::operator new(length + 1, std::nothrow));
    if (!block || !path) {
        ::operator delete(block);
        ::operator delete(path);
        ReleaseFace(shared);
        return nullptr;
    }
    DeviceFont* font = new (block) DeviceFont();
    font->shared_ = shared;
    font->face_ = shared->face;
    std::memcpy(path, file, length + 1);
    font->path_ = path;
    font->index_ = index;
    return font;
}

DeviceFont* DeviceFont::Open(const char* name, bool bold, bool italic, const char* language) {
    std::lock_guard<std::mutex> hold(FontLock());
    if (!Library()) return nullptr;
    const char* family = MapDeviceFontName(name);
    std::string file;
    int index = 0;
    if (!MatchFontFile(family, bold, italic, language ? language : "", &file, &index)) return nullptr;
    DeviceFont* font = OpenFile(file.c_str(), index);
    if (!font) return nullptr;
    // What the face was matched for: the fallback faces are sorted against it when a code is missing,
    // which most fonts never meet, so the sorted list is taken then.
    const size_t length = std::strlen(family);
    font->family_ = static_cast<char*>(::operator new(length + 1, std::nothrow));
    if (font->family_) std::memcpy(font->family_, family, length + 1);
    std::snprintf(font->language_, sizeof(font->language_), "%s", language ? language : "");
    font->bold_ = bold;
    font->italic_ = italic;
    return font;
}

void DeviceFont::CloseLocked() {
    ReleaseLinkedFacesLocked();
    ReleaseFace(shared_);
    shared_ = nullptr;
    face_ = nullptr;
    ::operator delete(path_);
    path_ = nullptr;
    ::operator delete(family_);
    family_ = nullptr;
    // The sorted list depends on the request alone: it outlives the faces borrowed from it.
    if (sorted_) ReleaseSortedList(static_cast<FcFontSet*>(sorted_));
    sorted_ = nullptr;
}

void DeviceFont::ReleaseLinkedFacesLocked() {
    for (int32_t i = 0; i < linkedCount_; ++i) {
        linked_[i]->CloseLocked();
        linked_[i]->~DeviceFont();
        ::operator delete(linked_[i]);
        linked_[i] = nullptr;
    }
    linkedCount_ = 0;
}

void DeviceFont::ReleaseLinkedFaces() {
    std::lock_guard<std::mutex> hold(FontLock());
    ReleaseLinkedFacesLocked();
}

DeviceFont::~DeviceFont() {
    if (!face_ && !linkedCount_ && !sorted_ && !family_) return;
    std::lock_guard<std::mutex> hold(FontLock());
    CloseLocked();
}

DeviceFont* DeviceFont::FontFor(uint32_t code, int32_t pixelHeight, double aspect) {
    DeviceFont* chosen = this;
    if (FT_Get_Char_Index(static_cast<FT_Face>(face_), code) == 0 && code >= 0x20) {
        bool found = false;
        for (int32_t i = 0; i < linkedCount_ && !found; ++i) {
            if (FT_Get_Char_Index(static_cast<FT_Face>(linked_[i]->face_), code) != 0) {
                chosen = linked_[i];
                found = true;
            }
        }
        if (!found && !sorted_ && family_) sorted_ = AcquireSortedList(family_, bold_, italic_, language_);
        if (!found && linkedCount_ < kMaxLinked) {
            const FcFontSet* set = static_cast<const FcFontSet*>(sorted_);
            for (int i = 0; set && i < set->nfont && !found; ++i) {
                FcCharSet* charset = nullptr;
                FcChar8* file = nullptr;
                int index = 0;
                if (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &charset) != FcResultMatch ||
                    !FcCharSetHasChar(charset, code) ||
                    FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch)
                    continue;
                FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index);
                DeviceFont* link = OpenFile(reinterpret_cast<const char*>(file), index);
                if (!link) continue;
                linked_[linkedCount_++] = link;
                chosen = link;
                found = true;
            }
        }
    }
    return chosen->SetSize(pixelHeight, aspect) ? chosen : nullptr;
}

void DeviceFont::DrawRun(const DevicePixels& target, int32_t originX, int32_t originY, int32_t pixelHeight,
                         double aspect, uint32_t rgb, const uint32_t* codes, int32_t count, const int32_t* advances) {
    DeviceTextCanvas whole;
    whole.pixels = target;
    whole.right = target.width;
    whole.bottom = target.height;
    DrawRun(whole, originX, originY, pixelHeight, aspect, rgb, codes, count, advances);
}

void DeviceFont::DrawRun(const DeviceTextCanvas& canvas, int32_t originX, int32_t originY, int32_t pixelHeight,
                         double aspect, uint32_t rgb, const uint32_t* codes, int32_t count, const int32_t* advances) {
    const DevicePixels& target = canvas.pixels;
    if (canvas.sink != nullptr && pixelHeight > 0 && count > 0) {
        // Runs of the glyphs each face (this one or a linked one) draws, as they would land in pixels.
        std::lock_guard<std::mutex> hold(FontLock());
        if (!SetSize(pixelHeight, aspect)) return;
        int64_t pen = originX;
        for (int32_t i = 0; i < count;) {
            DeviceFont* font = FontFor(codes[i], pixelHeight, aspect);
            int32_t n = 1;
            while (i + n < count && FontFor(codes[i + n], pixelHeight, aspect) == font) ++n;
            if (font != nullptr)
                canvas.sink->Run(font->path_, font->index_, pixelHeight, aspect, pen, originY, rgb, codes + i, n,
                                 advances + i, canvas);
            for (int32_t k = 0; k < n; ++k) pen += advances[i + k];
            i += n;
        }
        return;
    }
    if (!target.firstRow || pixelHeight <= 0) return;
    const int64_t clipLeft = std::max(0, canvas.left), clipTop = std::max(0, canvas.top);
    const int64_t clipRight = std::min(target.width, canvas.right), clipBottom = std::min(target.height, canvas.bottom);
    std::lock_guard<std::mutex> hold(FontLock());
    if (!SetSize(pixelHeight, aspect)) return;
    const uint32_t red = (rgb >> 16) & 0xff, green = (rgb >> 8) & 0xff, blue = rgb & 0xff;
    int64_t pen = originX;
    for (int32_t i = 0; i < count; ++i) {
        DeviceFont* font = FontFor(codes[i], pixelHeight, aspect);
        const CachedGlyph* glyph = font ? font->RenderedGlyph(codes[i]) : nullptr;
        if (glyph && glyph->width > 0) {
            const uint8_t* coverage = font->shared_->coverage.data() + glyph->offset;
            const int64_t left = pen + glyph->left, top = int64_t(originY) - glyph->top;
            // The part of the glyph inside the clip, found once rather than pixel by pixel.
            const int64_t x0 = std::max<int64_t>(0, clipLeft - left), x1 = std::min<int64_t>(glyph->width, clipRight - left);
            const int64_t y0 = std::max<int64_t>(0, clipTop - top), y1 = std::min<int64_t>(glyph->rows, clipBottom - top);
            for (int64_t y = y0; y < y1; ++y) {
                uint8_t* row = target.Row(int32_t(top + y));
                const uint8_t* line = coverage + size_t(y) * glyph->width;
                for (int64_t x = x0; x < x1; ++x) {
                    const uint32_t k = line[x];
                    if (!k) continue;
                    uint8_t* p = row + 4 * (left + x);
                    // The colour over the pixel by the coverage, premultiplied.
                    const uint32_t keep = 255 - k;
                    p[0] = uint8_t((blue * k + p[0] * keep + 127) / 255);
                    p[1] = uint8_t((green * k + p[1] * keep + 127) / 255);
                    p[2] = uint8_t((red * k + p[2] * keep + 127) / 255);
                    p[3] = uint8_t((255 * k + p[3] * keep + 127) / 255);
                }
            }
        }
        pen += advances[i];
    }
}

const CachedGlyph* DeviceFont::RenderedGlyph(uint32_t code) {
    SharedFace* shared = shared_;
    const uint64_t key = uint64_t(shared->sizeWidth) << 45 | uint64_t(shared->sizeHeight) << 32 | code;
    auto known = shared->glyphs.find(key);
    if (known != shared->glyphs.end()) return &known->second;
    FT_Face face = shared->face;
    // A glyph that does not render as grey coverage draws nothing, and is remembered as such.
    CachedGlyph glyph;
    if (FT_Load_Char(face, code, FT_LOAD_RENDER) == 0 && face->glyph->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
        const FT_GlyphSlot g = face->glyph;
        const FT_Bitmap& b = g->bitmap;
        if (shared->coverage.size() + size_t(b.width) * b.rows > FaceTable::kCoveragePerFace) {
            shared->glyphs.clear();
            shared->coverage.clear();
        }
        glyph.left = g->bitmap_left;
        glyph.top = g->bitmap_top;
        glyph.width = b.width;
        glyph.rows = b.rows;
        glyph.offset = shared->coverage.size();
        for (unsigned int y = 0; y < b.rows; ++y) {
            const uint8_t* row = b.buffer + int64_t(y) * b.pitch;
            shared->coverage.insert(shared->coverage.end(), row, row + b.width);
        }
    }
    return &shared->glyphs.emplace(key, glyph).first->second;
}

bool DeviceFont::SetSize(int32_t pixelHeight, double aspect) {
    if (pixelHeight <= 0) return false;
    const FT_UInt width = FT_UInt(std::clamp(double(pixelHeight) * aspect, 1.0, 4096.0));
    const FT_UInt height = FT_UInt(std::min(pixelHeight, 4096));
    // A TrueType face runs its size program on every change of size: skip it when nothing changes. The
    // face is shared, so the size it has is the face's, whichever font set it last.
    if (width == shared_->sizeWidth && height == shared_->sizeHeight) return true;
    shared_->sizeWidth = shared_->sizeHeight = 0;
    if (FT_Set_Pixel_Sizes(shared_->face, width, height) != 0) return false;
    shared_->sizeWidth = width;
    shared_->sizeHeight = height;
    return true;
}

bool DeviceFont::GetAdvances(int32_t pixelHeight, double aspect, const uint32_t* codes, int32_t count,
                             int32_t* advances) {
    std::lock_guard<std::mutex> hold(FontLock());
    if (!SetSize(pixelHeight, aspect)) return false;
    for (int32_t i = 0; i < count; ++i) {
        // Loaded as DrawRun loads it, from the same face, so that measured text and drawn text agree.
        DeviceFont* font = FontFor(codes[i], pixelHeight, aspect);
        if (!font) {
            advances[i] = 0;
            continue;
        }
        SharedFace* shared = font->shared_;
        const uint64_t key = uint64_t(shared->sizeWidth) << 45 | uint64_t(shared->sizeHeight) << 32 | codes[i];
        auto known = shared->advances.find(key);
        if (known != shared->advances.end()) {
            advances[i] = known->second;
            continue;
        }
        FT_Face face = shared->face;
        advances[i] = FT_Load_Char(face, codes[i], FT_LOAD_DEFAULT) == 0 ? int32_t((face->glyph->advance.x + 32) >> 6) : 0;
        if (shared->advances.size() >= FaceTable::kAdvancesPerFace) shared->advances.clear();
        shared->advances.emplace(key, advances[i]);
    }
    return true;
}

bool DeviceFont::GetGlyphPath(int32_t pixelHeight, double aspect, uint32_t code, GlyphPathSink* sink) {
    std::lock_guard<std::mutex> hold(FontLock());
    if (!SetSize(pixelHeight, aspect)) return false;
    DeviceFont* font = FontFor(code, pixelHeight, aspect);
    if (!font) return false;
    FT_Face face = static_cast<FT_Face>(font->face_);
    // Loaded as DrawRun loads it before rendering, so that the outline is the one it fills.
    if (FT_Load_Char(face, code, FT_LOAD_DEFAULT) != 0 || face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return false;
    // FreeType's y grows upwards.
    struct Walk {
        static int Move(const FT_Vector* to, void* user) {
            static_cast<GlyphPathSink*>(user)->MoveTo(int32_t(to->x), -int32_t(to->y));
            return 0;
        }
        static int Line(const FT_Vector* to, void* user) {
            static_cast<GlyphPathSink*>(user)->LineTo(int32_t(to->x), -int32_t(to->y));
            return 0;
        }
        static int Conic(const FT_Vector* c, const FT_Vector* to, void* user) {
            static_cast<GlyphPathSink*>(user)->QuadTo(int32_t(c->x), -int32_t(c->y), int32_t(to->x), -int32_t(to->y));
            return 0;
        }
        static int Cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
            static_cast<GlyphPathSink*>(user)->CubicTo(int32_t(c1->x), -int32_t(c1->y), int32_t(c2->x),
                                                       -int32_t(c2->y), int32_t(to->x), -int32_t(to->y));
            return 0;
        }
    };
    FT_Outline_Funcs funcs{};
    funcs.move_to = Walk::Move;
    funcs.line_to = Walk::Line;
    funcs.conic_to = Walk::Conic;
    funcs.cubic_to = Walk::Cubic;
    return FT_Outline_Decompose(&face->glyph->outline, &funcs, sink) == 0;
}

bool DeviceFont::GetMetrics(int32_t pixelHeight, double aspect, int32_t* ascent, int32_t* descent,
                            int32_t* averageWidth) {
    std::lock_guard<std::mutex> hold(FontLock());
    if (!SetSize(pixelHeight, aspect)) return false;
    FT_Face face = static_cast<FT_Face>(face_);
    const FT_Size_Metrics& m = face->size->metrics;
    *ascent = int32_t((m.ascender + 32) >> 6);
    *descent = int32_t((-m.descender + 32) >> 6);
    // The font's own average width where it states one, else that of a lower-case x.
    const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    if (os2 && os2->xAvgCharWidth > 0 && face->units_per_EM) {
        *averageWidth = int32_t(FT_MulFix(os2->xAvgCharWidth, m.x_scale) + 32) >> 6;
    } else {
        *averageWidth = FT_Load_Char(face, 'x', FT_LOAD_DEFAULT) == 0 ? int32_t((face->glyph->advance.x + 32) >> 6) : 0;
    }
    return true;
}

bool DeviceFontRequest::Build(int32_t size, const char* faceList, int32_t faceLength, uint8_t styleFlags, bool check) {
    height = size;
    flags = styleFlags;
    const int32_t n = std::clamp(faceLength, 0, int32_t(sizeof(name)) - 1);
    if (n) std::memcpy(name, faceList, size_t(n));
    name[n] = 0;
    face = DeviceFaceChoice();
    const bool installed = FirstInstalledDeviceFace(name, &face);
    // The Japanese character set of the flags asks for a face that covers Japanese.
    if ((styleFlags & 0xF0) == 0x20 && !face.language[0]) std::snprintf(face.language, sizeof(face.language), "ja");
    return !check || installed;
}

namespace {

// The faces of the last few requests: a text draws run after run in one or two faces, and asking
// fontconfig and opening the file again for each run costs far more than drawing the run.
struct CachedFace {
    DeviceFont* font = nullptr;
    DeviceFaceChoice face;
    uint8_t style = 0;
    uint64_t lastUse = 0;
};

struct FaceCache {
    static constexpr int kFaces = 8;
    std::mutex lock;  // held while a cached face is in use, so that none is closed under a drawer
    CachedFace faces[kFaces];
    uint64_t clock = 0;
};

FaceCache& Faces() {
    static FaceCache cache;
    return cache;
}

void CloseFace(CachedFace& entry) {
    if (!entry.font) return;
    entry.font->~DeviceFont();
    ::operator delete(entry.font);
    entry = CachedFace();
}

// The face for a choice and style (0x02 bold, 0x04 italic); the cache lock is held.
DeviceFont* CachedDeviceFont(FaceCache& cache, const DeviceFaceChoice& face, uint8_t style) {
    CachedFace* oldest = &cache.faces[0];
    for (CachedFace& entry : cache.faces) {
        if (entry.font && entry.style == style && std::strcmp(entry.face.family, face.family) == 0 &&
            std::strcmp(entry.face.language, face.language) == 0) {
            entry.lastUse = ++cache.clock;
            return entry.font;
        }
        if (!entry.font || (oldest->font && entry.lastUse < oldest->lastUse)) oldest = &entry;
    }
    DeviceFont* font = DeviceFont::Open(face.family, style & 0x02, style & 0x04, face.language);
    if (!font) return nullptr;
    CloseFace(*oldest);
    oldest->font = font;
    oldest->face = face;
    oldest->style = style;
    oldest->lastUse = ++cache.clock;
    return font;
}

}  // namespace

void ReleaseDeviceFontCache() {
    FaceCache& cache = Faces();
    std::lock_guard<std::mutex> hold(cache.lock);
    for (CachedFace& entry : cache.faces) CloseFace(entry);
    std::lock_guard<std::mutex> fonts(FontLock());
    TrimIdleFaces(OpenFaces(), 0);
}

void MeasureDeviceFont(const DeviceTextCanvas& canvas, const DeviceFontRequest& request, int32_t height, int32_t aspect,
                       int32_t x, int32_t y, uint32_t rgb, const uint8_t* text, int32_t length, bool wideCodes,
                       const int32_t* advances) {
    if (height <= 0 || length <= 0) return;
    FaceCache& cache = Faces();
    std::lock_guard<std::mutex> hold(cache.lock);
    DeviceFont* font = CachedDeviceFont(cache, request.face, uint8_t(request.flags & 0x06));
    if (!font) return;
    uint32_t codes[126];
    const int32_t count = std::min<int32_t>(wideCodes ? length / 2 : length, 126);
    for (int32_t i = 0; i < count; ++i)
        codes[i] = wideCodes ? uint32_t(text[2 * i]) | uint32_t(text[2 * i + 1]) << 8 : text[i];
    // Aspects within 0x80 of 1.0 draw the face's own widths.
    const double widen = std::abs(aspect - 0x10000) > 0x80 ? aspect / 65536.0 : 1.0;
    font->DrawRun(canvas, x, y, height, widen, rgb, codes, count, advances);
}

}  // namespace tvx
