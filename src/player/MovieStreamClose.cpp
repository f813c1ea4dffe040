// The end of a load in the movie stream it fed: a movie becomes fully loaded and sends its load events;
// variables are decoded onto their level or clip; a data load's text goes to its object's onData; a
// policy file's text to the policy list; every receiver that is not a movie then destroys itself.
#include <cstring>

#include "core/MemoryHeap.h"
#include "core/TextEncoding.h"
#include "net/PolicyFileList.h"
#include "remote/NetStream.h"
#include "net/SecurityScope.h"
#include "net/UrlHelpers.h"
#include "player/ClipEventList.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/MovieStream.h"
#include "script/ClipObject.h"
#include "script/ScriptObject.h"

namespace tvx {

char* MovieStream::GetLoadedText(bool asVariables) {
    if (!buffer_) return nullptr;
    const char* text = reinterpret_cast<const char*>(buffer_);
    int32_t length = bytesLoaded;
    int encoding = length >= 2 ? DetectTextEncoding(text) : kEncodingSystemCodePage;
    if (encoding == kEncodingUtf16BigEndian || encoding == kEncodingUtf16LittleEndian) {
        // The units after the mark, with a terminating zero unit.
        int32_t units = (length - 2) / 2;
        auto* copy = static_cast<uint16_t*>(AllocateMemory((static_cast<size_t>(units) + 1) * 2));
        if (!copy) return nullptr;
        std::memcpy(copy, buffer_ + 2, static_cast<size_t>(units) * 2);
        copy[units] = 0;
        char* result = Utf16ToUtf8(copy, encoding == kEncodingUtf16BigEndian);
        FreeMemory(copy);
        return result;
    }
    if (encoding == kEncodingUtf8 && length >= 3) return DuplicateUtf8Text(text + 3);
    if (player && player->ReadUseCodepage()) {
        if (asVariables) return DuplicateUtf8Text(text);
        return ConvertToUtf8(text, kEncodingSystemCodePage);
    }
    return DuplicateUtf8Text(text);
}

void MovieStream::ResumeDeferredClose(bool proceed) {
    if (permissionHolds > 0) --permissionHolds;
    closeDeferred = permissionHolds > 0;
    if (closed) {
        // Refused or failed before this answer: a receiver of its own goes with the last one.
        if (!closeDeferred && detachedReceiver) delete this;
        return;
    }
    if (fullyLoaded_) return;
    int32_t version = player ? player->CurrentVersion() : 8;
    if (proceed) {
        if (closePending && !closeDeferred) Close(true, version);
    } else {
        Close(false, version);
    }
}

void MovieStream::Close(bool ok, int32_t version) {
    if (closed || tearingDown_) return;
    if (closeDeferred && ok && player && !player->shuttingDown) {
        closePending = true;
        return;
    }
    if (contentKind_ == kContentMp3Streaming) EndStreamingSound(false);
    EndInflater();
    CorePlayer* owner = player;
    bool shutting = !owner || owner->shuttingDown || owner->destroying;
    if (soundObjectStream) {
        if (!ok && owner) owner->loadedSound.Fail();
    } else if (videoStream || videoDropped) {
        if (videoStream) videoStream->AppendDownloadData(nullptr, ok ? 0 : -1, expectedLength_);
    } else if (textStream) {
        // A policy file's text goes to the list that asked for it.
        char* text = ok ? GetLoadedText(false) : nullptr;
        if (owner && owner->policyFiles && !shutting) owner->policyFiles->OnHttpPolicyLoaded(url.Text(), ok, text);
        FreeMemory(text);
    } else if (LoadTargetIsUndefined() && !detachedReceiver) {
        // A movie: it stays, as a level or as the clip it was loaded into. A detached receiver is no movie
        // even without a target (a variables load whose target named nothing): nothing holds it, it ends here.
        if (ok && !hiddenImportLevel) clipEvents.DispatchClipEvent(kEventData, 0, false, nullptr);
        // A library's or an event sound's definitions are all run now; a streaming sound plays in time.
        if (ok && hiddenImportLevel && !(requestKind & kRequestStreamingSound)) RunToFrame(frameCount);
        closed = true;
        ScriptObject* listener = shutting ? nullptr : GetLoadListener();
        if (listener) {
            ScriptValue flag;
            flag.SetBool(ok ? 1 : 0);
            owner->CallEventMethod(listener, "onLoad", &flag, 1);
        }
        if (!ok) return;
        if (!loadEventSent && !(flags & kReplaced)) {
            clipEvents.DispatchClipEvent(kEventLoad, 0, false, nullptr);
            loadEventSent = true;
        }
        fullyLoaded_ = true;
        return;
    } else if (ScriptObject* object = loadTarget.GetObjectPointer()) {
        // A data or XML load: its object's onData gets the text (undefined after a failure).
        ScriptValue argument;
        if (ok && buffer_ && owner) {
            if (version >= 6) {
                SecurityScope scope;
                scope.EnterForObject(owner, object);
                char* text = GetLoadedText(false);
                if (text) argument.SetString(owner, text, version);
                FreeMemory(text);
                scope.Leave();
            } else {
                argument.SetString(owner, reinterpret_cast<const char*>(buffer_), version);
            }
        }
        ReleaseBuffer(false);
        if (!shutting) owner->CallEventMethod(object, "onData", &argument, 1);
    } else if (ok && owner && !shutting) {
        // Variables for a level or a clip.
        Timeline* target = nullptr;
        int32_t level = -1;
        if (loadTarget.IsNumber()) {
            level = CorePlayer::TargetLevel(loadTarget);
        } else if (loadTarget.IsString()) {
            char* path = owner->ValueToString(loadTarget);
            target = path ? owner->FindTarget(nullptr, path) : nullptr;
            // A clip path such as "_level1/hm" whose clip is gone is no level.
            if (!target && path) level = ParseLevelName(path, false, false);
            FreeMemory(path);
        }
        if (!target && level >= 0 && level < CorePlayer::kFirstReservedLevel) {
            MovieStream* stream = owner->FindDisplayedLevel(level);
            if (!stream) stream = owner->OpenLevel(level, true, false);
            target = stream;
            // A level made for variables shows nothing, but scripts find it.
            if (stream && !stream->owner) stream->GotoFrame(0, false);
        }
        ClipObject* object = target ? target->GetRootObject() : nullptr;
        if (object) {
            if (!object->GetSecurityContext() && securityContext_) object->SetSecurityContext(securityContext_);
            if (version >= 6) {
                SecurityScope scope;
                scope.EnterForObject(owner, object);
                char* text = GetLoadedText(true);
                if (text) DecodeUrlVariables(object, text, owner->ReadUseCodepage(), version, true, false);
                FreeMemory(text);
                scope.Leave();
            } else if (buffer_) {
                DecodeUrlVariables(object, reinterpret_cast<const char*>(buffer_), true, version, false, false);
            }
            target->clipEvents.DispatchClipEvent(kEventData, 0, false, nullptr);
        }
    }
    // Everything but a movie ends here.
    closed = true;
    loadTarget.Clear();
    loadTarget = ScriptValue();
    ReleaseBuffer(false);
    fileLength_ = 0;
    bytesLoaded = 0;
    // An answer still awaited resumes this receiver later, and the last one deletes it.
    if (detachedReceiver && permissionHolds == 0) delete this;
}

void MovieStream::Discard() {
    closed = true;
    loadTarget.Clear();
    loadTarget = ScriptValue();
    ReleaseBuffer(false);
    delete this;
}

}  // namespace tvx
