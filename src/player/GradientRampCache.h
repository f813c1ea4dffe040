// The player's cache of gradient colour ramps: fills with equal stops and mode share one ramp, counted by
// use.
#pragma once
#include <cstdint>

#include "core/HashTable.h"
#include "render/GradientRamp.h"

namespace tvx {

class GradientRampCache : public HashTable {
public:
    GradientRampCache() : HashTable(15, 0) {}
    ~GradientRampCache() override { Clear(); }

    // The shared ramp of a gradient, one use more; null when memory runs out.
    GradientRamp* Get(const GradientRecord& record, uint8_t mode);
    // One use fewer; the ramp goes at zero.
    void Release(GradientRamp* ramp);

    uint32_t Hash(Key key) const override;
    bool KeysEqual(Key key1, Key key2) const override;
    void ReleaseEntry(Key key, Value value) override;

private:
    // A key: the stops and the mode byte.
    struct KeyView {
        const GradientRecord* record;
        uint8_t mode;
    };
    // The ramp comes first: a ramp handed out is its entry's address.
    struct Entry {
        GradientRamp ramp;
        GradientRecord record;
        KeyView key;
        int32_t uses;
    };
};

}  // namespace tvx
