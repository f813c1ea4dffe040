// The check a movie passes before the program opens a window for it, shared by the movie named on the
// command line and the movie a projector carries, so that both are refused alike: the bytes go through
// movie streams that no player shows, so their data is checked and parsed, but no frame of theirs runs
// (none of the movie's actions, sounds, loads or storage happen before the window's player plays it).
// Then every tag is walked once: a corrupt tag header, or a tag running past the end, makes the movie
// unusable.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "sys/InternetRequest.h"

namespace tvx {

// Where a movie's bytes lie: a whole file, or the part of one that a projector's trailer names.
struct MovieBytes {
    std::string path;  // the file to read
    std::string url;   // the movie's URL, as the player will load it
    int64_t start = 0;
    int64_t length = -1;  // -1: to the end of the file
    // A file that does not begin like a movie may be an image or (named .mp3, as the player opens only
    // such a file as a sound) an MP3 sound, which the player wraps into a movie, as it does with a file
    // named on the command line. A projector carries a movie only.
    bool mediaAllowed = true;
    // A usable compressed movie's inflated body waits for the player that opens the same URL next, which
    // then does not inflate it again (MovieStream::HandOverInflatedBody).
    bool handOver = false;
};

class CorePlayer;
class MovieStream;

// Why a stream refused its movie, by its status word (empty while the status is 0): the same words on
// the command line, in the window's watch of a movie it opened and in the dialog.
std::string DescribeMovieStatus(const MovieStream& stream);

// Why a load of url failed, as its transport told: the host not found, the connection not made and why,
// the server's refusing status, the secure connection failed or the server's certificate not verified
// (with the TLS library's reason), no answer, the connection ended inside the body, the server silent for
// the bound, a redirect loop (or more redirects than are followed); else that the movie could not be loaded.
std::string DescribeLoadFailure(const TransferFailureReport& failure, const std::string& url);

// The reason a video file (length bytes of file from start, to its end when negative) cannot play: no
// key picture or sound can be reached in it, walking its tags as its NetStream's reader does. Empty for
// one that can, and for a file that is no video file. The file's position is left anywhere.
std::string CheckVideoFile(std::FILE* file, int64_t start, int64_t length);

// What the response to a URL a person opened shows, judged again as each piece arrives: a movie the
// player can make and show (held to what CheckMovieBytes holds a file to), no movie (why says why, in its
// words), or nothing yet while more bytes may tell. A movie is taken once its first frame is whole, judged
// on the inflated body of a compressed one: a response that ends before (or, for a plain movie, whose
// declared length ends before) is a truncated movie. An image is taken once it has all arrived and its
// picture decodes whole; a video file, or an MP3 sound where the URL names one, by its first bytes.
enum class OpenedResponse { kUndecided, kMovie, kNoMovie };
class OpenedResponseJudge {
public:
    OpenedResponseJudge() = default;
    ~OpenedResponseJudge() { Forget(); }
    OpenedResponseJudge(const OpenedResponseJudge&) = delete;
    OpenedResponseJudge& operator=(const OpenedResponseJudge&) = delete;

    // All n bytes that arrived so far (the same bytes first at each call); ended: no more come; declared:
    // the response's own length, -1 when it gave none.
    OpenedResponse Judge(const uint8_t* head, size_t n, bool ended, int64_t declared, const std::string& url,
                         std::string* why);
    // Frees what judging kept, once the response is taken or refused.
    void Forget();

private:
    // A movie's bytes go through a stream of a player that shows nothing, which counts its frames.
    OpenedResponse JudgeMovie(const uint8_t* head, size_t n, bool ended, int64_t declared,
                              const std::string& url, std::string* why);

    CorePlayer* player_ = nullptr;
    MovieStream* movie_ = nullptr;
    size_t pushed_ = 0;
};

// Why an image file opened as the movie is refused: its picture cannot be decoded whole. kind: the
// stream's content kind (JPEG, PNG or GIF).
std::string DescribeImageDamage(int32_t kind);

// Empty when the movie can play, else why not, in the words of the one line the program prints. With
// a summary asked for and the movie playable, its header on one line (what follows the movie's name).
std::string CheckMovieBytes(const MovieBytes& bytes, std::string* summary = nullptr);

// The movie appended to the program file at executablePath, checked as above: empty when the file
// carries none (no trailer) or one that can play, else why not (a trailer claiming more bytes than the
// file holds included). projector tells whether a trailer was found; summary, as CheckMovieBytes's.
std::string CheckProjectorMovie(const char* executablePath, bool* projector, std::string* summary = nullptr);

}  // namespace tvx
