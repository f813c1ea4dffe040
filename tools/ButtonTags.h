// Tag bodies of buttons: button (7) and button 2 (34) with their records and, for button 2, condition
// records; the button sounds (17) and button colour transform (23) tags that attach to a button.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "TagWriter.h"

namespace tvx::builder {

// One button record: the states it shows in (0x01 up, 0x02 over, 0x04 down, 0x08 hit area), its
// character and depth, matrix, and for button 2 a colour transform with alpha. Filters (already encoded
// with FilterListBytes) and a blend mode set the flags 0x10 and 0x20.
struct ButtonRecordDesc {
    uint8_t states = 0;
    uint16_t character = 0;
    uint16_t depth = 0;
    MatrixDesc matrix;
    ColorTransformDesc colorTransform;
    std::optional<std::vector<uint8_t>> filters;
    std::optional<uint8_t> blendMode;
};

// A condition record of button 2: the transition bits (0x001 idle to over .. 0x100 down to idle, menu),
// a key code in bits 9 to 15, and action bytes (the end action 0 is added).
struct ButtonConditionDesc {
    uint16_t conditions = 0;
    std::vector<uint8_t> actions;
};

// button 2 (34): id, flags (bit 0 track as menu), action offset, records, end byte, condition records.
TagWriter Button2Body(uint16_t id, bool trackAsMenu, const std::vector<ButtonRecordDesc>& records,
                      const std::vector<ButtonConditionDesc>& conditions);
// button (7): id, records without colour transforms, end byte, the release actions (end action added).
TagWriter ButtonBody(uint16_t id, const std::vector<ButtonRecordDesc>& records, const std::vector<uint8_t>& actions);

// One entry of the button sounds tag: a sound id (0: none) with its sound-info record when not 0.
struct ButtonSoundDesc {
    uint16_t sound = 0;
    uint8_t syncFlags = 0;  // high nibble of the sound-info flags byte: bit 1 stop, bit 0 no multiple
};
// button sounds (17): the four entries in order over-to-up, up-to-over, over-to-down, down-to-over.
TagWriter ButtonSoundsBody(uint16_t button, const ButtonSoundDesc (&entries)[4]);
// button colour transform (23): one transform without alpha per record.
TagWriter ButtonColorTransformBody(uint16_t button, const std::vector<ColorTransformDesc>& transforms);

}  // namespace tvx::builder
