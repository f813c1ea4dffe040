// The MovieClip natives: class 900 (methods and accessors) and class 901 (drawing), and what they
// share: the clip of this, script depths, creating clips by script and measuring them.
#pragma once
#include <cstdint>

#include "script/NativeCall.h"

namespace tvx {

class CorePlayer;
class DisplayObject;
class Timeline;
struct CharacterRecord;
struct Rect;

// Script depth (the value's integer) to stored depth, added in 64 bits: false when the sum passes the
// signed 32-bit range, so that a depth near 2^31 never wraps to a negative one.
bool ScriptDepthToStored(ScriptValue value, int32_t* stored);
// The timeline of the clip this stands for (a reference resolved through its ClipRef); null when this
// is no clip or the clip has no display object.
Timeline* ClipOfThis(NativeCall* call);
// Places a character in clip at a stored depth under a name, removing whatever stands there first;
// the new clip's timeline, or null.
Timeline* CreateScriptClip(NativeCall* call, Timeline* clip, CharacterRecord* character, int32_t depth,
                           ScriptValue name, ScriptObject* initObject);
// createEmptyMovieClip(name, depth): the movie's shared empty sprite at any depth.
void CreateEmptyMovieClip(NativeCall* call, Timeline* clip);
// The bounds (twips) of an instance and its children in its own space, or mapped into another
// instance's space through the root; edges asks for the bounds without strokes.
void MeasureClip(CorePlayer* player, DisplayObject* d, DisplayObject* space, bool edges, Rect* out);
// Indices 200 and up of class 900 (MovieClipAccessors.cpp).
void MovieClipAccessor(NativeCall* call);
// Class 901: the drawing methods, createEmptyMovieClip and scale9Grid (DrawingNatives.cpp).
void NativeMovieClipDrawing(NativeCall* call);
// Whether the drawing method of the index only converts its arguments to numbers and draws into the
// clip's shape (moveTo, lineTo, curveTo, endFill, clear): nothing else is made, read or called.
bool DrawingMethodTakesNumbersOnly(int32_t index);
// Class 667: Video (VideoNatives.cpp).
void NativeVideo(NativeCall* call);

}  // namespace tvx
