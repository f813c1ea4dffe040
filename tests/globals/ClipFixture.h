// A level whose movie exports sprite 11 as "leaf" (and places "a" holding "b", and "b"), with _global
// booted from the class-definition movie, so that clip methods run as scripts call them.
#pragma once
#include <string>
#include <vector>

#include "GlobalsFixture.h"
#include "MovieBuilder.h"
#include "TimelineTags.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "support/ClipTreeMovie.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tvx {

class ClipFixture : public GlobalsFixture {
public:
    // Export tag body: count, then id and zero-terminated name per entry.
    static std::vector<uint8_t> ExportBody(const std::vector<std::pair<uint16_t, std::string>>& entries) {
        std::vector<uint8_t> b = {static_cast<uint8_t>(entries.size()), static_cast<uint8_t>(entries.size() >> 8)};
        for (const auto& [id, name] : entries) {
            b.push_back(static_cast<uint8_t>(id));
            b.push_back(static_cast<uint8_t>(id >> 8));
            b.insert(b.end(), name.begin(), name.end());
            b.push_back(0);
        }
        return b;
    }

    void BootClips(int version) {
        builder::MovieBuilder movie;
        movie.SetVersion(static_cast<uint8_t>(version));
        testing::AddClipTree(movie,
                             [](builder::MovieBuilder& m) { m.AddTag(kTagExport, ExportBody({{11, "leaf"}})); });
        // A video of 4 frames, 32 x 24 pixels, smoothing and deblocking 2 set in its flags.
        builder::AddVideoStream(movie, {.id = 12, .frames = 4, .width = 32, .height = 24, .flags = 0x5});
        builder::AddPlace(movie, {.depth = 3, .character = 12, .name = "v"});
        movie.ShowFrame();
        stage.Load(movie.Build());
        BootContext(stage.level.GetSecurityContext());
        player.movieStarted = true;
    }
    // Code runs in the sandbox of the movie, as the movie's own code does: the clips and the objects the
    // code makes then belong to one domain, with one _global.
    void BootContext(SecurityContext* movieContext) {
        ASSERT_NE(movieContext, nullptr);
        own = movieContext;
        SecurityContext* saved = player.currentContext;
        player.currentContext = own;
        player.GetGlobalObject(true);
        player.currentContext = saved;
        ASSERT_NE(own->GlobalObject(), nullptr);
    }
    // Runs script words as one block of the level, in the movie's sandbox.
    void Words(const std::string& words) {
        ActionAssembler a;
        builder::EmitWords(a, words);
        RunIn(a, own);
    }
    // GlobalsFixture::CheckWords, in the movie's sandbox.
    void CheckWords(const std::vector<WordCase>& cases) {
        ActionAssembler a;
        for (size_t i = 0; i < cases.size(); ++i) {
            builder::EmitWords(a, cases[i].setup);
            builder::EmitWords(a, "'v" + std::to_string(i) + "' " + cases[i].expression + " setvar");
        }
        RunIn(a, own);
        for (size_t i = 0; i < cases.size(); ++i)
            EXPECT_EQ(Var(("v" + std::to_string(i)).c_str()), cases[i].expected)
                << cases[i].setup << " | " << cases[i].expression;
    }
    void TearDown() override {
        if (own != nullptr) own->SetGlobalObject(nullptr);
        GlobalsFixture::TearDown();
    }
    SecurityContext* own = nullptr;
    DisplayObject* LevelInstance() const { return stage.LevelInstance(); }
    DisplayObject* Child(DisplayObject* parent, const char* name) {
        for (DisplayObject* c = parent->firstChild; c != nullptr; c = c->nextSibling)
            if (stage.Name(c) == name) return c;
        return nullptr;
    }
    // "name@depth ..." of the children, script depths.
    std::string Children(DisplayObject* parent) {
        std::string out;
        for (DisplayObject* c = parent->firstChild; c != nullptr; c = c->nextSibling) {
            if (!out.empty()) out += " ";
            out += stage.Name(c) + "@" + std::to_string(static_cast<int64_t>(c->depth) - 16384);
        }
        return out;
    }
};

}  // namespace tvx
