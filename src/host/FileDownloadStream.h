// The transfer of FileReference.download: the body goes piece by piece into a temporary file beside the
// chosen destination, which takes the destination's place only when the transfer ended with status 200
// and every place it was redirected to was allowed. A failed, refused or cancelled transfer removes the
// temporary file and leaves the destination as it was. The destination is a name a person chose, written
// through as such (TempFileWriter::CreateNamed): a link's target is what is replaced, and a FIFO or device
// takes the body as it arrives, keeping what came of a transfer that then failed; its reader is waited for
// until the program is asked to end, when the transfer fails with a line on standard error. Events go to the
// record's object: onOpen, onProgress (once a frame at most, through the record), onComplete, onIOError
// (-7), onSecurityError (-6); a cancelled download reports nothing.
#pragma once
#include <string>

#include "host/WinInetStream.h"
#include "sys/TempFileWriter.h"

namespace tvx {

class DeferredLoadRequest;
class FileReferenceJob;

class FileDownloadStream : public WinInetStream {
public:
    FileDownloadStream(CorePlayer* player, FileReferenceJob* record, const std::string& destination);
    ~FileDownloadStream() override;

    // Asks the sandbox about the URL, then starts the transfer; false when nothing could be started (the
    // record has then been told).
    bool Begin();
    // The record goes (its object was collected): nothing more is reported.
    void Detach() { record_ = nullptr; }
    // cancel(): the transfer stops at once, its file is removed, nothing is reported.
    void Cancel();

    bool CheckWithHost() override;
    void OnData(const uint8_t* bytes, int32_t count) override;
    void OnLength(int64_t length) override;
    void OnComplete() override;
    void OnFailed() override;
    bool OnFinalUrl(const char* text) override;

private:
    static void OnPermission(DeferredLoadRequest* request, bool allowed);
    void Report(int32_t kind, int32_t code);
    void Finish();
    bool Ask(const char* url, bool starting);

    FileReferenceJob* record_;
    std::string destination_;
    TempFileWriter file_;
    bool started_ = false;
    bool waiting_ = false;
    bool dataDone_ = false;
    bool finished_ = false;
    bool writeFailed_ = false;
};

}  // namespace tvx
