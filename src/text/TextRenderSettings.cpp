// Text render settings, the tuning tables and their lookups, the final cutoffs, and the
// tavro.text.TextRenderer natives.
#include "text/TextRenderSettings.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "core/FloatMath.h"
#include "core/MemoryHeap.h"
#include "host/PlatformContext.h"
#include "player/CharacterRecord.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/MovieStream.h"
#include "script/NativeCall.h"
#include "script/ScriptObject.h"
#include "script/ScriptValue.h"
#include "text/GlyphCache.h"
#include "text/TextFieldEngine.h"

namespace tvx {

namespace {

// Holds what tunes advanced text: settings kept per instance and font tables kept per movie.
// Scripts reach the tables through Dispatch, which takes the font lock and lets SetTable rebuild a
// table's rows in the movie's list. At lookup, SelectRows finds the rows on either side of a size,
// and ComputeCutoffs blends them and applies the instance's thickness and sharpness. Settings are
// created on demand by GetTextRenderSettings, so Refresh has to come first or those of a former
// character are returned.
float Finite(float v) { return std::isfinite(v) ? v : 0.0f; }

MovieStream* OwnerMovie(const DisplayObject* instance) {
    return instance && instance->character ? instance->character->ownerMovie : nullptr;
}

}  // namespace

// ---- tables ----

AntiAliasTable::~AntiAliasTable() {
    // The array holds bare pointers, so the rows are deleted before it; deleting the array alone
    // would leak them.
    ClearRows();
    delete rows;
    FreeMemory(name);
}

AntiAliasTable* AntiAliasTable::Create(const char* text, size_t length, int32_t style) {
    auto* t = new (std::nothrow) AntiAliasTable();
    if (!t) return nullptr;
    t->name = static_cast<char*>(AllocateMemory(length + 1));
    if (!t->name) {
        delete t;
        return nullptr;
    }
    if (length) std::memcpy(t->name, text, length);
    t->name[length] = 0;
    t->nameLength = length;
    t->style = style;
    return t;
}

bool AntiAliasTable::AppendRow(AntiAliasTableRow* row) {
    if (!rows) rows = new (std::nothrow) PointerArray();
    if (!rows || rows->Append(reinterpret_cast<PointerArray::Element>(row)) < 0) {
        delete row;
        return false;
    }
    return true;
}

// Deletes the rows but keeps the emptied array for the next AppendRow. Row pointers handed out by
// the lookups dangle after this.
void AntiAliasTable::ClearRows() {
    if (!rows) return;
    for (int32_t i = 0; i < rows->Count(); ++i) delete reinterpret_cast<AntiAliasTableRow*>(rows->At(i));
    rows->Clear();
}

// One pass finds the nearest size at or below and the nearest above, whatever order the rows are
// in. With rows of 10, 16 and 24, size 18 gives 16 and 24, size 8 gives only an upper of 10, and
// size 30 only a lower of 24.
void AntiAliasTable::FindLocalRows(float size, int32_t colorType, const AntiAliasTableRow** lower,
                                   const AntiAliasTableRow** upper) const {
    *lower = *upper = nullptr;
    for (int32_t i = 0; i < RowCount(); ++i) {
        const AntiAliasTableRow* r = Row(i);
        if (r->colorType != colorType) continue;
        // Of equal sizes the later row is the lower bracket and the earlier one the upper.
        if (r->fontSize <= size) {
            if (!*lower || r->fontSize >= (*lower)->fontSize) *lower = r;
        } else if (!*upper || r->fontSize < (*upper)->fontSize) {
            *upper = r;
        }
    }
}

void AntiAliasTable::FindRows(DisplayObject* instance, float size, int32_t colorType, const AntiAliasTableRow** lower,
                              const AntiAliasTableRow** upper) const {
    *lower = *upper = nullptr;
    auto builtIn = [&]() {
        CorePlayer* player = instance->GetPlayer();
        GlyphCache* cache = player ? GlyphCache::ForPlayer(player) : nullptr;
        if (cache) cache->FindBuiltInRows(name, nameLength, style, size, colorType, lower, upper);
    };
    const MovieStream* movie = OwnerMovie(instance);
    // An override of off counts here just as on does: the local rows are passed over.
    if (instance && movie && movie->advancedAntiAliasOverride != TextRenderSettings::kOverrideDefault) {
        builtIn();
        return;
    }
    FindLocalRows(size, colorType, lower, upper);
    // One neighbour is enough to stay with the local rows; the built-in ones are not mixed in with
    // them.
    if (!*lower && !*upper && instance) builtIn();
}

AntiAliasTableList::~AntiAliasTableList() {
    if (!tables) return;
    for (int32_t i = 0; i < tables->Count(); ++i) delete reinterpret_cast<AntiAliasTable*>(tables->At(i));
    delete tables;
}

AntiAliasTable* AntiAliasTableList::Find(const char* text, size_t length, int32_t style) const {
    AntiAliasTable* boldItalic = nullptr;
    for (int32_t i = 0; i < Count(); ++i) {
        auto* t = reinterpret_cast<AntiAliasTable*>(tables->At(i));
        if (t->nameLength != length || (length && std::memcmp(t->name, text, length) != 0)) continue;
        if (t->style == style) return t;
        // Kept in reserve while the search goes on, because the exact style may still follow. With
        // only styles 0 and 3 present, asking for 1 gives 3.
        if (style != 0 && t->style == 3) boldItalic = t;
    }
    return boldItalic;
}

bool AntiAliasTableList::Append(AntiAliasTable* table) {
    if (!tables) tables = new (std::nothrow) PointerArray();
    if (!tables || tables->Append(reinterpret_cast<PointerArray::Element>(table)) < 0) {
        delete table;
        return false;
    }
    return true;
}

// One shared row with the field defaults, size 16 and cutoffs 0.5 and -0.56. It lives until the
// program ends, so its address may be handed out as a bracket.
const AntiAliasTableRow& WorkingDefaultRow() {
    static const AntiAliasTableRow row;
    return row;
}

// The weights add up to 1, so luminance runs from 0 to 255 and must exceed 200 to be light. Yellow
// (255, 255, 0) comes to 226.95 and is light; cyan (0, 255, 255) comes to 178.5 and is dark.
int32_t ColorTypeOf(uint8_t red, uint8_t green, uint8_t blue) {
    const float luminance = 0.3f * float(red) + 0.11f * float(blue) + 0.59f * float(green);
    return luminance > 200.0f ? 1 : 0;
}

void SelectRows(const AntiAliasTable* table, DisplayObject* instance, float size, int32_t colorType,
                const AntiAliasTableRow** lower, const AntiAliasTableRow** upper) {
    table->FindRows(instance, size, colorType, lower, upper);
    // Light text borrows dark rows, but dark text does not borrow light ones.
    if (!*lower && !*upper && colorType == 1) table->FindRows(instance, size, 0, lower, upper);
    // At least one bracket is set from here on; with only the lower one, ComputeCutoffs has
    // nothing to interpolate.
    if (!*lower && !*upper) *lower = &WorkingDefaultRow();
}

// ---- per-instance settings ----

TextRenderSettings* TextRenderSettings::Create(const uint8_t* body, DisplayObject* owner, uint32_t characterId) {
    auto* s = new (std::nothrow) TextRenderSettings();
    if (!s) return nullptr;
    s->owner = owner;
    s->characterId = characterId;
    if (body) {
        // The first byte packs both choices: 0x50 gives renderer 1 from the top two bits and grid
        // fit 2 from the three below.
        s->antiAliasType = body[0] >> 6;
        s->gridFitType = (body[0] >> 3) & 7;
        float thickness, sharpness;
        // The floats start at odd offsets, so they are copied out bytewise rather than read
        // through a float pointer.
        std::memcpy(&thickness, body + 1, 4);
        std::memcpy(&sharpness, body + 5, 4);
        // A tag's NaN or infinity counts as no change.
        s->thickness = Finite(thickness);
        s->sharpness = Finite(sharpness);
    } else {
        // Without a tag the normal renderer is fixed here, so the version rule in GetAntiAliasType
        // is not reached; the grid fit stays unset and reads as pixel.
        s->antiAliasType = 0;
    }
    return s;
}

TextRenderSettings* DisplayObject::GetTextRenderSettings() {
    if (props->textRenderSettings) return props->textRenderSettings;
    const CharacterRecord* c = character;
    const bool text = c && (c->kind == kCharStaticText || c->kind == kCharEditText);
    TextRenderSettings* s = TextRenderSettings::Create(text ? c->type.text.renderSettings : nullptr, this, c ? c->id : 0);
    if (s) SetTextRenderSettings(s);
    return props->textRenderSettings;
}

// Compares the character id the settings were made for with the one shown now. Values set by
// scripts are lost on a change, because the new settings start from the new character's tag, and
// older pointers to the settings become invalid.
void TextRenderSettings::Refresh(DisplayObject* instance) {
    TextRenderSettings* s = instance->props->textRenderSettings;
    if (!s || !instance->character || s->characterId == instance->character->id) return;
    // Detached before the delete; otherwise GetTextRenderSettings below would return the freed
    // object.
    instance->SetTextRenderSettings(nullptr);
    delete s;
    instance->GetTextRenderSettings();
}

int32_t TextRenderSettings::GetAntiAliasType() const {
    CorePlayer* player = owner ? owner->GetPlayer() : nullptr;
    if (player) GlyphCache::ForPlayer(player);
    const MovieStream* movie = OwnerMovie(owner);
    if (movie && movie->advancedAntiAliasOverride != kOverrideDefault) return movie->advancedAntiAliasOverride;
    if (antiAliasType != kUnsetRenderer) return antiAliasType;
    const int32_t version = movie ? movie->GetOwnVersion() : 8;
    return version > 7 ? 1 : 0;
}

int32_t TextRenderSettings::GetGridFitType() const { return gridFitType != kUnsetGridFit ? gridFitType : 1; }

bool UsesAdvancedAntiAliasing(DisplayObject* instance) {
    if (!instance) return false;
    TextRenderSettings::Refresh(instance);
    const TextRenderSettings* s = instance->GetTextRenderSettings();
    return s && s->GetAntiAliasType() == 1;
}

void TextRenderSettings::ComputeCutoffs(float size, AntiAliasTableRow* out, const AntiAliasTableRow* lower,
                                        const AntiAliasTableRow* upper) const {
    // The output starts as a copy of the lower row, or of the upper when it stands alone, so
    // colour type and ramp are not blended.
    const AntiAliasTableRow* from = lower ? lower : upper;
    *out = from ? *from : WorkingDefaultRow();
    float inside = out->insideCutoff, outside = out->outsideCutoff;
    // Equal sizes would divide by zero. Between rows of 10 and 20 with inside cutoffs 0.4 and 0.6,
    // size 15 gives t = 0.5 and a cutoff of 0.5.
    if (lower && upper && upper->fontSize != lower->fontSize) {
        const float t = (size - lower->fontSize) / (upper->fontSize - lower->fontSize);
        inside = lower->insideCutoff + t * (upper->insideCutoff - lower->insideCutoff);
        outside = lower->outsideCutoff + t * (upper->outsideCutoff - lower->outsideCutoff);
    }
    // The limits are reached at a sharpness of 400 and a thickness of 200 either way; larger
    // values change nothing more.
    const float s = std::fmin(std::fmax(Finite(sharpness) * 0.0001f, -0.04f), 0.04f);
    const float k = std::fmin(std::fmax(Finite(thickness) * 0.0001f, -0.02f), 0.02f);
    // Sharpness moves the two cutoffs against each other, thickness moves both the same way. At
    // size 10 with sharpness 400 and thickness 0, the defaults 0.5 and -0.56 become 0.3 and -0.36.
    out->finalInsideCutoff = Finite(inside + (-0.5f * s - k) * size);
    out->finalOutsideCutoff = Finite(outside + (0.5f * s - k) * size);
}

// ---- TextField accessors ----

void TextRenderSettings::FieldAccessor(NativeCall* call, DisplayObject* instance, TextFieldEngine* field) {
    CorePlayer* player = call->player;
    TextRenderSettings::Refresh(instance);
    TextRenderSettings* s = instance->GetTextRenderSettings();
    if (!s) return;
    static const char* const kGridFits[3] = {"none", "pixel", "subpixel"};
    static const char* const kRenderers[2] = {"normal", "advanced"};
    const int32_t index = call->methodIndex;
    const bool getter = (index & 1) == 0;
    if (getter) {
        switch (index) {
            case 300: {
                const int32_t fit = s->GetGridFitType();
                // A tag can hold fits 3 to 6, which have no name and read as pixel.
                call->result.ReplaceWithString(player, kGridFits[fit >= 0 && fit <= 2 ? fit : 1], player->CurrentVersion());
                return;
            }
            case 302:
                // Tag value 2 is no advanced renderer: it reads as normal.
                call->result.ReplaceWithString(player, kRenderers[s->GetAntiAliasType() == 1 ? 1 : 0], player->CurrentVersion());
                return;
            case 304: call->result.ReplaceWithNumber(double(s->thickness), player); return;
            case 306: call->result.ReplaceWithNumber(double(s->sharpness), player); return;
            default: return;
        }
    }
    if (call->argc < 1) return;
    if (index == 305 || index == 307) {
        // The bound of 3.0e38 lies below the largest float, so the cast cannot overflow. The value
        // is stored unclamped, as ComputeCutoffs does the limiting.
        const double v = ScriptValue::ToNumber(call->args[0], 0, player);
        // A NaN or infinity counts as 0.
        const float value = std::isfinite(v) && std::fabs(v) < 3.0e38 ? float(v) : 0.0f;
        (index == 305 ? s->thickness : s->sharpness) = value;
        instance->Invalidate();
        return;
    }
    char* text = player->ValueToString(call->args[0]);
    if (!text) return;
    const char* const* names = index == 301 ? kGridFits : kRenderers;
    const int32_t count = index == 301 ? 3 : 2;
    int32_t chosen = -1;
    for (int32_t k = 0; k < count; ++k)
        if (std::strcmp(text, names[k]) == 0) chosen = k;
    FreeMemory(text);
    if (chosen < 0) return;
    const int32_t current = index == 301 ? s->GetGridFitType() : s->GetAntiAliasType();
    // Compared with the value in effect, not the stored one, so naming what already applies stores
    // nothing.
    if (chosen == current) return;
    (index == 301 ? s->gridFitType : s->antiAliasType) = chosen;
    instance->Invalidate();
    // Both choices can change glyph advances, so the lines are laid out again and not just
    // redrawn.
    if (field) field->RelayoutLines(0, 0);
}

// ---- tavro.text.TextRenderer ----

namespace {

void Redraw(MovieStream* movie) {
    if (!movie || !movie->owner) return;
    movie->owner->ReleaseRenderCacheTree();
    movie->owner->Invalidate();
}

}  // namespace

void TextRenderer::SetTable(CorePlayer*, MovieStream* movie, const char* fontName, size_t nameLength, int32_t style,
                            int32_t colorType, uint32_t arrayWord) {
    if (!movie) return;
    if (!movie->glyphCacheHandle) movie->glyphCacheHandle = new (std::nothrow) AntiAliasTableList();
    AntiAliasTableList* list = movie->glyphCacheHandle;
    if (!list) return;
    AntiAliasTable* table = list->Find(fontName, nameLength, style);
    if (table) {
        // Rows of both colour types go, whichever one the new array is for.
        table->ClearRows();
    } else {
        table = AntiAliasTable::Create(fontName, nameLength, style);
        // Append has already deleted a table it could not take, so there is nothing to free.
        if (!table || !list->Append(table)) return;
    }
    const ScriptValue array = ScriptValue::FromWord(arrayWord);
    ScriptObject* object = array.GetObjectPointer();
    if (!object) return;
    CorePlayer* player = movie->player;
    ScriptProperty* lengthMember = object->GetMemberByName("length");
    double count = lengthMember ? ScriptValue::ToNumber(lengthMember->value, 0, player) : 0;
    // NaN, infinite and negative lengths give no rows, and the cap of 1e6 bounds the loop; a
    // length of 2.9 gives two rows.
    const int32_t n = std::isfinite(count) && count > 0 ? TruncateDoubleToInt(std::fmin(count, 1e6)) : 0;
    for (int32_t i = 0; i < n; ++i) {
        char index[16];
        std::snprintf(index, sizeof index, "%d", i);
        ScriptProperty* element = object->GetMemberByName(index);
        ScriptObject* row = element ? element->value.GetObjectPointer() : nullptr;
        if (!row) continue;
        auto* r = new (std::nothrow) AntiAliasTableRow();
        if (!r) continue;
        r->colorType = colorType;
        // Members holding numbers set their fields; anything else (or NaN) leaves the default.
        auto read = [&](const char* member, float* field) {
            ScriptProperty* p = row->GetMemberByName(member);
            if (!p || !p->value.IsNumber()) return;
            const double v = p->value.GetNumber();
            if (std::isfinite(v)) *field = float(v);
        };
        read("fontSize", &r->fontSize);
        read("insideCutoff", &r->insideCutoff);
        read("outsideCutoff", &r->outsideCutoff);
        table->AppendRow(r);
    }
    Redraw(movie);
}

void TextRenderer::Dispatch(NativeCall* call) {
    CorePlayer* player = call->player;
    GlyphCache::ForPlayer(player);
    // Held for the whole call, since SetTable frees rows that lookups may point at. The mutex is
    // recursive, so calls made from here can lock it again.
    std::lock_guard<std::recursive_mutex> hold(player->Host()->fontLock);
    MovieStream* movie = player->lookupMovie ? player->lookupMovie : player->rootLevel;
    int32_t index = call->methodIndex;
    // Index 0 clears the this value and then runs as the table setter.
    if (index == 0) {
        call->thisValue.SetUndefined();
        index = 1;
    }
    switch (index) {
        case 1: {
            if (call->argc < 4 || !call->args[0].IsString() || !call->args[1].IsString() || !call->args[2].IsString() ||
                !call->args[3].IsObject())
                return;
            char* name = player->ValueToString(call->args[0]);
            char* styleText = player->ValueToString(call->args[1]);
            char* colorText = player->ValueToString(call->args[2]);
            if (name && styleText && colorText) {
                static const char* const kStyles[4] = {"normal", "bold", "italic", "bolditalic"};
                // An unknown style name stays normal, and any colour name but light counts as dark
                // below.
                int32_t style = 0;
                for (int32_t k = 0; k < 4; ++k)
                    if (std::strcmp(styleText, kStyles[k]) == 0) {
                        style = k;
                        break;
                    }
                SetTable(player, movie, name, std::strlen(name), style, std::strcmp(colorText, "light") == 0 ? 1 : 0,
                         call->args[3].word);
            }
            FreeMemory(name);
            FreeMemory(styleText);
            FreeMemory(colorText);
            return;
        }
        case 2: {
            if (!movie) return;
            const int32_t o = movie->advancedAntiAliasOverride;
            call->result.ReplaceWithString(player, o == 1 ? "on" : o == TextRenderSettings::kOverrideDefault ? "default" : "off",
                                           player->CurrentVersion());
            return;
        }
        case 3: {
            char* text = call->argc > 0 ? player->ValueToString(call->args[0]) : nullptr;
            // A missing argument or an unknown word sets the override to off rather than to
            // default.
            const int32_t value = !text ? 0 : std::strcmp(text, "on") == 0 ? 1
                                          : std::strcmp(text, "default") == 0 ? TextRenderSettings::kOverrideDefault
                                                                               : 0;
            FreeMemory(text);
            auto* target = static_cast<DisplayObject*>(call->target);
            // The called clip's own movie comes first; the lookup movie stands in when it has
            // none.
            MovieStream* owner = OwnerMovie(target);
            if (!owner) owner = movie;
            if (owner) owner->advancedAntiAliasOverride = value;
            return;
        }
        case 4:
            if (movie) call->result.ReplaceWithNumber(double(uint32_t(movie->glyphMaxLevel)), player);
            return;
        case 5: {
            if (call->argc < 1 || !movie) return;
            const double v = ScriptValue::ToNumber(call->args[0], 0, player);
            // NaN and values out of range become 0 before the cast, and 1e9 fits in 32 bits.
            const int32_t level = std::isfinite(v) && std::fabs(v) < 1e9 ? TruncateDoubleToInt(v) : 0;
            GlyphCache::SetMaxLevel(player, level, movie);
            return;
        }
        default:
            return;
    }
}

}  // namespace tvx
