// The choosers FileReference asks its host for. The platform player is one; a player without a host of
// this kind (tests of the core, tools) has no choosers, and browse and download answer false there.
#pragma once
#include <string>
#include <vector>

#include "sys/DialogChannel.h"

namespace tvx {

class CorePlayer;
class SecurityContext;

class FileDialogHost {
public:
    // Prepares the open chooser of FileReference (mode 2): filters null or empty for "All Files".
    virtual bool RunFileDialog(int32_t mode, bool multiple, SecurityContext* context,
                               const std::vector<DialogFilter>* filters, const char* initialPath) = 0;
    // Runs it (any thread); true when files were chosen. The cancel ends it from another thread.
    virtual bool OpenFilesDialog(DialogCancel* cancel) = 0;
    virtual void CollectSelectedFiles(std::vector<std::string>* out) = 0;
    // The save chooser of a download.
    virtual void BrowseForOpenFiles(SecurityContext* context, const char* defaultName) = 0;
    virtual bool BrowseForSaveFile(DialogCancel* cancel) = 0;
    virtual std::string TakeDialogFileNames() = 0;

protected:
    ~FileDialogHost() = default;
};

// The host of a player, registered while it lives; null when it has none.
FileDialogHost* FileDialogHostOf(CorePlayer* player);
void RegisterFileDialogHost(CorePlayer* player, FileDialogHost* host);
void UnregisterFileDialogHost(CorePlayer* player);

}  // namespace tvx
