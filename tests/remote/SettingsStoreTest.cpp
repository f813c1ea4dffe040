// The user's settings through the built-in settings movie: limits, the storage question answered through
// AlertResponse, trust and cross-domain answers that survive a restart, and the settings panel queue.
#include <gtest/gtest.h>

#include "StorageFixture.h"
#include "host/PlatformContext.h"
#include "net/DeferredLoadRequest.h"
#include "net/ParsedUrl.h"
#include "net/SecurityContext.h"
#include "sys/StorageFiles.h"
#include "core/TransformMatrix.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/MovieStream.h"
#include "remote/CameraList.h"
#include "remote/MicrophoneList.h"
#include "remote/SettingsStore.h"
#include "remote/SharedObjectList.h"
#include "script/ClipObject.h"

namespace tvx {
namespace {

class SettingsStoreTest : public StorageFixture {
public:
    void SetUp() override {
        StorageFixture::SetUp();
        settings = player.settingsStore;
        oldAdminLimit = player.Host()->admin.localStorageLimit;
    }
    void TearDown() override {
        player.Host()->admin.localStorageLimit = oldAdminLimit;
        SetReplaceStopPoint(-1);
        StorageFixture::TearDown();
    }
    void SetNumber(SecurityContext* c, const char* key, double x) {
        ScriptValue v;
        v.SetNumber(x, &player);
        settings->SetSetting(c, key, v, true);
        v.Clear();
    }
    // Everything in memory goes, as when the player stops and starts again over the same folders.
    void Restart() {
        player.sharedObjects->SaveAll(1);
        settings->Reset();
        settings->ClearTrustedPaths();
        player.sharedObjects->DeleteAll();
    }
    // Assigns the answer to the panel's AlertResponse, as the panel movie's buttons do.
    void AnswerPanel(const std::string& valueWords) {
        MovieStream* panel = settings->PanelLevel();
        ASSERT_NE(panel, nullptr);
        ActionAssembler a;
        builder::EmitWords(a, "$this 'AlertResponse' " + valueWords + " set");
        code.push_back(a.Build());
        const std::vector<uint8_t>& b = code.back();
        ASSERT_TRUE(player.MainList()->QueueActions(&player, b.data(), static_cast<int32_t>(b.size()),
                                                    reinterpret_cast<uintptr_t>(b.data()), panel, -1,
                                                    player.securityManager.PrivilegedContext()));
        player.RunActions(1);
    }
    // Runs words in the panel's root, privileged, as its buttons' actions run.
    void AnswerPanelWords(const std::string& words) {
        MovieStream* panel = settings->PanelLevel();
        ASSERT_NE(panel, nullptr);
        ActionAssembler a;
        builder::EmitWords(a, words);
        code.push_back(a.Build());
        const std::vector<uint8_t>& b = code.back();
        ASSERT_TRUE(player.MainList()->QueueActions(&player, b.data(), static_cast<int32_t>(b.size()),
                                                    reinterpret_cast<uintptr_t>(b.data()), panel, -1,
                                                    player.securityManager.PrivilegedContext()));
        player.RunActions(1);
    }
    // onStatus of the object in variable so records its code in "status".
    void RecordStatus(SecurityContext* c) {
        ActionAssembler a;
        builder::EmitWords(a, "$so 'onStatus'");
        builder::EmitFunction(a, {"info"}, "'status' $info .code setvar");
        a.Op("setMember");
        RunIn(a, c);
    }
    SettingsStore* settings = nullptr;
    int32_t oldAdminLimit = 0;
};

TEST_F(SettingsStoreTest, TheAdministratorLimitCapsWhatADomainMayKeep) {
    SecurityContext* movie = ContextFor("http://host/movie.tvx");
    SetNumber(movie, "klimit", 1000);
    const int64_t expected[] = {1024000, 0, 10240, 102400, 1024000, 1024000};
    for (int admin = 0; admin <= 5; ++admin) {
        player.Host()->admin.localStorageLimit = admin;
        EXPECT_EQ(settings->DomainStorageLimit(movie), expected[admin]) << "LocalStorageLimit " << admin;
    }
    player.Host()->admin.localStorageLimit = 0;
    SetNumber(movie, "klimit", -2);
    EXPECT_EQ(settings->DomainStorageLimit(movie), SettingsStore::kNoLimit);
    player.Host()->admin.localStorageLimit = 2;
    EXPECT_EQ(settings->DomainStorageLimit(movie), 10240);
    // A new domain starts at the default of 100 KB.
    player.Host()->admin.localStorageLimit = 0;
    EXPECT_EQ(settings->DomainStorageLimit(ContextFor("http://other/movie.tvx")), 102400);
}

TEST_F(SettingsStoreTest, AFlushPastTheLimitAsksAndTheAnswerDecides) {
    SecurityContext* movie = ContextFor("file:///m/movie.tvx");
    for (bool raise : {true, false}) {
        SetNumber(movie, "klimit", 10);
        Words("'so' 'big' 1 $SharedObject 'getLocal' call setvar 'status' 'none' setvar", movie);
        RecordStatus(movie);
        // 9500 bytes of the domain are taken by another object's file.
        std::string domain = ObjectRoot() + "/localhost";
        fs::create_directories(domain);
        std::ofstream(domain + "/other.sol", std::ios::binary) << std::string(9500, 'x');
        Words("$so .data 'text' '" + std::string(1000, 'a') + "' set 'r' 0 $so 'flush' call setvar", movie);
        EXPECT_EQ(Var("r"), "string:pending");
        EXPECT_EQ(settings->QueueLength(), 1);
        settings->Service();
        // The panel stores the user's choice of limit, then answers.
        if (raise) SetNumber(movie, "klimit", 100);
        AnswerPanel("'ok'");
        settings->Service();
        EXPECT_EQ(Var("status"), raise ? "string:SharedObject.Flush.Success" : "string:SharedObject.Flush.Failed");
        EXPECT_EQ(fs::exists(domain + "/m/movie.tvx/big.sol"), raise);
        EXPECT_EQ(settings->QueueLength(), 0);
        EXPECT_EQ(settings->PanelLevel(), nullptr);
        Words("$so 'clear' 0 $so 'clear' call pop", movie);
        player.sharedObjects->DeleteAll();
    }
}

TEST_F(SettingsStoreTest, NeverStoringDomainsAndEmptyObjects) {
    SecurityContext* movie = ContextFor("file:///m/movie.tvx");
    Words("'so' 'x' 1 $SharedObject 'getLocal' call setvar $so .data 'a' 1 set 'r1' 0 $so 'flush' call setvar", movie);
    EXPECT_EQ(Var("r1"), "bool:true");
    std::string file = ObjectRoot() + "/localhost/m/movie.tvx/x.sol";
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(Eval("0 $so 'getSize' call", movie), "number:" + std::to_string(fs::file_size(file)));
    SetNumber(movie, "klimit", -1);
    Words("$so .data 'b' 2 set 'r2' 0 $so 'flush' call setvar", movie);
    EXPECT_EQ(Var("r2"), "bool:false");
    EXPECT_EQ(settings->QueueLength(), 0);
    // An object with nothing in it keeps no file.
    Words("$so .data 'a' deleteMember pop $so .data 'b' deleteMember pop 'r3' 0 $so 'flush' call setvar", movie);
    EXPECT_EQ(Var("r3"), "bool:true");
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(SettingsStoreTest, ASaveStoppedAtAnyByteLeavesTheWholeOldOrTheWholeNewFile) {
    SecurityContext* movie = ContextFor("file:///m/movie.tvx");
    auto open = [&] { Words("'so' 'crash' 1 $SharedObject 'getLocal' call setvar", movie); };
    open();
    Words("$so .data 'v' 'old' set 0 $so 'flush' call pop", movie);
    std::string file = ObjectRoot() + "/localhost/m/movie.tvx/crash.sol";
    std::vector<uint8_t> oldImage = ReadFile(file);
    Words("$so .data 'v' 'the~new~value' set", movie);
    int64_t size = 0;
    {
        Words("'size' 0 $so 'getSize' call setvar", movie);
        size = std::stoll(Var("size").substr(7));
    }
    std::vector<uint8_t> newImage;
    for (int64_t stop = 0; stop <= size + 1; ++stop) {
        SetReplaceStopPoint(stop);
        Words("$so .data 'v' 'the~new~value' set 0 $so 'flush' call pop", movie);
        SetReplaceStopPoint(-1);
        std::vector<uint8_t> now = ReadFile(file);
        if (stop <= size) {
            EXPECT_EQ(now, oldImage) << "stopped after " << stop << " bytes";
        } else {
            newImage = now;
            EXPECT_NE(now, oldImage);
        }
        // The next run reads one whole value; the temporary file beside it is not looked at.
        player.sharedObjects->DeleteAll();
        open();
        Words("'v' $so .data .v setvar", movie);
        EXPECT_EQ(Var("v"), stop <= size ? "string:old" : "string:the new value") << stop;
        if (stop <= size) Words("$so .data 'v' 'the~new~value' set", movie);
    }
    EXPECT_EQ(static_cast<int64_t>(newImage.size()), size);
    bool leftover = false;
    for (const std::string& f : FilesUnderHome()) leftover = leftover || f.find(".tmp.") != std::string::npos;
    EXPECT_TRUE(leftover);
    // The next save that completes removes what the stopped ones left.
    Words("$so .data 'v' 'newer' set 0 $so 'flush' call pop", movie);
    for (const std::string& f : FilesUnderHome()) EXPECT_EQ(f.find("crash.sol.tmp."), std::string::npos) << f;
}

TEST_F(SettingsStoreTest, TrustedPathsAndTheRememberedAnswerSurviveARestart) {
    ScriptValue paths;
    paths.ReplaceWithNewObject(&player);
    paths.GetObjectPointer()->SetBoolMember("file:///trusted/dir", 1);
    settings->SetSetting(nullptr, "trustedPaths", paths, true);
    paths.Clear();
    settings->Commit(nullptr);
    // The cross-domain question, answered "always_allow" through the panel.
    settings->CheckCrossDomainPermission(nullptr, "a.example", "b.example");
    settings->Service();
    AnswerPanel("'always_allow'");
    settings->Service();
    EXPECT_EQ(settings->QueueLength(), 0);
    Restart();

    struct Case {
        const char* url;
        int32_t level;
    };
    const Case cases[] = {
        {"file:///trusted/dir", 3},
        {"file:///trusted/dir/movie.tvx", 3},
        {"file:///trusted/dir/sub/./movie.tvx", 3},
        {"file:///trusted/dir/../x.tvx", 0},
        {"file:///trusted/dir/sub/../../x.tvx", 0},
        {"file:///trusted/dirx/movie.tvx", 0},
        {"file:///elsewhere/movie.tvx", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(settings->TrustedPathLevel(c.url), c.level) << c.url;
    EXPECT_EQ(settings->LocalPlaybackTrust(), 3);
    settings->CheckCrossDomainPermission(nullptr, "a.example", "c.example");
    EXPECT_EQ(settings->QueueLength(), 0);
    // The file lives under the user's configuration folder.
    bool found = false;
    for (const std::string& f : FilesUnderHome())
        found = found || (f.compare(0, 7, "config/") == 0 && f.find("settings.sol") != std::string::npos);
    EXPECT_TRUE(found);
}

// Another player saves the settings while this one runs on what it read before: this one's save merges
// what it changed (a trusted path taken away and one added, a domain's limit) into the file as the other
// left it (a trusted path taken away, another domain's limit), setting by setting, and keeps the other's.
TEST_F(SettingsStoreTest, ASaveMergesWhatThisPlayerChangedIntoTheFileAsAnotherLeftIt) {
    SecurityContext* x = ContextFor("http://x.example/movie.tvx");
    SecurityContext* y = ContextFor("http://y.example/movie.tvx");
    auto trust = [&](std::initializer_list<const char*> names) {
        ScriptValue paths;
        paths.ReplaceWithNewObject(&player);
        for (const char* n : names) paths.GetObjectPointer()->SetBoolMember(n, 1);
        settings->SetSetting(nullptr, "trustedPaths", paths, true);
        paths.Clear();
    };
    auto settingsFile = [&] {
        for (const std::string& f : FilesUnderHome())
            if (f.size() > 12 && f.compare(f.size() - 12, 12, "settings.sol") == 0) return home + "/" + f;
        return std::string();
    };
    auto bytesOf = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    trust({"file:///a", "file:///b", "file:///d"});
    SetNumber(x, "klimit", 10);
    settings->Commit(nullptr);
    Restart();
    const std::string path = settingsFile();
    ASSERT_NE(path, "");
    const std::string before = bytesOf(path);
    // The other player: /a no longer trusted, y.example may keep 1000 KB.
    trust({"file:///b", "file:///d"});
    SetNumber(y, "klimit", 1000);
    settings->Commit(nullptr);
    Restart();
    const std::string others = bytesOf(path);
    // This player read the settings before the other saved.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << before;
    EXPECT_EQ(settings->DomainStorageLimit(x), 10240);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << others;
    trust({"file:///a", "file:///b", "file:///c"});
    SetNumber(x, "klimit", -1);
    settings->Commit(x);
    Restart();
    const struct {
        const char* url;
        int32_t level;
    } paths[] = {{"file:///a", 0}, {"file:///b", 3}, {"file:///c", 3}, {"file:///d", 0}};
    for (const auto& p : paths) EXPECT_EQ(settings->TrustedPathLevel(p.url), p.level) << p.url;
    EXPECT_EQ(settings->DomainStorageLimit(x), SettingsStore::kNeverStore);
    EXPECT_EQ(settings->DomainStorageLimit(y), 1000 * 1024);
}

std::vector<std::string> gAnswered;

void RecordAnswer(DeferredLoadRequest* request, bool allowed) {
    gAnswered.push_back(std::string(allowed ? "allowed " : "refused ") + (request->url.Data() ? request->url.Data() : ""));
}

// An old movie asks to reach its superdomain (www.x.com to ftp.x.com) and the person is asked. Closed or
// replaced (its activity ended, the player reset) before the answer, the question goes unanswered; the
// next movie of the domain that needs the same is asked again and its load decided. The domain used to stay
// waiting for the lost answer: nothing was asked again and the next movie's loads waited for ever.
TEST_F(SettingsStoreTest, ACrossDomainQuestionCutOffByCloseIsAskedAgainForTheNextMovie) {
    const int32_t savedRule = player.Host()->admin.legacyDomainMatching;
    player.Host()->admin.legacyDomainMatching = 0;  // neither always allow nor always deny: ask
    ParsedUrl movieUrl;
    movieUrl.SetText("http://www.x.com/m.tvx");
    SecurityContext* context = player.securityManager.ContextForUrlAndType(movieUrl, 6, SecurityContext::kLocalWithFile);
    ASSERT_NE(context, nullptr);
    auto ask = [&](const char* target) {
        LoadRequest::AskLegacyDomainMatch(new DeferredLoadRequest(&player, context, RecordAnswer,
                                                                   "http://www.x.com/m.tvx", target, "", "",
                                                                   DeferredLoadRequest::kExactAskLegacy));
    };
    gAnswered.clear();
    ask("http://ftp.x.com/first.txt");
    EXPECT_EQ(settings->QueueLength(), 1) << "the person is asked";
    player.EndMovieActivity();
    player.Reset();
    EXPECT_EQ(settings->QueueLength(), 0);
    EXPECT_TRUE(gAnswered.empty()) << "a closed movie's load is never made";
    Boot(8);  // the next movie

    ask("http://ftp.x.com/second.txt");
    ASSERT_EQ(settings->QueueLength(), 1) << "the next movie's need is not asked";
    settings->Service();
    AnswerPanel("'allow'");
    settings->Service();
    EXPECT_EQ(gAnswered, std::vector<std::string>{"allowed http://ftp.x.com/second.txt"});
    EXPECT_EQ(settings->QueueLength(), 0);
    player.Host()->admin.legacyDomainMatching = savedRule;
}

TEST_F(SettingsStoreTest, ShowSettingsQueuesOnePanelPerFrameAndPageFourQueuesNone) {
    Words("4 1 $System 'showSettings' call pop");
    EXPECT_EQ(settings->QueueLength(), 0);
    Words("1 1 $System 'showSettings' call pop 2 1 $System 'showSettings' call pop");
    EXPECT_EQ(settings->QueueLength(), 1);
    settings->Service();
    ASSERT_NE(settings->PanelLevel(), nullptr);
    ClipObject* root = settings->PanelLevel()->GetRootObject();
    ASSERT_NE(root, nullptr);
    ScriptProperty* info = root->FindPropertyByRule(Name("inputState"));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(Member(info->value.Resolved().GetObjectPointer(), "mode"), "number:0");
    AnswerPanel("'ok'");
    settings->Service();
    EXPECT_EQ(settings->QueueLength(), 0);
    EXPECT_EQ(settings->PanelLevel(), nullptr);
}

// On a stage shown at twice its size the panel's pixels stay the panel's own (20 twips a pixel), centred;
// the movie's keyboard focus is held while the panel asks and given back once the queue is empty.
TEST_F(SettingsStoreTest, ThePanelKeepsItsPixelSizeAndTheFocusComesBackAfterIt) {
    TransformMatrix doubled;
    doubled.SetFloatIdentity();
    doubled.Set(2.0 / 20, 0, 0, 2.0 / 20, 30, 10);
    player.display->stageMatrix = doubled;
    DisplayObject* focused = player.rootLevel->owner;
    ASSERT_NE(focused, nullptr);
    player.SetFocus(focused);
    Words("1 1 $System 'showSettings' call pop");
    settings->Service();
    ASSERT_NE(settings->PanelLevel(), nullptr);
    EXPECT_TRUE(player.focusSaved);
    EXPECT_EQ(player.focusObject, nullptr);
    settings->PanelLevel()->GotoFrame(0, true);
    ASSERT_NE(settings->PanelLevel()->owner, nullptr);
    AnswerPanel("'layout'");
    TransformMatrix panel = settings->PanelLevel()->owner->matrix, screen, shown;
    player.display->GetScreenMatrix(&screen);
    TransformMatrix::ConcatToFloat(panel, screen, &shown);
    int32_t width = 0, height = 0;
    settings->StageSize(&width, &height);
    EXPECT_NEAR(shown.GetA(), 1.0 / 20, 1e-6);
    EXPECT_NEAR(shown.GetD(), 1.0 / 20, 1e-6);
    EXPECT_NEAR(shown.GetB(), 0, 1e-9);
    EXPECT_NEAR(shown.tx, (width - 215) / 2, 1);
    EXPECT_NEAR(shown.ty, (height - 138) / 2, 1);
    AnswerPanel("'ok'");
    settings->Service();
    EXPECT_EQ(settings->QueueLength(), 0);
    EXPECT_FALSE(player.focusSaved);
    EXPECT_EQ(player.focusObject, focused);
}

// The camera and microphone question, which needs neither device: level 0's domain is asked once; the
// answer holds for the run, "allow" is stored for the domain, showSettings(-2) asks again after a refusal,
// and onStatus reports Muted or Unmuted.
TEST_F(SettingsStoreTest, ThePrivacyQuestionIsAskedOnceAndItsAnswerStored) {
    ASSERT_NE(player.rootLevel->GetSecurityContext(), nullptr);
    SecurityContext* movie = &context;
    EXPECT_EQ(settings->CheckAvAccess(movie), 1);
    EXPECT_EQ(settings->CheckAvAccess(movie), 1);
    EXPECT_EQ(settings->QueueLength(), 1) << "one question for the domain";
    EXPECT_EQ(settings->PrivacyState(), 1);
    settings->Service();
    ASSERT_NE(settings->PanelLevel(), nullptr);
    ScriptProperty* info = settings->PanelLevel()->GetRootObject()->FindPropertyByRule(Name("inputState"));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(Member(info->value.Resolved().GetObjectPointer(), "mode"), "number:2");
    AnswerPanel("0");
    settings->Service();
    EXPECT_EQ(settings->PrivacyState(), 2);
    EXPECT_EQ(settings->CheckAvAccess(movie), 1);
    EXPECT_EQ(settings->QueueLength(), 0) << "a refusal is not asked again by itself";
    // Asked again from the movie, and allowed this time: stored for the domain.
    EXPECT_EQ(Eval("-2 1 $System 'showSettings' call"), "bool:true");
    settings->Service();
    AnswerPanel("1");
    settings->Service();
    EXPECT_EQ(settings->PrivacyState(), 3);
    EXPECT_EQ(settings->CheckAvAccess(movie), 0);
    EXPECT_EQ(Eval("-2 1 $System 'showSettings' call"), "bool:false") << "nothing to ask again";
    ScriptValue allow;
    settings->GetSetting(&allow, player.rootLevel->GetSecurityContext(), "allow");
    EXPECT_TRUE(player.ValueToBoolean(allow));
    allow.Clear();
    Words("'o' 0 makeObject setvar 'code' '' setvar");
    ActionAssembler a;
    builder::EmitWords(a, "$o 'onStatus'");
    builder::EmitFunction(a, {"info"}, "'code' $info .code ':' + $info .level + setvar");
    a.Op("setMember");
    RunIn(a, movie);
    ScriptProperty* o = stage.level.GetRootObject()->FindPropertyByRule(Name("o"));
    ASSERT_NE(o, nullptr);
    settings->SendPrivacyStatus(o->value.Resolved().GetObjectPointer(), "Camera");
    EXPECT_EQ(Var("code"), "string:Camera.Unmuted:status");
    // A reset forgets the run's answer; the administrator's switch refuses whatever was answered.
    settings->Reset();
    EXPECT_EQ(settings->PrivacyState(), 0);
    player.Host()->admin.avHardwareDisable = 1;
    EXPECT_EQ(settings->CheckAvAccess(movie), 1);
    player.Host()->admin.avHardwareDisable = 0;
}

// What the camera and microphone objects would be told, in order.
class RecordingCameras : public CameraList {
public:
    explicit RecordingCameras(std::string* log, CorePlayer* player = nullptr) : CameraList(player), log_(log) {}
    void NotifyPermission() override { *log_ += "camera-permission "; }
    void ChangeDefault() override { *log_ += "camera-default "; }

private:
    std::string* log_;
};

class RecordingMicrophones : public MicrophoneList {
public:
    explicit RecordingMicrophones(std::string* log, CorePlayer* player = nullptr) : MicrophoneList(player), log_(log) {}
    void NotifyPermission() override { *log_ += "microphone-permission "; }
    void ChangeDefault() override { *log_ += "microphone-default "; }
    void ApplySettings() override { *log_ += "microphone-settings "; }
    void SetListening(bool on) override { *log_ += on ? "listen " : "unlisten "; }
    int32_t DefaultActivityLevel() override { return 37; }

private:
    std::string* log_;
};

// The settings panel's answers about cameras and microphones reach their lists: a changed default device,
// gain or echo suppression, the privacy answer (microphones listening meanwhile), and the level meter's
// query, which is answered in place. A changed setting leaves the page open for the next change; "ok"
// closes it.
TEST_F(SettingsStoreTest, CameraAndMicrophoneAnswersReachTheirLists) {
    std::string log;
    CameraList* cameras = player.cameras;
    MicrophoneList* microphones = player.microphones;
    player.cameras = new RecordingCameras(&log);
    player.microphones = new RecordingMicrophones(&log);
    struct Case {
        const char* answer;
        const char* told;
        bool closes;
    };
    const Case cases[] = {
        {"'defaultcamera'", "camera-default ", false},
        {"'defaultmicrophone'", "microphone-default ", false},
        {"'gain'", "microphone-settings ", false},
        {"'echosuppression'", "microphone-settings ", false},
        {"'allow'", "listen camera-permission microphone-permission unlisten ", false},
        {"'ok'", "", true},
    };
    for (const Case& c : cases) {
        if (settings->QueueLength() == 0) Words("0 1 $System 'showSettings' call pop");
        settings->Service();
        ASSERT_NE(settings->PanelLevel(), nullptr);
        log.clear();
        AnswerPanel(c.answer);
        EXPECT_EQ(log, c.told) << c.answer;
        settings->Service();
        EXPECT_EQ(settings->QueueLength(), c.closes ? 0 : 1) << c.answer;
        EXPECT_EQ(settings->PanelLevel() == nullptr, c.closes) << c.answer;
    }
    // The level meter.
    Words("0 1 $System 'showSettings' call pop");
    settings->Service();
    AnswerPanel("'query' 'defaultmicrophone' 1 makeObject");
    settings->Service();
    EXPECT_EQ(settings->QueueLength(), 1) << "a query is not an answer";
    ASSERT_NE(settings->PanelLevel(), nullptr);
    ActionAssembler a;
    builder::EmitWords(a, "'q' 'query' 'defaultmicrophone' 1 makeObject setvar $this 'AlertResponse' $q set");
    code.push_back(a.Build());
    const std::vector<uint8_t>& b = code.back();
    ASSERT_TRUE(player.MainList()->QueueActions(&player, b.data(), static_cast<int32_t>(b.size()),
                                                reinterpret_cast<uintptr_t>(b.data()), settings->PanelLevel(), -1,
                                                player.securityManager.PrivilegedContext()));
    player.RunActions(1);
    ScriptProperty* q = settings->PanelLevel()->GetRootObject()->FindPropertyByRule(Name("q"));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(Member(q->value.Resolved().GetObjectPointer(), "response"), "number:37");
    AnswerPanel("'ok'");
    settings->Service();
    // The privacy question's answer tells both lists too ("allow" above refused for this run).
    settings->Reset();
    log.clear();
    settings->CheckAvAccess(&context);
    settings->Service();
    AnswerPanel("1");
    EXPECT_EQ(log, "listen camera-permission microphone-permission unlisten ");
    settings->Service();
    delete player.cameras;
    delete player.microphones;
    player.cameras = cameras;
    player.microphones = microphones;
}

// The panel movie runs as the player's own: its first frame places it (centred, in its own pixels) by
// its own assignment, then every request goes on to the frame of its buttons: a question shows Allow and
// Deny, the settings page OK.
TEST_F(SettingsStoreTest, ThePanelPlacesItselfAndShowsTheButtonsOfItsRequest) {
    for (const bool privacy : {false, true}) {
        SCOPED_TRACE(privacy ? "privacy" : "settings");
        if (privacy)
            settings->CheckAvAccess(player.rootLevel->GetSecurityContext(), true);
        else
            Words("0 1 $System 'showSettings' call pop");
        settings->Service();
        MovieStream* panel = settings->PanelLevel();
        ASSERT_NE(panel, nullptr);
        ASSERT_NE(panel->GetSecurityContext(), nullptr);
        EXPECT_TRUE(panel->GetSecurityContext()->IsPrivileged());
        panel->GotoFrame(0, true);
        player.RunActions(1);
        ASSERT_NE(panel->owner, nullptr);
        int32_t width = 0, height = 0;
        settings->StageSize(&width, &height);
        TransformMatrix screen, shown;
        player.display->GetScreenMatrix(&screen);
        TransformMatrix::ConcatToFloat(panel->owner->matrix, screen, &shown);
        EXPECT_NEAR(shown.tx, (width - 215) / 2, 1);
        EXPECT_NEAR(shown.ty, (height - 138) / 2, 1);
        EXPECT_EQ(int(panel->currentFrame), 1);
        AnswerPanelWords("'shown' $allow ._visible ',' + $deny ._visible + ',' + $ok ._visible + setvar");
        EXPECT_EQ(Member(panel->GetRootObject(), "shown"), privacy ? "string:true,true,false" : "string:false,false,true");
        AnswerPanel(privacy ? "0" : "'ok'");
        settings->Service();
        EXPECT_EQ(settings->QueueLength(), 0);
    }
    EXPECT_EQ(settings->PrivacyState(), 2) << "Deny answered";
}

// The panel's buttons answer through its Answer function, which gives each request the answer it wants:
// storage allowed raises the domain's limit to the first of 10, 100, 1000 and 10000 KB that holds the
// request (or none past that) and the flush succeeds; storage refused keeps the limit and fails it; a
// choice the request does not offer (a key of a hidden button) answers nothing. A flush's minimum size
// near 2 GB, with what the domain keeps already (the sum past 2^31 bytes), is asked for whole, in KB
// rounded up.
TEST_F(SettingsStoreTest, ThePanelsButtonsAnswerEachRequestAsItAsks) {
    SecurityContext* movie = ContextFor("file:///m/movie.tvx");
    struct Case {
        const char* name;
        int doublings;                     // the stored text is 2^doublings KB, past a limit of 10 KB
        std::vector<const char*> choices;  // pressed in order
        const char* status;
        double limit;                      // the domain's klimit afterwards
        const char* minimum = "0";         // flush's argument
        size_t kept = 0;                   // bytes another object's file keeps
        const char* asked = nullptr;       // the KB the question asks for, when checked
    } cases[] = {
        {"allowed, 16 KB", 4, {"ok", "allow"}, "string:SharedObject.Flush.Success", 100},
        {"allowed, 256 KB", 8, {"allow"}, "string:SharedObject.Flush.Success", 1000},
        {"allowed, 16 MB", 14, {"allow"}, "string:SharedObject.Flush.Success", -2},
        {"refused", 4, {"deny"}, "string:SharedObject.Flush.Failed", 10},
        {"allowed, at least 2147483000 bytes", 0, {"allow"}, "string:SharedObject.Flush.Success", -2, "2147483000",
         0, "number:2097152"},
        {"allowed, at least 2147483647 bytes beside 9500", 0, {"allow"}, "string:SharedObject.Flush.Success", -2,
         "2147483647", 9500, "number:2097162"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetNumber(movie, "klimit", 10);
        Words("'so' 'big' 1 $SharedObject 'getLocal' call setvar 'status' 'none' setvar", movie);
        RecordStatus(movie);
        ASSERT_NE(ObjectRoot(), "");
        const std::string other = ObjectRoot() + "/localhost/other.sol";
        if (c.kept > 0) {
            fs::create_directories(ObjectRoot() + "/localhost");
            std::ofstream(other, std::ios::binary) << std::string(c.kept, 'x');
        }
        Words("'t' '" + std::string(1024, 'b') + "' setvar 'i' 0 setvar L:more $i " + std::to_string(c.doublings) +
                  " < ! if:full 't' $t $t + setvar 'i' $i 1 + setvar jmp:more L:full $so .data 'text' $t set "
                  "'r' " + c.minimum + " 1 $so 'flush' call setvar",
              movie);
        ASSERT_EQ(Var("r"), "string:pending");
        settings->Service();
        MovieStream* panel = settings->PanelLevel();
        ASSERT_NE(panel, nullptr);
        panel->GotoFrame(0, true);
        player.RunActions(1);
        if (c.asked != nullptr) {
            AnswerPanelWords("'shown' $inputState .krequest setvar");
            EXPECT_EQ(Member(panel->GetRootObject(), "shown"), c.asked);
        }
        for (const char* choice : c.choices) {
            ASSERT_EQ(settings->QueueLength(), 1) << "answered before " << choice;
            AnswerPanelWords("'" + std::string(choice) + "' 1 $this 'Answer' call pop");
        }
        settings->Service();
        EXPECT_EQ(Var("status"), c.status);
        EXPECT_EQ(settings->QueueLength(), 0);
        ScriptValue limit;
        settings->GetSetting(&limit, movie, "klimit");
        EXPECT_EQ(player.ValueToNumber(limit, 0), c.limit);
        limit.Clear();
        Words("$so 'clear' 0 $so 'clear' call pop", movie);
        player.sharedObjects->DeleteAll();
        fs::remove(other);
    }
}

// The settings page's controls, run as its buttons run them: each change is in the settings at once (read
// back through the settings movie, the store's own reader) and told to the player, and the page stays
// up; the gain keeps within 0..100; the tab chosen is the one the next page opens with; OK closes the
// page, and what it changed is on disk for the next run.
TEST_F(SettingsStoreTest, TheSettingsPageStoresWhatItsControlsChange) {
    std::string log;
    CameraList* cameras = player.cameras;
    MicrophoneList* microphones = player.microphones;
    // With the player, so that the page can list the (absent) devices.
    player.cameras = new RecordingCameras(&log, &player);
    player.microphones = new RecordingMicrophones(&log, &player);
    auto open = [&](const std::string& tab) {
        Words(tab + " 1 $System 'showSettings' call pop");
        settings->Service();
        MovieStream* panel = settings->PanelLevel();
        ASSERT_NE(panel, nullptr);
        panel->GotoFrame(0, true);
        player.RunActions(1);
    };
    auto global = [&](const char* key) {
        ScriptValue v;
        settings->GetSetting(&v, nullptr, key);
        std::string text = DescribeValue(v.Resolved());
        v.Clear();
        return text;
    };
    auto shown = [&](const std::string& expression) {
        AnswerPanelWords("'shown' " + expression + " setvar");
        return Member(settings->PanelLevel()->GetRootObject(), "shown");
    };
    open("2");
    EXPECT_EQ(shown("$this .page"), "number:2");
    struct Step {
        int by;
        const char* gain;
    };
    const Step steps[] = {{10, "number:60"}, {10, "number:70"}, {30, "number:100"}, {10, "number:100"},
                          {-100, "number:0"}, {-10, "number:0"}, {20, "number:20"}};
    for (const Step& step : steps) {
        log.clear();
        AnswerPanelWords("0 " + std::to_string(-step.by) + " - 1 $this 'Gain' call pop");
        settings->Service();
        EXPECT_EQ(global("gain"), step.gain) << step.by;
        EXPECT_EQ(log, "microphone-settings ") << step.by;
        EXPECT_EQ(settings->QueueLength(), 1) << "the page stays";
    }
    // A tab chosen is stored as the page's tab.
    AnswerPanelWords("3 1 $this 'Tab' call pop");
    EXPECT_EQ(shown("$this .page"), "number:3");
    EXPECT_EQ(global("panel"), "number:3");
    // The privacy tab: the domain's answer, which holds for the run at once, and whether it is remembered.
    SecurityContext* root = player.rootLevel->GetSecurityContext();
    AnswerPanelWords("0 1 $this 'Tab' call pop");
    const std::string domain = shown("$inputState .domain");
    ASSERT_NE(domain, "string:");
    for (const bool allow : {true, false}) {
        log.clear();
        AnswerPanelWords(std::string(allow ? "true" : "false") + " 1 $this 'SetAllow' call pop");
        EXPECT_EQ(settings->PrivacyState(), allow ? 3 : 2);
        EXPECT_EQ(log, "listen camera-permission microphone-permission unlisten ");
        EXPECT_EQ(settings->CheckAvAccess(&context), allow ? 0 : 1);
        EXPECT_EQ(shown("$pageText .text"), "string:Camera and microphone for " + domain.substr(7) + ": " +
                                                 (allow ? "allowed." : "not allowed."));
    }
    for (const char* always : {"bool:true", "bool:false", "bool:true"}) {
        AnswerPanelWords("0 $this 'Remember' call pop");
        ScriptValue v;
        settings->GetSetting(&v, root, "always");
        EXPECT_EQ(DescribeValue(v.Resolved()), always);
        v.Clear();
        EXPECT_EQ(shown("$privacy .tick ._visible"), always);
    }
    AnswerPanel("'ok'");
    settings->Service();
    EXPECT_EQ(settings->QueueLength(), 0);
    // Shown again without a tab (or with a number that names none), the page opens on the last tab.
    open("7");
    EXPECT_EQ(shown("$this .page"), "number:0");
    AnswerPanel("'ok'");
    settings->Service();
    delete player.cameras;
    delete player.microphones;
    player.cameras = cameras;
    player.microphones = microphones;
    Restart();
    EXPECT_EQ(global("gain"), "number:20") << "kept on disk";
    EXPECT_EQ(global("panel"), "number:0");
}

// The storage tab shows what the domain keeps and how much it may keep; its arrows go round the limits
// (none, 10, 100, 1000, 10000 KB, no limit), each stored for the domain at once and told to the player.
// What the domain keeps is its files on disk, with an open object's file counted as what the object holds
// now. A limit below that asks first, naming what it deletes: Keep leaves the limit and every file,
// Lower stores the limit, deletes every file of the domain and empties its open objects, and the page
// shows 0 KB; the limit chosen decides the next flush.
TEST_F(SettingsStoreTest, TheStorageTabSetsTheDomainsLimit) {
    SecurityContext* movie = &context;
    Words("'so' 'kept' 1 $SharedObject 'getLocal' call setvar $so .data 'text' '" + std::string(3000, 'k') +
          "' set 'r' 0 $so 'flush' call setvar");
    ASSERT_EQ(Var("r"), "bool:true");
    std::string keptFile;
    for (const std::string& f : FilesUnderHome())
        if (f.find("kept.sol") != std::string::npos) keptFile = home + "/" + f;
    ASSERT_NE(keptFile, "");
    const int64_t fileSize = int64_t(fs::file_size(keptFile));
    ASSERT_GT(fileSize, 3000);
    // Two other movies of the domain keep 5000 bytes and 39 (counted as 1024) on disk; the open object
    // holds 3000 characters more than its file, not flushed (a short string: its image grows by as much).
    const std::string root = ObjectRoot();
    const std::string domainFolder = keptFile.substr(0, keptFile.find('/', root.size() + 1));
    fs::create_directories(domainFolder + "/other/one.tvx");
    std::ofstream(domainFolder + "/other/one.tvx/a.sol", std::ios::binary) << std::string(5000, 'o');
    std::ofstream(domainFolder + "/other/two.sol", std::ios::binary) << std::string(39, 't');
    Words("$so .data 'text' '" + std::string(6000, 'k') + "' set");
    const std::string kept = std::to_string((fileSize + 3000 + 5000 + 1024 + 1023) / 1024);
    Words("1 1 $System 'showSettings' call pop");
    settings->Service();
    MovieStream* panel = settings->PanelLevel();
    ASSERT_NE(panel, nullptr);
    panel->GotoFrame(0, true);
    player.RunActions(1);
    auto shown = [&](const std::string& expression) {
        AnswerPanelWords("'shown' " + expression + " setvar");
        return Member(settings->PanelLevel()->GetRootObject(), "shown");
    };
    auto pick = [&](int by) {
        AnswerPanelWords("0 " + std::to_string(-by) + " - 1 $this 'Pick' call pop");
        settings->Service();
        EXPECT_EQ(settings->QueueLength(), 1) << "the page stays";
    };
    auto domainFiles = [&] {
        std::vector<std::string> files;
        std::error_code ignored;
        for (const auto& e : fs::recursive_directory_iterator(domainFolder, ignored))
            if (e.is_regular_file()) files.push_back(e.path().string());
        return files.size();
    };
    EXPECT_EQ(shown("$this .page"), "number:1");
    EXPECT_EQ(shown("$device .name .text"), "string:100 KB");
    const std::string domain = shown("$inputState .domain").substr(7);
    const std::string page = "string:Local storage of " + domain + ": " + kept + " KB in use; it may keep:";
    EXPECT_EQ(shown("$pageText .text"), page);
    struct Step {
        int by;
        const char* text;
        int64_t bytes;  // the domain's limit afterwards
    };
    const Step steps[] = {{1, "1000 KB", 1024000},
                          {1, "10000 KB", 10240000},
                          {1, "No limit", SettingsStore::kNoLimit},
                          {-1, "10000 KB", 10240000},
                          {1, "No limit", SettingsStore::kNoLimit}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.text);
        pick(step.by);
        EXPECT_EQ(shown("$device .name .text"), std::string("string:") + step.text);
        EXPECT_EQ(settings->DomainStorageLimit(movie), step.bytes);
        EXPECT_EQ(shown("$confirm ._visible"), "bool:false");
    }
    // "None" would delete what the domain keeps: asked first, the limit unchanged meanwhile; Cancel keeps
    // it all, asked again Delete deletes it all.
    const std::string question = "string:Local storage: delete the " + kept + " KB that " + domain +
                                 " keeps on this computer, to lower its limit to None?";
    for (const bool lower : {false, true}) {
        SCOPED_TRACE(lower ? "deleted" : "kept");
        pick(1);
        EXPECT_EQ(shown("$pageText .text"), question);
        EXPECT_EQ(shown("$confirm ._visible"), "bool:true");
        EXPECT_EQ(shown("$device ._visible"), "bool:false");
        EXPECT_EQ(shown("$ok ._visible"), "bool:false");
        EXPECT_EQ(settings->DomainStorageLimit(movie), SettingsStore::kNoLimit);
        EXPECT_EQ(domainFiles(), 3u);
        AnswerPanelWords(lower ? "0 $this 'Lower' call pop" : "0 $this 'Keep' call pop");
        settings->Service();
        EXPECT_EQ(settings->QueueLength(), 1) << "the page stays";
        EXPECT_EQ(shown("$confirm ._visible"), "bool:false");
        EXPECT_EQ(shown("$ok ._visible"), "bool:true");
        EXPECT_EQ(shown("$device .name .text"), lower ? "string:None" : "string:No limit");
        EXPECT_EQ(settings->DomainStorageLimit(movie), lower ? SettingsStore::kNeverStore : SettingsStore::kNoLimit);
        EXPECT_EQ(domainFiles(), lower ? 0u : 3u);
        EXPECT_EQ(Eval("$so .data .text .length"), lower ? "undefined" : "number:6000");
    }
    EXPECT_EQ(shown("$inputState .kcurrent"), "number:0");
    EXPECT_EQ(shown("$pageText .text"), "string:Local storage of " + domain + ": 0 KB in use; it may keep:");
    EXPECT_EQ(Var("so"), "object");
    // The movie's object goes on working: what it stores now is kept.
    Words("$so .data 'text' 'after' set 't' $so .data .text setvar");
    EXPECT_EQ(Var("t"), "string:after");
    // Nothing is kept any more: a higher limit deletes nothing and asks nothing.
    pick(1);
    EXPECT_EQ(shown("$confirm ._visible"), "bool:false");
    EXPECT_EQ(shown("$device .name .text"), "string:10 KB");
    EXPECT_EQ(settings->DomainStorageLimit(movie), 10240);
    AnswerPanel("'ok'");
    settings->Service();
    EXPECT_EQ(settings->QueueLength(), 0);
    // The limit now stands at 10 KB: 3 KB is kept without a question, 30 KB asks.
    Words("$so .data 'text' '" + std::string(3000, 'k') + "' set 'r' 0 $so 'flush' call setvar");
    EXPECT_EQ(Var("r"), "bool:true");
    Words("$so .data 'text' '" + std::string(30000, 'k') + "' set 'r' 0 $so 'flush' call setvar");
    EXPECT_EQ(Var("r"), "string:pending");
}

}  // namespace
}  // namespace tvx
