// Linkage names across movies: exports found from sprites and through imports, a library already in a
// level bound by its URL, its init actions run once per importer, version rules and bad tags.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "ClipFixture.h"
#include "player/CharacterDictionary.h"

namespace tvx {
namespace {

using builder::AddPlace;
using builder::AddSprite;
using builder::MovieBuilder;

constexpr const char* kLibraryUrl = "file:///library/lib.tvx";

std::vector<uint8_t> ImportBody(int code, const std::string& url,
                                const std::vector<std::pair<uint16_t, std::string>>& entries, uint8_t reserved = 1) {
    std::vector<uint8_t> b(url.begin(), url.end());
    b.push_back(0);
    if (code == kTagImport2) {
        b.push_back(reserved);
        b.push_back(0);
    }
    std::vector<uint8_t> list = ClipFixture::ExportBody(entries);
    b.insert(b.end(), list.begin(), list.end());
    return b;
}

class MovieImportsTest : public ClipFixture {
public:
    // A library of the version exporting sprite 20 as "libsym", whose init actions add 1 to
    // _level0.inits.
    static std::vector<uint8_t> LibraryMovie(int version) {
        MovieBuilder movie;
        movie.SetVersion(static_cast<uint8_t>(version));
        MovieBuilder leaf;
        leaf.ShowFrame();
        AddSprite(movie, 20, leaf);
        movie.AddTag(kTagExport, ExportBody({{20, "libsym"}}));
        ActionAssembler init;
        builder::EmitWords(init, "'_level0.inits' '_level0.inits' getVariable 1 + setvar");
        std::vector<uint8_t> body = {20, 0};
        std::vector<uint8_t> code = init.Build();
        body.insert(body.end(), code.begin(), code.end());
        movie.AddTag(kTagInitActions, body);
        movie.ShowFrame();
        return movie.Build();
    }
    // The library loaded into level 5 under its URL.
    MovieStream* LoadLibrary(int version) {
        MovieStream* level = player.OpenLevel(5, false, false);
        if (level == nullptr) return nullptr;
        level->url.SetText(kLibraryUrl);
        // As an import level: its definitions are read, its frames do not run.
        level->hiddenImportLevel = true;
        std::vector<uint8_t> bytes = LibraryMovie(version);
        level->PushData(bytes.data(), static_cast<int32_t>(bytes.size()));
        level->Finish();
        // Its tags are read as an import level's are: the definitions, not the frames' actions.
        for (int i = 0; i < 64 && level->ExecuteTag() == 0; ++i) {
        }
        return level->dictionary.Find(20) != nullptr ? level : nullptr;
    }
    // The importing movie as level 0: sprite 11, the import tags, then sprite 11 exported as "own" and
    // placed as "a".
    void LoadImporter(int version, const std::vector<std::vector<uint8_t>>& importTags, int code = kTagImport) {
        MovieBuilder movie;
        movie.SetVersion(static_cast<uint8_t>(version));
        MovieBuilder leaf;
        leaf.ShowFrame();
        AddSprite(movie, 11, leaf);
        for (const auto& tag : importTags) movie.AddTag(code, tag);
        movie.AddTag(kTagExport, ExportBody({{11, "own"}}));
        AddPlace(movie, {.depth = 1, .character = 11, .name = "a"});
        movie.ShowFrame();
        stage.level.url.SetText("file:///library/main.tvx");
        stage.Load(movie.Build());
        player.movieStarted = true;
    }
    void RunQueued() {
        ActionAssembler nothing;
        Run(nothing);
    }
};

TEST_F(MovieImportsTest, ALibraryInALevelIsBoundOnceAndFollowedByName) {
    MovieStream* library = LoadLibrary(6);
    ASSERT_NE(library, nullptr);
    ASSERT_TRUE(library->IsFullyLoaded());
    std::vector<uint8_t> first = ImportBody(kTagImport, kLibraryUrl, {{30, "libsym"}, {11, "libsym"}});
    std::vector<uint8_t> second = ImportBody(kTagImport, kLibraryUrl, {{31, "LIBSYM"}, {32, "missing"}});
    LoadImporter(6, {first, second});
    RunQueued();
    CharacterRecord* exported = library->dictionary.Find(20);
    ASSERT_NE(exported, nullptr);
    // Aliases stand for the library's record; the local id 11 keeps its own definition.
    EXPECT_EQ(stage.level.dictionary.Find(30), exported);
    EXPECT_EQ(stage.level.dictionary.Find(31), exported);
    EXPECT_EQ(stage.level.dictionary.FindOwn(30)->kind, kCharImportAlias);
    EXPECT_EQ(stage.level.dictionary.Find(32), nullptr);
    EXPECT_NE(stage.level.dictionary.Find(11), exported);
    // Two imports from one library ran its init actions once.
    EXPECT_EQ(Var("inits"), "number:1");
    // From version 6 the names are exported again, so they are found from the importer and its sprites.
    const CharacterRecord* alias = stage.level.FindExport("libsym");
    ASSERT_NE(alias, nullptr);
    EXPECT_EQ(alias->AliasTarget(), exported);
    EXPECT_EQ(ClipA()->FindExport("LibSym"), alias);
    EXPECT_EQ(ClipA()->FindExport("own"), stage.level.dictionary.Find(11));
}

// A library no level holds is fetched into a hidden level: the import waits for it by its number, binds
// it once it has loaded, a second import of the URL shares it, it is never displayed, and a reset ends it.
TEST_F(MovieImportsTest, ALibraryNoLevelHoldsIsFetchedIntoAHiddenLevel) {
    const std::string path = ::testing::TempDir() + "tvx-hidden-import-library.tvx";
    {
        std::vector<uint8_t> bytes = LibraryMovie(6);
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const std::string url = "file://" + path;
    const int32_t number = player.nextHiddenLevel;
    LoadImporter(6, {ImportBody(kTagImport, url, {{30, "libsym"}}), ImportBody(kTagImport, url, {{31, "libsym"}})});
    RunQueued();
    MovieStream* library = player.FindLevel(number);
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(player.nextHiddenLevel, number + 1);
    EXPECT_EQ(player.FindLevelByUrl(url.c_str()), library);
    EXPECT_TRUE(library->IsFullyLoaded());
    EXPECT_EQ(library->owner, nullptr);
    EXPECT_NE(player.FindDisplayedLevel(number), library);
    CharacterRecord* exported = library->dictionary.Find(20);
    ASSERT_NE(exported, nullptr);
    EXPECT_EQ(stage.level.dictionary.Find(30), exported);
    EXPECT_EQ(stage.level.dictionary.Find(31), exported);
    EXPECT_EQ(stage.level.importSourceLevel, -1);
    EXPECT_EQ(Var("inits"), "number:1");
    // The frame went on past the imports.
    EXPECT_NE(stage.ChildAt(1), nullptr);
    // A clip of the library's symbol goes with the library when the player is reset.
    BootContext(stage.level.GetSecurityContext());
    Words("'r' 3 'lib' 'libsym' 3 $this 'attachMovie' call setvar");
    ASSERT_NE(Child(LevelInstance(), "lib"), nullptr);
    EXPECT_EQ(Child(LevelInstance(), "lib")->character, exported);
    player.ClearLevels();
    EXPECT_EQ(player.FindLevel(number), nullptr);
    EXPECT_EQ(player.FindLevelByUrl(url.c_str()), nullptr);
    std::remove(path.c_str());
}

// A library that never arrives keeps its importer waiting: nothing after the import runs.
TEST_F(MovieImportsTest, AnImportWaitsForALibraryThatNeverLoads) {
    const std::string url = "file://" + ::testing::TempDir() + "tvx-no-such-library.tvx";
    const int32_t number = player.nextHiddenLevel;
    LoadImporter(8, {ImportBody(kTagImport2, url, {{30, "libsym"}})}, kTagImport2);
    RunQueued();
    EXPECT_EQ(stage.level.importSourceLevel, number);
    EXPECT_TRUE(stage.level.importSourceHidden);
    EXPECT_FALSE(stage.level.ImportsReady());
    EXPECT_EQ(stage.ChildAt(1), nullptr);
    EXPECT_EQ(stage.level.dictionary.Find(30), nullptr);
}

class VersionFiveImportTest : public MovieImportsTest, public ::testing::WithParamInterface<int> {};

// A version-5 importer binds a version-5 library at once, without its init actions and without
// exporting the names again; from a version-6 library it binds nothing.
TEST_P(VersionFiveImportTest, BindsOnlyVersionFiveLibraries) {
    const int libraryVersion = GetParam();
    MovieStream* library = LoadLibrary(libraryVersion);
    ASSERT_NE(library, nullptr);
    LoadImporter(5, {ImportBody(kTagImport, kLibraryUrl, {{30, "libsym"}})});
    RunQueued();
    CharacterRecord* bound = stage.level.dictionary.Find(30);
    EXPECT_EQ(bound, libraryVersion == 5 ? library->dictionary.Find(20) : nullptr);
    EXPECT_EQ(Var("inits"), "missing");
    // A version-5 movie does not search the movies it imports from, and exports no alias.
    EXPECT_EQ(stage.level.FindExport("libsym"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(LibraryVersions, VersionFiveImportTest, ::testing::Values(5, 6));

TEST_F(MovieImportsTest, ImportTwoWithReservedByteZeroNeverWaits) {
    LoadImporter(8, {ImportBody(kTagImport2, "file:///library/absent.tvx", {{30, "libsym"}}, 0)}, kTagImport2);
    EXPECT_TRUE(stage.level.ImportsReady());
    EXPECT_EQ(stage.level.importSourceLevel, -1);
    // The frame went on past the import: the clip after it is placed.
    EXPECT_NE(stage.ChildAt(1), nullptr);
}

TEST_F(MovieImportsTest, ImportTwoOfAVersionSevenMovieSkipsItsReservedBytes) {
    MovieStream* library = LoadLibrary(7);
    ASSERT_NE(library, nullptr);
    LoadImporter(7, {ImportBody(kTagImport2, kLibraryUrl, {{30, "libsym"}})}, kTagImport2);
    RunQueued();
    ASSERT_NE(library->dictionary.Find(20), nullptr);
    EXPECT_EQ(stage.level.dictionary.Find(30), library->dictionary.Find(20));
}

TEST_F(MovieImportsTest, AttachMovieFollowsTheAlias) {
    MovieStream* library = LoadLibrary(8);
    ASSERT_NE(library, nullptr);
    // Version 8 movies import with import 2.
    LoadImporter(8, {ImportBody(kTagImport2, kLibraryUrl, {{30, "libsym"}})}, kTagImport2);
    BootContext(stage.level.GetSecurityContext());
    Words("'r' 3 'lib' 'libsym' 3 $this 'attachMovie' call setvar");
    DisplayObject* attached = Child(LevelInstance(), "lib");
    ASSERT_NE(attached, nullptr);
    EXPECT_EQ(attached->character, library->dictionary.Find(20));
    EXPECT_EQ(Var("r"), "clip");
    // The library goes: the clip showing its sprite goes with it, and the alias stands for nothing.
    player.UnloadLevel(5);
    EXPECT_EQ(Child(LevelInstance(), "lib"), nullptr);
    EXPECT_EQ(stage.level.dictionary.Find(30), nullptr);
    EXPECT_EQ(stage.level.FindExport("libsym")->AliasTarget(), nullptr);
}

// A count past the tag's end binds the entries the tag holds and reads nothing beyond it.
TEST_F(MovieImportsTest, ACountPastTheTagIsBoundedByItsEnd) {
    MovieStream* library = LoadLibrary(7);
    ASSERT_NE(library, nullptr);
    std::vector<uint8_t> body = ImportBody(kTagImport2, kLibraryUrl, {{30, "libsym"}});
    const size_t countAt = std::string(kLibraryUrl).size() + 3;
    body[countAt] = 0xFF;
    body[countAt + 1] = 0xFF;
    LoadImporter(7, {body}, kTagImport2);
    RunQueued();
    EXPECT_EQ(stage.level.dictionary.Find(30), library->dictionary.Find(20));
    EXPECT_EQ(stage.level.importSourceLevel, -1);
}

// Libraries importing from each other are each searched once.
TEST_F(MovieImportsTest, MutualImportsEndTheSearch) {
    MovieStream* library = LoadLibrary(8);
    ASSERT_NE(library, nullptr);
    LoadImporter(8, {ImportBody(kTagImport2, kLibraryUrl, {{30, "libsym"}})}, kTagImport2);
    library->importedFrom.Insert(reinterpret_cast<HashTable::Key>(&stage.level),
                                 reinterpret_cast<HashTable::Value>(&stage.level));
    stage.level.importedFrom.Insert(reinterpret_cast<HashTable::Key>(library), reinterpret_cast<HashTable::Value>(library));
    EXPECT_EQ(stage.level.FindExport("nowhere"), nullptr);
    EXPECT_EQ(library->FindExport("own"), stage.level.dictionary.Find(11));
    library->importedFrom.Clear();
}

}  // namespace
}  // namespace tvx
