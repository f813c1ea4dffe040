/*
 * Decodes one packet at a time into 16-bit sample planes. The packet is copied into reader_, its
 * header is checked against the size fixed at creation, and the macroblocks are then built row by
 * row in frames_[current_], with frames_[current_ ^ 1] as the source of prediction. Inter
 * macroblocks put their residual into the frame first and have the prediction added in place
 * afterwards. Read failures gather in the reader's error, which the macroblock loops test before
 * going on. A picture that succeeds moves display_ and, unless it is disposable, flips current_.
 */
#include "video/H263Decoder.h"

#include <cstring>
#include <new>

#include "core/MemoryHeap.h"
#include "video/H263Kernels.h"

namespace tvx {
namespace {

constexpr int kQuantiserSteps[4] = {-1, -2, 1, 2};

// Brings predictor plus difference back into -32..31 half pixels with a single step of 64, which
// is enough while both terms lie in that range themselves. A predictor of 30 and a difference of 5
// give 35, stored as -29.
inline int WrapVector(int v) {
    if (v < -32) return v + 64;
    if (v > 31) return v - 64;
    return v;
}

}  // namespace

H263BitReader::~H263BitReader() { FreeMemory(data_); }

// Takes a private copy of the packet, so the caller's buffer is not needed after the call. Eight
// zero bytes follow the copy and leave room to look ahead past the last byte, while totalBits_
// counts the packet's real bits alone.
bool H263BitReader::Start(const uint8_t* data, size_t length) {
    error_ = 0;
    position_ = 0;
    totalBits_ = 0;
    if (capacity_ < length + 8 || !data_) {
        FreeMemory(data_);
        capacity_ = 0;
        data_ = static_cast<uint8_t*>(AllocateMemory(length + 8));
        if (!data_) return false;
        capacity_ = length + 8;
    }
    if (length) std::memcpy(data_, data, length);
    std::memset(data_ + length, 0, 8);
    totalBits_ = static_cast<uint64_t>(length) * 8;
    return true;
}

H263Decoder* H263Decoder::Create(int width, int height) {
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return nullptr;
    void* block = AllocateMemory(sizeof(H263Decoder));
    if (!block) return nullptr;
    auto* decoder = new (block) H263Decoder();
    if (!decoder->CreateCore(width, height)) {
        Destroy(decoder);
        return nullptr;
    }
    return decoder;
}

int H263Decoder::Destroy(H263Decoder* decoder) {
    if (decoder) {
        decoder->~H263Decoder();
        FreeMemory(decoder);
    }
    return 0;
}

H263Decoder::~H263Decoder() {
    FreeFrame(&frames_[0]);
    FreeFrame(&frames_[1]);
    FreeFrame(&shown_);
    FreeMemory(mbType_);
    FreeMemory(quant_);
    FreeMemory(vectors_);
    if (trees_) H263ReleaseCodeTrees();
}

bool H263Decoder::CreateCore(int width, int height) {
    width_ = width;
    height_ = height;
    // Both sides are rounded up to whole macroblocks: 320 x 180 is held as 320 x 192, which is 20
    // x 12 = 240 macroblocks with strides of 384 and 224 samples. The strides must stay fixed from
    // here on, since FreeFrame computes a block's start from them.
    w16_ = (width + 15) & ~15;
    h16_ = (height + 15) & ~15;
    mbCols_ = w16_ / 16;
    mbRows_ = h16_ / 16;
    mbCount_ = mbCols_ * mbRows_;
    yStride_ = w16_ + 2 * kBorder;
    cStride_ = w16_ / 2 + 2 * kBorder;
    trees_ = H263AcquireCodeTrees();
    if (!trees_) return false;
    const size_t n = static_cast<size_t>(mbCount_);
    mbType_ = static_cast<uint16_t*>(AllocateMemory(n * sizeof(uint16_t)));
    quant_ = static_cast<int32_t*>(AllocateMemory(n * sizeof(int32_t)));
    vectors_ = static_cast<int32_t*>(AllocateMemory(n * 8 * sizeof(int32_t)));
    if (!mbType_ || !quant_ || !vectors_) return false;
    std::memset(mbType_, 0, n * sizeof(uint16_t));
    std::memset(quant_, 0, n * sizeof(int32_t));
    std::memset(vectors_, 0, n * 8 * sizeof(int32_t));
    dequant_ = H263DequantRow(1);
    return AllocateFrame(&frames_[0]) && AllocateFrame(&frames_[1]);
}

// One block for the three planes of a frame, each with its border, all samples 127.
bool H263Decoder::AllocateFrame(H263Frame* frame) {
    const size_t ySamples = static_cast<size_t>(yStride_) * static_cast<size_t>(h16_ + 2 * kBorder);
    const size_t cSamples = static_cast<size_t>(cStride_) * static_cast<size_t>(h16_ / 2 + 2 * kBorder);
    const size_t total = ySamples + 2 * cSamples;
    auto* block = static_cast<int16_t*>(AllocateMemory(total * sizeof(int16_t)));
    if (!block) return false;
    // Grey everywhere, filled by doubling copies: an element loop was most of a decoder's creation in
    // instrumented builds, where every new stream size makes its frames.
    block[0] = 127;
    for (size_t done = 1; done < total;) {
        const size_t n = done < total - done ? done : total - done;
        std::memcpy(block + done, block, n * sizeof(int16_t));
        done += n;
    }
    frame->plane[0] = block + kBorder * yStride_ + kBorder;
    frame->plane[1] = block + ySamples + kBorder * cStride_ + kBorder;
    frame->plane[2] = block + ySamples + cSamples + kBorder * cStride_ + kBorder;
    return true;
}

void H263Decoder::FreeFrame(H263Frame* frame) {
    // plane[0] points inside the border, so the same offset is taken off to get back the address
    // that was allocated. Planes 1 and 2 belong to that block and are not freed apart.
    if (frame->plane[0]) FreeMemory(frame->plane[0] - kBorder * yStride_ - kBorder);
    *frame = H263Frame{};
}

int H263Decoder::SetOptions(const H263DecoderOptions* options) {
    if (!options || options->size != 8) return kBadOptions;
    deblocking_ = static_cast<int>(options->deblocking);
    return kOk;
}

// Size codes 2 to 6 name fixed sizes, code 0 is followed by two 8-bit sides, code 1 by two 16-bit
// sides, and code 7 is refused. The method touches no decoder, which lets ReadHeader use it before
// one of the right size exists.
int H263Decoder::ParseHeader(H263BitReader& reader, H263PictureHeader* h) {
    if (reader.BitsLeft() < 17) return kBadStream;
    if (reader.Read(17) != 1) return kBadStream;
    h->version = static_cast<int>(reader.Read(5));
    if (reader.Error()) return reader.Error();
    if (h->version > 1) return kBadStream;
    h->temporalReference = static_cast<int>(reader.Read(8));
    const int sizeCode = static_cast<int>(reader.Read(3));
    static const int kSizes[8][2] = {{0, 0}, {0, 0}, {352, 288}, {176, 144}, {128, 96}, {320, 240}, {160, 120}, {0, 0}};
    switch (sizeCode) {
        case 0:
            h->width = static_cast<int>(reader.Read(8));
            h->height = static_cast<int>(reader.Read(8));
            break;
        case 1:
            h->width = static_cast<int>(reader.Read(16));
            h->height = static_cast<int>(reader.Read(16));
            break;
        case 7:
            if (reader.Error()) return reader.Error();
            return kBadStream;
        default:
            h->width = kSizes[sizeCode][0];
            h->height = kSizes[sizeCode][1];
            break;
    }
    h->type = static_cast<int>(reader.Read(2));
    h->deblocking = static_cast<int>(reader.Read(1));
    h->quantiser = static_cast<int>(reader.Read(5));
    while (reader.Read(1)) reader.Read(8);
    if (reader.Error()) return reader.Error();
    // A custom size of 0, or larger than any frame we are willing to hold, is not a picture.
    if (h->width < 1 || h->height < 1 || h->width > kMaxSide || h->height > kMaxSide) return kBadStream;
    // The inverse quantisation table starts at quantiser 1.
    if (h->quantiser == 0) return kBadStream;
    return kOk;
}

int H263Decoder::ReadHeader(const uint8_t* data, size_t length, int* type, int* width, int* height) {
    H263BitReader reader;
    if (!reader.Start(data, length)) return kBadStream;
    H263PictureHeader h;
    const int status = ParseHeader(reader, &h);
    if (status) return status;
    if (type) *type = h.type;
    if (width) *width = h.width;
    if (height) *height = h.height;
    return kOk;
}

int H263Decoder::Decode(const uint8_t* data, size_t length) { return DecodePicture(data, length); }

int H263Decoder::DecodePicture(const uint8_t* data, size_t length) {
    if (!reader_.Start(data, length)) return kBadStream;
    H263PictureHeader header;
    int status = ParseHeader(reader_, &header);
    if (status) return status;
    // Nothing but the reader has changed up to here, so a packet of another size leaves quantiser,
    // frames and displayed picture alone.
    if (header.width != width_ || header.height != height_) return kSizeChanged;
    version_ = header.version;
    quantiser_ = header.quantiser;
    dequant_ = H263DequantRow(quantiser_);

    H263Frame& current = frames_[current_];
    if (header.type == 0) {
        DecodeIntraPicture(header);
    } else if (header.type == 1 || header.type == 2) {
        const H263Frame& reference = frames_[current_ ^ 1];
        // Vectors may reach outside the picture, so the reference's border is filled before any
        // block is predicted. The reference is the plain decoded frame, not the filtered picture
        // in shown_.
        H263FillBorder16(reference.plane[0], yStride_, w16_, h16_);
        H263FillBorder16(reference.plane[1], cStride_, w16_ / 2, h16_ / 2);
        H263FillBorder16(reference.plane[2], cStride_, w16_ / 2, h16_ / 2);
        // Intra and uncoded macroblocks store no vector, so clearing the array is what makes them
        // count as zero when a neighbour's vector is predicted.
        std::memset(vectors_, 0, static_cast<size_t>(mbCount_) * 8 * sizeof(int32_t));
        status = DecodeInterPicture(header);
    }
    if (!status) status = reader_.Error();
    if (status) {
        reader_.ClearError();
        // A failed picture can leave a macroblock half built (biased residuals) in the current frame, which
        // a picture of type 3 would show as it stands: keep every frame's samples within 0..255.
        LimitFrame(current);
        return status;
    }
    picturesDecoded_++;

    const bool disposable = header.type == 2;
    const bool deblock = deblocking_ >= 2 || (deblocking_ == 0 && header.deblocking);
    if (deblock || disposable) {
        // The next picture is decoded into the current frame (disposable) or may be (after the flip, the
        // other frame), so what is shown is kept in a frame of its own; a failed picture then leaves it.
        if (!shown_.plane[0] && !AllocateFrame(&shown_)) return kBadStream;
        // The filter writes to shown_ and leaves current untouched, because the next picture must
        // be predicted from the unfiltered samples that the encoder also rebuilds.
        if (deblock) {
            DeblockFrame(current, shown_, yStride_, cStride_, w16_, h16_, quant_);
        } else {
            H263CopyArea(shown_.plane[0], yStride_, current.plane[0], yStride_, w16_, h16_);
            H263CopyArea(shown_.plane[1], cStride_, current.plane[1], cStride_, w16_ / 2, h16_ / 2);
            H263CopyArea(shown_.plane[2], cStride_, current.plane[2], cStride_, w16_ / 2, h16_ / 2);
        }
        display_ = shown_;
    } else {
        display_ = current;
    }
    // For a new decoder given intra, inter, disposable, inter, the pictures land in frames 0, 1, 0
    // and 0: the disposable one does not flip, so the last picture overwrites it and still
    // predicts from frame 1.
    if (!disposable) current_ ^= 1;
    return kOk;
}

void H263Decoder::LimitFrame(const H263Frame& frame) {
    for (int c = 0; c < 3; ++c) {
        const int w = c ? w16_ / 2 : w16_, h = c ? h16_ / 2 : h16_;
        const ptrdiff_t stride = c ? cStride_ : yStride_;
        for (int y = 0; y < h; ++y) {
            int16_t* row = frame.plane[c] + y * stride;
            for (int x = 0; x < w; ++x) row[x] = static_cast<int16_t>(row[x] < 0 ? 0 : (row[x] > 255 ? 255 : row[x]));
        }
    }
}

// Clamps to 1..31 and selects the matching dequantisation row, since the blocks that follow
// dequantise through dequant_ alone. At quantiser 30, code 3 gives 32 and is held at 31.
bool H263Decoder::ReadQuantiserChange() {
    const int step = kQuantiserSteps[reader_.Read(2)];
    int q = quantiser_ + step;
    if (q < 1) q = 1;
    if (q > 31) q = 31;
    quantiser_ = q;
    dequant_ = H263DequantRow(q);
    return reader_.Error() == 0;
}

void H263Decoder::DecodeIntraPicture(const H263PictureHeader&) {
    for (int mby = 0; mby < mbRows_; ++mby) {
        for (int mbx = 0; mbx < mbCols_; ++mbx) {
            int mcbpc;
            do {
                mcbpc = reader_.ReadCode(trees_[kH263McbpcIntra]);
            } while (mcbpc == kH263McbpcIntraStuffing);
            if (mcbpc < 0) return;
            const int cbpy = reader_.ReadCode(trees_[kH263Cbpy]);
            if (cbpy < 0) return;
            // Bit 2 of mcbpc announces a quantiser change and its two low bits are the chroma
            // pattern. The change is read after cbpy and before any block, in the order
            // WriteMacroblockHeader writes it.
            if ((mcbpc & 4) && !ReadQuantiserChange()) return;
            mbType_[mby * mbCols_ + mbx] = static_cast<uint16_t>((mcbpc & 4) ? 4 : 3);
            DecodeIntraMacroblock(mbx, mby, cbpy, mcbpc & 3);
            if (reader_.Error()) return;
        }
    }
}

void H263Decoder::DecodeIntraMacroblock(int mbx, int mby, int cbpy, int cbpc) {
    H263Frame& f = frames_[current_];
    int16_t* y = f.plane[0] + mby * 16 * yStride_ + mbx * 16;
    int16_t* u = f.plane[1] + mby * 8 * cStride_ + mbx * 8;
    int16_t* v = f.plane[2] + mby * 8 * cStride_ + mbx * 8;
    // The pattern bits run 8, 4, 2, 1 for top left, top right, bottom left and bottom right, then
    // 2 and 1 for chroma. An uncoded block still has its DC byte in the stream, so no call may be
    // skipped.
    DecodeIntraBlock(y, yStride_, cbpy & 8);
    DecodeIntraBlock(y + 8, yStride_, cbpy & 4);
    DecodeIntraBlock(y + 8 * yStride_, yStride_, cbpy & 2);
    DecodeIntraBlock(y + 8 * yStride_ + 8, yStride_, cbpy & 1);
    DecodeIntraBlock(u, cStride_, cbpc & 2);
    DecodeIntraBlock(v, cStride_, cbpc & 1);
    // The blocks were finished as they were decoded.
    quant_[mby * mbCols_ + mbx] = quantiser_;
}

void H263Decoder::DecodeIntraBlock(int16_t* dst, ptrdiff_t stride, bool coded) {
    if (reader_.Error()) return;
    int level = static_cast<int>(reader_.Read(8));
    if (level == 255) level = 128;
    if (!coded) {
        H263FillBlock(dst, stride, 8, level);  // level + 256, finished
        return;
    }
    int32_t coef[64] = {};
    // The transform takes DC at eight times the block's mean, so a level of 100 enters as 800. The
    // scan starts at 1 because DC is already in place.
    coef[0] = level * 8;
    ReadBlockCoefficients(coef, 1, dst, stride, true);
}

void H263Decoder::DecodeInterBlock(int16_t* dst, ptrdiff_t stride, bool coded) {
    if (reader_.Error()) return;
    if (!coded) {
        // 256 is the bias, that is a residual of zero; CompensateMacroblock then adds the
        // prediction as it does for a coded block.
        H263FillBlock(dst, stride, 8, 256);
        return;
    }
    int32_t coef[64] = {};
    ReadBlockCoefficients(coef, 0, dst, stride, false);
}

// Each event skips run zeros and places one level. From position 1 a run of 2 puts the level at
// scan position 3, and the next event starts at 4. The zigzag table turns the scan position into a
// place in the matrix.
void H263Decoder::ReadBlockCoefficients(int32_t* coef, int position, int16_t* dst, ptrdiff_t stride, bool intra) {
    for (;;) {
        int last, run, level;
        if (!ReadCoefficient(&last, &run, &level)) {
            if (intra) H263FinaliseArea(dst, stride, 8, 8);
            return;
        }
        position += run;
        // Past the block's end: the block is abandoned and keeps what it held (then finished, when intra).
        if (position > 63) {
            if (intra) H263FinaliseArea(dst, stride, 8, 8);
            return;
        }
        // Keeps level + 1024 within 0..2047, the indices used into the dequantisation row.
        if (level < -1024) level = -1024;
        if (level > 1023) level = 1023;
        coef[kH263Zigzag[position]] = dequant_[level + 1024];
        ++position;
        if (last) break;
    }
    if (intra) H263InverseDctFinal(coef, dst, stride);
    else H263InverseDct(coef, dst, stride, 256);
}

// A symbol below the escape gives last, run and magnitude from a table, followed by a sign bit.
// After an escape the three values are read directly: version 0 has an 8-bit level, version 1 a
// flag that selects 11 or 7 bits. False means that the values must not be used.
bool H263Decoder::ReadCoefficient(int* last, int* run, int* level) {
    const int symbol = reader_.ReadCode(trees_[kH263Tcoef]);
    if (symbol < 0) return false;
    if (symbol < kH263TcoefEscape) {
        const H263RunLevel& rl = H263TcoefRunLevel(symbol);
        *last = rl.last;
        *run = rl.run;
        *level = reader_.Read(1) ? -rl.level : rl.level;
    } else if (version_ == 0) {
        *last = static_cast<int>(reader_.Read(1));
        *run = static_cast<int>(reader_.Read(6));
        *level = reader_.ReadSigned(8);
    } else if (reader_.Read(1)) {
        *last = static_cast<int>(reader_.Read(1));
        *run = static_cast<int>(reader_.Read(6));
        *level = reader_.ReadSigned(11);
    } else {
        *last = static_cast<int>(reader_.Read(1));
        *run = static_cast<int>(reader_.Read(6));
        *level = reader_.ReadSigned(7);
    }
    return reader_.Error() == 0;
}

int H263Decoder::DecodeInterPicture(const H263PictureHeader&) {
    H263Frame& cur = frames_[current_];
    const H263Frame& ref = frames_[current_ ^ 1];
    for (int mby = 0; mby < mbRows_; ++mby) {
        for (int mbx = 0; mbx < mbCols_; ++mbx) {
            const int mb = mby * mbCols_ + mbx;
            const ptrdiff_t yOff = mby * 16 * yStride_ + mbx * 16;
            const ptrdiff_t cOff = mby * 8 * cStride_ + mbx * 8;
            int mcbpc;
            for (;;) {
                if (reader_.Read(1)) {
                    mcbpc = -1;  // not coded
                    break;
                }
                if (reader_.Error()) return reader_.Error();
                // Stuffing sends the loop back to the leading bit, because each stuffing code has
                // one of its own.
                mcbpc = reader_.ReadCode(trees_[kH263McbpcInter]);
                if (mcbpc != kH263McbpcInterStuffing) break;
            }
            if (reader_.Error()) return reader_.Error();
            if (mcbpc < 0) {
                // Not-coded macroblocks come in runs: copy the run along the row at once.
                int run = 1;
                // Only a 1 bit is consumed here: a 0 belongs to the next coded macroblock and is
                // left for the loop above. The run ends with the row, as the copy is one
                // rectangle; a run of 3 copies 48 x 16 luminance samples and 24 x 8 in each chroma
                // plane. quant_ is not written, so it keeps the value from the last picture that
                // coded these macroblocks.
                while (mbx + run < mbCols_ && reader_.BitsLeft() > 0 && (reader_.Peek32() >> 31)) {
                    reader_.Read(1);
                    ++run;
                }
                H263CopyArea(cur.plane[0] + yOff, yStride_, ref.plane[0] + yOff, yStride_, 16 * run, 16);
                H263CopyArea(cur.plane[1] + cOff, cStride_, ref.plane[1] + cOff, cStride_, 8 * run, 8);
                H263CopyArea(cur.plane[2] + cOff, cStride_, ref.plane[2] + cOff, cStride_, 8 * run, 8);
                for (int i = 0; i < run; ++i) mbType_[mb + i] = 0;
                mbx += run - 1;
                continue;
            }
            // Types 0 to 2 are inter, 3 and 4 intra; 1 and 4 bring a quantiser change and 2 has
            // four vectors. An mcbpc of 9 is type 2 with only the second chroma block coded.
            const int type = mcbpc >> 2;
            const int cbpc = mcbpc & 3;
            if (type > 4) return kBadMacroblockType;
            mbType_[mb] = static_cast<uint16_t>(type);
            int cbpy = reader_.ReadCode(trees_[kH263Cbpy]);
            if (cbpy < 0) return reader_.Error();
            // Inter macroblocks send the luminance pattern inverted, so a decoded 15 means that no
            // luminance block is coded.
            if (type <= 2) cbpy ^= 15;
            if ((type == 1 || type == 4) && !ReadQuantiserChange()) return reader_.Error();
            if (type >= 3) {
                DecodeIntraMacroblock(mbx, mby, cbpy, cbpc);
            } else {
                DecodeMotionVectors(mbx, mby, type);
                int16_t* y = cur.plane[0] + yOff;
                DecodeInterBlock(y, yStride_, cbpy & 8);
                DecodeInterBlock(y + 8, yStride_, cbpy & 4);
                DecodeInterBlock(y + 8 * yStride_, yStride_, cbpy & 2);
                DecodeInterBlock(y + 8 * yStride_ + 8, yStride_, cbpy & 1);
                DecodeInterBlock(cur.plane[1] + cOff, cStride_, cbpc & 2);
                DecodeInterBlock(cur.plane[2] + cOff, cStride_, cbpc & 1);
                if (reader_.Error()) return reader_.Error();
                // Runs after all six residuals are in the frame, and only if they were read
                // without error, since it adds the prediction to them in place.
                CompensateMacroblock(mbx, mby, type);
                quant_[mb] = quantiser_;
            }
            if (reader_.Error()) return reader_.Error();
        }
    }
    return kOk;
}

void H263Decoder::PredictMotionVector(int mbx, int mby, int block, int* px, int* py) const {
    H263PredictVector(vectors_, mbCols_, mbx, mby, block, px, py);
}

void H263Decoder::DecodeMotionVectors(int mbx, int mby, int type) {
    int32_t* v = vectors_ + (static_cast<ptrdiff_t>(mby) * mbCols_ + mbx) * 8;
    const int count = type == 2 ? 4 : 1;
    for (int b = 0; b < count; ++b) {
        int px, py;
        // Each vector is stored before the next one is predicted, as the predictor for blocks 1 to
        // 3 works on the same array.
        PredictMotionVector(mbx, mby, b, &px, &py);
        const int dx = reader_.ReadCode(trees_[kH263Mvd]);
        const int dy = reader_.ReadCode(trees_[kH263Mvd]);
        if (reader_.Error()) return;
        v[b * 2] = WrapVector(px + dx);
        v[b * 2 + 1] = WrapVector(py + dy);
    }
    // A single vector is copied to all four places, so later predictions can address any block of
    // this macroblock without knowing its type.
    if (count == 1)
        for (int b = 1; b < 4; ++b) {
            v[b * 2] = v[0];
            v[b * 2 + 1] = v[1];
        }
}

void H263Decoder::CompensateMacroblock(int mbx, int mby, int type) {
    H263Frame& cur = frames_[current_];
    const H263Frame& ref = frames_[current_ ^ 1];
    const int32_t* v = vectors_ + (static_cast<ptrdiff_t>(mby) * mbCols_ + mbx) * 8;
    const ptrdiff_t yOff = mby * 16 * yStride_ + mbx * 16;
    int cvx, cvy;
    if (type == 2) {
        for (int b = 0; b < 4; ++b) {
            const ptrdiff_t o = yOff + (b >> 1) * 8 * yStride_ + (b & 1) * 8;
            H263CompensateBlock(cur.plane[0] + o, yStride_, ref.plane[0] + o, yStride_, 8, v[b * 2], v[b * 2 + 1]);
        }
        // Chroma has one 8 x 8 block per plane and so one vector, derived here from the sum of the
        // four luminance vectors. The encoder calls the same helpers; a change on one side alone
        // would make the two references drift apart.
        cvx = H263ChromaVectorFromSum(v[0] + v[2] + v[4] + v[6]);
        cvy = H263ChromaVectorFromSum(v[1] + v[3] + v[5] + v[7]);
    } else {
        H263CompensateBlock(cur.plane[0] + yOff, yStride_, ref.plane[0] + yOff, yStride_, 16, v[0], v[1]);
        cvx = H263ChromaVector(v[0]);
        cvy = H263ChromaVector(v[1]);
    }
    const ptrdiff_t cOff = mby * 8 * cStride_ + mbx * 8;
    H263CompensateBlock(cur.plane[1] + cOff, cStride_, ref.plane[1] + cOff, cStride_, 8, cvx, cvy);
    H263CompensateBlock(cur.plane[2] + cOff, cStride_, ref.plane[2] + cOff, cStride_, 8, cvx, cvy);
}

}  // namespace tvx
