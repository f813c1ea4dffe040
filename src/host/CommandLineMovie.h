// The movie named on the command line, as people name it: a path relative to the working folder (with
// ".", ".." and folders), an absolute path, names with spaces or letters outside ASCII, a file:// URL as
// file managers and .desktop launchers hand it over (percent-encoded), or an http(s) or ftp URL.
//
// A file becomes one absolute path with its folder resolved as the system walks it (links, "." and ".."),
// and the file's own name kept as given; the movie's URL is the file URL of that path, percent-encoded to
// plain ASCII, so that relative loads and the sandbox see the movie's real folder and no code-page
// conversion of the URL can change it.
#pragma once
#include <string>

namespace tvx {

struct CommandLineMovie {
    bool network = false;
    // The file to read, absolute; empty for a network movie.
    std::string path;
    // What the player loads: the argument itself for a network movie, else the file URL of path.
    std::string url;
};

// Reads the argument against the working folder (absolute; empty when the system could not tell). False,
// with why set, for a file URL that names no local file (another host, no path, an escaped NUL), a URL of
// another scheme than file, http, https and ftp, or a relative path without a working folder.
bool ResolveCommandLineMovie(const char* argument, const std::string& workingFolder, CommandLineMovie* out,
                             std::string* why);

// "file://" and the absolute path, every byte but letters, digits, "-._~" and "/" escaped as %XX.
std::string FileUrlFromPath(const std::string& absolutePath);

// The absolute path a local file URL names ("file:///p", "file://localhost/p", "file://MACHINE/p" with this
// machine's name, "file:/p"), unescaped; its query and fragment are not part of the name. False for another
// host, a relative or empty path, or an escaped NUL.
bool PathFromFileUrl(const char* url, std::string* path);

// An absolute path with repeated "/", "." and ".." removed by text alone (".." at the root stays there).
std::string NormalizeAbsolutePath(const std::string& path);

}  // namespace tvx
