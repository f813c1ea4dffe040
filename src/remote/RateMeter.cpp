/*
 * Keeps a linked list of time gaps and byte counts, newest first, and works out rates by summing
 * it afresh on each request. AddSample grows the list at its head and cuts its tail, while the
 * const readers only walk it.
 */
#include "remote/RateMeter.h"

#include "core/MemoryHeap.h"
#include "sys/SystemClock.h"

namespace tvx {

void RateMeter::AddSample(uint32_t bytes, double limit) {
    const uint32_t now = MillisecondClock() & 0x7fffffffu;
    if (started_) {
        auto* s = static_cast<Sample*>(AllocateMemory(sizeof(Sample)));
        // When the allocation fails the sample is skipped, but the last time still moves on, so
        // its gap is not added to the next one.
        if (s) {
            s->next = head_;
            s->interval = (now - lastTime_) & 0x7fffffffu;  // 31-bit times: a wrap-safe difference
            s->bytes = bytes;
            head_ = s;
        }
    }
    lastTime_ = now;
    started_ = true;
    int count = 0;
    // Finds the last node to keep and frees those behind it. A limit of 2.5 keeps three samples,
    // as 3 is the first count to reach it.
    for (Sample* s = head_; s; s = s->next) {
        ++count;
        // At the limit whatever the bytes: a meter fed only empty samples must not grow.
        if (count >= limit) {
            Sample* rest = s->next;
            s->next = nullptr;
            while (rest) {
                Sample* next = rest->next;
                FreeMemory(rest);
                rest = next;
            }
            break;
        }
    }
}

void RateMeter::Compute(double* framesPerSecond, double* bytesPerSecond) const {
    double interval = 0, bytes = 0, frames = 0;
    for (const Sample* s = head_; s; s = s->next) {
        interval += s->interval;
        bytes += s->bytes;
        if (s->bytes) frames += 1;
    }
    // Two samples of 500 bytes with gaps of 40 and 60 ms give 20 frames and 10000 bytes per
    // second.
    if (framesPerSecond) *framesPerSecond = interval > 0 ? frames / interval * 1000.0 : 0.0;
    if (bytesPerSecond) *bytesPerSecond = (frames > 0 && interval > 0) ? bytes / interval * 1000.0 : 0.0;
}

void RateMeter::Clear() {
    while (head_) {
        Sample* next = head_->next;
        FreeMemory(head_);
        head_ = next;
    }
    started_ = false;
    lastTime_ = 0;
}

double RateMeter::TotalInterval() const {
    double total = 0;
    for (const Sample* s = head_; s; s = s->next) total += s->interval;
    return total;
}

int64_t RateMeter::SinceLastSample() const {
    if (!started_) return -1;
    return ((MillisecondClock() & 0x7fffffffu) - lastTime_) & 0x7fffffffu;
}

int RateMeter::SampleCount() const {
    int n = 0;
    for (const Sample* s = head_; s; s = s->next) ++n;
    return n;
}

}  // namespace tvx
