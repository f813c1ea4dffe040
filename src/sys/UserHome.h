// The user's home folder, below which the program keeps its files where the XDG variables name no folder of
// their own (~/.config, ~/.local/share).
//
// HOME names it when it is an absolute path. Where HOME is unset, empty or relative (a relative one would put
// the files below whatever folder the program was started from), the home of the user's password entry is
// taken, as desktop libraries do; where that is missing or not absolute either, there is none, and
// ReportNoHomeFolder tells, once, that nothing can be kept.
#pragma once
#include <string>

namespace tvx {

// False when neither HOME nor the password entry gives an absolute path. Any thread.
bool UserHomeFolder(std::string* folder);

// Writes "tvxplayer: cannot save anything: no home folder (...)" on standard error, once a run however often
// it is asked, for a save that found no folder to go to. Any thread.
void ReportNoHomeFolder();

}  // namespace tvx
