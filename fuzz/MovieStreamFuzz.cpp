// Movie bytes as the player receives them: pushed in pieces whose sizes come from the input, then every tag
// walked and the frames run, seeked and replayed so the tag handlers see the data too.
//
// Input: byte 0 chooses the frames to visit, bytes 1-4 are the piece sizes (cycled), the rest is the movie.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzCheck.h"
#include "player/CorePlayer.h"
#include "player/DisplayRoot.h"
#include "player/MovieStream.h"
#include "player/TagReader.h"
#include "player/TagTable.h"

namespace {

constexpr size_t kControlBytes = 5;

// Delivers the movie in pieces, calling Finish after each as the loader does. With a display, a frame tick
// follows each piece, so a root movie that waits for data resumes on partial buffers.
void Deliver(tvx::MovieStream& stream, tvx::DisplayRoot* display, const uint8_t* movie, size_t size,
             const uint8_t* sizes) {
    size_t at = 0;
    for (int k = 0; at < size; k = (k + 1) & 3) {
        // 255 means "the rest at once"; otherwise 1..255 bytes.
        size_t piece = sizes[k] == 255 ? size - at : (sizes[k] ? sizes[k] : 1);
        if (piece > size - at) piece = size - at;
        stream.PushData(movie + at, static_cast<int32_t>(piece));
        stream.Finish();
        at += piece;
        if (display) display->AdvanceTimelines();
    }
}

// Where the data path ends up must not depend on how the bytes were cut, when the movie is usable.
void CheckSameDataPath(const tvx::MovieStream& whole, const tvx::MovieStream& cut) {
    // A compressed movie declaring more than is ever inflated gets no buffer, however it arrives.
    for (const tvx::MovieStream* stream : {&whole, &cut}) {
        if (!stream->InflatedLengthRefused()) continue;
        FUZZ_CHECK(stream->StatusWord() == tvx::MovieStream::kStatusNoMemory);
        FUZZ_CHECK(stream->Buffer() == nullptr);
    }
    // The buffer takes the declared length at once: two streams of a huge declared length may not both
    // get memory, which is an answer, not a difference.
    if (whole.StatusWord() == tvx::MovieStream::kStatusNoMemory || cut.StatusWord() == tvx::MovieStream::kStatusNoMemory) return;
    FUZZ_CHECK(whole.StatusWord() == cut.StatusWord());
    // A failure found late (a corrupt compressed body) leaves what earlier pieces had already parsed.
    if (whole.StatusWord() != 0) return;
    FUZZ_CHECK(whole.FileLength() == cut.FileLength());
    FUZZ_CHECK(whole.bytesLoaded == cut.bytesLoaded);
    FUZZ_CHECK(whole.HeaderParsed() == cut.HeaderParsed());
    FUZZ_CHECK(whole.Version() == cut.Version());
    FUZZ_CHECK(whole.IsCompressed() == cut.IsCompressed());
    FUZZ_CHECK(whole.FileAttributes() == cut.FileAttributes());
    FUZZ_CHECK(whole.frameCount == cut.frameCount);
    FUZZ_CHECK(whole.FrameRate() == cut.FrameRate());
    FUZZ_CHECK(whole.FramesLoaded() == cut.FramesLoaded());
    FUZZ_CHECK(whole.startPosition == cut.startPosition);
    FUZZ_CHECK((whole.Buffer() == nullptr) == (cut.Buffer() == nullptr));
    if (whole.Buffer() && whole.bytesLoaded > 0) {
        FUZZ_CHECK(std::memcmp(whole.Buffer(), cut.Buffer(), static_cast<size_t>(whole.bytesLoaded)) == 0);
    }
}

// The walk of tvxplayer: tag headers in order, each inside the loaded bytes and after the previous one.
void WalkTags(const tvx::MovieStream& stream) {
    if (stream.StatusWord() != 0 || !stream.HeaderParsed() || !stream.Buffer()) return;
    FUZZ_CHECK(stream.bytesLoaded <= stream.FileLength());
    tvx::TagReader walk;
    walk.Init(stream.Buffer(), stream.startPosition, stream.Version(), stream.FileLength(), stream.bytesLoaded);
    for (;;) {
        int32_t before = walk.position;
        int code = walk.ReadTagHeader(stream.bytesLoaded);
        if (code < 0) {
            FUZZ_CHECK(code == -1 || code == -2);
            FUZZ_CHECK(code == -2 || walk.position == before);
            break;
        }
        FUZZ_CHECK(code <= 1023);
        FUZZ_CHECK(walk.tagStart == before);
        FUZZ_CHECK(walk.position > before && walk.position <= walk.tagEnd);
        FUZZ_CHECK(walk.tagEnd <= stream.bytesLoaded);
        if (code == tvx::kTagEnd) break;
        walk.position = walk.tagEnd;
    }
}

// Players cost far more to build than most inputs do to run: three serve many inputs. The data-path
// pair gets fresh streams each input; the playing one takes each movie into its level 0 after a reset,
// as it does when it opens the next movie. They are replaced every kInputsPerPlayers inputs.
constexpr int kInputsPerPlayers = 5000;

struct Players {
    tvx::CorePlayer whole, cut, play;
    tvx::MovieStream* playLevel = play.rootLevel;
    int inputs = 0;
};

Players& PlayersForInput() {
    static Players* players = nullptr;
    if (players == nullptr || players->inputs >= kInputsPerPlayers) {
        delete players;
        players = new Players;
    }
    ++players->inputs;
    return *players;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kControlBytes) return 0;
    // The buffer takes the declared length at once. Inputs are at most 16 KB, so any length past 1 MB is
    // the same case, a movie cut short; larger ones only cost the sanitizer's mapping and clearing of
    // three such buffers per input (most of the run's time at 32 MB) or stop the run on its memory limit.
    // A compressed movie declaring more than the stream inflates is refused before any buffer: it runs.
    if (size >= kControlBytes + 8) {
        const uint8_t* length = data + kControlBytes + 4;
        const uint32_t declared = length[0] | length[1] << 8 | length[2] << 16 | static_cast<uint32_t>(length[3]) << 24;
        const bool refused = data[kControlBytes] == 'C' && declared > uint32_t(tvx::MovieStream::kMaxInflatedLength);
        if (declared > (1u << 20) && !refused) return 0;
    }
    const uint8_t frames = data[0];
    const uint8_t* sizes = data + 1;
    const uint8_t* movie = data + kControlBytes;
    const size_t movieSize = size - kControlBytes;
    Players& players = PlayersForInput();

    {
        // The data path alone (no display, so no frame runs): whole against cut.
        tvx::MovieStream* ownWhole = players.whole.rootLevel;
        tvx::MovieStream* ownCut = players.cut.rootLevel;
        tvx::MovieStream whole(&players.whole), cut(&players.cut);
        players.whole.rootLevel = &whole;
        players.cut.rootLevel = &cut;
        const uint8_t oneShot[4] = {255, 255, 255, 255};
        Deliver(whole, nullptr, movie, movieSize, oneShot);
        Deliver(cut, nullptr, movie, movieSize, sizes);
        CheckSameDataPath(whole, cut);
        WalkTags(cut);
        players.whole.rootLevel = ownWhole;
        players.cut.rootLevel = ownCut;
    }

    // As the player runs it: ticks during and after delivery, seeks backwards and forwards.
    tvx::CorePlayer& player = players.play;
    player.rootLevel = players.playLevel;
    player.Reset();
    tvx::DisplayRoot& display = *player.display;
    tvx::MovieStream& level = *player.rootLevel;
    Deliver(level, &display, movie, movieSize, sizes);
    for (int tick = 0; tick < 4 + (frames & 7); ++tick) display.AdvanceTimelines();
    level.GotoAndStop(frames >> 4);
    level.GotoAndStop(0);
    level.GotoAndStop((frames >> 3) & 1 ? level.frameCount - 1 : 1);
    level.Play(true);
    display.AdvanceTimelines();
    display.RemovePendingClips();
    return 0;
}
