// The check a movie file passes before any window opens: the movie named on the command line, and any
// other movie the program is about to play from a local file (a projector's appended movie), is refused
// here with one reason rather than as a blank window.
//
// The bytes are read through movie streams of a player that never shows them: data is checked and
// parsed, but no frame runs, so none of the movie's actions, sounds, loads or storage happen. An image, an
// MP3 file or a video file is checked as the one-frame, streaming-sound or video movie the player makes of
// it.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace tvx {

// What the check learned of a usable movie: its header and its top-level tags.
struct MovieFileFacts {
    int32_t version = 0;
    bool compressed = false;
    int32_t width = 0;
    int32_t height = 0;
    int32_t frameRate = 0;    // 16.16
    int32_t framePeriod = 0;  // milliseconds
    int32_t frameCount = 0;   // as the header says
    int32_t shownFrames = 0;  // show-frame tags of the main timeline
    int32_t tags = 0;
    int32_t length = 0;       // bytes of the movie (inflated), or of the sound made so far
};

class MovieStream;

// Why a stream refused its movie, by its status word (empty while the status is 0): the same words on
// the command line, in the window's watch of a movie it opened and in the dialog.
std::string DescribeMovieStatus(const MovieStream& stream);

// The reason a video file (length bytes of file from start, to its end when negative) cannot play: no
// picture or sound can be reached in it. "" for one that can, and for a file that is no video file.
std::string CheckVideoFile(std::FILE* file, int64_t start, int64_t length);

// Checks length bytes of file from start (to the end of the file when length is negative) as the movie
// whose URL is url. "" when the movie is usable, with facts filled; else the reason in one line (no
// program name or path). The file's position is left anywhere. With handOver, a usable compressed movie's
// inflated body waits for the player that opens the same URL next, which then does not inflate it again
// (MovieStream::HandOverInflatedBody).
std::string CheckMovieFile(std::FILE* file, int64_t start, int64_t length, const char* url, bool handOver,
                           MovieFileFacts* facts);

}  // namespace tvx
