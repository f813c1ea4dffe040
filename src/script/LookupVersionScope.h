// Selects the movie whose version governs name lookup, and the movie that holds the running code, until
// it is left.
#pragma once

namespace tvx {

class CorePlayer;
class MovieStream;
struct ActionBlock;

class LookupVersionScope {
public:
    LookupVersionScope() = default;
    ~LookupVersionScope() { Leave(); }
    LookupVersionScope(const LookupVersionScope&) = delete;
    LookupVersionScope& operator=(const LookupVersionScope&) = delete;

    // Both movies become the given one (the player's own work on a movie).
    void Enter(CorePlayer* player, MovieStream* movie);
    // For a block the interpreter runs: names follow the given movie, the code movie is the one whose
    // data holds the block's code. A guard already entered stays as it is.
    void EnterForCode(CorePlayer* player, MovieStream* movie, const ActionBlock* block);
    void Leave();

private:
    CorePlayer* player_ = nullptr;
    MovieStream* previous_ = nullptr;
    MovieStream* previousCode_ = nullptr;
};

}  // namespace tvx
