/*
 * Sends a finished PDF to a CUPS queue through function pointers bound on the first call. Control
 * runs in one line: open the library, look up the queue, create a job, stream the document, finish
 * it, then free what was acquired. A failed step clears the running result, which skips the
 * remaining writes and cancels a job already created. The error text pairs the step's name with
 * the last CUPS message.
 */
#include "sys/PrintQueue.h"

#include <cups/cups.h>

#include "sys/SharedLibrary.h"

namespace tvx {

namespace {

// The print system's client library is opened at the first print job: few movies print, and it brings
// TLS, Kerberos and service discovery with it.
#define TVX_CUPS_FUNCTIONS(X) \
    X(cupsAddOption) X(cupsCancelDestJob) X(cupsCopyDestInfo) X(cupsCreateDestJob) \
    X(cupsFinishDestDocument) X(cupsFreeDestInfo) X(cupsFreeDests) X(cupsFreeOptions) \
    X(cupsGetNamedDest) X(cupsLastErrorString) X(cupsStartDestDocument) X(cupsWriteRequestData)
struct LibCupsTable {
    TVX_CUPS_FUNCTIONS(TVX_LIBRARY_FIELD)
};
LibCupsTable libCups;

bool OpenLibCups() {
    // Static because SharedLibrary keeps the pointer to this array, not a copy.
    static const char* const names[] = {"libcups.so.2"};
    static SharedLibrary library("printing to a queue", names, 1);
    return library.Open([](SharedLibrary& lib) {
#define TVX_BIND_CUPS(name) lib.Bind(#name, &libCups.name);
        TVX_CUPS_FUNCTIONS(TVX_BIND_CUPS)
#undef TVX_BIND_CUPS
    });
}

}  // namespace

bool SendToPrintQueue(const char* queue, const std::string& pdf, int32_t copies, const char* title,
                      std::string* error) {
    if (!OpenLibCups()) {
        // Worded here because the table holds no usable cupsLastErrorString yet.
        if (error != nullptr) *error = "the print system's library is missing";
        return false;
    }
    // Call it straight after the failing step, since a later CUPS call may replace the last error.
    auto failed = [error](const char* step) {
        if (error != nullptr) *error = std::string(step) + ": " + libCups.cupsLastErrorString();
        return false;
    };
    if (queue == nullptr || queue[0] == '\0') return failed("no queue");
    cups_dest_t* dest = libCups.cupsGetNamedDest(CUPS_HTTP_DEFAULT, queue, nullptr);
    if (dest == nullptr) return failed("unknown queue");
    cups_dinfo_t* info = libCups.cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest);
    cups_option_t* options = nullptr;
    int optionCount = 0;
    // Three copies give one option, "3"; one, zero or a negative count adds none and leaves the
    // queue's default.
    if (copies > 1) optionCount = libCups.cupsAddOption(CUPS_COPIES, std::to_string(copies).c_str(), optionCount, &options);
    int job = 0;
    bool ok = libCups.cupsCreateDestJob(CUPS_HTTP_DEFAULT, dest, info, &job, title, optionCount, options) == IPP_STATUS_OK &&
              job > 0;
    if (!ok) failed("create job");
    if (ok) {
        ok = libCups.cupsStartDestDocument(CUPS_HTTP_DEFAULT, dest, info, job, title, CUPS_FORMAT_PDF, 0, nullptr, 1) ==
             HTTP_STATUS_CONTINUE;
        if (!ok) failed("start document");
        // The server reads the body in pieces; a refusal midway ends the job.
        constexpr size_t kPiece = 65536;
        // 150000 bytes go as 65536, 65536 and 18928; an empty document writes nothing.
        for (size_t at = 0; ok && at < pdf.size(); at += kPiece) {
            const size_t n = pdf.size() - at < kPiece ? pdf.size() - at : kPiece;
            ok = libCups.cupsWriteRequestData(CUPS_HTTP_DEFAULT, pdf.data() + at, n) == HTTP_STATUS_CONTINUE;
            if (!ok) failed("send document");
        }
        const bool finished = libCups.cupsFinishDestDocument(CUPS_HTTP_DEFAULT, dest, info) == IPP_STATUS_OK;
        // An earlier failure keeps its own reason.
        if (ok && !finished) failed("finish document");
        ok = ok && finished;
        if (!ok) libCups.cupsCancelDestJob(CUPS_HTTP_DEFAULT, dest, job);
    }
    libCups.cupsFreeOptions(optionCount, options);
    if (info != nullptr) libCups.cupsFreeDestInfo(info);
    libCups.cupsFreeDests(1, dest);
    return ok;
}

}  // namespace tvx
