// Entry of the standalone player. For now it loads the movie named on the command line through the movie
// stream, reports whether it is usable and prints its header; there is no window yet.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "player/CorePlayer.h"
#include "player/MovieStream.h"
#include "player/TagReader.h"
#include "player/TagTable.h"

namespace {

// Like a projector's appended movie, the file is pushed in pieces of at most 1024 bytes.
constexpr size_t kPieceSize = 1024;

int Fail(const char* path, const char* what, const tvx::MovieStream* stream) {
    if (stream) {
        std::fprintf(stderr, "tvxplayer: %s: %s (status 0x%04X)\n", path, what, stream->StatusWord());
    } else {
        std::fprintf(stderr, "tvxplayer: %s: %s\n", path, what);
    }
    return 1;
}

const char* DescribeStatus(uint16_t status) {
    switch (status) {
        case tvx::MovieStream::kStatusBadMovie:
            return "not a TVX movie (bad signature or file length)";
        case tvx::MovieStream::kStatusNoMemory:
            return "out of memory";
        case tvx::MovieStream::kStatusInflateFailed:
            return "corrupt compressed movie";
        default:
            return "unusable movie";
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s movie.tvx\n", argc > 0 ? argv[0] : "tvxplayer");
        return 2;
    }
    const char* path = argv[1];
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return Fail(path, std::strerror(errno), nullptr);

    tvx::CorePlayer player;
    tvx::MovieStream stream(&player);
    player.rootLevel = &stream;
    stream.url.SetFromPath(path, false);

    static uint8_t piece[kPieceSize];
    size_t total = 0;
    size_t n;
    while ((n = std::fread(piece, 1, sizeof(piece), file)) > 0) {
        total += n;
        stream.PushData(piece, static_cast<int32_t>(n));
        stream.Finish();
    }
    int readError = std::ferror(file) ? errno : 0;
    std::fclose(file);
    if (readError) return Fail(path, std::strerror(readError), nullptr);

    if (total == 0) return Fail(path, "empty file", &stream);
    if (stream.StatusWord() != 0) return Fail(path, DescribeStatus(stream.StatusWord()), &stream);
    if (stream.FileLength() < 0) return Fail(path, "truncated file header", &stream);
    if (!stream.IsFullyLoaded()) {
        char what[96];
        std::snprintf(what, sizeof(what), "truncated movie: %d of %d bytes", stream.bytesLoaded,
                      stream.FileLength());
        return Fail(path, what, &stream);
    }
    if (!stream.HeaderParsed()) return Fail(path, "corrupt movie header", &stream);

    // Walk every tag once: a corrupt header or a tag running past the file's end makes the movie unusable.
    tvx::TagReader walk;
    walk.Init(stream.Buffer(), stream.startPosition, stream.Version(), stream.FileLength(),
              stream.bytesLoaded);
    int tags = 0, shown = 0;
    bool ended = false;
    while (!ended) {
        int code = walk.ReadTagHeader(stream.bytesLoaded);
        if (code == -2) return Fail(path, "corrupt tag header", &stream);
        if (code == -1) {
            if (walk.position >= stream.FileLength()) break;  // no end tag: the data simply ends
            return Fail(path, "tag runs past the end of the file", &stream);
        }
        ++tags;
        if (code == tvx::kTagShowFrame) ++shown;
        if (code == tvx::kTagEnd) ended = true;
        walk.position = walk.tagEnd;
    }
    if (player.quitRequested) return Fail(path, "corrupt tag stream", &stream);

    int32_t width = 0, height = 0;
    stream.GetMovieSize(&width, &height);
    std::printf(
        "%s: TVX %d%s, stage %dx%d, %.2f fps (%d ms per frame), %d frames (%d shown), %d tags, %d bytes\n",
        path, stream.Version(), stream.IsCompressed() ? " compressed" : "", width, height,
        stream.FrameRate() / 65536.0, stream.FramePeriod(), stream.frameCount, shown, tags,
        stream.FileLength());
    return 0;
}
