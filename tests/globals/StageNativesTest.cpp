// Stage's accessors, Accessibility and RemoteLSOUsage.getURLPageSupport through script.
#include <gtest/gtest.h>

#include "GlobalsFixture.h"

namespace tvx {
namespace {

class StageNativesTest : public GlobalsFixture {};

TEST_F(StageNativesTest, ScaleModeAlignSizeAndMenu) {
    Boot(8);
    player.stageWidth = 550;
    player.stageHeight = 400;
    CheckWords({
        {"", "$Stage .scaleMode", "string:showAll"},
        {"$Stage 'scaleMode' 'NOSCALE' set", "$Stage .scaleMode", "string:noScale"},
        {"$Stage 'scaleMode' 'exactfit' set", "$Stage .scaleMode", "string:exactFit"},
        {"$Stage 'scaleMode' 'bogus' set", "$Stage .scaleMode", "string:showAll"},
        {"", "$Stage .align", "string:"},
        {"$Stage 'align' 'tr' set", "$Stage .align", "string:TR"},
        {"$Stage 'align' 'BRL' set", "$Stage .align", "string:LRB"},
        // The scale mode keeps its bits while the alignment changes, and the other way round.
        {"$Stage 'scaleMode' 'noBorder' set", "$Stage .align", "string:LRB"},
        {"$Stage 'align' 'X' set", "$Stage .align", "string:"},
        {"", "$Stage .scaleMode", "string:noBorder"},
        {"$Stage 'width' 5 set $Stage 'height' 6 set", "$Stage .width", "number:550"},
        {"", "$Stage .height", "number:400"},
        {"", "$Stage .showMenu", "bool:true"},
        {"$Stage 'showMenu' 0 set", "$Stage .showMenu", "bool:false"},
        {"", "0 $Accessibility 'isActive' call", "bool:false"},
        {"", "0 $Accessibility 'updateProperties' call", "undefined"},
        // Only the player's own settings movie may ask.
        {"", "0 $RemoteLSOUsage 'getURLPageSupport' call", "undefined"},
    });
    EXPECT_EQ(player.scaleMode, 1u);
    EXPECT_FALSE(player.showMenu);
}

}  // namespace
}  // namespace tvx
