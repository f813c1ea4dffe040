// Reading and dispatching tags frame by frame. The switches name every code of the tag table; the
// handlers behind them are stand-ins that the timeline, dictionary and display-list work replaces.
#include "player/Timeline.h"

#include "player/CorePlayer.h"
#include "player/MovieStream.h"
#include "player/TagTable.h"

namespace tvx {

int MovieStream::ExecuteTag() {
    if (flags & kEndReached) return 2;
    int code = reader.ReadTagHeader(rootMovie->bytesLoaded);
    if (code == -2) {
        if (player) player->quitRequested = true;
        return -1;
    }
    if (code == -1) return 1;
    if (!RunDefinitionTag(code)) {
        bool framesAllowed =
            !(hiddenImportLevel && rootMovie == this && !(requestKind & kRequestStreamingSound));
        if (framesAllowed) RunFrameTag(code);
    }
    reader.position = reader.tagEnd;
    reader.ResetBits();
    return status;
}

int MovieStream::RunToFrame(int32_t frame) {
    int result = 0;
    while (currentFrame < frame && result == 0) result = ExecuteTag();
    return result;
}

int MovieStream::GotoFrame(int32_t frame, bool seek) {
    if (status != 0) return status;
    if (!rootMovie->headerParsed_) return 1;
    if (flags & kRemoved) return 0;
    if (seek && currentFrame > frame) {
        flags &= static_cast<uint16_t>(~kEndReached);
        reader.position = startPosition;
        reader.ResetBits();
        currentFrame = -1;
        lastLabel = nullptr;
    }
    if (seek) {
        flags |= kSeeking | kTouched;
        RunToFrame(frame - 1);
        flags &= static_cast<uint16_t>(~kSeeking);
    }
    return RunToFrame(frame);
}

bool MovieStream::RunDefinitionTag(int code) {
    switch (code) {
        case kTagEnd:
            flags |= kEndReached;
            return true;
        case kTagImport:
            // Import tags are honoured only in movies of version 7 or lower.
            return true;
        case kTagShape:
        case kTagShape2:
        case kTagShape3:
        case kTagShape4:
        case kTagShape4Early:
        case kTagShape4Early2:
        case kTagFreeCharacter:
        case kTagJpegBitmap:
        case kTagButton:
        case kTagJpegTables:
        case kTagFont:
        case kTagStaticText:
        case kTagFontInfo:
        case kTagSoundDefinition:
        case kTagButtonSounds:
        case kTagLosslessBitmap:
        case kTagJpegBitmap2:
        case kTagButtonColorTransform:
        case kTagStaticText2:
        case kTagButton2:
        case kTagJpegBitmapWithAlpha:
        case kTagLosslessBitmapWithAlpha:
        case kTagEditText:
        case kTagSpriteDefinition:
        case kTagMorphShape:
        case kTagMorphShape2:
        case kTagMorphShape2Early:
        case kTagMorphShape2Early2:
        case kTagFont2:
        case kTagExport:
        case kTagVideoStreamDefinition:
        case kTagFontInfo2:
        case kTagScriptLimits:
        case kTagImport2:
        case kTagFontAlignmentZones:
        case kTagTextRenderSettings:
        case kTagFont3:
        case kTagScalingGrid:
            // Definition handlers (dictionary records) come with the character dictionary.
            return true;
        case kTagFileAttributes:
            // Read once by the loading check; no effect here.
            return true;
        default:
            return false;
    }
}

bool MovieStream::RunFrameTag(int code) {
    switch (code) {
        case kTagShowFrame:
            ++currentFrame;
            return true;
        case kTagFrameLabel:
            lastLabel = reinterpret_cast<const char*>(reader.data + reader.position);
            return true;
        case kTagPlace:
        case kTagRemove:
        case kTagBackgroundColor:
        case kTagActions:
        case kTagStartSound:
        case kTagStreamSoundHead:
        case kTagStreamSoundBlock:
        case kTagPlace2:
        case kTagRemove2:
        case kTagStreamSoundHead2:
        case kTagInitActions:
        case kTagVideoFrame:
        case kTagTabIndex:
        case kTagPlace3:
            // Frame handlers (display list, actions, sounds, video) come with the timeline work.
            return true;
        default:
            return false;
    }
}

}  // namespace tvx
