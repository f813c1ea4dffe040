// The 22 numbered clip properties (_x .. _ymouse) read and written for scripts, the player-wide
// quality names, duplicating clips, and points and bounds between a clip's space and the root's.
#include <cmath>
#include <cstring>

#include "core/CharBuffer.h"
#include "core/CString.h"
#include "core/FixedMath.h"
#include "core/FloatMath.h"
#include "bitmap/BitmapCacheView.h"
#include "core/MemoryHeap.h"
#include "render/DrawnShape.h"
#include "net/SecurityContext.h"
#include "player/CharacterRecord.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/MovieStream.h"
#include "player/PlacementRecord.h"
#include "player/Timeline.h"
#include "script/ClipObject.h"
#include "script/NameTable.h"
#include "script/ScriptFrame.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

// BuiltInPropertyIndex returns a name's number less one, and the readers and writers below switch
// on that same index, so moving a value here would make a name reach another property.
enum ClipProperty : int32_t {
    kX = 0,
    kY = 1,
    kXScale = 2,
    kYScale = 3,
    kCurrentFrame = 4,
    kTotalFrames = 5,
    kAlpha = 6,
    kVisible = 7,
    kWidth = 8,
    kHeight = 9,
    kRotation = 10,
    kTarget = 11,
    kFramesLoaded = 12,
    kName = 13,
    kDropTarget = 14,
    kUrl = 15,
    kHighQuality = 16,
    kFocusRect = 17,
    kSoundBufTime = 18,
    kQuality = 19,
    kXMouse = 20,
    kYMouse = 21,
};

// Native kinds of the script objects of buttons and text fields: frame counts mean nothing for them.
constexpr uint8_t kNativeKindButton = 2;
constexpr uint8_t kNativeKindTextField = 3;

// Largest 16.16 axis length a version-4 scale reads (21474836 x 100 still fits 31 bits).
constexpr int64_t kMaxAxisLength = 0x147AE14;

struct QualityName {
    const char* name;
    int32_t code;  // low two bits the quality, 8 automatic, 16 best
};
// BEST is 18, that is 16 + 2: high quality with the best flag. AUTOHIGH is 10, that is 8 + 2: high
// quality with the automatic flag.
constexpr QualityName kQualityNames[] = {
    {"LOW", 0}, {"MEDIUM", 1}, {"HIGH", 2}, {"AUTOLOW", 8}, {"AUTOMEDIUM", 9}, {"AUTOHIGH", 10}, {"BEST", 18},
};

// Only the first string is folded to upper case, so the second must already be upper case, as the
// names in kQualityNames are. Strings of different length do not match, since both must end
// together.
bool EqualsIgnoringCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        char x = *a >= 'a' && *a <= 'z' ? static_cast<char>(*a - 32) : *a;
        if (x != *b) return false;
    }
    return *a == 0 && *b == 0;
}

bool IsLevelRoot(const DisplayObject* d) {
    return d->character != nullptr && d->character->kind == kCharLevelInstance;
}

// The version the clip's properties are read under: its root movie's.
int RootVersion(const Timeline* t) { return t->GetRootVersion(); }

// The instance's focus rectangle is shown: its own setting, else the player's.
bool ShowsFocusRect(const CorePlayer* player, const DisplayObject* d) {
    // 0xFF means the instance has no setting of its own; 0 and 1 are explicit choices that
    // override the player's rectangle.
    uint8_t own = d->props->focusRect;
    return own == 0xFF ? player->focusRect.xmin != Rect::kEmpty : own != 0;
}

// Length of a 16.16 matrix column, capped, as a percentage.
double AxisScale(int32_t x, int32_t y) {
    // A column of length 65536 gives 100.0 and one of 32768 gives 50.0. The cap keeps the product
    // with 100 at 2147483600 or less.
    int64_t length = static_cast<int64_t>(VectorLength(Point{x, y}));
    if (length > kMaxAxisLength) length = kMaxAxisLength;
    return static_cast<double>(length * 100) / 65536.0;
}

// The matrix in 16.16 for the version-4 arithmetic, whatever its mode.
TransformMatrix FixedCopy(const TransformMatrix& m, bool version8) {
    // Only a to d depend on the mode; tx and ty are integers in both. A matrix already in fixed
    // mode is returned as it is.
    TransformMatrix f = m;
    if (!f.IsFloat()) return f;
    // The two branches convert floats by different routines, so the caller's version decides the
    // last bits of what scripts read back.
    if (version8) {
        f.a.fixed = RoundDoubleToInt(static_cast<double>(m.a.real) * 65536.0);
        f.b.fixed = RoundDoubleToInt(static_cast<double>(m.b.real) * 65536.0);
        f.c.fixed = RoundDoubleToInt(static_cast<double>(m.c.real) * 65536.0);
        f.d.fixed = RoundDoubleToInt(static_cast<double>(m.d.real) * 65536.0);
        f.mode = TransformMatrix::kFixedMode;
    } else {
        f.ToFixedMode();
    }
    return f;
}

}  // namespace

// ---- names ----

int32_t CorePlayer::BuiltInPropertyIndex(ScriptValue name) const {
    // Names without a leading underscore are ruled out before the lookup. A lookup result of 0
    // becomes -1, which ApplyInitObject takes to mean an ordinary member.
    const uint16_t* text = name.GetWideText();
    if (text == nullptr || text[0] != '_') return -1;
    return ClipPropertyNumber(name) - 1;
}

// The automatic flag is not reported: after AUTOHIGH is set, this returns HIGH. An unlisted
// quality gives null, which _quality turns into undefined.
const char* CorePlayer::GetQualityName() const {
    switch (quality) {
        case kQualityLow:
            return "LOW";
        case kQualityMedium:
            return "MEDIUM";
        case kQualityHigh:
            return bestQuality ? "BEST" : "HIGH";
        default:
            return nullptr;
    }
}

// An unknown or null name changes nothing and returns false. A known one sets all three quality
// fields together, so no flag of the former setting is left over: LOW after BEST clears
// bestQuality too.
bool CorePlayer::SetQualityByName(const char* name) {
    if (name == nullptr) return false;
    for (const QualityName& q : kQualityNames) {
        if (!EqualsIgnoringCase(name, q.name)) continue;
        quality = q.code & 3;
        autoQuality = (q.code & 8) != 0;
        bestQuality = (q.code & 16) != 0;
        // The tick count starts over with each named setting, so ticks counted under the former
        // quality do not carry into the new one.
        ticksSinceQualityChange = 0;
        UpdateView(2);
        return true;
    }
    return false;
}

// ---- reading ----

bool CorePlayer::GetGeometryProperty(DisplayObject* d, int32_t index, ScriptValue* out) {
    if (d == nullptr) return false;
    const bool version4 = UsesVersion4Rules();
    double v = 0;
    switch (index) {
        case kX:
        case kY: {
            // Without a content offset the position is the matrix translation in twips, twenty to
            // a pixel; hence the factor 0.05 at the end. An instance without a character gets kind
            // 0xFF, which matches none of the kinds tested.
            Point origin{d->matrix.tx, d->matrix.ty};
            uint8_t kind = d->character != nullptr ? d->character->kind : 0xFF;
            if (kind == kCharEditText || kind == kCharShape || kind == kCharMorphShape) {
                // Content that does not start at its origin reports where its content starts.
                Rect content = d->character->bounds;
                if (kind == kCharEditText) d->GetFieldBounds(&content);
                // With tx 200, no scaling and content starting at x 40, the origin becomes 240
                // twips and _x reads 12. Empty content leaves the translation as the answer.
                if (!content.IsEmpty()) d->matrix.TransformPoint(Point{content.xmin, content.ymin}, &origin);
            }
            v = (index == kX ? origin.x : origin.y) * 0.05;
            break;
        }
        case kXScale:
        case kYScale:
            // Version 4 rules measure the matrix itself, so a skewed or rotated clip gives the
            // length of its column. The other rules return the numbers kept on the instance.
            if (version4) {
                TransformMatrix f = FixedCopy(d->matrix, IsVersion8OrLater());
                v = index == kXScale ? AxisScale(f.a.fixed, f.b.fixed) : AxisScale(f.c.fixed, f.d.fixed);
            } else {
                v = index == kXScale ? d->xScale : d->yScale;
            }
            break;
        case kAlpha:
            // A multiplier of 256 is fully opaque, so 128 reads as 50.
            v = d->props->colorTransform.alphaMultiplier * 100.0 / 256.0;
            break;
        case kVisible:
            // Visibility is a boolean, not a number, so it returns before the shared number
            // conversion below.
            out->SetBool((d->flags & DisplayObject::kVisible) != 0);
            return true;
        case kWidth:
        case kHeight: {
            Rect bounds;
            d->GetBounds(&bounds, false, false);
            // Empty bounds read as size 0, so that the markers held in an empty rectangle are not
            // turned into a width or height.
            v = bounds.IsEmpty() ? 0.0 : (index == kWidth ? bounds.Width() : bounds.Height()) * 0.05;
            break;
        }
        case kRotation:
            if (version4) {
                TransformMatrix f = FixedCopy(d->matrix, IsVersion8OrLater());
                // The angle comes back in 16.16 degrees, the same unit in which
                // SetVersion4Transform takes its turn.
                v = FixedAtan2(f.b.fixed, f.a.fixed, 16, 16) / 65536.0;
            } else {
                // The stored angle may hold several turns; the result is brought into -180 to 180.
                // For example, 270 becomes -90 and 540 becomes 180.
                v = std::fmod(d->rotation, 360.0);
                if (v > 180.0) v -= 360.0;
                if (v < -180.0) v += 360.0;
            }
            break;
        case kXMouse:
        case kYMouse: {
            // The mouse position lies beyond the screen matrix, so the inverse must include that
            // matrix too; hence the true argument.
            Point mouse{mouseX, mouseY};
            GlobalToLocal(d, &mouse, true);
            v = (index == kXMouse ? mouse.x : mouse.y) * 0.05;
            break;
        }
        default:
            return false;
    }
    MakeNumberValue(out, v);
    return true;
}

// Reads properties of the clip or player here and leaves position, size and the like to
// GetGeometryProperty. A clip without a movie or owner returns false with the output untouched; an
// index out of range returns false with undefined.
bool CorePlayer::GetClipProperty(Timeline* clip, int32_t index, ScriptValue* out) {
    if (clip == nullptr || clip->rootMovie == nullptr || clip->owner == nullptr) return false;
    if (index < 0 || index >= kClipPropertyCount) {
        out->SetUndefined();
        return false;
    }
    DisplayObject* d = clip->owner;
    const int version = RootVersion(clip);
    switch (index) {
        case kCurrentFrame:
            // Frames are counted from 0 inside the player and from 1 by scripts.
            MakeNumberValue(out, clip->currentFrame + 1);
            break;
        case kTotalFrames:
            MakeNumberValue(out, clip->frameCount);
            break;
        case kTarget: {
            // Paths of newer movies stop at a lock-root clip.
            DisplayObject* top = d;
            // Climbs to the highest ancestor below the stage instance, or to the first lock-root
            // clip met, whose version then chooses the path form. The step limit bounds the climb
            // should the parent chain not end.
            DisplayObject* stage = display != nullptr ? display->rootInstance : nullptr;
            for (int n = 0; top->parent != nullptr && top->parent != stage && n < 4 * DisplayRoot::kMaxNesting; ++n) {
                if (top->flags & DisplayObject::kLockRoot) break;
                top = top->parent;
            }
            // The parent counts as well, so an older movie placed inside a version 8 one also gets
            // the newer path form.
            bool newer = top->GetVersion() >= 8 ||
                         (top->parent != nullptr && top->parent->timeline != nullptr && top->parent->GetVersion() >= 8);
            CharBuffer path;
            GetTargetPath(&path, static_cast<MovieStream*>(clip), '/', newer);
            out->SetStringFromBuffer(this, path, version);
            break;
        }
        case kFramesLoaded:
            // Only a movie's own main timeline asks the stream how far it has come. A clip inside
            // the movie reports its full frame count.
            if (clip->rootMovie == clip) {
                // The stream counts the last complete frame from 0.
                int32_t loaded = clip->rootMovie->FramesLoaded() + 1;
                // The loaded count is held to the frame count, so a script comparing the two never
                // sees more frames loaded than exist.
                MakeNumberValue(out, loaded < clip->frameCount ? loaded : clip->frameCount);
            } else {
                MakeNumberValue(out, clip->frameCount);
            }
            break;
        case kName:
            if (d->name.IsInternedString()) {
                *out = ScriptValue(d->name.ResolvedWord());
            } else {
                out->SetStringObject(EmptyString());
            }
            break;
        case kDropTarget:
            out->SetString(this, d->props->dropTargetPath != nullptr ? d->props->dropTargetPath : "", version);
            break;
        case kUrl: {
            // The movie that defined the character comes first, since it can differ from the
            // clip's root movie; the root movie serves when the character names none.
            MovieStream* movie = d->character != nullptr && d->character->ownerMovie != nullptr ? d->character->ownerMovie
                                                                                         : clip->rootMovie;
            out->SetString(this, movie->url.Text() != nullptr ? movie->url.Text() : "", version);
            break;
        }
        case kHighQuality:
            // Medium quality reads as 0, just like low; only high quality tells best (2) from
            // plain (1).
            MakeNumberValue(out, quality == kQualityHigh ? (bestQuality ? 2 : 1) : 0);
            break;
        case kFocusRect:
            // From version 6 a level root shows the player-wide flag and any other clip its own
            // setting, with null for none. Older movies get the player-wide flag as the number 1
            // or 0.
            if (version >= 6 && IsLevelRoot(d)) {
                out->SetBool(focusRectFlag);
            } else if (version >= 6) {
                if (d->props->focusRect == 0xFF) {
                    out->SetNull();
                } else {
                    out->SetBool(d->props->focusRect != 0);
                }
            } else {
                MakeNumberValue(out, focusRectFlag ? 1 : 0);
            }
            break;
        case kSoundBufTime:
            MakeNumberValue(out, soundBufferTime);
            break;
        case kQuality: {
            const char* name = GetQualityName();
            if (name == nullptr) {
                out->SetUndefined();
            } else {
                out->SetString(this, name, version);
            }
            break;
        }
        default:
            if (!GetGeometryProperty(d, index, out)) return false;
            break;
    }
    // This runs after the switch so that it replaces a value already read. The call still returns
    // true: the property exists, but its value is undefined.
    ScriptObject* object = clip->GetRootObject();
    if (object != nullptr && (object->nativeKind == kNativeKindButton || object->nativeKind == kNativeKindTextField) &&
        (index == kCurrentFrame || index == kTotalFrames || index == kFramesLoaded || index == kDropTarget)) {
        out->SetUndefined();
    }
    return true;
}

// A failed read gives 0, so callers cannot tell it from a property whose value is 0.
double CorePlayer::GetClipPropertyNumber(Timeline* clip, int32_t index) {
    ScriptValue v;
    if (!GetClipProperty(clip, index, &v)) return 0;
    return ScriptValue::ToNumber(v, 0, this);
}

// ---- writing ----

void CorePlayer::SetClipPropertyByIndex(Timeline* clip, int32_t index, ScriptValue value) {
    // Takes a script value and handles here the properties that need more than a number. The rest
    // are converted and pass through SetClipPropertyFromValue to SetClipProperty.
    if (clip == nullptr || clip->owner == nullptr) return;
    ScriptObject* object = clip->GetRootObject();
    SecurityContext* owner = object != nullptr ? object->GetSecurityContext() : nullptr;
    // The settings movies' clips are theirs alone.
    if (owner != nullptr && owner->IsPrivileged() && currentContext != nullptr && currentContext != owner) return;
    DisplayObject* d = clip->owner;
    switch (index) {
        // These three are read-only for scripts, and a write is ignored without an error.
        case kTarget:
        case kDropTarget:
        case kUrl:
            return;
        case kName: {
            // Frames on the running script stack let go of the clip before its name changes, both
            // as target and as this. The loop covers the outer frames too, not just the top one.
            for (ScriptFrame* f = topFrame; f != nullptr; f = f->next.get()) {
                if (f->target == clip) f->target = nullptr;
                if (f->thisClip == clip) f->thisClip = nullptr;
            }
            if (value.IsNull()) return;
            ScriptValue name;
            ValueToName(&name, value);
            if (!name.IsInternedString()) return;
            d->SetName(name);
            // The name now comes from a script, so it no longer counts as one the player made up.
            d->flags &= ~DisplayObject::kAutomaticName;
            // Comes after SetName, so the rebinding finds the clip under its new name.
            RebindTextFieldsUnder(d);
            return;
        }
        case kQuality: {
            // The converted text belongs to this call and is freed here; SetQualityByName keeps
            // only the codes from its table, not the pointer.
            char* text = ValueToString(value);
            SetQualityByName(text);
            FreeMemory(text);
            return;
        }
        case kFocusRect:
            // A clip of version 6 or later keeps a setting of its own, where null or undefined
            // stores 0xFF to follow the player's. Level roots and older movies leave the switch
            // and set the player-wide flag as a number.
            if (RootVersion(clip) >= 6 && !IsLevelRoot(d)) {
                d->SetFocusRect(value.IsNullOrUndefined() ? 0xFF : (ValueToBoolean(value) ? 1 : 0));
                if (!focusRect.IsEmpty() && display != nullptr) display->InvalidateRect(focusRect);
                return;
            }
            break;
        default:
            break;
    }
    // A value that is not a number leaves the property as it was.
    double v = ScriptValue::ToNumber(value, 0, this);
    if (std::isnan(v)) return;
    SetClipPropertyFromValue(clip, index, v);
}

void CorePlayer::SetClipPropertyFromValue(Timeline* clip, int32_t index, double value) {
    if (std::isnan(value) || clip == nullptr || clip->rootMovie == nullptr || clip->owner == nullptr) return;
    SetClipProperty(clip->owner, index, value);
}

// Cases that break reach the tail, which marks the transform as set by script and redraws a focus
// rectangle. Cases that return skip that tail, so a new case must choose between the two ways out.
void CorePlayer::SetClipProperty(DisplayObject* d, int32_t index, double v) {
    if (d == nullptr) return;
    const bool version4 = UsesVersion4Rules();
    switch (index) {
        case kX:
        case kY: {
            // Pixels become whole twips by truncation: 10.37 gives 207.4 and is stored as 207,
            // which reads back as 10.35.
            int32_t twips = TruncateDoubleToInt(v * 20.0);
            Rect content;
            if (d->character != nullptr && d->character->kind == kCharEditText) d->GetFieldBounds(&content);
            if (!content.IsEmpty()) {
                Point shift;
                // A text field is placed by where its content starts. With content at x 40 and no
                // scaling, setting _x to 12 gives 240 - 40 = 200 for tx. The offset is transformed
                // as a vector, so the old translation does not enter.
                d->matrix.TransformVector(Point{content.xmin, content.ymin}, &shift);
                twips -= index == kX ? shift.x : shift.y;
            }
            int32_t* field = index == kX ? &d->matrix.tx : &d->matrix.ty;
            // An unchanged position costs no redraw, but the tail below still marks the transform
            // as set by script.
            if (*field != twips) {
                *field = twips;
                d->Invalidate();
            }
            break;
        }
        case kXScale:
        case kYScale:
        case kRotation:
            if (version4) {
                SetVersion4Transform(d, index, v);
                break;
            }
            d->SetGeometryProperty(index, v);
            d->Invalidate();
            break;
        case kWidth:
        case kHeight:
            // A negative size is ignored altogether, without marking the clip as moved by script.
            if (v < 0) return;
            d->SetGeometryProperty(index, v);
            d->Invalidate();
            break;
        case kAlpha: {
            // The alpha is stored in steps of 1/256, so it may not read back exactly: 33 gives
            // 84.48, stored as 84, which reads as 32.8125.
            int32_t multiplier = TruncateDoubleToInt(v * 2.56);
            if (multiplier != d->props->colorTransform.alphaMultiplier) {
                ColorTransformRecord cx = d->props->colorTransform;
                cx.alphaMultiplier = static_cast<int16_t>(multiplier);
                // The flags are worked out again from the changed copy before it is handed to the
                // instance, so that they agree with the new multiplier.
                cx.UpdateFlags();
                d->SetColorTransform(cx);
                d->Invalidate();
            }
            // Set even when the multiplier did not change: the write alone puts the transform
            // under script control.
            d->flags |= DisplayObject::kTransformByScript;
            return;
        }
        case kVisible: {
            bool visible = v != 0.0;
            if (visible == ((d->flags & DisplayObject::kVisible) != 0)) return;
            // The test above has shown that the state differs, so flipping the bit gives the
            // wanted value.
            d->flags ^= DisplayObject::kVisible;
            d->flags |= DisplayObject::kRefreshCacheAreas;
            if (!visible) {
                // Focus may not stay on something inside a hidden clip. The field is made inactive
                // while focusedTextField still points at it, and only then is the pointer cleared.
                if (focusedTextField != nullptr && focusedTextField->IsDescendantOf(d)) {
                    SetFocusedFieldActive(0);
                    focusedTextField = nullptr;
                }
                if (focusObject != nullptr && focusObject->IsDescendantOf(d)) {
                    focusObject = nullptr;
                    // The old area must be invalidated before the rectangle is emptied, or the
                    // drawn outline would have no area left to be erased from.
                    if (!focusRect.IsEmpty() && display != nullptr) display->InvalidateRect(focusRect);
                    focusRect.SetEmpty();
                }
            }
            d->Invalidate();
            return;
        }
        case kHighQuality:
            // 0 gives low, 1 gives high and 2 gives high with the best flag. The automatic flag is
            // cleared, since the script has now chosen a quality itself.
            quality = v != 0.0 ? kQualityHigh : kQualityLow;
            bestQuality = v > 1.5;
            autoQuality = false;
            UpdateView(2);
            return;
        case kFocusRect:
            focusRectFlag = v != 0.0;
            if (!focusRect.IsEmpty() && display != nullptr) display->InvalidateRect(focusRect);
            return;
        case kSoundBufTime:
            soundBufferTime = TruncateDoubleToInt(v);
            return;
        default:
            return;
    }
    // Reached by position, scale, rotation and size, whether or not the value changed.
    d->flags |= DisplayObject::kTransformByScript;
    // A focus rectangle around the changed clip is drawn anew.
    if (focusObject != nullptr && focusObject->IsDescendantOf(d) && ShowsFocusRect(this, focusObject) &&
        !focusRect.IsEmpty() && display != nullptr) {
        display->InvalidateRect(focusRect);
    }
}

// Sets scale or rotation by 16.16 arithmetic on the matrix columns (a, b) and (c, d), then writes
// the result back in the matrix's own mode. The translation is not touched.
void CorePlayer::SetVersion4Transform(DisplayObject* d, int32_t index, double v) {
    const bool version8 = IsVersion8OrLater();
    TransformMatrix m = FixedCopy(d->matrix, version8);
    int32_t a = m.a.fixed, b = m.b.fixed, c = m.c.fixed, dd = m.d.fixed;
    if (index == kRotation) {
        // Both columns keep their lengths and the angle between them; the x column turns to v.
        int32_t lengthX = VectorLength(Point{a, b});
        int32_t lengthY = VectorLength(Point{c, dd});
        int32_t angleX = FixedAtan2(b, a, 16, 16);
        // An unskewed y column turned by t is (-sin t, cos t), so negating c gives both columns
        // the same angle when there is no skew.
        int32_t angleY = FixedAtan2(-c, dd, 16, 16);
        int32_t turn = TruncateDoubleToInt(v * 65536.0);
        // The difference between the column angles is the skew and is carried over. With columns
        // at 10 and 25 degrees, a rotation to 90 puts the y column at 90 - 10 + 25 = 105.
        int32_t yTurn = turn - angleX + angleY;
        a = FixedMul(lengthX, FixedCos(turn, 16, 16));
        b = FixedMul(lengthX, FixedSin(turn, 16, 16));
        c = -FixedMul(lengthY, FixedSin(yTurn, 16, 16));
        dd = FixedMul(lengthY, FixedCos(yTurn, 16, 16));
    } else {
        // The percentage becomes a 16.16 length: 50 gives 32768.
        int32_t s = TruncateDoubleToInt(v * 0.01 * 65536.0);
        bool xAxis = index == kXScale;
        int32_t current = xAxis ? VectorLength(Point{a, b}) : VectorLength(Point{c, dd});
        // Changes below 16 units of 16.16 leave the matrix alone.
        if (std::abs(static_cast<int64_t>(s) - current) <= 16) return;
        if (xAxis) {
            // The column keeps its direction and takes the new length, so scaling one axis leaves
            // the other column and the rotation alone. A negative length points the column the
            // opposite way.
            int32_t angle = FixedAtan2(b, a, 16, 16);
            a = FixedMul(s, FixedCos(angle, 16, 16));
            b = FixedMul(s, FixedSin(angle, 16, 16));
        } else {
            int32_t angle = FixedAtan2(-c, dd, 16, 16);
            c = -FixedMul(s, FixedSin(angle, 16, 16));
            dd = FixedMul(s, FixedCos(angle, 16, 16));
        }
    }
    // Starts from a copy so that the translation and the mode carry over.
    TransformMatrix next = d->matrix;
    if (d->matrix.IsFloat()) {
        next.a.real = static_cast<float>(a / 65536.0);
        next.b.real = static_cast<float>(b / 65536.0);
        next.c.real = static_cast<float>(c / 65536.0);
        next.d.real = static_cast<float>(dd / 65536.0);
        // Compared after the conversion to float, because two different fixed values may round to
        // the same float; then there is nothing to redraw.
        if (next.a.real == d->matrix.a.real && next.b.real == d->matrix.b.real && next.c.real == d->matrix.c.real &&
            next.d.real == d->matrix.d.real) {
            d->flags |= DisplayObject::kTransformByScript;
            return;
        }
    } else {
        next.a.fixed = a;
        next.b.fixed = b;
        next.c.fixed = c;
        next.d.fixed = dd;
    }
    d->matrix = next;
    // Must follow the store above: it takes no matrix and works on the instance, and the other
    // version rules read xScale, yScale and rotation from there.
    d->UpdateScaleAndRotation();
    d->Invalidate();
}

// ---- duplicating ----

Timeline* CorePlayer::DuplicateMovieClip(Timeline* source, ScriptValue name, int32_t depth, ScriptObject* initObject) {
    // Depths from 0 up to, but not including, kFirstReservedLevel are allowed.
    if (source == nullptr || source->owner == nullptr || depth < 0 || depth >= kFirstReservedLevel) return nullptr;
    // A movie's main timeline cannot be duplicated, only a clip inside it.
    if (source->rootMovie == source) return nullptr;
    DisplayObject* parent = source->owner->parent;
    Timeline* parentTimeline = parent != nullptr ? parent->timeline : nullptr;
    if (parentTimeline == nullptr) return nullptr;
    // The parent's timeline does the placing, so the copy becomes a sibling of the source.
    DisplayObject* made = parentTimeline->DuplicateClip(source, name, depth, initObject);
    return made != nullptr ? made->timeline : nullptr;
}

// Gathers what the copy needs into a placement record, clears the depth, places the copy and then
// adds the drawing and scaling grid. The source may be gone after the placement, so it is read
// again only once its object shows that it still stands.
DisplayObject* Timeline::DuplicateClip(Timeline* source, ScriptValue name, int32_t depth, ScriptObject* initObject) {
    DisplayObject* from = source != nullptr ? source->owner : nullptr;
    if (from == nullptr || owner == nullptr || displayRoot == nullptr || from->character == nullptr) return nullptr;
    // The placement may run scripts; the source's object tells afterwards whether the source still stands.
    ClipObject* sourceObject = source->EnsureRootObject();
    // The reference keeps the object alive past the source's removal, so its timeline field can
    // still be read. Each return from here on has to release it.
    if (sourceObject != nullptr) sourceObject->AddRef();
    PlacementRecord request;
    request.Init();
    request.flags = PlacementRecord::kHasCharacter | PlacementRecord::kHasMatrix | PlacementRecord::kCreatedByScript;
    request.depth = depth;
    request.initObject = initObject;
    request.timeline = this;
    CharacterRecord* record = from->character;
    CharacterRecord* ownRecord = nullptr;
    // A record its instance owns goes away with that instance, so it cannot simply be shared like
    // a record of the movie.
    const bool ownedBySource = (record->flags & CharacterRecord::kOwnedByInstance) != 0;
    if (ownedBySource && record->kind != kCharClipLoadTarget && record->kind != kCharSprite) {
        // Only clip records are copied below; another record its instance owns cannot be shared.
        if (sourceObject != nullptr) sourceObject->Release();
        return nullptr;
    }
    if (record->kind == kCharClipLoadTarget || ownedBySource) {
        // The duplicate owns a copy of the record and shares its data: the source frees its own record
        // when it goes (a placeholder left by a load), so the duplicate may not point at it.
        ownRecord = CharacterRecord::Allocate();
        if (ownRecord == nullptr) {
            if (sourceObject != nullptr) sourceObject->Release();
            return nullptr;
        }
        ownRecord->Init(record->ownerMovie, record->id, record->kind, record->tag);
        ownRecord->type.sprite = record->type.sprite;
        // The cache settings stay the source's: two records freeing one block would free it twice.
        ownRecord->type.sprite.cacheOptions = nullptr;
        ownRecord->bounds = record->bounds;
        ownRecord->edgeBounds = record->edgeBounds;
        ownRecord->scalingGrid = record->scalingGrid;
        ownRecord->definitionLength = record->definitionLength;
        // The copy is marked as owned by its instance, so the duplicate, not the movie, has to
        // free it.
        ownRecord->flags = record->flags | CharacterRecord::kOwnedByInstance;
        // A load target takes its definition from the source stream's current buffer instead of
        // the record, and the extra flag tells the placement about it.
        if (record->kind == kCharClipLoadTarget) {
            ownRecord->definition = static_cast<MovieStream*>(source)->Buffer();
            request.flags |= PlacementRecord::kOwnStreamCopy;
        } else {
            ownRecord->definition = record->definition;
        }
        record = ownRecord;
    }
    request.character = record;
    request.matrix = from->matrix;
    // A default colour transform changes nothing, so it is left out of the request and its flag
    // stays clear.
    if (!ColorTransformRecord::IsEqual(from->props->colorTransform, ColorTransformRecord())) {
        request.colorTransform = from->props->colorTransform;
        request.flags |= PlacementRecord::kHasColorTransform;
    }
    request.ratio = 0;
    request.name = name;
    if (!name.IsUndefined()) request.flags |= PlacementRecord::kHasName;
    // Only a positive clip depth makes the source a mask, so 0 or less is not passed on.
    if (from->props->clipDepth > 0) {
        request.clipDepth = from->props->clipDepth;
        request.flags |= PlacementRecord::kHasClipDepth;
    }
    source->CopyClipActionsInto(&request);
    // The depth is emptied first, and the source itself may be what stands there. That is why its
    // matrix, colours, clip depth and actions were put into the request beforehand.
    displayRoot->RemoveCharacter(owner, depth);
    DisplayObject* made = displayRoot->PlaceCharacter(owner, request);
    // When the placement fails, no instance has taken over the copied record, so it is destroyed
    // here.
    if (made == nullptr && ownRecord != nullptr) CharacterRecord::Destroy(ownRecord);
    // The order of the tests matters: source may point at freed memory, so source->owner is read
    // only after the held object confirms that it still belongs to that timeline.
    const bool sourceStands = sourceObject != nullptr && sourceObject->timeline == source && source->owner == from;
    if (made != nullptr && made->character != nullptr && sourceStands) {
        // The copy draws what was drawn on the source so far, on a shape of its own.
        if (const DrawnShape* drawn = from->props->drawnShape) {
            DrawnShape* copy = drawn->Duplicate(made);
            if (copy != nullptr) made->SetDrawnShape(copy);
            // The instance may not have taken the shape; then nothing else owns it, so it is
            // destroyed and its memory freed here.
            if (copy != nullptr && made->props->drawnShape != copy) {
                copy->~DrawnShape();
                FreeMemory(copy);
            }
        }
        if (!from->props->scalingGrid.IsEmpty()) made->SetScalingGrid(from->props->scalingGrid);
    }
    // Released last, since the checks above needed the object.
    if (sourceObject != nullptr) sourceObject->Release();
    return made;
}

// ---- init objects ----

void Timeline::KeepInitObject(ScriptObject* initObject) {
    // An object the player may not access is dropped silently, and the clip is then built without
    // initial members.
    if (initObject == nullptr || player == nullptr || !player->MayAccessObject(initObject, 1)) return;
    ClipObject* object = EnsureRootObject();
    // The counted reference keeps the object alive until ApplyInitObject takes it.
    if (object != nullptr) StoreCountedRef(&object->pendingInitObject, initObject);
}

// Copies the members of the waiting init object onto the clip, once. Setters can run scripts here,
// so nothing read from the table or the clip may be relied on after a member is set.
void Timeline::ApplyInitObject() {
    ClipObject* object = rootObject;
    if (object == nullptr || !object->pendingInitObject || player == nullptr) return;
    // Taken off first: a setter that constructs or re-enters finds nothing left to apply.
    ScriptObject* init = object->pendingInitObject.get();
    // Taken before the pending reference is cleared, as that may be the last one holding the
    // object.
    init->AddRef();
    StoreCountedRef<ScriptObject>(&object->pendingInitObject, nullptr);
    // By slot number, re-reading the table each time: setters and watchers may grow it.
    for (uint32_t i = 0; i < init->capacity && init->table.get() != nullptr; ++i) {
        const ScriptProperty& entry = init->table.get()[i];
        // Empty slots and members hidden from enumeration are not copied.
        if (!entry.IsLive() || (entry.GetFlags() & kDontEnum)) continue;
        // Name and value are copied out before anything is set, because a setter that grows the
        // table would leave the entry reference dangling.
        ScriptValue name = entry.Name();
        ScriptValue value = entry.value.Resolved();
        int32_t property = player->BuiltInPropertyIndex(name);
        // A member such as _x sets the clip property itself; the rest become ordinary members of
        // the clip's object.
        if (property >= 0) {
            player->SetClipPropertyByIndex(this, property, value);
        } else {
            object->SetMember(name, value, 0);
        }
        // A setter that removed the clip ends the copying.
        if (object->timeline != this) break;
    }
    init->Release();
}

// The construct event runs before the init members are applied, so those members win over values
// the event set under the same names.
void Timeline::FinishConstruct(bool runConstructEvent) {
    ClipObject* object = EnsureRootObject();
    if (object == nullptr) {
        // A clip without a script object still gets its construct event, but there is nothing to
        // apply members to.
        if (runConstructEvent) RunConstructEvent();
        return;
    }
    // The construct event may remove the clip. The reference keeps the object readable, and its
    // timeline then tells whether the clip still stands.
    object->AddRef();
    if (runConstructEvent) RunConstructEvent();
    if (object->timeline == this) ApplyInitObject();
    object->Release();
}

// ---- coordinates ----

void CorePlayer::GetRootMatrix(DisplayObject* instance, TransformMatrix* out, bool toStage, bool ownCache) {
    // Multiplies matrices from the instance outwards, so each parent applies to the result of
    // those inside it. The stage instance's own matrix is left out; with toStage, the screen
    // matrix comes last instead.
    out->SetIdentity(this);
    DisplayObject* stage = display != nullptr ? display->rootInstance : nullptr;
    for (DisplayObject* d = instance; d != nullptr && d != stage; d = d->parent) {
        // The cached bitmap's scroll acts inside the clip's own matrix, so it is applied first.
        // With ownCache false the starting instance's scroll is skipped, while its ancestors'
        // scrolls still count.
        if (d->HasBitmapCache() && (ownCache || d != instance)) {
            TransformMatrix first = *out, second = d->props->bitmapCache->contentScroll;
            TransformMatrix::Concat(&first, &second, out);
        }
        TransformMatrix first = *out, second = d->matrix;
        TransformMatrix::Concat(&first, &second, out);
    }
    if (toStage && display != nullptr) {
        TransformMatrix first = *out, second;
        display->GetScreenMatrix(&second);
        TransformMatrix::Concat(&first, &second, out);
    }
}

void CorePlayer::LocalToGlobal(DisplayObject* instance, Point* point, bool toStage) {
    TransformMatrix m;
    GetRootMatrix(instance, &m, toStage);
    // A copy is passed because the result is written over the caller's point.
    Point p = *point;
    m.TransformPoint(p, point);
}

// Undoes LocalToGlobal by inverting the same chain; toStage must have the same value in both for a
// point to come back to where it started.
void CorePlayer::GlobalToLocal(DisplayObject* instance, Point* point, bool toStage) {
    TransformMatrix m, inverse;
    GetRootMatrix(instance, &m, toStage);
    TransformMatrix::Invert(m, &inverse, this);
    Point p = *point;
    inverse.TransformPoint(p, point);
}

void CorePlayer::GetGlobalBounds(DisplayObject* instance, Rect* out, bool toStage) {
    // A null instance leaves the caller with an empty rectangle, not an old one.
    out->SetEmpty();
    if (instance == nullptr) return;
    TransformMatrix m;
    // The instance's own cache scroll is left out, but scrolls of cached ancestors move the
    // result.
    GetRootMatrix(instance, &m, toStage, false);
    // Measured with the whole chain as its own matrix; the instance keeps its matrix afterwards.
    TransformMatrix saved = instance->matrix;
    instance->matrix = m;
    instance->GetBounds(out, false, false);
    // A return added before this line would leave the instance placed by the whole chain's matrix.
    instance->matrix = saved;
}

}  // namespace tvx
