/*
 * Codes pictures into packets and rebuilds in frames_[current_] the samples a decoder will get
 * from them, so that both sides predict from the same reference. RGB input is converted to planes
 * first; then rate control sets a quantiser, and for inter pictures ChooseModes fills types_ and
 * vectors_ for the whole picture before the first macroblock is written. Each macroblock is
 * transformed, quantised and rebuilt before its header goes out, because the header tells which
 * blocks hold coefficients. Write failures stay in writer_.error, and a failed picture does not
 * flip current_.
 */
#include "video/H263Encoder.h"

#include <cstring>
#include <new>

#include "core/MemoryHeap.h"
#include "video/H263Kernels.h"
#include "video/H263Tables.h"

namespace tvx {
namespace {

constexpr int kRefreshPeriod = 132;

inline int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Quantisation of one coefficient: sign(c) x ((|c| - q / 2) / (2 q)), toward zero. The division is a
// multiplication by 2^20 / (2 q) rounded up, exact for numerators up to 2048 (the error stays below 2^-9,
// under the 1 / 62 that separates a quotient from the next integer).
struct QuantiserReciprocals {
    uint32_t m[32];
    constexpr QuantiserReciprocals() : m{} {
        for (int q = 1; q < 32; ++q) m[q] = (1u << 20) / static_cast<uint32_t>(2 * q) + 1;
    }
};
constexpr QuantiserReciprocals kReciprocals;

// With q = 5 the reciprocal is 104858, so c = 100 gives n = 98 and 98 x 104858 >> 20 = 9, the same
// as 98 / 10; c = -100 gives -9. Clamping c first bounds n to 2048, for which the product still
// fits 32 bits. The final range is the one that level + 1024 can index.
inline int Quantise(int c, int q) {
    c = Clamp(c, -2048, 2047);
    const int a = c < 0 ? -c : c;
    const int n = a - q / 2;
    if (n <= 0) return 0;
    const int level = static_cast<int>((static_cast<uint32_t>(n) * kReciprocals.m[q]) >> 20);
    return Clamp(c < 0 ? -level : level, -1024, 1023);
}

// The counterpart of the decoder's WrapVector. A vector of -30 with predictor 20 differs by -50
// and is sent as 14; the decoder adds 20, gets 34 and wraps it to -30.
inline int WrapDifference(int d) {
    if (d < -32) return d + 64;
    if (d > 31) return d - 64;
    return d;
}

}  // namespace

// ---- bit writer ----

void H263BitWriter::Start(uint8_t* out, uint32_t capacity) {
    data = out;
    position = 0;
    error = 0;
    const uint64_t bits = static_cast<uint64_t>(capacity) * 8;
    // Keeps the last 24 bits of the buffer out of use, so a buffer of three bytes or less has no
    // room at all. With 100 bytes the limit is 776 bits.
    limitBits = bits > 24 ? bits - 24 : 0;
}

// Appends the low bits of value, highest first. A write that would pass the limit is dropped whole
// and sets error, after which later writes do nothing, so callers may test error once per
// macroblock.
void H263BitWriter::Write(uint32_t value, int bits) {
    if (error) return;
    if (position + static_cast<uint64_t>(bits) > limitBits) {
        error = H263Encoder::kBufferFull;
        return;
    }
    // Fill the partial byte, then whole bytes; a new byte starts cleared.
    while (bits > 0) {
        const uint64_t byte = position >> 3;
        const int used = static_cast<int>(position & 7);
        if (used == 0) data[byte] = 0;
        const int take = bits < 8 - used ? bits : 8 - used;
        const uint32_t chunk = (value >> (bits - take)) & ((1u << take) - 1);
        data[byte] = static_cast<uint8_t>(data[byte] | (chunk << (8 - used - take)));
        position += static_cast<uint64_t>(take);
        bits -= take;
    }
}

void H263BitWriter::PadToByte() {
    const int rest = static_cast<int>((8 - (position & 7)) & 7);
    if (rest) Write(0, rest);
}

// ---- creation ----

H263Encoder* H263Encoder::Create(int width, int height) {
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return nullptr;
    void* block = AllocateMemory(sizeof(H263Encoder));
    if (!block) return nullptr;
    auto* encoder = new (block) H263Encoder();
    if (!encoder->CreateCore(width, height)) {
        Destroy(encoder);
        return nullptr;
    }
    return encoder;
}

int H263Encoder::Destroy(H263Encoder* encoder) {
    if (encoder) {
        encoder->~H263Encoder();
        FreeMemory(encoder);
    }
    return 0;
}

H263Encoder::~H263Encoder() {
    FreeMemory(frames_[0].block);
    FreeMemory(frames_[1].block);
    FreeMemory(refresh_);
    FreeMemory(vectors_);
    FreeMemory(types_);
    FreeMemory(recordedQuant_);
    FreeMemory(inputPlanes_);
    YuvConverter::Destroy(converter_);
}

bool H263Encoder::CreateCore(int width, int height) {
    width_ = width;
    height_ = height;
    w16_ = (width + 15) & ~15;
    h16_ = (height + 15) & ~15;
    mbCols_ = w16_ / 16;
    mbRows_ = h16_ / 16;
    mbCount_ = mbCols_ * mbRows_;
    yStride_ = w16_ + 2 * kBorder;
    cStride_ = w16_ / 2 + 2 * kBorder;
    const size_t n = static_cast<size_t>(mbCount_);
    refresh_ = static_cast<int32_t*>(AllocateMemory(n * sizeof(int32_t)));
    vectors_ = static_cast<int32_t*>(AllocateMemory(n * 8 * sizeof(int32_t)));
    types_ = static_cast<uint16_t*>(AllocateMemory(n * sizeof(uint16_t)));
    recordedQuant_ = static_cast<int32_t*>(AllocateMemory(n * sizeof(int32_t)));
    if (!refresh_ || !vectors_ || !types_ || !recordedQuant_) return false;
    std::memset(refresh_, 0, n * sizeof(int32_t));
    std::memset(vectors_, 0, n * 8 * sizeof(int32_t));
    std::memset(types_, 0, n * sizeof(uint16_t));
    std::memset(recordedQuant_, 0, n * sizeof(int32_t));
    return AllocateFrame(&frames_[0]) && AllocateFrame(&frames_[1]);
}

// A frame: luminance with room for its three half-pixel phases, then the two chrominance planes, each with
// a 32-sample border; filled with 127 like the decoder's first reference.
bool H263Encoder::AllocateFrame(Frame* frame) {
    // For 176 x 144 a luminance plane takes 240 x 208 = 49920 bytes and a chroma plane 152 x 136 =
    // 20672, so a frame takes 4 x 49920 + 2 x 20672 = 241024 bytes.
    const size_t ySize = static_cast<size_t>(yStride_) * static_cast<size_t>(h16_ + 2 * kBorder);
    const size_t cSize = static_cast<size_t>(cStride_) * static_cast<size_t>(h16_ / 2 + 2 * kBorder);
    const size_t total = ySize * 4 + cSize * 2;
    frame->block = static_cast<uint8_t*>(AllocateMemory(total));
    if (!frame->block) return false;
    std::memset(frame->block, 127, total);
    const ptrdiff_t yInside = kBorder * yStride_ + kBorder;
    frame->plane[0] = frame->block + yInside;
    // The phases share stride and inner offset with plane[0], so one sample offset addresses the
    // same place in all four; the motion search and the prediction count on it.
    for (int i = 0; i < 3; ++i) frame->phase[i] = frame->block + ySize * static_cast<size_t>(i + 1) + yInside;
    frame->plane[1] = frame->block + ySize * 4 + kBorder * cStride_ + kBorder;
    frame->plane[2] = frame->plane[1] + cSize;
    return true;
}

int H263Encoder::GetSettings(const H263Encoder* encoder, H263EncoderSettings* settings) {
    if (!encoder) return kNoEncoder;
    if (!settings || settings->size != 28) return kBadSettings;
    *settings = encoder->settings_;
    return kOk;
}

int H263Encoder::SetSettings(H263Encoder* encoder, const H263EncoderSettings* settings) {
    if (!encoder) return kNoEncoder;
    if (!settings || settings->size != 28) return kBadSettings;
    encoder->settings_ = *settings;
    if (encoder->settings_.disposableCount < 0) encoder->settings_.disposableCount = 0;
    const int minimum = Clamp(settings->minimumQuality, 0, 100);
    // With frame dropping on, the quality floor caps the quantiser: a minimum of 0 allows 31, 50
    // allows 1550 / 100 + 1 = 16 and 100 allows only 1. Without it the range up to 31 stays open.
    encoder->rate_.SetLargestQuantiser(settings->frameDropping ? (3050 - 30 * minimum) / 100 + 1 : 31);
    return kOk;
}

// ---- pictures ----

int H263Encoder::Encode(const VideoImageDescriptor* input, bool keyFrame, int32_t budgetBytes, int quality, float fps,
                        uint8_t* out, uint32_t* length, int* similarity, int* pictureType) {
    if (!input || (input->kind != VideoImageDescriptor::kRgb24 && input->kind != VideoImageDescriptor::kRgb32)) {
        *length = 0;
        return kBadInputKind;
    }
    const size_t ySize = static_cast<size_t>(w16_) * static_cast<size_t>(h16_);
    // Converter and planes are made at the first RGB picture and kept, as the coded size is fixed
    // at creation. EncodePlanes does without them.
    if (!converter_) converter_ = YuvConverter::Create();
    if (!inputPlanes_) inputPlanes_ = static_cast<uint8_t*>(AllocateMemory(ySize + ySize / 2));
    if (!converter_ || !inputPlanes_) {
        *length = 0;
        return kNoEncoder;
    }
    H263InputPlanes planes;
    planes.plane[0] = inputPlanes_;
    planes.plane[1] = inputPlanes_ + ySize;
    planes.plane[2] = inputPlanes_ + ySize + ySize / 4;
    planes.stride[0] = w16_;
    planes.stride[1] = planes.stride[2] = w16_ / 2;
    uint8_t* y = inputPlanes_;
    uint8_t* u = inputPlanes_ + ySize;
    uint8_t* v = u + ySize / 4;
    const bool converted = input->kind == VideoImageDescriptor::kRgb24
                               ? converter_->ConvertRgb24ToYuv(input, w16_, h16_, y, u, v)
                               : converter_->ConvertRgb32ToYuv(input, w16_, h16_, y, u, v);
    if (!converted) {
        *length = 0;
        return kBadInputKind;
    }
    return EncodePicture(planes, keyFrame, budgetBytes, quality, fps, out, length, similarity, pictureType);
}

// The planes must cover the coded size of w16_ x h16_, and half of it each way for chroma, because
// the macroblock loops read full blocks up to the right and bottom edges.
int H263Encoder::EncodePlanes(const H263InputPlanes& input, bool keyFrame, int32_t budgetBytes, int quality,
                              float fps, uint8_t* out, uint32_t* length, int* similarity, int* pictureType) {
    return EncodePicture(input, keyFrame, budgetBytes, quality, fps, out, length, similarity, pictureType);
}

int H263Encoder::EncodePicture(const H263InputPlanes& input, bool keyFrame, int32_t budgetBytes, int quality,
                               float fps, uint8_t* out, uint32_t* length, int* similarity, int* pictureType) {
    // On entry *length is the capacity of out, on return the packet's size in bytes. It is set to
    // 0 at once, so it reads 0 after a failure and after a dropped picture; kOk with length 0 is
    // how a drop shows.
    const uint32_t capacity = *length;
    *length = 0;
    writer_.Start(out, capacity);
    const int64_t budgetBits = static_cast<int64_t>(budgetBytes < 0 ? 0 : budgetBytes) * 8;
    rate_.SetPicture(static_cast<int32_t>(budgetBits > 0x7fffffff ? 0x7fffffff : budgetBits), mbCount_, quality,
                     settings_.keyFrameQuantiser);
    // A drop returns before the temporal reference, the disposable count and the frames change,
    // and leaves similarity and pictureType unwritten.
    if (settings_.frameDropping && rate_.ShouldDrop()) return kOk;

    temporalReference_ = (temporalReference_ + 1) & 255;
    int status;
    if (!keyFrame) {
        // With disposableCount 2 the inter pictures go disposable, disposable, reference, and so
        // on; an intra picture restarts the count.
        if (disposable_ < settings_.disposableCount) {
            pictureType_ = 2;
            disposable_++;
        } else {
            pictureType_ = 1;
            disposable_ = 0;
        }
        // Fast mode uses zero vectors only, so it needs neither borders nor half-pixel planes.
        // Otherwise the borders come first, because half-pixel samples at the edge are made from
        // neighbours outside it.
        if (!settings_.fastMode) {
            Frame& ref = frames_[current_ ^ 1];
            H263FillBorder8(ref.plane[0], yStride_, w16_, h16_);
            H263FillBorder8(ref.plane[1], cStride_, w16_ / 2, h16_ / 2);
            H263FillBorder8(ref.plane[2], cStride_, w16_ / 2, h16_ / 2);
            H263HalfPixelPhases(ref.plane[0], ref.phase[0], ref.phase[1], ref.phase[2], yStride_, w16_, h16_, 16);
        }
        status = CodeInterPicture(input);
        if (status == kOk && similarity) *similarity = MeasureSimilarity(input, fps, false, largestSad_);
    } else {
        pictureType_ = 0;
        disposable_ = 0;
        // Measured before CodeIntraPicture, which writes its reconstruction over the same frame.
        // Until a picture has been coded there is nothing to compare with, and *similarity stays
        // as it was.
        if (similarity && picturesCoded_ > 0) {
            uint32_t largest = 0;
            const Frame& target = frames_[current_];
            for (int mby = 0; mby < mbRows_; ++mby)
                for (int mbx = 0; mbx < mbCols_; ++mbx) {
                    const ptrdiff_t o = mby * 16 * input.stride[0] + mbx * 16;
                    const uint32_t sad = H263Sad16C(input.plane[0] + o, input.stride[0],
                                                    target.plane[0] + mby * 16 * yStride_ + mbx * 16, yStride_,
                                                    0x20000);
                    if (sad > largest) largest = sad;
                }
            *similarity = MeasureSimilarity(input, fps, true, largest);
        }
        status = CodeIntraPicture(input);
    }
    if (status == kOk && writer_.error) status = writer_.error;
    if (pictureType) *pictureType = pictureType_;
    // A failure leaves current_ as it was, so the next picture overwrites this reconstruction and
    // predicts from the same reference as before.
    if (status) return status;
    picturesCoded_++;
    const Frame& done = frames_[current_];
    for (int i = 0; i < 3; ++i) lastPicture_[i] = done.plane[i];
    if (pictureType_ != 2) current_ ^= 1;
    *length = static_cast<uint32_t>((writer_.position + 7) / 8);
    return kOk;
}

// Turns the largest macroblock difference into 0..100, where 100 is no difference. A key frame
// with 16320 gives a = 75, and part of the missing 25 is then given back, less of it at higher
// frame rates: 75 + 25 x 0.42 ends as 85 at 10 fps, 75 + 25 x 0.14 as 78 at 30. Rates up to 10,
// zero included, share one factor, so the division never sees 0.
int H263Encoder::MeasureSimilarity(const H263InputPlanes&, float fps, bool keyFrame, uint32_t largestSad) {
    const double scale = keyFrame ? 65280.0 : 56064.0;
    const int a = static_cast<int>((1.0 - largestSad / scale) * 100.0);
    double s;
    if (fps <= 10.0f) s = a + (100 - a) * 30 * 0.14 * 0.1;
    else s = a + (100 - a) * 30 * 0.14 / fps;
    return Clamp(static_cast<int>(s), 0, 100);
}

void H263Encoder::WritePictureHeader(int type, int quantiser) {
    // The 22 bits hold the 17-bit start code, value 1, and the 5-bit version, also 1. Version 1 is
    // what makes the decoder expect the two escape forms that WriteBlockCoefficients writes.
    writer_.Write(0x21, 22);
    writer_.Write(static_cast<uint32_t>(temporalReference_), 8);
    int code;
    if (width_ == 352 && height_ == 288) code = 2;
    else if (width_ == 176 && height_ == 144) code = 3;
    else if (width_ == 128 && height_ == 96) code = 4;
    else if (width_ == 320 && height_ == 240) code = 5;
    else if (width_ == 160 && height_ == 120) code = 6;
    else if (width_ < 256 && height_ < 256) code = 0;
    else code = 1;
    // The true size goes out, not the rounded one. The five listed sizes need no more bits; 200 x
    // 100 takes code 0 and 16 more bits, 640 x 360 code 1 and 32 more.
    writer_.Write(static_cast<uint32_t>(code), 3);
    if (code == 0) {
        writer_.Write(static_cast<uint32_t>(width_), 8);
        writer_.Write(static_cast<uint32_t>(height_), 8);
    } else if (code == 1) {
        writer_.Write(static_cast<uint32_t>(width_), 16);
        writer_.Write(static_cast<uint32_t>(height_), 16);
    }
    writer_.Write(static_cast<uint32_t>(type), 2);
    writer_.Write(settings_.deblocking ? 1 : 0, 1);
    writer_.Write(static_cast<uint32_t>(quantiser), 5);
    // Ends the list of extra bytes: the decoder skips 8 bits for each 1 it finds here.
    writer_.Write(0, 1);
}

// Gives counters that stand at 0 a pseudo-random start, so that forced intra macroblocks are
// spread over many pictures instead of falling due together. Counters already running are kept. A
// draw that rounds to 132 becomes 0 through the remainder, which keeps the counters below the
// period.
void H263Encoder::RefreshPhases() {
    for (int i = 0; i < mbCount_; ++i) {
        if (refresh_[i] != 0) continue;
        randomState_ = static_cast<uint16_t>((-1 - static_cast<int32_t>(randomState_)) * 32699);
        refresh_[i] = static_cast<int32_t>(randomState_ / 65535.0 * kRefreshPeriod + 0.5) % kRefreshPeriod;
    }
}

int H263Encoder::CodeIntraPicture(const H263InputPlanes& input) {
    // rate_ is called in a fixed order: StartPicture for the header's quantiser, MacroblockChange
    // before and EndMacroblock after each macroblock, EndRow with the bits written so far, and
    // EndPicture after PadToByte so that the padding is counted.
    const int q = rate_.StartPicture(false);
    WritePictureHeader(0, q);
    for (int mby = 0; mby < mbRows_; ++mby) {
        for (int mbx = 0; mbx < mbCols_; ++mbx) {
            const int change = rate_.MacroblockChange(false);
            const int status = CodeIntraMacroblock(input, mbx, mby, change ? 4 : 3, change, false);
            if (status) return status;
            if (writer_.error) return writer_.error;
            rate_.EndMacroblock();
        }
        rate_.EndRow(static_cast<int64_t>(writer_.position));
    }
    std::memset(vectors_, 0, static_cast<size_t>(mbCount_) * 8 * sizeof(int32_t));
    writer_.PadToByte();
    rate_.EndPicture(static_cast<int64_t>(writer_.position));
    RefreshPhases();
    return writer_.error;
}

int H263Encoder::CodeInterPicture(const H263InputPlanes& input) {
    ChooseModes(input);
    const int q = rate_.StartPicture(true);
    WritePictureHeader(pictureType_, q);
    int intra = 0;
    for (int mby = 0; mby < mbRows_; ++mby) {
        for (int mbx = 0; mbx < mbCols_; ++mbx) {
            const int mb = mby * mbCols_ + mbx;
            int type = types_[mb];
            const int change = rate_.MacroblockChange(type == 2);
            // Types 0 and 3 have a partner that carries a quantiser change, 1 and 4. Type 2 has
            // none, and MacroblockChange is told of it beforehand. types_ keeps the type chosen
            // without the change.
            if (change) type = type == 0 ? 1 : (type == 3 ? 4 : type);
            int status;
            if (type >= 3) {
                ++intra;
                status = CodeIntraMacroblock(input, mbx, mby, type, change, true);
            } else {
                status = CodeInterMacroblock(input, mbx, mby, type, change);
            }
            if (status) return status;
            if (writer_.error) return writer_.error;
            rate_.EndMacroblock();
        }
        rate_.EndRow(static_cast<int64_t>(writer_.position));
    }
    writer_.PadToByte();
    rate_.EndPicture(static_cast<int64_t>(writer_.position));
    // Many intra macroblocks can mean many counters reset to 0 at once, so above 30 percent they
    // are spread again: with 99 macroblocks this takes 30 intra ones, 300 against 297.
    if (intra * 10 > mbCount_ * 3) RefreshPhases();
    return writer_.error;
}

// Picks a type and vectors for each macroblock by comparing sums of absolute differences. Vectors
// are written in every case, zeros for intra, because the prediction of neighbouring vectors reads
// them while the headers are written.
void H263Encoder::ChooseModes(const H263InputPlanes& input) {
    largestSad_ = 0;
    for (int mby = 0; mby < mbRows_; ++mby) {
        for (int mbx = 0; mbx < mbCols_; ++mbx) {
            const int mb = mby * mbCols_ + mbx;
            int32_t* v = vectors_ + static_cast<ptrdiff_t>(mb) * 8;
            if (++refresh_[mb] >= kRefreshPeriod) {
                refresh_[mb] = 0;
                types_[mb] = 3;
                std::memset(v, 0, 8 * sizeof(int32_t));
                // The co-located difference still counts for the similarity.
                const uint32_t sad = H263Sad16C(input.plane[0] + mby * 16 * input.stride[0] + mbx * 16,
                                                input.stride[0],
                                                frames_[current_ ^ 1].plane[0] + mby * 16 * yStride_ + mbx * 16,
                                                yStride_, 0x20000);
                if (sad > largestSad_) largestSad_ = sad;
                continue;
            }
            uint32_t c16, c4;
            int32_t mv16[2], mv4[8];
            SearchMotion(input, mbx, mby, &c16, mv16, &c4, mv4);
            int type = 0;
            int64_t cost = c16;
            // Four vectors must win by more than 100: against c16 = 5000, c4 = 4899 is taken and
            // 4900 is not. Intra below needs a lead of more than 500.
            if (static_cast<int64_t>(c4) < static_cast<int64_t>(c16) - 100) {
                type = 2;
                cost = c4;
            }
            // Intra cost: deviation of each 8 x 8 luminance block from its mean (a SAD against a flat row).
            int64_t intraCost = 0;
            const bool sse2 = H263UseSse2();
            for (int b = 0; b < 4; ++b) {
                const uint8_t* s =
                    input.plane[0] + (mby * 16 + (b >> 1) * 8) * input.stride[0] + mbx * 16 + (b & 1) * 8;
                const uint32_t sum = sse2 ? H263BlockSum8Sse2(s, input.stride[0]) : H263BlockSum8C(s, input.stride[0]);
                uint8_t flat[8];
                // The rounded mean fills one row, and the stride of 0 passed below makes the SAD
                // use that row for all eight lines. A sum of 6420 gives 6452 >> 6 = 100.
                std::memset(flat, static_cast<int>((sum + 32) >> 6), sizeof(flat));
                intraCost += sse2 ? H263Sad8Sse2(s, input.stride[0], flat, 0, 0x20000)
                                  : H263Sad8C(s, input.stride[0], flat, 0, 0x20000);
            }
            if (intraCost < cost - 500) {
                type = 3;
                refresh_[mb] = 0;
                std::memset(v, 0, 8 * sizeof(int32_t));
            } else if (type == 0) {
                for (int b = 0; b < 4; ++b) {
                    v[b * 2] = mv16[0];
                    v[b * 2 + 1] = mv16[1];
                }
            } else {
                std::memcpy(v, mv4, 8 * sizeof(int32_t));
            }
            types_[mb] = static_cast<uint16_t>(type);
        }
    }
}

// Finds the best single vector over -4..3 full pixels and the best vector of each 8 x 8 quarter
// over -1..0, each refined by half pixels. Vectors come out in half pixels, costs as sums of
// absolute differences. It also raises largestSad_, which EncodePicture turns into the similarity.
void H263Encoder::SearchMotion(const H263InputPlanes& input, int mbx, int mby, uint32_t* c16, int32_t* mv16,
                               uint32_t* c4, int32_t* mv4) {
    const Frame& ref = frames_[current_ ^ 1];
    const int x0 = mbx * 16, y0 = mby * 16;
    const uint8_t* src = input.plane[0] + y0 * input.stride[0] + x0;
    const ptrdiff_t ss = input.stride[0];
    const bool sse2 = H263UseSse2();
    auto sad16 = sse2 ? H263Sad16Sse2 : H263Sad16C;
    auto sad8 = sse2 ? H263Sad8Sse2 : H263Sad8C;

    const uint32_t colocated = sad16(src, ss, ref.plane[0] + y0 * yStride_ + x0, yStride_, 0x20000);
    if (colocated > largestSad_) largestSad_ = colocated;
    mv16[0] = mv16[1] = 0;
    if (settings_.fastMode) {
        *c16 = colocated;
        *c4 = 0x7fffffff;
        return;
    }
    // Phase planes: 0 full, 1 right, 2 down, 3 diagonal.
    const uint8_t* phases[4] = {ref.plane[0], ref.phase[0], ref.phase[1], ref.phase[2]};

    // Full- then half-pixel search of a size x size block at (bx, by) over offsets lo..hi.
    auto search = [&](const uint8_t* block, int bx, int by, int size, int lo, int hi, int64_t best, int32_t* mv) {
        auto sad = [&](const uint8_t* r, uint32_t limit) {
            return size == 16 ? sad16(block, ss, r, yStride_, limit) : sad8(block, ss, r, yStride_, limit);
        };
        const int xmin = Clamp(bx + lo, -8, w16_ - 8) - bx, xmax = Clamp(bx + hi, -8, w16_ - 8) - bx;
        const int ymin = Clamp(by + lo, -8, h16_ - 8) - by, ymax = Clamp(by + hi, -8, h16_ - 8) - by;
        int px = 0, py = 0;
        // INT64_MAX means that no candidate has been measured, so the first offset is taken
        // whatever its cost. The 16 x 16 search starts from the zero vector's cost instead and
        // skips that offset below.
        bool first = best == INT64_MAX;
        for (int oy = ymin; oy <= ymax; ++oy)
            for (int ox = xmin; ox <= xmax; ++ox) {
                if (!first && ox == 0 && oy == 0 && size == 16) continue;
                const uint32_t limit = best <= 0 ? 0 : (best > 0x7fffffff ? 0x7fffffffu : static_cast<uint32_t>(best));
                const uint32_t s = sad(phases[0] + (by + oy) * yStride_ + bx + ox, limit);
                if (first || static_cast<int64_t>(s) < best) {
                    best = s;
                    px = ox;
                    py = oy;
                    first = false;
                }
            }
        int hx = 0, hy = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                if (dx == 0 && dy == 0) continue;
                if (px + dx < xmin || px + dx > xmax || py + dy < ymin || py + dy > ymax) continue;
                const int phase = (dx ? 1 : 0) + (dy ? 2 : 0);
                // A phase plane holds the sample half a step right of or below each place, so a
                // step left or up starts one sample earlier. px = 2 with dx = -1 reads phase 1 at
                // offset 1, that is 1.5, and gives the vector 3.
                const int sx = bx + px + (dx < 0 ? -1 : 0), sy = by + py + (dy < 0 ? -1 : 0);
                const uint32_t limit = best <= 0 ? 0 : (best > 0x7fffffff ? 0x7fffffffu : static_cast<uint32_t>(best));
                const uint32_t s = sad(phases[phase] + sy * yStride_ + sx, limit);
                if (static_cast<int64_t>(s) < best) {
                    best = s;
                    hx = dx;
                    hy = dy;
                }
            }
        mv[0] = 2 * px + hx;
        mv[1] = 2 * py + hy;
        return best;
    };

    // The zero vector starts with a bonus of 100, so at a co-located cost of 3000 another offset
    // must come below 2900. The bonus stays in c16 when zero wins; a co-located cost of 40 starts
    // at -60 and is returned as 0.
    const int64_t best16 = search(src, x0, y0, 16, -4, 3, static_cast<int64_t>(colocated) - 100, mv16);
    *c16 = best16 < 0 ? 0 : static_cast<uint32_t>(best16);
    int64_t sum4 = 0;
    for (int b = 0; b < 4; ++b) {
        const int bx = x0 + (b & 1) * 8, by = y0 + (b >> 1) * 8;
        sum4 += search(input.plane[0] + by * ss + bx, bx, by, 8, -1, 0, INT64_MAX, mv4 + b * 2);
    }
    *c4 = sum4 > 0x7fffffff ? 0x7fffffffu : static_cast<uint32_t>(sum4);
}

// Transforms, quantises and rebuilds one 8 x 8 block. For inter, recon holds the prediction on
// entry and the reconstruction on return; for intra it is only written. True means that there are
// levels to write. After false the caller must not read them, as they may not have been filled in.
bool H263Encoder::CodeBlock(const uint8_t* src, ptrdiff_t srcStride, uint8_t* recon, ptrdiff_t reconStride, bool intra,
                            int quantiser, int16_t* levels, int* dcLevel) {
    int16_t samples[64];
    int32_t coef[64];
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            samples[y * 8 + x] = static_cast<int16_t>(intra ? src[y * srcStride + x]
                                                            : src[y * srcStride + x] - recon[y * reconStride + x]);
    H263ForwardDct(samples, coef);
    // A coefficient below q / 2 + 2 q quantises to 0: most inter blocks have none above it.
    const int32_t threshold = quantiser / 2 + 2 * quantiser;
    bool any = false;
    // Stops at the first coefficient that survives; an intra DC is left out because it is coded
    // apart. At quantiser 5 the threshold is 12: 12 gives n = 10 and level 1, 11 gives n = 9 and
    // level 0.
    for (int i = intra ? 1 : 0; i < 64 && !any; ++i) any = coef[i] >= threshold || coef[i] <= -threshold;
    if (any) {
        any = false;
        for (int i = intra ? 1 : 0; i < 64; ++i) {
            levels[i] = static_cast<int16_t>(Quantise(coef[i], quantiser));
            any |= levels[i] != 0;
        }
    }
    const int16_t* dequant = H263DequantRow(quantiser);
    if (intra) {
        // DC is eight times the mean, so 803 becomes 807 >> 3 = 100. The range 1..254 keeps 255
        // free, which the stream uses for 128.
        const int dc = Clamp((coef[0] + 4) >> 3, 1, 254);
        *dcLevel = dc;
        levels[0] = 0;
        if (!any) {
            for (int y = 0; y < 8; ++y) std::memset(recon + y * reconStride, dc, 8);
            return false;
        }
        int32_t rc[64];
        rc[0] = dc * 8;
        // Rebuilt from the quantised levels and not from the source, so the reference carries the
        // same loss as the decoder's.
        for (int i = 1; i < 64; ++i) rc[i] = dequant[levels[i] + 1024];
        int16_t out[64];
        H263InverseDct(rc, out, 8, 0);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) recon[y * reconStride + x] = static_cast<uint8_t>(Clamp(out[y * 8 + x], 0, 255));
        return true;
    }
    if (!any) return false;
    int32_t rc[64];
    for (int i = 0; i < 64; ++i) rc[i] = dequant[levels[i] + 1024];
    int16_t residual[64];
    H263InverseDct(rc, residual, 8, 0);
    H263AddResidual(recon, reconStride, recon, reconStride, residual);
    return true;
}

// Symbols may be negative, as vector differences are, so the table's first symbol is taken off to
// get the index. A symbol outside the table writes nothing and returns kBadSymbol.
int H263Encoder::WriteCode(int table, int symbol) {
    const H263CodeList& list = H263Codes(static_cast<H263Table>(table));
    const int index = symbol - list.firstSymbol;
    if (index < 0 || index >= list.count) return kBadSymbol;
    writer_.Write(list.codes[index].value, list.codes[index].length);
    return kOk;
}

// Walks the block in zigzag order and writes one event per nonzero level: last flag, zeros
// skipped, level. With 5 at scan position 1 and -1 at 4, started at 1, the events are (0, 0, 5)
// and (1, 2, -1). A block of zeros would write nothing, not even an end, so callers pass only
// blocks that are in the pattern.
int H263Encoder::WriteBlockCoefficients(H263BitWriter& writer, const int16_t* levels, int first) {
    auto code = [&writer](int symbol) {
        const H263Code& c = H263Codes(kH263Tcoef).codes[symbol];
        writer.Write(c.value, c.length);
    };
    int lastPos = -1;
    for (int p = first; p < 64; ++p)
        if (levels[kH263Zigzag[p]]) lastPos = p;
    int run = 0;
    for (int p = first; p <= lastPos; ++p) {
        const int level = levels[kH263Zigzag[p]];
        if (!level) {
            ++run;
            continue;
        }
        const int last = p == lastPos ? 1 : 0;
        const int magnitude = level < 0 ? -level : level;
        const int symbol = H263TcoefSymbol(last, run, magnitude);
        if (symbol >= 0) {
            code(symbol);
            writer.Write(level < 0 ? 1 : 0, 1);
        } else {
            code(kH263TcoefEscape);
            // Levels that fit 7 signed bits take the short escape with flag 0, the others 11 bits
            // with flag 1. The mask leaves two's complement, so -3 would go out as 125.
            if (level >= -64 && level <= 63) {
                writer.Write(0, 1);
                writer.Write(static_cast<uint32_t>(last), 1);
                writer.Write(static_cast<uint32_t>(run), 6);
                writer.Write(static_cast<uint32_t>(level) & 0x7f, 7);
            } else {
                writer.Write(1, 1);
                writer.Write(static_cast<uint32_t>(last), 1);
                writer.Write(static_cast<uint32_t>(run), 6);
                writer.Write(static_cast<uint32_t>(level) & 0x7ff, 11);
            }
        }
        run = 0;
    }
    return kOk;
}

int H263Encoder::WriteMacroblockHeader(int mbx, int mby, int type, int cbpc, int cbpy, int change, bool inter) {
    if (type > 4) return kBadMacroblockType;
    int status;
    // Type and chroma pattern share one symbol, which the decoder splits with a shift by 2 in
    // inter pictures. In intra pictures only bit 2 of the type is kept, so type 3 adds 0 and type
    // 4 adds 4.
    if (inter) {
        writer_.Write(0, 1);
        status = WriteCode(kH263McbpcInter, type * 4 + cbpc);
    } else {
        status = WriteCode(kH263McbpcIntra, (type & 4) | cbpc);
    }
    if (status) return status;
    status = WriteCode(kH263Cbpy, type <= 2 ? (cbpy ^ 15) : cbpy);
    if (status) return status;
    if (type == 1 || type == 4) {
        int code;
        // The codes follow the order of the decoder's kQuantiserSteps. A change of 0 is an error,
        // since types 1 and 4 promise one.
        switch (change) {
            case -1: code = 0; break;
            case -2: code = 1; break;
            case 1: code = 2; break;
            case 2: code = 3; break;
            default: return kBadQuantiserChange;
        }
        writer_.Write(static_cast<uint32_t>(code), 2);
    }
    if (type <= 2) {
        const int32_t* v = vectors_ + (static_cast<ptrdiff_t>(mby) * mbCols_ + mbx) * 8;
        const int count = type == 2 ? 4 : 1;
        for (int b = 0; b < count; ++b) {
            int px, py;
            H263PredictVector(vectors_, mbCols_, mbx, mby, b, &px, &py);
            const int dx = WrapDifference(v[b * 2] - px), dy = WrapDifference(v[b * 2 + 1] - py);
            if (dx < -32 || dx > 31 || dy < -32 || dy > 31) return kBadVectorDifference;
            WriteCode(kH263Mvd, dx);
            WriteCode(kH263Mvd, dy);
        }
    }
    return kOk;
}

H263Encoder::BlockPlaces H263Encoder::PlacesOfBlock(const H263InputPlanes& input, Frame& f, int mbx, int mby,
                                                  int b) const {
    // Blocks 0-3 are the luminance quarters of the macroblock, 4 and 5 its two chroma blocks.
    BlockPlaces at;
    if (b < 4) {
        const int x = mbx * 16 + (b & 1) * 8, y = mby * 16 + (b >> 1) * 8;
        at.srcStride = input.stride[0];
        at.reconStride = yStride_;
        at.src = input.plane[0] + y * at.srcStride + x;
        at.recon = f.plane[0] + y * at.reconStride + x;
    } else {
        at.srcStride = input.stride[b - 3];
        at.reconStride = cStride_;
        at.src = input.plane[b - 3] + mby * 8 * at.srcStride + mbx * 8;
        at.recon = f.plane[b - 3] + mby * 8 * at.reconStride + mbx * 8;
    }
    return at;
}

int H263Encoder::CodeIntraMacroblock(const H263InputPlanes& input, int mbx, int mby, int type, int change,
                                     bool inter) {
    Frame& f = frames_[current_];
    int16_t levels[6][64];
    int dc[6];
    // All six blocks are coded before the header, which needs the pattern. Bit 32 >> b stands for
    // block b, so pattern >> 2 is the luminance part and pattern & 3 the chroma part: blocks 0 and
    // 5 give 33, split into 8 and 1.
    int pattern = 0;
    for (int b = 0; b < 6; ++b) {
        const BlockPlaces at = PlacesOfBlock(input, f, mbx, mby, b);
        if (CodeBlock(at.src, at.srcStride, at.recon, at.reconStride, true, rate_.Quantiser(), levels[b], &dc[b])) pattern |= 32 >> b;
    }
    const int mb = mby * mbCols_ + mbx;
    std::memset(vectors_ + static_cast<ptrdiff_t>(mb) * 8, 0, 8 * sizeof(int32_t));
    recordedQuant_[mb] = rate_.Quantiser();
    int status = WriteMacroblockHeader(mbx, mby, type, pattern & 3, pattern >> 2, change, inter);
    if (status) return status;
    for (int b = 0; b < 6; ++b) {
        // 128 travels as 255, which the decoder turns back. The DC byte goes out for each block,
        // and the block's coefficients, if it has them, follow directly.
        writer_.Write(static_cast<uint32_t>(dc[b] == 128 ? 255 : dc[b]), 8);
        if (pattern & (32 >> b)) {
            status = WriteBlockCoefficients(writer_, levels[b], 1);
            if (status) return status;
        }
    }
    return kOk;
}

int H263Encoder::CodeInterMacroblock(const H263InputPlanes& input, int mbx, int mby, int type, int change) {
    Frame& f = frames_[current_];
    const Frame& ref = frames_[current_ ^ 1];
    const int mb = mby * mbCols_ + mbx;
    const int32_t* v = vectors_ + static_cast<ptrdiff_t>(mb) * 8;
    const uint8_t* phases[4] = {ref.plane[0], ref.phase[0], ref.phase[1], ref.phase[2]};

    // Prediction into the reconstruction.
    for (int b = 0; b < 4; ++b) {
        const int vx = v[b * 2], vy = v[b * 2 + 1];
        const ptrdiff_t o = (mby * 16 + (b >> 1) * 8) * yStride_ + mbx * 16 + (b & 1) * 8;
        // The low bit of each component picks the phase plane and the shift rounds down: vx = -3
        // gives phase 1 at -2, that is -1.5. Types 0 and 1 have four equal vectors, so copying by
        // quarters suits them too.
        const uint8_t* p = phases[(vx & 1) + 2 * (vy & 1)] + o + (vy >> 1) * yStride_ + (vx >> 1);
        for (int y = 0; y < 8; ++y) std::memcpy(f.plane[0] + o + y * yStride_, p + y * yStride_, 8);
    }
    int cvx, cvy;
    if (type == 2) {
        cvx = H263ChromaVectorFromSum(v[0] + v[2] + v[4] + v[6]);
        cvy = H263ChromaVectorFromSum(v[1] + v[3] + v[5] + v[7]);
    } else {
        cvx = H263ChromaVector(v[0]);
        cvy = H263ChromaVector(v[1]);
    }
    const ptrdiff_t co = mby * 8 * cStride_ + mbx * 8;
    for (int c = 1; c <= 2; ++c)
        H263PredictBlock8(f.plane[c] + co, cStride_, ref.plane[c] + co, cStride_, 8, cvx, cvy);

    int16_t levels[6][64];
    int pattern = 0;
    int unused;
    for (int b = 0; b < 6; ++b) {
        const BlockPlaces at = PlacesOfBlock(input, f, mbx, mby, b);
        if (CodeBlock(at.src, at.srcStride, at.recon, at.reconStride, false, rate_.Quantiser(), levels[b], &unused)) pattern |= 32 >> b;
    }
    // A single 1 bit then stands for the whole macroblock. This needs an empty pattern and a zero
    // vector; type 2 is kept out, as the test looks at the first vector alone. recordedQuant_
    // keeps its earlier value, as the decoder's quant_ does.
    if (pattern == 0 && type != 2 && v[0] == 0 && v[1] == 0) {
        // Not coded: the prediction is the co-located reference, and the decoder keeps its quantiser.
        if (change) rate_.WithdrawChange();
        writer_.Write(1, 1);
        return kOk;
    }
    recordedQuant_[mb] = rate_.Quantiser();
    int status = WriteMacroblockHeader(mbx, mby, type, pattern & 3, pattern >> 2, change, true);
    if (status) return status;
    for (int b = 0; b < 6; ++b)
        if (pattern & (32 >> b)) {
            status = WriteBlockCoefficients(writer_, levels[b], 0);
            if (status) return status;
        }
    return kOk;
}

}  // namespace tvx
