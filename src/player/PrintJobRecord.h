// The player's print job: what the host's print dialog chose, filled by the host hook BeginPrintJob and
// handed back to EndPrintJob. One job is open at a time (CorePlayer::printJob).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "player/PrintPage.h"

namespace tvx {

class CorePlayer;
class ScriptObject;
class Timeline;

struct PrintJobRecord {
    // Pages the dialog offers (1-based; 0 and 0: no page numbers, as for a job that prints its current
    // frame or whose pages are not known yet).
    int32_t minPage = 0;
    int32_t maxPage = 0;
    // The dialog offers no page range even though the job has one (the current frame of a range is printed).
    bool noPageNumbers = false;
    // Pages the user chose (1-based; 0 and 0 for all).
    int32_t firstPage = 0;
    int32_t lastPage = 0;
    // Points of 1/72 inch.
    double paperWidth = 0;
    double paperHeight = 0;
    double pageWidth = 0;
    double pageHeight = 0;
    bool landscape = false;
    // The host's output (its printer or document); the core never reads it.
    void* device = nullptr;
    // Where the pages go: a print queue's name, or an absolute path for a file; and how many copies.
    std::string destination;
    int32_t copies = 1;
    // Pages added so far, kept until the job is sent.
    std::vector<PrintedPage> pages;
    // The PrintJob object that started the job: only it may add pages and send.
    ScriptObject* owner = nullptr;

    // A print of a clip's frames (CorePlayer::PrintTarget): the clip, its frame and play state to go back
    // to, its "#p" frames, the print flags, and whether the page is the one of the frame shown.
    Timeline* target = nullptr;
    int32_t frameAtStart = 0;
    bool wasPlaying = false;
    int32_t pageLabels = 0;
    int32_t flags = 0;
    bool currentPage = false;
    // The player's input-blocked word before the dialog blocked input.
    int32_t savedInputBlock = 0;
};

// The movie's input (clicks, moves, the wheel, focus changes) is blocked while the job's dialog runs: the
// player's word is saved in the job, set, and given back once the dialog has answered.
void BlockInputForPrintDialog(CorePlayer* player, PrintJobRecord* job);
void RestoreInputAfterPrintDialog(CorePlayer* player, PrintJobRecord* job);

// The end of every job, printed or not: the player's printing byte is cleared and the job lets go of its
// pages and target.
void ReleasePrintJob(CorePlayer* player, PrintJobRecord* job);

}  // namespace tvx
