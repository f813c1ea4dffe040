// The process-wide host record: the heaps, the administrator's settings, the sound lock
// and mixer, the count of living players, and the rasterizer's dispatch tables, filled
// once when the context is built, with the shared raster tables.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/RandomGenerator.h"
#include "net/LoaderStream.h"
#include "net/XmlTokenizer.h"
#include "render/RasterDispatch.h"

namespace tvx {

class GlyphCache;
class SharedPaletteList;
class SoundMixer;

// Values of the administrator's file "bts.cfg"; each is 0 (or null) when the file does not set it.
struct AdminSettings {
    AdminSettings() = default;
    ~AdminSettings();
    AdminSettings(const AdminSettings&) = delete;
    AdminSettings& operator=(const AdminSettings&) = delete;

    int32_t avHardwareDisable = 0;
    int32_t localFileReadDisable = 0;
    int32_t fileUploadDisable = 0;
    int32_t fileDownloadDisable = 0;
    int32_t disableProductDownload = 0;
    int32_t dumpGcStats = 0;
    // 1..5 choose the largest local storage a user may grant; any other value sets no limit.
    int32_t localStorageLimit = 0;
    int32_t legacyDomainMatching = 0;
    // 0 asks the user's setting; 3 ("allow") trusts old local movies; 2 ("deny") leaves them local.
    int32_t localFileLegacyAction = 0;
    int32_t allowUserLocalTrust = 0;
    int32_t windowlessDisable = 0;
    // Milliseconds; 0 leaves the limit to the movie.
    int32_t scriptStuckTimeout = 0;
    // Texts: the rest of the line; owned here.
    char* codeSignRootCert = nullptr;
    char* codeSignLogFile = nullptr;
    char* productDownloadBaseUrl = nullptr;
    char* settingsSubdomain = nullptr;

    static constexpr int32_t kLegacyAllow = 3;
    static constexpr int32_t kLegacyDeny = 2;

    // The largest local storage in bytes a user may grant, or -1 when the administrator sets no limit.
    int64_t LocalStorageLimitBytes() const;

    // Reads "Name = value" lines (names without case; numbers decimal, "allow"/"deny" for the legacy
    // action, the rest of the line for paths and addresses; '#' starts a comment). Unknown names and
    // malformed lines are skipped. False when the file is missing or cannot be read; what is no regular
    // file of at most 64 KB (a FIFO, a device, a huge file) is read as damaged: it sets nothing.
    bool LoadFromFile(const char* path);
    // The same from text in memory.
    void Parse(const char* text, size_t length);
};

class PlatformContext {
public:
    // Creates the page heap, then the memory heap, before anything of the player allocates. Nothing
    // destroys them: operator new routes to them, and the C++ runtime frees blocks after every
    // destructor of the program (this one included) has run.
    PlatformContext();
    ~PlatformContext();
    PlatformContext(const PlatformContext&) = delete;
    PlatformContext& operator=(const PlatformContext&) = delete;

    // Told once when a player is built and once when it is destroyed.
    void PlayerCreated() { ++playerCount; }
    void PlayerDestroyed() { --playerCount; }

    // Reads "bts.cfg" from the administrator's folder under the system folder, else from the system
    // folder itself; the administrator folder is kept either way. The constructor reads "/etc".
    void LoadAdminSettings(const char* systemFolder);
    // The product download's base address for a product, or null when the administrator gives none.
    const char* ProductDownloadUrl(const char* product) const;
    // The settings server's base address: the administrator's subdomain replaces the host's first label.
    const char* SettingsBaseUrl() const { return settingsBaseUrl_; }
    const char* MakerWebAddress() const { return "http://www.brambletun.com"; }
    const char* AdminFolder() const { return adminFolder_; }
    // 3 when an installed trust file names the location of the file URL or a folder above it, else 0.
    // Trust files are the files of a "TavroPlayerTrust" folder beside the administrator's file or in the
    // user's configuration folder: one path (or file URL) a line, '#' starting a comment.
    int32_t TrustFileLevel(const char* fileUrl) const;
    // Whether the player runs for a movie's author: "LocalSecurityPrompt=Author" in a "TavroAuthor.cfg"
    // beside the administrator's file or in the user's configuration folder.
    bool IsAuthoringMode() const;
    // Device-font face names, compared without case.
    bool AddFontName(const char* faceName);
    bool HasFontName(const char* faceName) const;

    AdminSettings admin;
    // Math.random's generator, shared by the players of this context; seeded on first use.
    RandomGenerator scriptRandom;
    // Guards the mixer's sound list and the players' lists of finished sounds; the mixer
    // thread and the user-interface thread both take it. Re-entrant: a stream's data callback
    // starts sounds from inside the mixer's tick.
    std::recursive_mutex soundLock;
    // Guards the glyph cache of the advanced text path, its tables and the tuning tables (re-entrant:
    // the TextRenderer natives reach the cache's operations while holding it).
    std::recursive_mutex fontLock;
    GlyphCache* glyphCache = nullptr;
    // Set while the mixer fills buffers, so that two ticks never overlap.
    std::atomic<bool> mixingInProgress{false};
    // The mixer, when sound output exists; the frame routine reads stream positions from it.
    SoundMixer* soundMixer = nullptr;
    int32_t playerCount = 0;
    // A mouse button is held (kept by the window).
    bool mouseHeld = false;
    // Typed text is inserted while non-zero and overwrites the characters after the caret at 0; the
    // Insert key flips it for every field.
    int32_t insertMode = 1;
    // The open load streams of every player, through which posted records find their streams.
    UrlStreamList urlStreams;

    // Display dispatch tables, by conversion selector, destination format or edge rule.
    PixelConverter pixelConverters[3] = {};
    RowWriter rowWriters[kDestinationFormatCount] = {};
    RowWriter vectorRowWriters[kDestinationFormatCount] = {};
    SpanPainter solidSpanWriters[kDestinationFormatCount] = {};
    RowReader rowReaders[kDestinationFormatCount] = {};
    CrossingHandler crossingHandlers[kEdgeRuleCount] = {};

    // Raster tables shared by every renderer, built by the first one constructed.
    uint32_t rasterTablesBuilt = 0;
    int32_t bilinearWeights[64][4] = {};
    uint16_t squares[258] = {};

    // The named entities of every 8-bit XML tokenizer.
    const XmlEntityTable* xmlEntities = XmlEntityTable::Standard();

    // Display palettes shared by every 8-bit surface (GetSharedPaletteList makes it).
    SharedPaletteList* sharedPaletteList = nullptr;

private:
    struct FontName {
        FontName* next;
        char name[1];
    };
    char adminFolder_[512] = {};
    char settingsBaseUrl_[512] = {};
    FontName* fontNames_ = nullptr;
};

// The context of this process, made on first use.
PlatformContext& GetPlatformContext();

// The player's version as people write it ("8.0.22.0"), read from the version string scripts see
// ("WIN 8,0,22,0"): what --version and About say.
std::string PlayerVersionNumber();

}  // namespace tvx
