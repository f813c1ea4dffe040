// The DoAction blocks of another frame, for the call-frame action.
#include "player/CorePlayer.h"
#include "player/MovieStream.h"
#include "player/TagReader.h"
#include "player/TagTable.h"
#include "player/Timeline.h"
#include "script/ActionList.h"

namespace tvx {

bool CorePlayer::QueueFrameActions(Timeline* clip, int32_t frame, ActionList* list) {
    const Timeline* root = clip->rootMovie != nullptr ? static_cast<const Timeline*>(clip->rootMovie) : clip;
    TagReader r = clip->reader;
    r.position = clip->startPosition;
    r.ResetBits();
    int32_t available = root->bytesLoaded;
    int32_t shown = 0;
    bool inFrame = frame <= 0;
    while (true) {
        int code = r.ReadTagHeader(available);
        if (code == -2) {
            // A corrupt tag: the frame runs nothing, and the player goes on.
            while (!list->IsEmpty()) list->DropFirst();
            return false;
        }
        if (code < 0 || code == kTagEnd) return true;  // not arrived yet, or the end of the timeline
        if (code == kTagShowFrame) {
            if (inFrame) return true;
            inFrame = ++shown >= frame;
        } else if (inFrame && code == kTagActions) {
            const uint8_t* body = r.data + r.position;
            list->QueueActions(this, body, r.tagEnd - r.position, reinterpret_cast<uintptr_t>(body), clip, -1,
                               nullptr);
        }
        r.position = r.tagEnd;
        r.ResetBits();
    }
}

}  // namespace tvx
