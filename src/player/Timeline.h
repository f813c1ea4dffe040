// A sequence of frames read from tags: the root timeline of a movie and the timeline of every sprite
// instance. Every timeline object is a MovieStream (a sprite's shares its root movie's buffer and
// dictionary); this base holds the frame state and the tag handlers. Timelines are native objects whose
// life is explicit: the player owns its levels, an instance its own timeline.
#pragma once
#include <cstdint>

#include "core/GarbageCollector.h"
#include "player/ClipEventList.h"
#include "player/TagReader.h"
#include "script/ScriptValue.h"

namespace tvx {

class ClipRef;
class DeferredLoadRequest;
class ScriptObject;

class ActionList;
struct ActionBlock;
struct CharacterRecord;
class ClipObject;
class CollectorRoot;
class CorePlayer;
class DisplayObject;
class DisplayRoot;
class MovieStream;
struct PlacementRecord;
struct SoundControl;
class SoundInstance;
class AttachedAudio;
class MediaSource;

class Timeline {
public:
    enum Flags : uint16_t {
        kLoop = 0x01,
        kPlaying = 0x02,
        kPlayingShadow = 0x04,
        kReplaced = 0x08,
        kEndReached = 0x10,
        kEnteredWhilePlaced = 0x20,
        kSeeking = 0x40,
        // Set by play and by seeks: the next stream start realigns its MP3 decoding.
        kRestartAlignment = 0x80,
        // Shown before a print visited other frames: the frames it visits (and the one it returns to) ran
        // their scripts and sounds when they were shown, so they queue and start none again.
        kPrintVisit = 0x100,
        kRemoved = 0x200,
    };

    explicit Timeline(CorePlayer* owner) : player(owner) { clipEvents.Init(this); }
    virtual ~Timeline();
    Timeline(const Timeline&) = delete;
    Timeline& operator=(const Timeline&) = delete;

    // The timeline holds no tags and no frames (reader emptied, frame count 0), and plays from the
    // start as RewindPlayState leaves it: for a timeline about to receive a movie.
    void ResetPlayState();
    // Loop, playing and 0x04 on, the end and seek marks off, current frame -1; a streaming sound stops
    // and the stream head's playback format goes back to its default. Tags and frames stay: a loaded
    // movie put into a clip plays its own data again from the start.
    void RewindPlayState();

    // ---- movie versions ----
    // Own version, else (inside a parent instance) the parent's, 0 for 5 or less; else 8.
    int32_t GetVersion() const;
    // The version of the movie whose data this timeline reads.
    int32_t GetRootVersion() const;
    // This movie or any movie around it is of version 8 or later.
    bool HasVersion8InChain() const;

    // Frame number (0-based) of the first label at or after fromFrame equal to name ignoring ASCII case,
    // or -1.
    int32_t FindFrameLabel(const char* name, int32_t fromFrame);
    // The font record registered under a name and style in the root movie, else in the second movie.
    CharacterRecord* FindFont(const char* name, uint32_t style) const;
    // The character with an id in the root movie's dictionary, aliases resolved.
    CharacterRecord* FindCharacter(uint16_t id) const;

    // Bytes of the current tag from the reader's position that exist in the buffer (never negative).
    int32_t TagBytesLeft() const { return reader.TagBytesLeft(); }

    // ---- definition tags (reader just after the tag header) ----
    void HandleShape(int code);
    void HandleMorphShape(int code);
    void HandleButton(int code);
    void HandleButtonPart(bool colorTransform);
    void HandleBitmap(int code);
    void HandleJpegTables();
    void HandleSound();
    // Defines a sound from a DefineSound body at the reader's position (an id already defined is left
    // alone). The mixer thread defines sounds too, so the dictionary changes under the sound lock.
    void DefineSound(TagReader* from);
    // Starts an event sound: from a StartSound tag (id -1: the id and the sound-info record are read
    // from the reader), or for a Sound object with an offset in seconds and a loop count.
    // A Sound object's position link follows the sound when given.
    void StartSound(TagReader* tagReader, ClipRef* soundObject, int32_t id, double offset, int32_t loops,
                    struct SoundPositionLink* positionLink = nullptr);
    // ---- streaming sound ----
    // Stream head tags: the stream's format and samples per frame, kept in the sound control record.
    void ReadSoundStreamHead();
    // A stream block met by the frame executor while no stream plays: starts the stream there.
    void HandleSoundStreamBlock();
    // The data callback of every stream instance.
    static int StreamSoundCallback(SoundInstance* instance);
    // After an MP3 block is handed over: a stream started by play or a seek drops the block's seek samples.
    void AlignMp3StreamStart(SoundInstance* stream);
    // Stops the streaming sound and drops it; a movie's main timeline buffers again before the next one.
    void StopStreamSound();
    // Clears playing and stream-allowed, then stops the streaming sound (a clip's stop).
    void ResetStreamSound();
    void HandleStaticText(int code);
    void HandleEditText();
    void HandleSprite();
    void HandleScalingGrid();
    void HandleVideoStream();
    void HandleFreeCharacter();
    void HandleFont();
    void HandleFontInfo(int code);
    void HandleFont2(int code);
    void HandleFontAlignmentZones();
    void HandleTextRenderSettings();
    // Reads a font name (and, for font info, its flags) at the position and registers the font.
    void RegisterFontName(CharacterRecord* font, int code);

    // ---- frame and control tags ----
    void HandlePlace();
    void HandlePlace2(bool isPlace2);
    void HandleRemove(int code);
    void HandleInitActions();
    // ---- linkage names (MovieImports.cpp) ----
    void HandleExport();
    // Import (57, code kTagImport) and import 2 (71): bind the named ids to a library's exports.
    void HandleImport(int code);
    void HandleImport2();
    // The character exported under a linkage name (letter case ignored): the root movie's export
    // table, then (from version 6) the movies it imported from, then the movie around it. Each movie
    // is searched once per search. Null when none exports it.
    CharacterRecord* FindExport(const char* name) const;
    CharacterRecord* FindExportedCharacter(const char* name) const;
    // Binds this movie's pending import to a library movie: at once, or after a permission decision.
    void ImportFromMovie(MovieStream* source);
    static void OnImportDecision(DeferredLoadRequest* request, bool allowed);
    void HandleTabIndex();
    void HandleVideoFrame();
    void HandleScriptLimits();
    void HandleBackgroundColor();

    // The timeline's four holding action lists, made on first use and kept; null when memory ran out.
    ActionList* GetActionLists();

    // Runs the clip's construct event handlers at once, in a frame of their own.
    void RunConstructEvent();
    // A script placement's init object waits on the clip's object until the clip is constructed; code
    // that may not reach the object places the clip without it.
    void KeepInitObject(ScriptObject* initObject);
    // Copies the pending init object's enumerable members onto the clip (built-in property names
    // through the property setter) and drops it.
    void ApplyInitObject();
    // The end of constructing a clip: its construct handlers when asked, then its pending init object,
    // unless the handlers removed the clip.
    void FinishConstruct(bool runConstructEvent);
    // The clip actions this timeline's instance was placed with go into a placement request, so that a
    // clip put in its place answers the same events; without any, the request takes the movie's version.
    void CopyClipActionsInto(PlacementRecord* request);
    // A copy of the source clip (a child of this timeline's instance) at a depth under a name: its
    // character, matrix, colour transform, clip depth and clip actions, playing from its first frame.
    // Whatever stood at the depth goes first. The new instance, or null.
    DisplayObject* DuplicateClip(Timeline* source, ScriptValue name, int32_t depth, ScriptObject* initObject);

    // ---- display lifecycle ----
    // Stores of references to collected objects, through the write barrier.
    void SetRootMovie(MovieStream* movie);
    void SetOwner(DisplayObject* instance);
    // The root script object: scripts see the timeline through it. Made when the timeline joins a movie
    // or the display; null when memory ran out.
    ClipObject* GetRootObject() const { return rootObject; }
    ClipObject* EnsureRootObject();
    // The object's destructor unlinks it.
    void DropRootObject(ClipObject* object);
    // Removes a level's instance and frees the movie's definitions and decoders.
    void ReleaseDefinitions();
    // A movie is being loaded into the clip that plays clipTimeline (a child of this timeline's instance):
    // removes the clip, or puts an empty sprite with the clip's name, transform, ratio and clip actions in
    // its place.
    void ReplaceClip(Timeline* clipTimeline, bool withPlaceholder);
    // Places the character where the clip that plays clipTimeline (a child of this timeline's instance)
    // stands, in its place: its depth, name, transform, ratio, clip actions (and clip depth when asked). The
    // new instance, or null when placing failed (the caller keeps the record then).
    DisplayObject* PutInPlaceOf(Timeline* clipTimeline, CharacterRecord* record, bool keepClipDepth);
    // Unlinks and destroys the instance that plays this timeline as a level, at once.
    void RemoveOwnInstance();

    TagReader reader;
    uint16_t flags = kRestartAlignment;
    int16_t status = 0;
    MovieStream* rootMovie = nullptr;
    MovieStream* secondMovie = nullptr;  // further movie searched for fonts
    int32_t startPosition = 0;
    int32_t bytesLoaded = 0;
    int32_t codeOffset = 0;
    int32_t currentFrame = -1;
    int32_t frameCount = 0;
    int32_t levelNumber = 0;
    const char* lastLabel = nullptr;
    DisplayRoot* displayRoot = nullptr;
    DisplayObject* owner = nullptr;
    ClipEventList clipEvents;
    uint32_t firedEvents = 0;  // one-shot clip events fired since the last enter frame
    // A sprite's timeline: the end of its tag stream in the root movie's buffer (-1 for a movie's own).
    int32_t streamEnd = -1;
    // Tick of the display root's last walk that advanced this timeline.
    uint32_t advanceStamp = 0;
    SoundControl* soundControl = nullptr;
    // The media this clip plays (MovieClip.attachAudio) or, for a Video's timeline, shows
    // (Video.attachVideo); the source clears the field when it lets the clip go, and the clip lets its
    // sources go when it ends. The live output of the attached sound and the source it was made for.
    MediaSource* audioSource = nullptr;
    MediaSource* videoSource = nullptr;
    AttachedAudio* audioOutput = nullptr;
    const void* audioOutputFor = nullptr;
    ActionList* actionLists = nullptr;  // four
    // The queued blocks that name this timeline, on whatever list (ActionBlock's chain).
    ActionBlock* queuedBlocks = nullptr;
    CorePlayer* player = nullptr;
    // Counted, and kept alive by a root over this field: timelines live in native memory.
    ClipObject* rootObject = nullptr;
    CollectorRoot* rootObjectRoot = nullptr;

private:
    // The timeline's end: the object forgets it and loses the timeline's count.
    void ReleaseRootObject();
    // A sprite's variables belong to the sandbox of the movie that defines it.
    void AdoptRootMovieContext();
};

}  // namespace tvx
