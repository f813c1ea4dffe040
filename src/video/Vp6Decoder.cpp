#include "video/Vp6Decoder.h"

#include <new>

#include "core/MemoryHeap.h"
#include "video/Vp6Kernels.h"

namespace tvx {

Vp6Decoder* Vp6Decoder::Create() {
    Vp6InstallKernels();
    void* memory = AllocateMemory(sizeof(Vp6Decoder));
    if (!memory) return nullptr;
    Vp6Decoder* handle = new (memory) Vp6Decoder();
    handle->core_ = Vp6DecoderCore::Create();
    if (!handle->core_) {
        // A handle without a core could only refuse; the caller is better told now.
        Destroy(handle);
        return nullptr;
    }
    return handle;
}

int Vp6Decoder::Destroy(Vp6Decoder* handle) {
    if (!handle) return 0;
    Vp6DecoderCore::Destroy(handle->core_);
    handle->~Vp6Decoder();
    FreeMemory(handle);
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

int Vp6Decoder::GetFrameSize(const uint8_t* data, uint32_t length, int* width, int* height) {
    return core_->ReadFrameSize(data, length, width, height);
}

int Vp6Decoder::Decode(const uint8_t* data, uint32_t length, int width, int height) {
    if (core_->DecodeFrame(data, length) != 0) return 7;
    const Vp6FrameBuffer* frame = core_->GetOutputFrame();
    if (!frame || width < 0 || height < 0 || frame->yWidth < width || frame->yHeight < height) return 7;
    planes_.y = frame->y;
    planes_.u = frame->u;
    planes_.v = frame->v;
    yStride_ = frame->yStride;
    uvStride_ = frame->uvStride;
    displayWidth_ = width;
    displayHeight_ = height;
    converterKind_ = 1;
    Vp6Kernels().resetProcessorState();
    return 0;
}

int Vp6Decoder::AttachAlpha(Vp6Decoder* colour, Vp6Decoder* alpha) {
    colour->aStride_ = alpha->yStride_;
    colour->planes_.a = alpha->planes_.y;
    alpha->core_->SetAlpha(true);
    return 0;
}

}  // namespace tvx
