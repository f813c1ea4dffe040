#include "host/MovieFileCheck.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "player/CorePlayer.h"
#include "player/MovieStream.h"
#include "player/TagReader.h"
#include "player/TagTable.h"
#include "player/VideoFileMedia.h"

namespace tvx {

namespace {

// Like a projector's appended movie, the file is pushed in pieces of at most 1024 bytes.
constexpr size_t kPieceSize = 1024;

constexpr char kDamagedVideoFile[] = "damaged video file: no picture or sound can be reached";

// The stream's status word tells more only where there is one: a refusal of the stream's own.
std::string WithStatus(const char* what, const MovieStream& stream) {
    if (stream.StatusWord() == 0) return what;
    char line[160];
    std::snprintf(line, sizeof line, "%s (status 0x%04X)", what, stream.StatusWord());
    return line;
}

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

// The movie's bytes of the file, read from its start, at most its length.
struct MovieBytes {
    std::FILE* file;
    int64_t start;
    int64_t length;  // negative: to the end of the file
    int64_t read = 0;

    bool Rewind() {
        read = 0;
        return fseeko(file, off_t(start), SEEK_SET) == 0;
    }
    size_t Next(uint8_t* into, size_t most) {
        if (length >= 0) most = size_t(std::min<int64_t>(int64_t(most), length - read));
        const size_t n = most > 0 ? std::fread(into, 1, most, file) : 0;
        read += int64_t(n);
        return n;
    }
};

// Pushes the movie into the stream, as a movie or as loaded media; the bytes read. Media of no known kind
// stops at unknownBound; a movie stops at its refusal (the rest cannot change it).
size_t Deliver(MovieBytes& bytes, MovieStream& stream, bool asMedia, size_t unknownBound = SIZE_MAX) {
    static uint8_t piece[kPieceSize];
    size_t total = 0;
    size_t n;
    while ((n = bytes.Next(piece, sizeof(piece))) > 0) {
        total += n;
        if (asMedia) {
            stream.BufferData(piece, static_cast<int32_t>(n));
            // A video file's movie is made from its first pictures: the rest is its NetStream's to read.
            if (stream.VideoFileMade() || stream.StatusWord() != 0) break;
            if (total >= unknownBound && stream.ContentKind() == MovieStream::kContentUnknown) break;
        } else {
            stream.PushData(piece, static_cast<int32_t>(n));
            stream.Finish();
            if (stream.StatusWord() != 0) break;
        }
    }
    if (asMedia) stream.EndBufferedData();
    return total;
}

int32_t ReadFilePart(void* context, int64_t offset, uint8_t* into, int32_t count) {
    MovieBytes& bytes = *static_cast<MovieBytes*>(context);
    if (offset < 0 || fseeko(bytes.file, off_t(bytes.start + offset), SEEK_SET) != 0) return 0;
    return int32_t(std::fread(into, 1, size_t(count), bytes.file));
}

}  // namespace

std::string CheckVideoFile(std::FILE* file, int64_t start, int64_t length) {
    MovieBytes bytes{file, start, length};
    uint8_t first[4];
    if (!bytes.Rewind() || bytes.Next(first, 4) < 4 || std::memcmp(first, "TVV\1", 4) != 0) return "";
    if (length < 0) {
        if (fseeko(file, 0, SEEK_END) != 0) return "";
        length = int64_t(ftello(file)) - start;
    }
    if (VideoFileHasMedia(length, ReadFilePart, &bytes)) return "";
    return kDamagedVideoFile;
}

std::string DescribeMovieStatus(const MovieStream& stream) {
    switch (stream.StatusWord()) {
        case 0:
            return "";
        case MovieStream::kStatusBadMovie:
            if (stream.ContentKind() == MovieStream::kContentVideoFile)
                return kDamagedVideoFile;
            return "not a TVX movie (bad signature or file length)";
        case MovieStream::kStatusNoMemory:
            if (stream.InflatedLengthRefused()) {
                char what[128];
                std::snprintf(what, sizeof what, "compressed movie too large: it declares %d bytes, more than %d",
                              stream.FileLength(), MovieStream::kMaxInflatedLength);
                return what;
            }
            return "out of memory";
        case MovieStream::kStatusInflateFailed:
            return "corrupt compressed movie";
        default:
            return "unusable movie";
    }
}

std::string CheckMovieFile(std::FILE* file, int64_t start, int64_t length, const char* url, bool handOver,
                           MovieFileFacts* facts) {
    *facts = MovieFileFacts();
    CorePlayer player;
    MovieStream media(&player);
    MovieStream movie(&player);
    MovieBytes bytes{file, start, length};

    uint8_t first[10] = {};
    if (!bytes.Rewind()) return std::strerror(errno);
    const size_t firstCount = bytes.Next(first, sizeof(first));
    int64_t size = length;
    if (size < 0 && fseeko(file, 0, SEEK_END) == 0) size = int64_t(ftello(file)) - start;
    if (!bytes.Rewind()) return std::strerror(errno);
    MovieStream* chosen = &movie;
    size_t total = 0;
    if (!BeginsLikeAMovie(first, firstCount)) {
        media.url.SetText(url);
        media.requestKind = MovieStream::kRequestSound | MovieStream::kRequestStreamingSound;
        if (size > 0 && size < 0x7FFFFFFF) media.SetExpectedLength(static_cast<int32_t>(size));
        total = Deliver(bytes, media, true, MediaSniffBound(first, firstCount));
        if (media.ContentKind() != MovieStream::kContentUnknown) {
            chosen = &media;
        } else if (!bytes.Rewind()) {
            return std::strerror(errno);
        }
    }
    if (chosen == &movie) {
        movie.url.SetText(url);
        total = Deliver(bytes, movie, false);
    }
    MovieStream& stream = *chosen;
    if (std::ferror(file)) return std::strerror(errno ? errno : EIO);
    // A streamed sound's movie grows with its data: it ends where the data ends.
    const bool streamed = stream.ContentKind() == MovieStream::kContentMp3Streaming;
    const int32_t end = streamed ? stream.bytesLoaded : stream.FileLength();

    if (total == 0) return WithStatus("empty file", stream);
    if (stream.StatusWord() != 0) return WithStatus(DescribeMovieStatus(stream).c_str(), stream);
    if (stream.FileLength() < 0) return WithStatus("truncated file header", stream);
    if (!streamed && !stream.IsFullyLoaded()) {
        char what[96];
        std::snprintf(what, sizeof(what), "truncated movie: %d of %d bytes", stream.bytesLoaded, stream.FileLength());
        return WithStatus(what, stream);
    }
    if (!stream.HeaderParsed()) return WithStatus("corrupt movie header", stream);
    // The movie made of a video file plays the file through a NetStream, whose reader must reach a picture
    // or a sound in it: past the part looked at for the movie, the file is walked here as it will be.
    if (stream.ContentKind() == MovieStream::kContentVideoFile) {
        const std::string damage = CheckVideoFile(file, start, size);
        if (!damage.empty()) return damage;
    }

    // Walk every tag once: a corrupt header or a tag running past the file's end makes the movie unusable.
    TagReader walk;
    walk.Init(stream.Buffer(), stream.startPosition, stream.Version(), end, stream.bytesLoaded);
    int tags = 0, shown = 0;
    bool ended = false;
    while (!ended) {
        int code = walk.ReadTagHeader(stream.bytesLoaded);
        if (code == -2) return WithStatus("corrupt tag header", stream);
        if (code == -1) {
            if (walk.position >= end) break;  // no end tag: the data simply ends
            return WithStatus("tag runs past the end of the file", stream);
        }
        ++tags;
        if (code == kTagShowFrame) ++shown;
        if (code == kTagEnd) ended = true;
        walk.position = walk.tagEnd;
    }
    if (player.quitRequested) return WithStatus("corrupt tag stream", stream);

    facts->version = stream.GetOwnVersion();
    facts->compressed = stream.IsCompressed();
    stream.GetMovieSize(&facts->width, &facts->height);
    facts->frameRate = stream.FrameRate();
    facts->framePeriod = stream.FramePeriod();
    facts->frameCount = stream.frameCount;
    facts->shownFrames = shown;
    facts->tags = tags;
    facts->length = end;
    if (handOver && &stream == &movie) movie.HandOverInflatedBody();
    return "";
}

}  // namespace tvx
