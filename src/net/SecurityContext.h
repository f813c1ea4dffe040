// The security identity of a movie's code. Least form until the sandbox is built: the sandbox type.
#pragma once

namespace tvx {

class SecurityContext {
public:
    enum SandboxType : int { kRemote = 0, kLocalWithFile = 1, kLocalWithNetwork = 2, kLocalTrusted = 3 };

    explicit SecurityContext(int type) : sandboxType_(type) {}
    int SandboxType() const { return sandboxType_; }
    // The context of the player's own built-in movies (the settings panels).
    bool IsPrivileged() const { return privileged_; }
    void SetPrivileged(bool privileged) { privileged_ = privileged; }

private:
    int sandboxType_;
    bool privileged_ = false;
};

}  // namespace tvx
