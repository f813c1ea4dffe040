#include "host/MovieCheck.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

#include "bitmap/WholeImageCheck.h"
#include "host/CommandLineMovie.h"
#include "host/StandaloneApp.h"
#include "player/CorePlayer.h"
#include "player/MovieStream.h"
#include "player/TagReader.h"
#include "player/TagTable.h"
#include "player/VideoFileMedia.h"
#include "sound/Mp3Decoder.h"
#include "sys/FileFacts.h"
#include "sys/InternetRequest.h"

namespace tvx {

namespace {

// Like a projector's appended movie, the file is pushed in pieces of at most 1024 bytes.
constexpr size_t kPieceSize = 1024;

constexpr char kDamagedVideoFile[] = "damaged video file: no picture or sound can be reached";
constexpr char kNotAMovie[] = "not a TVX movie (bad signature or file length)";
constexpr char kFreeFormatMp3[] =
    "free-format MP3 (its frame headers give no bit rate, which the player's MP3 decoder needs): not played";

// The stream's status word tells more only where there is one: a refusal of the stream's own.
std::string WithStatus(const char* what, const MovieStream& stream) {
    if (stream.StatusWord() == 0) return what;
    char text[256];
    std::snprintf(text, sizeof text, "%s (status 0x%04X)", what, stream.StatusWord());
    return text;
}

// "1 frame", "2 frames".
std::string Counted(int64_t n, const char* noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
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

// How far into a file the first frame of an MP3 sound may lie, and the bytes read to see it and two more.
constexpr size_t kSoundSearch = 64u << 10;
constexpr size_t kLongestMp3Frame = 1441;
constexpr size_t kSoundHead = kSoundSearch + 3 * kLongestMp3Frame + 4;

bool BeginsWithId3v2Tag(const uint8_t* head, size_t n) {
    return n >= 10 && head[0] == 'I' && head[1] == 'D' && head[2] == '3' && head[3] != 0xFF && head[4] != 0xFF &&
           ((head[6] | head[7] | head[8] | head[9]) & 0x80) == 0;
}

// Where the sound's frames may begin: past the ID3v2 tag that begins the file (its 10-byte header, its size
// in four 7-bit bytes and a 10-byte footer when flagged), else 0. A tag claiming more than 4 MiB is taken for
// that long, so that a response is not held for the 256 MiB a tag can claim.
size_t SoundStart(const uint8_t* head, size_t n) {
    if (!BeginsWithId3v2Tag(head, n)) return 0;
    constexpr size_t kLongestTag = 4u << 20;
    const size_t tag = size_t(head[6]) << 21 | size_t(head[7]) << 14 | size_t(head[8]) << 7 | head[9];
    return 10 + std::min(tag, kLongestTag) + ((head[5] & 0x10) ? 10 : 0);
}

// The end of a sound's frames: the file's end, or the ID3v1 tag that ends it.
bool EndsTheSound(const uint8_t* head, size_t n, size_t at, int64_t fileLength) {
    return int64_t(at) == fileLength ||
           (int64_t(at) + 128 == fileLength && at + 3 <= n && std::memcmp(head + at, "TAG", 3) == 0);
}

// What an MP3 file shows at its start: an ID3v2 tag, or layer III frames of one MPEG version and rate in a
// row, each header where the frame before ends, from within the first 64 KB: three, or from the first byte
// that is not zero two whatever follows them, or one that ends the file (or meets its ID3v1 tag). The loader
// takes any two frame headers in a row within a megabyte for a sound, which stretches of a program pass (a
// table of jump stubs chains as layer I frames): a file named by a person is held to more.
bool BeginsLikeAnMp3(const uint8_t* head, size_t n, int64_t fileLength) {
    if (BeginsWithId3v2Tag(head, n)) return true;
    size_t firstByte = 0;
    while (firstByte < n && head[firstByte] == 0) ++firstByte;
    for (size_t i = firstByte; i < std::min(n, kSoundSearch) && i + 4 <= n; ++i) {
        Mp3FrameInfo first;
        if (head[i] != 0xFF || !ParseMp3FrameHeader(head + i, &first) || first.layer != 3) continue;
        size_t at = i;
        for (int frames = 1;; ++frames) {
            at += size_t(first.frameLengthBits / 8);
            if (frames >= 3 || (i == firstByte && (frames == 2 || EndsTheSound(head, n, at, fileLength))))
                return true;
            Mp3FrameInfo next;
            if (at + 4 > n || !ParseMp3FrameHeader(head + at, &next) || next.layer != 3 ||
                next.version != first.version || next.sampleRateIndex != first.sampleRateIndex)
                break;
            first.frameLengthBits = next.frameLengthBits;
        }
    }
    return false;
}

// A free-format layer III header (bit-rate index 0) at p: its frame's length is not in it, only in the
// distance to the next header. Answers what the stream's frames share (version, layer, rate), else 0.
uint32_t FreeFormatHeader(const uint8_t* head, size_t n, size_t p) {
    if (p + 4 > n || head[p] != 0xFF || (head[p + 1] & 0xE0) != 0xE0) return 0;
    const int version = (head[p + 1] >> 3) & 3, layer = (head[p + 1] >> 1) & 3;
    if (version == 1 || layer != 1 || (head[p + 2] >> 4) != 0 || ((head[p + 2] >> 2) & 3) == 3) return 0;
    return uint32_t(head[p + 1] & 0xFE) << 8 | (head[p + 2] & 0xFC);
}

// A free-format MP3 shows three such headers alike from the first byte that is not zero at or after at, a
// steady distance apart (a padded frame is one byte longer). Looked for within kSoundHead bytes from at, so
// that a file and a URL of the same bytes are told alike; unknown while the bytes held end before that tells.
enum class FreeFormat { kNo, kYes, kUnknown };
FreeFormat FreeFormatFrom(const uint8_t* head, size_t n, size_t at) {
    // 640 kbit/s, the most an encoder writes, at 8 kHz.
    constexpr size_t kLongestFreeFrame = 5761;
    n = std::min(n, at + kSoundHead);
    while (at < n && head[at] == 0) ++at;
    if (at + 4 > n) return FreeFormat::kUnknown;
    const uint32_t stream = FreeFormatHeader(head, n, at);
    if (stream == 0) return FreeFormat::kNo;
    for (size_t length = 4; length <= kLongestFreeFrame; ++length) {
        if (at + length + 4 > n) return FreeFormat::kUnknown;
        if (FreeFormatHeader(head, n, at + length) != stream) continue;
        for (size_t next = length - 1; next <= length + 1; ++next) {
            if (at + length + next + 4 > n) return FreeFormat::kUnknown;
            if (FreeFormatHeader(head, n, at + length + next) == stream) return FreeFormat::kYes;
        }
    }
    return FreeFormat::kNo;
}

// The movie's part of an open file, read from its start as often as needed.
class MoviePart {
public:
    MoviePart(std::FILE* file, int64_t start, int64_t length) : file_(file), start_(start), length_(length) {}
    bool Rewind() {
        left_ = length_;
        return std::fseek(file_, long(start_), SEEK_SET) == 0;
    }
    size_t Read(uint8_t* into, size_t most) {
        const size_t want = size_t(std::min<int64_t>(int64_t(most), left_));
        const size_t got = want > 0 ? std::fread(into, 1, want, file_) : 0;
        left_ -= int64_t(got);
        return got;
    }
    // The next Read begins offset bytes into the part.
    bool Seek(int64_t offset) {
        left_ = std::max<int64_t>(0, length_ - offset);
        return fseeko(file_, off_t(start_ + std::min(offset, length_)), SEEK_SET) == 0;
    }
    int64_t Length() const { return length_; }

private:
    std::FILE* file_;
    int64_t start_;
    int64_t length_;
    int64_t left_ = 0;
};

// The player opens a file as a sound only when its name says so (see CorePlayer::OpenMovieUrl).
bool NamesAnMp3(const std::string& url) {
    return url.size() > 4 && strcasecmp(url.c_str() + url.size() - 4, ".mp3") == 0;
}

bool IsSoundKind(int32_t kind) {
    return kind == MovieStream::kContentMp3Whole || kind == MovieStream::kContentMp3Streaming;
}

// Pushes the part into the stream, as a movie or as loaded media; the bytes read. Media of no known kind
// stops at unknownBound, and a sound where none is allowed at once; a movie stops at its refusal (the rest
// cannot change it).
size_t Deliver(MoviePart& part, MovieStream& stream, bool asMedia, size_t unknownBound = SIZE_MAX,
               bool soundAllowed = true) {
    static uint8_t piece[kPieceSize];
    size_t total = 0;
    size_t n;
    while ((n = part.Read(piece, sizeof(piece))) > 0) {
        total += n;
        if (asMedia) {
            stream.BufferData(piece, static_cast<int32_t>(n));
            // A video file's movie is made from its first pictures: the rest is its NetStream's to read.
            if (stream.VideoFileMade() || stream.StatusWord() != 0) break;
            if (total >= unknownBound && stream.ContentKind() == MovieStream::kContentUnknown) break;
            if (!soundAllowed && IsSoundKind(stream.ContentKind())) break;
        } else {
            stream.PushData(piece, static_cast<int32_t>(n));
            stream.Finish();
            if (stream.StatusWord() != 0) break;
        }
    }
    if (asMedia) stream.EndBufferedData();
    return total;
}

// The bytes of a file from start to its end, read through, as far as a movie's length can reach.
int64_t CountedLength(std::FILE* file, int64_t start) {
    constexpr int64_t kLongestMovie = 0x7FFFFFFF;
    if (fseeko(file, off_t(start), SEEK_SET) != 0) return 0;
    static uint8_t piece[64 << 10];
    int64_t count = 0;
    size_t n;
    while (count < kLongestMovie && (n = std::fread(piece, 1, sizeof piece, file)) > 0) count += int64_t(n);
    return std::min(count, kLongestMovie);
}

struct FilePart {
    std::FILE* file;
    int64_t start;
};

int32_t ReadFilePart(void* context, int64_t offset, uint8_t* into, int32_t count) {
    const FilePart& part = *static_cast<const FilePart*>(context);
    if (offset < 0 || fseeko(part.file, off_t(part.start + offset), SEEK_SET) != 0) return 0;
    return int32_t(std::fread(into, 1, size_t(count), part.file));
}

}  // namespace

std::string CheckVideoFile(std::FILE* file, int64_t start, int64_t length) {
    uint8_t first[4];
    if (fseeko(file, off_t(start), SEEK_SET) != 0 || std::fread(first, 1, 4, file) < 4 ||
        std::memcmp(first, "TVV\1", 4) != 0)
        return "";
    if (length < 0) {
        if (fseeko(file, 0, SEEK_END) != 0) return "";
        length = int64_t(ftello(file)) - start;
    }
    FilePart part{file, start};
    if (VideoFileHasMedia(length, ReadFilePart, &part)) return "";
    return kDamagedVideoFile;
}

void OpenedResponseJudge::Forget() {
    delete movie_;
    delete player_;
    movie_ = nullptr;
    player_ = nullptr;
    pushed_ = 0;
}

OpenedResponse OpenedResponseJudge::Judge(const uint8_t* p, size_t n, bool ended, int64_t declared,
                                          const std::string& url, std::string* why) {
    auto begins = [&](const char* text, size_t count) { return n >= count && std::memcmp(p, text, count) == 0; };
    if (n == 0) {
        if (!ended) return OpenedResponse::kUndecided;
        *why = "empty file";
        return OpenedResponse::kNoMovie;
    }
    // A movie shows itself in its 8-byte header: the signature, the version and a length the stream takes.
    if (begins("XVT", 3) || begins("CVT", 3)) {
        if (n < 8) {
            if (!ended) return OpenedResponse::kUndecided;
            *why = "truncated file header";
            return OpenedResponse::kNoMovie;
        }
        const int32_t length =
            int32_t(uint32_t(p[4]) | uint32_t(p[5]) << 8 | uint32_t(p[6]) << 16 | uint32_t(p[7]) << 24);
        if (length < 8) {
            *why = kNotAMovie;
            return OpenedResponse::kNoMovie;
        }
        if (p[0] == 'C' && length > MovieStream::kMaxInflatedLength) {
            char what[128];
            std::snprintf(what, sizeof what, "compressed movie too large: it declares %d bytes, more than %d",
                          length, MovieStream::kMaxInflatedLength);
            *why = what;
            return OpenedResponse::kNoMovie;
        }
        return JudgeMovie(p, n, ended, declared, url, why);
    }
    // The kinds the loader tells by their first bytes: a JPEG, PNG or GIF image, whose movie is made once
    // it has all come, and a video file.
    const int32_t image = n >= 2 && p[0] == 0xFF && p[1] == 0xD8       ? MovieStream::kContentJpeg
                          : begins("\x89PNG\r\n\x1A\n", 8)             ? MovieStream::kContentPng
                          : begins("GIF87a", 6) || begins("GIF89a", 6) ? MovieStream::kContentGif
                                                                       : 0;
    if (image != 0) {
        if (!ended) return OpenedResponse::kUndecided;
        *why = n < 0x7FFFFFFF ? DescribeImageJudgement(image, JudgeWholeImage(p, int32_t(n)))
                              : DescribeImageJudgement(image, ImageJudgement());
        return why->empty() ? OpenedResponse::kMovie : OpenedResponse::kNoMovie;
    }
    if (begins("TVV\1", 4)) return OpenedResponse::kMovie;
    if (NamesAnMp3(url)) {
        // The frames are judged where they begin: past an ID3v2 tag, whose first bytes tell nothing of them.
        const size_t soundStart = SoundStart(p, n);
        const FreeFormat freeFormat = FreeFormatFrom(p, n, soundStart);
        if (freeFormat == FreeFormat::kYes) {
            *why = kFreeFormatMp3;
            return OpenedResponse::kNoMovie;
        }
        if (freeFormat == FreeFormat::kUnknown && !ended && n < soundStart + kSoundHead)
            return OpenedResponse::kUndecided;
        if (BeginsLikeAnMp3(p, n, ended ? int64_t(n) : -1)) return OpenedResponse::kMovie;
        if (!ended && n < kSoundHead) return OpenedResponse::kUndecided;
    } else if (!ended && n < 8) {
        // The longest beginning looked for is 8 bytes.
        return OpenedResponse::kUndecided;
    }
    *why = kNotAMovie;
    return OpenedResponse::kNoMovie;
}

OpenedResponse OpenedResponseJudge::JudgeMovie(const uint8_t* p, size_t n, bool ended, int64_t declared,
                                               const std::string& url, std::string* why) {
    if (!movie_) {
        player_ = new CorePlayer();
        movie_ = player_ ? new MovieStream(player_) : nullptr;
        if (!movie_) {
            *why = "out of memory";
            return OpenedResponse::kNoMovie;
        }
        movie_->url.SetText(url.c_str());
    }
    while (pushed_ < n && movie_->StatusWord() == 0) {
        const int32_t count = int32_t(std::min<size_t>(n - pushed_, size_t(1) << 30));
        movie_->PushData(p + pushed_, count);
        pushed_ += size_t(count);
    }
    if (movie_->StatusWord() != 0) {
        *why = WithStatus(DescribeMovieStatus(*movie_).c_str(), *movie_);
        return OpenedResponse::kNoMovie;
    }
    // The frame scan met a tag header that cannot be read.
    if (player_->quitRequested) {
        *why = "corrupt tag header";
        return OpenedResponse::kNoMovie;
    }
    if (movie_->FramesLoaded() >= 0) return OpenedResponse::kMovie;
    if (movie_->IsFullyLoaded()) {
        // All of it came, and the first tag header still could not be read: no frame can show.
        if (movie_->HeaderParsed()) return OpenedResponse::kMovie;
        *why = "corrupt movie header";
        return OpenedResponse::kNoMovie;
    }
    const int32_t length = movie_->FileLength();
    int32_t end = movie_->bytesLoaded;
    if (!ended && !movie_->IsCompressed() && declared >= 0 && declared < length && movie_->HeaderParsed()) {
        // A plain movie's bytes are the response's: the tag that the first frame waits for, once its header
        // is here, tells whether it fits in what the response declared.
        TagReader walk;
        walk.Init(movie_->Buffer(), movie_->startPosition, movie_->Version(), length, movie_->bytesLoaded);
        int code;
        while ((code = walk.ReadTagHeader(movie_->bytesLoaded)) >= 0) walk.position = walk.tagEnd;
        const int32_t at = walk.position;
        const bool longHeader = at + 2 <= movie_->bytesLoaded && (movie_->Buffer()[at] & 0x3F) == 0x3F;
        const int32_t headerEnd = at + (longHeader ? 6 : 2);
        if (code == -1 && (headerEnd > declared || (headerEnd <= movie_->bytesLoaded &&
                                                    walk.ReadTagHeader(int32_t(declared)) == -1))) {
            ended = true;
            end = int32_t(declared);
        }
    }
    if (!ended) return OpenedResponse::kUndecided;
    char what[96];
    std::snprintf(what, sizeof what, "truncated movie: %d of %d bytes", end, length);
    *why = what;
    return OpenedResponse::kNoMovie;
}

std::string DescribeImageJudgement(int32_t kind, const ImageJudgement& judgement) {
    const char* name = kind == MovieStream::kContentPng   ? "PNG"
                       : kind == MovieStream::kContentGif ? "GIF"
                                                          : "JPEG";
    char what[192];
    switch (judgement.verdict) {
        case ImageVerdict::kWhole:
            return "";
        case ImageVerdict::kTooLarge:
            std::snprintf(what, sizeof what, "%s image too large: %dx%d pixels, more than %d a side", name,
                          judgement.width, judgement.height, judgement.largest);
            return what;
        case ImageVerdict::kScreenNotCovered:
            std::snprintf(what, sizeof what, "%s image not whole: its image data gives %dx%d pixels at %d,%d of its %dx%d screen",
                          name, judgement.imageWidth, judgement.imageHeight, judgement.imageLeft,
                          judgement.imageTop, judgement.width, judgement.height);
            return what;
        case ImageVerdict::kDamaged:
            break;
    }
    return std::string("damaged ") + name + " image: its picture cannot be decoded whole";
}

std::string DescribeLoadFailure(const TransferFailureReport& failure, const std::string& url) {
    // The URL's host and port: what follows "//" up to the path, without a user name or password.
    const size_t slashes = url.find("//");
    std::string authority = slashes == std::string::npos ? "" : url.substr(slashes + 2);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    const size_t portColon = authority.find(':', authority[0] == '[' ? authority.find(']') : 0);
    const std::string host = authority.substr(0, portColon);
    const int64_t detail = failure.word >> 8;
    const std::string reason = failure.reason.empty() ? "" : ": " + failure.reason;
    switch (failure.word & 0xFF) {
        case kTransferHostNotFound:
            return "host '" + host + "' not found";
        case kTransferNoConnection:
            return "cannot connect to " + authority +
                   (detail > 0 ? std::string(": ") + std::strerror(int(detail)) : "");
        case kTransferHttpStatus:
            return "HTTP status " + std::to_string(detail);
        case kTransferSecureConnectionFailed:
            return "the secure connection failed" + reason;
        case kTransferCertificateNotVerified:
            // The person can trust such a server (a self-signed one of their own) by naming its certificate.
            return "the server's certificate could not be verified" + reason +
                   " (to trust it, set TVXPLAYER_CA_FILE to a file of the certificates to trust)";
        case kTransferNoAnswer:
            return "the server closed the connection without an answer";
        case kTransferCut:
            return "the connection ended after " + std::to_string(detail) +
                   (failure.announcedLength >= 0 ? " of " + std::to_string(failure.announcedLength) : "") +
                   " bytes";
        case kTransferSilent:
            return "the server sent nothing for " + std::to_string(detail) + " s";
        case kTransferTooManyRedirects:
            if (!failure.reason.empty()) return "the server redirects in a loop, back to " + failure.reason;
            return "the server redirected more than " + std::to_string(detail) + " times";
        default:
            return "the movie could not be loaded";
    }
}

std::string DescribeMovieStatus(const MovieStream& stream) {
    switch (stream.StatusWord()) {
        case 0:
            return "";
        case MovieStream::kStatusBadMovie:
            if (stream.ContentKind() == MovieStream::kContentVideoFile) return kDamagedVideoFile;
            return kNotAMovie;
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

std::string CheckMovieBytes(const MovieBytes& bytes, std::string* summary) {
    // A device, a pipe or a socket has no length to read a movie by (and a pipe's open would wait for a
    // writer); a folder is told by the read that fails.
    FileFacts facts;
    if (ReadFileFacts(bytes.path.c_str(), &facts) && !facts.regular && !facts.folder)
        return "not a regular file";
    std::FILE* file = std::fopen(bytes.path.c_str(), "rb");
    if (!file) return std::strerror(errno);

    CorePlayer player;
    MovieStream media(&player);
    MovieStream movie(&player);

    int64_t length = bytes.length;
    if (length < 0) {
        std::fseek(file, 0, SEEK_END);
        length = std::ftell(file) - bytes.start;
        // The kernel's own files read as 0 bytes long and still hold some: what they hold is counted.
        if (length <= 0) length = CountedLength(file, bytes.start);
    }
    MoviePart part(file, bytes.start, length);
    std::vector<uint8_t> head(bytes.mediaAllowed ? kSoundHead : 10);
    part.Rewind();
    const size_t startCount = part.Read(head.data(), head.size());
    const uint8_t* start = head.data();
    if (bytes.mediaAllowed && NamesAnMp3(bytes.url)) {
        // Behind an ID3v2 tag, its frames are read where it ends, however far that is.
        const size_t soundStart = SoundStart(start, startCount);
        std::vector<uint8_t> behindTag;
        if (soundStart > 0 && part.Seek(int64_t(soundStart))) {
            behindTag.resize(kSoundHead);
            behindTag.resize(part.Read(behindTag.data(), behindTag.size()));
        }
        const uint8_t* sound = soundStart > 0 ? behindTag.data() : start;
        const size_t soundCount = soundStart > 0 ? behindTag.size() : startCount;
        if (FreeFormatFrom(sound, soundCount, 0) == FreeFormat::kYes) {
            std::fclose(file);
            return kFreeFormatMp3;
        }
    }
    part.Rewind();
    MovieStream* chosen = &movie;
    size_t total = 0;
    if (bytes.mediaAllowed && !BeginsLikeAMovie(start, startCount)) {
        media.url.SetText(bytes.url.c_str());
        media.requestKind = MovieStream::kRequestSound | MovieStream::kRequestStreamingSound;
        if (length > 0 && length < 0x7FFFFFFF) media.SetExpectedLength(static_cast<int32_t>(length));
        const bool soundAllowed = NamesAnMp3(bytes.url) && BeginsLikeAnMp3(start, startCount, length);
        total = Deliver(part, media, true, MediaSniffBound(start, startCount), soundAllowed);
        if (media.ContentKind() != MovieStream::kContentUnknown && (soundAllowed || !IsSoundKind(media.ContentKind()))) {
            chosen = &media;
        } else {
            part.Rewind();
        }
    }
    if (chosen == &movie) {
        movie.url.SetText(bytes.url.c_str());
        total = Deliver(part, movie, false);
    }
    MovieStream& stream = *chosen;
    int readError = std::ferror(file) ? errno : 0;
    // The movie made of a video file plays the file through a NetStream, whose reader must reach a picture
    // or a sound in it: past the part looked at for the movie, the file is walked here as it will be.
    const std::string videoDamage = !readError && stream.ContentKind() == MovieStream::kContentVideoFile &&
                                            stream.StatusWord() == 0
                                        ? CheckVideoFile(file, bytes.start, length)
                                        : std::string();
    // An image's movie shows whatever its decoder makes of the file: the person's file must give it all.
    // One whose movie could not be made at all is told why by the same judgement.
    const int32_t kind = stream.ContentKind();
    std::string imageDamage;
    if (!readError && stream.StatusWord() == 0 &&
        (kind == MovieStream::kContentJpeg || kind == MovieStream::kContentPng ||
         kind == MovieStream::kContentGif)) {
        std::vector<uint8_t> image(size_t(std::min<int64_t>(length, 0x7FFFFFFE)));
        part.Rewind();
        image.resize(part.Read(image.data(), image.size()));
        readError = std::ferror(file) ? errno : 0;
        imageDamage = DescribeImageJudgement(kind, JudgeWholeImage(image.data(), int32_t(image.size())));
    }
    std::fclose(file);
    if (readError) return std::strerror(readError);
    // A streamed sound's movie grows with its data: it ends where the data ends.
    const bool streamed = stream.ContentKind() == MovieStream::kContentMp3Streaming;
    const int32_t end = streamed ? stream.bytesLoaded : stream.FileLength();

    if (total == 0) return WithStatus("empty file", stream);
    if (stream.StatusWord() != 0) return WithStatus(DescribeMovieStatus(stream).c_str(), stream);
    if (stream.FileLength() < 0 && !imageDamage.empty()) return imageDamage;
    if (stream.FileLength() < 0) return WithStatus("truncated file header", stream);
    if (!streamed && !stream.IsFullyLoaded()) {
        char what[96];
        std::snprintf(what, sizeof(what), "truncated movie: %d of %d bytes", stream.bytesLoaded, stream.FileLength());
        return WithStatus(what, stream);
    }
    if (!stream.HeaderParsed()) return WithStatus("corrupt movie header", stream);
    if (!videoDamage.empty()) return videoDamage;
    if (!imageDamage.empty()) return imageDamage;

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

    if (bytes.handOver && &stream == &movie) movie.HandOverInflatedBody();
    if (summary) {
        int32_t width = 0, height = 0;
        stream.GetMovieSize(&width, &height);
        char line[320];
        std::snprintf(line, sizeof line, "TVX %d%s, stage %dx%d, %.2f fps (%d ms per frame), %s (%d shown), %s, %s",
                      stream.GetOwnVersion(), stream.IsCompressed() ? " compressed" : "", width, height,
                      stream.FrameRate() / 65536.0, stream.FramePeriod(), Counted(stream.frameCount, "frame").c_str(),
                      shown, Counted(tags, "tag").c_str(), Counted(end, "byte").c_str());
        *summary = line;
    }
    return std::string();
}

std::string CheckProjectorMovie(const char* executablePath, bool* projector, std::string* summary) {
    *projector = false;
    int64_t size = -1;
    int64_t start = 0;
    uint32_t length = 0;
    const ProjectorTrailer trailer = ReadProjectorTrailerOfFile(executablePath, &size, &start, &length);
    if (trailer == ProjectorTrailer::kNone) return std::string();
    *projector = true;
    if (trailer == ProjectorTrailer::kTooLong) return ProjectorTrailerTooLong(length, size);
    // The file itself is the program, never empty: what lacks is the movie.
    if (length == 0) return "the projector holds no movie: its trailer gives it 0 bytes";
    MovieBytes bytes;
    bytes.path = executablePath;
    bytes.url = FileUrlFromPath(executablePath);
    bytes.start = start;
    bytes.length = length;
    bytes.mediaAllowed = false;
    return CheckMovieBytes(bytes, summary);
}

}  // namespace tvx
