/*
 * Runs a decoder over the whole picture, without keeping it, to learn whether the data really
 * fills it. JudgeWholeImage matches the PNG and GIF signatures, then the JPEG start marker, and
 * hands the bytes to one judge per format. Each judge builds its own decoder, so calls share no
 * state. Verdict gives a result with all sizes at 0; sizes are filled in only on the paths for an
 * oversized PNG and for a GIF that leaves screen uncovered.
 */
#include "bitmap/WholeImageCheck.h"

#include <cstring>

#include "bitmap/GifDecoder.h"
#include "bitmap/JpegDecoder.h"
#include "bitmap/PngDecoder.h"
#include "player/TagReader.h"
#include "render/PixelBuffer.h"

namespace tvx {

namespace {

ImageJudgement Verdict(ImageVerdict verdict) {
    ImageJudgement judgement;
    judgement.verdict = verdict;
    return judgement;
}

ImageJudgement JudgePng(const uint8_t* data, int32_t length) {
    // Without a target the rows are unfiltered and dropped.
    PngDecoder png(data, length, nullptr);
    // Whole is asked only once Decode has succeeded, because Decode also accepts a picture that is
    // cut short.
    if (png.CheckSignature()) return Verdict(png.Decode() && png.Whole() ? ImageVerdict::kWhole : ImageVerdict::kDamaged);
    ImageJudgement judgement;
    // CheckSignature also fails for a sound header with too large a size, and TooLarge tells that
    // case apart. Otherwise the default verdict, kDamaged, stands.
    if (png.TooLarge(&judgement.width, &judgement.height)) {
        judgement.verdict = ImageVerdict::kTooLarge;
        judgement.largest = PngDecoder::kMaxSide;
    }
    return judgement;
}

ImageJudgement JudgeGif(const uint8_t* data, int32_t length) {
    GifDecoder gif(data, length, nullptr);
    // The tests run left to right, so a screen without area is refused before any decoding.
    if (!gif.CheckSignature() || gif.GetWidth() <= 0 || gif.GetHeight() <= 0 || !gif.Decode() || !gif.Whole())
        return Verdict(ImageVerdict::kDamaged);
    if (gif.CoversScreen()) return Verdict(ImageVerdict::kWhole);
    ImageJudgement judgement;
    judgement.verdict = ImageVerdict::kScreenNotCovered;
    judgement.width = gif.GetWidth();
    judgement.height = gif.GetHeight();
    judgement.imageLeft = gif.ImageLeft();
    judgement.imageTop = gif.ImageTop();
    judgement.imageWidth = gif.ImageWidth();
    judgement.imageHeight = gif.ImageHeight();
    return judgement;
}

ImageJudgement JudgeJpeg(const uint8_t* data, int32_t length) {
    TagReader reader;
    reader.Init(data, 0, 8, TagReader::kNoLimit, length);
    JpegDecoder* jpeg = new JpegDecoder();
    if (!jpeg) return Verdict(ImageVerdict::kDamaged);
    // A header may promise far more rows than the data holds: the first row the data cannot give ends
    // the decode, rather than every made-up row after it.
    jpeg->failWhenDataEnds = true;
    // One pixel is kept: every row is still decoded through it.
    PixelBuffer pixel;
    pixel.Init();
    // The chain stops at the first failure: the header is read before its size is tested, and rows
    // are decoded only for a size above zero.
    const bool whole = pixel.Create(BitmapFormat::Argb32, 1, 1, nullptr, false) && jpeg->ReadHeader(&reader) &&
                       jpeg->GetWidth() > 0 && jpeg->GetHeight() > 0 && jpeg->ReadImage(&pixel) &&
                       jpeg->imageWhole;
    // Reached on failure too, since the chain above only sets whole and does not return.
    pixel.Release();
    delete jpeg;
    return Verdict(whole ? ImageVerdict::kWhole : ImageVerdict::kDamaged);
}

}  // namespace

ImageJudgement JudgeWholeImage(const uint8_t* data, int32_t length) {
    // The JPEG marker test below reads two bytes without checking the length again.
    if (!data || length < 2) return Verdict(ImageVerdict::kDamaged);
    if (length >= 8 && std::memcmp(data, "\x89PNG\r\n\x1A\n", 8) == 0) return JudgePng(data, length);
    if (length >= 6 && (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0))
        return JudgeGif(data, length);
    if (data[0] != 0xFF || data[1] != 0xD8) return Verdict(ImageVerdict::kDamaged);
    return JudgeJpeg(data, length);
}

}  // namespace tvx
