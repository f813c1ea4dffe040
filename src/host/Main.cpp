// Entry of the standalone player: checks the movie named on the command line, then plays it in a window
// (or, with --summary, prints its header and exits). With no movie the program plays the movie appended to
// its own file, when it is a projector, or opens an empty window.
#include <getopt.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/CommandLineMovie.h"
#include "host/MovieCheck.h"
#include "host/PlatformContext.h"
#include "host/ProductPackage.h"
#include "host/StandaloneApp.h"
#include "core/MemoryHeap.h"
#include "core/PageHeap.h"
#include "sys/CaptureDevices.h"
#include "sys/DesktopAssociations.h"
#include "sys/DialogChannel.h"
#include "sys/FileSystem.h"
#include "sys/ProcessSignals.h"
#include "sys/StandardDescriptors.h"
#include "sys/SystemInfo.h"
#include "sys/TempFileWriter.h"
#include "sys/VirtualMemory.h"

namespace {

// The check before the window (see host/MovieCheck.h): 0 when the movie is usable (the summary printed
// when asked), else 1 after one line on stderr.
int CheckMovie(const char* path, const tvx::CommandLineMovie& named, bool printSummary) {
    tvx::MovieBytes bytes;
    bytes.path = named.path;
    bytes.url = named.url;
    // The window's player takes what the check inflated, rather than inflating the file again.
    bytes.handOver = !printSummary;
    std::string summary;
    const std::string why = tvx::CheckMovieBytes(bytes, printSummary ? &summary : nullptr);
    if (!why.empty()) {
        std::fprintf(stderr, "tvxplayer: %s: %s\n", path, why.c_str());
        return 1;
    }
    if (printSummary) std::printf("%s: %s\n", path, summary.c_str());
    return 0;
}

// ---- the command line ----

enum class OptionId { kHelp, kVersion, kSummary, kHeadless, kMute, kTrace, kFrames, kPrintTo, kSyntheticCamera,
                      kVerifyPackage };
enum class ValueKind {
    kNone,      // --name
    kRequired,  // --name VALUE or --name=VALUE
    kAttached,  // --name or --name=VALUE: a value only after '='
};

struct OptionSpec {
    OptionId id;
    const char* name;
    char letter;  // the short form, 0 for none
    ValueKind value;
    const char* valueName;
    const char* help;
};

// Every option, in the order --help lists them: the parser and the help read this one table, so that no
// option goes unexplained.
constexpr OptionSpec kOptions[] = {
    {OptionId::kHelp, "help", 'h', ValueKind::kNone, "", "show this help and exit"},
    {OptionId::kVersion, "version", 'V', ValueKind::kNone, "", "print the program's name and version and exit"},
    {OptionId::kSummary, "summary", 0, ValueKind::kNone, "", "print the movie's header in one line and exit"},
    {OptionId::kHeadless, "headless", 0, ValueKind::kNone, "", "play without a screen, and so without dialogs"},
    {OptionId::kMute, "mute", 0, ValueKind::kNone, "", "play without sound"},
    {OptionId::kTrace, "trace", 0, ValueKind::kNone, "", "write the movie's trace() lines to standard output"},
    {OptionId::kFrames, "frames", 0, ValueKind::kRequired, "N", "quit after N frames (N from 1), as a movie's quit does"},
    {OptionId::kPrintTo, "print-to", 0, ValueKind::kRequired, "FILE",
     "write print jobs to FILE as a PDF document, with no print dialog"},
    {OptionId::kSyntheticCamera, "synthetic-camera", 0, ValueKind::kAttached, "[=FORMATS]",
     "add the player's own camera (FORMATS: WxH@FPS,...; else 160x120@15,320x240@30,640x480@30)"},
    {OptionId::kVerifyPackage, "verify-package", 0, ValueKind::kRequired, "FILE",
     "check a signed product package, print its outcome code and exit"},
};

// The exit statuses --help lists, in the words of the manual page's EXIT STATUS.
struct ExitStatus {
    char code;
    const char* meaning;
};
constexpr ExitStatus kExitStatuses[] = {
    {'0',
     "The window was closed or the movie quit, or SIGTERM, SIGINT or SIGHUP ended the program after what "
     "the movies stored was written; or --help, --version, --summary or --verify-package answered."},
    {'1',
     "The movie or the print file cannot be used (a movie found damaged as it plays included), no display "
     "can be opened, the connection to the display "
     "was lost, or the address space is too small for the program's memory (ulimit -v)."},
    {'2',
     "The command line cannot be followed: an unknown or ambiguous option, a missing or bad value, two "
     "movies, or --summary without a movie file to read (a URL, or no movie named to a program that "
     "carries none)."},
};

void PrintHelp() {
    std::string table;
    size_t width = 2;  // "--"
    for (const OptionSpec& o : kOptions) {
        const size_t used = 2 + std::strlen(o.name) + (o.value == ValueKind::kRequired ? 1 : 0) + std::strlen(o.valueName);
        width = std::max(width, used);
    }
    auto row = [&](char letter, const std::string& form, const char* help) {
        table += letter != 0 ? std::string("  -") + letter + ", " : std::string(6, ' ');
        table += form + std::string(width - form.size() + 2, ' ') + help + "\n";
    };
    for (const OptionSpec& o : kOptions) {
        std::string form = std::string("--") + o.name;
        if (o.value == ValueKind::kRequired) form += std::string(" ") + o.valueName;
        if (o.value == ValueKind::kAttached) form += o.valueName;
        row(o.letter, form, o.help);
    }
    row(0, "--", "end the options: what follows is the movie, whatever its name");
    std::string statuses;
    for (const ExitStatus& s : kExitStatuses) {
        // Each status's words, wrapped at 80 columns under their first line's.
        std::string line = std::string("  ") + s.code + "  ";
        for (const char* word = s.meaning; *word;) {
            const size_t length = std::strcspn(word, " ");
            if (line.size() > 5 && line.size() + 1 + length > 80) {
                statuses += line + "\n";
                line = std::string(5, ' ');
            } else if (line.size() > 5) {
                line += ' ';
            }
            line.append(word, length);
            word += length;
            while (*word == ' ') ++word;
        }
        statuses += line + "\n";
    }
    std::printf(
        "Usage: tvxplayer [OPTION]... [MOVIE]\n"
        "Play a TVX movie (or an image, an MP3 sound or a TVV video), named by its path or URL.\n"
        "With no MOVIE a projector plays the movie it carries; the player opens an empty window.\n"
        "\n%s\n"
        "Exit status:\n%s",
        table.c_str(), statuses.c_str());
}

void PrintVersion() {
    std::printf("tvxplayer (Brambletun Tavro Player) %s\n", tvx::PlayerVersionNumber().c_str());
}

// A command line that cannot be followed: what is wrong in one line, where to read more, exit code 2.
int CommandLineError(const std::string& what) {
    std::fprintf(stderr, "tvxplayer: %s\nTry 'tvxplayer --help' for more information.\n", what.c_str());
    return 2;
}

std::string Quoted(const char* text) { return std::string("'") + text + "'"; }

// A whole number from 1 to the largest frame count, written in decimal digits only.
bool ParseFrameCount(const char* text, int32_t* out) {
    if (*text == 0) return false;
    int64_t n = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        n = n * 10 + (*p - '0');
        if (n > INT32_MAX) return false;
    }
    if (n < 1) return false;
    *out = static_cast<int32_t>(n);
    return true;
}

struct CommandLine {
    const char* path = nullptr;
    bool summary = false;
    bool headless = false;
    bool mute = false;
    bool trace = false;
    int32_t frames = 0;
    const char* printFile = nullptr;
    const char* verifyPackage = nullptr;
};

// getopt_long's code of an option: its letter, else a number past every character.
int OptionCode(const OptionSpec& o) { return o.letter != 0 ? o.letter : 256 + int(&o - kOptions); }

const OptionSpec* OptionOfCode(int code) {
    for (const OptionSpec& o : kOptions)
        if (OptionCode(o) == code) return &o;
    return nullptr;
}

// The options whose long names begin with what was given ("--na" or "--na=value"), as getopt_long finds
// them: listed when the name is ambiguous.
std::string OptionsBeginningWith(const char* given) {
    const char* name = given + 2;
    const size_t length = std::strcspn(name, "=");
    std::string list;
    for (const OptionSpec& o : kOptions)
        if (std::strncmp(o.name, name, length) == 0) list += (list.empty() ? "'--" : ", '--") + std::string(o.name) + "'";
    return list;
}

// Reads the arguments with the C library's getopt_long, as GNU programs do: options anywhere before "--",
// "--name=value" beside "--name value", a long name cut short while it stays unambiguous, "-h" and "-V"
// bundled. -1 when the program goes on with *line, else the exit code (help and version printed, or the
// fault told).
int ParseCommandLine(int argc, char** argv, CommandLine* line) {
    std::vector<option> longOptions;
    for (const OptionSpec& o : kOptions) {
        const int has = o.value == ValueKind::kNone ? no_argument
                        : o.value == ValueKind::kRequired ? required_argument : optional_argument;
        longOptions.push_back({o.name, has, nullptr, OptionCode(o)});
    }
    longOptions.push_back({nullptr, 0, nullptr, 0});
    std::string shortOptions = "-:";  // every argument in its order; a missing value reported as ':'
    for (const OptionSpec& o : kOptions)
        if (o.letter != 0) shortOptions += o.letter;
    auto movie = [&](const char* arg) {
        if (line->path != nullptr)
            return CommandLineError("only one movie may be given: " + Quoted(line->path) + ", then " + Quoted(arg));
        line->path = arg;
        return -1;
    };
    opterr = 0;
    optind = 0;  // a fresh scan
    // Which argument each letter of a bundle ("-hV") came from, to name an unknown one as it was written.
    int letterArg = 0, letterCount = 0;
    for (;;) {
        const int at = optind == 0 ? 1 : optind;
        const int code = getopt_long(argc, argv, shortOptions.c_str(), longOptions.data(), nullptr);
        if (code == -1) break;
        if (code == 1) {
            // "-" alone names a file, as the movie.
            if (int fault = movie(optarg); fault >= 0) return fault;
            continue;
        }
        const bool longForm = at < argc && argv[at][0] == '-' && argv[at][1] == '-';
        if (!longForm) {
            letterCount = at == letterArg ? letterCount + 1 : 1;
            letterArg = at;
        }
        if (code == '?' && optopt == 0) {
            // A long name no option has, or that begins more than one.
            const char* given = argv[optind - 1];
            const std::string candidates = OptionsBeginningWith(given);
            if (candidates.find(',') != std::string::npos)
                return CommandLineError("option " + Quoted(given) + " is ambiguous: it may be " + candidates);
            const char* name = given + 2;
            const size_t length = std::strcspn(name, "=");
            // The program's own arguments (a dialog's child, the install step) stand alone in their place.
            for (const char* internal : {"dialog", "install-desktop-files"})
                if (std::strlen(internal) == length && std::strncmp(internal, name, length) == 0)
                    return CommandLineError("option " + Quoted(given) + " is the program's own, given only by the "
                                            "player itself or its install step, and alone");
            return CommandLineError("unknown option " + Quoted(given));
        }
        const OptionSpec* option = OptionOfCode(code == '?' || code == ':' ? optopt : code);
        if (option == nullptr) {
            // A letter no option has: the whole argument when it begins with it (a movie named with a leading
            // '-', most likely), else the letter within it.
            const char* arg = argv[letterArg];
            if (letterCount == 1)
                return CommandLineError("unknown option " + Quoted(arg) +
                                        " (a movie whose name begins with '-' goes after '--')");
            const char letter[3] = {'-', char(optopt), 0};
            return CommandLineError("unknown option " + Quoted(letter) + " in " + Quoted(arg));
        }
        const std::string given = std::string("--") + option->name;
        if (code == '?') {
            // A value given to an option that takes none.
            const char* arg = argv[optind - 1];
            const char* equals = std::strchr(arg, '=');
            return CommandLineError("option " + Quoted(given.c_str()) + " takes no value, but was given " +
                                    Quoted(equals != nullptr ? equals + 1 : ""));
        }
        if (code == ':')
            return CommandLineError("option " + Quoted(given.c_str()) + " needs a value (" + option->valueName +
                                    "), and none was given");
        const char* value = optarg;
        auto invalid = [&](const char* expected) {
            return CommandLineError("invalid value " + Quoted(value) + " for option " + Quoted(given.c_str()) + ": " +
                                    expected);
        };
        switch (option->id) {
            case OptionId::kHelp:
                PrintHelp();
                return 0;
            case OptionId::kVersion:
                PrintVersion();
                return 0;
            case OptionId::kSummary:
                line->summary = true;
                break;
            case OptionId::kHeadless:
                line->headless = true;
                break;
            case OptionId::kMute:
                line->mute = true;
                break;
            case OptionId::kTrace:
                line->trace = true;
                break;
            case OptionId::kFrames:
                if (!ParseFrameCount(value, &line->frames))
                    return invalid("a whole number of frames from 1 to 2147483647 is expected");
                break;
            case OptionId::kPrintTo:
                if (*value == 0) return invalid("a file name is expected");
                line->printFile = value;
                break;
            case OptionId::kSyntheticCamera:
                if (!tvx::EnableSyntheticCamera(value))
                    return invalid("formats are WIDTHxHEIGHT@FPS, separated by commas");
                break;
            case OptionId::kVerifyPackage:
                if (*value == 0) return invalid("a file name is expected");
                line->verifyPackage = value;
                break;
        }
    }
    // After "--": movies only, whatever their names.
    for (int i = optind; i < argc; ++i)
        if (int fault = movie(argv[i]); fault >= 0) return fault;
    if (line->verifyPackage != nullptr && line->path != nullptr)
        return CommandLineError("option '--verify-package' checks a package, not a movie, but was given " +
                                Quoted(line->path) + " too");
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything opens a file or a connection: none may take the number of a closed standard stream.
    tvx::OpenStandardDescriptors();
    // Started again by itself to show one dialog: nothing else of the player runs in that process.
    if (argc == 2 && std::strcmp(argv[1], "--dialog") == 0) tvx::RunDialogChild(argv[0]);
    // A closed output or a full quota fails a write rather than ending the program unsaved.
    tvx::IgnoreWriteSignals();
    // The child is this very file, started under the name the system knows it by (a projector's own name).
    char self[4096];
    const char* name = tvx::GetExecutablePath(self, sizeof self) ? std::strrchr(self, '/') : nullptr;
    tvx::SetDialogProgram("/proc/self/exe", name != nullptr ? name + 1 : "tvxplayer");
    // Used by the install step (cmake --install): the desktop files of a system-wide install.
    if (argc >= 2 && std::strcmp(argv[1], "--install-desktop-files") == 0) {
        if (argc < 4 || argc > 5 || (argc == 5 && std::strcmp(argv[4], "--no-update") != 0))
            return CommandLineError("option '--install-desktop-files' needs a data folder and the installed program "
                                    "(and --no-update, or nothing, after them)");
        if (tvx::InstallDesktopFiles(argv[2], argv[3], argc == 4)) return 0;
        std::fprintf(stderr, "tvxplayer: could not write the desktop files under %s\n", argv[2]);
        return 1;
    }
    CommandLine line;
    if (int code = ParseCommandLine(argc, argv, &line); code >= 0) return code;
    // For administrators: the outcome code of a signed product package, nothing written but the log.
    if (line.verifyPackage != nullptr) {
        std::printf("%d\n", int(tvx::VerifyProductPackageFile(line.verifyPackage, tvx::GetPlatformContext().admin)));
        return 0;
    }
    // The heaps reserve their address space as the program starts: under a limit too small for them
    // (ulimit -v) no movie could run, and the person is told rather than shown nothing.
    if (!tvx::ProcessMemoryHeap()->IsValid()) {
        std::fprintf(stderr, "tvxplayer: %s\n",
                     tvx::DescribeRefusedReservation(tvx::PageHeap::StartingReservation()).c_str());
        return 1;
    }
    const char* path = line.path;
    // The print file is named as any file on the command line is: a relative name lies in the working
    // folder (a destination without a leading slash would name a print queue).
    std::string printPath;
    const char* printFile = line.printFile;
    if (printFile && printFile[0] != '/') {
        std::string workingFolder;
        if (!tvx::GetWorkingFolder(&workingFolder) || workingFolder.empty()) {
            std::fprintf(stderr, "tvxplayer: %s: the working folder is not known\n", printFile);
            return 2;
        }
        printPath = workingFolder + (workingFolder.back() == '/' ? "" : "/") + printFile;
        printFile = printPath.c_str();
    }
    // A print file that cannot be written is told now, not after the movie has played up to its print.
    if (printFile && !line.summary) {
        std::string why;
        if (!tvx::CheckPrintFile(printFile, &why)) {
            std::fprintf(stderr, "tvxplayer: cannot print to %s: %s\n", printFile, why.c_str());
            return 1;
        }
    }
    // A reader waiting on a FIFO print file is let go however the program ends without a document for it:
    // the player's own ending does so, and a refusal before it here.
    struct ReleasedReader {
        const char* path;
        ~ReleasedReader() {
            if (path != nullptr) tvx::ReleaseNamedReader(path);
        }
    } refusal{printFile};
    // An unusable movie is refused before any window opens; a movie on the network is checked as it loads.
    tvx::CommandLineMovie named;
    if (path) {
        std::string workingFolder, why;
        if (!tvx::GetWorkingFolder(&workingFolder)) workingFolder.clear();
        if (!tvx::ResolveCommandLineMovie(path, workingFolder, &named, &why)) {
            std::fprintf(stderr, "tvxplayer: %s: %s\n", path, why.c_str());
            return 1;
        }
    }
    if (named.network && line.summary) {
        std::fprintf(stderr, "tvxplayer: %s: --summary reads files only\n", path);
        return 2;
    }
    if (path && !named.network) {
        int checked = CheckMovie(path, named, line.summary);
        if (checked != 0 || line.summary) return checked;
    }
    char executable[4096];
    bool haveExecutable = tvx::GetExecutablePath(executable, sizeof executable);
    // Without a movie named, a projector plays its own (or summarises it): refused, as a movie named is,
    // before any window.
    bool projector = false;
    if (!path && haveExecutable) {
        std::string summary;
        const std::string why =
            tvx::CheckProjectorMovie(executable, &projector, line.summary ? &summary : nullptr);
        if (!why.empty()) {
            std::fprintf(stderr, "tvxplayer: %s: %s\n", executable, why.c_str());
            return 1;
        }
        if (projector && line.summary) {
            std::printf("%s: %s\n", executable, summary.c_str());
            return 0;
        }
    }
    if (line.summary && !projector) return CommandLineError("option '--summary' needs a movie to read");
    refusal.path = nullptr;
    return tvx::RunStandalone(path ? named.url.c_str() : nullptr, haveExecutable ? executable : nullptr,
                              line.headless, line.mute, line.trace, line.frames, printFile, path);
}
