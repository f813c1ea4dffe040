// The administrator's settings over FileReference, read from an administrator file in a test folder: each
// method of a movie answers as the settings say (the choosers, headless here, answer cancelled).
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "LoadRig.h"
#include "ScriptWords.h"
#include "script/ClipObject.h"
#include "support/ProgramRig.h"
#include "sys/DialogChannel.h"

namespace tvx::testing {
namespace {

using builder::EmitWords;

// One method of a new FileReference (or FileReferenceList), its answer kept in _root.log; then whether
// the FileReference got its accessors.
std::string Answer(const std::string& adminFile, const std::string& call) {
    PrivateHome home("tvx-admin");
    if (!adminFile.empty()) std::ofstream(home.path + "/bts.cfg") << adminFile;
    ManualClock clock;
    PlatformContext context;
    context.LoadAdminSettings(home.path.c_str());
    RecordingPlayer player(&context);
    ActionAssembler a;
    EmitWords(a, "'fr' 0 $tavro .net 'FileReference' new setvar 'list' 0 $tavro .net 'FileReferenceList' new setvar "
                 "$_root 'log' " + call + " ':' + 'name' 1 $fr 'hasOwnProperty' call + set");
    player.rootLevel->url.SetText("http://127.0.0.1:1/host.tvx");
    Load(player, HostMovie(a));
    PumpUntil(clock, player, [&] { return Member(player, player.rootLevel->GetRootObject(), "log") != "<missing>"; });
    return Member(player, player.rootLevel->GetRootObject(), "log");
}

TEST(FileReferenceAdmin, EachSettingAnswersAsTheAdministratorSays) {
    SetDialogsHeadless(true);
    const std::string browse = "0 $fr 'browse' call";
    const std::string download = "'http://127.0.0.1:1/x.bin' 1 $fr 'download' call";
    const std::string list = "0 $list 'browse' call";
    struct Case {
        const char* file;
        std::string browse, download, list;
    } cases[] = {
        {"", "true:true", "true:true", "true:true"},
        // Reading local files off: a FileReference gets neither accessors nor a record, so its methods do
        // nothing; the list refuses.
        {"LocalFileReadDisable = 1\n", "undefined:false", "undefined:false", "false:false"},
        {"FileUploadDisable = 1\n", "false:true", "true:true", "false:true"},
        {"FileDownloadDisable = 1\n", "true:true", "false:true", "true:true"},
        // Both off: as if reading were off, but the list's browse is refused by the upload setting.
        {"FileUploadDisable = 1\nFileDownloadDisable = 1\n", "undefined:false", "undefined:false", "false:false"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(Answer(c.file, browse), c.browse);
        EXPECT_EQ(Answer(c.file, download), c.download);
        EXPECT_EQ(Answer(c.file, list), c.list);
    }
    SetDialogsHeadless(false);
}

}  // namespace
}  // namespace tvx::testing
