// ID3 tags of MP3 data: the reader over whole inputs, and the collection of a Sound object fed the same
// bytes in pieces as a load delivers them. Every frame's text is terminated and no longer than its
// encoding allows; nothing reads outside the input (the sanitizers watch).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzCheck.h"
#include "MovieBuilder.h"
#include "SoundEncoder.h"
#include "TagWriter.h"
#include "core/GarbageCollector.h"
#include "host/PlatformContext.h"
#include "player/CorePlayer.h"
#include "player/MovieStream.h"
#include "player/TagTable.h"
#include "script/NativeCall.h"
#include "script/ScriptObject.h"
#include "script/SoundObject.h"
#include "sound/Id3Reader.h"

namespace {

// A player whose movie exports an MP3 sound "s", made once.
tvx::CorePlayer* Player() {
    static tvx::PlatformContext* context = new tvx::PlatformContext();
    static tvx::CorePlayer* player = [] {
        auto* p = new tvx::CorePlayer(context);
        tvx::builder::MovieBuilder movie;
        movie.AddTag(tvx::kTagSoundDefinition, tvx::builder::DefineSoundBody(1, 0x2E, 0, std::vector<uint8_t>(16, 0)));
        movie.AddTag(tvx::kTagExport, tvx::builder::TagWriter().U16(1).U16(1).String("s"));
        movie.ShowFrame();
        std::vector<uint8_t> bytes = movie.Build();
        p->rootLevel->PushData(bytes.data(), static_cast<int32_t>(bytes.size()));
        p->rootLevel->Finish();
        return p;
    }();
    return player;
}

void Native(tvx::CorePlayer* player, tvx::ScriptObject* self, int32_t index, std::vector<tvx::ScriptValue> args,
            bool construct) {
    tvx::NativeCall call{player, player->rootLevel, static_cast<int32_t>(args.size()), args.data(), construct ? 1 : 0,
                         tvx::ScriptValue(), tvx::ScriptValue::Pointer(self, tvx::ScriptValue::kTagObject), index};
    tvx::NativeSound(&call);
    call.result.Clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    size_t piece = data[0] % 64 + 1;
    ++data;
    --size;
    std::vector<uint8_t> copy(data, data + size);  // exactly the bytes given

    tvx::Id3Reader reader;
    if (reader.Init(copy.data(), copy.size())) {
        FUZZ_CHECK(tvx::Id3Reader::TagSize(copy.data(), copy.size()) <= copy.size());
        char id[5];
        const char* text;
        for (int frames = 0; reader.NextFrame(id, &text); ++frames) {
            FUZZ_CHECK(frames < static_cast<int>(copy.size()));
            FUZZ_CHECK(id[4] == 0 && (id[0] == 'T' || id[0] == 'W' || std::memcmp(id, "COMM", 4) == 0));
            // Six bytes of UTF-8 at most per input byte.
            FUZZ_CHECK(std::strlen(text) <= 6 * copy.size() + 2);
        }
    }

    tvx::CorePlayer* player = Player();
    tvx::ScriptObject* proto = player->CreateScriptObject(4);
    tvx::ScriptObject* self = player->CreateScriptObject(4);
    tvx::ScriptValue hold[2];
    hold[0].InitCopy(tvx::ScriptValue::Pointer(proto, tvx::ScriptValue::kTagObject));
    hold[1].InitCopy(tvx::ScriptValue::Pointer(self, tvx::ScriptValue::kTagObject));
    self->SetProto(hold[0], 0);
    Native(player, self, 16, {}, true);
    tvx::ScriptValue name;
    name.SetString(player, "s", 8);
    Native(player, self, 7, {name}, false);
    name.Clear();
    for (size_t at = 0; at < copy.size(); at += piece) {
        size_t n = copy.size() - at < piece ? copy.size() - at : piece;
        std::vector<uint8_t> chunk(copy.begin() + static_cast<std::ptrdiff_t>(at),
                                   copy.begin() + static_cast<std::ptrdiff_t>(at + n));
        tvx::ReadId3Tags(self, chunk.data(), static_cast<int32_t>(chunk.size()),
                         at + n == copy.size() ? tvx::kId3LastChunk : tvx::kId3Chunk);
    }
    if (copy.size() >= 128) tvx::ReadId3Tags(self, copy.data() + copy.size() - 128, 128, tvx::kId3Tail);
    Native(player, self, 32, {}, false);
    hold[1].Clear();
    hold[0].Clear();
    // The objects of earlier inputs go now and then, as a running player's collections would take them.
    static int inputs = 0;
    if (++inputs % 256 == 0) player->GetCollector()->Collect();
    return 0;
}
