// FileReference and FileReferenceList as a movie uses them in the tvxplayer program: headless with the
// choosers answered from a file (and their requests logged), and with the real chooser under the test's X
// server, where the movie must go on playing while the chooser is open.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <fstream>
#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "MovieBuilder.h"
#include "ScriptWords.h"
#include "WindowRig.h"
#include "support/HttpTestServer.h"

namespace {

namespace fs = std::filesystem;
using tvx::builder::ActionAssembler;
using tvx::builder::EmitFunction;
using tvx::builder::EmitWords;
using tvx::builder::MovieBuilder;

// A local movie that uses the network (attributes 1) may download from a web server.
std::string WriteMovie(const std::string& path, ActionAssembler& a, int frameRate = 60, uint32_t attributes = 0) {
    a.Op("stop");
    MovieBuilder movie;
    movie.SetVersion(8).SetFrameRate(frameRate << 8).SetStageSize(240, 160);
    movie.AddTag(69, tvx::builder::TagWriter().U32(attributes));
    movie.AddTag(12, a.Build());
    movie.ShowFrame();
    std::vector<uint8_t> bytes = movie.Build();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
}

void WriteFile(const std::string& path, size_t size) {
    std::ofstream out(path, std::ios::binary);
    out << std::string(size, 'u');
}

// Starts the player headless and tracing on the movie, its dialogs answered from the file (and logged
// when a log is named), its output read line by line.
bool StartAnswered(tvx::testing::Program* player, const tvx::testing::PrivateHome& home,
                   const std::string& movie, const std::string& answers, const std::string& log = "",
                   const std::string& more = "") {
    tvx::testing::Program::Options options;
    options.captureOutput = true;
    std::vector<std::string> env = {"SDL_VIDEODRIVER=dummy"};
    if (!more.empty()) env.push_back(more);
    return player->Start({TVXPLAYER_PATH, "--headless", "--mute", "--trace", movie},
                         home.AnsweredPlayerEnv(answers, log, env), options);
}

class FileReferenceProcess : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(home_.Valid()); }
    tvx::testing::PrivateHome home_{"tvx-fileref"};
};

TEST_F(FileReferenceProcess, BrowseAndListBrowseGiveTheChosenFilesFacts) {
    const std::string one = home_.path + "/up load \xC3\xBC.bin";
    WriteFile(one, 50000);
    const std::string photo = home_.path + "/photo.JPG";
    WriteFile(photo, 7);
    // 2001-09-09: the facts come from the file system.
    struct timeval times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimes(one.c_str(), times), 0);
    const std::string answers = home_.path + "/answers", log = home_.path + "/log";
    std::ofstream(answers) << "choose " << one << "\nchoose " << one << "\t" << home_.path << "/a.txt\t" << photo
                           << "\ncancel\ncancel\n";

    ActionAssembler a;
    EmitWords(a, "'fr' 0 $tavro .net 'FileReference' new setvar 'list' 0 $tavro .net 'FileReferenceList' new setvar "
                 "'l' 0 makeObject setvar 'll' 0 makeObject setvar "
                 "'before:' $fr .name typeOf + ':' + $fr .size typeOf + 1 'trace' callf pop $l 'onSelect'");
    EmitFunction(a, {"f"},
                 "'select:' $f .name + ':' + $f .size + ':' + $f .type + ':' + $f .creator typeOf + ':' + "
                 "0 $f .modificationDate 'getTime' call + 1 'trace' callf pop "
                 "'list:' 0 $list 'browse' call + 1 'trace' callf pop");
    EmitWords(a, "set $l 'onCancel'");
    // The first cancel (of the third browse) asks for a download, whose save chooser is cancelled too.
    EmitFunction(a, {"f"}, "'cancel' 1 'trace' callf pop $_root .d if:z $_root 'd' 1 set "
                           "'download:' 'http://127.0.0.1/report.bin' 1 $fr 'download' call + 1 'trace' callf pop L:z");
    EmitWords(a, "set $ll 'onSelect'");
    EmitFunction(a, {"x"},
                 "'files:' $x .fileList .length + ':' + $x .fileList 0 getMember .name + ':' + "
                 "$x .fileList 1 getMember .size + ':' + $x .fileList 2 getMember .type + ':' + "
                 "$x .fileList 2 getMember .size + 1 'trace' callf pop "
                 "'third:' 0 $fr 'browse' call + 1 'trace' callf pop");
    EmitWords(a, "set $l 1 $fr 'addListener' call pop $ll 1 $list 'addListener' call pop "
                 // macType on the first entry only: the list is refused.
                 "'bad:' 'description' 'Y' 'extension' '*.y' 2 makeObject "
                 "'description' 'X' 'extension' '*.x' 'macType' 'M' 3 makeObject 2 makeArray 1 $fr 'browse' call + "
                 "1 'trace' callf pop "
                 "'browse:' 'description' 'Bin' 'extension' '*.bin;*.dat' 2 makeObject 1 makeArray 1 $fr 'browse' call "
                 "+ 1 'trace' callf pop "
                 "'again:' 0 $fr 'browse' call + 1 'trace' callf pop");
    const std::string movie = WriteMovie(home_.path + "/Browse.tvx", a, 60, 1);

    tvx::testing::Program player;
    ASSERT_TRUE(StartAnswered(&player, home_, movie, answers, log));
    const std::vector<std::string> want = {
        "before:undefined:undefined",
        "bad:false",
        "browse:true",
        "again:false",
        "select:up load \xC3\xBC.bin:50000:.bin:undefined:1000000000000",
        "list:true",
        "files:3:up load \xC3\xBC.bin:0:.JPG:7",
        "third:true",
        "cancel",
        "download:true",
        "cancel",
    };
    for (const std::string& line : want) EXPECT_EQ(player.Line(), line) << player.Errors();
    player.Signal(SIGTERM);
    player.Wait();
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 4u);
    // The movie names no folder: the choosers, the download's too, start in the movie's own (the program
    // runs from another), as the Open dialog's does; they used to open on the toolkit's page of recent files.
    EXPECT_EQ(lines[0], "{\"kind\":\"open\",\"title\":\"Select file to upload by localhost\",\"filters\":[[\"Bin\","
                        "\"*.bin;*.dat\"]],\"name\":\"\",\"folder\":\"" + home_.path + "\",\"multiple\":false}");
    EXPECT_EQ(lines[1], "{\"kind\":\"open\",\"title\":\"Select file(s) to upload by localhost\",\"filters\":[[\"All "
                        "Files (*.*)\",\"*.*\"]],\"name\":\"\",\"folder\":\"" + home_.path + "\",\"multiple\":true}");
    EXPECT_EQ(lines[3], "{\"kind\":\"save\",\"title\":\"Select location for download by localhost\",\"filters\":"
                        "[[\"All Files (*.*)\",\"*.*\"]],\"name\":\"report.bin\",\"folder\":\"" + home_.path +
                            "\",\"multiple\":false}");
}

// A 5 GB file (sparse) reports its whole size; a FileReferenceList whose chooser is dismissed hears
// onCancel and keeps an empty fileList.
TEST_F(FileReferenceProcess, AFiveGigabyteFileAndACancelledList) {
    const std::string big = home_.path + "/five.iso";
    { std::ofstream(big, std::ios::binary); }
    ASSERT_EQ(truncate(big.c_str(), int64_t(5) << 30), 0);
    const std::string answers = home_.path + "/answers";
    std::ofstream(answers) << "choose " << big << "\ncancel\n";
    ActionAssembler a;
    EmitWords(a, "'fr' 0 $tavro .net 'FileReference' new setvar 'list' 0 $tavro .net 'FileReferenceList' new setvar "
                 "'l' 0 makeObject setvar 'll' 0 makeObject setvar $l 'onSelect'");
    EmitFunction(a, {"f"}, "'size:' $f .size + 1 'trace' callf pop 'list:' 0 $list 'browse' call + 1 'trace' callf pop");
    EmitWords(a, "set $ll 'onCancel'");
    EmitFunction(a, {"x"}, "'list~cancel:' $x .fileList .length + 1 'trace' callf pop");
    EmitWords(a, "set $ll 'onSelect'");
    EmitFunction(a, {"x"}, "'list~select' 1 'trace' callf pop");
    EmitWords(a, "set $l 1 $fr 'addListener' call pop $ll 1 $list 'addListener' call pop 0 $fr 'browse' call pop");
    const std::string movie = WriteMovie(home_.path + "/Big.tvx", a);
    tvx::testing::Program player;
    ASSERT_TRUE(StartAnswered(&player, home_, movie, answers));
    for (const char* line : {"size:5368709120", "list:true", "list cancel:0"}) EXPECT_EQ(player.Line(), line) << player.Errors();
    player.Signal(SIGTERM);
    player.Wait();
}

// download() from a movie served by the test's loopback server, the save chooser answered from a file:
// the destination changes only once a whole 200 body has arrived, and no temporary file stays behind.
TEST_F(FileReferenceProcess, DownloadsReplaceTheFileOnlyWhenWhole) {
    std::string big;
    for (int i = 0; i < 3 * 1024 * 1024; ++i) big.push_back(static_cast<char>((i * 13) >> 3));
    std::map<std::string, ActionAssembler> movies;
    struct Case {
        const char* name;
        const char* download;    // the URL download() is given, then its name argument ('' none)
        const char* given;
        const char* outcome;     // the last trace line
        bool replaced;
    } cases[] = {
        {"ok", "/file.bin", "", "complete:3145728/3145728:0:0", true},
        // A piece about every frame: the last piece and the end often share a frame.
        {"trickled", "/slow.bin", "", "complete:3145728/3145728:0:0", true},
        // The whole body, then the end only after a while.
        {"lingering", "/linger.bin", "", "complete:3145728/3145728:0:0", true},
        {"missing", "/missing.bin", "given.bin", "ioerror", false},
        {"cut", "/cut.bin", "", "ioerror", false},
    };
    std::map<std::string, std::vector<uint8_t>> served;
    for (const Case& c : cases) {
        ActionAssembler a;
        EmitWords(a, "'fr' 0 $tavro .net 'FileReference' new setvar 'l' 0 makeObject setvar $l 'onSelect'");
        EmitFunction(a, {"f"}, "'select:' $f .name + 1 'trace' callf pop");
        EmitWords(a, "set $l 'onOpen'");
        EmitFunction(a, {"f"}, "'open' 1 'trace' callf pop");
        // onProgress notes whether it came twice within one frame, or without more bytes than before.
        EmitWords(a, "set $_root 'f' 0 set $_root 'lf' -1 set $_root 'p2' -1 set $_root 'twice' 0 set "
                     "$_root 'same' 0 set $_root 'onEnterFrame'");
        EmitFunction(a, {}, "$_root 'f' $_root .f 1 + set");
        EmitWords(a, "set $l 'onProgress'");
        EmitFunction(a, {"f", "n", "t"},
                     "$_root .lf $_root .f == ! if:a $_root 'twice' 1 set L:a "
                     "$_root .p2 $n < if:b $_root 'same' 1 set L:b "
                     "$_root 'lf' $_root .f set $_root 'p2' $n set $_root 'p' $n '/' + $t + set");
        EmitWords(a, "set $l 'onComplete'");
        EmitFunction(a, {"f"}, "'complete:' $_root .p + ':' + $_root .twice + ':' + $_root .same + 1 'trace' callf pop");
        EmitWords(a, "set $l 'onIOError'");
        EmitFunction(a, {"f"}, "'ioerror' 1 'trace' callf pop");
        EmitWords(a, "set $l 1 $fr 'addListener' call pop 'download:' " +
                         (std::string(c.given).empty() ? std::string("'") + c.download + "' 1"
                                                       : std::string("'") + c.given + "' '" + c.download + "' 2") +
                         " $fr 'download' call + 1 'trace' callf pop");
        const std::string file = WriteMovie(home_.path + "/" + c.name + ".tvx", a);
        std::ifstream in(file, std::ios::binary);
        served["/" + std::string(c.name) + ".tvx"] =
            std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    tvx::test::HttpTestServer server([&](const tvx::test::HttpRecordedRequest& r) {
        auto movie = served.find(r.path);
        if (movie != served.end())
            return tvx::test::HttpReply::Ok(std::string(movie->second.begin(), movie->second.end()));
        if (r.path == "/file.bin") return tvx::test::HttpReply::Ok(big);
        if (r.path == "/slow.bin") {
            tvx::test::HttpReply reply = tvx::test::HttpReply::Ok(big);
            reply.trickleBytes = 98304;
            reply.trickleMs = 16;
            return reply;
        }
        if (r.path == "/linger.bin") {
            // No length: the body ends with the connection, closed a while after the last byte.
            tvx::test::HttpReply reply = tvx::test::HttpReply::Ok(big);
            reply.sendLength = false;
            reply.trickleBytes = big.size();
            reply.trickleMs = 300;
            return reply;
        }
        if (r.path == "/cut.bin") {
            tvx::test::HttpReply reply = tvx::test::HttpReply::Ok(big);
            reply.cutAfter = 1000000;
            return reply;
        }
        return tvx::test::HttpReply::WithStatus(404);
    });
    ASSERT_TRUE(server.Start());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = home_.path + "/saved-" + c.name;
        fs::create_directories(folder);
        const std::string destination = folder + "/out.bin";
        std::ofstream(destination, std::ios::binary) << "old bytes";
        const std::string answers = home_.path + "/answers-" + c.name, log = home_.path + "/log-" + c.name;
        std::ofstream(answers) << "choose " << destination << "\n";
        tvx::testing::Program player;
        ASSERT_TRUE(StartAnswered(&player, home_, server.Url("/" + std::string(c.name) + ".tvx"), answers, log));
        EXPECT_EQ(player.Line(), "download:true") << player.Errors();
        EXPECT_EQ(player.Line(), "select:out.bin");
        std::string line = player.Line();
        if (line == "open") line = player.Line();
        EXPECT_EQ(line, c.outcome) << player.Errors();
        player.Signal(SIGTERM);
        player.Wait();
        std::ifstream in(destination, std::ios::binary);
        const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(c.replaced ? now == big : now == "old bytes") << now.size();
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "a file left behind";
        std::ifstream logged(log);
        std::string request;
        std::getline(logged, request);
        const std::string name = std::string(c.given).empty() ? std::string(c.download).substr(1) : c.given;
        // A movie from the network has no folder of its own: the chooser starts in the working folder.
        EXPECT_EQ(request, "{\"kind\":\"save\",\"title\":\"Select location for download by 127.0.0.1\",\"filters\":"
                           "[[\"All Files (*.*)\",\"*.*\"]],\"name\":\"" + name + "\",\"folder\":\"" +
                               fs::current_path().string() + "\",\"multiple\":false}");
    }
}

// The listeners every upload movie gives its FileReference: each event becomes a trace line; onProgress
// notes whether its count ever fell or came twice within one frame.
std::string UploadMovie(const std::string& path, const std::string& uploadUrl, bool browse, bool cancelOnProgress) {
    ActionAssembler a;
    const std::string upload = "'upload:' '" + uploadUrl + "' 1 $fr 'upload' call + 1 'trace' callf pop";
    EmitWords(a, "$_root 'f' 0 set $_root 'lf' -1 set $_root 'p2' 0 set $_root 'twice' 0 set $_root 'fell' 0 set "
                 "$_root 'onEnterFrame'");
    EmitFunction(a, {}, "$_root 'f' $_root .f 1 + set");
    EmitWords(a, "set 'fr' 0 $tavro .net 'FileReference' new setvar 'l' 0 makeObject setvar $l 'onSelect'");
    EmitFunction(a, {"f"}, "'select:' $f .name + ':' + $f .size + ':' + $f .type + 1 'trace' callf pop " + upload);
    EmitWords(a, "set $l 'onOpen'");
    EmitFunction(a, {"f"}, "'open' 1 'trace' callf pop");
    EmitWords(a, "set $l 'onProgress'");
    EmitFunction(a, {"f", "n", "t"},
                 "$_root .lf $_root .f == ! if:a $_root 'twice' 1 set L:a "
                 "$n $_root .p2 < ! if:b $_root 'fell' 1 set L:b "
                 "$_root 'lf' $_root .f set $_root 'p2' $n set $_root 'p' $n '/' + $t + set" +
                     std::string(cancelOnProgress ? " $_root .c if:c $_root 'c' 1 set getTime >r1 "
                                                    "0 $fr 'cancel' call pop "
                                                    "'cancel:' getTime r1 - 10 < + 1 'trace' callf pop L:c"
                                                  : ""));
    EmitWords(a, "set $l 'onComplete'");
    EmitFunction(a, {"f"}, "'complete:' $_root .p + ':' + $_root .twice + ':' + $_root .fell + 1 'trace' callf pop");
    EmitWords(a, "set $l 'onHTTPError'");
    EmitFunction(a, {"f", "s"}, "'httperror:' $s + 1 'trace' callf pop");
    EmitWords(a, "set $l 'onIOError'");
    EmitFunction(a, {"f"}, "'ioerror' 1 'trace' callf pop");
    EmitWords(a, "set $l 'onSecurityError'");
    EmitFunction(a, {"f", "t"}, "'security:' $t + 1 'trace' callf pop");
    EmitWords(a, "set $l 1 $fr 'addListener' call pop " +
                     (browse ? std::string("'browse:' 0 $fr 'browse' call + 1 'trace' callf pop") : upload));
    return WriteMovie(path, a);
}

// upload() from a movie served by the test's loopback server, the chooser answered from a file: the
// events in their order for each answer of the server, and the URLs upload refuses.
TEST_F(FileReferenceProcess, UploadsReportTheServersAnswer) {
    const std::string chosen = home_.path + "/up load \xC3\xBC.bin";
    std::string bytes;
    for (int i = 0; i < 5 * 1024 * 1024; ++i) bytes.push_back(static_cast<char>((i * 7) ^ (i >> 11)));
    std::ofstream(chosen, std::ios::binary) << bytes;
    struct Case {
        const char* name;
        std::string url;
        bool browse;
        bool cancel;
        std::vector<std::string> lines;
    } cases[] = {
        {"ok", "/up", true, false,
         {"browse:true", "select:up load \xC3\xBC.bin:5242880:.bin", "upload:true", "open", "complete:5242880/5242880:0:0"}},
        {"error", "/fail", true, false,
         {"browse:true", "select:up load \xC3\xBC.bin:5242880:.bin", "upload:true", "open", "httperror:500"}},
        {"cancel", "/stall", true, true,
         {"browse:true", "select:up load \xC3\xBC.bin:5242880:.bin", "upload:true", "open", "cancel:true", "ioerror"}},
        {"ftp", "ftp://127.0.0.1/x", true, false,
         {"browse:true", "select:up load \xC3\xBC.bin:5242880:.bin", "ioerror", "upload:false"}},
        {"file", "file:///tmp/x", true, false,
         {"browse:true", "select:up load \xC3\xBC.bin:5242880:.bin", "ioerror", "upload:false"}},
        {"early", "/up", false, false, {"upload:false"}},
        // Another domain without a policy file.
        {"sandbox", "", true, false,
         {"browse:true", "select:up load \xC3\xBC.bin:5242880:.bin", "upload:true", "security:securitySandboxError"}},
        // The movie's own host, with a query right after it or a user part: the same site, its query sent.
        {"query", "", true, false,
         {"browse:true", "select:up load \xC3\xBC.bin:5242880:.bin", "upload:true", "open", "complete:5242880/5242880:0:0"}},
        {"user", "", true, false,
         {"browse:true", "select:up load \xC3\xBC.bin:5242880:.bin", "upload:true", "open", "complete:5242880/5242880:0:0"}},
    };
    std::map<std::string, std::string> served;
    tvx::test::HttpServerOptions options;
    options.stallBodyAfter = 1 << 20;
    options.keepAlive = true;
    tvx::test::HttpTestServer server(
        [&](const tvx::test::HttpRecordedRequest& r) {
            auto movie = served.find(r.path);
            if (movie != served.end()) return tvx::test::HttpReply::Ok(movie->second);
            if (r.path == "/up") return tvx::test::HttpReply::Ok("thanks", "text/plain");
            return tvx::test::HttpReply::WithStatus(r.path == "/fail" ? 500 : 404);
        },
        options);
    // Only the stall case's body is held: the others get the whole body read at once by a second server.
    tvx::test::HttpTestServer plain(
        [&](const tvx::test::HttpRecordedRequest& r) {
            auto movie = served.find(r.path);
            if (movie != served.end()) return tvx::test::HttpReply::Ok(movie->second);
            if (r.path == "/up" || (r.path == "/" && r.query == "to=up"))
                return tvx::test::HttpReply::Ok("thanks", "text/plain");
            return tvx::test::HttpReply::WithStatus(r.path == "/fail" ? 500 : 404);
        });
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(plain.Start());
    for (Case& c : cases) {
        tvx::test::HttpTestServer& host = c.cancel ? server : plain;
        const std::string port = std::to_string(host.Port());
        if (std::string(c.name) == "sandbox") c.url = "http://localhost:" + port + "/up";
        if (std::string(c.name) == "query") c.url = "http://127.0.0.1:" + port + "?to=up";
        if (std::string(c.name) == "user") c.url = "http://someone:secret@127.0.0.1:" + port + "/up";
        const std::string file = UploadMovie(home_.path + "/" + c.name + ".tvx", c.url, c.browse, c.cancel);
        std::ifstream in(file, std::ios::binary);
        served["/" + std::string(c.name) + ".tvx"] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tvx::test::HttpTestServer& host = c.cancel ? server : plain;
        const size_t before = host.RequestCount();
        const std::string answers = home_.path + "/answers-" + c.name;
        std::ofstream(answers) << "choose " << chosen << "\n";
        tvx::testing::Program player;
        ASSERT_TRUE(StartAnswered(&player, home_, host.Url("/" + std::string(c.name) + ".tvx"), answers));
        for (const std::string& line : c.lines) EXPECT_EQ(player.Line(), line) << player.Errors();
        player.Signal(SIGTERM);
        EXPECT_EQ(player.Wait(), 0);
        if (std::string(c.name) == "ok" || std::string(c.name) == "query") {
            std::vector<tvx::test::HttpRecordedRequest> all = host.Requests();
            ASSERT_GE(all.size(), before + 3) << "the movie, the probe and the whole request";
            const tvx::test::HttpRecordedRequest& r = all.back();
            EXPECT_EQ(r.target, std::string(c.name) == "ok" ? "/up" : "/?to=up");
            EXPECT_NE(r.body.find("filename=\"up load \xC3\xBC.bin\"\r\n"), std::string::npos);
            EXPECT_NE(r.body.find("\r\n\r\n" + bytes + "\r\n--"), std::string::npos) << "the file's exact bytes";
        }
    }
}

// An upload to a server that answers nothing, or that stops taking the file after a megabyte, fails with
// onIOError once nothing has gone either way for the bound (TVXPLAYER_NETWORK_TIMEOUT, 2 s here): each used
// to wait for good.
TEST_F(FileReferenceProcess, AnUploadToASilentServerFailsOnceTheBoundHasPassed) {
    const std::string chosen = home_.path + "/up.bin";
    WriteFile(chosen, 5 * 1024 * 1024);
    std::string movie;
    auto handler = [&](bool answers) {
        return [&movie, answers](const tvx::test::HttpRecordedRequest& r) {
            if (r.path == "/m.tvx") return tvx::test::HttpReply::Ok(movie);
            tvx::test::HttpReply reply = tvx::test::HttpReply::Ok("thanks", "text/plain");
            if (!answers) reply.delayMs = tvx::test::kTestServerLimitSeconds * 1000;
            return reply;
        };
    };
    tvx::test::HttpTestServer answerless(handler(false));
    tvx::test::HttpServerOptions stalling;
    stalling.stallBodyAfter = 1 << 20;
    tvx::test::HttpTestServer stalled(handler(true), stalling);
    ASSERT_TRUE(answerless.Start());
    ASSERT_TRUE(stalled.Start());
    std::ifstream in(UploadMovie(home_.path + "/m.tvx", "/up", true, false), std::ios::binary);
    movie.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const std::string answers = home_.path + "/answers";
    std::ofstream(answers) << "choose " << chosen << "\n";
    for (tvx::test::HttpTestServer* server : {&answerless, &stalled}) {
        SCOPED_TRACE(server == &answerless ? "answers nothing" : "stops taking the file");
        tvx::testing::Program player;
        const auto start = tvx::testing::SteadyClock::now();
        ASSERT_TRUE(
            StartAnswered(&player, home_, server->Url("/m.tvx"), answers, "", "TVXPLAYER_NETWORK_TIMEOUT=2"));
        for (const std::string line :
             {"browse:true", "select:up.bin:5242880:.bin", "upload:true", "open", "ioerror"})
            EXPECT_EQ(player.Line(), line) << player.Errors();
        EXPECT_GE(
            std::chrono::duration_cast<std::chrono::milliseconds>(tvx::testing::SteadyClock::now() - start)
                .count(),
            2000);
        player.Signal(SIGTERM);
        EXPECT_EQ(player.Wait(), 0);
    }
    EXPECT_GE(stalled.Stalled(), 1) << "the upload never reached the stall";
}

// An upload whose server answers slowly, its status line a byte a second and whole only after twice the
// bound, is waited for: every byte restarts the bound, a line not yet whole too.
TEST_F(FileReferenceProcess, AnUploadWhoseServerAnswersSlowlyIsWaitedFor) {
    const std::string chosen = home_.path + "/up.bin";
    WriteFile(chosen, 1000);
    std::string movie;
    tvx::test::HttpTestServer server([&movie](const tvx::test::HttpRecordedRequest& r) {
        if (r.path == "/m.tvx") return tvx::test::HttpReply::Ok(movie);
        tvx::test::HttpReply reply = tvx::test::HttpReply::Ok("thanks", "text/plain");
        reply.slowStatusBytes = 4;
        reply.slowStatusMs = 1000;
        return reply;
    });
    ASSERT_TRUE(server.Start());
    std::ifstream in(UploadMovie(home_.path + "/m.tvx", "/up", true, false), std::ios::binary);
    movie.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const std::string answers = home_.path + "/answers";
    std::ofstream(answers) << "choose " << chosen << "\n";
    tvx::testing::Program player;
    const auto start = tvx::testing::SteadyClock::now();
    ASSERT_TRUE(
        StartAnswered(&player, home_, server.Url("/m.tvx"), answers, "", "TVXPLAYER_NETWORK_TIMEOUT=2"));
    for (const std::string line :
         {"browse:true", "select:up.bin:1000:.bin", "upload:true", "open", "complete:1000/1000:0:0"})
        EXPECT_EQ(player.Line(), line) << player.Errors();
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(tvx::testing::SteadyClock::now() - start)
                  .count(),
              4000)
        << "the server answered sooner than the test meant";
    player.Signal(SIGTERM);
    EXPECT_EQ(player.Wait(), 0);
}

// A download movie: each event a trace line; with cancelOnProgress the first onProgress cancels, and 30
// frames later the movie says "quiet" (no event came in between).
std::string DownloadMovie(const std::string& path, const std::string& url, bool cancelOnProgress) {
    ActionAssembler a;
    EmitWords(a, "$_root 'f' -1 set $_root 'onEnterFrame'");
    EmitFunction(a, {}, "$_root .f 0 < if:z $_root 'f' $_root .f 1 + set $_root .f 30 == ! if:z "
                        "'quiet' 1 'trace' callf pop L:z");
    EmitWords(a, "set 'fr' 0 $tavro .net 'FileReference' new setvar 'l' 0 makeObject setvar $l 'onSelect'");
    EmitFunction(a, {"f"}, "'select:' $f .name + 1 'trace' callf pop");
    EmitWords(a, "set $l 'onOpen'");
    EmitFunction(a, {"f"}, "'open' 1 'trace' callf pop");
    EmitWords(a, "set $l 'onProgress'");
    EmitFunction(a, {"f", "n", "t"},
                 cancelOnProgress ? "$_root .c if:c $_root 'c' 1 set 0 $fr 'cancel' call pop "
                                    "'cancelled:' $t + 1 'trace' callf pop $_root 'f' 0 set L:c"
                                  : "");
    EmitWords(a, "set $l 'onComplete'");
    EmitFunction(a, {"f"}, "'complete' 1 'trace' callf pop");
    EmitWords(a, "set $l 'onIOError'");
    EmitFunction(a, {"f"}, "'ioerror' 1 'trace' callf pop");
    EmitWords(a, "set $l 'onSecurityError'");
    EmitFunction(a, {"f", "t"}, "'security:' $t + 1 'trace' callf pop");
    EmitWords(a, "set $l 1 $fr 'addListener' call pop 'download:' '" + url + "' 1 $fr 'download' call + 1 'trace' callf pop");
    return WriteMovie(path, a);
}

long ResidentKilobytes(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// The temporary file of a download in the folder, or "".
std::string PartFile(const std::string& folder) {
    std::error_code e;
    for (const auto& entry : fs::directory_iterator(folder, e))
        if (entry.path().filename().string().find(".part") != std::string::npos) return entry.path().string();
    return "";
}

// Downloads that go wrong while the body arrives: whatever happens, the destination keeps its old bytes
// and nothing else stays in its folder.
TEST_F(FileReferenceProcess, HostileDownloadsLeaveTheDestinationAlone) {
    std::string slow(3 * 1024 * 1024, 's');
    std::map<std::string, std::string> served;
    tvx::test::HttpTestServer* self = nullptr;
    tvx::test::HttpTestServer server([&](const tvx::test::HttpRecordedRequest& r) {
        auto movie = served.find(r.path);
        if (movie != served.end()) return tvx::test::HttpReply::Ok(movie->second);
        if (r.path == "/slow.bin") {
            tvx::test::HttpReply reply = tvx::test::HttpReply::Ok(slow);
            reply.trickleBytes = 65536;
            reply.trickleMs = 20;
            return reply;
        }
        if (r.path == "/huge.bin") {
            // 8 GB announced, trickled without end: the player holds none of it in memory.
            tvx::test::HttpReply reply = tvx::test::HttpReply::Ok(std::string(65536, 'h'));
            reply.endless = true;
            reply.announcedLength = int64_t(8) << 30;
            reply.trickleBytes = 65536;
            reply.trickleMs = 4;
            return reply;
        }
        if (r.path == "/hop.bin")
            return tvx::test::HttpReply::Redirect(302, "http://localhost:" + std::to_string(self->Port()) + "/slow.bin");
        return tvx::test::HttpReply::WithStatus(404);
    });
    self = &server;
    ASSERT_TRUE(server.Start());
    struct Case {
        const char* name;
        const char* url;
        bool cancel;
        std::vector<std::string> lines;  // after "download:true", "select:out.bin" and an optional "open"
    } cases[] = {
        {"cancel", "/slow.bin", true, {"cancelled:3145728", "quiet"}},
        // The whole announced total, past 32 bits.
        {"announced", "/huge.bin", true, {"cancelled:8589934592", "quiet"}},
        {"redirect", "/hop.bin", false, {"security:securitySandboxError"}},
        {"removed", "/slow.bin", false, {"ioerror"}},
        {"close", "/huge.bin", false, {}},
    };
    for (const Case& c : cases) {
        const std::string file = DownloadMovie(home_.path + "/" + c.name + ".tvx", c.url, c.cancel);
        std::ifstream in(file, std::ios::binary);
        served["/" + std::string(c.name) + ".tvx"] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        const std::string folder = home_.path + "/saved-" + name;
        fs::create_directories(folder);
        const std::string destination = folder + "/out.bin";
        std::ofstream(destination, std::ios::binary) << "old bytes";
        const std::string answers = home_.path + "/answers-" + name;
        std::ofstream(answers) << "choose " << destination << "\n";
        tvx::testing::Program player;
        ASSERT_TRUE(StartAnswered(&player, home_, server.Url("/" + name + ".tvx"), answers));
        EXPECT_EQ(player.Line(), "download:true") << player.Errors();
        EXPECT_EQ(player.Line(), "select:out.bin");
        if (name == "removed") {
            // The chosen folder goes while the body arrives.
            ASSERT_TRUE(tvx::testing::WaitUntil([&] { return !PartFile(folder).empty(); }));
            fs::remove_all(folder);
        }
        if (name == "close") {
            // Memory stays flat while the temporary file grows; then the player is closed mid-download.
            std::string part;
            ASSERT_TRUE(tvx::testing::WaitUntil([&] {
                part = PartFile(folder);
                return !part.empty() && tvx::testing::FileSize(part) >= (8 << 20);
            }));
            const long early = ResidentKilobytes(player.pid);
            ASSERT_TRUE(tvx::testing::WaitUntil([&] { return tvx::testing::FileSize(part) >= (48 << 20); }));
            const long later = ResidentKilobytes(player.pid);
#if !defined(TVX_ASAN) && !defined(TVX_TSAN)
            // Not in the sanitizer builds: their quarantine holds freed blocks, so a flat program grows there.
            EXPECT_LT(later - early, 8 * 1024) << "resident memory grew from " << early << " kB to " << later << " kB";
#else
            (void)early;
            (void)later;
#endif
            const auto start = std::chrono::steady_clock::now();
            player.Signal(SIGTERM);
            EXPECT_EQ(player.Wait(), 0);
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            if (tvx::testing::kTimedExits) {
                EXPECT_LT(ms.count(), 2000) << "the player ends within 2000 ms mid-download";
            }
        } else {
            std::string line = player.Line();
            if (line == "open") line = player.Line();
            for (size_t i = 0; i < c.lines.size(); ++i) {
                EXPECT_EQ(line, c.lines[i]) << player.Errors();
                if (i + 1 < c.lines.size()) line = player.Line();
            }
            player.Signal(SIGTERM);
            player.Wait();
        }
        if (name == "removed") {
            EXPECT_FALSE(fs::exists(folder)) << "nothing was made again";
            continue;
        }
        std::ifstream in(destination, std::ios::binary);
        const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(now, "old bytes");
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "a file left behind";
    }
}

// A download's chosen file is written through its name as other programs write one, where each was
// replaced by a new file: a symbolic link (relative: read from its own folder) still names its file, which
// has the body, and a FIFO hands its reader the body and stays a FIFO.
TEST_F(FileReferenceProcess, ADownloadIsWrittenThroughALinkAndIntoAFifo) {
    std::string body;
    for (int i = 0; i < 20000; ++i) body.push_back(static_cast<char>('a' + i % 26));
    std::map<std::string, std::string> served;
    for (const char* name : {"link.bin", "fifo"}) {
        const std::string file = DownloadMovie(home_.path + "/" + name + ".tvx", "/body.bin", false);
        std::ifstream in(file, std::ios::binary);
        served["/" + std::string(name) + ".tvx"] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    tvx::test::HttpTestServer server([&](const tvx::test::HttpRecordedRequest& r) {
        auto movie = served.find(r.path);
        if (movie != served.end()) return tvx::test::HttpReply::Ok(movie->second);
        if (r.path == "/body.bin") return tvx::test::HttpReply::Ok(body);
        return tvx::test::HttpReply::WithStatus(404);
    });
    ASSERT_TRUE(server.Start());
    const std::string folder = home_.path + "/saved";
    fs::create_directories(folder + "/kept");
    std::ofstream(folder + "/kept/out.bin", std::ios::binary) << "old bytes";
    fs::create_symlink("kept/out.bin", folder + "/link.bin");
    const std::string fifo = folder + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The reader holds the FIFO open from before the player starts; the body waits in the pipe.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    for (const std::string name : {"link.bin", "fifo"}) {
        SCOPED_TRACE(name);
        const std::string answers = home_.path + "/answers-" + name;
        std::ofstream(answers) << "choose " << folder << "/" << name << "\n";
        tvx::testing::Program player;
        ASSERT_TRUE(StartAnswered(&player, home_, server.Url("/" + name + ".tvx"), answers));
        EXPECT_EQ(player.Line(), "download:true") << player.Errors();
        EXPECT_EQ(player.Line(), "select:" + name);
        std::string line = player.Line();
        if (line == "open") line = player.Line();
        EXPECT_EQ(line, "complete") << player.Errors();
        player.Signal(SIGTERM);
        player.Wait();
    }
    std::string piped;
    char piece[4096];
    for (ssize_t n; (n = read(reader, piece, sizeof piece)) > 0;) piped.append(piece, size_t(n));
    close(reader);
    EXPECT_TRUE(piped == body) << piped.size() << " bytes read";
    struct stat st {};
    EXPECT_TRUE(lstat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
    EXPECT_TRUE(fs::is_symlink(folder + "/link.bin"));
    std::ifstream in(folder + "/kept/out.bin", std::ios::binary);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) == body);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder + "/kept"), fs::directory_iterator()), 1) << "a file left behind";
}

// A download into a FIFO whose reader opened it and then reads nothing: the player waited in its write for
// good, deaf to SIGTERM. It ends at once on SIGTERM, with its line, keeping what the movie stored.
TEST_F(FileReferenceProcess, ADownloadIntoAFifoNoOneReadsHoldsUpNoEnding) {
    const std::string body(1 << 20, 'b');
    ActionAssembler a;
    EmitWords(a, "'so' 'kept' 1 $SharedObject 'getLocal' call setvar $so .data 'n' 1 set "
                 "'fr' 0 $tavro .net 'FileReference' new setvar "
                 "'download:' '/body.bin' 1 $fr 'download' call + 1 'trace' callf pop");
    std::string movie;
    {
        std::ifstream in(WriteMovie(home_.path + "/fifo.tvx", a), std::ios::binary);
        movie = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    tvx::test::HttpTestServer server([&](const tvx::test::HttpRecordedRequest& r) {
        if (r.path == "/fifo.tvx") return tvx::test::HttpReply::Ok(movie);
        if (r.path == "/body.bin") return tvx::test::HttpReply::Ok(body);
        return tvx::test::HttpReply::WithStatus(404);
    });
    ASSERT_TRUE(server.Start());
    const std::string fifo = home_.path + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    // A pipe of one page, so that it is full in the middle of the body's first 64 KB piece, with the player
    // inside that write: a pipe as large as the piece is full at its end, when the player may be idle.
    ASSERT_EQ(fcntl(reader, F_SETPIPE_SZ, 4096), 4096);
    const std::string answers = home_.path + "/answers";
    std::ofstream(answers) << "choose " << fifo << "\n";
    tvx::testing::Program player;
    ASSERT_TRUE(StartAnswered(&player, home_, server.Url("/fifo.tvx"), answers));
    EXPECT_EQ(player.Line(), "download:true") << player.Errors();
    EXPECT_TRUE(tvx::testing::WaitUntil([&] { return tvx::testing::FifoIsFull(fifo); })) << player.Errors();
    player.Signal(SIGTERM);
    EXPECT_EQ(player.Wait(tvx::testing::kTimedExits ? 5000 : tvx::testing::kPatienceMs), 0)
        << "ended within 5 s: " << player.Errors();
    close(reader);
    EXPECT_EQ(player.Errors(), "tvxplayer: could not download to " + fifo + ": Operation canceled\n");
    EXPECT_NE(tvx::testing::FindFile(home_.DataHome(), "kept.sol"), "") << "what the movie stored was not kept";
}

// A download's chosen file keeps the protection a person gave it: one its mode lets no one write (0444),
// as a shell's `>` refuses it, fails the download (onIOError) and stays as it was; one replaced by the body
// keeps its permission bits (a private 0600 file stays private). The read-only file was replaced, the
// private one left readable by everyone.
TEST_F(FileReferenceProcess, ADownloadKeepsTheProtectionOfTheChosenFile) {
    const std::string body(20000, 'd');
    std::map<std::string, std::string> served;
    struct Case {
        const char* name;
        mode_t mode;
        const char* last;  // the movie's last line
    };
    const Case cases[] = {{"read-only", 0444, "ioerror"}, {"private", 0600, "complete"}};
    for (const Case& c : cases) {
        std::ifstream in(DownloadMovie(home_.path + "/" + c.name + ".tvx", "/body.bin", false), std::ios::binary);
        served["/" + std::string(c.name) + ".tvx"] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    tvx::test::HttpTestServer server([&](const tvx::test::HttpRecordedRequest& r) {
        auto movie = served.find(r.path);
        if (movie != served.end()) return tvx::test::HttpReply::Ok(movie->second);
        if (r.path == "/body.bin") return tvx::test::HttpReply::Ok(body);
        return tvx::test::HttpReply::WithStatus(404);
    });
    ASSERT_TRUE(server.Start());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = home_.path + "/saved-" + c.name;
        fs::create_directories(folder);
        const std::string destination = folder + "/out.bin";
        std::ofstream(destination, std::ios::binary) << "old bytes";
        ASSERT_EQ(chmod(destination.c_str(), c.mode), 0);
        const std::string answers = home_.path + "/answers-" + c.name;
        std::ofstream(answers) << "choose " << destination << "\n";
        tvx::testing::Program player;
        ASSERT_TRUE(StartAnswered(&player, home_, server.Url("/" + std::string(c.name) + ".tvx"), answers));
        EXPECT_EQ(player.Line(), "download:true") << player.Errors();
        EXPECT_EQ(player.Line(), "select:out.bin");
        std::string line = player.Line();
        if (line == "open") line = player.Line();
        EXPECT_EQ(line, c.last) << player.Errors();
        player.Signal(SIGTERM);
        EXPECT_EQ(player.Wait(), 0);
        std::ifstream in(destination, std::ios::binary);
        const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(now == (c.mode == 0444 ? "old bytes" : body)) << now.size() << " bytes";
        struct stat st {};
        ASSERT_EQ(stat(destination.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "a file left behind";
    }
}

// An upload whose FileReference the movie drops mid-body is swept: its worker ends (the server, reading
// on afterwards, gets a request cut short) and no event reaches the listener. The movie drops it once a
// megabyte has gone out, so that the server's hold at that point comes before the sender ends (the first
// progress comes before any byte). An upload under way when the player is closed ends with the player,
// within 2000 ms.
TEST_F(FileReferenceProcess, UploadsEndWithTheirObjectAndWithThePlayer) {
    const std::string chosen = home_.path + "/big.bin";
    std::ofstream(chosen, std::ios::binary) << std::string(24 << 20, 'b');
    std::map<std::string, std::string> served;
    for (const char* name : {"dropped", "closed"}) {
        ActionAssembler a;
        EmitWords(a, "$_root 'f' -1 set $_root 'onEnterFrame'");
        // Garbage each frame keeps the collector busy, so that the dropped object is found.
        EmitFunction(a, {}, "0 >r1 L:g 0 makeObject pop r1 1 + >r1 r1 200 < if:g "
                            "$_root .f 0 < if:z $_root 'f' $_root .f 1 + set $_root .f 60 == ! if:z "
                            "'quiet' 1 'trace' callf pop L:z");
        EmitWords(a, "set 'fr' 0 $tavro .net 'FileReference' new setvar 'l' 0 makeObject setvar $l 'onSelect'");
        EmitFunction(a, {"x"}, "'upload:' '/up' 1 $fr 'upload' call + 1 'trace' callf pop");
        EmitWords(a, "set $l 'onProgress'");
        EmitFunction(a, {"x", "n", "t"},
                     std::string(name) == "dropped"
                         ? "$_root .d if:d $n 1048576 < if:d $_root 'd' 1 set 'fr' null setvar 'dropped' 1 'trace' callf pop "
                           "$_root 'f' 0 set L:d"
                         : "$_root .d if:d $_root 'd' 1 set 'sending' 1 'trace' callf pop L:d");
        for (const char* event : {"onComplete", "onIOError", "onHTTPError"}) {
            EmitWords(a, std::string("set $l '") + event + "'");
            EmitFunction(a, {"x"}, std::string("'") + event + "' 1 'trace' callf pop");
        }
        EmitWords(a, "set $l 1 $fr 'addListener' call pop 0 $fr 'browse' call pop");
        const std::string file = WriteMovie(home_.path + "/" + name + ".tvx", a);
        std::ifstream in(file, std::ios::binary);
        served["/" + std::string(name) + ".tvx"] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    for (const std::string name : {"dropped", "closed"}) {
        SCOPED_TRACE(name);
        tvx::test::HttpServerOptions stall;
        stall.stallBodyAfter = 1 << 20;
        tvx::test::HttpTestServer server(
            [&](const tvx::test::HttpRecordedRequest& r) {
                auto movie = served.find(r.path);
                return movie != served.end() ? tvx::test::HttpReply::Ok(movie->second) : tvx::test::HttpReply::Ok("ok");
            },
            stall);
        ASSERT_TRUE(server.Start());
        const std::string answers = home_.path + "/answers-" + name;
        std::ofstream(answers) << "choose " << chosen << "\n";
        tvx::testing::Program player;
        ASSERT_TRUE(StartAnswered(&player, home_, server.Url("/" + name + ".tvx"), answers));
        EXPECT_EQ(player.Line(), "upload:true") << player.Errors();
        // The probe, then the body the server stops reading.
        ASSERT_TRUE(tvx::testing::WaitUntil([&] { return server.Stalled() == 1; }));
        if (name == "dropped") {
            EXPECT_EQ(player.Line(), "dropped");
            EXPECT_EQ(player.Line(), "quiet") << "no event after the object went";
            // Read on while the player still runs: had the upload gone on, its whole body would come now.
            server.Release();
            ASSERT_TRUE(server.WaitForRequests(3, tvx::testing::kPatienceMs));
            const tvx::test::HttpRecordedRequest r = server.Requests()[2];
            EXPECT_LT(r.body.size(), std::stoull(r.Header("Content-Length"))) << "the upload went on";
            player.Signal(SIGTERM);
            EXPECT_EQ(player.Wait(), 0);
            continue;
        } else {
            EXPECT_EQ(player.Line(), "sending");
            const auto start = std::chrono::steady_clock::now();
            player.Signal(SIGTERM);
            EXPECT_EQ(player.Wait(), 0);
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            if (tvx::testing::kTimedExits) {
                EXPECT_LT(ms.count(), 2000) << "the player ends within 2000 ms mid-upload";
            }
        }
        // Read on: the movie, the probe, and a body that arrives short of its length: its sender ended.
        server.Release();
        ASSERT_TRUE(server.WaitForRequests(3, tvx::testing::kPatienceMs));
        const tvx::test::HttpRecordedRequest r = server.Requests()[2];
        EXPECT_EQ(r.path, "/up");
        EXPECT_LT(r.body.size(), std::stoull(r.Header("Content-Length"))) << "the upload ended with its sender";
    }
}

class FileReferenceWindow : public windowrig::PlayerWindow {};

// The chooser runs beside the movie: frames go on while the chooser is open, and the program's end takes
// the chooser's process with it.
TEST_F(FileReferenceWindow, TheMoviePlaysOnWhileTheChooserIsOpenAndTheChildEndsWithThePlayer) {
    ActionAssembler a;
    EmitWords(a, "$_root 'f' 0 set $_root 'onEnterFrame'");
    EmitFunction(a, {}, "$_root 'f' $_root .f 1 + set 'f:' $_root .f + 1 'trace' callf pop");
    EmitWords(a, "set 'fr' 0 $tavro .net 'FileReference' new setvar 'browse:' 0 $fr 'browse' call + 1 'trace' callf pop");
    const std::string movie = WriteMovie(dir_.path + "/Chooser.tvx", a, 30);
    dir_.files.push_back(movie);
    windowrig::Child player;
    tvx::testing::Program::Options options;
    options.captureOutput = true;
    std::vector<std::string> env = Env();
    env.push_back("GSETTINGS_BACKEND=memory");
    ASSERT_TRUE(player.Start({TVXPLAYER_PATH, "--mute", "--trace", movie}, env, options));
    EXPECT_EQ(player.Line(), "browse:true") << player.Errors();
    const char* title = "Select file to upload by localhost";
    Window chooser = 0;
    ASSERT_TRUE(tvx::testing::WaitUntil([&] {
        return (chooser = windowrig::FindWindowTitled(display_, DefaultRootWindow(display_), title)) != 0 ||
               player.Ended();
    }));
    ASSERT_NE(chooser, 0u) << "the chooser never showed; the player " << (player.Ended() ? "ended" : "runs");
    Window owner = 0;
    ASSERT_TRUE(XGetTransientForHint(display_, chooser, &owner));
    EXPECT_EQ(owner, WaitForWindow()) << "over the player's window";
    // The frames reported before the chooser showed are in the pipe already; 30 more come while it is open.
    int seen = 0;
    for (std::string line; player.ReadLine(&line, 0);)
        if (line.rfind("f:", 0) == 0) seen = std::stoi(line.substr(2));
    bool onward = false;
    for (std::string line; !onward && player.ReadLine(&line);)
        onward = line.rfind("f:", 0) == 0 && std::stoi(line.substr(2)) >= seen + 30;
    EXPECT_TRUE(onward) << "the movie stopped while the chooser was open";
    EXPECT_NE(windowrig::FindWindowTitled(display_, DefaultRootWindow(display_), title), 0u) << "the chooser went";
    player.Signal(SIGTERM);
    EXPECT_EQ(player.Wait(), 0) << player.Errors();
    EXPECT_TRUE(tvx::testing::WaitUntil(
        [&] { return windowrig::FindWindowTitled(display_, DefaultRootWindow(display_), title) == 0; }))
        << "the chooser outlived the player";
}

// As a person does it: the movie, served by the test's loopback server, opens the desktop's chooser; the
// person types the file's path from their home folder and presses Enter; the movie uploads the file to the
// same server. On a loaded machine the chooser lags behind the keys, and the person watches it as they type.
// The file sits in the test's private home: a path typed through the shared temporary folder pops up a
// completion list of whatever else runs there, which takes keys and the Enter under load.
TEST_F(FileReferenceWindow, APersonChoosesAFileAndTheMovieUploadsIt) {
    const std::string typed = "~/up load \xC3\xBC.bin";
    const std::string chosen = home_.Home() + "/up load \xC3\xBC.bin";
    std::string bytes;
    for (int i = 0; i < 50000; ++i) bytes.push_back(static_cast<char>(i * 29 + (i >> 8)));
    std::ofstream(chosen, std::ios::binary) << bytes;
    dir_.files.push_back(chosen);
    const std::string movie = UploadMovie(dir_.path + "/Person.tvx", "/up", true, false);
    dir_.files.push_back(movie);
    std::ifstream in(movie, std::ios::binary);
    const std::string served((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    tvx::test::HttpTestServer server([&](const tvx::test::HttpRecordedRequest& r) {
        return r.path == "/Person.tvx" ? tvx::test::HttpReply::Ok(served) : tvx::test::HttpReply::Ok("thanks", "text/plain");
    });
    ASSERT_TRUE(server.Start());
    // The person's keyboard has the "ü" before the chooser starts, and keys that are pressed, not held.
    ASSERT_TRUE(windowrig::BindKeysym(display_, XK_udiaeresis));
    windowrig::NoKeyRepeat noRepeat(display_);
    windowrig::Child player;
    tvx::testing::Program::Options options;
    options.captureOutput = true;
    std::vector<std::string> env = Env();
    env.push_back("GSETTINGS_BACKEND=memory");
    const std::string dump = dir_.path + "/widgets";
    dir_.files.push_back(dump);
    for (const std::string& e : windowrig::WidgetDumpEnv(dump)) env.push_back(e);
    ASSERT_TRUE(player.Start({TVXPLAYER_PATH, "--mute", "--trace", server.Url("/Person.tvx")}, env, options));
    EXPECT_EQ(player.Line(), "browse:true") << player.Errors();
    const char* title = "Select file to upload by 127.0.0.1";
    Window chooser = 0;
    ASSERT_TRUE(tvx::testing::WaitUntil([&] {
        return (chooser = windowrig::FindWindowTitled(display_, DefaultRootWindow(display_), title)) != 0 ||
               player.Ended();
    }));
    ASSERT_NE(chooser, 0u) << "no chooser titled " << title;
    // There is no window manager to give the chooser the keyboard.
    ASSERT_TRUE(windowrig::XdoTool({"windowfocus", "--sync", std::to_string(chooser)}));
    // A person waits for the location field before typing, and for it to hold the whole path with Open ready
    // before pressing Enter, once.
    ASSERT_TRUE(windowrig::XdoTool({"key", "ctrl+l"}));
    ASSERT_TRUE(tvx::testing::WaitUntil([&] { return windowrig::ReadChooserLocation(dump).has_value(); }))
        << "the location field never took the keys";
    ASSERT_TRUE(windowrig::XdoTool({"type", typed}));
    std::optional<windowrig::ChooserLocation> field;
    ASSERT_TRUE(tvx::testing::WaitUntil([&] {
        field = windowrig::ReadChooserLocation(dump);
        return field && field->text == typed && field->acceptReady;
    })) << "the location field holds \""
        << (field ? field->text : "") << "\", not " << typed;
    ASSERT_TRUE(windowrig::XdoTool({"key", "Return"}));
    for (const char* line : {"select:up load \xC3\xBC.bin:50000:.bin", "upload:true", "open", "complete:50000/50000:0:0"})
        EXPECT_EQ(player.Line(), line) << player.Errors();
    player.Signal(SIGTERM);
    player.Wait();
    std::vector<tvx::test::HttpRecordedRequest> all = server.Requests();
    ASSERT_GE(all.size(), 2u);
    const tvx::test::HttpRecordedRequest& r = all.back();
    EXPECT_EQ(r.path, "/up");
    EXPECT_NE(r.body.find("name=\"Filename\"\r\n\r\nup load \xC3\xBC.bin\r\n"), std::string::npos);
    EXPECT_NE(r.body.find("filename=\"up load \xC3\xBC.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes +
                          "\r\n--"),
              std::string::npos)
        << "the file's exact bytes under its name";
}

}  // namespace
