// How long a loopback test server lives at most. It matches ctest's own bound on a test, so that no server
// stops under a test still running: a sanitizer build at high load is slow, not broken, and a player started
// late against a server that had stopped would wait on it for ever. A server stops sooner when its test ends
// (its destructor), and at its limit it stops listening, so that a late client is refused at once.
#pragma once

namespace tvx::test {

constexpr int kTestServerLimitSeconds = 600;

}  // namespace tvx::test
