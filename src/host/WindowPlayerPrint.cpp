#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <utility>

#include "host/WindowPlayer.h"
#include "player/DisplayObject.h"
#include "player/MovieStream.h"
#include "player/PrintJobRecord.h"
#include "player/PrintPage.h"
#include "player/DisplayRoot.h"
#include "render/VectorPrint.h"
#include "script/MovieClipNatives.h"
#include "script/ScriptActions.h"
#include "host/DesktopDialogs.h"
#include "sys/PdfPages.h"
#include "sys/PrintQueue.h"
#include "sys/SystemWindow.h"
#include "sys/TempFileWriter.h"
#include "sys/UserHome.h"

namespace tvx {

namespace {

// A4 in points, printed to within a quarter inch of its edges.
constexpr double kPaperWidth = 595.276;
constexpr double kPaperHeight = 841.89;
constexpr double kMargin = 18;

// A print that fails while the movie plays is told on stderr and, for the person at the window, in the
// message dialog; not to a person leaving, whose quit gave the print up and ends the program next.
void TellPrintFailure(WindowPlayer* player, const char* statement, const std::string& what) {
    std::fprintf(stderr, "tvxplayer: %s\n", what.c_str());
    if (!player->EndingRequested()) ShowErrorMessage(player, "Print", statement, what.c_str());
}

}  // namespace

bool CheckPrintFile(const std::string& path, std::string* why, bool* direct) {
    bool stream = false;
    const int error = CheckNamedDestination(path, &stream);
    if (direct != nullptr) *direct = stream;
    if (error == 0) return true;
    *why = std::strerror(error);
    return false;
}

namespace {

// The document to the file a person named; false with the reason in the system's words. A stream's reader
// is waited for until `stop` says the program is being ended.
bool WriteDocumentFile(const std::string& path, const std::string& bytes, std::string* why,
                       std::function<bool()> stop) {
    // A file replaces what was there only once it is whole.
    TempFileWriter file;
    if (!file.CreateNamed(path, std::move(stop))) {
        *why = std::strerror(file.CreateError());
        return false;
    }
    if (file.Write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) && file.Commit()) return true;
    *why = file.Error() != 0 ? std::strerror(file.Error()) : "the file could not be written";
    return false;
}

}  // namespace

bool WindowPlayer::BeginPrintJob(void* record) {
    auto* job = static_cast<PrintJobRecord*>(record);
    if (job == nullptr) return false;
    job->paperWidth = kPaperWidth;
    job->paperHeight = kPaperHeight;
    job->landscape = false;
    job->firstPage = job->lastPage = 0;
    job->copies = 1;
    if (!printFile.empty()) {
        // --print-to: every job goes to that file, with no dialog; a job that could not be written there
        // (its folder gone meanwhile) is refused before the movie adds its pages, and, a print asked for
        // that never reaches the print file, ends the program as a job lost there does.
        std::string why;
        if (!CheckPrintFile(printFile, &why, &printFileDirect)) {
            TellPrintFailure(this, "The print job could not be started.",
                             "cannot print to " + printFile + ": " + why);
            printFileFailed = true;
            return false;
        }
        job->destination = printFile;
    } else {
        std::string home;
        if (!UserHomeFolder(&home)) home.clear();
        DialogAnswer choice;
        const bool range = !job->noPageNumbers && job->maxPage > 0;
        if (!AskPrintSettings(this, "Print", range ? job->minPage : 0, range ? job->maxPage : 0, home.c_str(),
                              "Tavro.pdf", &choice))
            return false;
        job->destination = choice.destination;
        job->copies = choice.copies > 0 ? choice.copies : 1;
        if (range && choice.firstPage > 0) {
            job->firstPage = std::clamp(choice.firstPage, job->minPage, job->maxPage);
            job->lastPage = std::clamp(std::max(choice.lastPage, choice.firstPage), job->firstPage, job->maxPage);
        }
        if (choice.paperWidth > 2 * kMargin && choice.paperHeight > 2 * kMargin) {
            job->paperWidth = choice.paperWidth;
            job->paperHeight = choice.paperHeight;
        }
        if (choice.landscape) {
            std::swap(job->paperWidth, job->paperHeight);
            job->landscape = true;
        }
    }
    job->pageWidth = job->paperWidth - 2 * kMargin;
    job->pageHeight = job->paperHeight - 2 * kMargin;
    return true;
}

void WindowPlayer::EndPrintJob(void* record) {
    auto* job = static_cast<PrintJobRecord*>(record);
    if (job == nullptr || job->destination.empty() || job->pages.empty()) return;
    // The print file keeps every job of the run: its document is made again, the earlier jobs' pages first.
    const bool toPrintFile = !printFile.empty() && job->destination == printFile;
    GdiPrintDevice device;
    bool ok = device.BeginDocument(*job);
    if (toPrintFile)
        for (const PrintedPage& page : printFilePages) ok = ok && device.AddPage(page);
    for (const PrintedPage& page : job->pages) ok = ok && device.AddPage(page);
    ok = device.EndDocument() && ok;
    const std::string& bytes = device.DocumentBytes();
    std::string error = "the pages could not be made";
    if (ok && toPrintFile && printFileDirect) {
        printFileDocument = bytes;
    } else if (ok && job->destination[0] == '/') {
        ok = WriteDocumentFile(job->destination, bytes, &error, [this] { return EndingRequested(); });
    } else if (ok) {
        ok = SendToPrintQueue(job->destination.c_str(), bytes, job->copies, "Tavro", &error);
    }
    if (ok) {
        if (toPrintFile) std::move(job->pages.begin(), job->pages.end(), std::back_inserter(printFilePages));
        return;
    }
    TellPrintFailure(this, "The pages could not be printed.",
                     "could not print to " + job->destination + ": " + error);
    // The print file was the reason the player was started with it: losing a job there ends the program.
    if (!printFile.empty() && job->destination == printFile) printFileFailed = true;
}

void WindowPlayer::FinishPrintFile(bool windowAnswers) {
    // Once: the lost display's ending can come after the one way out has written the document.
    if (printFileFinished || printFile.empty()) return;
    printFileFinished = true;
    if (printFileDocument.empty()) {
        ReleaseNamedReader(printFile);
        return;
    }
    // Written as the program ends, often on a signal or a quit from the window already taken: a further
    // one of either gives up on the reader.
    const uint32_t signals = EndSignalsReceived();
    std::string error;
    if (!WriteDocumentFile(printFile, printFileDocument, &error, [this, signals, windowAnswers] {
            return EndSignalsReceived() != signals || (windowAnswers && EndingRequested());
        })) {
        std::fprintf(stderr, "tvxplayer: could not print to %s: %s\n", printFile.c_str(), error.c_str());
        printFileFailed = true;
    }
    std::string().swap(printFileDocument);
}

namespace {

// The number of frames labelled "#p" and the frame of the n-th (1-based) of them, or -1.
int32_t PageLabelCount(Timeline* t) {
    int32_t n = 0;
    for (int32_t f = t->FindFrameLabel("#p", 0); f >= 0; f = t->FindFrameLabel("#p", f + 1)) ++n;
    return n;
}

int32_t NthPageFrame(Timeline* t, int32_t n) {
    int32_t f = -1;
    for (int32_t i = 0; i < n; ++i) {
        f = t->FindFrameLabel("#p", f + 1);
        if (f < 0) return -1;
    }
    return f;
}

// The target's bounds where it is placed (its parent's space), at the frame it shows.
Rect PlacedBounds(CorePlayer* player, DisplayObject* target) {
    Rect r;
    MeasureClip(player, target, target->parent != nullptr ? target->parent : target, false, &r);
    return r;
}

void ShowFrame(Timeline* t, int32_t frame) {
    if (frame != t->currentFrame) GotoClipAndStop(t, frame);
}

}  // namespace

namespace {

// A job printing the frames of a clip (null: level 0): what the dialog offers and what the pages go back to.
bool PrepareClipJob(CorePlayer* player, void* targetPointer, int32_t flags, PrintJobRecord* job) {
    MovieStream* root = player->rootLevel;
    if (root == nullptr || root->StatusWord() != 0 || root->owner == nullptr || player->display == nullptr) return false;
    Timeline* target = targetPointer != nullptr ? static_cast<Timeline*>(targetPointer) : root;
    if (target->owner == nullptr) return false;
    job->target = target;
    job->flags = flags;
    job->frameAtStart = target->currentFrame;
    job->wasPlaying = (target->flags & Timeline::kPlaying) != 0;
    job->pageLabels = PageLabelCount(target);
    // Pages offered: the labelled frames, else every frame. An unlabelled clip printed without flag 1 prints
    // its current frame, with no page numbers in the dialog; flag 2 keeps its whole range in the job.
    job->minPage = 1;
    job->maxPage = job->pageLabels > 0 ? job->pageLabels : target->frameCount;
    if (job->pageLabels == 0 && !(flags & 0x01)) {
        job->currentPage = true;
        job->noPageNumbers = true;
        if (!(flags & 0x02)) job->minPage = job->maxPage = job->frameAtStart + 1;
    }
    return true;
}

}  // namespace

void WindowPlayer::PrintTarget(void* targetPointer, int32_t flags) {
    PrintJobRecord job;
    if (!PrepareClipJob(this, targetPointer, flags, &job)) return;
    bool accepted = false;
    if (programDialogs_ && targetPointer == nullptr) {
        // The menu's Print: the movie plays on behind the dialog, and what is printed is level 0 as the
        // answer finds it (frames on, or another movie by then), with the person's choice.
        PrintJobRecord now;
        accepted = BeginPrintJob(&job) && PrepareClipJob(this, nullptr, flags, &now);
        if (accepted) {
            std::swap(now.destination, job.destination);
            now.copies = job.copies;
            now.paperWidth = job.paperWidth;
            now.paperHeight = job.paperHeight;
            now.pageWidth = job.pageWidth;
            now.pageHeight = job.pageHeight;
            now.landscape = job.landscape;
            if (job.firstPage > 0 && now.maxPage >= now.minPage) {
                now.firstPage = std::clamp(job.firstPage, now.minPage, now.maxPage);
                now.lastPage = std::clamp(job.lastPage, now.firstPage, now.maxPage);
            }
            job = std::move(now);
        }
    } else {
        // While the dialog is up the movie neither runs nor hears the mouse.
        BlockInputForPrintDialog(this, &job);
        printing = true;
        accepted = BeginPrintJob(&job);
        printing = false;
        RestoreInputAfterPrintDialog(this, &job);
    }
    if (accepted && job.maxPage >= job.minPage) {
        PrintPages(&job);
        EndPrintJob(&job);
    }
    ReleasePrintJob(this, &job);
}

void WindowPlayer::PrintPages(PrintJobRecord* job) {
    Timeline* target = job->target;
    MovieStream* root = rootLevel;
    if (target == nullptr || target->owner == nullptr || root == nullptr) return;
    const int32_t flags = job->flags, labels = job->pageLabels;
    int32_t first = job->minPage, last = job->maxPage;
    if (job->currentPage) {
        first = last = job->frameAtStart + 1;
    } else if (job->firstPage > 0) {
        first = job->firstPage;
        last = job->lastPage;
    }

    // The frames visited from here on were shown (or will be) in their turn: none of their scripts or
    // sounds run for the print.
    PrintFrameVisit visit(this);

    // Framing: the root movie's frame; the union over the pages (#bmax); each page's own (#bframe); else
    // the target at its frame labelled "#b".
    Rect bounds = root->FrameRect();
    if (flags & 0x08) {
        Rect all;
        for (int32_t page = first; page <= last; ++page) {
            const int32_t frame = labels > 0 ? NthPageFrame(target, page) : page - 1;
            if (frame < 0) break;
            ShowFrame(target, frame);
            const Rect r = PlacedBounds(this, target->owner);
            if (all.IsEmpty()) {
                all = r;
            } else if (!r.IsEmpty()) {
                all = Rect{std::min(all.xmin, r.xmin), std::max(all.xmax, r.xmax), std::min(all.ymin, r.ymin),
                           std::max(all.ymax, r.ymax)};
            }
        }
        if (!all.IsEmpty()) bounds = all;
    } else if (!(flags & 0x10)) {
        if (const int32_t frame = target->FindFrameLabel("#b", 0); frame >= 0) {
            ShowFrame(target, frame);
            const Rect r = PlacedBounds(this, target->owner);
            if (!r.IsEmpty()) bounds = r;
        }
    }

    for (int32_t page = first; page <= last; ++page) {
        const int32_t frame = labels > 0 ? NthPageFrame(target, page) : page - 1;
        if (frame < 0 || frame >= target->frameCount) break;
        ShowFrame(target, frame);
        Rect area = bounds;
        if (flags & 0x10) {
            const Rect r = PlacedBounds(this, target->owner);
            if (!r.IsEmpty()) area = r;
        }
        if (area.IsEmpty() || area.Width() <= 0 || area.Height() <= 0) continue;
        // The frame fitted to the page, top-left first, drawn at four image pixels a point.
        const double scale = std::min(job->pageWidth * 20 / area.Width(), job->pageHeight * 20 / area.Height());
        const double width = area.Width() / 20.0 * scale, height = area.Height() / 20.0 * scale;
        PrintedPage printed;
        GdiPrintDevice device;
        // Pages of shapes go out as paths; anything only pixels can show makes the whole page a picture.
        if (!(flags & 0x20) && PrintPageAsVectors(this, target->owner, area,
                                                  scale / 20 * GdiPrintDevice::kUnitsPerPoint,
                                                  display->backgroundColor, &device)) {
            printed.vectors = std::move(device.ops);
            printed.vectorImages = std::move(device.images);
            printed.vectorTexts = std::move(device.texts);
            printed.vectorPaints = std::move(device.paints);
            printed.unitPoints = 1 / GdiPrintDevice::kUnitsPerPoint;
        } else {
            const int32_t pixelsWide = std::max(1, static_cast<int32_t>(std::lround(width * 4)));
            const int32_t pixelsHigh = std::max(1, static_cast<int32_t>(std::lround(height * 4)));
            if (!PrintPageAsBitmap(this, target->owner, area, pixelsWide, pixelsHigh, &printed)) continue;
        }
        printed.x = (job->paperWidth - job->pageWidth) / 2;
        printed.y = (job->paperHeight - job->pageHeight) / 2;
        printed.pointWidth = width;
        printed.pointHeight = height;
        job->pages.push_back(std::move(printed));
    }
    ShowFrame(target, job->frameAtStart);
    if (job->wasPlaying) static_cast<MovieStream*>(target)->Play(true);
}

}  // namespace tvx
