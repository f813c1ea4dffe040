// The context menu of the window and the player commands: the core's model laid onto menus 604, 610 and
// 613, the movie's custom items put in front, the states of the window's menus, and the commands a
// chosen item runs once the menu has closed.
#include <cstring>
#include <optional>
#include <string>

#include "core/CharBuffer.h"
#include "core/MemoryHeap.h"
#include "host/DesktopDialogs.h"
#include "host/MenuTracker.h"
#include "host/PlatformContext.h"
#include "host/PopupMenu.h"
#include "host/WindowPlayer.h"
#include "player/ContextMenuModel.h"
#include "player/DisplayObject.h"
#include "player/KeyEvent.h"
#include "player/MovieStream.h"
#include "remote/NetStream.h"
#include "remote/SettingsStore.h"
#include "sound/SoundMixer.h"
#include "text/TextFieldEngine.h"

namespace tvx {

namespace {

// Player commands of the menus.
enum : int32_t {
    kCmdRewind = 20025, kCmdZoomOut = 20030, kCmdZoomInBar = 20033, kCmdShowAll = 20034, kCmdLow = 20035,
    kCmdMedium = 20036, kCmdHigh = 20037, kCmdPlay = 20039, kCmdForward = 20040, kCmdBack = 20041,
    kCmdZoomIn = 20042, kCmdLoop = 20043, kCmdAbout = 20044, kCmd100 = 20046, kCmdPrint = 20054,
    kCmdSettings = 20058, kCmdDelete = 57632, kCmdCopy = 57634, kCmdCut = 57635, kCmdPaste = 57637,
    kCmdSelectAll = 57642, kCmdOpenLink = 57645, kCmdCopyLink = 57647,
};

}  // namespace

void WindowPlayer::ShowAboutBox() {
    // The dialog child shows it over the window with the program's icon; the movie plays on behind it.
    // Headless it answers at once.
    if (window_ == nullptr && !WindowSystemHeadless()) return;
    ProgramDialogScope programs(this);
    // The version as --version says it; scripts keep the version string of the format.
    ShowAboutDialog(this, "Brambletun Tavro Player 8", ("Version " + PlayerVersionNumber()).c_str(), "Brambletun",
                    Host() != nullptr ? Host()->MakerWebAddress() : "");
}

bool WindowPlayer::AskAbortScript() {
    // A player driven without a window and without the headless driver (a test) keeps the core's answer.
    if (window_ == nullptr && !WindowSystemHeadless()) return CorePlayer::AskAbortScript();
    // A first frame's script may run before the window was first shown: the window shows, with what the
    // stage holds so far, so that the question stands over it.
    if (window_ != nullptr) {
        window_->Show();
        Paint();
    }
    const bool abort = AskYesNo(this, "Brambletun Tavro Player 8",
                                "A script in this movie is causing Brambletun Tavro Player 8 to run slowly.  If it "
                                "continues to run, your computer may become unresponsive.  Do you want to abort the "
                                "script?");
    // The dialog may have covered the stage: its picture is shown again.
    if (window_ != nullptr) Paint();
    return abort;
}

bool WindowPlayer::IsBuiltInMenuCaption(const char* caption) {
    for (int32_t resource : {610, 604}) {
        PopupMenu menu;
        if (menu.Load(resource) && menu.HasCaption(caption)) return true;
    }
    return false;
}

bool WindowPlayer::OpenFieldMenuFromKeys(const HostEvent& key) {
    // Windows' virtual keys: the Menu key (VK_APPS) and F10.
    constexpr int32_t kVkApps = 0x5D, kVkF10 = 0x79;
    if (key.kind != HostEvent::kKeyDown || key.ctrl || key.alt) return false;
    if (key.key != kVkApps && !(key.key == kVkF10 && key.shift)) return false;
    DisplayObject* field = focusedTextField;
    TextFieldEngine* engine = field != nullptr && field->Kind() == kCharEditText ? field->props->textField : nullptr;
    if (engine == nullptr) return false;
    const Rect caret = engine->CaretInWindow();
    ShowContextMenu(caret.xmin, caret.ymax, true);
    return true;
}

void WindowPlayer::ShowContextMenu(int32_t x, int32_t y, bool fromKeyboard) {
    SetCursorVisible(true);
    // The pointer's click places the caret first; the keys open the menu of the field as it is.
    if (!fromKeyboard) FocusTextFieldAtPoint(x, y);
    CustomMenuItem* custom = nullptr;
    ContextMenuModel* model = BuildContextMenu(fromKeyboard, x, y, &custom, 0);
    SetCustomMenuItems(custom);
    delete contextPopup_;
    contextPopup_ = new PopupMenu;
    if (contextPopup_ == nullptr) return;
    PopupMenu& popup = *contextPopup_;
    if (!model->textMenu) {
        popup.Load(604);
        // Walk the model: an invisible entry deletes the item at p (a hidden Quality takes its three
        // entries with it); a visible one sets the item's state and moves on.
        int32_t p = 0;
        for (int32_t i = 1; i < kContextMenuEntries; ++i) {
            const MenuModelEntry& e = model->entries[i];
            PopupMenu::Item* item = popup.At(p);
            if (item == nullptr) break;
            const bool quality = item->submenu != nullptr;
            if (!e.visible) {
                popup.Delete(p);
                if (quality) i += 2;
                continue;
            }
            if (quality) {
                item->submenu->Check(kCmdHigh, e.checked != 0);
                item->submenu->Check(kCmdMedium, model->entries[i + 1].checked != 0);
                item->submenu->Check(kCmdLow, model->entries[i + 2].checked != 0);
                i += 2;
            } else if (item->id > 0) {
                item->grayed = e.enabled == 0;
                item->checked = e.checked != 0;
            }
            ++p;
        }
    } else {
        popup.Load(model->linkMenu ? 613 : 610);
    }
    InsertCustomMenuItems(&popup, customMenuItems);
    UpdateMenuStates(&popup);
    menuPointX = x;
    menuPointY = y;
    if (menuTracker_ == nullptr) menuTracker_ = new MenuTracker(&WindowPlayer::MenuChosenThunk, this);
    if (menuTracker_ == nullptr) return;
    // At the pointer, inside the screen's usable area; without a window, in a screen of our own.
    int32_t originX = 0, originY = 0;
    int32_t screen[4] = {0, 0, 1 << 20, 1 << 20};
    if (window_ != nullptr) {
        window_->GetScreenOrigin(&originX, &originY);
        window_->GetUsableScreen(screen);
    }
    menuOpen = true;
    menuTracker_->SetSideStep(nullptr);
    // Opened from the keyboard, the menu is used with it: its first item is lit.
    if (menuTracker_->Open(&popup, originX + x, originY + y, screen, window_) && fromKeyboard)
        menuTracker_->HighlightFirst();
}

bool WindowPlayer::OpenMenuAt(PopupMenu* popup, int32_t x, int32_t y, MenuTrackerSideStep sideStep,
                              int32_t alternateX, int32_t alternateY) {
    if (popup == nullptr) return false;
    if (menuTracker_ == nullptr) menuTracker_ = new MenuTracker(&WindowPlayer::MenuChosenThunk, this);
    if (menuTracker_ == nullptr) return false;
    int32_t originX = 0, originY = 0;
    int32_t screen[4] = {0, 0, 1 << 20, 1 << 20};
    if (window_ != nullptr) {
        window_->GetScreenOrigin(&originX, &originY);
        window_->GetUsableScreen(screen);
    }
    menuOpen = true;
    menuTracker_->SetSideStep(sideStep);
    return menuTracker_->Open(popup, originX + x, originY + y, screen, window_, originX + alternateX,
                              originY + alternateY);
}

bool WindowPlayer::RouteMenuEvent(const HostEvent& event) {
    if (menuTracker_ == nullptr || !menuTracker_->IsOpen()) {
        menuOpen = false;
        return false;
    }
    if (event.kind == HostEvent::kClose || event.kind == HostEvent::kWake || event.kind == HostEvent::kResized)
        return false;
    // Where the event's window is on the screen: a menu level's, else the stage window's.
    int32_t originX = 0, originY = 0;
    int32_t eventLevel = -1;
    for (int32_t level = 0; level < menuTracker_->LevelCount(); ++level) {
        SystemWindow* w = menuTracker_->LevelWindow(level);
        if (w != nullptr && event.window != 0 && w->Id() == event.window) {
            int32_t r[4];
            menuTracker_->LevelRect(level, r);
            originX = r[0];
            originY = r[1];
            eventLevel = level;
        }
    }
    const bool fromMenu = eventLevel >= 0;
    if (!fromMenu && window_ != nullptr) window_->GetScreenOrigin(&originX, &originY);
    if (event.kind == HostEvent::kExpose) {
        if (fromMenu) menuTracker_->Exposed(eventLevel);
        return fromMenu;
    }
    const bool pointer = event.kind == HostEvent::kMouseMove || event.kind == HostEvent::kMouseDown ||
                         event.kind == HostEvent::kMouseUp || event.kind == HostEvent::kContextMenu ||
                         event.kind == HostEvent::kRightUp;
    if (pointer && HandleOpenMenuPointer(event, originX + event.x, originY + event.y)) return true;
    bool focused = window_ != nullptr && window_->HasFocus();
    for (int32_t level = 0; level < menuTracker_->LevelCount(); ++level)
        if (SystemWindow* w = menuTracker_->LevelWindow(level)) focused = focused || w->HasFocus();
    // The toolkit settles each window's focus a moment after the window system told of it, one window at a
    // time: as a popup takes the keyboard and gives it back, the stage window's loss can come while no
    // window of the program has it yet. A loss closes the menu only when none has it now.
    if (!focused && event.kind == HostEvent::kFocusLost && window_ != nullptr)
        focused = window_->KeyboardOnProgramWindow();
    const bool used = menuTracker_->HandleEvent(event, originX, originY, focused);
    if (!menuTracker_->IsOpen()) {
        menuOpen = false;
        // Closed because the program lost the keyboard: the loss the stage window's own was not counted
        // for (its keyboard had gone to the menu) counts now.
        if (!focused) ClearFocus(false);
    }
    // A key the menu left (an accelerator) goes on to the stage, whichever of the windows had the keyboard.
    if (!used && event.kind == HostEvent::kKeyDown) return false;
    return used || fromMenu;
}

void WindowPlayer::InsertCustomMenuItems(PopupMenu* popup, CustomMenuItem* list) {
    int32_t q = 0;
    for (CustomMenuItem* item = list; item != nullptr; item = item->next) {
        if (!item->visible) continue;
        if (item->separatorBefore && q != 0) popup->InsertSeparator(q++);
        popup->Insert(q, kFirstCustomCommand + q, item->caption, !item->enabled);
        ++q;
    }
    if (q != 0) popup->InsertSeparator(q);
}

void WindowPlayer::UpdateMenuStates(PopupMenu* popup) {
    const int32_t* w = ComputeMenuState();
    // Enabled words of the pairs, as the commands read them.
    const struct {
        int32_t id;
        int32_t word;
    } enables[] = {{kCmdCut, 26}, {kCmdCopy, 28}, {kCmdDelete, 32}, {kCmdPaste, 30}, {kCmdSelectAll, 34},
                   {kCmdZoomOut, 4}, {kCmdZoomInBar, 2}, {kCmd100, 6}, {kCmdShowAll, 0}, {kCmdPlay, 14},
                   {kCmdLoop, 22}, {kCmdRewind, 16}, {kCmdForward, 18}, {kCmdBack, 20}, {kCmdPrint, 36}};
    for (const auto& e : enables) popup->Enable(e.id, w[e.word] != 0);
    const struct {
        int32_t id;
        int32_t word;
    } checks[] = {{kCmdHigh, 9}, {kCmdMedium, 13}, {kCmdLow, 11}, {kCmd100, 7}, {kCmdShowAll, 1},
                  {kCmdPlay, 15}, {kCmdLoop, 23}};
    for (const auto& c : checks) popup->Check(c.id, w[c.word] != 0);
    popup->Enable(kCmdSettings, settingsStore != nullptr && settingsStore->StageFitsPanel());
}

bool WindowPlayer::ChooseMenuCommand(int32_t id) {
    if (!menuOpen) return false;
    menuOpen = false;
    // Closing from outside the tracker (a test, the program going) takes its windows down too.
    if (menuTracker_ != nullptr && menuTracker_->IsOpen()) {
        menuTracker_->Close(-1);
    }
    // The command runs after the menu has closed, from the message queue.
    if (id > 0) return PostMessage(kMenuCommandMessage, static_cast<uint64_t>(id), 0);
    SetCustomMenuItems(nullptr);
    return true;
}

void WindowPlayer::RunCustomMenuItem(int32_t position) {
    int32_t q = 0;
    for (CustomMenuItem* item = customMenuItems; item != nullptr; item = item->next) {
        if (!item->visible) continue;
        if (item->separatorBefore && q != 0) ++q;
        if (q == position) {
            SelectCustomMenuItem(item);
            return;
        }
        ++q;
    }
}

void WindowPlayer::RunPlayerCommand(int32_t id) {
    if (id >= kFirstCustomCommand && id <= kLastCustomCommand) {
        RunCustomMenuItem(id - kFirstCustomCommand);
        return;
    }
    // Editing commands reach the focused field as key records marked as commands.
    auto key = [&](int32_t code) { DispatchKey(KeyEventFromMovieCode(code, true, false, false, false, true)); };
    // A video file's movie is one frame that plays the file: its playing commands act on the video.
    NetStream* video = VideoFileStream();
    // The sound these commands stop, pause or start again fades out or in.
    std::optional<SoundFadeScope> fading;
    if (id == kCmdPlay || id == kCmdRewind || id == kCmdForward || id == kCmdBack) fading.emplace();
    switch (id) {
        case kCmdRewind:
            if (video != nullptr) {
                video->RewindToFirstPicture();
            } else {
                GotoRootFrame(0);
            }
            break;
        case kCmdZoomOut: ZoomBy(0x20000, nullptr); break;
        case kCmdZoomInBar: ZoomBy(0x8000, nullptr); break;
        case kCmdZoomIn: {
            const Point at{menuPointX, menuPointY};
            ZoomBy(0x8000, &at);
            break;
        }
        case kCmdShowAll: ShowAll(); break;
        case kCmdLow: SetQuality(kQualityLow); break;
        case kCmdMedium: SetQuality(kQualityMedium); break;
        case kCmdHigh: SetQuality(kQualityHigh); break;
        case kCmdPlay:
            if (video != nullptr) {
                video->TogglePlay();
                break;
            }
            if (rootLevel == nullptr) break;
            if (!(rootLevel->flags & Timeline::kPlaying)) {
                rootLevel->Play(true);
            } else {
                rootLevel->ResetStreamSound();
                rootLevel->flags &= static_cast<uint16_t>(~Timeline::kPlaying);
            }
            break;
        case kCmdForward:
            if (video != nullptr) {
                video->StepPicture(true);
            } else {
                StepForward();
            }
            break;
        case kCmdBack:
            if (video != nullptr) {
                video->StepPicture(false);
            } else {
                StepBack();
            }
            break;
        case kCmdLoop:
            if (rootLevel != nullptr) SetLoop(!(rootLevel->flags & Timeline::kLoop));
            break;
        case kCmdAbout: ShowAboutBox(); break;
        case kCmd100: ViewAtActualSize(); break;
        case kCmdPrint: {
            ProgramDialogScope programs(this);
            PrintTarget(nullptr, 2);
            break;
        }
        case kCmdSettings:
            if (settingsStore != nullptr) settingsStore->ShowPanel(-1);
            break;
        case kCmdDelete: key(kKeyClear); break;
        case kCmdCopy: key(kKeyCopy); break;
        case kCmdCut: key(kKeyCut); break;
        case kCmdPaste: key(kKeyPaste); break;
        case kCmdSelectAll: key(kKeySelectAll); break;
        case kCmdOpenLink:
            // Queued: the sandbox and the browser launch decide on the next tick, as for a click.
            OpenMenuLink();
            break;
        case kCmdCopyLink: CopyMenuLink(); break;
        default: break;
    }
    // The pointer is tracked again where it is now that the menu is gone.
    if (window_ != nullptr) {
        GetCursorInClient();
        OnMouseMove(mouseX, mouseY, true);
    }
}

}  // namespace tvx
