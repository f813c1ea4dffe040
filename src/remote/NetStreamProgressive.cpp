// A NetStream of a connection to null plays a TVV file progressively: the reader thread parses the file
// (local, or downloaded into a cache) and the user-interface thread moves its messages into the playback
// buffer once a frame, sending the statuses the reader owes.
#include <cstdio>
#include <cstring>
#include <string>

#include "host/PlatformContext.h"
#include "net/LoaderStream.h"
#include "net/ParsedUrl.h"
#include "net/SecurityContext.h"
#include "player/CorePlayer.h"
#include "player/MovieStream.h"
#include "player/UrlRequest.h"
#include "remote/MessageBuffer.h"
#include "remote/NetConnection.h"
#include "remote/NetStream.h"
#include "remote/ProgressiveReader.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

constexpr int32_t kMovesPerFrame = 32;
// Sound queued beyond what the mixer may take at once, for a user-interface thread held up by a slow
// frame or a busy machine: the mixer takes from the queue on its own thread meanwhile.
constexpr int32_t kSoundReserveMs = 500;
constexpr uint32_t kStopWaitMs = 10000;

}  // namespace

int64_t NetStream::BytesLoaded() const { return reader_ ? reader_->bytesLoaded.load() : 0; }

int64_t NetStream::BytesTotal() const { return reader_ ? reader_->bytesTotal.load() : 0; }

void NetStream::DropDownload() {
    MovieStream* receiver = download_;
    if (!receiver) return;
    download_ = nullptr;
    // Whatever still arrives is dropped, and the transfer stops: nothing reads it any more (a live file
    // would otherwise be fetched for as long as the program runs). It ends as a failed load, quietly.
    receiver->videoStream = nullptr;
    receiver->videoDropped = true;
    if (player_ && player_->Host()) player_->Host()->urlStreams.AbortStreamsForReceiver(receiver);
}

void NetStream::StopReader() {
    DropDownload();
    if (!reader_) return;
    ProgressiveReader* reader = reader_;
    readerSet_ = false;
    reader_ = nullptr;
    reader->Stop(kStopWaitMs);
    delete reader;
    playRequestPending = false;
}

void NetStream::AdoptDownload(MovieStream* receiver) {
    if (download_ != receiver) DropDownload();
    download_ = receiver;
    if (receiver) receiver->videoStream = this;
}

bool NetStream::StartProgressive(const char* urlText, bool useFileCache) {
    StopReader();
    SecurityContext* context = object_ ? object_->GetSecurityContext() : nullptr;
    ParsedUrl url;
    url.Resolve(urlText ? urlText : "", context ? &context->Url() : nullptr, true);
    const int32_t version = player_ ? player_->CurrentVersion() : 8;
    std::string path;
    const bool local = url.IsLocalFile();
    if (local) {
        // As every file load does: escapes decoded, slashes, and the name's bytes as they are, since this
        // file system's names are UTF-8 (never the code page of older systems).
        CharBuffer file;
        if (FileUrlToPath(url.Text(), &file, true) && file.Data()) path = file.Data();
    }
    if (bufferTime_ < 100) bufferTime_ = 100;
    mode_ = kPlaying;
    closed_ = false;
    ApplyBufferTime(bufferTime_, true);
    buffer_.Reset(false);
    ClearImmediate();
    buffer_.SetRecorded(true);
    SetTimeResync();
    paused_ = 0;
    shownTimestamp_ = firstShownTimestamp_ = -1;
    ended_ = false;
    reader_ = new ProgressiveReader(path, local, useFileCache, version);
    readerSet_ = true;
    reader_->Start();
    playRequestPending = true;
    downloadUrl_.clear();
    if (!local && player_ && object_) {
        downloadUrl_ = url.Text() ? url.Text() : "";
        auto* request = new UrlRequest(player_);
        if (!request->SetUrl(url.Text() ? url.Text() : "") || !request->SetTarget("")) {
            delete request;
            return true;
        }
        request->SetTargetClip(object_);
        request->kind = uint32_t{UrlRequest::kVideo} | (useFileCache ? 0u : uint32_t{UrlRequest::kVideoInMemory});
        request->securityContext = player_->currentContext;
        player_->EnqueueUrlRequest(request);
    }
    return true;
}

void NetStream::RefuseDownload(const char* urlText) {
    if (!reader_ || download_ || downloadUrl_.empty() || !urlText || downloadUrl_ != urlText) return;
    if (reader_->bytesLoaded.load() > 0) return;
    downloadUrl_.clear();
    StopReader();
    SendStatus("NetStream.Play.Failed", "error", nullptr, nullptr);
    Close();
}

void NetStream::AppendDownloadData(const uint8_t* data, int32_t count, int32_t totalLength) {
    if (!reader_) return;
    if (data && count >= 0) {
        if (totalLength > 0) reader_->bytesTotal = totalLength;
        if (!reader_->AppendDownload(data, count)) {
            // No cache could be made, or memory's cap was reached.
            StopReader();
            SendStatus("NetStream.Play.Failed", "error", nullptr, nullptr);
            Close();
        }
        return;
    }
    download_ = nullptr;
    if (reader_->bytesLoaded.load() > 0) {
        reader_->DownloadEnded();
    } else {
        reader_->DownloadEnded();
        SendStatus("NetStream.Play.StreamNotFound", "error", nullptr, nullptr);
    }
}

void NetStream::SeekProgressive(uint32_t ms) {
    if (mode_ != kPlaying || !reader_) return;
    // What is buffered plays on until the reader finds where the seek lands (ReportPlayStatus then
    // empties the buffer); a seek it refuses changes nothing.
    reader_->RequestSeek(ms);
}

void NetStream::PauseProgressive(bool hasFlag, bool flag) {
    const uint8_t was = paused_;
    paused_ = hasFlag ? (flag ? 1 : 0) : (paused_ ? 0 : 1);
    const uint32_t now = static_cast<uint32_t>(PlayerMilliseconds());
    if (!was && paused_) {
        pauseStart_ = now;
    } else if (was && !paused_ && reader_ && !reader_->showNextFrame) {
        reader_->pauseOrigin = reader_->pauseOrigin.load() + static_cast<int32_t>(now - pauseStart_);
        // The frames due after the pause are due that much later (a stream with sound keeps its clock
        // by the sound, which was fed silence meanwhile).
        buffer_.ShiftWallClock(now - pauseStart_);
    }
    if (was != paused_) buffer_.SetPaused(paused_ != 0);
    SetTimeResync();
}

void NetStream::TogglePlay() {
    if (mode_ != kPlaying || !reader_) return;
    if (ended_) {
        SeekProgressive(0);
        PauseProgressive(true, false);
        return;
    }
    PauseProgressive(true, !paused_);
}

void NetStream::RewindToFirstPicture() {
    if (mode_ != kPlaying || !reader_) return;
    PauseProgressive(true, true);
    SeekProgressive(0);
}

void NetStream::StepPicture(bool forward) {
    if (mode_ != kPlaying || !reader_ || shownTimestamp_ < 0) return;
    PauseProgressive(true, true);
    reader_->RequestStep(static_cast<uint32_t>(shownTimestamp_), forward);
}

void NetStream::ReportPlayStatus() {
    ProgressiveReader* reader = reader_;
    if (!reader) {
        playRequestPending = false;
        return;
    }
    ScriptObject* self = object_;
    // Looked at before the owed statuses: the reader owes a seek's outcome before it ends the seek.
    const bool seeking = reader->Has(ProgressiveReader::kSeekPending);
    const uint32_t owed = reader->TakeOwed(ProgressiveReader::kOwesStart | ProgressiveReader::kOwesNotFound |
                                           ProgressiveReader::kOwesInvalidSeek | ProgressiveReader::kOwesSeekDone |
                                           ProgressiveReader::kOwesFailed);
    if (owed & ProgressiveReader::kOwesStart) SendStatus("NetStream.Play.Start", "status", nullptr, nullptr);
    if (owed & ProgressiveReader::kOwesNotFound)
        SendStatus("NetStream.Play.StreamNotFound", "error", nullptr, nullptr);
    if (owed & ProgressiveReader::kOwesFailed) {
        // Not a TVV file, or a header that cannot be: the play ends.
        SendStatus("NetStream.Play.Failed", "error", nullptr, nullptr);
        if (reader_ == reader && OfObject(self) == this) Close();
        return;
    }
    if (owed & ProgressiveReader::kOwesInvalidSeek) {
        char details[32];
        std::snprintf(details, sizeof details, "%g", reader->lastKeyFrameTime.load() / 1000.0);
        SendStatus("NetStream.Seek.InvalidTime", "error", nullptr, details);
    }
    if (owed & ProgressiveReader::kOwesSeekDone) {
        // The ring now holds the messages from where the seek landed: the old ones go, and so does the
        // sound mixed ahead of the old position.
        buffer_.SilenceAndReset(false);
        buffer_.SetRecorded(true);
        ClearImmediate();
        SetTimeResync();
        reader->showNextFrame = true;
        ended_ = false;
        SendStatus("NetStream.Seek.Notify", "status", nullptr, nullptr);
    }
    // A handler may have closed the stream or started another play.
    if (reader_ != reader || OfObject(self) != this) return;
    if (seeking || reader->Has(ProgressiveReader::kSeekPending)) return;
    const int32_t limit = static_cast<int32_t>(bufferTime_ > 100 ? bufferTime_ : 100);
    const int32_t ahead = buffer_.MixerLeadMs() + kSoundReserveMs;
    // Looked at before the moves: the reader marks the end after its last message is in the ring, so an
    // empty buffer then means nothing is left. Looked at after them, the reader could put its last
    // messages in the ring and mark the end in between, and the play stopped with them left behind.
    const bool endReached = reader->Has(ProgressiveReader::kEndReached);
    for (int32_t i = 0; i < kMovesPerFrame; ++i) {
        // The sound's own queue is kept ahead of all the mixer may take at once, whatever pictures wait:
        // the span over every queue starts at the next picture, behind the sound the mixer holds, and held
        // to it the sound ran dry between two moves and the mixer played a block of silence.
        if (!buffer_.WantsAudio(ahead) && buffer_.BufferedSpan() > limit) break;
        MessageBuffer* m = reader->TakeMessage();
        if (!m) break;
        const uint8_t type = m->Type();
        if (type == 8 || type == 9 || type == 18) {
            buffer_.Enqueue(m);
        } else {
            delete m;
        }
    }
    if (player_ && player_->stepProbe) player_->stepProbe(player_, "stream moves");
    if (endReached) {
        if (buffer_.BufferedSpan() == 0 && !buffer_.HasQueued()) {
            reader->ClearFlag(ProgressiveReader::kEndReached);
            ended_ = true;
            SendStatus("NetStream.Play.Stop", "status", nullptr, nullptr);
        } else {
            buffer_.MarkEnded();
        }
    }
}

}  // namespace tvx
