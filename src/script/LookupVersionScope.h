// Selects the movie whose version governs name lookup until it is left. Least form until the script
// engine is built: it records the movie on the player and restores the previous one.
#pragma once

namespace tvx {

class CorePlayer;
class MovieStream;

class LookupVersionScope {
public:
    LookupVersionScope() = default;
    ~LookupVersionScope() { Leave(); }
    LookupVersionScope(const LookupVersionScope&) = delete;
    LookupVersionScope& operator=(const LookupVersionScope&) = delete;

    void Enter(CorePlayer* player, MovieStream* movie);
    void Leave();

private:
    CorePlayer* player_ = nullptr;
    MovieStream* previous_ = nullptr;
};

}  // namespace tvx
