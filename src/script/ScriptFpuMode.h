// Scripts run with round-to-nearest whatever the caller had; restored on every way out.
#pragma once
#include <cfenv>

namespace tvx {

class ScriptFpuMode {
public:
    ScriptFpuMode() : saved_(std::fegetround()) {
        if (saved_ != FE_TONEAREST) std::fesetround(FE_TONEAREST);
    }
    ~ScriptFpuMode() {
        if (saved_ != FE_TONEAREST) std::fesetround(saved_);
    }
    ScriptFpuMode(const ScriptFpuMode&) = delete;
    ScriptFpuMode& operator=(const ScriptFpuMode&) = delete;

private:
    int saved_;
};

}  // namespace tvx
