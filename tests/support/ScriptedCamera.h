// Scripted V4L2 devices in place of the machine's: each node opens or not, names its card, lists its
// formats (discrete or stepwise sizes, intervals in fractions of a second) and, while streaming, hands out
// the frames the test releases, filled by the test's painter, as long or as short as the test says. A node
// can vanish while it streams. Installed through SetV4l2Functions for the life of the object.
#pragma once
#include <linux/videodev2.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sys/CaptureDevices.h"

namespace tvx::testing {

// Plays V4L2 capture devices from scripted nodes through a table of functions that takes the place
// of the system calls. The calls are static and reach the one live object through current_, and
// they share its state with the test's methods under lock_. A capture runs open, set format,
// request buffers, map, queue, stream on, then poll and dequeue; each step relies on what the
// earlier ones stored, the frame size above all. Frames flow only while a buffer is queued and the
// test has released one. Streaming state is kept once for the object, not per node, so one
// descriptor streams at a time.
struct ScriptedFormat {
    uint32_t pixelFormat = V4L2_PIX_FMT_YUYV;
    uint32_t width = 0, height = 0;
    // Stepwise sizes: width and height are the largest, these the rest of the range.
    bool stepwise = false;
    // Read only when stepwise is set; a discrete entry can leave them at 0.
    uint32_t minWidth = 0, minHeight = 0, stepX = 0, stepY = 0;
    // Frame intervals as {numerator, denominator} seconds.
    std::vector<std::pair<uint32_t, uint32_t>> intervals = {{1, 30}};
};

struct ScriptedNode {
    std::string path;
    bool opens = true;
    // When false the node still opens, but its capability query reports video output only, so a
    // caller can tell it is no capture device.
    bool captures = true;
    std::string card = "Scripted Camera";
    std::vector<ScriptedFormat> formats;
    // Formats made on the fly instead of the list (a hostile driver): index i is 160+i x 120.
    uint32_t generatedFormats = 0;
    // Bytes a frame claims (0: the whole picture).
    uint32_t bytesUsed = 0;
    // Paints frame n (top-down BGR24 of the negotiated size) into the buffer.
    std::function<void(uint8_t* bits, uint32_t width, uint32_t height, uint32_t n)> painter;
};

class ScriptedV4l2 {
public:
    explicit ScriptedV4l2(std::vector<ScriptedNode> nodes) : nodes_(std::move(nodes)) {
        // Set before the table is installed, because the static functions dereference current_
        // without a check. A second object alive at the same time would take over both.
        current_ = this;
        // Static, so the installed pointer does not refer into this object; the table holds no
        // per-object data and serves later objects as well.
        static const V4l2Functions table = {Open, Close, Ioctl, Mmap, Munmap, Poll, List};
        SetV4l2Functions(&table);
    }
    ~ScriptedV4l2() {
        // The table goes first, then current_, the reverse of the constructor, so no call made
        // through it afterwards meets a null current_.
        SetV4l2Functions(nullptr);
        current_ = nullptr;
    }
    ScriptedV4l2(const ScriptedV4l2&) = delete;
    ScriptedV4l2& operator=(const ScriptedV4l2&) = delete;

    // Lets n more frames out of the streaming node.
    void Release(int n) {
        std::lock_guard<std::mutex> hold(lock_);
        // Adds to what is left, so Release(2) followed by Release(3) with nothing dequeued lets
        // out five. Nothing resets the count when a stream starts, so frames released early are
        // kept for it.
        allowed_ += n;
        wake_.notify_all();
    }
    // The streaming node fails from now on (unplugged).
    void Vanish() {
        std::lock_guard<std::mutex> hold(lock_);
        vanished_ = true;
        wake_.notify_all();
    }
    void SetBytesUsed(size_t node, uint32_t bytes) {
        std::lock_guard<std::mutex> hold(lock_);
        // The node is its position in the constructor's list, continued by AddNode, and must
        // exist. The new length applies from the next frame dequeued.
        nodes_[node].bytesUsed = bytes;
    }
    void AddNode(ScriptedNode node) {
        std::lock_guard<std::mutex> hold(lock_);
        nodes_.push_back(std::move(node));
    }
    int FramesHandedOut() {
        std::lock_guard<std::mutex> hold(lock_);
        return handedOut_;
    }
    bool Streaming() {
        std::lock_guard<std::mutex> hold(lock_);
        return streaming_;
    }
    int OpenCount() {
        std::lock_guard<std::mutex> hold(lock_);
        // Counts descriptors, not nodes: one node opened twice counts as two until each is closed.
        return int(fds_.size());
    }
    uint32_t Width() {
        std::lock_guard<std::mutex> hold(lock_);
        // The width chosen by the latest format request on any node; 0 before the first, and kept
        // after the descriptor closes.
        return width_;
    }

private:
    static constexpr int kFirstFd = 1000;
    static inline ScriptedV4l2* current_ = nullptr;

    static int Open(const char* path, int) {
        ScriptedV4l2* s = current_;
        std::lock_guard<std::mutex> hold(s->lock_);
        for (size_t i = 0; i < s->nodes_.size(); ++i) {
            if (s->nodes_[i].path != path) continue;
            // A node that refuses to open ends the search, so the caller gets the same ENOENT as
            // for an unknown path.
            if (!s->nodes_[i].opens) break;
            // Descriptors count up from 1000 and are not reused, so one already closed stays
            // unknown to Ioctl and gets EBADF.
            int fd = kFirstFd + s->nextFd_++;
            // Stores the index rather than a pointer, since AddNode may move the nodes in memory;
            // appending leaves the indexes valid.
            s->fds_[fd] = i;
            return fd;
        }
        errno = ENOENT;
        return -1;
    }
    static int Close(int fd) {
        ScriptedV4l2* s = current_;
        std::lock_guard<std::mutex> hold(s->lock_);
        s->fds_.erase(fd);
        if (fd == s->streamFd_) {
            // With no streaming descriptor, a later Poll on the closed one fails at once instead
            // of waiting out its time.
            s->streamFd_ = -1;
            s->streaming_ = false;
        }
        return 0;
    }
    static void List(std::vector<std::string>* out) {
        ScriptedV4l2* s = current_;
        std::lock_guard<std::mutex> hold(s->lock_);
        for (const ScriptedNode& n : s->nodes_) out->push_back(n.path);
    }
    static void* Mmap(void*, size_t length, int, int, int fd, int64_t offset) {
        ScriptedV4l2* s = current_;
        std::lock_guard<std::mutex> hold(s->lock_);
        // Undoes the shift made by VIDIOC_QUERYBUF: buffer 3 is given offset 50331648, and
        // shifting that right by 24 bits yields 3 again.
        size_t index = size_t(offset >> 24);
        if (fd != s->streamFd_ || index >= s->buffers_.size() || length > s->buffers_[index].size()) return MAP_FAILED;
        return s->buffers_[index].data();
    }
    // Nothing to free: Mmap hands out memory owned by buffers_, which lasts until the next buffer
    // request or the end of the object.
    static int Munmap(void*, size_t) { return 0; }
    static int Poll(int fd, int timeoutMs) {
        ScriptedV4l2* s = current_;
        std::unique_lock<std::mutex> hold(s->lock_);
        if (fd != s->streamFd_) return kPollFailed;
        // The wait lets go of lock_, which is how Release and Vanish can get in to change the
        // state and wake it. A time-out with no frame ready returns 0.
        s->wake_.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                          [s] { return s->vanished_ || (s->allowed_ > 0 && !s->queued_.empty()); });
        if (s->vanished_) return kPollFailed;
        return s->allowed_ > 0 && !s->queued_.empty() ? kPollReadable : 0;
    }

    // Formats of a node as the enumeration sees them.
    const ScriptedFormat* FormatAt(const ScriptedNode& n, uint32_t index, ScriptedFormat* scratch) {
        if (n.generatedFormats > 0) {
            if (index >= n.generatedFormats) return nullptr;
            // FormatOf recovers the index by subtracting 0x1000: index 5 becomes format 0x1005 at
            // 165 x 120. The intervals are not touched, so the caller's fresh scratch supplies the
            // default 1/30 second. The result points into scratch and lives only as long as it
            // does.
            scratch->pixelFormat = 0x1000 + index;
            scratch->width = 160 + index;
            scratch->height = 120;
            return scratch;
        }
        return index < n.formats.size() ? &n.formats[index] : nullptr;
    }
    const ScriptedFormat* FormatOf(const ScriptedNode& n, uint32_t pixelFormat, ScriptedFormat* scratch) {
        if (n.generatedFormats > 0)
            return pixelFormat >= 0x1000 ? FormatAt(n, pixelFormat - 0x1000, scratch) : nullptr;
        for (const ScriptedFormat& f : n.formats)
            if (f.pixelFormat == pixelFormat) return &f;
        return nullptr;
    }

    static int Ioctl(int fd, unsigned long request, void* arg) {
        ScriptedV4l2* s = current_;
        // Held through the whole request, the painter's call included, and not recursive: a
        // painter that calls Release or another locking method of this object would deadlock.
        std::lock_guard<std::mutex> hold(s->lock_);
        auto it = s->fds_.find(fd);
        if (it == s->fds_.end()) {
            errno = EBADF;
            return -1;
        }
        ScriptedNode& node = s->nodes_[it->second];
        ScriptedFormat scratch;
        auto fail = [](int e) {
            errno = e;
            return -1;
        };
        switch (request) {
            case VIDIOC_QUERYCAP: {
                auto* cap = static_cast<v4l2_capability*>(arg);
                std::memset(cap, 0, sizeof *cap);
                std::snprintf(reinterpret_cast<char*>(cap->card), sizeof cap->card, "%s", node.card.c_str());
                cap->capabilities = node.captures ? V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING : V4L2_CAP_VIDEO_OUTPUT;
                return 0;
            }
            case VIDIOC_ENUM_FMT: {
                auto* d = static_cast<v4l2_fmtdesc*>(arg);
                if (node.generatedFormats > 0) {
                    const ScriptedFormat* f = s->FormatAt(node, d->index, &scratch);
                    if (f == nullptr) return fail(EINVAL);
                    d->pixelformat = f->pixelFormat;
                    return 0;
                }
                // A driver lists each pixel format once.
                std::vector<uint32_t> distinct;
                for (const ScriptedFormat& f : node.formats)
                    if (std::find(distinct.begin(), distinct.end(), f.pixelFormat) == distinct.end())
                        distinct.push_back(f.pixelFormat);
                // EINVAL past the end is how V4L2 enumeration stops. Entries YUYV 640x480, YUYV
                // 320x240 and MJPEG 640x480 give two formats, and index 2 fails.
                if (d->index >= distinct.size()) return fail(EINVAL);
                d->pixelformat = distinct[d->index];
                return 0;
            }
            case VIDIOC_ENUM_FRAMESIZES: {
                auto* e = static_cast<v4l2_frmsizeenum*>(arg);
                // The index counts only entries that share the pixel format, in list order. A
                // generated format has a single size, so index 1 already fails.
                std::vector<const ScriptedFormat*> sizes;
                if (node.generatedFormats > 0) {
                    if (const ScriptedFormat* f = s->FormatOf(node, e->pixel_format, &scratch)) sizes.push_back(f);
                } else {
                    for (const ScriptedFormat& f : node.formats)
                        if (f.pixelFormat == e->pixel_format) sizes.push_back(&f);
                }
                if (e->index >= sizes.size()) return fail(EINVAL);
                const ScriptedFormat* f = sizes[e->index];
                if (f->stepwise) {
                    e->type = V4L2_FRMSIZE_TYPE_STEPWISE;
                    e->stepwise = {f->minWidth, f->width, f->stepX, f->minHeight, f->height, f->stepY};
                } else {
                    e->type = V4L2_FRMSIZE_TYPE_DISCRETE;
                    e->discrete = {f->width, f->height};
                }
                return 0;
            }
            case VIDIOC_ENUM_FRAMEINTERVALS: {
                auto* e = static_cast<v4l2_frmivalenum*>(arg);
                const ScriptedFormat* f = nullptr;
                if (node.generatedFormats > 0) {
                    f = s->FormatOf(node, e->pixel_format, &scratch);
                } else {
                    for (const ScriptedFormat& g : node.formats)
                        if (g.pixelFormat == e->pixel_format && (g.stepwise || (g.width == e->width && g.height == e->height)))
                            f = &g;
                }
                if (f == nullptr || e->index >= f->intervals.size()) return fail(EINVAL);
                e->type = V4L2_FRMIVAL_TYPE_DISCRETE;
                e->discrete = {f->intervals[e->index].first, f->intervals[e->index].second};
                return 0;
            }
            case VIDIOC_S_FMT: {
                auto* f = static_cast<v4l2_format*>(arg);
                // The size asked for when the device lists it, else its largest.
                uint32_t w = 0, h = 0;
                bool listed = false;
                for (uint32_t i = 0;; ++i) {
                    const ScriptedFormat* g = s->FormatAt(node, i, &scratch);
                    if (g == nullptr) break;
                    if (g->stepwise || (g->width == f->fmt.pix.width && g->height == f->fmt.pix.height)) listed = true;
                    // Keeps the entry with the largest area as the fallback. With 640x480 and
                    // 1280x720 listed, a request for 800x600 gets 1280x720, as 921600 pixels beat
                    // 307200.
                    if (g->width * g->height > w * h) {
                        w = g->width;
                        h = g->height;
                    }
                }
                if (listed) {
                    w = f->fmt.pix.width;
                    h = f->fmt.pix.height;
                }
                f->fmt.pix.width = w;
                f->fmt.pix.height = h;
                // The answer is BGR24 whatever was asked for, matching what the painter draws:
                // three bytes a pixel and rows without padding.
                f->fmt.pix.pixelformat = V4L2_PIX_FMT_BGR24;
                f->fmt.pix.bytesperline = w * 3;
                f->fmt.pix.sizeimage = w * h * 3;
                s->width_ = w;
                s->height_ = h;
                return 0;
            }
            case VIDIOC_S_PARM: return 0;
            case VIDIOC_REQBUFS: {
                auto* r = static_cast<v4l2_requestbuffers*>(arg);
                r->count = std::min<uint32_t>(r->count, 4);
                // Sized from the last format set, so that request must come first: 640x480 gives
                // 921600 bytes a buffer. Reassigning invalidates pointers mapped earlier, and the
                // queue is emptied because its indexes meant the old buffers.
                s->buffers_.assign(r->count, std::vector<uint8_t>(size_t(s->width_) * s->height_ * 3));
                s->streamFd_ = fd;
                s->queued_.clear();
                return 0;
            }
            case VIDIOC_QUERYBUF: {
                auto* b = static_cast<v4l2_buffer*>(arg);
                if (fd != s->streamFd_ || b->index >= s->buffers_.size()) return fail(EINVAL);
                b->length = uint32_t(s->buffers_[b->index].size());
                b->m.offset = b->index << 24;
                return 0;
            }
            case VIDIOC_QBUF: {
                auto* b = static_cast<v4l2_buffer*>(arg);
                if (fd != s->streamFd_ || b->index >= s->buffers_.size()) return fail(EINVAL);
                s->queued_.push_back(b->index);
                return 0;
            }
            case VIDIOC_STREAMON:
                s->streaming_ = true;
                // Starting a stream brings a vanished device back, so Vanish takes effect only
                // when called after this.
                s->vanished_ = false;
                return 0;
            case VIDIOC_STREAMOFF:
                s->streaming_ = false;
                return 0;
            case VIDIOC_DQBUF: {
                auto* b = static_cast<v4l2_buffer*>(arg);
                if (s->vanished_) return fail(ENODEV);
                // Does not wait: without a released frame and a queued buffer it returns EAGAIN,
                // and waiting is left to Poll.
                if (fd != s->streamFd_ || s->allowed_ <= 0 || s->queued_.empty()) return fail(EAGAIN);
                b->index = s->queued_.front();
                s->queued_.erase(s->queued_.begin());
                std::vector<uint8_t>& buffer = s->buffers_[b->index];
                if (node.painter) node.painter(buffer.data(), s->width_, s->height_, s->frame_);
                // Runs on across stream restarts, so the painter's n does not go back to 0 within
                // one object's life.
                ++s->frame_;
                --s->allowed_;
                ++s->handedOut_;
                // Only the claimed length shrinks; the painter has still been given the full
                // picture. A claim larger than the buffer is cut to its size.
                b->bytesused = node.bytesUsed != 0 ? std::min<uint32_t>(node.bytesUsed, uint32_t(buffer.size()))
                                                   : uint32_t(buffer.size());
                b->length = uint32_t(buffer.size());
                return 0;
            }
            default: return fail(ENOTTY);
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::vector<ScriptedNode> nodes_;
    std::map<int, size_t> fds_;
    int nextFd_ = 0;
    int streamFd_ = -1;
    bool streaming_ = false;
    bool vanished_ = false;
    int allowed_ = 0;
    int handedOut_ = 0;
    uint32_t frame_ = 0;
    uint32_t width_ = 0, height_ = 0;
    std::vector<std::vector<uint8_t>> buffers_;
    // Indexes of buffers waiting to be filled, oldest first; dequeuing takes the front, and the
    // caller must queue a buffer again before it can be reused.
    std::vector<uint32_t> queued_;
};

}  // namespace tvx::testing
