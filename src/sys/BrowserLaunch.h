// Opening a URL in the user's web browser (or mail program): `xdg-open` started with posix_spawn, the
// URL its one argument, never a shell.
//
// What a movie may open is narrow on purpose: xdg-open hands anything to whatever the desktop registered
// (a file: URL to the file's default program, a .desktop file to be run). So only http, https and mailto
// URLs without control characters are launched; every other text is dropped silently. At most one
// launch is made per second, so that a movie cannot flood the desktop with windows.
#pragma once
#include <cstdint>

namespace tvx {

// True when the text may be handed to the browser: an http:, https: or mailto: URL (scheme in any case)
// of at most kMaxBrowserUrlBytes bytes with no control character (below 0x20, or 0x7F).
bool IsLaunchableUrl(const char* text);
inline constexpr int64_t kMaxBrowserUrlBytes = 128 * 1024 - 1;

// Opens the URL, followed by "?" and the query when one is given. True when xdg-open was started; false
// for a text that may not be launched, within a second of the last launch, or when it could not start.
// The third word is not read.
bool OpenUrlInBrowser(const char* url, const char* query, int32_t unused);

// For tests: forgets the last launch, so that the next one is not held back by the one-per-second rule.
void ResetBrowserLaunchLimit();

}  // namespace tvx
