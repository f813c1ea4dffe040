// Output post-processing of the VP6-style decoder: deblocking and deringing into a picture of its
// own, and the automatic level that drops costly filters when frames take too long.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "video/Vp6DecoderCore.h"
#include "video/Vp6Kernels.h"
#include "video/Vp6PostFilters.h"
#include "video/Vp6Tables.h"

namespace tvx {

// Turns the last decoded picture into the one handed out for display, spending only as much
// filtering as the time budget allows. GetOutputFrame asks ChooseLevel for a level 0 to 4, filters
// previous_ into post_ unless the level is 0, and feeds the measured time back into levelCost_,
// which the next choice reads. Filtering only reads previous_, so that picture stays as decoded. A
// fixed level sets autoPercent_ to 0, which switches the timing control off.
double Vp6DecoderCore::AutomaticMeasure(int width, int height, int percent, uint32_t clockMhz) {
    double budget = percent * static_cast<double>(clockMhz) * 0.01;
    if (budget == 0) return 100000;
    return std::sqrt(static_cast<double>(width) * height) / budget * 100;
}

// A larger measure means more picture per unit of budget, so fewer filters. For 640x480 at 70
// percent and 1000 MHz the budget is 700, the measure about 79, and the level 4.
int Vp6DecoderCore::LevelForMeasure(double measure) {
    if (measure > 150) return 0;
    if (measure > 100) return 1;
    if (measure > 90) return 2;
    if (measure > 80) return 3;
    return 4;
}

void Vp6DecoderCore::SetPostProcessingLevel(bool automatic, int value) {
    if (!automatic && value != 5) {
        autoPercent_ = 0;
        level_ = value < 0 ? 0 : value > 4 ? 4 : value;
        return;
    }
    autoPercent_ = automatic ? value : 70;
    if (autoPercent_ != 0 && width_ > 0)
        level_ = LevelForMeasure(AutomaticMeasure(width_, height_, autoPercent_, clockMhz_));
}

int Vp6DecoderCore::ChooseLevel() {
    uint32_t p = static_cast<uint32_t>(autoPercent_);
    if (p == 0) return level_;
    uint32_t d = decodeTime_, da = averageDecodeTime_;
    uint32_t* c = levelCost_;
    // A level without a measured cost starts from a fraction of the average decode time, so it is
    // not taken as free.
    if (c[4] == 0) c[4] = da / 2;
    if (c[3] == 0) c[3] = da / 2;
    if (c[2] == 0) c[2] = da / 4;
    if (c[1] == 0) c[1] = da / 8;
    uint32_t x = c[level_] + d;
    uint32_t upper = p * 31000 / 100, middle = p * 30000 / 100, lower = p * 28000 / 100;
    // Over budget, the latest decode time replaces the average and the highest level that fits
    // under upper wins, or 0 if none does. The last branch tests the average against the stricter
    // lower limit instead.
    if (x > upper) {
        averageDecodeTime_ = d;
        int level = 0;
        for (int l = 4; l >= 1; --l)
            if (c[l] + d < upper) {
                level = l;
                break;
            }
        level_ = level;
    } else if (lower < x && x < middle) {
        // Within the band: keep the level.
    } else {
        int level = 0;
        for (int l = 4; l >= 1; --l)
            if (c[l] + da < lower) {
                level = l;
                break;
            }
        level_ = level;
    }
    return level_;
}

const Vp6FrameBuffer* Vp6DecoderCore::GetOutputFrame() {
    if (!hasFrame_) return nullptr;
    int level = ChooseLevel();
    uint64_t start = Now();
    const Vp6FrameBuffer* out = previous_;
    if (level != 0) {
        PostProcess(header_.inter, level, averageQuantiser_);
        out = post_;
    }
    uint32_t time = static_cast<uint32_t>(Now() - start);
    // Running average with weight 1/8 for the new time: 800 followed by 1600 gives 900.
    levelCost_[level] = levelCost_[level] == 0 ? time : (7 * levelCost_[level] + time) / 8;
    return out;
}

void Vp6DecoderCore::PostProcess(bool, int level, int averageQuantiser) {
    const Vp6FrameBuffer* src = previous_;
    Vp6FrameBuffer* dst = post_;
    int q = averageQuantiser & 63;
    Vp6PostPlane planes[3];
    int count = alpha_ || !src->u || !dst->u ? 1 : 3;
    int yBlocks = blockCols_ * blockRows_;
    int uvBlocks = (blockCols_ / 2) * (blockRows_ / 2);
    planes[0] = {src->y, dst->y, src->yStride, width_, height_, activity_};
    planes[1] = {src->u, dst->u, src->uvStride, width_ / 2, height_ / 2, activity_ + yBlocks};
    planes[2] = {src->v, dst->v, src->uvStride, width_ / 2, height_ / 2, activity_ + yBlocks + uvBlocks};
    int32_t correction[512];
    BuildCorrectionTable(correction, kVp6PostCorrectionThreshold[q]);
    if (level == 1) {
        // The table is passed from its middle, so a difference of -256 reads entry 0 and 255 reads
        // entry 511.
        for (int i = 0; i < count; ++i) Vp6DeblockSimple(planes[i], correction + 256);
        return;
    }
    // One activity array serves the three planes, laid out Y, U, V; it is cleared before the band
    // filter runs.
    std::memset(activity_, 0, static_cast<size_t>(yBlocks + 2 * uvBlocks) * sizeof(int32_t));
    for (int i = 0; i < count; ++i) Vp6DeblockBands(planes[i], correction + 256, Vp6FlatnessValue(q));
    if (level < 3) return;
    dst->ExtendBorders(count == 3);
    for (int i = 0; i < count; ++i)
        Vp6DeringPlane(planes[i], level, i == 0, kVp6DeringValue[q], kVp6DeringNegative[q]);
}

}  // namespace tvx
