// A movie holding a font of same-width glyphs (every advance 100 twips at the field's height) and one
// edit-text field, loaded into a stage, with an engine for that field.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "player/TimelineFixture.h"
#include "text/TextFieldEngine.h"

namespace tvx::testing {

constexpr uint16_t kIdeograph1 = 0x4E00, kIdeograph2 = 0x4E8C, kIdeograph3 = 0x4E09;

inline std::vector<uint16_t> RigCodes() {
    std::vector<uint16_t> codes;
    for (uint16_t c = 32; c < 127; ++c) codes.push_back(c);
    for (uint16_t c : {9, 10, 13, 0xA0, 0x300C, 0x3002, 0xFFE5, 0xFF05, 0x4E00, 0x4E8C, 0x4E09}) codes.push_back(c);
    return codes;
}

struct FieldRig {
    Stage stage;
    std::unique_ptr<TextFieldEngine> engine;

    // width in twips; flags of the record are added to font, read-only and embedded outlines.
    FieldRig(int version, int32_t width, uint16_t extraFlags, int fontTag = 48, uint16_t height = 1024,
             builder::EditTextFields field = {}) {
        builder::MovieBuilder movie;
        movie.SetVersion(static_cast<uint8_t>(version));
        builder::FontDesc font = builder::FixedAdvanceFont(1, "Mono", RigCodes(), 100, 800, 200, fontTag);
        movie.AddTag(fontTag, builder::FontBody(font));
        field.id = 2;
        field.bounds = builder::RectDesc{0, width, 0, field.bounds.ymax ? field.bounds.ymax : 4000};
        field.flags |= static_cast<uint16_t>(0x0001 | 0x0008 | 0x0100 | extraFlags);
        field.fontId = 1;
        field.height = height;
        movie.AddTag(kTagEditText, builder::EditTextBody(field));
        movie.ShowFrame();
        stage.Load(movie.Build());
        engine = std::make_unique<TextFieldEngine>(stage.level.dictionary.Find(2), &stage.level);
    }

    void Insert(const std::u16string& text, bool typed = false) {
        engine->ReplaceSelection(reinterpret_cast<const uint16_t*>(text.data()), static_cast<int32_t>(text.size()), typed);
    }

    // The lines as text, line ends written as they are.
    std::vector<std::u16string> Lines() const {
        std::vector<std::u16string> out;
        for (int32_t i = 0; i < engine->lineCount; ++i) {
            const TextLine* l = engine->lines[i];
            std::u16string s;
            for (int32_t k = 0; k < l->entryCount; ++k) s += static_cast<char16_t>(l->entries[k].code);
            out.push_back(s);
        }
        return out;
    }
};

}  // namespace tvx::testing
