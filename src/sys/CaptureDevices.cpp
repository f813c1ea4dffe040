/*
 * Drives video capture devices behind one interface and delivers their frames as packed BGR bytes
 * to a sink on a thread owned by the device. Real cameras are reached through a replaceable table
 * of calls: a node is probed first, and the device object made from it opens the node again each
 * time it lists formats or starts. The synthetic camera draws numbered test pictures on a timed
 * thread instead. In both, Start stops any earlier run and sets up the shared state before the
 * thread exists, and Stop joins the thread before that state is released.
 */
#include "sys/CaptureDevices.h"

#include <dirent.h>
#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "sys/SharedLibrary.h"

namespace tvx {

namespace {

// libv4l2 (and its format converters) is opened when a camera is first opened: few movies ask for one.
#define TVX_V4L2_FUNCTIONS(X) X(v4l2_open) X(v4l2_close) X(v4l2_ioctl) X(v4l2_mmap) X(v4l2_munmap)
// The function list generates both these fields and the bindings in OpenLibV4l2, so a name added
// to the list extends the two together.
struct LibV4l2Table {
    TVX_V4L2_FUNCTIONS(TVX_LIBRARY_FIELD)
};
LibV4l2Table libV4l2;

bool OpenLibV4l2() {
    static const char* const names[] = {"libv4l2.so.0"};
    static SharedLibrary library("cameras", names, 1);
    // The callback stores each symbol in the field of the same name, because the macro argument is
    // used both as the string and as the member.
    return library.Open([](SharedLibrary& lib) {
#define TVX_BIND_V4L2(name) lib.Bind(#name, &libV4l2.name);
        TVX_V4L2_FUNCTIONS(TVX_BIND_V4L2)
#undef TVX_BIND_V4L2
    });
}

// Every other call is on a descriptor this one gave, so only here is the library's presence checked.
int LibOpen(const char* path, int flags) {
    // A missing library looks like a failed open with errno set, so callers need no separate path
    // for it.
    if (!OpenLibV4l2()) {
        errno = ENOENT;
        return -1;
    }
    return libV4l2.v4l2_open(path, flags);
}
int LibClose(int fd) { return libV4l2.v4l2_close(fd); }
int LibIoctl(int fd, unsigned long request, void* arg) { return libV4l2.v4l2_ioctl(fd, request, arg); }
void* LibMmap(void* start, size_t length, int prot, int flags, int fd, int64_t offset) {
    return libV4l2.v4l2_mmap(start, length, prot, flags, fd, offset);
}
int LibMunmap(void* start, size_t length) { return libV4l2.v4l2_munmap(start, length); }
// Turns poll's result into the codes of the table. An interrupted wait counts as a time-out, so
// the capture loop just checks its stop flag and polls again. Error bits are tested before POLLIN:
// a device that hangs up with data pending is reported as failed.
int LibPoll(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, timeoutMs);
    if (n < 0) return errno == EINTR ? 0 : -1;
    if (n == 0) return 0;
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return kPollFailed;
    return (p.revents & POLLIN) ? kPollReadable : 0;
}

// The number after "video", or -1 for other names.
long VideoNodeNumber(const char* name) {
    // The digit is checked first because strtol would also take a sign or leading spaces.
    // "video10" gives 10; "video" and "video1a" give -1.
    if (std::strncmp(name, "video", 5) != 0 || name[5] < '0' || name[5] > '9') return -1;
    char* end = nullptr;
    long n = std::strtol(name + 5, &end, 10);
    return *end == 0 ? n : -1;
}

void LibListNodes(std::vector<std::string>* out) {
    // Pairs sort by number first, which gives numeric order where sorting by path would put
    // video10 before video2.
    std::vector<std::pair<long, std::string>> found;
    if (DIR* dir = opendir("/dev")) {
        while (dirent* e = readdir(dir)) {
            long n = VideoNodeNumber(e->d_name);
            if (n >= 0) found.push_back({n, std::string("/dev/") + e->d_name});
        }
        closedir(dir);
    }
    // video2 before video10.
    std::sort(found.begin(), found.end());
    for (auto& f : found) out->push_back(f.second);
}

// Filled by position, so the order must match the fields of V4l2Functions.
const V4l2Functions kLibV4l2 = {LibOpen, LibClose, LibIoctl, LibMmap, LibMunmap, LibPoll, LibListNodes};
std::atomic<const V4l2Functions*> g_calls{&kLibV4l2};

// Repeats a request interrupted by a signal, at most 100 times so that it cannot spin forever. Any
// other failure returns at once with errno intact, which Run relies on to recognise EAGAIN.
int Xioctl(int fd, unsigned long request, void* arg) {
    const V4l2Functions& c = V4l2Calls();
    for (int tries = 0; tries < 100; ++tries) {
        int r = c.ioctl(fd, request, arg);
        if (r != -1 || errno != EINTR) return r;
    }
    return -1;
}

int32_t FpsOfInterval(uint32_t numerator, uint32_t denominator) {
    if (numerator == 0 || denominator == 0) return 0;
    double fps = static_cast<double>(denominator) / numerator + 0.5;
    return fps >= 10000 ? 10000 : static_cast<int32_t>(fps);
}

class V4l2Device : public CaptureDevice {
public:
    explicit V4l2Device(std::string node, std::string name) : node_(std::move(node)) { name_ = std::move(name); }
    // The thread must be joined before the members go: destroying a std::thread that is still
    // joinable terminates the program.
    ~V4l2Device() override { Stop(); }

    void ListFormats(std::vector<CaptureFormat>* out) override {
        const V4l2Functions& c = V4l2Calls();
        // Uses a descriptor of its own, so listing neither needs nor disturbs the one Start keeps
        // in fd_.
        int fd = c.open(node_.c_str(), O_RDWR | O_NONBLOCK);
        if (fd < 0) return;
        // The index has its own bound because a pixel format without any sizes adds nothing to the
        // list, and the list's length alone would then not end the loop.
        for (uint32_t i = 0; i < static_cast<uint32_t>(kMaxFormats) && out->size() < size_t(kMaxFormats); ++i) {
            v4l2_fmtdesc desc{};
            desc.index = i;
            desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            if (Xioctl(fd, VIDIOC_ENUM_FMT, &desc) != 0) break;
            ListSizes(fd, desc.pixelformat, out);
        }
        c.close(fd);
    }

    bool Start(int32_t width, int32_t height, int32_t fps, CaptureFrameSink* sink) override {
        // Makes Start usable as a restart, and also joins a thread that ended by itself after a
        // device failure; assigning to a joinable std::thread would terminate the program.
        Stop();
        const V4l2Functions& c = V4l2Calls();
        fd_ = c.open(node_.c_str(), O_RDWR | O_NONBLOCK);
        if (fd_ < 0) return false;
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        format.fmt.pix.width = static_cast<uint32_t>(width);
        format.fmt.pix.height = static_cast<uint32_t>(height);
        // Blue, green, red in memory: the byte order of the frames the camera layer copies.
        format.fmt.pix.pixelformat = V4L2_PIX_FMT_BGR24;
        format.fmt.pix.field = V4L2_FIELD_ANY;
        // The driver may change the request and still report success, so the format is checked as
        // it came back. From here on the returned size counts, not the one asked for. The 16384
        // limit keeps width x height x 3 below about 805 million bytes.
        if (Xioctl(fd_, VIDIOC_S_FMT, &format) != 0 || format.fmt.pix.pixelformat != V4L2_PIX_FMT_BGR24 ||
            format.fmt.pix.width == 0 || format.fmt.pix.height == 0 || format.fmt.pix.width > 16384 ||
            format.fmt.pix.height > 16384) {
            Close();
            return false;
        }
        width_ = static_cast<int32_t>(format.fmt.pix.width);
        height_ = static_cast<int32_t>(format.fmt.pix.height);
        // Drivers may pad rows, so bytesperline can exceed width x 3: a 638-pixel row holds 1914
        // bytes but may occupy 1920. The maximum also covers a driver that reports 0.
        stride_ = std::max<uint32_t>(format.fmt.pix.bytesperline, format.fmt.pix.width * 3);
        if (fps > 0) {
            v4l2_streamparm parm{};
            parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            parm.parm.capture.timeperframe.numerator = 1;
            parm.parm.capture.timeperframe.denominator = static_cast<uint32_t>(fps);
            Xioctl(fd_, VIDIOC_S_PARM, &parm);  // a device that keeps its own rate is paced by the camera layer
        }
        v4l2_requestbuffers request{};
        request.count = 4;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        // The count is a request too: the driver may grant fewer or more buffers than 4.
        if (Xioctl(fd_, VIDIOC_REQBUFS, &request) != 0 || request.count == 0) {
            Close();
            return false;
        }
        // A larger grant is cut to the size of buffers_; buffers beyond it are never mapped or
        // queued.
        bufferCount_ = std::min<uint32_t>(request.count, kBuffers);
        for (uint32_t i = 0; i < bufferCount_; ++i) {
            v4l2_buffer b{};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            b.index = i;
            if (Xioctl(fd_, VIDIOC_QUERYBUF, &b) != 0) {
                Close();
                return false;
            }
            void* p = c.mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, b.m.offset);
            if (p == MAP_FAILED || p == nullptr) {
                Close();
                return false;
            }
            // Recorded before queuing, so that Close unmaps this buffer too if the next call
            // fails.
            buffers_[i] = {static_cast<uint8_t*>(p), b.length};
            if (Xioctl(fd_, VIDIOC_QBUF, &b) != 0) {
                Close();
                return false;
            }
        }
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (Xioctl(fd_, VIDIOC_STREAMON, &type) != 0) {
            Close();
            return false;
        }
        frame_.assign(static_cast<size_t>(width_) * height_ * 3, 0);
        // Everything Run reads is set before the thread starts, since these plain fields have no
        // lock.
        sink_ = sink;
        stop_ = false;
        // Set before the thread exists: set afterwards, it could overwrite the false that Run
        // stores when the device fails at once.
        capturing_ = true;
        thread_ = std::thread([this] { Run(); });
        return true;
    }

    // Order matters: the thread is joined before streaming stops and the buffers are unmapped,
    // because Run reads them. The flag is noticed within about one 100 ms poll, plus the time of a
    // delivery under way. Must not be called from OnCaptureFrame, where the thread would be
    // joining itself. Harmless when nothing was started.
    void Stop() override {
        if (thread_.joinable()) {
            stop_ = true;
            thread_.join();
        }
        capturing_ = false;
        if (fd_ >= 0) {
            int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            Xioctl(fd_, VIDIOC_STREAMOFF, &type);
        }
        Close();
    }

    bool Capturing() const override { return capturing_; }

private:
    static constexpr uint32_t kBuffers = 4;
    struct Mapped {
        uint8_t* start;
        size_t length;
    };

    void ListSizes(int fd, uint32_t pixelFormat, std::vector<CaptureFormat>* out) {
        const bool bgr = pixelFormat == V4L2_PIX_FMT_BGR24;
        // Ends even if the driver never refuses an index: ListRates adds at least one entry per
        // call while there is room, so the list fills up.
        for (uint32_t j = 0; out->size() < size_t(kMaxFormats); ++j) {
            v4l2_frmsizeenum size{};
            size.index = j;
            size.pixel_format = pixelFormat;
            if (Xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) != 0) break;
            CaptureFormat f;
            f.rgb24 = bgr;
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                // The clamp keeps an absurd unsigned size from turning negative in the signed
                // field.
                f.width = static_cast<int32_t>(std::min<uint32_t>(size.discrete.width, 100000));
                f.height = static_cast<int32_t>(std::min<uint32_t>(size.discrete.height, 100000));
            } else {
                // A range of sizes: the largest is listed, the range bounds the configurations made of it.
                auto clamp = [](uint32_t v) { return static_cast<int32_t>(std::min<uint32_t>(v, 100000)); };
                f.width = f.maxWidth = clamp(size.stepwise.max_width);
                f.height = f.maxHeight = clamp(size.stepwise.max_height);
                f.minWidth = clamp(size.stepwise.min_width);
                f.minHeight = clamp(size.stepwise.min_height);
                // A continuous range allows every size, hence a step of 1.
                f.stepX = size.type == V4L2_FRMSIZE_TYPE_CONTINUOUS ? 1 : clamp(size.stepwise.step_width);
                f.stepY = size.type == V4L2_FRMSIZE_TYPE_CONTINUOUS ? 1 : clamp(size.stepwise.step_height);
            }
            ListRates(fd, pixelFormat, f, out);
            // A range is described completely by its first entry, so there is no next index to ask
            // for.
            if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE) break;
        }
    }

    // Appends one entry per frame rate of the given size. The format is taken by value and only
    // its fps changes between entries.
    void ListRates(int fd, uint32_t pixelFormat, CaptureFormat f, std::vector<CaptureFormat>* out) {
        bool any = false;
        for (uint32_t k = 0; out->size() < size_t(kMaxFormats); ++k) {
            v4l2_frmivalenum interval{};
            interval.index = k;
            interval.pixel_format = pixelFormat;
            interval.width = static_cast<uint32_t>(f.width);
            interval.height = static_cast<uint32_t>(f.height);
            if (Xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) != 0) break;
            if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
                f.fps = FpsOfInterval(interval.discrete.numerator, interval.discrete.denominator);
            } else {
                // A range of rates: its fastest.
                f.fps = FpsOfInterval(interval.stepwise.min.numerator, interval.stepwise.min.denominator);
            }
            any = true;
            out->push_back(f);
            if (interval.type != V4L2_FRMIVAL_TYPE_DISCRETE) break;
        }
        // Keeps a size whose rates cannot be listed from vanishing from the list.
        if (!any && out->size() < size_t(kMaxFormats)) {
            // Drivers that cannot list their rates usually run at the video rate.
            f.fps = 30;
            out->push_back(f);
        }
    }

    void Run() {
        const V4l2Functions& c = V4l2Calls();
        const size_t rowBytes = static_cast<size_t>(width_) * 3;
        const size_t full = rowBytes * height_;
        while (!stop_) {
            // The time-out bounds how long Stop waits when the camera sends nothing.
            int r = c.poll(fd_, 100);
            if (r < 0 || (r & kPollFailed)) break;
            if (r == 0) continue;
            v4l2_buffer b{};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            if (Xioctl(fd_, VIDIOC_DQBUF, &b) != 0) {
                // The descriptor is non-blocking, so a wake-up without a finished buffer gives
                // EAGAIN; that is no failure.
                if (errno == EAGAIN) continue;
                break;
            }
            if (b.index < bufferCount_) {
                const Mapped& m = buffers_[b.index];
                // The driver's byte count is limited to the mapped length, so no read passes the
                // end of the mapping.
                const size_t used = std::min<size_t>(b.bytesused, m.length);
                // The last row needs no padding after it. For 640x480 with a stride of 2048 this
                // is 2048 x 479 + 1920 = 982912 bytes, not 2048 x 480.
                const size_t needed = stride_ * (height_ - 1) + rowBytes;
                if (used >= needed) {
                    // Top-down from the device; bottom-up for the camera layer.
                    for (int32_t y = 0; y < height_; ++y)
                        std::memcpy(frame_.data() + rowBytes * (height_ - 1 - y), m.start + stride_ * y, rowBytes);
                    sink_->OnCaptureFrame(frame_.data(), full, width_, height_);
                } else {
                    sink_->OnCaptureFrame(m.start, used, width_, height_);
                }
            }
            // The buffer goes back to the driver only after the sink has returned, because the
            // driver may then overwrite it. The sink must therefore copy what it wants to keep.
            if (Xioctl(fd_, VIDIOC_QBUF, &b) != 0) break;
        }
        // Also reached when the device fails. The descriptor and mappings stay until Stop or the
        // next Start releases them.
        capturing_ = false;
    }

    // Cleans up from any point of a partly completed Start and resets what it releases, so calling
    // it again does nothing. The thread must not be running.
    void Close() {
        const V4l2Functions& c = V4l2Calls();
        for (uint32_t i = 0; i < kBuffers; ++i) {
            if (buffers_[i].start) c.munmap(buffers_[i].start, buffers_[i].length);
            buffers_[i] = {nullptr, 0};
        }
        bufferCount_ = 0;
        if (fd_ >= 0) c.close(fd_);
        fd_ = -1;
    }

    std::string node_;
    // -1 means closed; Stop and Close test for it.
    int fd_ = -1;
    int32_t width_ = 0, height_ = 0;
    // Bytes from one row to the next in the driver's buffer; the rows of frame_ have no padding.
    size_t stride_ = 0;
    Mapped buffers_[kBuffers] = {};
    uint32_t bufferCount_ = 0;
    std::vector<uint8_t> frame_;
    // Not owned: it must outlive the capture, up to the return of Stop.
    CaptureFrameSink* sink_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> capturing_{false};
};

// ---- the synthetic camera ----

std::mutex g_syntheticLock;
// This flag and the format list below are accessed only under g_syntheticLock. Disabling leaves
// the list in place.
bool g_syntheticEnabled = false;
std::vector<CaptureFormat> g_syntheticFormats;

// Reads entries such as "320x240@30,640x480@15". A comma after the last entry is accepted; empty
// text or more than 64 entries is not. On failure the output may hold the entries read so far, so
// the caller parses into a local list.
bool ParseSyntheticFormats(const char* text, std::vector<CaptureFormat>* out) {
    out->clear();
    const char* p = text;
    while (*p) {
        char* end = nullptr;
        long w = std::strtol(p, &end, 10);
        if (end == p || *end != 'x') return false;
        p = end + 1;
        long h = std::strtol(p, &end, 10);
        if (end == p || *end != '@') return false;
        p = end + 1;
        long fps = std::strtol(p, &end, 10);
        if (end == p || (*end != ',' && *end != 0)) return false;
        if (w < 1 || h < 1 || w > 4096 || h > 4096 || fps < 1 || fps > 1000) return false;
        CaptureFormat f;
        f.width = static_cast<int32_t>(w);
        f.height = static_cast<int32_t>(h);
        f.fps = static_cast<int32_t>(fps);
        f.rgb24 = true;
        out->push_back(f);
        // Skips the comma, or stays on the terminator so that the loop ends.
        p = *end == ',' ? end + 1 : end;
    }
    return !out->empty() && out->size() <= 64;
}

class SyntheticCamera : public CaptureDevice {
public:
    explicit SyntheticCamera(std::vector<CaptureFormat> formats) : formats_(std::move(formats)) {
        name_ = kSyntheticCameraName;
    }
    ~SyntheticCamera() override { Stop(); }

    void ListFormats(std::vector<CaptureFormat>* out) override {
        out->insert(out->end(), formats_.begin(), formats_.end());
    }

    bool Start(int32_t width, int32_t height, int32_t fps, CaptureFrameSink* sink) override {
        Stop();
        // Any size within the limits is accepted, whether or not ListFormats offers it.
        if (width < 1 || height < 1 || width > 4096 || height > 4096 || fps < 1) return false;
        width_ = width;
        height_ = height;
        fps_ = std::min(fps, 1000);
        sink_ = sink;
        stop_ = false;
        capturing_ = true;
        thread_ = std::thread([this] { Run(); });
        return true;
    }

    void Stop() override {
        if (thread_.joinable()) {
            {
                // The flag is set under the lock so that the thread cannot test it, miss the
                // notification and then sleep until its deadline.
                std::lock_guard<std::mutex> hold(wake_);
                stop_ = true;
            }
            wakeup_.notify_all();
            thread_.join();
        }
        capturing_ = false;
    }

    bool Capturing() const override { return capturing_; }

private:
    void Run() {
        std::vector<uint8_t> frame(static_cast<size_t>(width_) * height_ * 3);
        const auto start = std::chrono::steady_clock::now();
        for (uint32_t n = 0;; ++n) {
            // Absolute deadlines: the rate holds however long a delivery takes.
            const auto due = start + std::chrono::microseconds(int64_t(n) * 1000000 / fps_);
            {
                std::unique_lock<std::mutex> hold(wake_);
                // True means stop was requested, even if the deadline has passed; false means the
                // frame is due. The lock is released before drawing, so Stop is not held up on it.
                if (wakeup_.wait_until(hold, due, [this] { return stop_; })) break;
            }
            DrawSyntheticFrame(frame.data(), width_, height_, fps_, n);
            sink_->OnCaptureFrame(frame.data(), frame.size(), width_, height_);
        }
        capturing_ = false;
    }

    std::vector<CaptureFormat> formats_;
    int32_t width_ = 0, height_ = 0, fps_ = 1;
    CaptureFrameSink* sink_ = nullptr;
    std::thread thread_;
    std::mutex wake_;
    std::condition_variable wakeup_;
    // Guarded by wake_ while the thread runs; Start resets it without the lock because no thread
    // exists then.
    bool stop_ = false;
    std::atomic<bool> capturing_{false};
};

ProcessTimes ClockProcessTimes() {
    timespec cpu{}, wall{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    clock_gettime(CLOCK_MONOTONIC, &wall);
    ProcessTimes t;
    // Seconds and nanoseconds become 100 ns units: 1.5 s gives 15000000.
    t.processTime = uint64_t(cpu.tv_sec) * 10000000u + uint64_t(cpu.tv_nsec) / 100u;
    // Cut to 32 bits, so it wraps to 0 after about 49.7 days; take differences in unsigned
    // arithmetic.
    t.tickMs = static_cast<uint32_t>(uint64_t(wall.tv_sec) * 1000u + uint64_t(wall.tv_nsec) / 1000000u);
    return t;
}

std::atomic<ProcessTimes (*)()> g_processTimes{&ClockProcessTimes};

}  // namespace

const V4l2Functions& V4l2Calls() { return *g_calls.load(); }

// Only the pointer is kept, so the table must outlive its use. Swap it while no device is open:
// the methods fetch the table anew on each call, and a descriptor from one table would otherwise
// reach the functions of another.
void SetV4l2Functions(const V4l2Functions* table) { g_calls = table != nullptr ? table : &kLibV4l2; }

std::vector<std::string> ListCaptureNodes() {
    std::vector<std::string> nodes;
    V4l2Calls().listNodes(&nodes);
    return nodes;
}

// Opens the node only to query it and closes it again; the returned object keeps just the path and
// name. The caller owns the object.
CaptureDevice* OpenV4l2Device(const std::string& node) {
    const V4l2Functions& c = V4l2Calls();
    int fd = c.open(node.c_str(), O_RDWR | O_NONBLOCK);
    if (fd < 0) return nullptr;
    v4l2_capability cap{};
    bool usable = false;
    std::string name;
    if (Xioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
        // One camera can have several nodes. device_caps describes this node, while capabilities
        // covers the whole device and could make a node without video capture look usable.
        const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
        usable = (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
        const char* card = reinterpret_cast<const char*>(cap.card);
        // Bounded by the field's size in case the name fills it without a terminator.
        name.assign(card, strnlen(card, sizeof cap.card));
    }
    c.close(fd);
    return usable ? new V4l2Device(node, name) : nullptr;
}

bool EnableSyntheticCamera(const char* formats) {
    std::vector<CaptureFormat> parsed;
    if (formats == nullptr || *formats == 0) {
        parsed = {{160, 120, 15, true}, {320, 240, 30, true}, {640, 480, 30, true}};
    } else if (!ParseSyntheticFormats(formats, &parsed)) {
        return false;
    }
    // Parsing is finished by now, so bad text has returned without touching the current formats or
    // the enabled state.
    std::lock_guard<std::mutex> hold(g_syntheticLock);
    g_syntheticFormats = std::move(parsed);
    g_syntheticEnabled = true;
    return true;
}

// Cameras already made keep running, since each holds its own copy of the formats.
void DisableSyntheticCamera() {
    std::lock_guard<std::mutex> hold(g_syntheticLock);
    g_syntheticEnabled = false;
}

bool SyntheticCameraEnabled() {
    std::lock_guard<std::mutex> hold(g_syntheticLock);
    return g_syntheticEnabled;
}

// Null while disabled; otherwise the caller owns the new camera.
CaptureDevice* MakeSyntheticCamera() {
    std::lock_guard<std::mutex> hold(g_syntheticLock);
    return g_syntheticEnabled ? new SyntheticCamera(g_syntheticFormats) : nullptr;
}

// The picture depends on the arguments alone, so a test can redraw any frame and compare. The
// buffer must hold width x height x 3 bytes.
void DrawSyntheticFrame(uint8_t* bits, int32_t width, int32_t height, int32_t fps, uint32_t frameNumber) {
    static const uint8_t kBars[8][3] = {// blue, green, red
                                        {255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                                        {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {0, 0, 0}};
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    const int32_t half = width / 2;
    const int32_t side = height / 4;
    // Where the square is: moving across the right half for 3 s, then still for 3 s.
    const uint32_t period = static_cast<uint32_t>(fps > 0 ? fps : 1) * 6;
    const uint32_t phase = frameNumber % period;
    const uint32_t moving = period / 2;
    // Zero when the square is wider than the right half: 100x400 gives 50 - 100, and the square
    // then stays at the middle.
    const int32_t travel = std::max(0, width - half - side);
    // At 320x240 and 30 fps the period is 180 frames, the moving part 90 and the travel 100
    // pixels. Phase 45 puts the square at 160 + 50 = 210; from phase 90 on it rests at 260. The
    // 64-bit product avoids overflow.
    const int32_t squareX =
        half + (moving > 0 ? static_cast<int32_t>(int64_t(travel) * std::min(phase, moving) / moving) : 0);
    const int32_t squareTop = (height - side) / 2;  // rows counted from the top
    for (int32_t row = 0; row < height; ++row) {
        uint8_t* line = bits + rowBytes * (height - 1 - row);  // bottom-up
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* px = line + x * 3;
            if (x < half) {
                // Scales x to a bar index from 0 to 7: with a half of 160 pixels each bar is 20
                // wide, so x = 45 falls in bar 2.
                const uint8_t* c = kBars[half > 0 ? int64_t(x) * 8 / half : 0];
                px[0] = c[0];
                px[1] = c[1];
                px[2] = c[2];
            } else {
                const bool in = row >= squareTop && row < squareTop + side && x >= squareX && x < squareX + side;
                px[0] = px[1] = px[2] = in ? 255 : 0;
            }
        }
    }
    // The frame number: 16 blocks of 8 x 8 along the top, most significant bit first.
    for (int32_t bit = 0; bit < 16; ++bit) {
        const uint8_t v = (frameNumber >> (15 - bit)) & 1 ? 255 : 0;
        for (int32_t row = 0; row < 8 && row < height; ++row) {
            uint8_t* line = bits + rowBytes * (height - 1 - row);
            for (int32_t x = bit * 8; x < bit * 8 + 8 && x < width; ++x) std::memset(line + x * 3, v, 3);
        }
    }
}

uint32_t ReadSyntheticFrameNumber(const uint8_t* bits, int32_t width, int32_t height) {
    // Too small to hold all the blocks. The 0 returned cannot be told from a real frame 0.
    if (width < 128 || height < 8) return 0;
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    const uint8_t* line = bits + rowBytes * (height - 1 - 4);  // the middle row of the blocks
    uint32_t n = 0;
    // Samples the green byte of each block's fifth column, away from the edges, and splits at 128
    // so that small changes of level do not alter the bit. Block 0 is read at byte 13 of the row.
    for (int32_t bit = 0; bit < 16; ++bit) n = (n << 1) | (line[(bit * 8 + 4) * 3 + 1] >= 128 ? 1u : 0u);
    return n;
}

ProcessTimes ReadProcessTimes() { return g_processTimes.load()(); }

// The source is called on whichever thread asks for the times.
void SetProcessTimesSource(ProcessTimes (*source)()) { g_processTimes = source != nullptr ? source : &ClockProcessTimes; }

}  // namespace tvx
