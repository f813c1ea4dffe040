/*
 * Builds the bodies of button tags. Both button forms share WriteRecords, which closes its list
 * with a zero byte; Button2Body gathers the records in a separate writer first, because their size
 * goes ahead of them.
 */
#include "ButtonTags.h"

namespace tvx::builder {

namespace {

void WriteRecords(TagWriter& w, const std::vector<ButtonRecordDesc>& records, bool button2) {
    for (const ButtonRecordDesc& r : records) {
        // Bits 4 and 5 announce the optional fields, so they follow the same tests that write
        // those fields below. A record with no states and no options would get flags 0, which
        // reads as the end of the list.
        uint8_t flags = r.states & 0x0F;
        if (r.filters) flags |= 0x10;
        if (r.blendMode) flags |= 0x20;
        w.U8(flags).U16(r.character).U16(r.depth).Matrix(r.matrix);
        if (button2) w.ColorTransform(r.colorTransform, true);
        if (r.filters) w.Bytes(*r.filters);
        if (r.blendMode) w.U8(*r.blendMode);
    }
    w.U8(0);
}

}  // namespace

TagWriter Button2Body(uint16_t id, bool trackAsMenu, const std::vector<ButtonRecordDesc>& records,
                      const std::vector<ButtonConditionDesc>& conditions) {
    TagWriter records2;
    WriteRecords(records2, records, true);
    TagWriter w;
    w.U16(id).U8(trackAsMenu ? 1 : 0);
    // The offset counts from its own position: its two bytes and the records.
    w.U16(conditions.empty() ? 0 : uint32_t(2 + records2.Data().size()));
    w.Bytes(records2.Data());
    for (size_t i = 0; i < conditions.size(); ++i) {
        const ButtonConditionDesc& c = conditions[i];
        // Two bytes of size, two of conditions, the actions and their end code: 3 action bytes
        // give 8. The last entry stores 0 instead, which marks the end.
        const size_t size = 4 + c.actions.size() + 1;
        w.U16(i + 1 == conditions.size() ? 0 : uint32_t(size)).U16(c.conditions);
        w.Bytes(c.actions).U8(0);
    }
    return w;
}

TagWriter ButtonBody(uint16_t id, const std::vector<ButtonRecordDesc>& records, const std::vector<uint8_t>& actions) {
    TagWriter w;
    w.U16(id);
    WriteRecords(w, records, false);
    w.Bytes(actions).U8(0);
    return w;
}

TagWriter ButtonSoundsBody(uint16_t button, const ButtonSoundDesc (&entries)[4]) {
    TagWriter w;
    w.U16(button);
    for (const ButtonSoundDesc& e : entries) {
        w.U16(e.sound);
        // A sound of 0 stands for no sound and has no info byte after it. The flags go into the
        // high four bits: 1 gives 0x10.
        if (e.sound) w.U8(uint32_t(e.syncFlags) << 4);
    }
    return w;
}

TagWriter ButtonColorTransformBody(uint16_t button, const std::vector<ColorTransformDesc>& transforms) {
    TagWriter w;
    w.U16(button);
    for (const ColorTransformDesc& c : transforms) w.ColorTransform(c, false);
    return w;
}

}  // namespace tvx::builder
