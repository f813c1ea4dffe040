// Stage's accessors over the player's scale word, stage size and menu flag; Accessibility, which this
// player does not offer; and the settings panel's question whether the page's URL is known.
#include "script/StageNatives.h"

#include "core/CString.h"
#include "core/CharBuffer.h"
#include "core/MemoryHeap.h"
#include "host/WindowPlayer.h"
#include "net/SecurityContext.h"
#include "player/CorePlayer.h"

namespace tvx {

namespace {

// Answers and changes the stage's view settings, tells whether accessibility is active, and
// answers one question for the settings panel. Scale mode and alignment share one word of the
// player, the mode in its low four bits and one bit for each edge above them. Each setter
// therefore replaces only its own bits and passes the whole word to SetScaleWord, which updates
// the view if something changed.
constexpr uint32_t kScaleModeBits = 0xF, kAlignBits = 0xF0;
constexpr uint32_t kAlignLeft = 0x10, kAlignRight = 0x20, kAlignTop = 0x40, kAlignBottom = 0x80;
// The position in this table is the stored mode value, so the order must not change.
const char* const kScaleModeNames[] = {"showAll", "noBorder", "exactFit", "noScale"};

void SetScaleWord(CorePlayer* player, uint32_t word) {
    if (word == player->scaleMode) return;
    player->scaleMode = word;
    player->UpdateView(2);
}

}  // namespace

void NativeStage(NativeCall* call) {
    CorePlayer* player = call->player;
    switch (call->methodIndex) {
        case 1: {
            uint32_t mode = player->scaleMode & kScaleModeBits;
            // Four bits can hold values up to 15, so those without a name read as an empty string
            // instead of running past the table.
            call->result.ReplaceWithString(player, mode < 4 ? kScaleModeNames[mode] : "", player->CurrentVersion());
            return;
        }
        case 2: {
            if (call->argc < 1) return;
            char* text = player->ValueToString(call->args[0]);
            if (!text) return;
            // Unknown names, and "showAll" itself, select showAll.
            uint32_t mode = 0;
            for (uint32_t m : {1u, 2u, 3u}) {
                if (EqualsIgnoreCase(text, kScaleModeNames[m])) {
                    mode = m;
                    break;
                }
            }
            FreeMemory(text);
            SetScaleWord(player, (player->scaleMode & ~kScaleModeBits) | mode);
            return;
        }
        case 3: {
            CharBuffer letters;
            letters.SetText("");
            // Letters come out in this fixed order whatever order they were set in: "BL" reads
            // back as "LB".
            const struct {
                uint32_t bit;
                const char* letter;
            } order[] = {{kAlignLeft, "L"}, {kAlignTop, "T"}, {kAlignRight, "R"}, {kAlignBottom, "B"}};
            for (const auto& o : order) {
                if (player->scaleMode & o.bit) letters.AppendText(o.letter);
            }
            call->result.ReplaceWithString(player, letters.Data(), player->CurrentVersion());
            return;
        }
        case 4: {
            if (call->argc < 1) return;
            char* text = player->ValueToString(call->args[0]);
            if (!text) return;
            uint32_t bits = 0;
            for (const char* p = text; *p; ++p) {
                auto c = static_cast<uint8_t>(*p);
                // Folds lower case to upper case: 'l' is 0x6C and becomes 0x4C, 'L'. Characters
                // other than the four letters are ignored, so a text with none of them clears the
                // alignment.
                if (c >= 0x61) c = static_cast<uint8_t>(c - 0x20);
                if (c == 'L') bits |= kAlignLeft;
                if (c == 'T') bits |= kAlignTop;
                if (c == 'R') bits |= kAlignRight;
                if (c == 'B') bits |= kAlignBottom;
            }
            FreeMemory(text);
            SetScaleWord(player, (player->scaleMode & ~kAlignBits) | bits);
            return;
        }
        case 5:
            call->result.ReplaceWithNumber(player->stageWidth, player);
            return;
        case 7:
            call->result.ReplaceWithNumber(player->stageHeight, player);
            return;
        case 9:
            call->result.ReplaceWithBool(player->showMenu);
            return;
        case 10: {
            if (call->argc < 1) return;
            bool show = player->ValueToBoolean(call->args[0]) != 0;
            // An unchanged value stops here, so the window is not sent a needless command.
            if (show == player->showMenu) return;
            player->showMenu = show;
            // The window takes its menu bar off or puts it back.
            if (WindowPlayer* window = player->GetHostWindow()) {
                window->HandleHostCommand("TVCommand:showmenu", show ? "true" : "false");
            }
            return;
        }
        default:
            return;
    }
}

void NativeAccessibility(NativeCall* call) {
    // No assistive technology is ever attached here.
    if (call->methodIndex == 0) call->result.ReplaceWithBool(0);
}

void NativeRemoteLsoUsage(NativeCall* call) {
    if (call->methodIndex != 101) return;
    CorePlayer* player = call->player;
    SecurityContext* running = player->currentContext;
    // A caller without a privileged context gets undefined, which differs from the false given for
    // a missing page.
    if (!running || !running->IsPrivileged()) return;
    // A provisional answer, overwritten below if there is no page. As noPage starts out true, the
    // answer stays true only if the lookup clears it.
    call->result.ReplaceWithBool(1);
    bool noPage = true;
    SecurityContext* page = nullptr;
    player->GetUrlSecurityContext(&noPage, &page, false);
    // The standalone player has no page: it answers the question itself.
    if (noPage) call->result.ReplaceWithBool(0);
}

}  // namespace tvx
