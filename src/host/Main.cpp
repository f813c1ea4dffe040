// Entry of the standalone player: checks the movie named on the command line, then plays it in a window
// (or, with --summary, prints its header and exits). With no movie the program plays the movie appended to
// its own file, when it is a projector, or opens an empty window.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/CommandLineMovie.h"
#include "host/PlatformContext.h"
#include "host/ProductPackage.h"
#include "host/StandaloneApp.h"
#include "sys/CaptureDevices.h"
#include "sys/DesktopAssociations.h"
#include "sys/DialogChannel.h"
#include "sys/FileSystem.h"
#include "sys/SystemInfo.h"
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

constexpr char kUsage[] =
    "usage: tvxplayer [--summary] [--headless] [--mute] [--trace] [--frames N] [--print-to FILE]\n"
    "                 [--synthetic-camera[=WxH@FPS,...]] [movie.tvx]\n"
    "       tvxplayer --verify-package FILE\n"
    "  --summary   print the movie's header on one line and exit instead of playing it\n"
    "  --headless  play without a screen (the window exists but is never shown)\n"
    "  --mute      play without sound\n"
    "  --trace     write the movie's trace() lines to standard output\n"
    "  --frames N  quit after N frames\n"
    "  --print-to FILE  print jobs the movie starts are accepted and written to FILE as a PDF document\n"
    "  --synthetic-camera[=WxH@FPS,...]  list a camera of the player's own after the machine's cameras, with\n"
    "              those formats (160x120@15,320x240@30,640x480@30 when none are given)\n"
    "  --verify-package FILE  print the outcome of checking a signed product package (0 verified, 3 bad size\n"
    "              or body, 4 no memory, 6 signature or chain refused) and exit\n";

// Anything that does not begin like a movie may be an image or MP3 sound: it goes through the loader's
// sniffing, which wraps what it recognises into a movie.
bool BeginsLikeAMovie(const uint8_t* bytes, size_t n) {
    if (n < 3) return true;
    auto lower = [](uint8_t c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    return (lower(bytes[0]) == 'x' || lower(bytes[0]) == 'c') && lower(bytes[1]) == 'v' && lower(bytes[2]) == 't';
}

// How much of a file that is no movie is offered as media before it is taken for no image or sound: an
// MPEG frame may follow other bytes, but not a megabyte of them past an ID3 tag.
size_t MediaSniffBound(const uint8_t* start, size_t n) {
    constexpr size_t kJunkBound = 1u << 20;
    if (n < 10 || start[0] != 'I' || start[1] != 'D' || start[2] != '3') return kJunkBound;
    // The tag's size: four 7-bit bytes, after the 10-byte header (and a 10-byte footer when flagged).
    const size_t tag = (size_t(start[6] & 0x7F) << 21) | (size_t(start[7] & 0x7F) << 14) |
                       (size_t(start[8] & 0x7F) << 7) | size_t(start[9] & 0x7F);
    // A tag that claims more is searched past only in part: each piece searches all that is held again.
    constexpr size_t kLongestTag = 4u << 20;
    return 10 + std::min(tag, kLongestTag) + ((start[5] & 0x10) ? 10 : 0) + kJunkBound;
}

// Pushes the file into the stream, as a movie or as loaded media; the bytes read. Media of no known kind
// stops at unknownBound; a movie stops at its refusal (the rest cannot change it).
size_t Deliver(std::FILE* file, tvx::MovieStream& stream, bool asMedia, size_t unknownBound = SIZE_MAX) {
    static uint8_t piece[kPieceSize];
    size_t total = 0;
    size_t n;
    while ((n = std::fread(piece, 1, sizeof(piece), file)) > 0) {
        total += n;
        if (asMedia) {
            stream.BufferData(piece, static_cast<int32_t>(n));
            // A video file's movie is made from its first pictures: the rest is its NetStream's to read.
            if (stream.VideoFileMade()) break;
            if (total >= unknownBound && stream.ContentKind() == tvx::MovieStream::kContentUnknown) break;
        } else {
            stream.PushData(piece, static_cast<int32_t>(n));
            stream.Finish();
            if (stream.StatusWord() != 0) break;
        }
    }
    if (asMedia) stream.EndBufferedData();
    return total;
}

// Reads the movie through movie streams that no player shows: their data is checked and parsed, but no frame
// of theirs runs, so none of the movie's actions, sounds, loads or storage happen before the window's
// player plays it. 0 when it is usable (the summary printed when asked), else 1 after one line on stderr.
// An image or an MP3 file is checked as the one-frame or streaming-sound movie the player makes of it.
int CheckMovie(const char* path, const tvx::CommandLineMovie& named, bool printSummary) {
    std::FILE* file = std::fopen(named.path.c_str(), "rb");
    if (!file) return Fail(path, std::strerror(errno), nullptr);

    tvx::CorePlayer player;
    tvx::MovieStream media(&player);
    tvx::MovieStream movie(&player);

    uint8_t start[10] = {};
    const size_t startCount = std::fread(start, 1, sizeof(start), file);
    std::fseek(file, 0, SEEK_END);
    const long fileSize = std::ftell(file);
    std::rewind(file);
    tvx::MovieStream* chosen = &movie;
    size_t total = 0;
    if (!BeginsLikeAMovie(start, startCount)) {
        media.url.SetText(named.url.c_str());
        media.requestKind = tvx::MovieStream::kRequestSound | tvx::MovieStream::kRequestStreamingSound;
        if (fileSize > 0 && fileSize < 0x7FFFFFFF) media.SetExpectedLength(static_cast<int32_t>(fileSize));
        total = Deliver(file, media, true, MediaSniffBound(start, startCount));
        if (media.ContentKind() != tvx::MovieStream::kContentUnknown) {
            chosen = &media;
        } else {
            std::rewind(file);
        }
    }
    if (chosen == &movie) {
        movie.url.SetText(named.url.c_str());
        total = Deliver(file, movie, false);
    }
    tvx::MovieStream& stream = *chosen;
    int readError = std::ferror(file) ? errno : 0;
    std::fclose(file);
    if (readError) return Fail(path, std::strerror(readError), nullptr);
    // A streamed sound's movie grows with its data: it ends where the data ends.
    const bool streamed = stream.ContentKind() == tvx::MovieStream::kContentMp3Streaming;
    const int32_t end = streamed ? stream.bytesLoaded : stream.FileLength();

    if (total == 0) return Fail(path, "empty file", &stream);
    if (stream.StatusWord() != 0) return Fail(path, DescribeStatus(stream.StatusWord()), &stream);
    if (stream.FileLength() < 0) return Fail(path, "truncated file header", &stream);
    if (!streamed && !stream.IsFullyLoaded()) {
        char what[96];
        std::snprintf(what, sizeof(what), "truncated movie: %d of %d bytes", stream.bytesLoaded,
                      stream.FileLength());
        return Fail(path, what, &stream);
    }
    if (!stream.HeaderParsed()) return Fail(path, "corrupt movie header", &stream);

    // Walk every tag once: a corrupt header or a tag running past the file's end makes the movie unusable.
    tvx::TagReader walk;
    walk.Init(stream.Buffer(), stream.startPosition, stream.Version(), end, stream.bytesLoaded);
    int tags = 0, shown = 0;
    bool ended = false;
    while (!ended) {
        int code = walk.ReadTagHeader(stream.bytesLoaded);
        if (code == -2) return Fail(path, "corrupt tag header", &stream);
        if (code == -1) {
            if (walk.position >= end) break;  // no end tag: the data simply ends
            return Fail(path, "tag runs past the end of the file", &stream);
        }
        ++tags;
        if (code == tvx::kTagShowFrame) ++shown;
        if (code == tvx::kTagEnd) ended = true;
        walk.position = walk.tagEnd;
    }
    if (player.quitRequested) return Fail(path, "corrupt tag stream", &stream);

    if (!printSummary) return 0;
    int32_t width = 0, height = 0;
    stream.GetMovieSize(&width, &height);
    std::printf(
        "%s: TVX %d%s, stage %dx%d, %.2f fps (%d ms per frame), %d frames (%d shown), %d tags, %d bytes\n",
        path, stream.GetOwnVersion(), stream.IsCompressed() ? " compressed" : "", width, height,
        stream.FrameRate() / 65536.0, stream.FramePeriod(), stream.frameCount, shown, tags, end);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Started again by itself to show one dialog: nothing else of the player runs in that process.
    if (argc == 2 && std::strcmp(argv[1], "--dialog") == 0) tvx::RunDialogChild();
    tvx::SetDialogProgram("/proc/self/exe");
    const char* path = nullptr;
    bool summary = false;
    bool headless = false;
    bool mute = false;
    bool trace = false;
    int frames = 0;
    const char* printFile = nullptr;
    // For administrators: the outcome code of a signed product package, nothing written but the log.
    if (argc == 3 && std::strcmp(argv[1], "--verify-package") == 0) {
        std::printf("%d\n", int(tvx::VerifyProductPackageFile(argv[2], tvx::GetPlatformContext().admin)));
        return 0;
    }
    // Used by the install step (cmake --install): the desktop files of a system-wide install.
    if (argc >= 4 && std::strcmp(argv[1], "--install-desktop-files") == 0) {
        const bool update = argc < 5 || std::strcmp(argv[4], "--no-update") != 0;
        if (tvx::InstallDesktopFiles(argv[2], argv[3], update)) return 0;
        std::fprintf(stderr, "tvxplayer: could not write the desktop files under %s\n", argv[2]);
        return 1;
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--summary") == 0) {
            summary = true;
        } else if (std::strcmp(argv[i], "--headless") == 0) {
            headless = true;
        } else if (std::strcmp(argv[i], "--mute") == 0) {
            mute = true;
        } else if (std::strcmp(argv[i], "--trace") == 0) {
            trace = true;
        } else if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
            frames = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--print-to") == 0 && i + 1 < argc && argv[i + 1][0] != 0) {
            printFile = argv[++i];
        } else if (std::strncmp(argv[i], "--synthetic-camera", 18) == 0 &&
                   (argv[i][18] == 0 || argv[i][18] == '=')) {
            if (!tvx::EnableSyntheticCamera(argv[i][18] == '=' ? argv[i] + 19 : nullptr)) {
                std::fprintf(stderr, "tvxplayer: bad camera formats in %s\n%s", argv[i], kUsage);
                return 2;
            }
        } else if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (argv[i][0] == '-' && argv[i][1] == '-') {
            std::fprintf(stderr, "tvxplayer: unknown option %s\n%s", argv[i], kUsage);
            return 2;
        } else if (!path) {
            path = argv[i];
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    // The print file is named as any file on the command line is: a relative name lies in the working
    // folder (a destination without a leading slash would name a print queue).
    std::string printPath;
    if (printFile && printFile[0] != '/') {
        std::string workingFolder;
        if (!tvx::GetWorkingFolder(&workingFolder) || workingFolder.empty()) {
            std::fprintf(stderr, "tvxplayer: %s: the working folder is not known\n", printFile);
            return 2;
        }
        printPath = workingFolder + (workingFolder.back() == '/' ? "" : "/") + printFile;
        printFile = printPath.c_str();
    }
    if (summary && !path) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // An unusable movie is refused before any window opens; a movie on the network is checked as it loads.
    tvx::CommandLineMovie named;
    if (path) {
        std::string workingFolder, why;
        if (!tvx::GetWorkingFolder(&workingFolder)) workingFolder.clear();
        if (!tvx::ResolveCommandLineMovie(path, workingFolder, &named, &why)) return Fail(path, why.c_str(), nullptr);
    }
    if (named.network && summary) {
        std::fprintf(stderr, "tvxplayer: %s: --summary reads files only\n", path);
        return 2;
    }
    if (path && !named.network) {
        int checked = CheckMovie(path, named, summary);
        if (checked != 0 || summary) return checked;
    }
    char executable[4096];
    bool haveExecutable = tvx::GetExecutablePath(executable, sizeof executable);
    return tvx::RunStandalone(path ? named.url.c_str() : nullptr, haveExecutable ? executable : nullptr, headless,
                              mute, trace, frames, printFile, path);
}
