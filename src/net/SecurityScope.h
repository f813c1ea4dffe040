// Stack records through which native code runs script on behalf of a movie: they switch the player's
// current security contexts (or clear them, or the trust prompts) and restore them on leaving.
#pragma once
#include <cstdint>

namespace tvx {

class CorePlayer;
class ScriptFrame;
class ScriptObject;
class SecurityContext;

class SecurityScope {
public:
    SecurityScope() = default;
    ~SecurityScope() {
        if (entered_) Leave();
    }
    SecurityScope(const SecurityScope&) = delete;
    SecurityScope& operator=(const SecurityScope&) = delete;

    // Runs under the context from here until Leave; see Switch.
    void Enter(CorePlayer* player, SecurityContext* context);
    // The context that owns the object; nothing without an object.
    void EnterForObject(CorePlayer* player, ScriptObject* object);
    // Restores both saved contexts when entered.
    void Leave();
    bool Entered() const { return entered_; }
    // Whether entering the context would change the player's contexts (Switch's rule).
    static bool WouldSwitch(const CorePlayer* player, SecurityContext* context);

private:
    // Nothing for no context, for a content context while some context runs, or for the running one.
    // Built-in code of the running domain (a copy made while _global was built) keeps the running
    // context for version-7 code and stamps its objects with it before.
    void Switch(SecurityContext* context);

    CorePlayer* player_ = nullptr;
    SecurityContext* saved_ = nullptr;
    SecurityContext* savedSecond_ = nullptr;
    bool entered_ = false;
};

// Lets native code (the settings store) call script functions as the settings movie: under the
// privileged context, in a fresh script frame of its own, until Close.
class ScriptCallScope {
public:
    ScriptCallScope() = default;
    ~ScriptCallScope() { Close(); }
    ScriptCallScope(const ScriptCallScope&) = delete;
    ScriptCallScope& operator=(const ScriptCallScope&) = delete;

    // False, with nothing entered, when the settings context or the frame cannot be made.
    bool Open(CorePlayer* player);
    // Pops the frame (when it is still the top one) and restores the contexts.
    void Close();

private:
    CorePlayer* player_ = nullptr;
    ScriptFrame* frame_ = nullptr;
    SecurityScope scope_;
};

// Runs with no current security context and restores it.
class ClearedSecurityScope {
public:
    ClearedSecurityScope() = default;
    ~ClearedSecurityScope() { Leave(); }
    ClearedSecurityScope(const ClearedSecurityScope&) = delete;
    ClearedSecurityScope& operator=(const ClearedSecurityScope&) = delete;
    void Enter(CorePlayer* player);
    void Leave();

private:
    CorePlayer* player_ = nullptr;
    SecurityContext* saved_ = nullptr;
    SecurityContext* savedSecond_ = nullptr;
};

// Sets one byte of the player's state and restores the old value on leaving.
class PlayerByteScope {
public:
    PlayerByteScope() = default;
    ~PlayerByteScope() { Leave(); }
    PlayerByteScope(const PlayerByteScope&) = delete;
    PlayerByteScope& operator=(const PlayerByteScope&) = delete;
    void Leave();

protected:
    void EnterByte(uint8_t* field, uint8_t value);

private:
    uint8_t* field_ = nullptr;
    uint8_t saved_ = 0;
};

// Sets the player's access-check byte.
class PlayerFlagScope : public PlayerByteScope {
public:
    void Enter(CorePlayer* player, uint8_t value);
};

// Sets whether the player may show trust prompts.
class TrustPromptScope : public PlayerByteScope {
public:
    void Enter(CorePlayer* player, uint8_t value);
};

}  // namespace tvx
