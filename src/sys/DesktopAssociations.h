// The player's place on the desktop, as a file manager finds it: a .desktop entry whose Exec line names
// the running program, a shared-mime-info package for the movie and video types, the program's icon at
// two sizes, and a default handler where the user has none. Everything lives under the user's XDG
// folders; a file is written only when its content differs, so a second start writes nothing, and
// nothing else of the user's desktop files is touched.
//
// The files are read as the program's state files are (ReadStateFile: never blocking, a regular file
// within a bound): the program's own that read otherwise are replaced, while the user's mimeapps.list is
// then left as it is. Each file is written through a temporary file of its own renamed over it, the
// user's list as one read-change-write under a lock, so that players started together keep each other's
// changes and the user's. A file that cannot be written is told on standard error (ReportSaveFailure).
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace tvx {

struct AssociationFolders {
    std::string dataHome;    // $XDG_DATA_HOME, else ~/.local/share (the home as UserHomeFolder finds it)
    std::string configHome;  // $XDG_CONFIG_HOME, else ~/.config
    // $XDG_DATA_DIRS (else /usr/local/share:/usr/share), where a system-wide install puts its entries.
    std::vector<std::string> dataDirs;
    // Where system-wide defaults may be set ($XDG_CONFIG_DIRS and $XDG_DATA_DIRS/applications).
    std::vector<std::string> otherMimeAppsLists;
};
// The folders from the environment; false when neither the XDG variables nor the home give them.
bool AssociationFoldersFromEnvironment(AssociationFolders* out);

// The files' contents for a program path.
std::string DesktopEntryText(const std::string& executablePath);
std::string MimePackageText();
// The program's icon drawn at size x size pixels as a PNG file's bytes; empty when it cannot be drawn.
std::string DrawProgramIcon(int size);

// Writes what differs; true when anything was written. After a change, update-mime-database and
// update-desktop-database are run (found on PATH, without a shell) when they exist. Nothing is written
// when a system-wide install already names this program (its entry and MIME package in a data dir). The
// first file that cannot be written is told and ends the registration. While it waits for another
// player's lock of the user's list, or for a desktop tool, it asks `stop` (when given); when it says yes
// (the program is ending) the change is given up without a word, and a tool left to finish on its own.
// Any thread.
bool RegisterDesktopAssociations(const std::string& executablePath, const AssociationFolders& folders,
                                 const std::function<bool()>& stop = nullptr);

// A system-wide install: the entry (naming the program at executablePath), the MIME package and the
// icons under shareFolder (PREFIX/share). With updateDatabases, the desktop's tools then refresh their
// caches there. False when a file could not be written (each told on standard error).
bool InstallDesktopFiles(const std::string& shareFolder, const std::string& executablePath, bool updateDatabases);

}  // namespace tvx
