// A PDF document of image pages, written through Cairo: the print jobs' file target. Each page is one
// image (four bytes a pixel: blue, green, red, unused; top row first) placed in points on a page of the
// document's paper size.
#pragma once
#include <cstdint>
#include <string>

namespace tvx {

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
    // Finishes and closes the file; false when anything failed on the way.
    bool Close();

private:
    void* surface_ = nullptr;
    bool failed_ = false;
    std::string bytes_;
};

}  // namespace tvx
