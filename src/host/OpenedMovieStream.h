// The load of a movie the person opened by its URL (File > Open, the recent list, the command line). The
// movie playing stays until the response shows itself a movie that can show its first frame: until then
// what the transport reports (the final URLs, the length, the bytes) is kept here instead of reaching level
// 0, so that an HTTP error, a failed connection, a body that is no movie, a movie cut short before its first
// frame or an image that cannot be decoded ends the load with the playing movie as it was. Once the bytes show a movie the
// player can make and show (see OpenedResponseJudge), the application makes room in level 0, sparing this
// load, and what was kept reaches level 0 as it came; from then on the load is an ordinary load into level 0.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/MovieCheck.h"
#include "host/WinInetStream.h"

namespace tvx {

class StandaloneApp;

class OpenedMovieStream : public WinInetStream {
public:
    // label: the movie as the person named it, for the message that tells why it did not open; startup:
    // the movie named on the command line, which the program ends for when it is refused.
    OpenedMovieStream(StandaloneApp* app, const std::string& label, bool startup = false);

    bool OnFinalUrl(const char* text) override;
    void OnLength(int64_t length) override;
    void OnData(const uint8_t* bytes, int32_t count) override;
    void OnComplete() override;
    void OnFailed() override;

    // Whether the response has not yet shown itself a movie.
    bool Holding() const { return holding_; }
    // Ends a load still held without a word: the person opened another movie meanwhile.
    void Drop();
    const std::string& Label() const { return label_; }
    bool Startup() const { return startup_; }

private:
    // Judges what arrived: the load holds on, goes to level 0, or is refused.
    void Judge(bool bodyEnded);
    void Release(bool bodyEnded);
    void Refuse(const std::string& why);
    // Ends the hold: the load is over, and nothing of it is kept.
    void StopHolding();

    StandaloneApp* app_;
    std::string label_;
    bool startup_;
    bool holding_ = true;
    std::vector<std::string> finalUrls_;
    bool lengthKnown_ = false;
    int64_t length_ = -1;
    std::vector<uint8_t> held_;
    OpenedResponseJudge judge_;
};

}  // namespace tvx
