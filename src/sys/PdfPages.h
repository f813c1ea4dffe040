// A PDF document of pages, written through Cairo: the print jobs' output. A page is paths (kept as vectors
// in the document) or one image (four bytes a pixel: blue, green, red, unused; top row first) placed in points on a page of the
// document's paper size.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tvx {

// One step of a vector page: path building (points in the page's own units), then filling, stroking or
// clipping the path built so far, or saving and restoring the clip. What is drawn between BeginMask and
// EndMask masks (by its alpha) what is drawn between EndMask and EndMasked. Colours are straight (not
// premultiplied) red, green, blue and alpha.
struct PageOp {
    enum Kind : uint8_t { kMoveTo, kLineTo, kCurveTo, kClosePath, kFill, kStroke, kClip, kSave, kRestore, kImage, kText,
                        kBeginMask, kEndMask, kEndMasked, kPaint };
    Kind kind = kMoveTo;
    bool evenOdd = true;  // fill and clip rule: even-odd, else non-zero winding
    uint8_t rgba[4] = {0, 0, 0, 255};
    double width = 0;     // stroke width in page units; strokes have round caps and joins
    double x[6] = {};     // MoveTo, LineTo: one point; CurveTo: two control points and the end; Image: x, y,
                          // width, height of the picture
    int32_t image = -1;   // Image: the page's picture drawn inside the path built so far (the path is used up);
                          // Text: the page's text run; Paint: the page's paint filling the path built so far
};

// Text of a vector page, kept as text in the document: glyphs of one face file for the codes (Unicode), the
// first one's baseline starting at (x, y), each after the previous by its advance (page units), shown only
// inside the clip rectangle.
struct PageText {
    std::string file;
    int32_t faceIndex = 0;
    double size = 0;    // the em, page units
    double aspect = 1;  // width over height
    double x = 0, y = 0;
    uint8_t rgba[4] = {0, 0, 0, 255};
    std::vector<uint32_t> codes;
    std::vector<double> advances;
    double clip[4] = {};  // left, top, right, bottom
};

// A picture of a vector page: four bytes a pixel, top row first; blue, green, red and alpha premultiplied
// when it has alpha, else blue, green, red, unused.
struct PageImage {
    int32_t width = 0, height = 0;
    bool alpha = false;
    // Pictures of one key (not 0) are the same pixels: the document holds them once.
    uint64_t key = 0;
    std::vector<uint8_t> pixels;
};

// A fill of a vector page that is no single colour, kept as what it is so the document stays small and
// sharp: a gradient along its own x axis from -16384 to 16384 (linear) or out to the radius 16384 about its
// origin, seen from (focus, 0) (radial); or a picture of the page's (kPicture), pixel (0, 0) to (width,
// height). `matrix` maps that space to the page's units: x' = xx x + xy y + x0, y' = yx x + yy y + y0.
struct PagePaint {
    enum Kind : uint8_t { kLinear, kRadial, kPicture };
    // Beyond the gradient's ends or the picture's edges: the edge colour, mirrored, repeated.
    enum Extend : uint8_t { kPad, kReflect, kRepeat };
    Kind kind = kLinear;
    Extend extend = kPad;
    bool smooth = true;  // a picture scaled up is interpolated, else its pixels stay square
    double xx = 1, yx = 0, xy = 0, yy = 1, x0 = 0, y0 = 0;
    double focus = 0;
    // Gradient stops, offsets 0..1 in order, colours straight red, green, blue, alpha.
    std::vector<double> offsets;
    std::vector<uint32_t> colors;  // red | green << 8 | blue << 16 | alpha << 24
    int32_t image = -1;
};

class PdfPages {
public:
    PdfPages() = default;
    ~PdfPages();
    PdfPages(const PdfPages&) = delete;
    PdfPages& operator=(const PdfPages&) = delete;

    // Starts the document at path; false when the file cannot be made.
    bool Open(const std::string& path, double paperWidth, double paperHeight);
    // Starts the document in memory; its bytes are Bytes() once closed.
    bool OpenInMemory(double paperWidth, double paperHeight);
    const std::string& Bytes() const { return bytes_; }
    // One page showing the image over (x, y, width, height) points, its pixels smoothed when scaled.
    bool AddImagePage(const uint8_t* pixels, int32_t pixelWidth, int32_t pixelHeight, double x, double y,
                      double width, double height);
    // One page of paths: the ops in units of `scale` points, placed at (x, y) points and cut to width x height
    // points there.
    bool AddVectorPage(const std::vector<PageOp>& ops, double x, double y, double width, double height, double scale) {
        return AddVectorPage(ops, {}, x, y, width, height, scale);
    }
    // The same with the pictures and texts the ops' Image and Text steps name.
    bool AddVectorPage(const std::vector<PageOp>& ops, const std::vector<PageImage>& images, double x, double y,
                       double width, double height, double scale) {
        return AddVectorPage(ops, images, {}, x, y, width, height, scale);
    }
    bool AddVectorPage(const std::vector<PageOp>& ops, const std::vector<PageImage>& images,
                       const std::vector<PageText>& texts, double x, double y, double width, double height,
                       double scale) {
        return AddVectorPage(ops, images, texts, {}, x, y, width, height, scale);
    }
    bool AddVectorPage(const std::vector<PageOp>& ops, const std::vector<PageImage>& images,
                       const std::vector<PageText>& texts, const std::vector<PagePaint>& paints, double x, double y,
                       double width, double height, double scale);
    // Finishes and closes the file; false when anything failed on the way.
    bool Close();

private:
    void* surface_ = nullptr;
    bool failed_ = false;
    // The document's shared pictures by key (cairo image surfaces), dropped when it closes.
    std::map<uint64_t, void*> shared_;
    std::string bytes_;
};

}  // namespace tvx
