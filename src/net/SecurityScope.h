// Makes a security context the player's running one while the scope lasts. Least form until the
// sandbox is built: the player's two current contexts are saved, replaced and restored on leaving.
#pragma once

namespace tvx {

class CorePlayer;
class ScriptObject;
class SecurityContext;

class SecurityScope {
public:
    SecurityScope() = default;
    ~SecurityScope() { Leave(); }
    SecurityScope(const SecurityScope&) = delete;
    SecurityScope& operator=(const SecurityScope&) = delete;

    // Nothing for a null context or the one already running.
    void Enter(CorePlayer* player, SecurityContext* context);
    // The context that owns the object; nothing without an object.
    void EnterForObject(CorePlayer* player, ScriptObject* object);
    // Restores the contexts saved on entry; nothing when none was entered.
    void Leave();

private:
    CorePlayer* player_ = nullptr;
    SecurityContext* saved_ = nullptr;
    SecurityContext* savedSecond_ = nullptr;
};

}  // namespace tvx
