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

class MovieStream;

// Why a stream refused its movie, by its status word (empty while the status is 0): the same words on
// the command line, in the window's watch of a movie it opened and in the dialog.
std::string DescribeMovieStatus(const MovieStream& stream);

// Why a load of url failed, from its transport's failure word (a TransferFailure word of
// sys/InternetRequest.h): the host not found, the connection not made and why, the server's refusing status,
// else that the movie could not be loaded.
std::string DescribeLoadFailure(int64_t failure, const std::string& url);

// The reason a video file (length bytes of file from start, to its end when negative) cannot play: no
// key picture or sound can be reached in it, walking its tags as its NetStream's reader does. Empty for
// one that can, and for a file that is no video file. The file's position is left anywhere.
std::string CheckVideoFile(std::FILE* file, int64_t start, int64_t length);

// What the first n bytes of the response to a URL a person opened show: a movie the player can make (a
// movie's header it takes, an image, a video file or, the URL naming one, an MP3 sound, held to what
// CheckMovieBytes holds a file to), no movie (why says why, in its words), or nothing yet while more bytes
// may tell (ended: no more come).
enum class OpenedResponse { kUndecided, kMovie, kNoMovie };
OpenedResponse JudgeOpenedResponse(const uint8_t* head, size_t n, bool ended, const std::string& url,
                                   std::string* why);

// Empty when the movie can play, else why not, in the words of the one line the program prints. With
// a summary asked for and the movie playable, its header on one line (what follows the movie's name).
std::string CheckMovieBytes(const MovieBytes& bytes, std::string* summary = nullptr);

// The movie appended to the program file at executablePath, checked as above: empty when the file
// carries none (no trailer) or one that can play, else why not (a trailer claiming more bytes than the
// file holds included). projector tells whether a trailer was found; summary, as CheckMovieBytes's.
std::string CheckProjectorMovie(const char* executablePath, bool* projector, std::string* summary = nullptr);

}  // namespace tvx
