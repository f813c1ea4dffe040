// The manual page, docs/tvxplayer.1, stays beside the program's own table of options: it describes every
// option `tvxplayer --help` lists and no other, gives the exit statuses --help gives in the same words, and
// groff formats it without a single warning.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/ProgramRig.h"

namespace {

const std::string kPage = std::string(TVX_SOURCE_DIR) + "/docs/tvxplayer.1";

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

// The program with these arguments, in a home of its own: what it wrote and how it ended.
Outcome RunProgram(const std::vector<std::string>& argv, const tvx::testing::PrivateHome& home) {
    tvx::testing::Program program;
    tvx::testing::Program::Options options;
    options.captureOutput = true;
    Outcome run;
    if (!program.Start(argv, home.EnvWith({"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=dummy"}), options)) return run;
    for (const std::string& line : program.Rest()) run.out += line + "\n";
    run.code = program.Wait();
    run.err = program.Errors();
    return run;
}

// The program's full path as the shell would find it, "" when no folder of PATH has it.
std::string OnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::string full = (folder.empty() ? "." : folder) + "/" + name;
        if (access(full.c_str(), X_OK) == 0) return full;
    }
    return "";
}

// The leading words of an option's form that are options themselves: "-h, --help", "--frames N" and
// "--synthetic-camera[=FORMATS]" give -h and --help, --frames, --synthetic-camera.
void AddOptionWords(const std::string& form, std::set<std::string>* out) {
    std::string word;
    for (size_t i = 0; i <= form.size(); ++i) {
        const char c = i < form.size() ? form[i] : ' ';
        if (c != ' ' && c != '\t' && c != ',' && c != '"' && c != '=' && c != '[' && c != ']') {
            word += c;
            continue;
        }
        if (word.empty()) continue;
        if (word[0] != '-') return;
        out->insert(word);
        word.clear();
    }
}

// The options of --help: each line that starts, after its indent, with '-'.
std::set<std::string> HelpOptions(const std::string& help) {
    std::set<std::string> options;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        const size_t first = line.find_first_not_of(' ');
        if (first == std::string::npos || first == 0 || line[first] != '-') continue;
        // The form ends where the description begins, two blanks on.
        AddOptionWords(line.substr(first, line.find("  ", first) - first), &options);
    }
    return options;
}

// The options the page describes: the tag line of each .TP entry of its OPTIONS section, with the
// macro, the escaped hyphens and the font changes taken away.
std::set<std::string> PageOptions(const std::string& page) {
    std::set<std::string> options;
    std::istringstream lines(page);
    bool inOptions = false, tagNext = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(".SH", 0) == 0) {
            inOptions = line.find("OPTIONS") != std::string::npos;
            continue;
        }
        if (!inOptions) continue;
        if (line.rfind(".TP", 0) == 0) {
            tagNext = true;
            continue;
        }
        if (!tagNext) continue;
        tagNext = false;
        if (line.rfind(".", 0) == 0) line = line.substr(std::min(line.find(' '), line.size()));
        std::string plain;
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                const char next = line[++i];
                if (next == '-') plain += '-';
                if (next == 'f' && i + 1 < line.size()) ++i;  // \fB, \fI, \fR, \fP
                continue;
            }
            plain += line[i];
        }
        AddOptionWords(plain, &options);
    }
    return options;
}

// The words of a page's text lines as groff sets them: font changes, escaped hyphens and "\&" taken away, a
// macro's arguments in one font joined by blanks, in alternating fonts (.BR, .IR...) joined without, lines
// joined by a blank unless one ends in "\c".
std::string PlainText(const std::vector<std::string>& lines) {
    std::string text;
    bool joinNext = true;
    for (const std::string& line : lines) {
        std::string piece;
        if (line.rfind(".", 0) == 0) {
            const size_t space = std::min(line.find(' '), line.size());
            const std::string macro = line.substr(1, space - 1);
            const bool alternating = macro.size() == 2 && macro != "SM";
            std::vector<std::string> args;
            std::string arg;
            bool quoted = false, inArg = false;
            for (size_t i = space; i < line.size(); ++i) {
                const char c = line[i];
                if (c == '"') {
                    quoted = !quoted;
                    inArg = true;
                } else if (c == ' ' && !quoted) {
                    if (inArg) args.push_back(arg);
                    arg.clear();
                    inArg = false;
                } else {
                    arg += c;
                    inArg = true;
                }
            }
            if (inArg) args.push_back(arg);
            for (size_t i = 0; i < args.size(); ++i) piece += (i > 0 && !alternating ? " " : "") + args[i];
        } else {
            piece = line;
        }
        std::string plain;
        bool joinAfter = false;
        for (size_t i = 0; i < piece.size(); ++i) {
            if (piece[i] != '\\' || i + 1 >= piece.size()) {
                plain += piece[i];
                continue;
            }
            const char next = piece[++i];
            if (next == '-') plain += '-';
            if (next == 'f' && i + 1 < piece.size()) ++i;  // \fB, \fI, \fR, \fP
            if (next == 'c' && i + 1 == piece.size()) joinAfter = true;
        }
        text += (text.empty() || joinNext ? "" : " ") + plain;
        joinNext = joinAfter;
    }
    return text;
}

// The page's EXIT STATUS section: each .TP entry's status and its text.
std::map<std::string, std::string> PageExitStatuses(const std::string& page) {
    std::map<std::string, std::vector<std::string>> entries;
    std::istringstream lines(page);
    bool inSection = false;
    std::string status;
    bool tagNext = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(".SH", 0) == 0) {
            inSection = line.find("EXIT STATUS") != std::string::npos;
            status.clear();
            continue;
        }
        if (!inSection) continue;
        if (line.rfind(".TP", 0) == 0) {
            tagNext = true;
            continue;
        }
        if (tagNext) {
            tagNext = false;
            status = PlainText({line});
            continue;
        }
        if (!status.empty()) entries[status].push_back(line);
    }
    std::map<std::string, std::string> statuses;
    for (const auto& [code, text] : entries) statuses[code] = PlainText(text);
    return statuses;
}

// The exit statuses --help lists after its "Exit status:" line: "  N  text", the text going on in lines
// indented further.
std::map<std::string, std::string> HelpExitStatuses(const std::string& help) {
    std::map<std::string, std::string> statuses;
    std::istringstream lines(help);
    bool inSection = false;
    std::string status;
    for (std::string line; std::getline(lines, line);) {
        if (line == "Exit status:") {
            inSection = true;
            continue;
        }
        if (!inSection) continue;
        const size_t first = line.find_first_not_of(' ');
        if (first == 2 && line.size() > 5 && line.compare(3, 2, "  ") == 0) {
            status = line.substr(2, 1);
            statuses[status] = line.substr(5);
        } else if (first != std::string::npos && first > 2 && !status.empty()) {
            statuses[status] += " " + line.substr(first);
        } else {
            status.clear();
        }
    }
    return statuses;
}

std::string Listed(const std::set<std::string>& options) {
    std::string text;
    for (const std::string& o : options) text += " " + o;
    return text;
}

TEST(ManualPage, DescribesTheOptionsThatHelpLists) {
    tvx::testing::PrivateHome home("tvx-manual");
    ASSERT_TRUE(home.Valid());
    const Outcome help = RunProgram({TVXPLAYER_PATH, "--help"}, home);
    ASSERT_EQ(help.code, 0) << help.err;
    const std::set<std::string> helpOptions = HelpOptions(help.out);
    // The reading of the help itself: its first and last options, and the end of the options.
    ASSERT_TRUE(helpOptions.count("-h") && helpOptions.count("--help") && helpOptions.count("--verify-package") &&
                helpOptions.count("--"))
        << "read from --help:" << Listed(helpOptions) << "\n" << help.out;

    std::ifstream file(kPage);
    ASSERT_TRUE(file) << kPage;
    std::stringstream page;
    page << file.rdbuf();
    const std::set<std::string> pageOptions = PageOptions(page.str());
    for (const std::string& o : helpOptions)
        EXPECT_TRUE(pageOptions.count(o)) << o << " is listed by --help but not described by " << kPage;
    for (const std::string& o : pageOptions)
        EXPECT_TRUE(helpOptions.count(o)) << o << " is described by " << kPage << " but not listed by --help";
}

// The exit statuses: --help gives each that the page gives, in the same words.
TEST(ManualPage, GivesTheExitStatusesThatHelpGives) {
    tvx::testing::PrivateHome home("tvx-manual");
    ASSERT_TRUE(home.Valid());
    const Outcome help = RunProgram({TVXPLAYER_PATH, "--help"}, home);
    ASSERT_EQ(help.code, 0) << help.err;
    std::ifstream file(kPage);
    ASSERT_TRUE(file) << kPage;
    std::stringstream page;
    page << file.rdbuf();
    const std::map<std::string, std::string> pageStatuses = PageExitStatuses(page.str());
    // The reading of the page itself: the three statuses, each in a sentence.
    ASSERT_EQ(pageStatuses.size(), 3u);
    for (const auto& [code, text] : pageStatuses) ASSERT_EQ(text.back(), '.') << code << ": " << text;
    const std::map<std::string, std::string> helpStatuses = HelpExitStatuses(help.out);
    for (const auto& [code, text] : pageStatuses) {
        const auto given = helpStatuses.find(code);
        ASSERT_NE(given, helpStatuses.end()) << "--help gives no line for exit status " << code << ":\n"
                                             << help.out;
        EXPECT_EQ(given->second, text) << "exit status " << code;
    }
    EXPECT_EQ(helpStatuses.size(), pageStatuses.size()) << help.out;
}

TEST(ManualPage, FormatsWithoutWarnings) {
    tvx::testing::PrivateHome home("tvx-manual");
    ASSERT_TRUE(home.Valid());
    const std::string groff = OnPath("groff");
    ASSERT_FALSE(groff.empty()) << "groff is not installed (scripts/install-deps installs it)";
    // Every warning groff knows, the page formatted and the output dropped: what it says is a fault.
    const Outcome lint = RunProgram({groff, "-ww", "-man", "-z", kPage}, home);
    EXPECT_EQ(lint.code, 0) << lint.err;
    EXPECT_EQ(lint.err, "");
    EXPECT_EQ(lint.out, "");
}

}  // namespace
