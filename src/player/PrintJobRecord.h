// The player's print job: what the host's print dialog chose, filled by the host hook BeginPrintJob and
// handed back to EndPrintJob. One job is open at a time (CorePlayer::printJob).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "player/PrintPage.h"

namespace tvx {

class ScriptObject;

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
};

}  // namespace tvx
