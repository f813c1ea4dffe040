// The desktop dialogs: the request and answer texts between the player and its dialog child, the titles
// of the choosers, the test aids (answers file, request log), and the real GTK dialogs under the test's
// own X server, driven by xdotool as a person would.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <X11/keysym.h>

#include "WindowRig.h"
#include "host/DesktopDialogs.h"
#include "host/PlatformPlayer.h"
#include "net/ParsedUrl.h"
#include "net/SecurityManager.h"
#include "script/ScriptValue.h"
#include "sys/DialogChannel.h"
#include "text/DialogTextMeasure.h"

namespace tvx {
namespace {

using windowrig::XServer;
using testing::WaitUntil;

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream s(text);
    for (std::string l; std::getline(s, l);) lines.push_back(l);
    return lines;
}

// ---- the texts between player and child ----

TEST(DialogWire, RequestRoundTripKeepsEveryField) {
    DialogRequest r;
    r.kind = DialogKind::kPrint;
    r.title = "T\xC3\xBC tel \"q\"";
    r.parentWindow = 0x1234567890ull;
    r.folder = "/tmp/a b";
    r.name = "n\nm";
    r.filters = {{"Images", "*.jpg;*.png", false}, {"Programs", "", true}};
    r.multiple = true;
    r.texts = {"one", "", "three"};
    r.firstPage = 2;
    r.lastPage = 9;
    r.icon = "/i.png";
    const std::string bytes = r.Encode();
    DialogRequest back;
    ASSERT_TRUE(back.Decode(bytes.data(), bytes.size()));
    EXPECT_EQ(back.kind, r.kind);
    EXPECT_EQ(back.title, r.title);
    EXPECT_EQ(back.parentWindow, r.parentWindow);
    EXPECT_EQ(back.folder, r.folder);
    EXPECT_EQ(back.name, r.name);
    ASSERT_EQ(back.filters.size(), 2u);
    EXPECT_EQ(back.filters[0].patterns, "*.jpg;*.png");
    EXPECT_TRUE(back.filters[1].executables);
    EXPECT_TRUE(back.multiple);
    EXPECT_EQ(back.texts, r.texts);
    EXPECT_EQ(back.firstPage, 2);
    EXPECT_EQ(back.lastPage, 9);
    EXPECT_EQ(back.icon, "/i.png");
    // Cut short, an unknown key, or patterns before any filter: refused.
    EXPECT_FALSE(back.Decode(bytes.data(), bytes.size() - 1));
    const std::string unknown = std::string("kind\0open\0colour\0red\0", 22);
    EXPECT_FALSE(back.Decode(unknown.data(), unknown.size()));
    const std::string orphan = std::string("kind\0open\0patterns\0*.x\0", 24);
    EXPECT_FALSE(back.Decode(orphan.data(), orphan.size()));
}

TEST(DialogWire, AnswersReadBackAndAnythingElseIsACancel) {
    DialogAnswer paths;
    paths.kind = DialogAnswer::kPaths;
    paths.paths = {"/a/x y", "/a/\xC3\xBC\nz"};
    DialogAnswer print;
    print.kind = DialogAnswer::kPrint;
    print.destination = "Office";
    print.firstPage = 2;
    print.lastPage = 3;
    print.copies = 4;
    print.paperWidth = 612;
    print.paperHeight = 792;
    print.landscape = true;
    for (const DialogAnswer& a : {paths, print}) {
        const std::string bytes = a.Encode();
        DialogAnswer back;
        back.Decode(bytes.data(), bytes.size());
        EXPECT_EQ(back.kind, a.kind);
        EXPECT_EQ(back.paths, a.paths);
        EXPECT_EQ(back.destination, a.destination);
        EXPECT_EQ(back.copies, a.copies);
        EXPECT_EQ(back.lastPage, a.lastPage);
        EXPECT_DOUBLE_EQ(back.paperWidth, a.paperWidth);
        EXPECT_EQ(back.landscape, a.landscape);
    }
    struct Case {
        std::string bytes;
        DialogAnswer::Kind kind;
    } cases[] = {
        {std::string("B\0" "2\0", 4), DialogAnswer::kButton},
        {std::string("T\0http://h/\0", 12), DialogAnswer::kText},
        {"", DialogAnswer::kCancelled},
        {std::string("P\0", 2), DialogAnswer::kCancelled},                   // no path
        {std::string("P\0relative\0", 11), DialogAnswer::kCancelled},        // not a full path
        {std::string("P\0/a", 4), DialogAnswer::kCancelled},                 // cut short
        {std::string("B\0x\0", 4), DialogAnswer::kCancelled},
        {std::string("R\0q\0" "5\0" "2\0" "1\0" "100\0" "100\0" "0\0", 20), DialogAnswer::kCancelled},  // 5-2
        {std::string("Z\0", 2), DialogAnswer::kCancelled},
    };
    for (const Case& c : cases) {
        DialogAnswer a;
        a.Decode(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(a.kind, c.kind) << ::testing::PrintToString(c.bytes);
    }
    // Above the cap, even a well-formed answer is refused.
    std::string huge = std::string("P\0/", 3) + std::string(kMaxDialogAnswer, 'a') + std::string(1, '\0');
    DialogAnswer a;
    a.Decode(huge.data(), huge.size());
    EXPECT_EQ(a.kind, DialogAnswer::kCancelled);
}

TEST(DialogWire, AnswerFileLines) {
    struct Case {
        const char* line;
        DialogAnswer::Kind kind;
        std::vector<std::string> paths;
        int32_t button, first, last, copies;
        const char* text;
    } cases[] = {
        {"choose /a b/c\t/d", DialogAnswer::kPaths, {"/a b/c", "/d"}, 0, 0, 0, 1, ""},
        {"cancel", DialogAnswer::kCancelled, {}, 0, 0, 0, 1, ""},
        {"button 2", DialogAnswer::kButton, {}, 2, 0, 0, 1, ""},
        {"text http://x/ y", DialogAnswer::kText, {}, 0, 0, 0, 1, "http://x/ y"},
        {"print Office pages 2-4 copies 3", DialogAnswer::kPrint, {}, 0, 2, 4, 3, ""},
        {"print /tmp/o.pdf", DialogAnswer::kPrint, {}, 0, 0, 0, 1, ""},
        {"print Office pages 4-2", DialogAnswer::kCancelled, {}, 0, 0, 0, 1, ""},
        {"print Office copies", DialogAnswer::kPrint, {}, 0, 0, 0, 1, ""},
        {"button two", DialogAnswer::kCancelled, {}, 0, 0, 0, 1, ""},
        {"", DialogAnswer::kCancelled, {}, 0, 0, 0, 1, ""},
    };
    for (const Case& c : cases) {
        DialogAnswer a;
        a.FromAnswerLine(c.line);
        EXPECT_EQ(a.kind, c.kind) << c.line;
        EXPECT_EQ(a.paths, c.paths) << c.line;
        EXPECT_EQ(a.button, c.button) << c.line;
        EXPECT_EQ(a.firstPage, c.first) << c.line;
        EXPECT_EQ(a.lastPage, c.last) << c.line;
        EXPECT_EQ(a.copies, c.copies) << c.line;
        EXPECT_EQ(a.text, c.text) << c.line;
    }
}

// ---- titles ----

// Every character as wide as the next: widths are counted by hand.
class FixedMeasure : public TextMeasurer {
public:
    int32_t AverageCharWidth() override { return 6; }
    int32_t TextWidth(const char* utf8) override {
        int32_t n = 0;
        for (uint32_t code; int32_t step = NextUtf8CodePoint(utf8, &code); utf8 += step) ++n;
        return 6 * n;
    }
};

TEST(DialogTitles, WordOrderOfTheLanguageAndLongDomains) {
    FixedMeasure fixed;
    struct Case {
        const char* language;
        const char* want;
    } cases[] = {
        {"en", "Select file to upload by www.example.com"},
        {nullptr, "Select file to upload by www.example.com"},
        {"ja", "www.example.com Select file to upload by"},
        {"ko", "www.example.comSelect file to upload by"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileDialogTitle("Select file to upload by ", "www.example.com", c.language, &fixed, 2000), c.want);

    // 200 characters of domain: shortened from the front at dots, the registrable end kept, within the room.
    std::string domain;
    while (domain.size() < 188) domain += "abcdefghi.";
    domain += "example.com";
    DialogTextMeasure measure;
    const int32_t room = FileDialogTitleRoom();
    for (TextMeasurer* m : {static_cast<TextMeasurer*>(&fixed), static_cast<TextMeasurer*>(&measure)}) {
        const std::string title = FileDialogTitle("Select file to upload by ", domain.c_str(), "en", m, room);
        ASSERT_EQ(title.rfind("Select file to upload by ...", 0), 0u) << title;
        EXPECT_EQ(title.substr(title.size() - 12), ".example.com") << title;
        EXPECT_LT(title.size(), domain.size());
        EXPECT_LE(m->TextWidth(title.c_str()), room) << title;
        // Whole parts only: what follows the ellipsis starts at a dot's next part.
        const std::string kept = title.substr(std::string("Select file to upload by ...").size());
        EXPECT_EQ(domain.compare(domain.size() - kept.size(), kept.size(), kept), 0) << kept;
        EXPECT_EQ(domain[domain.size() - kept.size() - 1], '.') << kept;
    }
}

// ---- the player's choosers through the answers file and the request log ----

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (had_) {
            setenv(name_, old_.c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

class DialogPlayer : public PlatformPlayer {
public:
    uint64_t parent = 0;
    uint64_t DialogParentWindow() override { return parent; }
};

class AnsweredDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.Valid());
        answers_ = home_.path + "/answers";
        log_ = home_.path + "/log";
    }
    SecurityContext* Context(const char* url) {
        ParsedUrl parsed;
        parsed.SetText(url);
        return player_.securityManager.ContextForUrlAndType(parsed, 8, 1);
    }
    testing::PrivateHome home_{"tvx-dialogs"};
    std::string answers_, log_;
    DialogPlayer player_;
};

TEST_F(AnsweredDialogs, ChoosersTakeTheirAnswersInTurnAndLogTheirRequests) {
    WriteText(answers_, "choose /d/a b.txt\t/d/\xC3\xBC.bin\t/d/c\nchoose /e/one\ncancel\nchoose /f/saved.zip\n");
    ScopedEnv a("TVXPLAYER_DIALOG_ANSWERS", answers_), l("TVXPLAYER_DIALOG_LOG", log_), lang("LC_ALL", "en_US.UTF-8");
    SetDialogsHeadless(false);
    SecurityContext* web = Context("http://www.example.com/movie.tvx");
    ASSERT_NE(web, nullptr);

    std::vector<DialogFilter> filters = {{"Images (*.jpg)", "*.jpg;*.JPEG", false}, {"Text", "*.txt", false}};
    ASSERT_TRUE(player_.RunFileDialog(2, true, web, &filters, nullptr));
    ASSERT_TRUE(player_.OpenFilesDialog());
    std::vector<std::string> files;
    player_.CollectSelectedFiles(&files);
    EXPECT_EQ(files, (std::vector<std::string>{"/d/a b.txt", "/d/\xC3\xBC.bin", "/d/c"})) << "in the chooser's order";
    player_.CollectSelectedFiles(&files);
    EXPECT_TRUE(files.empty()) << "collected once";

    // A folder as the initial path opens in it with no name; the movie gave no filters: "All Files".
    ASSERT_TRUE(player_.RunFileDialog(2, false, web, nullptr, home_.path.c_str()));
    EXPECT_TRUE(player_.OpenFilesDialog());
    player_.CollectSelectedFiles(&files);
    EXPECT_EQ(files, std::vector<std::string>{"/e/one"});
    // A file as the initial path: its folder and its name.
    ASSERT_TRUE(player_.RunFileDialog(2, false, web, nullptr, "/no/such/x.txt"));
    EXPECT_FALSE(player_.OpenFilesDialog()) << "cancel";

    player_.BrowseForOpenFiles(web, "report.zip");
    ASSERT_TRUE(player_.BrowseForSaveFile());
    EXPECT_EQ(player_.TakeDialogFileNames(), "/f/saved.zip");
    EXPECT_EQ(player_.TakeDialogFileNames(), "");
    // The file is used up: every later dialog is a cancel.
    player_.BrowseForOpenFiles(web, "again.zip");
    EXPECT_FALSE(player_.BrowseForSaveFile());

    const std::vector<std::string> lines = Lines(ReadText(log_));
    ASSERT_EQ(lines.size(), 5u);
    // No initial path and no movie: the working folder.
    const std::string working = std::filesystem::current_path().string();
    EXPECT_EQ(lines[0],
              "{\"kind\":\"open\",\"title\":\"Select file(s) to upload by www.example.com\",\"filters\":[[\"Images "
              "(*.jpg)\",\"*.jpg;*.JPEG\"],[\"Text\",\"*.txt\"]],\"name\":\"\",\"folder\":\"" + working + "\",\"multiple\":true}");
    EXPECT_EQ(lines[1], "{\"kind\":\"open\",\"title\":\"Select file to upload by www.example.com\",\"filters\":[[\"All "
                        "Files (*.*)\",\"*.*\"]],\"name\":\"\",\"folder\":\"" + home_.path + "\",\"multiple\":false}");
    EXPECT_NE(lines[2].find("\"name\":\"x.txt\",\"folder\":\"/no/such\""), std::string::npos) << lines[2];
    EXPECT_EQ(lines[3], "{\"kind\":\"save\",\"title\":\"Select location for download by www.example.com\",\"filters\":"
                        "[[\"All Files (*.*)\",\"*.*\"]],\"name\":\"report.zip\",\"folder\":\"" + working +
                            "\",\"multiple\":false}");
}

TEST_F(AnsweredDialogs, TitlesFollowTheUsersLanguage) {
    WriteText(answers_, "");
    ScopedEnv a("TVXPLAYER_DIALOG_ANSWERS", answers_), l("TVXPLAYER_DIALOG_LOG", log_);
    SecurityContext* web = Context("http://www.example.com/movie.tvx");
    SecurityContext* local = Context("file:///tmp/movie.tvx");
    for (const char* locale : {"ja_JP.UTF-8", "ko_KR.UTF-8", "de_DE.UTF-8"}) {
        ScopedEnv lang("LC_ALL", locale);
        player_.RunFileDialog(2, false, web, nullptr, nullptr);
        player_.OpenFilesDialog();
    }
    player_.RunFileDialog(2, false, local, nullptr, nullptr);
    player_.OpenFilesDialog();
    const std::vector<std::string> lines = Lines(ReadText(log_));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find("\"title\":\"www.example.com Select file to upload by\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("\"title\":\"www.example.comSelect file to upload by\""), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("\"title\":\"Select file to upload by www.example.com\""), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find("\"title\":\"Select file to upload by localhost\""), std::string::npos) << lines[3];
}

TEST_F(AnsweredDialogs, SecurityWarningAndSystemChoosers) {
    WriteText(answers_, "button 2\nbutton 1\ncancel\nchoose /home/u/Films\nchoose /m/a.tvx\n");
    ScopedEnv a("TVXPLAYER_DIALOG_ANSWERS", answers_), l("TVXPLAYER_DIALOG_LOG", log_);
    EXPECT_EQ(player_.ShowSecurityDialog("/m/a.tvx", "www.example.com", 0), 2);
    EXPECT_EQ(player_.ShowSecurityDialog("/m/a.tvx", "www.example.com", 0), 1);
    EXPECT_EQ(player_.ShowSecurityDialog("/m/a.tvx", "www.example.com", 0), 1) << "closed or Escape";
    ScriptValue folder, file;
    player_.BrowseForFolder(&folder, "/home/u");
    EXPECT_TRUE(folder.IsString());
    ScopedEnv h("HOME", home_.Home()), x("XDG_CONFIG_HOME", home_.ConfigHome());
    player_.ChooseLocalFileHook(&file, 1, "");
    EXPECT_TRUE(file.IsString());
    const std::vector<std::string> lines = Lines(ReadText(log_));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].rfind("{\"kind\":\"warning\",\"title\":\"Brambletun Tavro Player Security\"", 0), 0u);
    EXPECT_EQ(lines[3], "{\"kind\":\"folder\",\"title\":\"Choose Folder\",\"filters\":[],\"name\":\"\",\"folder\":"
                        "\"/home/u\",\"multiple\":false}");
    // The local movie chooser starts in the home folder when there is no desktop folder, with the
    // executables filter for projectors.
    EXPECT_EQ(lines[4], "{\"kind\":\"open\",\"title\":\"Choose File(s)\",\"filters\":[[\"Tavro Movies (*.tvx)\","
                        "\"*.tvx\"],[\"Applications\",\"<executable>\"],[\"All Files (*.*)\",\"*.*\"]],\"name\":\"\","
                        "\"folder\":\"" + home_.Home() + "\",\"multiple\":false}");
}

TEST_F(AnsweredDialogs, HeadlessShowsNothing) {
    ScopedEnv l("TVXPLAYER_DIALOG_LOG", log_);
    unsetenv("TVXPLAYER_DIALOG_ANSWERS");
    SetDialogProgram(TVXPLAYER_PATH);
    SetDialogsHeadless(true);
    EXPECT_EQ(player_.ShowSecurityDialog("/m/a.tvx", "www.example.com", 0), 1);
    player_.BrowseForOpenFiles(nullptr, "x");
    EXPECT_FALSE(player_.BrowseForSaveFile());
    DialogAnswer choice;
    EXPECT_FALSE(AskPrintSettings(&player_, "Print", 1, 3, "", "", &choice));
    SetDialogsHeadless(false);
    SetDialogProgram("");
    EXPECT_EQ(Lines(ReadText(log_)).size(), 3u) << "logged all the same";
}

// ---- the child ----

// A stand-in child written by the test: a shell script started as the dialog program.
std::string WriteScript(const std::string& folder, const std::string& body) {
    const std::string path = folder + "/child.sh";
    WriteText(path, "#!/bin/sh\n" + body + "\n");
    chmod(path.c_str(), 0755);
    return path;
}

TEST_F(AnsweredDialogs, ChildThatDiesFloodsOrHangsAnswersCancelled) {
    unsetenv("TVXPLAYER_DIALOG_ANSWERS");
    DialogRequest request;
    request.title = "t";
    // A child killed by someone else, and one that says too much.
    for (const char* body : {"kill -9 $$", "head -c 100000000 /dev/zero | tr '\\0' P >&3"}) {
        SetDialogProgram(WriteScript(home_.path, body).c_str());
        DialogAnswer answer;
        player_.RunDialog(&request, &answer);
        EXPECT_EQ(answer.kind, DialogAnswer::kCancelled) << body;
    }
    // One that answers well, to show the channel carries answers at all.
    SetDialogProgram(WriteScript(home_.path, "printf 'P\\000/x/y\\000' >&3").c_str());
    DialogAnswer answer;
    player_.RunDialog(&request, &answer);
    EXPECT_EQ(answer.kind, DialogAnswer::kPaths);
    EXPECT_EQ(answer.paths, std::vector<std::string>{"/x/y"});

    // One that never answers is ended by the player: the wait ends at once and no process stays.
    SetDialogProgram(WriteScript(home_.path, "exec sleep 600").c_str());
    DialogSession session;
    session.Begin(request);
    int child = -1;
    ASSERT_TRUE(WaitUntil([&] { return (child = session.ChildId()) > 0; }));
    const auto start = std::chrono::steady_clock::now();
    session.End();
    session.Wait(&answer);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
    EXPECT_EQ(answer.kind, DialogAnswer::kCancelled);
    EXPECT_TRUE(WaitUntil([&] { return session.ChildId() < 0; }));
    EXPECT_NE(kill(child, 0), 0) << "reaped, not left behind";
    SetDialogProgram("");
}

// ---- the real dialogs under the test's X server ----

class GtkDialogs : public windowrig::PlayerWindow {
protected:
    void SetUp() override {
        windowrig::PlayerWindow::SetUp();
        if (IsSkipped()) return;
        for (const std::string& e : home_.Env()) {
            const size_t eq = e.find('=');
            env_.emplace_back(new ScopedEnv(e.substr(0, eq).c_str(), e.substr(eq + 1)));
        }
        // The child reads its display and keeps its settings in memory, never in the user's session.
        env_.emplace_back(new ScopedEnv("DISPLAY", XServer::Get().name));
        env_.emplace_back(new ScopedEnv("GSETTINGS_BACKEND", "memory"));
        env_.emplace_back(new ScopedEnv("LC_ALL", "C.UTF-8"));
        // What the dialog shows is read from its own widgets.
        dump_ = home_.path + "/widgets";
        for (const std::string& e : windowrig::WidgetDumpEnv(dump_)) {
            const size_t eq = e.find('=');
            env_.emplace_back(new ScopedEnv(e.substr(0, eq).c_str(), e.substr(eq + 1)));
        }
        unsetenv("TVXPLAYER_DIALOG_ANSWERS");
        SetDialogProgram(TVXPLAYER_PATH);
        SetDialogsHeadless(false);
        parent_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 640, 480, 0, 0, 0xFFFFFF);
        XStoreName(display_, parent_, "dialog test parent");
        XMapWindow(display_, parent_);
        XSync(display_, False);
        player_.parent = parent_;
        // Keys are pressed, not held: a release that comes late must not repeat the key.
        noRepeat_.emplace(display_);
        folder_ = home_.path + "/files";
        mkdir(folder_.c_str(), 0755);
    }
    void TearDown() override {
        if (worker_.joinable()) {
            player_.EndDialogs();
            worker_.join();
        }
        noRepeat_.reset();
        if (parent_ != 0) XDestroyWindow(display_, parent_);
        if (display_ != nullptr) XSync(display_, False);
        SetDialogProgram("");
        for (size_t i = env_.size(); i-- > 0;) delete env_[i];
    }
    std::string File(const std::string& name, size_t size = 10) {
        const std::string path = folder_ + "/" + name;
        WriteText(path, std::string(size, 'x'));
        return path;
    }
    // Shows the dialog on a worker thread (as FileReference's jobs do) and waits for its window.
    ::Window Show(const DialogRequest& request) {
        std::remove(dump_.c_str());
        request_ = request;
        done_ = false;
        worker_ = std::thread([this] {
            player_.RunDialog(&request_, &answer_);
            done_ = true;
        });
        ::Window w = 0;
        EXPECT_TRUE(WaitUntil([&] { return (w = windowrig::FindWindowTitled(display_, DefaultRootWindow(display_),
                                                                            request.title.c_str())) != 0; }))
            << "no window titled " << request.title;
        return w;
    }
    // Gives the dialog the keyboard (there is no window manager to do it) and types.
    void Keys(::Window w, const std::vector<std::vector<std::string>>& steps) {
        ASSERT_TRUE(windowrig::XdoTool({"windowfocus", "--sync", std::to_string(w)}));
        for (const std::vector<std::string>& step : steps) ASSERT_TRUE(windowrig::XdoTool(step));
    }
    // As a person types a path into the chooser: waits for the location field to take the keys before typing
    // (keys typed before it is up are lost), and for it to hold the whole path with the accept button ready
    // before pressing Enter, once.
    void TypePath(::Window w, const std::string& path) {
        ASSERT_TRUE(windowrig::XdoTool({"windowfocus", "--sync", std::to_string(w)}));
        ASSERT_TRUE(windowrig::XdoTool({"key", "ctrl+l"}));
        // The chooser may put the name of a row it selects into the field as it lists its folder: the person
        // waits for the list.
        ASSERT_TRUE(WaitUntil([&] {
            return windowrig::ReadChooserLocation(dump_).has_value() &&
                   !windowrig::ReadShownRows(dump_).empty();
        })) << "the location field never took the keys, or the folder was never listed";
        ASSERT_TRUE(windowrig::XdoTool({"type", path}));
        std::optional<windowrig::ChooserLocation> field;
        ASSERT_TRUE(WaitUntil([&] {
            field = windowrig::ReadChooserLocation(dump_);
            return field && field->text == path && field->acceptReady;
        })) << "the location field holds \""
            << (field ? field->text : "") << "\", not " << path;
        ASSERT_TRUE(windowrig::XdoTool({"key", "Return"}));
    }
    DialogAnswer Answer() {
        if (!WaitUntil([&] { return done_.load(); })) {
            ADD_FAILURE() << "no answer";
            // A child that never answers is ended, so the join below is bounded and the next test runs.
            player_.EndDialogs();
        }
        if (worker_.joinable()) worker_.join();
        return answer_;
    }

    std::vector<ScopedEnv*> env_;
    ::Window parent_ = 0;
    DialogPlayer player_;
    std::string folder_;
    DialogRequest request_;
    DialogAnswer answer_;
    std::atomic<bool> done_{false};
    std::thread worker_;
    std::optional<windowrig::NoKeyRepeat> noRepeat_;
    std::string dump_;
};

TEST_F(GtkDialogs, ChooserTakesATypedPathAndSitsOverThePlayer) {
    const std::string wanted = File("up load \xC3\xBC.bin");
    File("other.txt");
    DialogRequest request;
    request.kind = DialogKind::kOpen;
    request.title = "Select file to upload by www.example.com";
    request.filters = {{"Binaries (*.bin)", "*.bin", false}, {"All Files", "*.*", false}};
    request.folder = folder_;
    // The chooser reads the keymap as it starts: the mapping is made before.
    ASSERT_TRUE(windowrig::BindKeysym(display_, XK_udiaeresis));
    ::Window w = Show(request);
    ASSERT_NE(w, 0u);
    // The dialog's frame names the player's window as its owner.
    ::Window owner = 0;
    ASSERT_TRUE(XGetTransientForHint(display_, w, &owner));
    EXPECT_EQ(owner, parent_);
    // Typed from the chooser's folder: through /tmp, where other programs keep hundreds of folders, the
    // location field pops up its completions while keys come, and drops some of them under load.
    TypePath(w, "up load \xC3\xBC.bin");
    const DialogAnswer answer = Answer();
    ASSERT_EQ(answer.kind, DialogAnswer::kPaths);
    EXPECT_EQ(answer.paths, std::vector<std::string>{wanted});
}

TEST_F(GtkDialogs, EscapeCancelsAndAFolderOpensWithNoName) {
    DialogRequest request;
    request.kind = DialogKind::kOpen;
    request.title = "Select file to upload by 127.0.0.1";
    ::Window w = Show(request);
    ASSERT_NE(w, 0u);
    Keys(w, {{"key", "Escape"}});
    EXPECT_EQ(Answer().kind, DialogAnswer::kCancelled);

    // Opened in a folder, a bare name typed is a file of that folder.
    File("a.txt");
    request.folder = folder_;
    w = Show(request);
    ASSERT_NE(w, 0u);
    TypePath(w, "a.txt");
    const DialogAnswer answer = Answer();
    ASSERT_EQ(answer.kind, DialogAnswer::kPaths);
    EXPECT_EQ(answer.paths, std::vector<std::string>{folder_ + "/a.txt"});
}

// Over a small player's window in the middle of the screen, the chooser lies whole on the screen, centred
// over the window at the size it ends at. The toolkit resizes it as it shows: it takes a size of its own as
// it maps (centred at the size it had before, it reached past the screen's right and bottom edges), and its
// side panel, which lists the working folder, grows it again for a folder with a long name (a packager's
// build folder), after which it lay off-centre.
TEST_F(GtkDialogs, TheChooserLiesWholeOnTheScreenCentredOverThePlayer) {
    const int screenWidth = DisplayWidth(display_, DefaultScreen(display_));
    const int screenHeight = DisplayHeight(display_, DefaultScreen(display_));
    XMoveResizeWindow(display_, parent_, (screenWidth - 240) / 2, (screenHeight - 160) / 2, 240, 160);
    XSync(display_, False);
    const std::string folderName =
        "build-release-7154b012-a-very-long-folder-name-that-a-packager-might-use-for-a-second-checkout-of-"
        "the-tree";
    const std::string working = home_.path + "/" + folderName;
    ASSERT_EQ(mkdir(working.c_str(), 0755), 0);
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    // The dialog child works in the player's working folder.
    ASSERT_EQ(chdir(working.c_str()), 0);
    DialogRequest request;
    request.kind = DialogKind::kOpen;
    request.title = "Select file to upload by 127.0.0.1";
    ::Window w = Show(request);
    ASSERT_EQ(chdir(previous), 0);
    ASSERT_NE(w, 0u);
    // Read once the side panel shows the working folder, at the size the folder's name gives the chooser.
    bool listed = false;
    int x = 0, y = 0, width = 0, height = 0;
    EXPECT_TRUE(WaitUntil([&] {
        listed = false;
        for (const std::vector<std::string>& f : windowrig::ShownWidgets(dump_))
            listed = listed || (f.size() == 2 && f[0] == "GtkLabel" && f[1] == folderName);
        XWindowAttributes attributes{};
        ::Window child = 0;
        if (!listed || !XGetWindowAttributes(display_, w, &attributes)) return false;
        XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
        width = attributes.width;
        height = attributes.height;
        return x >= 0 && y >= 0 && x + width <= screenWidth && y + height <= screenHeight &&
               std::abs(2 * x + width - screenWidth) <= 2 && std::abs(2 * y + height - screenHeight) <= 2;
    })) << (listed ? "" : "the working folder never listed; ")
        << width << "x" << height << " at " << x << "," << y << " on a screen of " << screenWidth << "x"
        << screenHeight;
    Keys(w, {{"key", "Escape"}});
    EXPECT_EQ(Answer().kind, DialogAnswer::kCancelled);
}

TEST_F(GtkDialogs, ThreeFilesComeInTheChoosersOrder) {
    for (const char* name : {"b.dat", "a.dat", "c.dat"}) File(name);
    DialogRequest request;
    request.kind = DialogKind::kOpen;
    request.multiple = true;
    request.title = "Select file(s) to upload by www.example.com";
    request.folder = folder_;
    ::Window w = Show(request);
    ASSERT_NE(w, 0u);
    // The chooser may list the files before it has read the folder to its end (a loaded machine) and selects
    // its first row alone once it has: a selection made before that is undone. So it waits for the three
    // files with the first one selected, as a person waits for it. The rows are where the list lays them out:
    // its side panel lists the working folder, whose name's width moves the list.
    std::vector<windowrig::ShownRow> rows;
    auto selected = [&] {
        return std::count_if(rows.begin(), rows.end(),
                             [](const windowrig::ShownRow& r) { return r.selected; });
    };
    auto described = [&] {
        std::string text;
        for (const windowrig::ShownRow& r : rows)
            text += " " + r.text + (r.selected ? " (selected)" : "") + " at " + std::to_string(r.x) + "," +
                    std::to_string(r.y) + " " + std::to_string(r.width) + "x" + std::to_string(r.height) +
                    ";";
        return text;
    };
    ASSERT_TRUE(WaitUntil([&] {
        rows = windowrig::ReadShownRows(dump_);
        return rows.size() == 3 && selected() == 1;
    })) << rows.size()
        << " rows listed, " << selected() << " selected:" << described();
    // A click on the first row, then Shift and a click on the last, select the three. Clicks reach the list
    // however the focus stands (its select-all key acts only while the toolkit counts its window as focused,
    // which without a window manager it may never learn). A person whose selection the chooser has not shown
    // within a moment selects again, from the rows where they stand then: the same clicks give the same
    // three rows however many times they come.
    int attempts = 0;
    bool three = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(testing::kPatienceMs);
    while (!three && std::chrono::steady_clock::now() < until) {
        if (rows.size() == 3) {
            ++attempts;
            const std::string id = std::to_string(w);
            auto at = [&](const windowrig::ShownRow& r) {
                return std::vector<std::string>{"mousemove", "--window", id,
                                                std::to_string(r.x + r.width / 2),
                                                std::to_string(r.y + r.height / 2)};
            };
            std::vector<std::string> clicks = at(rows[0]);
            clicks.insert(clicks.end(), {"click", "1"});
            const std::vector<std::string> last = at(rows[2]);
            clicks.insert(clicks.end(), last.begin(), last.end());
            clicks.insert(clicks.end(), {"keydown", "shift", "click", "1", "keyup", "shift"});
            ASSERT_TRUE(windowrig::XdoTool(clicks));
        }
        three = WaitUntil(
            [&] {
                rows = windowrig::ReadShownRows(dump_);
                return selected() == 3;
            },
            3000);
    }
    ASSERT_TRUE(three) << selected() << " of " << rows.size() << " rows selected after " << attempts
                       << " selections:" << described();
    Keys(w, {{"key", "Return"}});
    const DialogAnswer answer = Answer();
    ASSERT_EQ(answer.kind, DialogAnswer::kPaths);
    EXPECT_EQ(answer.paths, (std::vector<std::string>{folder_ + "/a.dat", folder_ + "/b.dat", folder_ + "/c.dat"}));
}

TEST_F(GtkDialogs, SaveProposesTheNameAndFolderChooserAnswersAFolder) {
    DialogRequest request;
    request.kind = DialogKind::kSave;
    request.title = "Select location for download by 127.0.0.1";
    request.folder = folder_;
    request.name = "report 2.zip";
    ::Window w = Show(request);
    ASSERT_NE(w, 0u);
    std::optional<windowrig::ChooserLocation> field;
    ASSERT_TRUE(WaitUntil([&] {
        field = windowrig::ReadChooserLocation(dump_);
        return field && field->text == request.name && field->acceptReady;
    })) << "Save never took the proposed name: its field holds \""
        << (field ? field->text : "") << "\"";
    Keys(w, {{"key", "Return"}});
    DialogAnswer answer = Answer();
    ASSERT_EQ(answer.kind, DialogAnswer::kPaths);
    EXPECT_EQ(answer.paths, std::vector<std::string>{folder_ + "/report 2.zip"});

    const std::string inner = folder_ + "/inner";
    mkdir(inner.c_str(), 0755);
    request = DialogRequest();
    request.kind = DialogKind::kFolder;
    request.title = "Choose Folder";
    request.folder = folder_;
    w = Show(request);
    ASSERT_NE(w, 0u);
    TypePath(w, "inner/");
    answer = Answer();
    ASSERT_EQ(answer.kind, DialogAnswer::kPaths);
    EXPECT_EQ(answer.paths, std::vector<std::string>{inner});
}

TEST_F(GtkDialogs, SecurityWarningButtons) {
    struct Case {
        std::vector<std::vector<std::string>> keys;
        int32_t want;
    } cases[] = {
        {{{"key", "Return"}}, 1},
        {{{"key", "Escape"}}, 1},
        {{{"key", "alt+s"}}, 2},
    };
    for (const Case& c : cases) {
        DialogRequest request;
        request.kind = DialogKind::kWarning;
        request.title = "Brambletun Tavro Player Security";
        request.texts = {"/home/u/movie.tvx", "www.example.com"};
        ::Window w = Show(request);
        ASSERT_NE(w, 0u);
        ::Window owner = 0;
        EXPECT_TRUE(XGetTransientForHint(display_, w, &owner) && owner == parent_);
        // The program's icon, not the toolkit's default.
        EXPECT_EQ(windowrig::WindowIcon(display_, w, 48).size(), size_t(48 * 48));
        Keys(w, c.keys);
        const DialogAnswer answer = Answer();
        EXPECT_EQ(answer.kind, DialogAnswer::kButton);
        EXPECT_EQ(answer.button, c.want);
    }
}

// The question of a script that runs too long: Yes is the default; No, Escape and its letter answer 2.
TEST_F(GtkDialogs, QuestionButtons) {
    struct Case {
        std::vector<std::vector<std::string>> keys;
        int32_t want;
    } cases[] = {
        {{{"key", "Return"}}, 1},
        {{{"key", "alt+y"}}, 1},
        {{{"key", "alt+n"}}, 2},
        {{{"key", "Escape"}}, 2},
    };
    for (const Case& c : cases) {
        DialogRequest request;
        request.kind = DialogKind::kQuestion;
        request.title = "Brambletun Tavro Player 8";
        request.texts = {"Do you want to abort the script?"};
        ::Window w = Show(request);
        ASSERT_NE(w, 0u);
        ::Window owner = 0;
        EXPECT_TRUE(XGetTransientForHint(display_, w, &owner) && owner == parent_);
        Keys(w, c.keys);
        const DialogAnswer answer = Answer();
        EXPECT_EQ(answer.kind, DialogAnswer::kButton);
        EXPECT_EQ(answer.button, c.want);
    }
}

TEST_F(GtkDialogs, OpenLocationAndAbout) {
    const std::vector<DialogFilter> filters = MovieFileFilters();
    DialogRequest request;
    request.kind = DialogKind::kLocation;
    request.title = "Open Location";
    request.texts = {"Enter the URL or path of a movie:", "", "Open"};
    request.filters = filters;
    ::Window w = Show(request);
    ASSERT_NE(w, 0u);
    Keys(w, {{"type", "http://h/a b.tvx"}, {"key", "Return"}});
    DialogAnswer answer = Answer();
    ASSERT_EQ(answer.kind, DialogAnswer::kText);
    EXPECT_EQ(answer.text, "http://h/a b.tvx");

    request = DialogRequest();
    request.kind = DialogKind::kAbout;
    request.title = "About Brambletun Tavro Player 8";
    request.texts = {"Brambletun Tavro Player 8", "WIN 8,0,22,0", "Brambletun", "http://www.example.com/"};
    w = Show(request);
    ASSERT_NE(w, 0u);
    Keys(w, {{"key", "Escape"}});
    answer = Answer();
    EXPECT_EQ(answer.kind, DialogAnswer::kButton);
}

// A file chosen through Open location's Browse... fills its field, and the keyboard is back on OK: Space
// (which presses the focused button) opens it, rather than Browse... once more.
TEST_F(GtkDialogs, AfterBrowseTheKeyboardIsOnOk) {
    const std::string chosen = File("clip.tvx");
    DialogRequest request;
    request.kind = DialogKind::kLocation;
    request.title = "Open Location";
    request.texts = {"Enter the URL or path of a movie:", "", "Open"};
    request.filters = MovieFileFilters();
    request.folder = folder_;
    ::Window w = Show(request);
    ASSERT_NE(w, 0u);
    Keys(w, {{"key", "alt+b"}});
    ::Window chooser = 0;
    ASSERT_TRUE(WaitUntil([&] {
        return (chooser = windowrig::FindWindowTitled(display_, DefaultRootWindow(display_), "Open")) != 0;
    })) << "Browse... opens the chooser";
    TypePath(chooser, "clip.tvx");
    ASSERT_TRUE(WaitUntil([&] { return windowrig::FindWindowTitled(display_, DefaultRootWindow(display_), "Open") == 0; }))
        << "the chooser took the file";
    Keys(w, {{"key", "space"}});
    const DialogAnswer answer = Answer();
    ASSERT_EQ(answer.kind, DialogAnswer::kText);
    EXPECT_EQ(answer.text, chosen);
}

TEST_F(GtkDialogs, EndingTheDialogEndsTheChildAtOnce) {
    DialogRequest request;
    request.kind = DialogKind::kOpen;
    request.title = "Select file to upload by www.example.com";
    ASSERT_NE(Show(request), 0u);
    const auto start = std::chrono::steady_clock::now();
    player_.EndDialogs();
    const DialogAnswer answer = Answer();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
    EXPECT_EQ(answer.kind, DialogAnswer::kCancelled);
    EXPECT_TRUE(WaitUntil([&] {
        return windowrig::FindWindowTitled(display_, DefaultRootWindow(display_), request.title.c_str()) == 0;
    }));
}

}  // namespace
}  // namespace tvx
