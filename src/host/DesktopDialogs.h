// The desktop shell's own dialogs (About, Open location, the print dialog and the choosers of the
// program's menus), shown over the player's window by the dialog child. Each call waits for its answer:
// on the user-interface thread as a modal dialog (the window keeps its picture, a close of the window
// ends the dialog and then the program), on another thread by blocking that thread alone. Headless, or
// while the player closes, every call answers as cancelled; TVXPLAYER_DIALOG_ANSWERS answers them in
// tests (see README).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sys/DialogChannel.h"

namespace tvx {

class PlatformPlayer;

// The About box: the product's name, version, maker's line and web address, and the icon at iconPath
// ("" the installed "tvxplayer" icon). Returns once the user closed it.
void ShowAboutDialog(PlatformPlayer* player, const char* product, const char* version, const char* maker,
                     const char* webAddress, const char* iconPath = "");

// A warning question with Yes and No; true unless the answer is No (headless, or ended with the player,
// it takes its first button, Yes).
bool AskYesNo(PlatformPlayer* player, const char* title, const char* question);

// An error told to the person: the statement in bold, the detail under it, and OK. Returns once closed.
void ShowErrorMessage(PlatformPlayer* player, const char* title, const char* statement, const char* detail);

// Open location: a prompt, an entry (starting with initialText) that OK accepts while it holds text, and
// Browse..., which opens a file chooser titled browseTitle with the filters, in folder. The text, or false.
bool AskOpenLocation(PlatformPlayer* player, const char* title, const char* prompt, const char* initialText,
                     const char* browseTitle, const std::vector<DialogFilter>& filters, std::string* location,
                     const char* folder = "");

// The print dialog over the print server's queues and Print to File. firstPage..lastPage are the job's
// pages (0, 0: the job has no page numbers, and the answer's pages stay 0, meaning all). folder and name
// propose the file of Print to File. The choice (DialogAnswer::kPrint: destination, pages, copies,
// paper), or false when cancelled.
bool AskPrintSettings(PlatformPlayer* player, const char* title, int32_t firstPage, int32_t lastPage,
                      const char* folder, const char* name, DialogAnswer* choice);

// A save chooser (it asks before replacing a file), starting in folder with the name proposed. The
// chosen full path, or false.
bool ChooseSaveFile(PlatformPlayer* player, const char* title, const char* folder, const char* name,
                    const std::vector<DialogFilter>& filters, std::string* path);

// An open chooser of one existing file. The chosen full path, or false.
bool ChooseOpenFile(PlatformPlayer* player, const char* title, const char* folder,
                    const std::vector<DialogFilter>& filters, std::string* path);

// The movie chooser of the menus: first every kind the player opens (movies, images, MP3 sounds, video
// files), then each kind alone, then "All Files".
std::vector<DialogFilter> MovieFileFilters();

}  // namespace tvx
