// A clip printed as one page: the clip (and only what descends from it) is drawn by the player's own
// rasterizer over an area of its own space into an image the print job keeps until it is sent. The stage
// goes back to its buffer and mapping afterwards, so the screen is redrawn as before.
#pragma once
#include <cstdint>
#include <vector>

#include "core/Rect.h"
#include "sys/PdfPages.h"

namespace tvx {

class CorePlayer;
class DisplayObject;

// One page of a print job: pixels top row first, four bytes a pixel (blue, green, red, unused), and where
// the image goes on the page, in points from the page's top-left corner.
struct PrintedPage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;
    double x = 0, y = 0, pointWidth = 0, pointHeight = 0;
    // A page of paths instead of pixels, in units of unitPoints points.
    std::vector<PageOp> vectors;
    std::vector<PageImage> vectorImages;  // the pictures of fills that paths cannot show
    std::vector<PageText> vectorTexts;    // text kept as text
    std::vector<PagePaint> vectorPaints;  // gradients and bitmaps kept as what they are
    double unitPoints = 0;
};

// While it lives, frames visited to print them run no scripts and start no sounds in the clips already shown
// (DisplayRoot::BeginPrintVisit): a print and its return to the frame shown leave the movie as it was.
class PrintFrameVisit {
public:
    explicit PrintFrameVisit(CorePlayer* player);
    ~PrintFrameVisit();
    PrintFrameVisit(const PrintFrameVisit&) = delete;
    PrintFrameVisit& operator=(const PrintFrameVisit&) = delete;

private:
    CorePlayer* player_;
};

// Pixels of a page image are limited as a printer's bitmap page is: halved together while the image would
// pass 2880 pixels a side or 8 MB of 24-bit pixels.
void LimitPrintImageSize(int32_t* width, int32_t* height);

// Draws the target over the area (twips in the space the target is placed in, its parent's), fitted to the
// page's width x height pixels (limited first by LimitPrintImageSize), into out's pixels. The target is
// shown for the page even when it is hidden. False when nothing could be drawn.
bool PrintPageAsBitmap(CorePlayer* player, DisplayObject* target, const Rect& area, int32_t width, int32_t height,
                       PrintedPage* out);

}  // namespace tvx
