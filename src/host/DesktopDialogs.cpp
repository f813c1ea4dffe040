/*
 * Each function packs its arguments into a DialogRequest, hands it to the player's RunDialog and
 * reads the DialogAnswer once that returns. Texts travel by position in request.texts, so their
 * order is part of the agreement with whoever shows the dialog. Results are written to the
 * caller's variables only when the answer has the expected kind; otherwise they keep their earlier
 * values.
 */
#include "host/DesktopDialogs.h"

#include "host/PlatformPlayer.h"

namespace tvx {

void ShowAboutDialog(PlatformPlayer* player, const char* product, const char* version, const char* maker,
                     const char* webAddress, const char* iconPath) {
    DialogRequest request;
    request.kind = DialogKind::kAbout;
    request.title = std::string("About ") + (product != nullptr ? product : "");
    // A null text is sent as an empty string: it keeps the later texts in their positions, and a
    // std::string cannot be made from a null pointer.
    for (const char* t : {product, version, maker, webAddress}) request.texts.push_back(t != nullptr ? t : "");
    request.icon = iconPath != nullptr ? iconPath : "";
    DialogAnswer answer;
    player->RunDialog(&request, &answer);
}

bool AskYesNo(PlatformPlayer* player, const char* title, const char* question) {
    DialogRequest request;
    request.kind = DialogKind::kQuestion;
    request.title = title != nullptr ? title : "";
    request.texts.push_back(question != nullptr ? question : "");
    DialogAnswer answer;
    player->RunDialog(&request, &answer);
    // Only button 2 counts as No. Every other outcome, an answer of another kind included, is
    // taken as Yes, so a question should be worded so that Yes is acceptable without a person's
    // decision.
    return !(answer.kind == DialogAnswer::kButton && answer.button == 2);
}

void ShowErrorMessage(PlatformPlayer* player, const char* title, const char* statement, const char* detail) {
    DialogRequest request;
    request.kind = DialogKind::kMessage;
    request.title = title != nullptr ? title : "";
    for (const char* t : {statement, detail}) request.texts.push_back(t != nullptr ? t : "");
    DialogAnswer answer;
    player->RunDialog(&request, &answer);
}

bool AskOpenLocation(PlatformPlayer* player, const char* title, const char* prompt, const char* initialText,
                     const char* browseTitle, const std::vector<DialogFilter>& filters, std::string* location,
                     const char* folder) {
    DialogRequest request;
    request.kind = DialogKind::kLocation;
    request.title = title != nullptr ? title : "";
    request.folder = folder != nullptr ? folder : "";
    for (const char* t : {prompt, initialText, browseTitle}) request.texts.push_back(t != nullptr ? t : "");
    request.filters = filters;
    DialogAnswer answer;
    player->RunDialog(&request, &answer);
    // An empty text is treated like a cancel, so a true result means that location is not empty.
    if (answer.kind != DialogAnswer::kText || answer.text.empty()) return false;
    *location = answer.text;
    return true;
}

bool AskPrintSettings(PlatformPlayer* player, const char* title, int32_t firstPage, int32_t lastPage,
                      const char* folder, const char* name, DialogAnswer* choice) {
    DialogRequest request;
    request.kind = DialogKind::kPrint;
    request.title = title != nullptr ? title : "";
    // A range is passed on only when it is usable: 1 to 5 is, while 0 to 0 or 3 to 2 leaves the
    // request without pages.
    if (firstPage > 0 && lastPage >= firstPage) {
        request.firstPage = firstPage;
        request.lastPage = lastPage;
    }
    request.folder = folder != nullptr ? folder : "";
    request.name = name != nullptr ? name : "";
    DialogAnswer answer;
    player->RunDialog(&request, &answer);
    if (answer.kind != DialogAnswer::kPrint) return false;
    // With no range in the request, page numbers in the answer would mean nothing, so they are
    // cleared to 0 before the choice is handed out.
    if (request.lastPage == 0) answer.firstPage = answer.lastPage = 0;
    *choice = answer;
    return true;
}

namespace {

// Shared by the save and open choosers, which differ in the dialog kind and the proposed name. Of
// the answer's paths only the first is used.
bool ChooseOne(PlatformPlayer* player, DialogKind kind, const char* title, const char* folder, const char* name,
               const std::vector<DialogFilter>& filters, std::string* path) {
    DialogRequest request;
    request.kind = kind;
    request.title = title != nullptr ? title : "";
    request.folder = folder != nullptr ? folder : "";
    request.name = name != nullptr ? name : "";
    request.filters = filters;
    DialogAnswer answer;
    player->RunDialog(&request, &answer);
    if (answer.kind != DialogAnswer::kPaths) return false;
    *path = answer.paths[0];
    return true;
}

}  // namespace

bool ChooseSaveFile(PlatformPlayer* player, const char* title, const char* folder, const char* name,
                    const std::vector<DialogFilter>& filters, std::string* path) {
    return ChooseOne(player, DialogKind::kSave, title, folder, name, filters, path);
}

bool ChooseOpenFile(PlatformPlayer* player, const char* title, const char* folder,
                    const std::vector<DialogFilter>& filters, std::string* path) {
    // The empty name means that no file is proposed for opening.
    return ChooseOne(player, DialogKind::kOpen, title, folder, "", filters, path);
}

// Each entry pairs a label with patterns separated by semicolons. A newly playable kind needs its
// pattern in the first entry as well as in an entry of its own, since the lists are written out
// separately.
std::vector<DialogFilter> MovieFileFilters() {
    // The first, which the chooser shows at first, lists every kind the player opens: images, MP3 sounds
    // and video files play too, each in a movie made for it.
    return {{"Movies, images, MP3 sounds and videos", "*.tvx;*.qpm;*.png;*.jpg;*.jpeg;*.gif;*.mp3;*.tvv"},
            {"Brambletun Tavro movie", "*.tvx;*.qpm"},
            {"Image", "*.png;*.jpg;*.jpeg;*.gif"},
            {"MP3 sound", "*.mp3"},
            {"Brambletun Tavro video", "*.tvv"},
            {"All Files", "*.*"}};
}

}  // namespace tvx
