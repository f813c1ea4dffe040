// A test-side writer of H.263-style pictures that makes what the project's encoder never writes (version-0
// escapes, stuffing, picture type 3, extra information, four-vector macroblocks, quantiser changes, hostile
// headers), and a model of the planes a decoder must make of them.
//
// The model is deliberately simple: every coded block is flat (an intra DC level, or an inter residual whose
// only coefficient is the DC one), so each decoded sample follows from integer arithmetic on the model's own
// planes, its own border replication, its own half-pixel averaging and its own vector prediction.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

#include "video/H263Tables.h"

namespace tvx::test {

class H263StreamWriter {
public:
    void Bits(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            if (bit_ == 0) bytes_.push_back(0);
            if ((value >> i) & 1) bytes_.back() = static_cast<uint8_t>(bytes_.back() | (0x80 >> bit_));
            bit_ = (bit_ + 1) & 7;
        }
    }
    void Code(H263Table table, int symbol) {
        const H263CodeList& list = H263Codes(table);
        const H263Code& c = list.codes[symbol - list.firstSymbol];
        Bits(c.value, c.length);
    }
    // Size code 0 and 1 write the custom width and height.
    void Header(int version, int sizeCode, int width, int height, int type, int deblock, int quantiser,
                const std::vector<uint8_t>& extra = {}) {
        Bits(1, 17);
        Bits(static_cast<uint32_t>(version), 5);
        Bits(static_cast<uint32_t>(temporal_++ & 255), 8);
        Bits(static_cast<uint32_t>(sizeCode), 3);
        if (sizeCode == 0) {
            Bits(static_cast<uint32_t>(width), 8);
            Bits(static_cast<uint32_t>(height), 8);
        } else if (sizeCode == 1) {
            Bits(static_cast<uint32_t>(width), 16);
            Bits(static_cast<uint32_t>(height), 16);
        }
        Bits(static_cast<uint32_t>(type), 2);
        Bits(static_cast<uint32_t>(deblock), 1);
        Bits(static_cast<uint32_t>(quantiser), 5);
        for (uint8_t b : extra) {
            Bits(1, 1);
            Bits(b, 8);
        }
        Bits(0, 1);
    }
    // One TCOEF: from the table with a sign bit when it has a code, else the escape of the given version.
    void Coefficient(int version, int last, int run, int level, bool forceEscape = false) {
        const int magnitude = level < 0 ? -level : level;
        const int symbol = forceEscape ? -1 : H263TcoefSymbol(last, run, magnitude);
        if (symbol >= 0) {
            Code(kH263Tcoef, symbol);
            Bits(level < 0 ? 1 : 0, 1);
            return;
        }
        Code(kH263Tcoef, kH263TcoefEscape);
        if (version == 0) {
            Bits(static_cast<uint32_t>(last), 1);
            Bits(static_cast<uint32_t>(run), 6);
            Bits(static_cast<uint32_t>(level) & 0xff, 8);
        } else if (level >= -64 && level <= 63) {
            Bits(0, 1);
            Bits(static_cast<uint32_t>(last), 1);
            Bits(static_cast<uint32_t>(run), 6);
            Bits(static_cast<uint32_t>(level) & 0x7f, 7);
        } else {
            Bits(1, 1);
            Bits(static_cast<uint32_t>(last), 1);
            Bits(static_cast<uint32_t>(run), 6);
            Bits(static_cast<uint32_t>(level) & 0x7ff, 11);
        }
    }
    std::vector<uint8_t> Finish() {
        std::vector<uint8_t> out;
        out.swap(bytes_);
        bit_ = 0;
        return out;
    }
    size_t BitCount() const { return bytes_.size() * 8 - (bit_ ? 8 - bit_ : 0); }

private:
    std::vector<uint8_t> bytes_;
    int bit_ = 0;
    int temporal_ = 0;
};

// The decoder's planes as the model expects them: two frames that alternate as in the decoder.
class H263PlaneModel {
public:
    static constexpr int kBorder = 32;

    H263PlaneModel(int width, int height)
        : w16_((width + 15) & ~15), h16_((height + 15) & ~15), cols_(w16_ / 16), rows_(h16_ / 16) {
        for (auto& frame : frames_)
            for (int c = 0; c < 3; ++c) frame[c].assign(static_cast<size_t>(Stride(c)) * (Height(c) + 2 * kBorder), 127);
        vectors_.assign(static_cast<size_t>(cols_ * rows_ * 8), 0);
    }
    int Cols() const { return cols_; }
    int Rows() const { return rows_; }
    int Width(int c) const { return c ? w16_ / 2 : w16_; }
    int Height(int c) const { return c ? h16_ / 2 : h16_; }
    int Stride(int c) const { return Width(c) + 2 * kBorder; }
    int& Cur(int c, int x, int y) { return frames_[current_][c][Index(c, x, y)]; }
    int Ref(int c, int x, int y) const { return frames_[current_ ^ 1][c][Index(c, x, y)]; }
    // The picture the decoder shows after the last Finish.
    int Shown(int c, int x, int y) const { return frames_[shown_][c][Index(c, x, y)]; }

    // Starts an inter picture: the reference gets its border, the vectors are cleared.
    void BeginInter() {
        for (int c = 0; c < 3; ++c) {
            std::vector<int>& p = frames_[current_ ^ 1][c];
            for (int y = -kBorder; y < Height(c) + kBorder; ++y)
                for (int x = -kBorder; x < Width(c) + kBorder; ++x) {
                    const int sx = std::clamp(x, 0, Width(c) - 1), sy = std::clamp(y, 0, Height(c) - 1);
                    p[Index(c, x, y)] = p[Index(c, sx, sy)];
                }
        }
        std::fill(vectors_.begin(), vectors_.end(), 0);
    }
    // A picture is done: unless disposable it becomes the reference of the next one.
    void Finish(bool disposable) {
        shown_ = current_;
        if (!disposable) current_ ^= 1;
    }

    // An intra macroblock of flat blocks (DC levels of Y0..Y3, U, V).
    void IntraFlat(int mbx, int mby, const int levels[6]) {
        for (int b = 0; b < 6; ++b) FillBlock(mbx, mby, b, levels[b]);
    }
    // A not-coded macroblock: the co-located reference.
    void Skip(int mbx, int mby) {
        for (int b = 0; b < 6; ++b) {
            const int c = b < 4 ? 0 : b - 3;
            const int x0 = BlockX(mbx, b), y0 = BlockY(mby, b);
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) Cur(c, x0 + x, y0 + y) = Ref(c, x0 + x, y0 + y);
        }
    }
    // An inter macroblock: four block vectors (one-vector macroblocks pass the same four), and a flat residual
    // per block.
    void Inter(int mbx, int mby, const int vx[4], const int vy[4], bool fourVectors, const int residual[6]) {
        int* v = &vectors_[static_cast<size_t>((mby * cols_ + mbx) * 8)];
        for (int b = 0; b < 4; ++b) {
            v[b * 2] = vx[b];
            v[b * 2 + 1] = vy[b];
        }
        for (int b = 0; b < 4; ++b) Predict(0, BlockX(mbx, b), BlockY(mby, b), vx[b], vy[b], residual[b]);
        int cx, cy;
        if (fourVectors) {
            cx = ChromaFromSum(vx[0] + vx[1] + vx[2] + vx[3]);
            cy = ChromaFromSum(vy[0] + vy[1] + vy[2] + vy[3]);
        } else {
            cx = ChromaHalf(vx[0]);
            cy = ChromaHalf(vy[0]);
        }
        Predict(1, mbx * 8, mby * 8, cx, cy, residual[4]);
        Predict(2, mbx * 8, mby * 8, cx, cy, residual[5]);
    }
    // The H.263 median predictor of block b (0 for one-vector macroblocks) from the vectors stored so far.
    void Predictor(int mbx, int mby, int b, int* px, int* py) const {
        struct Candidate {
            int dx, dy, block;
        };
        // Left, above, above right, as the recommendation's figure names them for each 8 x 8 block.
        static const Candidate kTable[4][3] = {
            {{-1, 0, 1}, {0, -1, 2}, {1, -1, 2}},
            {{0, 0, 0}, {0, -1, 3}, {1, -1, 2}},
            {{-1, 0, 3}, {0, 0, 0}, {0, 0, 1}},
            {{0, 0, 2}, {0, 0, 0}, {0, 0, 1}},
        };
        int x[3], y[3];
        bool in[3];
        for (int k = 0; k < 3; ++k) {
            const int cx = mbx + kTable[b][k].dx, cy = mby + kTable[b][k].dy;
            in[k] = cx >= 0 && cx < cols_ && cy >= 0;
            x[k] = in[k] ? vectors_[static_cast<size_t>((cy * cols_ + cx) * 8 + kTable[b][k].block * 2)] : 0;
            y[k] = in[k] ? vectors_[static_cast<size_t>((cy * cols_ + cx) * 8 + kTable[b][k].block * 2 + 1)] : 0;
        }
        if (!in[1] && !in[2]) {
            x[1] = x[2] = x[0];
            y[1] = y[2] = y[0];
        }
        *px = std::max(std::min(x[0], x[1]), std::min(std::max(x[0], x[1]), x[2]));
        *py = std::max(std::min(y[0], y[1]), std::min(std::max(y[0], y[1]), y[2]));
    }
    // Stores a block vector of the current macroblock before the next block's prediction.
    void SetVector(int mbx, int mby, int b, int vx, int vy) {
        vectors_[static_cast<size_t>((mby * cols_ + mbx) * 8 + b * 2)] = vx;
        vectors_[static_cast<size_t>((mby * cols_ + mbx) * 8 + b * 2 + 1)] = vy;
    }

    // The residual sample of an inter block whose only coefficient is the inverse-quantised DC value d.
    static int FlatResidual(int d) { return (4 * d + 16) >> 5; }
    // H.263 inverse quantisation, limited to -2048..2047.
    static int Dequantise(int q, int level) {
        if (level == 0) return 0;
        const int a = level < 0 ? -level : level;
        int v = q * (2 * a + 1) - (q % 2 == 0 ? 1 : 0);
        v = std::min(v, 2047 + (level < 0 ? 1 : 0));
        return level < 0 ? -v : v;
    }

private:
    int Index(int c, int x, int y) const { return (y + kBorder) * Stride(c) + x + kBorder; }
    static int BlockX(int mbx, int b) { return b < 4 ? mbx * 16 + (b & 1) * 8 : mbx * 8; }
    static int BlockY(int mby, int b) { return b < 4 ? mby * 16 + (b >> 1) * 8 : mby * 8; }
    void FillBlock(int mbx, int mby, int b, int value) {
        const int c = b < 4 ? 0 : b - 3;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) Cur(c, BlockX(mbx, b) + x, BlockY(mby, b) + y) = value;
    }
    void Predict(int c, int x0, int y0, int vx, int vy, int residual) {
        const int ix = vx >= 0 ? vx / 2 : -((-vx + 1) / 2), iy = vy >= 0 ? vy / 2 : -((-vy + 1) / 2);
        const bool hx = (vx & 1) != 0, hy = (vy & 1) != 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const int sx = x0 + x + ix, sy = y0 + y + iy;
                const int a = Ref(c, sx, sy), b = Ref(c, sx + 1, sy), d = Ref(c, sx, sy + 1), e = Ref(c, sx + 1, sy + 1);
                int p = a;
                if (hx && hy) p = (a + b + d + e + 2) / 4;
                else if (hx) p = (a + b + 1) / 2;
                else if (hy) p = (a + d + 1) / 2;
                Cur(c, x0 + x, y0 + y) = std::clamp(p + residual, 0, 255);
            }
    }
    static int ChromaHalf(int v) {
        const int a = v < 0 ? -v : v;
        const int r = a % 4 == 0 ? a / 2 : a / 2 + ((a / 2) % 2 == 0 ? 1 : 0);
        return v < 0 ? -r : r;
    }
    static int ChromaFromSum(int s) {
        static const int kRound[16] = {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2};
        const int a = s < 0 ? -s : s;
        const int r = kRound[a % 16] + (a / 16) * 2;
        return s < 0 ? -r : r;
    }

    int w16_, h16_, cols_, rows_;
    std::vector<int> frames_[2][3];
    std::vector<int> vectors_;
    int current_ = 0;
    int shown_ = 0;
};

}  // namespace tvx::test
