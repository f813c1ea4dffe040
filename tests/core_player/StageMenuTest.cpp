// Stage.showMenu reaches the window as the host command that takes its menu bar off or puts it back,
// only when the flag changes.
#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "PlayerRig.h"
#include "ScriptWords.h"
#include "script/ClipObject.h"

namespace tvx::testing {
namespace {

TEST(StageMenu, ShowMenuSendsTheHostCommandOnlyOnAChange) {
    ManualClock clock;
    RecordingPlayer player;
    builder::MovieBuilder movie;
    movie.SetVersion(8).SetFrameRate(0x0C00);
    builder::ActionAssembler a;
    builder::EmitWords(a, "$Stage 'showMenu' true set $Stage 'showMenu' false set $Stage 'showMenu' 0 set "
                          "$Stage 'showMenu' 1 set 'shown' $Stage .showMenu setvar");
    movie.AddTag(kTagActions, a.Build());
    movie.ShowFrame();
    movie.ShowFrame();
    Load(player, movie.Build());
    Tick(clock, player, 84);
    std::vector<std::string> commands;
    for (const std::string& entry : player.log) {
        if (entry.rfind("host TVCommand:showmenu", 0) == 0) commands.push_back(entry);
    }
    EXPECT_EQ(commands, (std::vector<std::string>{"host TVCommand:showmenu false", "host TVCommand:showmenu true"}));
    EXPECT_EQ(Member(player, player.rootLevel->GetRootObject(), "shown"), "true");
}

}  // namespace
}  // namespace tvx::testing
