/*
 * Fills and empties a fixed-size cache of literal strings: Keep overwrites whatever shares a slot,
 * and the header's lookups compare the stored keys before returning a word.
 */
#include "script/LiteralTexts.h"

namespace tvx {

LiteralTexts::LiteralTexts(GarbageCollector* collector) : root_(collector, &words_, sizeof words_) {}

void LiteralTexts::Keep(const uint8_t* pos, const ActionBlock* block, uint32_t epoch, int version, uint32_t bytes,
                        uint32_t stringWord) {
    // The length is held in 16 bits, so a text of 65536 bytes is not kept.
    if (bytes > 0xFFFF || stringWord == 0) return;
    const uint32_t i = PositionIndex(pos);
    positions_[i] = {pos, block->begin, block->size, epoch, static_cast<uint16_t>(bytes), static_cast<uint8_t>(version)};
    words_.strings[i] = stringWord;
    // The string's name is found when it is first taken as one.
    const uint32_t s = StringIndex(stringWord);
    words_.named[s] = stringWord;
    words_.names[s] = 0;
}

void LiteralTexts::Clear() {
    for (Position& p : positions_) p = {};
    words_ = {};
}

}  // namespace tvx
