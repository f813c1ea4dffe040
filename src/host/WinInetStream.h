// The loader stream of this platform: network URLs are fetched by an InternetRequest on a worker thread
// of their own, whose posted records the window hands back to the stream; file URLs are read at once,
// on the calling thread, in 64 KB pieces.
#pragma once
#include <cstdint>

#include "net/LoaderStream.h"

namespace tvx {

class InternetRequest;

class WinInetStream : public LoaderStream {
public:
    explicit WinInetStream(CorePlayer* owner) : LoaderStream(owner) {}
    ~WinInetStream() override;

    // False when the URL is empty or a file could not be read; true once a worker runs or a file was read.
    bool Start() override;
    void Abort() override;
    bool IsDone() const override;
    bool IsOrphaned() const override;

    // The header text of the request as it is sent (Referer, version, cache and content lines).
    static void BuildHeaderText(const char* fullUrl, const uint8_t* postData, uint32_t postLength,
                                const char* contentType, uint32_t kind, CharBuffer* out);
    // Whether the request is a POST.
    static bool UsesPost(const uint8_t* postData, uint32_t postLength, uint32_t kind);

private:
    bool ReadFile();
    InternetRequest* request_ = nullptr;
};

}  // namespace tvx
