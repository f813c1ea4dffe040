// A video file as a load delivers it: its movie is made from its first pictures (their size and rate),
// whatever the bytes say and however they are cut. The file arrives whole once and in the input's pieces
// once; the two streams must make the same movie, and a movie made is one the player can read.
//
// Input: bytes 0-3 are the piece sizes (cycled; 255 the rest at once), the rest is the file.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>

#include "FuzzCheck.h"
#include "player/CorePlayer.h"
#include "player/MovieStream.h"
#include "player/TagReader.h"
#include "player/TagTable.h"
#include "player/VideoFileMedia.h"

namespace {

constexpr size_t kControlBytes = 4;

void Deliver(tvx::MovieStream& stream, const uint8_t* file, size_t size, const uint8_t* sizes) {
    size_t at = 0;
    for (int k = 0; at < size; k = (k + 1) & 3) {
        size_t piece = sizes[k] == 255 ? size - at : (sizes[k] ? sizes[k] : 1);
        if (piece > size - at) piece = size - at;
        stream.BufferData(file + at, static_cast<int32_t>(piece));
        at += piece;
    }
    stream.EndBufferedData();
}

void CheckMadeMovie(const tvx::MovieStream& stream) {
    if (!stream.VideoFileMade()) return;
    FUZZ_CHECK(stream.StatusWord() == 0);
    FUZZ_CHECK(stream.HeaderParsed());
    FUZZ_CHECK(stream.IsFullyLoaded());
    int32_t width = 0, height = 0;
    FUZZ_CHECK(stream.GetMovieSize(&width, &height));
    FUZZ_CHECK(width >= 1 && width <= tvx::MovieStream::kMaxImageFrameSide);
    FUZZ_CHECK(height >= 1 && height <= tvx::MovieStream::kMaxImageFrameSide);
    FUZZ_CHECK(stream.FrameRate() >= (1 << 16) && stream.FrameRate() <= (60 << 16));
    tvx::TagReader walk;
    walk.Init(stream.Buffer(), stream.startPosition, stream.Version(), stream.FileLength(),
              stream.bytesLoaded);
    bool ended = false;
    while (!ended) {
        const int code = walk.ReadTagHeader(stream.bytesLoaded);
        FUZZ_CHECK(code >= 0);
        ended = code == tvx::kTagEnd;
        walk.position = walk.tagEnd;
    }
}

struct Input {
    const uint8_t* data;
    size_t size;
};

int32_t ReadInput(void* context, int64_t offset, uint8_t* into, int32_t count) {
    const Input& input = *static_cast<const Input*>(context);
    if (offset < 0 || uint64_t(offset) >= input.size) return 0;
    const size_t n = std::min(size_t(count), input.size - size_t(offset));
    std::memcpy(into, input.data + offset, n);
    return int32_t(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kControlBytes) return 0;
    static tvx::CorePlayer* player = new tvx::CorePlayer;
    const uint8_t* file = data + kControlBytes;
    const size_t fileSize = size - kControlBytes;
    Input input{file, fileSize};
    const uint8_t oneShot[4] = {255, 255, 255, 255};
    tvx::MovieStream whole(player), cut(player);
    for (tvx::MovieStream* stream : {&whole, &cut}) stream->url.SetText("file:///fuzz/clip%20one.tvv");
    Deliver(whole, file, fileSize, oneShot);
    Deliver(cut, file, fileSize, data);
    FUZZ_CHECK(whole.VideoFileMade() == cut.VideoFileMade());
    FUZZ_CHECK(whole.ContentKind() == cut.ContentKind());
    if (whole.VideoFileMade()) {
        FUZZ_CHECK(whole.bytesLoaded == cut.bytesLoaded);
        FUZZ_CHECK(std::memcmp(whole.Buffer(), cut.Buffer(), static_cast<size_t>(whole.bytesLoaded)) == 0);
    }
    CheckMadeMovie(whole);
    CheckMadeMovie(cut);
    // Once the whole file is in, a video file either makes its movie or is refused, the same however it
    // was cut; one refused holds no picture or sound its reader could reach.
    FUZZ_CHECK(whole.StatusWord() == cut.StatusWord());
    if (whole.ContentKind() == tvx::MovieStream::kContentVideoFile) {
        FUZZ_CHECK(whole.VideoFileMade() != (whole.StatusWord() == tvx::MovieStream::kStatusBadMovie));
        if (!whole.VideoFileMade()) FUZZ_CHECK(!tvx::VideoFileHasMedia(int64_t(fileSize), ReadInput, &input));
    }
    return 0;
}
