// A player whose level 0 plays a small movie: sprite "a" (three frames, labels "two" and "three")
// holding sprite "b", which holds a 100x50 pixel shape, and sprite "c". Byte code runs as frame-level
// blocks of any clip; clips are found by their dot paths for checking.
#pragma once
#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <optional>
#include <string>
#include <vector>

#include "../interp/ScriptFixture.h"
#include "ActionAssembler.h"
#include "MovieBuilder.h"
#include "TimelineTags.h"
#include "core/CString.h"
#include "core/CharBuffer.h"
#include "core/MemoryHeap.h"
#include "net/SecurityContext.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/MovieStream.h"
#include "player/TagTable.h"
#include "script/ActionList.h"
#include "script/ClipObject.h"
#include "script/ScriptObject.h"

namespace tvx {

using builder::ActionAssembler;
using builder::AddPlace;
using builder::AddShape;
using builder::AddSprite;
using builder::MatrixDesc;
using builder::MovieBuilder;
using builder::PushItem;
using builder::TagWriter;

// A label belongs to the frame being built, so call this before the ShowFrame that ends that
// frame.
inline void AddLabel(MovieBuilder& movie, const char* label) {
    TagWriter w;
    w.String(label);
    movie.AddTag(kTagFrameLabel, w);
}

// The standard movie's parts, so that tests may add to them.
struct PathMovie {
    // Characters 10, 11, 12 and 20 and the level's depths 1 and 2 are used by Build, so additions
    // need other numbers.
    MovieBuilder movie;
    MovieBuilder a, b, c;
    // Both matrices are read by Build, so set them before it.
    MatrixDesc aMatrix = MatrixDesc::Translate(0, 0);
    MatrixDesc bMatrix = MatrixDesc::Translate(0, 0);
    std::vector<uint8_t> levelCode;  // DoAction of the level's first frame
    std::optional<std::vector<uint8_t>> aClipActions;
    int levelFrames = 2;

    explicit PathMovie(int version) { movie.SetVersion(static_cast<uint8_t>(version)); }
    // Call this once per object: it appends to the builders, and a second call would add
    // everything again. Characters are defined before the sprite that places them: shape 20, then
    // "b", then "a". The level's code is added ahead of the first ShowFrame and so belongs to
    // frame one.
    std::vector<uint8_t> Build() {
        AddShape(movie, 2, 20, builder::RectDesc{0, 2000, 0, 1000});
        AddPlace(b, {.depth = 1, .character = 20});
        b.ShowFrame();
        AddSprite(movie, 11, b);
        AddPlace(a, {.depth = 1, .character = 11, .matrix = bMatrix, .name = "b"});
        a.ShowFrame();
        AddLabel(a, "two");
        a.ShowFrame();
        AddLabel(a, "three");
        a.ShowFrame();
        AddSprite(movie, 10, a);
        c.ShowFrame();
        AddSprite(movie, 12, c);
        AddPlace(movie, {.depth = 1, .character = 10, .matrix = aMatrix, .name = "a", .clipActions = aClipActions});
        AddPlace(movie, {.depth = 2, .character = 12, .name = "c"});
        if (!levelCode.empty()) movie.AddTag(kTagActions, levelCode);
        for (int i = 0; i < levelFrames; ++i) movie.ShowFrame();
        return movie.Build();
    }
};

// Usable beside a test's own rig, for a second movie of another version.
struct PathRig {
    CorePlayer player;
    SecurityContext context{SecurityContext::kLocalTrusted};
    ScriptObject* global = nullptr;
    // Queued blocks point straight into these bytes, so each block is kept for the rig's life.
    // When the outer vector grows, the inner vectors are moved and their data stays at the same
    // address.
    std::vector<std::vector<uint8_t>> code;
    std::vector<std::vector<uint8_t>> movies;

    void Start(PathMovie& m) { Start(m.Build()); }
    void Start(int version) {
        PathMovie m(version);
        Start(m);
    }
    // The global object is in place before the first byte of the movie arrives. Tests that need
    // the level's own code to have run call RunActions afterwards.
    void Start(std::vector<uint8_t> bytes) {
        global = player.CreateScriptObject(4);
        player.SetGlobalObject(global);
        movies.push_back(std::move(bytes));
        Load(player.rootLevel, movies.back());
        player.movieStarted = true;
    }
    void Load(MovieStream* stream, const std::vector<uint8_t>& bytes) {
        stream->PushData(bytes.data(), static_cast<int32_t>(bytes.size()));
        stream->Finish();
    }
    // This body runs while the player is still whole, before any member is destroyed.
    ~PathRig() { player.SetGlobalObject(nullptr); }

    MovieStream* Level() { return player.rootLevel; }
    ScriptObject* LevelObject() { return Level()->GetRootObject(); }
    // The clip at a dot path of instance names below level 0 ("a.b"); null when absent.
    Timeline* Clip(const std::string& path, Timeline* from = nullptr) {
        // Takes one name per round: "a.b" finds "a", then "b" among a's children. An empty path
        // gives the starting clip itself. Names compare with case, whatever the movie's version,
        // and of several siblings with one name the last wins.
        DisplayObject* d = (from != nullptr ? from : Level())->owner;
        size_t start = 0;
        while (d != nullptr && start < path.size()) {
            size_t end = path.find('.', start);
            if (end == std::string::npos) end = path.size();
            std::string name = path.substr(start, end - start);
            DisplayObject* found = nullptr;
            for (DisplayObject* k = d->firstChild; k != nullptr; k = k->nextSibling) {
                const char* text = player.NameText(k->name);
                if (text != nullptr && name == text) found = k;
            }
            d = found;
            start = end + 1;
        }
        return d != nullptr ? d->timeline : nullptr;
    }
    std::string DotPath(Timeline* t) {
        // A missing clip becomes the text "null", so tables can list it as an expected result.
        if (t == nullptr) return "null";
        CharBuffer out;
        player.GetTargetPath(&out, static_cast<MovieStream*>(t), '.', false);
        return out.Data() != nullptr ? out.Data() : "";
    }
    // The block is queued for the given clip, or for level 0, and run at once. ASSERT_TRUE leaves
    // only this helper on failure, so the calling test goes on.
    void RunCode(const ActionAssembler& a, Timeline* clip = nullptr) {
        code.push_back(a.Build());
        const std::vector<uint8_t>& b = code.back();
        ASSERT_TRUE(player.MainList()->QueueActions(&player, b.data(), static_cast<int32_t>(b.size()),
                                                    reinterpret_cast<uintptr_t>(b.data()),
                                                    clip != nullptr ? clip : Level(), -1, &context));
        player.RunActions(1);
    }
    ScriptValue Name(const char* text) {
        ScriptValue v;
        player.InternName(&v, text);
        return v;
    }
    std::string Member(ScriptObject* o, const char* name) {
        // A null object and an absent property both read as "missing", which differs from a
        // property holding undefined.
        ScriptProperty* p = o != nullptr ? o->FindPropertyByRule(Name(name)) : nullptr;
        return p != nullptr ? DescribeValue(p->value.Resolved()) : "missing";
    }
    std::string Var(const char* name) { return Member(LevelObject(), name); }
    // Takes over a text the player allocated: it is copied first and then freed, so the caller
    // must not use the pointer again.
    std::string Text(char* owned) {
        std::string s = owned != nullptr ? owned : "null";
        FreeMemory(owned);
        return s;
    }
};

// Each test gets a fresh object, and so its own player. Deriving from the rig lets test bodies use
// player, Start and Clip directly.
class PathFixture : public ::testing::Test, public PathRig {};

}  // namespace tvx
