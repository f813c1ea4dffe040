/*
 * Puts a gate between the transport and the ordinary load: while holding_ is set, the overridden
 * callbacks store what they are told, and afterwards they pass straight through to WinInetStream.
 * Each piece of data, and the end of the body, asks the judge about everything held so far. A
 * verdict of movie leads to Release, which replays the stored reports in order; a verdict against
 * it, or a transport failure, leads to Refuse, which tells the application why. Drop ends the load
 * without a message.
 */
#include "host/OpenedMovieStream.h"

#include <algorithm>

#include "host/MovieCheck.h"
#include "host/StandaloneApp.h"
#include "player/CorePlayer.h"
#include "sys/InternetRequest.h"

namespace tvx {

OpenedMovieStream::OpenedMovieStream(StandaloneApp* app, const std::string& label, bool startup)
    : WinInetStream(app), app_(app), label_(label), startup_(startup) {}

bool OpenedMovieStream::OnFinalUrl(const char* text) {
    if (!holding_) return WinInetStream::OnFinalUrl(text);
    // Each redirect is checked as it would have been, once level 0 takes the load.
    if (!cancelled.load() && text) finalUrls_.emplace_back(text);
    return !cancelled.load();
}

void OpenedMovieStream::OnLength(int64_t length) {
    if (!holding_) {
        WinInetStream::OnLength(length);
        return;
    }
    lengthKnown_ = true;
    length_ = length;
}

void OpenedMovieStream::OnData(const uint8_t* bytes, int32_t count) {
    if (!holding_) {
        WinInetStream::OnData(bytes, count);
        return;
    }
    if (cancelled.load() || count <= 0) return;
    // Pieces pile up because the judge is given the whole body from its first byte each time, not
    // just the newest part.
    held_.insert(held_.end(), bytes, bytes + count);
    Judge(false);
}

void OpenedMovieStream::OnComplete() {
    if (!holding_) {
        WinInetStream::OnComplete();
        return;
    }
    if (!cancelled.load()) Judge(true);
}

void OpenedMovieStream::OnFailed() {
    if (!holding_) {
        WinInetStream::OnFailed();
        return;
    }
    if (cancelled.load()) return;
    // Told as the command line tells it: the host not found, the connection refused, the server's status.
    Refuse(DescribeLoadFailure(transportFailure, url.Text() ? url.Text() : ""));
}

void OpenedMovieStream::Drop() {
    if (cancelled.load()) return;
    StopHolding();
    Abort();
}

void OpenedMovieStream::StopHolding() {
    // With holding_ off, late reports go to WinInetStream instead of being stored again, and they
    // find cancelled set.
    holding_ = false;
    ended = true;
    cancelled.store(true);
    ReleaseRequestData();
    held_.clear();
    judge_.Forget();
}

void OpenedMovieStream::Judge(bool bodyEnded) {
    std::string why;
    // A length of -1 tells the judge that the server named none.
    switch (judge_.Judge(held_.data(), held_.size(), bodyEnded, lengthKnown_ ? length_ : -1,
                         url.Text() ? url.Text() : "", &why)) {
        case OpenedResponse::kUndecided:
            return;
        case OpenedResponse::kMovie:
            Release(bodyEnded);
            return;
        case OpenedResponse::kNoMovie:
            // The reason lives in a local string, so it outlasts the clearing of the judge and the
            // held bytes inside Refuse.
            Refuse(why);
            Abort();
            return;
    }
}

void OpenedMovieStream::Release(bool bodyEnded) {
    // Cleared before the application is called, so anything that arrives from here on takes the
    // ordinary path and is not held.
    holding_ = false;
    judge_.Forget();
    if (!app_->MakeRoomForOpenedMovie(this)) {
        Drop();
        return;
    }
    // What arrived so far reaches level 0 in the order it came.
    for (const std::string& text : finalUrls_) {
        // A redirect the base class turns down ends the load here, before any length or data has
        // been passed on.
        if (!WinInetStream::OnFinalUrl(text.c_str())) {
            Abort();
            return;
        }
    }
    finalUrls_.clear();
    app_->FollowOpenedMovie(this);
    if (lengthKnown_) WinInetStream::OnLength(length_);
    // The bytes move to a local, so delivery reads from a buffer that no callback can change or
    // clear through held_.
    const std::vector<uint8_t> bytes = std::move(held_);
    held_.clear();
    // Held data goes on in pieces of at most kStreamPieceBytes; with a piece of 4, 10 bytes would
    // go as 4, 4 and 2. The test of cancelled before each piece stops delivery once one of them
    // ends the load.
    for (size_t at = 0; at < bytes.size() && !cancelled.load(); at += kStreamPieceBytes) {
        const size_t n = std::min(bytes.size() - at, size_t(kStreamPieceBytes));
        WinInetStream::OnData(bytes.data() + at, int32_t(n));
    }
    // If the body is still arriving, the transport's own OnComplete comes later and passes
    // through, since the hold is over.
    if (bodyEnded) WinInetStream::OnComplete();
}

void OpenedMovieStream::Refuse(const std::string& why) {
    StopHolding();
    // A player going away tells nobody.
    if (player_ && !player_->destroying && !player_->shuttingDown) app_->OpenedMovieRefused(label_, why, startup_);
}

}  // namespace tvx
