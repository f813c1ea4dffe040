/*
 * Picks the quantiser of each picture and macroblock from the bits spent so far. SetPicture
 * supplies the budget, StartPicture turns the previous picture's result into a quantiser and a bit
 * target, MacroblockChange moves toward the row target, and EndRow and EndPicture feed the spent
 * bits back. A WithdrawChange has to come before EndMacroblock, which sums the quantiser finally
 * used. Fullness and the next-picture quantisers carry over between pictures, while the sum and
 * the count restart in StartPicture.
 */
#include "video/H263RateControl.h"

namespace tvx {

void H263RateControl::SetPicture(int32_t budgetBits, int macroblocks, int quality, int keyChoice) {
    budget_ = budgetBits < 0 ? 0 : budgetBits;
    macroblocks_ = macroblocks < 1 ? 1 : macroblocks;
    quality_ = quality < 0 ? 0 : (quality > 100 ? 100 : quality);
    keyChoice_ = keyChoice;
}

bool H263RateControl::ShouldDrop() {
    if (budget_ == 0) return false;
    // With a budget of 1000 and a fullness of -600 the picture is dropped and the fullness becomes
    // 400.
    if (fullness_ < -(budget_ / 2)) {
        fullness_ += budget_;
        return true;
    }
    return false;
}

int H263RateControl::StartPicture(bool inter) {
    previousInter_ = inter_;
    inter_ = inter;
    lastChange_ = 0;
    coded_ = 0;
    quantiserSum_ = 0;
    if (budget_ == 0) {
        quantiser_ = Limit((3050 - 30 * quality_) / 100 + 1);
        rowTarget_ = quantiser_;
        target_ = 0;
        return quantiser_;
    }
    if (!inter && firstPicture_) {
        nextIntra_ = nextInter_ = 5;
        firstPicture_ = false;
    }
    int q;
    if (!inter) {
        q = keyChoice_ == 1 ? nextIntra_ : nextInter_;
        target_ = budget_;
    } else {
        q = nextInter_;
        target_ = budget_ + fullness_;
        // Debt can take at most half the budget: 1000 with a fullness of -700 gives 500, not 300.
        if (target_ < budget_ / 2) target_ = budget_ / 2;
    }
    rowTarget_ = Limit(q);
    quantiser_ = rowTarget_;
    return quantiser_;
}

int H263RateControl::MacroblockChange(bool fourVector) {
    lastChange_ = 0;
    if (budget_ == 0 || fourVector || quantiser_ == rowTarget_) return 0;
    int step = rowTarget_ - quantiser_;
    if (step > 2) step = 2;
    if (step < -2) step = -2;
    quantiser_ += step;
    lastChange_ = step;
    return step;
}

void H263RateControl::WithdrawChange() {
    quantiser_ -= lastChange_;
    lastChange_ = 0;
}

void H263RateControl::EndMacroblock() {
    coded_++;
    quantiserSum_ += quantiser_;
}

void H263RateControl::EndRow(int64_t bitsSpent) {
    if (budget_ == 0) return;
    if (!inter_ || coded_ == 0 || target_ <= 0) {
        rowTarget_ = quantiser_;
        return;
    }
    const double mean = static_cast<double>(quantiserSum_) / coded_;
    const double expected = static_cast<double>(coded_) * target_ / macroblocks_;
    // With mean 10, target 1000, 500 bits expected and 600 spent, this is 10 x 1.12 = 11.2, so 11.
    const int q = Round(mean * (1.0 + 1.2 * (static_cast<double>(bitsSpent) - expected) / target_));
    rowTarget_ = Limit(q);
}

void H263RateControl::EndPicture(int64_t bitsSpent) {
    if (budget_ == 0) return;
    fullness_ += static_cast<int32_t>(budget_ - bitsSpent);
    const double mean = static_cast<double>(quantiserSum_) / macroblocks_;
    const int q = Round(mean);
    nextInter_ = q < 1 ? 1 : q;
    nextIntra_ = nextInter_;
    if (inter_) {
        // An intra picture gets half the inter mean, rounded up: 9 gives 5.
        const int intra = (q + 1) / 2;
        nextIntra_ = intra < 1 ? 1 : intra;
    } else if (!previousInter_ && target_ > 0) {
        int k = Round(mean * (1.0 + 1.2 * (static_cast<double>(bitsSpent) - target_) / target_));
        if (k < 1) k = 1;
        if (k > 31) k = 31;
        nextIntra_ = k;
    }
}

}  // namespace tvx
