// A meter of timed samples: frames per second and bytes per second over roughly the last 'limit' samples.
//
// Each AddSample after the first records the time since the previous call and a byte count (0 bytes: a
// sample that is not a frame). Not locked: the owner holds its own lock around it.
#pragma once
#include <cstdint>

namespace tvx {

class RateMeter {
public:
    RateMeter() = default;
    ~RateMeter() { Clear(); }
    RateMeter(const RateMeter&) = delete;
    RateMeter& operator=(const RateMeter&) = delete;

    // Records a sample of bytes and keeps the newest 'limit' samples (at least one), whatever their bytes:
    // a meter fed only empty samples must not grow for as long as it runs.
    void AddSample(uint32_t bytes, double limit);
    // Either output may be null. Frames per second is 0 without time; bytes per second 0 without frames.
    void Compute(double* framesPerSecond, double* bytesPerSecond) const;
    // Frees the samples and forgets the last time.
    void Clear();

    int SampleCount() const;
    // Milliseconds since the newest sample was added (wrap-safe), or -1 before the first.
    int64_t SinceLastSample() const;
    // The sum of the samples' intervals (ms).
    double TotalInterval() const;

private:
    struct Sample {
        Sample* next;
        uint32_t interval;
        uint32_t bytes;
    };
    Sample* head_ = nullptr;
    uint32_t lastTime_ = 0;
    bool started_ = false;
};

}  // namespace tvx
