// Where local shared objects live on disk. The tree is
//   <root>/<8 characters>/<domain folder>/<path of the movie or the local path>/<name>.sol
// under the user's data folder, and under the configuration folder for the privileged settings context.
// Below the root every name is kept in ASCII lower case, so that names differing only in case are one
// object, as on the file system the format was made for.
//
// Nothing a movie supplies may lead outside the root: the host, the movie's path, the local path and the
// object's name are split into segments after percent escapes are undone, back-slashes count as
// separators, and any empty, "." or ".." segment refuses the whole path (no path results). The joined
// path is checked once more to lie under its root.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tvx {

class ParsedUrl;
class SecurityContext;

namespace SharedObjectStore {

// The folder holding every domain's objects ("…/#SharedObjects/XXXXXXXX"): an existing folder of eight
// characters is reused, else one is named from eight random bytes and made. False without one, and when
// "#SharedObjects" could not be listed: a root is made only where none can be. The first failure of a run
// is told on standard error (ReportSaveFailure), as no object of the kind can be kept. UI thread.
bool RootPath(std::string* out, bool privileged);
// The folder of a context's domain below the root: "localhost" or "#localWithNet" for local movies, the
// host (with "#localhost" for "localhost") for network ones. False when the host cannot be a folder.
bool DomainFolder(const SecurityContext* context, std::string* out);
// Names of objects: at least one character, no control bytes, none of ~&\;:"',<>? space or #, and
// segments that are neither empty nor "." or "..".
bool IsValidObjectName(const char* name);
// The movie's path (or the local path when it is a prefix of it) as clean relative segments in lower
// case, "" for the root of the domain; false when a segment would climb or is unsafe.
bool ObjectFolderPath(const ParsedUrl& movieUrl, const char* localPath, std::string* out);
// The whole file path of an object; false when any piece is refused. Extension ".sol" or ".ssl".
bool FilePathFor(const SecurityContext* context, const ParsedUrl& movieUrl, const char* name, const char* localPath,
                 bool secure, std::string* out, std::string* domainFolder);
// The domain folder of a URL as deleteAll and getDiskUsage name it (privileged callers only).
bool DomainFolderForUrl(const char* url, std::string* out, bool* localFiles);
// Where the same object would lie under the data folder's root: the settings context's objects were kept
// there before they moved under the configuration folder. False for every other context.
bool FormerFilePathFor(const SecurityContext* context, const ParsedUrl& movieUrl, const char* name,
                       const char* localPath, bool secure, std::string* out);

// The settings server's own pages (its host, paths below "/support/tavroplayer/sys/") keep objects only
// under the settings context: a page served there in any other context would reach the user's settings.
bool IsSettingsPageUrl(const ParsedUrl& movieUrl, const char* settingsBase);
// Bytes the files below a domain folder take (each at least 1024), without the files `except` and, on
// the maker's web host, without the objects of movies under "/pub/meridon", which never count against
// the domain. False when a folder could not be listed: the usage is not known.
bool DomainUsage(const std::string& domainFolder, const char* makerWebAddress, const std::vector<std::string>& except,
                 int64_t* total);
// Whether an object's file below the domain folder counts against the domain (see DomainUsage).
bool CountsAgainstDomain(const std::string& domainFolder, const char* makerWebAddress, const std::string& path);
// The whole paths of the folders (the root and DomainFolder) that hold the objects of the context's
// settings domain, whose one limit governs them all: movies from files are the one domain "local", whose
// objects lie in both "localhost" and "#localWithNet". False without a root.
bool DomainFolderPaths(const SecurityContext* context, std::vector<std::string>* out);

// The server address a remote object is matched by: from the last "rtmp://", "rtmpt://" or "rtmps://"
// that follows a "?" of an earlier one (an address carried in a query), up to its own "?" or the end;
// the whole text when it holds no such prefix.
std::string StripServerPrefix(const std::string& path);

}  // namespace SharedObjectStore
}  // namespace tvx
