/*
 * Cameras are found, opened and configured here, and their 3-byte-pixel frames are cropped or
 * converted for use. The manager opens devices on demand and owns one source for each; a source
 * owns its device and its capture state. A device delivers a frame to OnCaptureFrame, which lends
 * it to the state for the length of one OnSample call, when CopyFrameCentered can cut out the
 * configured area. CopyFrameToBitmap later turns such a cut-out into a 32-bit bitmap. One shared
 * manager is created at first use and lasts until ResetCaptureDevices.
 */
#include "host/CaptureDeviceManager.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "core/CString.h"
#include "player/CorePlayer.h"
#include "remote/CameraList.h"
#include "render/PixelBuffer.h"
#include "script/ScriptValue.h"

namespace tvx {

namespace {

std::mutex g_sharedLock;
CaptureDeviceManager* g_shared = nullptr;

// The size rounded up to a multiple of the step; a device reporting a step of 0 is taken as 1.
int32_t RoundUp(int32_t size, int32_t step) {
    if (step <= 1) return size;
    // For example, 500 with a step of 16 becomes 512. The sum is made in 64 bits because a size
    // near the 32-bit limit would overflow.
    const int64_t rounded = (int64_t(size) + step - 1) / step * step;
    return rounded > 0x7fffffff ? 0x7fffffff : static_cast<int32_t>(rounded);
}

}  // namespace

// ---- sources ----

CaptureSource::CaptureSource(CaptureDeviceManager* manager, CaptureDevice* device, VideoCaptureState* state)
    : manager_(manager), device_(device), state_(state) {
    state_->source = this;
}

CaptureSource::~CaptureSource() {
    // The device must stop first, because its frames reach the state through this source.
    device_->Stop();
    delete device_;
    delete state_;
}

void CaptureSource::GetFriendlyName(CorePlayer* player, ScriptValue* result) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    result->ReplaceWithString(player, device_->Name().c_str(), 5);
}

void CaptureSource::ReadStreamCaps() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // The list is read once and kept; a device that listed nothing usable is asked again at the
    // next call.
    if (!state_->formats.empty()) return;
    std::vector<CaptureFormat> listed;
    device_->ListFormats(&listed);
    if (listed.size() > size_t(CaptureDevice::kMaxFormats)) listed.resize(CaptureDevice::kMaxFormats);
    std::vector<FormatRecord> list;
    for (const CaptureFormat& f : listed) CollectFormat(&list, f);
    state_->formats = std::move(list);
}

void CaptureSource::CollectFormat(std::vector<FormatRecord>* list, const CaptureFormat& format) {
    if (format.width <= 0 || format.height <= 0) return;
    FormatRecord r;
    r.width = format.width;
    r.height = format.height;
    r.fps = format.fps;
    r.rgb24 = format.rgb24;
    // Each size and rate is kept once. An RGB24 entry replaces one that is not, and otherwise the
    // entry already listed stays. The loop must end after the erase, which invalidates the
    // iterator.
    for (auto it = list->begin(); it != list->end(); ++it) {
        if (it->width != r.width || it->height != r.height || it->fps != r.fps) continue;
        if (r.rgb24 && !it->rgb24) {
            list->erase(it);
            break;
        }
        return;
    }
    // The range is recorded only when both dimensions can vary; MakeCaptureConfig takes a maxWidth
    // of 0 as a fixed size.
    if (format.maxWidth > format.minWidth && format.maxHeight > format.minHeight) {
        r.minWidth = format.minWidth;
        r.maxWidth = format.maxWidth;
        r.minHeight = format.minHeight;
        r.maxHeight = format.maxHeight;
        r.stepX = format.stepX;
        r.stepY = format.stepY;
    }
    // Inserting at the front reverses the device's order, so the format listed last comes first.
    list->insert(list->begin(), r);
}

FormatRecord CaptureSource::MakeCaptureConfig(const FormatRecord& format, int32_t width, int32_t height) {
    FormatRecord c = format;
    c.sizeAdjusted = false;
    // A fixed-size format, one that already matches the request in either dimension, or a request
    // without a positive size leaves the format's own size in place.
    if (format.maxWidth == 0 || format.width == width || format.height == height || width <= 0 || height <= 0)
        return c;
    c.sizeAdjusted = true;
    // The result keeps the format's proportions and covers the request, before the range limits
    // apply. For a 640 by 480 format and a request of 320 by 200 the ratios are 2 and 2.4; the
    // smaller one wins, so the height becomes 480 / 2 = 240 and the width stays 320.
    const double rw = double(format.width) / width, rh = double(format.height) / height;
    double w = width, h = height;
    if (rw > rh)
        w = std::trunc(format.width / rh);
    else if (rw < rh)
        h = std::trunc(format.height / rw);
    // The limit is applied while the value is still a double, since converting one out of range to
    // an integer is undefined.
    int32_t iw = w >= 0x7fffffff ? 0x7fffffff : static_cast<int32_t>(w);
    int32_t ih = h >= 0x7fffffff ? 0x7fffffff : static_cast<int32_t>(h);
    iw = RoundUp(iw, format.stepX);
    ih = RoundUp(ih, format.stepY);
    // Rounding up to the step can pass the maximum, so the range is applied last.
    if (iw > format.maxWidth)
        iw = format.maxWidth;
    else if (iw < format.minWidth)
        iw = format.minWidth;
    if (ih > format.maxHeight)
        ih = format.maxHeight;
    else if (ih < format.minHeight)
        ih = format.minHeight;
    c.width = iw;
    c.height = ih;
    return c;
}

void CaptureSource::StartCapture() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!state_->hasConfig) return;
    // A device that refuses the size simply delivers nothing: the camera shows no frames.
    device_->Start(state_->config.width, state_->config.height, state_->config.fps, this);
}

void CaptureSource::Disconnect() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    device_->Stop();
}

void CaptureSource::Stop() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    device_->Stop();
}

bool CaptureSource::CopyFrameCentered(uint8_t* target) {
    const int32_t fw = sampleWidth_, fh = sampleHeight_;
    const int32_t cw = state_->width, ch = state_->height;
    // A capture area larger than the frame is refused, not padded. The target must hold width
    // times height times 3 bytes of the capture size.
    if (!sampleBits_ || fw <= 0 || fh <= 0 || cw <= 0 || ch <= 0 || cw > fw || ch > fh) return false;
    const size_t frameRow = size_t(fw) * 3, captureRow = size_t(cw) * 3;
    // The device may deliver less than it promised: such a frame is dropped, never read past its end.
    if (sampleLength_ < frameRow * fh) return false;
    // A 320 by 240 area in a 640 by 480 frame starts 160 pixels in and 120 rows down; an odd
    // margin leaves its extra pixel at the right or bottom.
    const uint8_t* src = sampleBits_ + size_t((fw - cw) / 2) * 3 + size_t((fh - ch) / 2) * frameRow;
    // At equal widths the wanted rows lie end to end, so one copy takes them all.
    if (fw == cw) {
        std::memcpy(target, src, captureRow * ch);
        return true;
    }
    for (int32_t y = 0; y < ch; ++y) std::memcpy(target + captureRow * y, src + frameRow * y, captureRow);
    return true;
}

// One row of 3-byte pixels into 4-byte ones with an opaque alpha, byte order kept. Four pixels are three
// little-endian words in and four out: word moves instead of byte moves, the same bytes as the tail's.
void Rgb24RowToArgb(const uint8_t* s, uint8_t* d, int32_t w) {
    static_assert(std::endian::native == std::endian::little, "the words hold their pixels' bytes in order");
    int32_t x = 0;
    // A width of 6 takes one pass here for four pixels and leaves two to the byte loop.
    for (; x + 4 <= w; x += 4, s += 12, d += 16) {
        uint32_t in[3];
        std::memcpy(in, s, 12);
        // The second pixel is bytes 3 to 5: the top byte of the first word and the low two of the
        // second. Each OR sets the whole alpha byte, covering the neighbour's byte that was
        // shifted into it.
        const uint32_t out[4] = {in[0] | 0xFF000000u, (in[0] >> 24) | (in[1] << 8) | 0xFF000000u,
                                 (in[1] >> 16) | (in[2] << 16) | 0xFF000000u, (in[2] >> 8) | 0xFF000000u};
        std::memcpy(d, out, 16);
    }
    for (; x < w; ++x, s += 3, d += 4) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = 0xFF;
    }
}

void CaptureSource::CopyFrameToBitmap(PixelBuffer* buffer, const uint8_t* bits) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (buffer == nullptr || bits == nullptr || buffer->format != BitmapFormat::Argb32) return;
    // Only the overlap is written: a larger bitmap keeps its other pixels, and a smaller one gets
    // the left columns and first output rows.
    const int32_t w = std::min(buffer->width, state_->width), h = std::min(buffer->height, state_->height);
    if (w <= 0 || h <= 0) return;
    buffer->Lock();
    if (buffer->bits != nullptr) {
        const size_t stride = size_t(buffer->rowBytes < 0 ? -int64_t(buffer->rowBytes) : buffer->rowBytes);
        // Source rows are packed at the capture width and read from the last upwards, so the
        // picture is flipped: at a height of 240, output row 0 comes from row 239.
        const size_t frameRow = size_t(state_->width) * 3;
        for (int32_t y = 0; y < h; ++y)
            Rgb24RowToArgb(bits + frameRow * (state_->height - 1 - y), buffer->bits + stride * y, w);
    }
    buffer->Unlock();
}

int32_t CaptureSource::ProcessLoad() { return manager_->ProcessLoad(); }

void CaptureSource::OnCaptureFrame(const uint8_t* bits, size_t length, int32_t width, int32_t height) {
    sampleBits_ = bits;
    sampleLength_ = length;
    sampleWidth_ = width;
    sampleHeight_ = height;
    state_->OnSample(true);
    // The bits belong to the device only for this call; clearing the pointer makes a later
    // CopyFrameCentered fail instead of reading a stale frame.
    sampleBits_ = nullptr;
    sampleLength_ = 0;
}

// ---- the manager ----

CaptureDeviceManager::~CaptureDeviceManager() {
    // Deleting a source also deletes its state, so pointers from AcquireDevice and SourceAt end
    // with the manager.
    for (CaptureSource* s : sources_) delete s;
}

void CaptureDeviceManager::OpenDevice(const char* indexText) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    const int32_t index = ParseInteger(indexText != nullptr ? indexText : "");
    if (sources_.empty()) {
        // Nothing usable yet: look again, so that a camera plugged in later is found.
        nodes_ = ListCaptureNodes();
        if (SyntheticCameraEnabled()) nodes_.push_back(std::string());
        deviceCount_ = static_cast<int32_t>(nodes_.size());
        nextPosition_ = 0;
    }
    // Opening goes only as far as the index needs and resumes there next time. Nodes that fail to
    // open are passed over without using up a number: if the first of three fails, the second
    // becomes source 0 and the third source 1.
    while (nextPosition_ < deviceCount_ && index >= static_cast<int32_t>(sources_.size())) {
        const std::string& node = nodes_[size_t(nextPosition_++)];
        CaptureDevice* device = node.empty() ? MakeSyntheticCamera() : OpenV4l2Device(node);
        if (device == nullptr) continue;
        auto* state = new VideoCaptureState(std::to_string(sources_.size()).c_str());
        auto* source = new CaptureSource(this, device, state);
        sources_.push_back(source);
        Camera::ApplyDefaultSettings(state, source);
    }
}

VideoCaptureState* CaptureDeviceManager::AcquireDevice(const char* indexText) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (indexText == nullptr) return nullptr;
    // OpenDevice takes the same lock again, which works because it is recursive.
    OpenDevice(indexText);
    for (CaptureSource* s : sources_)
        if (s->State()->deviceIndex == indexText) return s->State();
    return nullptr;
}

int32_t CaptureDeviceManager::ProcessLoad() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    const ProcessTimes now = ReadProcessTimes();
    int32_t sample = 0;
    // Two calls within one tick would divide by zero, so the second counts as a sample of 0.
    if (now.tickMs != lastTick_) {
        // Unsigned subtraction of the low 32 bits stays right when they wrap between two calls. A
        // difference of 500000 over 100 ticks gives 5000, then a sample of 50.
        const uint32_t used = static_cast<uint32_t>(now.processTime) - static_cast<uint32_t>(lastProcessTime_);
        sample = static_cast<int32_t>(used / (now.tickMs - lastTick_) / 100);
    }
    lastTick_ = now.tickMs;
    lastProcessTime_ = now.processTime;
    // The newest sample overwrites the oldest of four, and the average smooths them: 40, 60, 0 and
    // 20 give 30.
    loadRing_[loadCounter_ % 4] = sample;
    ++loadCounter_;
    return (loadRing_[0] + loadRing_[1] + loadRing_[2] + loadRing_[3]) / 4;
}

int32_t CaptureDeviceManager::SourceCount() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return static_cast<int32_t>(sources_.size());
}

CaptureSource* CaptureDeviceManager::SourceAt(int32_t index) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return index >= 0 && index < static_cast<int32_t>(sources_.size()) ? sources_[size_t(index)] : nullptr;
}

CaptureDeviceManager* SharedCaptureDevices() {
    std::lock_guard<std::mutex> hold(g_sharedLock);
    if (g_shared == nullptr) g_shared = new CaptureDeviceManager;
    return g_shared;
}

void ResetCaptureDevices() {
    std::lock_guard<std::mutex> hold(g_sharedLock);
    // Everything obtained from the old manager dies here, so callers must have let go of it; the
    // next SharedCaptureDevices call builds a new one.
    delete g_shared;
    g_shared = nullptr;
}

}  // namespace tvx
