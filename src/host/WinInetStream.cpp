/*
 * Chooses between two ways of loading a URL and reports the outcome through the loader stream's
 * callbacks. For a network URL, Start builds the header text and hands it with the body to a
 * request that posts to the player's message queue, then returns. Any other URL is read to its end
 * inside Start, so its callbacks have run by the time it returns. The state queries rest on the
 * request pointer, which stays null for file reads.
 */
#include "host/WinInetStream.h"

#include <cstring>

#include "core/CString.h"
#include "core/MemoryHeap.h"
#include "sys/InternetRequest.h"
#include "sys/LocalFile.h"
#include "player/CorePlayer.h"
#include "player/UrlRequest.h"

namespace tvx {

namespace {

constexpr char kVersionText[] = "8,0,22,0";

bool EndsWithNoCase(const char* text, size_t length, const char* suffix) {
    size_t n = std::strlen(suffix);
    // Without this test the unsigned subtraction below would wrap and point outside the text.
    if (length < n) return false;
    // Exactly n characters remain from here, so a prefix match covers the whole tail: for
    // "photo.JPG" and ".jpg" it compares from index 5.
    return SkipPrefixIgnoreCase(text + length - n, suffix) != nullptr;
}

}  // namespace

WinInetStream::~WinInetStream() {
    if (request_) {
        // Detached before the cancel, and released last because the pointer must not be used after
        // this stream gives up its reference.
        request_->Detach();
        request_->Cancel();
        request_->Release();
        request_ = nullptr;
    }
}

bool WinInetStream::UsesPost(const uint8_t* postData, uint32_t postLength, uint32_t kind) {
    // A remote call is a POST even with a zero-length body; other kinds need at least one byte.
    if (kind & UrlRequest::kRemoteCall) return postData != nullptr;
    return postData != nullptr && postLength > 0;
}

void WinInetStream::BuildHeaderText(const char* fullUrl, const uint8_t* postData, uint32_t postLength,
                                    const char* contentType, uint32_t kind, CharBuffer* out) {
    out->Clear();
    // A library fetched for an import 2 names the importing movie (carried in the headers slot of a hidden
    // level's load); every other request names itself.
    const bool namedReferrer = (kind & UrlRequest::kHiddenLevel) && contentType != nullptr && *contentType != 0;
    if (std::strncmp(fullUrl, "http://", 7) == 0 || std::strncmp(fullUrl, "https://", 8) == 0) {
        out->AppendText("Referer: ");
        out->AppendText(namedReferrer ? contentType : fullUrl);
        out->AppendText("\r\n");
    }
    out->AppendText("x-tavro-version: ");
    out->AppendText(kVersionText);
    out->AppendText("\r\n");
    size_t length = std::strlen(fullUrl);
    // The whole URL is tested, query included, so "a.jpg?x=1" does not match.
    if (length > 4 && (EndsWithNoCase(fullUrl, length, ".jpg") || EndsWithNoCase(fullUrl, length, ".jpeg"))) {
        out->AppendText("Cache-Control: no-transform\r\n");
    }
    bool post = UsesPost(postData, postLength, kind);
    // A given content type wins over the remote call's own, so this branch must come first.
    if (post && contentType) {
        out->AppendText("Content-type: ");
        out->AppendText(contentType);
        out->AppendText("\r\nContent-length: ");
        out->AppendInteger(static_cast<int32_t>(postLength), 10);
        out->AppendText("\r\n");
    } else if (post && (kind & UrlRequest::kRemoteCall)) {
        out->AppendText("Content-type: application/x-amf");
    } else if (post) {
        out->AppendText("Content-Type: application/x-www-form-urlencoded\r\nContent-length: ");
        out->AppendInteger(static_cast<int32_t>(postLength), 10);
    } else {
        out->AppendText("\r\n");
    }
}

bool WinInetStream::Start() {
    const char* full = url.Text();
    if (!full || !*full) return false;
    if (!url.IsLocalFile()) {
        PostedMessageQueue* queue = player_ ? player_->StreamMessageQueue() : nullptr;
        if (!queue) return false;
        CharBuffer headerText;
        BuildHeaderText(full, postData, postLength, headers, kind, &headerText);
        InternetRequestOptions options;
        options.url = full;
        options.post = UsesPost(postData, postLength, kind);
        options.body = postData;
        options.bodyLength = postLength;
        options.headerText = headerText.Data();
        options.queue = queue;
        options.firstMessage = player_->FirstStreamMessage();
        options.jobId = id;
        request_ = InternetRequest::Start(options);
        return request_ != nullptr;
    }
    return ReadFile();
}

bool WinInetStream::ReadFile() {
    const char* full = url.Text();
    CharBuffer finalUrl;
    if (!std::strchr(full, ':')) finalUrl.AppendText("file://");
    finalUrl.AppendText(full);
    if (!OnFinalUrl(finalUrl.Data())) return false;
    CharBuffer path;
    LocalFile file;
    if (!FileUrlToPath(full, &path, true) || !file.Open(path.Data())) {
        OnFailed();
        return false;
    }
    // Asked before the length or any data is delivered.
    if (!CheckWithHost()) {
        OnFailed();
        return false;
    }
    uint8_t* piece = static_cast<uint8_t*>(AllocateMemory(kStreamPieceBytes));
    if (!piece) {
        OnFailed();
        return false;
    }
    OnLength(file.Size());
    bool ok = true;
    for (;;) {
        // Checked before each read, so a cancel set during OnData stops the next piece.
        if (cancelled.load()) break;
        int64_t n = file.Read(piece, kStreamPieceBytes);
        if (n < 0) {
            ok = false;
            break;
        }
        // The end of the file is delivered too, as a piece of length 0, before the loop stops.
        OnData(piece, static_cast<int32_t>(n));
        if (n == 0) break;
    }
    FreeMemory(piece);
    if (ok) {
        OnComplete();
    } else {
        OnFailed();
    }
    return ok;
}

void WinInetStream::Abort() {
    if (request_) request_->Cancel();
}

// With no request there is nothing to wait for, so a file stream counts as done.
bool WinInetStream::IsDone() const { return !request_ || request_->Done(); }

// True when the request has finished without posting its end, so the queue alone would not tell of
// it.
bool WinInetStream::IsOrphaned() const { return request_ && request_->Done() && !request_->EndPosted(); }

}  // namespace tvx
