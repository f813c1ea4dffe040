// The deblocking post-filter of displayed pictures, split by macroblock rows (then columns) between the
// calling thread and the codec helper thread.
#include <cstring>

#include "video/CodecHelperThread.h"
#include "video/H263Decoder.h"
#include "video/H263Kernels.h"

namespace tvx {
namespace {

// Both threads read this during a pass; only the samples behind the plane pointers change. quant
// holds one value per macroblock, row by row.
struct DeblockContext {
    H263Frame frame;
    ptrdiff_t yStride, cStride;
    int cols, rows;
    const int32_t* quant;
};

inline int StrengthAt(const DeblockContext& c, int mb) { return H263DeblockStrength(c.quant[mb]); }

// Edges across which rows r of [begin, end) filter: each row owns its inner edge and its bottom edge.
void HorizontalEdges(const DeblockContext& c, int begin, int end) {
    for (int r = begin; r < end; ++r) {
        for (int m = 0; m < c.cols; ++m) {
            const int mb = r * c.cols + m;
            // Each call covers eight samples along the edge, so a luma macroblock needs two. The
            // step arguments set the direction: stride then 1 here, 1 then stride in
            // VerticalEdges.
            int16_t* inner = c.frame.plane[0] + (r * 16 + 8) * c.yStride + m * 16;
            const int s = StrengthAt(c, mb);
            H263DeblockEdge(inner, c.yStride, 1, s);
            H263DeblockEdge(inner + 8, c.yStride, 1, s);
            // A boundary edge takes its strength from the macroblock below, so r must stay under
            // rows - 1; on the last row this index would pass the end of the quantisers.
            const int below = StrengthAt(c, mb + c.cols);
            int16_t* bottom = c.frame.plane[0] + (r * 16 + 16) * c.yStride + m * 16;
            H263DeblockEdge(bottom, c.yStride, 1, below);
            H263DeblockEdge(bottom + 8, c.yStride, 1, below);
            // Chroma has 8 by 8 samples per macroblock, so it has a boundary edge but no inner
            // one.
            const ptrdiff_t co = (r * 8 + 8) * c.cStride + m * 8;
            H263DeblockEdge(c.frame.plane[1] + co, c.cStride, 1, below);
            H263DeblockEdge(c.frame.plane[2] + co, c.cStride, 1, below);
        }
    }
}

// For the last macroblock row, which has no neighbour below and so keeps only its luma inner edge.
void HorizontalInnerRow(const DeblockContext& c, int r) {
    for (int m = 0; m < c.cols; ++m) {
        int16_t* inner = c.frame.plane[0] + (r * 16 + 8) * c.yStride + m * 16;
        const int s = StrengthAt(c, r * c.cols + m);
        H263DeblockEdge(inner, c.yStride, 1, s);
        H263DeblockEdge(inner + 8, c.yStride, 1, s);
    }
}

void VerticalEdges(const DeblockContext& c, int begin, int end) {
    for (int m = begin; m < end; ++m) {
        for (int r = 0; r < c.rows; ++r) {
            const int mb = r * c.cols + m;
            int16_t* inner = c.frame.plane[0] + r * 16 * c.yStride + m * 16 + 8;
            const int s = StrengthAt(c, mb);
            H263DeblockEdge(inner, 1, c.yStride, s);
            H263DeblockEdge(inner + 8 * c.yStride, 1, c.yStride, s);
            // mb + 1 is the right neighbour only while m is below cols - 1; from the last column
            // it would be the first macroblock of the next row.
            const int right = StrengthAt(c, mb + 1);
            int16_t* side = inner + 8;
            H263DeblockEdge(side, 1, c.yStride, right);
            H263DeblockEdge(side + 8 * c.yStride, 1, c.yStride, right);
            const ptrdiff_t co = r * 8 * c.cStride + m * 8 + 8;
            H263DeblockEdge(c.frame.plane[1] + co, 1, c.cStride, right);
            H263DeblockEdge(c.frame.plane[2] + co, 1, c.cStride, right);
        }
    }
}

void VerticalInnerColumn(const DeblockContext& c, int m) {
    for (int r = 0; r < c.rows; ++r) {
        int16_t* inner = c.frame.plane[0] + r * 16 * c.yStride + m * 16 + 8;
        const int s = StrengthAt(c, r * c.cols + m);
        H263DeblockEdge(inner, 1, c.yStride, s);
        H263DeblockEdge(inner + 8 * c.yStride, 1, c.yStride, s);
    }
}

void RunHorizontal(const CodecHelperJob& job, int begin, int end) {
    HorizontalEdges(*static_cast<const DeblockContext*>(job.context), begin, end);
}

void RunVertical(const CodecHelperJob& job, int begin, int end) {
    VerticalEdges(*static_cast<const DeblockContext*>(job.context), begin, end);
}

// Runs routine over [0, count): the helper takes the first half when there is one.
void Split(const DeblockContext& c, int count, void (*routine)(const CodecHelperJob&, int, int)) {
    // The job lives in this stack frame and points at the caller's context, so an accepted job
    // must be waited for before returning.
    CodecHelperJob job;
    job.routine = routine;
    job.context = &c;
    job.begin = 0;
    // With count 8 the helper takes 0 to 3 and this thread 4 to 7; with count 1 the first half is
    // empty and this thread does everything.
    job.end = count / 2;
    const bool shared = CodecHelperThread::ProcessorCount() >= 2 && job.end > 0 && CodecHelperThread::Start(&job);
    if (shared) {
        routine(job, job.end, count);
        CodecHelperThread::Wait(&job);
    } else {
        routine(job, 0, count);
    }
}

}  // namespace

void H263Decoder::DeblockFrame(const H263Frame& src, const H263Frame& dst, ptrdiff_t yStride, ptrdiff_t cStride,
                               int w16, int h16, const int32_t* quantisers) {
    // The filter works in place on dst, so a separate src is copied first and stays unfiltered.
    if (src.plane[0] != dst.plane[0]) {
        H263CopyArea(dst.plane[0], yStride, src.plane[0], yStride, w16, h16);
        H263CopyArea(dst.plane[1], cStride, src.plane[1], cStride, w16 / 2, h16 / 2);
        H263CopyArea(dst.plane[2], cStride, src.plane[2], cStride, w16 / 2, h16 / 2);
    }
    DeblockContext c{dst, yStride, cStride, w16 / 16, h16 / 16, quantisers};
    // With no rows or columns, the last index passed below would be -1 and address samples before
    // the plane.
    if (c.cols < 1 || c.rows < 1) return;
    // For 176 by 144 samples there are 11 columns and 9 rows: rows 0 to 7 are split, then row 8
    // gets its inner edge alone.
    Split(c, c.rows - 1, RunHorizontal);
    HorizontalInnerRow(c, c.rows - 1);
    // Split returns only when both shares are finished, so the vertical pass works on samples the
    // horizontal pass has completed. Overlapping the passes would make the picture depend on
    // thread timing.
    Split(c, c.cols - 1, RunVertical);
    VerticalInnerColumn(c, c.cols - 1);
}

}  // namespace tvx
