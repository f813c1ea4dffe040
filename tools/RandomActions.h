// Random but well-formed action blocks for robustness runs: random operators, push items, branches to
// labels inside the block and to offsets outside it, constant pools, function definitions, with and try
// records (some with sizes that do not match their bodies), timeline records and a few damaged records.
// The choices come from a source the caller gives: a seeded generator in tests, the fuzzer's bytes in a
// fuzz target.
//
//   SeededChoices choices(42);
//   RandomActionWriter writer(choices);
//   std::vector<uint8_t> code = writer.Block(30);   // ends with the end code 0
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "MovieBuilder.h"

namespace tvx::builder {

class ChoiceSource {
public:
    virtual ~ChoiceSource() = default;
    // A number below bound; 0 when bound is 0 or 1.
    virtual uint32_t Below(uint32_t bound) = 0;
    uint32_t Word() { return Below(0xFFFFFFFFu) ^ (Below(2) << 31); }
    bool Chance(uint32_t percent) { return Below(100) < percent; }
};

// A splitmix64 sequence: the same choices on every platform for one seed.
class SeededChoices : public ChoiceSource {
public:
    explicit SeededChoices(uint64_t seed) : state_(seed) {}
    uint32_t Below(uint32_t bound) override;

private:
    uint64_t state_;
};

// Choices read from bytes, one or more per choice; zeros once the bytes run out, so every input ends.
class ByteChoices : public ChoiceSource {
public:
    ByteChoices(const uint8_t* data, size_t size) : data_(data), left_(size) {}
    uint32_t Below(uint32_t bound) override;
    bool Exhausted() const { return left_ == 0; }

private:
    const uint8_t* data_;
    size_t left_;
};

class RandomActionWriter {
public:
    explicit RandomActionWriter(ChoiceSource& choices) : choices_(choices) {}

    // A block of up to `records` records (nested bodies take their own share) with the end code.
    std::vector<uint8_t> Block(int records);
    // Whether the last block holds a loop that only a branch out of it or the time-out can end.
    bool LastBlockHasEndlessLoop() const { return endlessLoop_; }

private:
    void Records(ActionAssembler& a, int count, int depth);
    void OneRecord(ActionAssembler& a, int depth, std::vector<std::string>& labels);
    void NamedUse(ActionAssembler& a, int depth);
    std::string Name();
    PushItem RandomItem();
    std::string RandomText();
    double RandomDouble();
    int32_t RandomInt();
    ActionAssembler Body(int depth);

    ChoiceSource& choices_;
    int labelCounter_ = 0;
    bool endlessLoop_ = false;
};

// A movie of a version whose action tags hold the blocks: the first on frame 1, the second as the frame
// script of sprite 10 (placed as "clip"), the third as the sprite's init actions, the fourth as the
// clip's actions for every event, the rest one per further frame.
std::vector<uint8_t> MovieOfActionBlocks(int version, const std::vector<std::vector<uint8_t>>& blocks);

}  // namespace tvx::builder
