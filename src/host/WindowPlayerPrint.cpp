#include <cstdio>

#include "host/WindowPlayer.h"
#include "player/PrintJobRecord.h"
#include "sys/PdfPages.h"

namespace tvx {

namespace {

// A4 in points, printed to within a quarter inch of its edges.
constexpr double kPaperWidth = 595.276;
constexpr double kPaperHeight = 841.89;
constexpr double kMargin = 18;

}  // namespace

bool WindowPlayer::BeginPrintJob(void* record) {
    auto* job = static_cast<PrintJobRecord*>(record);
    if (job == nullptr || printFile.empty()) return false;
    job->paperWidth = kPaperWidth;
    job->paperHeight = kPaperHeight;
    job->pageWidth = kPaperWidth - 2 * kMargin;
    job->pageHeight = kPaperHeight - 2 * kMargin;
    job->landscape = false;
    job->firstPage = job->lastPage = 0;
    return true;
}

void WindowPlayer::EndPrintJob(void* record) {
    auto* job = static_cast<PrintJobRecord*>(record);
    if (job == nullptr || printFile.empty() || job->pages.empty()) return;
    PdfPages document;
    bool ok = document.Open(printFile, job->paperWidth, job->paperHeight);
    for (const PrintedPage& page : job->pages)
        ok = ok && document.AddImagePage(page.pixels.data(), page.width, page.height, page.x, page.y, page.pointWidth,
                                         page.pointHeight);
    if (!document.Close() || !ok) std::fprintf(stderr, "tvxplayer: could not write %s\n", printFile.c_str());
}

}  // namespace tvx
