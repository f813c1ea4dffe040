// Movies that load other movies, and the pumping that lets a headless player receive what its loads
// post: ticks under the test's clock, with real time passing for the transport's workers.
#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ActionAssembler.h"
#include "TimelineTags.h"
#include "core_player/PlayerRig.h"
#include "player/TagTable.h"

namespace tvx::testing {

using builder::ActionAssembler;
using builder::MovieBuilder;
using builder::PushItem;

inline PushItem S(const std::string& s) { return PushItem::String(s); }
inline PushItem I(int32_t n) { return PushItem::Int(n); }

// log = log + "<name>:" + a + "," + b + ";" as a function of (t, a, b), left on the stack.
inline ActionAssembler Recorder(const std::string& name) {
    ActionAssembler body;
    body.Push({S("log"), S("log")}).Op("getVariable").Push({S(name + ":")}).Op("add");
    body.Push({S("a")}).Op("getVariable").Op("add").Push({S(",")}).Op("add");
    body.Push({S("b")}).Op("getVariable").Op("add").Push({S(";")}).Op("add").Op("setVariable");
    ActionAssembler a;
    a.DefineFunction("", {"t", "a", "b"}, body);
    return a;
}

// var mcl = new MovieClipLoader(), with every event recorded into log.
inline ActionAssembler ClipLoaderWithRecorders() {
    ActionAssembler a;
    a.Push({S("log"), S("")}).Op("setVariable");
    a.Push({S("mcl"), I(0), S("MovieClipLoader")}).Op("new").Op("setVariable");
    for (const char* event : {"onLoadStart", "onLoadProgress", "onLoadComplete", "onLoadInit", "onLoadError"}) {
        a.Push({S("mcl")}).Op("getVariable").Push({S(event)});
        a.Raw(Recorder(std::string(event + 6)).Build(false));
        a.Op("setMember");
    }
    return a;
}

// mcl.loadClip(url, target)
inline ActionAssembler LoadClip(const std::string& url, const std::string& target) {
    ActionAssembler a;
    a.Push({S(target), S(url), I(2), S("mcl")}).Op("getVariable").Push({S("loadClip")}).Op("callMethod").Op("pop");
    return a;
}

// A movie running one block of code in each of its frames (none for an empty block); sprite 10 is
// placed as "holder" at depth 1 with a matrix moving it by (40, 30) pixels.
inline std::vector<uint8_t> HostMovieOfFrames(const std::vector<ActionAssembler>& frames, uint8_t version = 8) {
    MovieBuilder movie;
    movie.SetVersion(version).SetFrameRate(0x0C00);
    movie.AddTag(200, std::vector<uint8_t>(40, 0));
    MovieBuilder sprite;
    sprite.ShowFrame();
    builder::AddSprite(movie, 10, sprite);
    builder::PlaceDesc place;
    place.depth = 1;
    place.character = 10;
    place.name = "holder";
    place.matrix = builder::MatrixDesc::Translate(800, 600);
    builder::AddPlace(movie, place);
    for (const ActionAssembler& code : frames) {
        std::vector<uint8_t> bytes = code.Build(false);
        if (!bytes.empty()) movie.AddTag(kTagActions, code.Build());
        movie.ShowFrame();
    }
    return movie.Build();
}

// The host movie whose first frame runs the code and stops, with a second frame.
inline std::vector<uint8_t> HostMovie(const ActionAssembler& code, uint8_t version = 8) {
    ActionAssembler first;
    first.Raw(code.Build(false)).Op("stop");
    return HostMovieOfFrames({first, ActionAssembler()}, version);
}

// A movie to be loaded: frames empty frames, with a marker variable set in frame 1.
inline std::vector<uint8_t> LoadedMovie(int frames, uint8_t version = 8, bool compressed = false) {
    MovieBuilder movie;
    movie.SetVersion(version).SetFrameRate(0x0C00).SetCompressed(compressed);
    movie.AddTag(200, std::vector<uint8_t>(40, 0));
    ActionAssembler a;
    a.Push({S("marker"), S("loaded")}).Op("setVariable");
    movie.AddTag(kTagActions, a.Build());
    for (int i = 0; i < frames; ++i) movie.ShowFrame();
    return movie.Build();
}

// Ticks (100 ms of the test's clock each) until the condition holds or a minute of real time passes.
inline bool PumpUntil(ManualClock& clock, WindowPlayer& player, const std::function<bool()>& done,
                      int realMs = 60000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    while (std::chrono::steady_clock::now() < deadline) {
        Tick(clock, player, 100);
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

inline std::string WriteTempFile(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = folder + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return path;
}

}  // namespace tvx::testing
