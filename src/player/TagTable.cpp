/*
 * Answers two questions about a numeric tag code from one constant table: which of the player's
 * two tag switches takes it, and what it is called. Both public functions go through the same
 * lookup, so they agree on which codes are known. The table only describes the dispatch:
 * MovieStream::ExecuteTag runs the switches in Timeline.cpp without consulting it, so a tag added
 * or moved there needs its row changed here too.
 */
#include "player/TagTable.h"

namespace tvx {

namespace {

struct TagEntry {
    int16_t code;
    TagSwitch handler;
    const char* label;
};

constexpr TagSwitch D = TagSwitch::kDefinition;
constexpr TagSwitch F = TagSwitch::kFrame;

// Codes are unique, but labels are not: 67 and 80 share one, so a label cannot be mapped back to a
// code.
constexpr TagEntry kTags[] = {
    {kTagEnd, D, "end"},
    {kTagShowFrame, F, "show frame"},
    {kTagShape, D, "shape"},
    {kTagFreeCharacter, D, "free character"},
    {kTagPlace, F, "place"},
    {kTagRemove, F, "remove"},
    {kTagJpegBitmap, D, "JPEG bitmap"},
    {kTagButton, D, "button"},
    {kTagJpegTables, D, "JPEG tables"},
    {kTagBackgroundColor, F, "background colour"},
    {kTagFont, D, "font"},
    {kTagStaticText, D, "static text"},
    {kTagActions, F, "actions"},
    {kTagFontInfo, D, "font info"},
    {kTagSoundDefinition, D, "sound definition"},
    {kTagStartSound, F, "start sound"},
    {kTagButtonSounds, D, "button sounds"},
    {kTagStreamSoundHead, F, "stream sound head"},
    {kTagStreamSoundBlock, F, "stream sound block"},
    {kTagLosslessBitmap, D, "lossless bitmap"},
    {kTagJpegBitmap2, D, "JPEG bitmap 2"},
    {kTagShape2, D, "shape 2"},
    {kTagButtonColorTransform, D, "button colour transform"},
    {kTagPlace2, F, "place 2"},
    {kTagRemove2, F, "remove 2"},
    {kTagShape3, D, "shape 3"},
    {kTagStaticText2, D, "static text 2"},
    {kTagButton2, D, "button 2"},
    {kTagJpegBitmapWithAlpha, D, "JPEG bitmap with alpha"},
    {kTagLosslessBitmapWithAlpha, D, "lossless bitmap with alpha"},
    {kTagEditText, D, "edit text"},
    {kTagSpriteDefinition, D, "sprite definition"},
    {kTagFrameLabel, F, "frame label"},
    {kTagStreamSoundHead2, F, "stream sound head 2"},
    {kTagMorphShape, D, "morph shape"},
    {kTagFont2, D, "font 2"},
    {kTagExport, D, "export"},
    {kTagImport, D, "import"},
    {kTagInitActions, F, "init actions"},
    {kTagVideoStreamDefinition, D, "video stream definition"},
    {kTagVideoFrame, F, "video frame"},
    {kTagFontInfo2, D, "font info 2"},
    {kTagScriptLimits, D, "script limits"},
    {kTagTabIndex, F, "tab index"},
    {kTagShape4Early, D, "shape 4, earlier code"},
    {kTagMorphShape2Early, D, "morph shape 2, earlier code"},
    {kTagFileAttributes, D, "file attributes"},
    {kTagPlace3, F, "place 3"},
    {kTagImport2, D, "import 2"},
    {kTagFontAlignmentZones, D, "font alignment zones"},
    {kTagTextRenderSettings, D, "text render settings"},
    {kTagFont3, D, "font 3"},
    {kTagScalingGrid, D, "scaling grid"},
    {kTagShape4Early2, D, "shape 4, earlier code"},
    {kTagMorphShape2Early2, D, "morph shape 2, earlier code"},
    {kTagShape4, D, "shape 4"},
    {kTagMorphShape2, D, "morph shape 2"},
};

// Code 0 is a real entry (end), while the negative results of ReadTagHeader, -1 and -2, give null.
// Code 16 passes the range test but matches no row, so it gives null as well.
const TagEntry* FindTag(int code) {
    // The upper bound is the highest code in the table, 84; a row with a higher code stays
    // unreachable until this bound is raised.
    if (code < 0 || code > kTagMorphShape2) return nullptr;
    for (const TagEntry& entry : kTags) {
        if (entry.code == code) return &entry;
    }
    return nullptr;
}

}  // namespace

TagSwitch TagSwitchOf(int code) {
    const TagEntry* entry = FindTag(code);
    return entry ? entry->handler : TagSwitch::kNone;
}

// The text is a string literal, so callers may keep the pointer and must not free it.
const char* TagLabel(int code) {
    const TagEntry* entry = FindTag(code);
    return entry ? entry->label : nullptr;
}

}  // namespace tvx
