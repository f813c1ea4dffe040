/*
 * Wraps one decoding core and one colour converter, and keeps pointers to the planes of the last
 * good picture for whoever shows it. A decode hands the data to the core, records the output
 * frame's planes and converts them when a target is given. The planes belong to the core, so its
 * generation number is compared before they are used again. A second handle can lend its luminance
 * as the alpha plane.
 */
#include "video/Vp6Decoder.h"

#include <new>

#include "video/CodecAlloc.h"
#include "video/Vp6Kernels.h"

namespace tvx {

Vp6Decoder* Vp6Decoder::Create() {
    Vp6InstallKernels();
    void* memory = CodecAlloc(sizeof(Vp6Decoder));
    if (!memory) return nullptr;
    Vp6Decoder* handle = new (memory) Vp6Decoder();
    handle->core_ = Vp6DecoderCore::Create();
    handle->converter_ = YuvConverter::Create();
    if (!handle->core_ || !handle->converter_) {
        // A handle without a core could only refuse; the caller is better told now.
        Destroy(handle);
        return nullptr;
    }
    return handle;
}

// The handle lives in CodecAlloc memory, so its destructor is called by hand before the block is
// freed.
int Vp6Decoder::Destroy(Vp6Decoder* handle) {
    if (!handle) return 0;
    Vp6DecoderCore::Destroy(handle->core_);
    YuvConverter::Destroy(handle->converter_);
    handle->~Vp6Decoder();
    CodecFree(handle);
    return 0;
}

int Vp6Decoder::SetPostProcessing(int setting) {
    if (setting == deblocking_) return 0;
    deblocking_ = setting;
    if (setting >= 1 && setting <= 5)
        core_->SetPostProcessingLevel(false, setting - 1);
    else
        core_->SetPostProcessingLevel(true, 70);
    return 0;
}

void Vp6Decoder::DropStalePlanes() {
    if (core_->Generation() != generation_) {
        generation_ = core_->Generation();
        planes_.y = planes_.u = planes_.v = nullptr;
        displayWidth_ = displayHeight_ = 0;
    }
    // The alpha handle is read through alphaSource_, so it must outlive its use here.
    if (alphaSource_ && alphaSource_->core_->Generation() != alphaGeneration_) {
        planes_.a = nullptr;
        alphaSource_ = nullptr;
    }
}

int Vp6Decoder::GetFrameSize(const uint8_t* data, uint32_t length, int* width, int* height) {
    int status = core_->ReadFrameSize(data, length, width, height);
    DropStalePlanes();
    return status;
}

int Vp6Decoder::Decode(const uint8_t* data, uint32_t length, const VideoImageDescriptor* target, int width,
                       int height) {
    int status = core_->DecodeFrame(data, length);
    // Runs even when the frame was refused, because a key frame of another size may have freed the
    // old planes before failing.
    DropStalePlanes();
    if (status != 0) return 7;
    const Vp6FrameBuffer* frame = core_->GetOutputFrame();
    // A coded frame larger than the asked size is accepted and shown in part: 176 x 144 can serve
    // 170 x 140.
    if (!frame || width < 0 || height < 0 || frame->yWidth < width || frame->yHeight < height) return 7;
    planes_.y = frame->y;
    planes_.u = frame->u;
    planes_.v = frame->v;
    yStride_ = frame->yStride;
    uvStride_ = frame->uvStride;
    displayWidth_ = width;
    displayHeight_ = height;
    converterKind_ = 1;
    if (target && converter_->ConvertFrame(&ConversionPlanes(), target) != 0) return 6;
    Vp6Kernels().resetProcessorState();
    return 0;
}

const YuvPlanes& Vp6Decoder::ConversionPlanes() {
    DropStalePlanes();
    conversion_ = YuvPlanes();
    if (!planes_.y) return conversion_;
    conversion_.y = planes_.y;
    conversion_.u = planes_.u;
    conversion_.v = planes_.v;
    conversion_.yStride = yStride_;
    conversion_.uvStride = uvStride_;
    // An alpha plane smaller than the shown picture is never read.
    if (planes_.a && alphaWidth_ >= displayWidth_ && alphaHeight_ >= displayHeight_) {
        conversion_.alpha = planes_.a;
        conversion_.alphaStride = aStride_;
    }
    conversion_.width = displayWidth_;
    conversion_.height = displayHeight_;
    conversion_.eightBit = 1;
    return conversion_;
}

int Vp6Decoder::AttachAlpha(Vp6Decoder* colour, Vp6Decoder* alpha) {
    alpha->DropStalePlanes();
    colour->aStride_ = alpha->yStride_;
    // The pointer is copied, so alpha decodes made after this call do not update it.
    colour->planes_.a = alpha->planes_.y;
    colour->alphaSource_ = alpha;
    colour->alphaGeneration_ = alpha->core_->Generation();
    colour->alphaWidth_ = alpha->core_->Width();
    colour->alphaHeight_ = alpha->core_->Height();
    alpha->core_->SetAlpha(true);
    return 0;
}

}  // namespace tvx
