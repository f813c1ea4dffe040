// The tag codes the player acts on, with their labels and the switch that handles each.
#pragma once
#include <cstdint>

namespace tvx {

enum TagCode : int {
    kTagEnd = 0,
    kTagShowFrame = 1,
    kTagShape = 2,
    kTagFreeCharacter = 3,
    kTagPlace = 4,
    kTagRemove = 5,
    kTagJpegBitmap = 6,
    kTagButton = 7,
    kTagJpegTables = 8,
    kTagBackgroundColor = 9,
    kTagFont = 10,
    kTagStaticText = 11,
    kTagActions = 12,
    kTagFontInfo = 13,
    kTagSoundDefinition = 14,
    kTagStartSound = 15,
    kTagButtonSounds = 17,
    kTagStreamSoundHead = 18,
    kTagStreamSoundBlock = 19,
    kTagLosslessBitmap = 20,
    kTagJpegBitmap2 = 21,
    kTagShape2 = 22,
    kTagButtonColorTransform = 23,
    kTagPlace2 = 26,
    kTagRemove2 = 28,
    kTagShape3 = 32,
    kTagStaticText2 = 33,
    kTagButton2 = 34,
    kTagJpegBitmapWithAlpha = 35,
    kTagLosslessBitmapWithAlpha = 36,
    kTagEditText = 37,
    kTagSpriteDefinition = 39,
    kTagFrameLabel = 43,
    kTagStreamSoundHead2 = 45,
    kTagMorphShape = 46,
    kTagFont2 = 48,
    kTagExport = 56,
    kTagImport = 57,
    kTagInitActions = 59,
    kTagVideoStreamDefinition = 60,
    kTagVideoFrame = 61,
    kTagFontInfo2 = 62,
    kTagScriptLimits = 65,
    kTagTabIndex = 66,
    kTagShape4Early = 67,
    kTagMorphShape2Early = 68,
    kTagFileAttributes = 69,
    kTagPlace3 = 70,
    kTagImport2 = 71,
    kTagFontAlignmentZones = 73,
    kTagTextRenderSettings = 74,
    kTagFont3 = 75,
    kTagScalingGrid = 78,
    kTagShape4Early2 = 80,
    kTagMorphShape2Early2 = 81,
    kTagShape4 = 83,
    kTagMorphShape2 = 84,
};

enum class TagSwitch : uint8_t { kNone, kDefinition, kFrame };

// Which switch handles a code (codes outside the table, and every code above 84, are read past).
TagSwitch TagSwitchOf(int code);
// The label of a known code ("show frame", "place 2", ...), or null.
const char* TagLabel(int code);

inline bool IsShapeTag(int code) {
    return code == kTagShape || code == kTagShape2 || code == kTagShape3 || code == kTagShape4 ||
           code == kTagShape4Early || code == kTagShape4Early2;
}
inline bool IsMorphShapeTag(int code) {
    return code == kTagMorphShape || code == kTagMorphShape2 || code == kTagMorphShape2Early ||
           code == kTagMorphShape2Early2;
}
inline bool IsBitmapTag(int code) {
    return code == kTagJpegBitmap || code == kTagLosslessBitmap || code == kTagJpegBitmap2 ||
           code == kTagJpegBitmapWithAlpha || code == kTagLosslessBitmapWithAlpha;
}

}  // namespace tvx
