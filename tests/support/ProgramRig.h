// What every test that starts a program shares, so that such tests hold at full parallelism beside other
// work: a private home (HOME, the XDG folders and a LocalConnection namespace of its own, removed with
// it), a child process whose output is read line by line and whose end is awaited as an event, and
// waits bounded by one generous patience rather than times tuned on a quiet machine.
#pragma once
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tvx::testing {

using SteadyClock = std::chrono::steady_clock;

// The bound of a wait for something that must happen. Reached only when the awaited event never comes,
// so it can be long: a loaded machine running the suite at full parallelism is slow, not broken.
constexpr int kPatienceMs = 60000;

// Whether a bound on how fast a program ends holds. Not in the sanitizer builds: their exit runs the leak
// check over the whole heap, which alone can take seconds; that the program ends at all is checked everywhere.
#if defined(TVX_ASAN) || defined(TVX_TSAN)
constexpr bool kTimedExits = false;
#else
constexpr bool kTimedExits = true;
#endif

inline int MsLeft(SteadyClock::time_point until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now()).count();
    return left > 0 ? int(left) : 0;
}

// A wait for what must happen (bounded by the patience or longer) that runs out has failed its step. It is
// told there, as a fatal failure naming the place of the wait, and every later wait of the same test ends
// at once: a test whose step failed ends in moments, not after a patience spent again on every later step.
// The waits of this file and of the window rig keep to it; a test's own loop can with Bounded and RanOut.
namespace patience {
inline std::atomic<const ::testing::TestInfo*> spentBy{nullptr};
inline const ::testing::TestInfo* CurrentTest() { return ::testing::UnitTest::GetInstance()->current_test_info(); }
}  // namespace patience

// Whether a wait of the running test has run out of patience.
inline bool PatienceSpent() {
    const ::testing::TestInfo* test = patience::CurrentTest();
    return test != nullptr && patience::spentBy.load() == test;
}
// The bound a wait keeps: none left once the test's patience is spent, or no more than `grace` (a program
// asked to end, whose exit status the test still reads).
inline int Bounded(int timeoutMs, int grace = 0) { return PatienceSpent() ? std::min(timeoutMs, grace) : timeoutMs; }
// Tells that a wait bounded so ran out (false, for returning); only the first one of a test is told.
inline bool RanOut(int timeoutMs, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    const ::testing::TestInfo* test = patience::CurrentTest();
    if (timeoutMs < kPatienceMs || test == nullptr || patience::spentBy.exchange(test) == test) return false;
    GTEST_MESSAGE_AT_(file, line,
                      ("waited " + std::to_string(timeoutMs / 1000) +
                       " s in vain: the step failed here, and the test's later waits end at once")
                          .c_str(),
                      ::testing::TestPartResult::kFatalFailure);
    return false;
}

// Polls a condition every few milliseconds until it holds or the time runs out; true when it held. For
// events that give no descriptor to wait on (a file grown, a window mapped, a pixel changed).
inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = kPatienceMs, int everyMs = 10,
                      const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    const auto until = SteadyClock::now() + std::chrono::milliseconds(Bounded(timeoutMs));
    for (;;) {
        if (condition()) return true;
        if (SteadyClock::now() >= until) return RanOut(timeoutMs, file, line);
        std::this_thread::sleep_for(std::chrono::milliseconds(everyMs));
    }
}

inline long FileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

// Whether the FIFO, which a reader holds open, takes no more bytes: a writer's next write would wait.
inline bool FifoIsFull(const std::string& fifo) {
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    pollfd p{fd, POLLOUT, 0};
    const bool full = poll(&p, 1, 0) == 0;
    close(fd);
    return full;
}

// What a reader of a pipe (non-blocking or not) gets until every writer has closed it, or nothing has come
// for the patience; read `piece` bytes at a time, as a slow reader reads.
inline std::string ReadPipeToEnd(int fd, size_t piece = 4096) {
    std::string got;
    std::vector<char> buffer(piece);
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kPatienceMs) <= 0) break;
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n <= 0) break;
        got.append(buffer.data(), size_t(n));
    }
    return got;
}

// The first file of that name below a folder, "" when there is none.
inline std::string FindFile(const std::string& folder, const std::string& name) {
    std::error_code error;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder, error))
        if (e.path().filename() == name) return e.path().string();
    return "";
}

// A temporary folder of the test's own holding HOME and the XDG folders of every program it starts, and a
// LocalConnection namespace no other test shares. Everything in it goes with it.
class PrivateHome {
public:
    explicit PrivateHome(const char* tag = "tvx-test") {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(tag) + "-XXXXXX")).string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (!mkdtemp(buffer.data())) return;
        path = buffer.data();
        for (const char* sub : {"/home", "/config", "/data", "/cache", "/run"}) mkdir((path + sub).c_str(), 0700);
        // A name unique on this machine while the folder exists: the folder's own random suffix.
        ns = "t" + path.substr(path.size() - 6);
        for (char& c : ns)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    ~PrivateHome() {
        if (path.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;

    bool Valid() const { return !path.empty(); }
    std::string Home() const { return path + "/home"; }
    std::string ConfigHome() const { return path + "/config"; }
    std::string DataHome() const { return path + "/data"; }
    std::string CacheHome() const { return path + "/cache"; }
    std::string RuntimeDir() const { return path + "/run"; }

    // The variables that point a started program here.
    std::vector<std::string> Env() const {
        return {"HOME=" + Home(), "XDG_CONFIG_HOME=" + ConfigHome(), "XDG_DATA_HOME=" + DataHome(),
                "XDG_CACHE_HOME=" + CacheHome(), "XDG_RUNTIME_DIR=" + RuntimeDir(), "TVXPLAYER_NAMESPACE=" + ns};
    }
    std::vector<std::string> EnvWith(const std::vector<std::string>& more) const {
        std::vector<std::string> env = Env();
        env.insert(env.end(), more.begin(), more.end());
        return env;
    }
    // A player of this home with no sound device, whose dialogs are answered from the file `answers`
    // instead of shown, and written to `log` when one is named; `more` comes last.
    std::vector<std::string> AnsweredPlayerEnv(const std::string& answers, const std::string& log = "",
                                               const std::vector<std::string>& more = {}) const {
        std::vector<std::string> env = EnvWith({"SDL_AUDIODRIVER=dummy", "TVXPLAYER_DIALOG_ANSWERS=" + answers});
        if (!log.empty()) env.push_back("TVXPLAYER_DIALOG_LOG=" + log);
        env.insert(env.end(), more.begin(), more.end());
        return env;
    }

    std::string path;
    std::string ns;
};

// The environment of this process with some variables replaced or added ("NAME=value") or left out (a
// "NAME" alone); of two entries for one name in `own`, the later holds.
inline std::vector<std::string> EnvironmentWith(const std::vector<std::string>& own) {
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> environment;
    auto overridden = [&](const std::string& entry, size_t from) {
        for (size_t i = from; i < own.size(); ++i)
            if (nameOf(own[i]) == nameOf(entry)) return true;
        return false;
    };
    for (char** e = environ; *e; ++e) {
        if (!overridden(*e, 0)) environment.push_back(*e);
    }
    for (size_t i = 0; i < own.size(); ++i) {
        if (!overridden(own[i], i + 1) && own[i].find('=') != std::string::npos) environment.push_back(own[i]);
    }
    return environment;
}

// The variables as assignments that lead a shell command ("NAME='value' ..."), for tests that run a
// pipeline through popen.
inline std::string ShellAssignments(const std::vector<std::string>& env) {
    std::string out;
    for (const std::string& entry : env) {
        const size_t eq = entry.find('=');
        out += entry.substr(0, eq + 1) + "'";
        for (char c : entry.substr(eq + 1)) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        out += "' ";
    }
    return out;
}

// A child process started without a shell. Its standard error goes to a file read back by Errors(); its
// standard output to this process's, or to a pipe read by ReadLine() when asked. Killed if still running
// when the object goes.
class Program {
public:
    struct Options {
        bool captureOutput = false;   // standard output read through ReadLine()
        bool keepInput = false;       // a pipe on standard input, written through Input()
        std::string workingFolder;    // else this process's
        // Standard descriptors (0, 1, 2) the program starts without, as a shell's `<&-`, `>&-` and `2>&-`
        // leave them; one closed here is neither captured nor kept in a file.
        std::vector<int> closed;
    };

    pid_t pid = -1;
    std::string errorFile;

    Program() = default;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (pidfd_ >= 0) close(pidfd_);
        if (out_ >= 0) close(out_);
        if (in_ >= 0) close(in_);
        if (!errorFile.empty()) std::remove(errorFile.c_str());
    }

    bool Start(const std::vector<std::string>& args, const std::vector<std::string>& env) {
        return Start(args, env, Options{});
    }
    bool Start(const std::vector<std::string>& args, const std::vector<std::string>& env, const Options& options) {
        const std::vector<std::string> environment = EnvironmentWith(env);
        std::vector<char*> argv, envp;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        std::string pattern = (std::filesystem::temp_directory_path() / "tvx-stderr-XXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        const int errorFd = mkstemp(name.data());
        if (errorFd < 0) return false;
        errorFile = name.data();
        int outPipe[2] = {-1, -1}, inPipe[2] = {-1, -1};
        if (options.captureOutput && pipe2(outPipe, O_CLOEXEC) != 0) return false;
        if (options.keepInput && pipe2(inPipe, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, errorFd, 2);
        if (options.captureOutput) posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
        if (options.keepInput) posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
        for (int fd : options.closed) posix_spawn_file_actions_addclose(&actions, fd);
        if (!options.workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.workingFolder.c_str());
        // The program starts with the signals a test sends at their defaults, as from a terminal: a test
        // run in the background of a script ignores SIGINT, and a child would inherit that.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults, none;
        sigemptyset(&defaults);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&defaults, sig);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        const int rc = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        close(errorFd);
        if (options.captureOutput) {
            close(outPipe[1]);
            out_ = outPipe[0];
        }
        if (options.keepInput) {
            close(inPipe[0]);
            in_ = inPipe[1];
        }
        if (rc != 0) {
            pid = -1;
            return false;
        }
        pidfd_ = int(syscall(SYS_pidfd_open, pid, 0));
        return true;
    }

    // Writes to the program's standard input (started with keepInput); CloseInput() gives it the end.
    bool Input(const std::string& text) {
        size_t done = 0;
        while (in_ >= 0 && done < text.size()) {
            ssize_t n = write(in_, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += size_t(n);
        }
        return done == text.size();
    }
    void CloseInput() {
        if (in_ >= 0) close(in_);
        in_ = -1;
    }

    // Closes this end of the program's standard output (started with captureOutput), as a reader that
    // has read enough does.
    void CloseOutput() {
        if (out_ >= 0) close(out_);
        out_ = -1;
        buffered_.clear();
    }

    // The next line of standard output (without its end), false at the end of the output or when none
    // came in time.
    bool ReadLine(std::string* line, int timeoutMs = kPatienceMs, const char* file = __builtin_FILE(),
                  int sourceLine = __builtin_LINE()) {
        const auto until = SteadyClock::now() + std::chrono::milliseconds(Bounded(timeoutMs));
        for (;;) {
            const size_t end = buffered_.find('\n');
            if (end != std::string::npos) {
                *line = buffered_.substr(0, end);
                buffered_.erase(0, end + 1);
                return true;
            }
            if (out_ < 0) break;
            pollfd p{out_, POLLIN, 0};
            const int ready = poll(&p, 1, MsLeft(until));
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) return RanOut(timeoutMs, file, sourceLine);
            if (ready < 0) return false;
            char chunk[4096];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                close(out_);
                out_ = -1;
                break;
            }
            buffered_.append(chunk, size_t(n));
        }
        // The output ended: a last line without its end still counts.
        if (buffered_.empty()) return false;
        *line = buffered_;
        buffered_.clear();
        return true;
    }
    // The next line, "" when none came.
    std::string Line(int timeoutMs = kPatienceMs, const char* file = __builtin_FILE(), int sourceLine = __builtin_LINE()) {
        std::string line;
        return ReadLine(&line, timeoutMs, file, sourceLine) ? line : std::string();
    }
    // Every line until the output ends (the program closes it or ends).
    std::vector<std::string> Rest(int timeoutMs = kPatienceMs, const char* file = __builtin_FILE(),
                                  int sourceLine = __builtin_LINE()) {
        const auto until = SteadyClock::now() + std::chrono::milliseconds(Bounded(timeoutMs));
        std::vector<std::string> lines;
        for (std::string l; ReadLine(&l, MsLeft(until), file, sourceLine);) lines.push_back(l);
        if (out_ >= 0) RanOut(timeoutMs, file, sourceLine);
        return lines;
    }

    // True once the program ended (its status is then kept for Wait()).
    bool Ended() {
        if (pid <= 0) return true;
        return Reap(WNOHANG);
    }
    // The exit code, or -1 when the program did not end in time (it is then killed) or died of a signal.
    int Wait(int timeoutMs = kPatienceMs, const char* file = __builtin_FILE(), int sourceLine = __builtin_LINE()) {
        if (pid > 0) {
            const auto until = SteadyClock::now() + std::chrono::milliseconds(Bounded(timeoutMs, 5000));
            while (!Reap(WNOHANG)) {
                const int left = MsLeft(until);
                if (left == 0) {
                    kill(pid, SIGKILL);
                    Reap(0);
                    exitCode_ = -1;
                    RanOut(timeoutMs, file, sourceLine);
                    break;
                }
                if (pidfd_ >= 0) {
                    pollfd p{pidfd_, POLLIN, 0};
                    poll(&p, 1, left);
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, 10)));
                }
            }
        }
        return exitCode_;
    }
    bool Signal(int signal) { return pid > 0 && kill(pid, signal) == 0; }
    // Whether the running program holds the file open (a device it writes, closed when it goes idle).
    bool HasOpen(const std::string& path) const {
        std::error_code error;
        const std::filesystem::path wanted = std::filesystem::weakly_canonical(path, error);
        const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            std::error_code ignored;
            if (std::filesystem::read_symlink(entry.path(), ignored) == wanted) return true;
        }
        return false;
    }
    // Whether the program died of a signal (a crash, or the kill of a wait that ran out).
    bool Signalled() const { return signalled_; }
    // The most resident memory the ended program had at once, in kB (its own, not its children's).
    long PeakKilobytes() const { return peakKilobytes_; }
    // The processor time it took, user and system, in ms, once it has ended (-1 before): unlike the time on
    // the clock, a machine busy with other work does not stretch it.
    long CpuMs() const { return cpuMs_; }

    std::string Errors() const {
        std::string text;
        if (std::FILE* f = std::fopen(errorFile.c_str(), "rb")) {
            char chunk[256];
            size_t n;
            while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
            std::fclose(f);
        }
        return text;
    }

private:
    bool Reap(int flags) {
        int status = 0;
        rusage usage{};
        const pid_t r = wait4(pid, &status, flags, &usage);
        if (r != pid) return false;
        cpuMs_ = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000L +
                 (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        signalled_ = WIFSIGNALED(status);
        peakKilobytes_ = usage.ru_maxrss;
        pid = -1;
        return true;
    }

    int pidfd_ = -1;
    int out_ = -1;
    int in_ = -1;
    std::string buffered_;
    int exitCode_ = -1;
    bool signalled_ = false;
    long peakKilobytes_ = 0;
    long cpuMs_ = -1;
};

}  // namespace tvx::testing
