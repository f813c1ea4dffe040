// The sound operations of a timeline: starting event sounds.
#include "core/FloatMath.h"
#include "host/PlatformContext.h"
#include "player/CharacterRecord.h"
#include "player/CorePlayer.h"
#include "player/MovieStream.h"
#include "player/TagReader.h"
#include "player/Timeline.h"
#include "sound/SoundInstance.h"
#include "sound/SoundMixer.h"

namespace tvx {

void Timeline::StartSound(TagReader* tagReader, ClipRef* soundObject, int32_t id, double offset, int32_t loops) {
    bool fromTag = id < 0;
    if (fromTag) {
        if (!tagReader) return;
        id = static_cast<int32_t>(tagReader->ReadU16());
    }
    if (!rootMovie || !player) return;
    CharacterRecord* record = rootMovie->dictionary.Find(static_cast<uint16_t>(id));
    if (record && record->kind == kCharImportAlias) record = const_cast<CharacterRecord*>(record->AliasTarget());
    if (!record || record->kind != kCharSound) return;
    SoundMixer* mixer = player->Host() ? player->Host()->soundMixer : nullptr;
    if (!mixer) return;
    auto* instance = new SoundInstance(player);
    if (!instance) return;
    instance->AddRef();
    instance->sound = &record->type.sound;
    instance->owner = this;
    instance->soundObject = soundObject;
    if (fromTag) {
        SoundInfo info;
        tagReader->ReadSoundInfo(&info);
        instance->SetSoundInfo(info);
    } else {
        if (offset > 0) instance->inPoint = TruncateDoubleToInt(offset * 44100);
        if (loops > 0) instance->loops = loops;
    }
    instance->transformTarget = this;
    instance->soundRecord = record;
    mixer->AddSound(instance, player->CurrentVersion());
    instance->Release();
}

}  // namespace tvx
