// Rate control of the H.263-style encoder: the quantiser of each picture and each macroblock.
//
// Constant-quality mode (budget 0) gives every picture the quantiser of its quality and never changes it
// inside a picture. Bitrate mode keeps a buffer fullness in bits (what the budget allowed minus what was
// spent), steers the quantiser toward a per-row target by steps of at most 2, and may ask the encoder to
// drop a whole picture when frame dropping is on.
#pragma once
#include <cstdint>

namespace tvx {

class H263RateControl {
public:
    // The budget in bits per picture (0 = constant quality), the macroblock count, the quality 0..100 and
    // the key-frame quantiser choice (1: key frames use the intra quantiser).
    void SetPicture(int32_t budgetBits, int macroblocks, int quality, int keyChoice);
    void SetLargestQuantiser(int q) { largest_ = q < 1 ? 1 : (q > 31 ? 31 : q); }
    // Bitrate mode only: true when the picture should be dropped (one budget is then credited).
    bool ShouldDrop();
    // The picture's quantiser.
    int StartPicture(bool inter);
    // The quantiser change (-2..2) of the next macroblock; four-vector macroblocks take none.
    int MacroblockChange(bool fourVector);
    // Takes back the change of a macroblock that was sent as not coded.
    void WithdrawChange();
    void EndMacroblock();
    void EndRow(int64_t bitsSpent);
    void EndPicture(int64_t bitsSpent);

    int Quantiser() const { return quantiser_; }
    int32_t Fullness() const { return fullness_; }

private:
    static int Round(double x) { return static_cast<int>(x + 0.5); }
    int Limit(int q) const {
        if (q < 1) q = 1;
        if (q > 31) q = 31;
        return q > largest_ ? largest_ : q;
    }

    int32_t fullness_ = 0;
    bool inter_ = false;
    bool previousInter_ = false;
    int quantiser_ = 1;
    int lastChange_ = 0;
    bool firstPicture_ = true;
    int32_t budget_ = 0;
    int32_t target_ = 0;
    int nextIntra_ = 5;
    int nextInter_ = 5;
    int rowTarget_ = 1;
    int coded_ = 0;
    int macroblocks_ = 1;
    int64_t quantiserSum_ = 0;
    int quality_ = 50;
    int largest_ = 31;
    int keyChoice_ = 1;
};

}  // namespace tvx
