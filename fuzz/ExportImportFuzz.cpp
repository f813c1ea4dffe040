// Export and import tags as a movie gives them: a library in level 5 whose export tag comes from the
// input, and a level-0 movie whose import tag (import or import 2) comes from the input too, bound to
// the library found by its URL, or to itself when it names its own URL. Names are then searched from
// both movies.
//
// Input: byte 0 options (bits 0-1 importer version 5 + n, bit 2 import 2, bit 3 the importer carries the
// library's URL, bits 4-5 library version 5 + n), byte 1 the export body's length, then the export
// body, then the import body.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzCheck.h"
#include "KeptPlayer.h"
#include "MovieBuilder.h"
#include "TimelineTags.h"
#include "player/CharacterDictionary.h"
#include "player/CorePlayer.h"
#include "player/DisplayRoot.h"
#include "player/MovieStream.h"
#include "player/TagTable.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

constexpr const char* kLibraryUrl = "file:///fuzz/lib.tvx";
constexpr int kInputsPerPlayer = 1000;

// A movie of the version defining sprites 1 to 4, the tag, and a placement of sprite 1.
std::vector<uint8_t> MovieWith(int version, int code, const std::vector<uint8_t>& body) {
    tvx::builder::MovieBuilder movie;
    movie.SetVersion(static_cast<uint8_t>(version));
    for (uint16_t id = 1; id <= 4; ++id) {
        tvx::builder::MovieBuilder sprite;
        sprite.ShowFrame();
        tvx::builder::AddSprite(movie, id, sprite);
    }
    movie.AddTag(code, body);
    tvx::builder::AddPlace(movie, {.depth = 1, .character = 1, .name = "a"});
    movie.ShowFrame();
    movie.ShowFrame();
    return movie.Build();
}

void Load(tvx::MovieStream* stream, const std::vector<uint8_t>& bytes) {
    stream->PushData(bytes.data(), static_cast<int32_t>(bytes.size()));
    stream->Finish();
}

// A name found is a record of one of the movies.
void CheckFound(const tvx::CharacterRecord* r, const tvx::MovieStream* a, const tvx::MovieStream* b) {
    if (r == nullptr) return;
    FUZZ_CHECK(r->ownerMovie == a || r->ownerMovie == b);
    FUZZ_CHECK(r->kind != tvx::kCharImportAlias || r->definition == nullptr ||
               r->AliasTarget()->ownerMovie == a || r->AliasTarget()->ownerMovie == b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t options = data[0];
    size_t exportLength = data[1];
    if (exportLength > size - 2) exportLength = size - 2;
    std::vector<uint8_t> exportBody(data + 2, data + 2 + exportLength);
    std::vector<uint8_t> importBody(data + 2 + exportLength, data + size);
    tvx::CorePlayer& player = fuzzing::KeptPlayer<tvx::CorePlayer>(kInputsPerPlayer);
    tvx::MovieStream* library = player.OpenLevel(5, false, false);
    if (library == nullptr) return 0;
    library->url.SetText(kLibraryUrl);
    library->hiddenImportLevel = true;
    Load(library, MovieWith(5 + ((options >> 4) & 3), tvx::kTagExport, exportBody));
    player.rootLevel->url.SetText((options & 8) ? kLibraryUrl : "file:///fuzz/main.tvx");
    const int code = (options & 4) ? tvx::kTagImport2 : tvx::kTagImport;
    Load(player.rootLevel, MovieWith(5 + (options & 3), code, importBody));
    player.movieStarted = true;
    for (int i = 0; i < 3; ++i) {
        player.display->AdvanceTimelines();
        player.RunActions(1);
    }
    for (const char* name : {"a", "A", "libsym", "", "x"}) {
        CheckFound(player.rootLevel->FindExport(name), player.rootLevel, library);
        CheckFound(library->FindExport(name), player.rootLevel, library);
    }
    return 0;
}
