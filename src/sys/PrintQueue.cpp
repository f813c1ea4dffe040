#include "sys/PrintQueue.h"

#include <cups/cups.h>

namespace tvx {

bool SendToPrintQueue(const char* queue, const std::string& pdf, int32_t copies, const char* title,
                      std::string* error) {
    auto failed = [error](const char* step) {
        if (error != nullptr) *error = std::string(step) + ": " + cupsLastErrorString();
        return false;
    };
    if (queue == nullptr || queue[0] == '\0') return failed("no queue");
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, queue, nullptr);
    if (dest == nullptr) return failed("unknown queue");
    cups_dinfo_t* info = cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest);
    cups_option_t* options = nullptr;
    int optionCount = 0;
    if (copies > 1) optionCount = cupsAddOption(CUPS_COPIES, std::to_string(copies).c_str(), optionCount, &options);
    int job = 0;
    bool ok = cupsCreateDestJob(CUPS_HTTP_DEFAULT, dest, info, &job, title, optionCount, options) == IPP_STATUS_OK &&
              job > 0;
    if (!ok) failed("create job");
    if (ok) {
        ok = cupsStartDestDocument(CUPS_HTTP_DEFAULT, dest, info, job, title, CUPS_FORMAT_PDF, 0, nullptr, 1) ==
             HTTP_STATUS_CONTINUE;
        if (!ok) failed("start document");
        // The server reads the body in pieces; a refusal midway ends the job.
        constexpr size_t kPiece = 65536;
        for (size_t at = 0; ok && at < pdf.size(); at += kPiece) {
            const size_t n = pdf.size() - at < kPiece ? pdf.size() - at : kPiece;
            ok = cupsWriteRequestData(CUPS_HTTP_DEFAULT, pdf.data() + at, n) == HTTP_STATUS_CONTINUE;
            if (!ok) failed("send document");
        }
        const bool finished = cupsFinishDestDocument(CUPS_HTTP_DEFAULT, dest, info) == IPP_STATUS_OK;
        if (ok && !finished) failed("finish document");
        ok = ok && finished;
        if (!ok) cupsCancelDestJob(CUPS_HTTP_DEFAULT, dest, job);
    }
    cupsFreeOptions(optionCount, options);
    if (info != nullptr) cupsFreeDestInfo(info);
    cupsFreeDests(1, dest);
    return ok;
}

}  // namespace tvx
