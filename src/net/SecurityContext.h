// The security identity of a movie's code. Least form until the sandbox is built: the sandbox type.
#pragma once

namespace tvx {

class ScriptObject;

class SecurityContext {
public:
    enum SandboxType : int { kRemote = 0, kLocalWithFile = 1, kLocalWithNetwork = 2, kLocalTrusted = 3 };

    explicit SecurityContext(int type) : sandboxType_(type) {}
    int SandboxType() const { return sandboxType_; }
    // The context of the player's own built-in movies (the settings panels).
    bool IsPrivileged() const { return privileged_; }
    void SetPrivileged(bool privileged) { privileged_ = privileged; }
    // The _global object of the context's domain, null before it is built.
    ScriptObject* GlobalObject() const { return globalObject_; }
    void SetGlobalObject(ScriptObject* global) { globalObject_ = global; }
    // Symbols registered with Object.registerClass: a plain object from symbol to class, null before
    // the first registration. The player keeps it alive with the domain's _global.
    ScriptObject* ClassRegistry() const { return classRegistry_; }
    void SetClassRegistry(ScriptObject* registry) { classRegistry_ = registry; }

private:
    int sandboxType_;
    bool privileged_ = false;
    ScriptObject* globalObject_ = nullptr;
    ScriptObject* classRegistry_ = nullptr;
};

}  // namespace tvx
