// The security identity of a movie's code. Least form until the sandbox is built: the sandbox type.
#pragma once

namespace tvx {

class SecurityContext {
public:
    enum SandboxType : int { kRemote = 0, kLocalWithFile = 1, kLocalWithNetwork = 2, kLocalTrusted = 3 };

    explicit SecurityContext(int type) : sandboxType_(type) {}
    int SandboxType() const { return sandboxType_; }

private:
    int sandboxType_;
};

}  // namespace tvx
