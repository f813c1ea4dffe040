// One helper thread that takes half of a codec's work on machines with two or more processors.
//
// A job is a record owned by its caller (never process-wide), so codecs on different threads cannot mix
// their jobs: the helper runs one job at a time, and a caller that finds it busy runs the share itself,
// which gives the same result because the two shares never touch the same samples.
#pragma once

namespace tvx {

struct CodecHelperJob {
    void (*routine)(const CodecHelperJob& job, int begin, int end) = nullptr;
    const void* context = nullptr;
    int begin = 0;
    int end = 0;
    bool done = false;  // written by the helper under its lock
};

class CodecHelperThread {
public:
    // The processor count the codecs split for (read once); a test may force it (0 = ask the system).
    static int ProcessorCount();
    static void SetProcessorCountForTesting(int count);

    // Hands the job to the helper, starting the helper on first use. False when the helper is busy with
    // another caller's job or could not be started: the caller then runs the share itself.
    static bool Start(CodecHelperJob* job);
    // Waits until the helper has finished a job that Start accepted.
    static void Wait(CodecHelperJob* job);
};

}  // namespace tvx
