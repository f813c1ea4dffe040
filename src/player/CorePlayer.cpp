// Building, resetting and destroying the player, and the host hooks the core implements itself.
#include "player/CorePlayer.h"

#include "core/CString.h"
#include "host/AsyncSocket.h"
#include "net/LoaderStream.h"

#include <cstdio>
#include <vector>

#include "core/GarbageCollector.h"
#include "host/PlatformContext.h"
#include "sys/SystemClock.h"
#include "host/WindowPlayer.h"
#include "net/FileReferenceManager.h"
#include "net/LocalConnectionManager.h"
#include "net/PolicyFileList.h"
#include "player/DisplayRoot.h"
#include "player/GradientRampCache.h"
#include "player/MovieStream.h"
#include "player/PrintJobRecord.h"
#include "player/VariableBindings.h"
#include "remote/CameraList.h"
#include "remote/MicrophoneList.h"
#include "remote/NetSession.h"
#include "remote/SettingsStore.h"
#include "remote/SharedObjectList.h"
#include "net/LocalTcpClient.h"
#include "script/ExternalInterface.h"
#include "script/IntervalTimerManager.h"
#include "script/LookupVersionScope.h"
#include "script/NameTable.h"

namespace tvx {

CorePlayer::CorePlayer(PlatformContext* host) : host_(host ? host : &GetPlatformContext()) {
    collector_ = new GarbageCollector(ProcessPageHeap());
    if (collector_) {
        collector_->SetOwner(this);
        // Every collector pointer stored in the player keeps its target alive.
        collectorRoot_ = new CollectorRoot(collector_, this, sizeof(*this));
        InitScriptEngine();
        InitPropertyNames();
    }
    host_->PlayerCreated();
    securityManager.Attach(this, host_);

    ownDisplay_ = new DisplayRoot(this);
    display = ownDisplay_;
    level0_ = new MovieStream(this);
    rootLevel = level0_;
    lookupMovie = level0_;
    if (level0_) {
        // Level 0 is a level from the start: its root object carries "$version" before any movie.
        level0_->InitAsLevel(this);
        SetVersionMember(level0_, false);
    }
    zoomRect.SetEmpty();
    dragBounds_.SetEmpty();
    scriptStartTime = PlayerMilliseconds();
    constructionClock = MillisecondClock();
    intervalTimers = new IntervalTimerManager(this);
    gradientRamps = new GradientRampCache;
    settingsStore = new SettingsStore(this);
    cameras = new CameraList(this);
    microphones = new MicrophoneList(this);
    sharedObjects = new SharedObjectList(this);
    netSessions = new NetSessionList;
    policyFiles = new PolicyFileList(this);
    focusRect.SetEmpty();
    InitSoundCompletions();
}

CorePlayer::~CorePlayer() {
    destroying = true;
    // Open loads fail and their workers stop (or are left to end alone) before anything they reach goes. A
    // player made without a host has the process's context as its host, so this is the list its loads are in.
    host_->urlStreams.CancelAndWait(this);
    // Requests are collector roots: they go before the collector does.
    ClearUrlQueue();
    securityManager.DropDeferredRequests();
    ExternalCallbackList::Clear(this);
    FreeCustomMenuItems();
    delete menuLink_;
    menuLink_ = nullptr;
    if (externalCallbacks_) externalCallbacks_->callbackList = 0;
    delete printJob;
    printJob = nullptr;
    externalCallbacks_ = nullptr;
    // Frames live in the collector and the lists hold blocks of the levels' data: both go first.
    ReleaseActionLists();
    delete intervalTimers;
    intervalTimers = nullptr;
    delete localTcp;
    localTcp = nullptr;
    if (settingsStore) settingsStore->ClearTrustedPaths();
    delete settingsStore;
    settingsStore = nullptr;
    CloseServerServices(0);
    delete cameras;
    cameras = nullptr;
    delete microphones;
    microphones = nullptr;
    delete sharedObjects;
    sharedObjects = nullptr;
    delete netSessions;
    netSessions = nullptr;
    delete localConnections;
    localConnections = nullptr;
    delete fileReferences;
    fileReferences = nullptr;
    // Requests still queued are dropped unserved.
    ProcessUrlQueue(true);
    if (policyFiles) policyFiles->Clear();
    delete policyFiles;
    policyFiles = nullptr;

    // Levels go before the display tree they show in.
    ClearLevels();
    if (rootLevel == level0_) rootLevel = nullptr;
    if (lookupMovie == level0_) lookupMovie = nullptr;
    if (codeMovie == level0_) codeMovie = nullptr;
    delete level0_;
    level0_ = nullptr;
    ReleaseOffscreenBuffer();
    if (display == ownDisplay_) display = nullptr;
    delete ownDisplay_;
    ownDisplay_ = nullptr;

    FlushDeferredFrees();
    // The fields that were bound have gone with the display tree.
    delete variableBindings;
    variableBindings = nullptr;
    delete gradientRamps;
    gradientRamps = nullptr;
    FreeMemory(urlPrefix);
    urlPrefix = nullptr;

    if (collector_ && host_->admin.dumpGcStats) WriteGcStats(collector_);
    DestroySoundCompletions();
    DestroyScriptEngine();
    delete collectorRoot_;
    collectorRoot_ = nullptr;
    delete collector_;
    collector_ = nullptr;
    host_->PlayerDestroyed();
}

void CorePlayer::EndMovieActivity() {
    if (host_) {
        std::vector<MovieStream*> orphans;
        host_->urlStreams.DropStreams(this, &orphans);
        for (MovieStream* movie : orphans) movie->Discard();
    }
    // Loads and connections still waiting for a policy file or the user's answer would start for the
    // movie that asked once it is gone, into the next one.
    if (policyFiles) policyFiles->DropWaitingRequests();
    securityManager.DropWaitingRequests();
    // Its getURL requests still queued for the next frame (host commands, loads, navigations) are its own:
    // worked off in the next movie's frame, a "trapallkeys" of the closed movie took the next one's keys.
    ClearUrlQueue();
    AsyncSocket::ResetOwner(this);
}

void CorePlayer::Reset() {
    bool wasResetting = resetting;
    resetting = true;
    if (endOfScriptHook) endOfScriptHook(this, 0);
    if (intervalTimers) intervalTimers->RemoveAll();
    // Shared objects are written out, remote copies too, before they go.
    CloseServerServices(1);
    if (settingsStore) settingsStore->Reset();
    delete localConnections;
    localConnections = nullptr;
    delete fileReferences;
    fileReferences = nullptr;
    StopPlayback();

    // The other levels go; level 0 is torn down in place: it keeps its object and takes the next movie.
    ClearLevels();
    streamingTimelines.Clear();
    loadInitTimelines.Clear();

    zoomRect.SetEmpty();
    movieStarted = false;
    dragUpdatePending = false;
    dragTarget_ = nullptr;
    focusedTextField = nullptr;
    caretShown = false;
    focusObject = nullptr;
    // Nor is the pointer over the movie's text any more: a right click gets the player's own menu.
    textCursorState = 0;
    UpdateView(2);
    // The teardown emptied level 0's root object; the next movie finds "$version" again.
    SetVersionMember(level0_, false);
    runningVersion = 0;
    // After a script abort the lists refuse new blocks; a new movie runs its scripts again.
    ResetActionQueues();
    // A damaged movie's mark goes with it: the next one is judged on its own.
    rootTagsCorrupt = false;
    // Sessions still sending get their chance to finish before the next movie.
    if (netSessions) netSessions->DrainAll(true);
    if (boundVariables) boundVariables->Clear();
    resetting = wasResetting;
}

bool CorePlayer::ResetForMovieUrl(const char* path, bool pathIsCodePage) {
    scriptAbort = false;
    if (!path) return false;
    // A network URL is taken as it is; anything else names a file.
    bool network = SkipPrefixIgnoreCase(path, "http://") || SkipPrefixIgnoreCase(path, "https://");
    bool stored = network ? movieUrl.SetText(path) : movieUrl.SetFromPath(path, !pathIsCodePage);
    if (!stored || movieUrl.IsEmpty()) return false;
    // The URL is kept in the encoding of the running version's texts.
    uint8_t oldVersion = CurrentVersion();
    if (oldVersion > 5 && pathIsCodePage) movieUrl.ConvertAnsiToUtf8(true);
    if (oldVersion < 6 && !pathIsCodePage) movieUrl.ConvertToCodePage(true);
    EndMovieActivity();
    Reset();
    ForgetGlobals();
    if (!level0_) return false;
    level0_->url.Assign(movieUrl);
    return true;
}

uint32_t CorePlayer::RootMovieRequestKind(const char* path) {
    const size_t length = std::strlen(path);
    return length > 4 && SkipPrefixIgnoreCase(path + length - 4, ".mp3")
               ? MovieStream::kRequestSound | MovieStream::kRequestStreamingSound
               : 0;
}

bool CorePlayer::OpenMovieUrl(const char* path, bool pathIsCodePage, void* /*loadJob*/) {
    const uint8_t oldVersion = CurrentVersion();
    if (!ResetForMovieUrl(path, pathIsCodePage)) return false;
    ScriptValue level;
    level.SetInt(0, this);
    LoaderStream* stream = OpenStream(movieUrl, level, nullptr, 0, nullptr, RootMovieRequestKind(path), nullptr,
                                      nullptr, nullptr);
    uint8_t newVersion = CurrentVersion();
    if (oldVersion > 5 && newVersion < 6) movieUrl.ConvertToCodePage(true);
    if (oldVersion < 6 && newVersion > 5) movieUrl.ConvertAnsiToUtf8(true);
    return stream && !stream->failedToStart;
}

void CorePlayer::CloseServerServices(int32_t saveFlag) {
    if (cameras) cameras->Clear();
    if (microphones) microphones->Clear();
    if (sharedObjects) {
        if (saveFlag) sharedObjects->SaveAll(saveFlag);
        sharedObjects->DeleteAll();
    }
    netConnections.CloseAll();
}

bool CorePlayer::CheckQuit() {
    if (!quitRequested) return false;
    CarryOutQuit();
    return quitRequested;
}

void CorePlayer::CarryOutQuit() {
    if (WindowPlayer* window = GetHostWindow()) window->HandleHostCommand("TVCommand:quit", nullptr);
    Reset();
}

// ---- host hooks the core implements ----

void CorePlayer::InitUrlPrefix() {
    FreeMemory(urlPrefix);
    urlPrefix = nullptr;
}


}  // namespace tvx
