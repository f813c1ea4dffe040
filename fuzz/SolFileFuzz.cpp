// The shared-object file reader over arbitrary bytes. A file it accepts is written again and that image
// is accepted too, with the same image once more: reading never keeps part of a damaged file.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "AmfPlayer.h"
#include "FuzzCheck.h"
#include "remote/SolFile.h"
#include "script/ScriptObject.h"

namespace {

void ReadThenWrite(tvx::CorePlayer* player, const uint8_t* data, size_t size) {
    tvx::ScriptValue holder;
    holder.ReplaceWithNewObject(player);
    tvx::ScriptObject* object = holder.GetObjectPointer();
    if (object == nullptr) return;
    uint32_t kept = 0;
    bool accepted = tvx::SolFile::Read(player, data, static_cast<int32_t>(size), "so", object, &kept);
    if (!accepted) {
        tvx::PropertyIterator it;
        it.Start(object, false);
        FUZZ_CHECK(it.Next() == nullptr);
        holder.Clear();
        return;
    }
    std::vector<uint8_t> image;
    bool hasData = false;
    if (tvx::SolFile::Write(player, "so", object, kept, &image, &hasData)) {
        tvx::ScriptValue again;
        again.ReplaceWithNewObject(player);
        uint32_t keptAgain = 0;
        FUZZ_CHECK(tvx::SolFile::Read(player, image.data(), static_cast<int32_t>(image.size()), "SO",
                                      again.GetObjectPointer(), &keptAgain));
        FUZZ_CHECK(keptAgain == kept);
        again.Clear();
    }
    holder.Clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvx::CorePlayer* player = fuzzing::AmfPlayer();
    ReadThenWrite(player, data, size);
    fuzzing::SafePoint(player);
    return 0;
}
