// A load, send or navigation a movie asked for, waiting in the player's queue for the next frame tick.
// The record is a collector root, so that what it refers to stays alive while it waits.
#pragma once
#include <cstdint>

#include "core/GarbageCollector.h"

namespace tvx {

class ClipLoadJob;
class CorePlayer;
class ScriptObject;
class SecurityContext;

struct UrlRequest : CollectorRoot {
    // Kind bits; the low 16 travel with the load.
    enum : uint32_t {
        kMethodMask = 0x0003,  // 0 none, 1 GET, 2 POST
        kTextLoad = 0x0020,
        kClipTarget = 0x0040,
        kVariables = 0x0080,
        kHiddenLevel = 0x0100,
        kRemoteCall = 0x0200,
        kReplaceData = 0x0800,
        kReplaceMovie = 0x1000,
        kSound = 0x2000,
        kVideo = 0x4000,
        kVideoInMemory = 0x8000,
    };

    explicit UrlRequest(CorePlayer* player);
    ~UrlRequest() override;
    UrlRequest(const UrlRequest&) = delete;
    UrlRequest& operator=(const UrlRequest&) = delete;

    // Takes a counted reference to the clip the request is bound to, releasing the one held.
    void SetTargetClip(ScriptObject* clip);
    // Copies of the texts (AllocateMemory); false when memory ran out.
    bool SetUrl(const char* text);
    bool SetTarget(const char* text);

    UrlRequest* next = nullptr;
    char* url = nullptr;
    char* target = nullptr;
    uint8_t* postData = nullptr;
    uint32_t postLength = 0;
    char* headers = nullptr;
    uint32_t kind = 0;
    ScriptObject* targetClip = nullptr;
    ScriptObject* callerObject = nullptr;
    // The MovieClipLoader record of a loadClip (owned).
    ClipLoadJob* loader = nullptr;
    SecurityContext* securityContext = nullptr;
    uint32_t extra = 0;
};

}  // namespace tvx
