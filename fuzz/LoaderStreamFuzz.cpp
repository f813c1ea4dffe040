// A loader stream fed the records a transport posts, in any order, repeated, and after its end: nothing
// crashes, and at most one of its two ends (complete, failed) acts.
//
// Input: records of [kind byte][two length bytes][payload]; the kind picks the record (data, failed,
// opened, complete, length, status, final URL), the payload is the data or the URL text, and the length
// bytes give the status or the announced length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "FuzzCheck.h"
#include "host/WinInetStream.h"
#include "sys/InternetRequest.h"
#include "player/CorePlayer.h"
#include "player/MovieStream.h"

namespace {

class CountingPlayer : public tvx::CorePlayer {
public:
    void OnStreamEnd(tvx::LoaderStream* stream) override {
        ++completes;
        tvx::CorePlayer::OnStreamEnd(stream);
    }
    int completes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CountingPlayer player;
    player.rootLevel->url.SetText("http://127.0.0.1/host.tvx");
    auto* stream = new tvx::WinInetStream(&player);
    tvx::ParsedUrl url;
    url.SetText(size > 0 && (data[0] & 1) ? "http://127.0.0.1/a.tvx" : "http://127.0.0.1/b.png");
    tvx::ScriptValue level;
    level.SetInt(1 + (size > 0 ? data[0] % 3 : 0), &player);
    stream->Open(url, nullptr, 0, nullptr, nullptr, level, 0, 0, nullptr, 2, true, nullptr);
    uint32_t id = stream->id;
    const uint32_t first = 0x402;
    bool failedActed = false;
    size_t at = size > 0 ? 1 : 0;
    while (at + 3 <= size) {
        uint32_t offset = data[at] % 7;
        int32_t value = static_cast<int16_t>(data[at + 1] | (data[at + 2] << 8));
        size_t length = static_cast<size_t>(value < 0 ? -value : value) % 2048;
        at += 3;
        if (length > size - at) length = size - at;
        auto* record = static_cast<tvx::StreamMessageRecord*>(std::malloc(sizeof(tvx::StreamMessageRecord)));
        record->jobId = id;
        record->data = nullptr;
        record->value = value;
        // No request posted these pieces: none waits for them to be freed.
        record->source = nullptr;
        if (offset == tvx::kStreamData || offset == tvx::kStreamFinalUrl) {
            record->data = static_cast<uint8_t*>(std::malloc(length + 1));
            std::memcpy(record->data, data + at, length);
            record->data[length] = 0;
            record->value = static_cast<int32_t>(offset == tvx::kStreamData ? length : length + 1);
            at += length;
        }
        bool endedBefore = stream->ended;
        int completesBefore = player.completes;
        player.HandleStreamMessage(first + offset, reinterpret_cast<uint64_t>(record));
        if (!endedBefore && stream->ended && player.completes == completesBefore) failedActed = true;
        FUZZ_CHECK(player.completes <= 1);
        FUZZ_CHECK(!(failedActed && player.completes > 0));
        player.RunFrame(false);
    }
    return 0;
}
