/*
 * Assembles one long script that installs the built-in classes and wraps it in a small movie. Two
 * static tables hold the native bindings, one for single members and one for runs of consecutive
 * native indexes; WriteScript turns them into calls of ASnative, ASconstructor, ASSetNative and
 * ASSetNativeAccessor. The Script helpers translate dotted paths into stack operations and append
 * to one shared assembler, so the order of the C++ calls is the order the player runs. That order
 * matters: constructors and namespace objects come first, then replaced prototypes, then the
 * bindings onto them, then constants, broadcasters and script-written methods, with property flags
 * last.
 */
#include "ClassDefinitionMovie.h"

#include <string>
#include <string_view>

#include "ActionAssembler.h"
#include "ClassScripts.h"
#include "GeometryClasses.h"
#include "MovieBuilder.h"

namespace tvx::builder {

namespace {

// Empty constructors: instances are made natively, or every method is bound afterwards.
const char* const kEmptyConstructors[] = {
    "MovieClip", "XMLSocket", "AsBroadcaster", "Camera", "Microphone", "SharedObject", "LocalConnection",
    "RemoteLSOUsage",
};

// Plain objects the classes hang from, in the order they must exist.
const char* const kPlainObjects[] = {
    "Math", "Selection", "Mouse", "Key", "Accessibility", "System", "System.security", "System.IME", "tavro", "tavro.text", "tavro.display", "tavro.filters", "tavro.geom", "tavro.net",
    "tavro.external",
};

}  // namespace

// Entries are bound from top to bottom, so a parent has to come before its members: TextField
// before TextField.StyleSheet, XMLNode before XML. The three ASSet functions are bound here
// because later steps of the script call them by name. Object has no entry of its own although
// Object.registerClass hangs from it, so it must exist before the script starts.
const std::vector<NativeSingleBinding>& ClassDefinitionSingles() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid and later callers read the same table as the script writer.
    static const std::vector<NativeSingleBinding> singles = {
        {"ASSetPropFlags", 1, 0, false},
        {"ASSetNative", 4, 0, false},
        {"ASSetNativeAccessor", 4, 1, false},
        {"escape", 100, 0, false},
        {"unescape", 100, 1, false},
        {"parseInt", 100, 2, false},
        {"parseFloat", 100, 3, false},
        {"trace", 100, 4, false},
        {"updateAfterEvent", 9, 0, false},
        {"isNaN", 200, 18, false},
        {"isFinite", 200, 19, false},
        {"setInterval", 250, 0, false},
        {"clearInterval", 250, 1, false},
        {"setTimeout", 250, 2, false},
        {"showRedrawRegions", 1021, 1, false},
        {"Object.registerClass", 101, 8, false},
        {"Number", 106, 2, true},
        {"Boolean", 107, 2, true},
        {"Date", 103, 256, true},
        {"Date.UTC", 103, 257, false},
        {"String", 251, 0, true},
        {"String.fromCharCode", 251, 14, false},
        {"Array", 252, 0, true},
        {"Sound", 500, 16, true},
        {"MovieClip.prototype.createTextField", 104, 200, false},
        {"XMLNode", 253, 0, true},
        {"XML", 253, 9, true},
        {"LoadVars", 253, 13, true},
        {"AsBroadcaster.broadcastMessage", 101, 12, false},
        {"Button", 105, 0, true},
        {"Button.prototype.getDepth", 105, 3, false},
        {"TextField", 104, 0, true},
        {"TextField.getFontList", 104, 201, false},
        {"TextField.StyleSheet", 113, 0, true},
        {"TextFormat", 110, 0, true},
        {"Video", 667, 0, true},
        {"System.showSettings", 2107, 0, false},
        {"tavro.text.TextRenderer", 2150, 0, true},
        {"System.setClipboard", 1066, 0, false},
        {"MovieClipLoader", 112, 0, true},
        {"PrintJob", 111, 0, true},
        {"TextSnapshot", 1067, 0, true},
        {"tavro.display.BitmapData", 1100, 0, true},
        {"tavro.filters.BitmapFilter", 1112, 0, true},
        {"tavro.filters.DropShadowFilter", 1101, 0, true},
        {"tavro.filters.BlurFilter", 1102, 0, true},
        {"tavro.filters.GlowFilter", 1103, 0, true},
        {"tavro.filters.BevelFilter", 1107, 0, true},
        {"tavro.filters.GradientGlowFilter", 1108, 0, true},
        {"tavro.filters.GradientBevelFilter", 1108, 1000, true},
        {"tavro.filters.ConvolutionFilter", 1109, 0, true},
        {"tavro.filters.ColorMatrixFilter", 1110, 0, true},
        {"tavro.filters.DisplacementMapFilter", 1111, 0, true},
        {"tavro.geom.ColorTransform", 1105, 0, true},
        {"tavro.geom.Transform", 1106, 0, true},
        {"XML.prototype.load", 301, 0, false},
        {"XML.prototype.send", 301, 1, false},
        {"XML.prototype.sendAndLoad", 301, 2, false},
        {"TextField.StyleSheet.prototype.load", 301, 0, false},
    };
    return singles;
}

// The position of a name in its list decides its native index, so removing, inserting or
// reordering a name shifts the binding of those after it. One object may have several entries
// where its indexes are not contiguous or where methods and accessors mix. Each object must exist
// by the time the lists are applied, after the singles and the script constructors.
const std::vector<NativeListBinding>& ClassDefinitionLists() {
    // Worked numbers: Date.prototype starts at 0, so setHours, the thirteenth name, is native
    // (103, 12), and its UTC twin in the list starting at 128 is (103, 140). For accessors each
    // name takes two indexes: BitmapData.prototype from 100 gives width 100 and 101, height 102
    // and 103, rectangle 104 and 105, transparent 106 and 107.
    static const std::vector<NativeListBinding> lists = {
        {"Object.prototype", 101, 0, false,
         "6watch,6unwatch,6addProperty,valueOf,toString,6hasOwnProperty,6isPrototypeOf,6isPropertyEnumerable"},
        {"Function.prototype", 101, 10, false, "6call,6apply"},
        {"Number.prototype", 106, 0, false, "valueOf,toString"},
        {"Boolean.prototype", 107, 0, false, "valueOf,toString"},
        {"Date.prototype", 103, 0, false,
         "getFullYear,getYear,getMonth,getDate,getDay,getHours,getMinutes,getSeconds,getMilliseconds,setFullYear,"
         "setMonth,setDate,setHours,setMinutes,setSeconds,setMilliseconds,getTime,setTime,getTimezoneOffset,"
         "toString,setYear"},
        {"Date.prototype", 103, 128, false,
         "getUTCFullYear,getUTCYear,getUTCMonth,getUTCDate,getUTCDay,getUTCHours,getUTCMinutes,getUTCSeconds,"
         "getUTCMilliseconds,setUTCFullYear,setUTCMonth,setUTCDate,setUTCHours,setUTCMinutes,setUTCSeconds,"
         "setUTCMilliseconds"},
        {"String.prototype", 251, 1, false,
         "valueOf,toString,toUpperCase,toLowerCase,charAt,charCodeAt,concat,indexOf,lastIndexOf,slice,substring,"
         "split,substr"},
        {"Array.prototype", 252, 1, false,
         "push,pop,concat,shift,unshift,slice,join,splice,toString,sort,reverse,sortOn"},
        {"Math", 200, 0, false,
         "abs,min,max,sin,cos,atan2,tan,exp,log,sqrt,round,random,floor,ceil,atan,asin,acos,pow"},
        {"Sound.prototype", 500, 0, false,
         "getPan,getTransform,getVolume,setPan,setTransform,setVolume,stop,attachSound,start,6getDuration,"
         "6setDuration,6getPosition,6setPosition,6loadSound,6getBytesLoaded,6getBytesTotal"},
        {"MovieClip.prototype", 900, 200, true, "tabIndex"},
        {"MovieClip.prototype", 900, 300, true, "_lockroot"},
        {"MovieClip.prototype", 900, 401, true, "8cacheAsBitmap,8opaqueBackground,8scrollRect"},
        {"MovieClip.prototype", 900, 417, true, "8filters,8transform"},
        {"MovieClip.prototype", 900, 500, true, "8blendMode"},
        {"MovieClip.prototype", 901, 12, true, "8scale9Grid"},
        {"MovieClip.prototype", 900, 0, false,
         "attachMovie,swapDepths,localToGlobal,globalToLocal,hitTest,getBounds,getBytesTotal,getBytesLoaded,"
         "6attachAudio,6attachVideo,6getDepth,6setMask,play,stop,nextFrame,prevFrame,gotoAndPlay,gotoAndStop,"
         "duplicateMovieClip,removeMovieClip,startDrag,stopDrag,7getNextHighestDepth,7getInstanceAtDepth,"
         "getTVXVersion,8attachBitmap,8getRect"},
        {"MovieClip.prototype", 901, 0, false,
         "6createEmptyMovieClip,6beginFill,6beginGradientFill,6moveTo,6lineTo,6curveTo,6lineStyle,6endFill,"
         "6clear,8lineGradientStyle,8beginMeshFill,8beginBitmapFill"},
        {"XMLNode.prototype", 253, 1, false,
         "cloneNode,removeNode,insertBefore,appendChild,hasChildNodes,toString,getNamespaceForPrefix,"
         "getPrefixForNamespace"},
        {"XML.prototype", 253, 10, false, "createElement,createTextNode,parseXML"},
        {"LoadVars.prototype", 301, 0, false, "load,send,sendAndLoad,decode"},
        {"XMLSocket.prototype", 400, 0, false, "connect,send,close"},
        {"Selection", 600, 0, false, "getBeginIndex,getEndIndex,getCaretIndex,getFocus,setFocus,setSelection"},
        {"Color.prototype", 700, 0, false, "setRGB,setTransform,getRGB,getTransform"},
        {"Mouse", 5, 0, false, "show,hide"},
        {"Key", 800, 0, false, "getAscii,getCode,isDown,isToggled,8isAccessible"},
        {"Button.prototype", 105, 4, true, "8scale9Grid,8filters,8cacheAsBitmap,8blendMode"},
        {"TextField.prototype", 104, 100, false,
         "6replaceSel,6getTextFormat,6setTextFormat,6removeTextField,6getNewTextFormat,6setNewTextFormat,"
         "6getDepth,7replaceText"},
        {"TextField.prototype", 104, 300, true, "8gridFitType,8antiAliasType,8thickness,8sharpness,8filters"},
        {"TextField.StyleSheet.prototype", 113, 100, false,
         "7update,7parseCSSInternal,7parseCSSFontFamily,7parseColor"},
        {"Stage", 666, 1, true, "scaleMode,align,width,height,showMenu"},
        {"Video.prototype", 667, 1, false, "6attachVideo,6clear"},
        {"Accessibility", 1999, 0, false, "6isActive,6sendEvent,6updateProperties"},
        {"NetConnection.prototype", 2100, 0, false, "6connect,6close,6call,6addHeader"},
        {"NetStream.prototype", 2101, 0, false, "6close,6attachAudio,6attachVideo,6send,6setBufferTime"},
        {"Camera.prototype", 2102, 0, false,
         "6setMode,6setQuality,6setKeyFrameInterval,6setMotionLevel,6setLoopback,6setCursor"},
        {"Microphone.prototype", 2104, 0, false, "6setSilenceLevel,6setRate,6setGain,6setUseEchoSuppression"},
        {"SharedObject.prototype", 2106, 0, false, "6connect,6send,6flush,6close,6getSize,6setFps,6clear"},
        {"System", 2107, 1, true, "exactSettings"},
        {"tavro.text.TextRenderer", 2150, 1, false, "8setAdvancedAntialiasingTable"},
        {"tavro.text.TextRenderer", 2150, 4, true, "8maxLevel"},
        {"System.security", 12, 0, false, "allowDomain,7allowInsecureDomain,loadPolicyFile,chooseLocalTvxPath,escapeDomain"},
        {"System.IME", 13, 0, false,
         "8getEnabled,8setEnabled,8getConversionMode,8setConversionMode,8setCompositionString,8doConversion"},
        {"LocalConnection.prototype", 2200, 0, false, "6connect,6send,6close,6domain"},
        {"MovieClipLoader.prototype", 112, 100, false, "7loadClip,7getProgress,7unloadClip"},
        {"PrintJob.prototype", 111, 100, false, "7start,7addPage,7send"},
        {"TextSnapshot.prototype", 1067, 1, false,
         "6getCount,6setSelected,6getSelected,6getText,6getSelectedText,6hitTestTextNearPos,6findText,"
         "6setSelectColor,6getTextRunInfo"},
        {"tavro.display.BitmapData", 1100, 40, false, "8loadBitmap"},
        {"tavro.display.BitmapData.prototype", 1100, 100, true, "8width,8height,8rectangle,8transparent"},
        {"tavro.display.BitmapData.prototype", 1100, 1, false,
         "8getPixel,8setPixel,8fillRect,8copyPixels,8applyFilter,8scroll,8threshold,8draw,8pixelDissolve,"
         "8getPixel32,8setPixel32,8floodFill,8getColorBoundsRect,8perlinNoise,8colorTransform,8hitTest,"
         "8paletteMap,8merge,8noise,8copyChannel,8clone,8dispose,8generateFilterRect"},
        {"tavro.filters.BitmapFilter.prototype", 1112, 1, false, "8clone"},
        {"tavro.filters.DropShadowFilter.prototype", 1101, 1, true,
         "8distance,8angle,8color,8alpha,8quality,8inner,8knockout,8blurX,8blurY,8strength,8hideObject"},
        {"tavro.filters.BlurFilter.prototype", 1102, 1, true, "8blurX,8blurY,8quality"},
        {"tavro.filters.GlowFilter.prototype", 1103, 1, true,
         "8color,8alpha,8quality,8inner,8knockout,8blurX,8blurY,8strength"},
        {"tavro.filters.BevelFilter.prototype", 1107, 1, true,
         "8distance,8angle,8highlightColor,8highlightAlpha,8shadowColor,8shadowAlpha,8quality,8strength,"
         "8knockout,8blurX,8blurY,8type"},
        {"tavro.filters.GradientGlowFilter.prototype", 1108, 1, true,
         "8distance,8angle,8colors,8alphas,8ratios,8blurX,8blurY,8quality,8strength,8knockout,8type"},
        {"tavro.filters.GradientBevelFilter.prototype", 1108, 1, true,
         "8distance,8angle,8colors,8alphas,8ratios,8blurX,8blurY,8quality,8strength,8knockout,8type"},
        {"tavro.filters.ConvolutionFilter.prototype", 1109, 1, true,
         "8matrixX,8matrixY,8matrix,8divisor,8bias,8preserveAlpha,8clamp,8color,8alpha"},
        {"tavro.filters.ColorMatrixFilter.prototype", 1110, 1, true, "8matrix"},
        {"tavro.filters.DisplacementMapFilter.prototype", 1111, 1, true,
         "8mapBitmap,8mapPoint,8componentX,8componentY,8scaleX,8scaleY,8mode,8color,8alpha"},
        {"tavro.geom.ColorTransform.prototype", 1105, 101, true,
         "8alphaMultiplier,8redMultiplier,8greenMultiplier,8blueMultiplier,8alphaOffset,8redOffset,"
         "8greenOffset,8blueOffset,8rgb"},
        {"tavro.geom.ColorTransform.prototype", 1105, 1, false, "8concat"},
        {"tavro.geom.Transform.prototype", 1106, 101, true,
         "8matrix,8concatenatedMatrix,8colorTransform,8concatenatedColorTransform,8pixelBounds"},
        {"tavro.net.FileReference.prototype", 2204, 0, false, "8browse,8upload,8download,8cancel"},
        {"tavro.net.FileReferenceList.prototype", 2205, 0, false, "8browse"},
        {"tavro.external.ExternalInterface", 14, 0, false,
         "8_initJS,8_objectID,8_addCallback,8_evalJS,8_callOut,8_escapeXML,8_unescapeXML,8_jsQuoteString"},
        {"tavro.external.ExternalInterface", 14, 100, true, "8available"},
    };
    return lists;
}

namespace {

// Attributes the script sets after binding ("" = every member).
struct PropFlags {
    // Dotted path as Script::Get reads it. It is resolved when the flags are applied, so the
    // object must have been made by then.
    const char* object;
    // Comma-separated member names of that object, handed over as one string.
    const char* names;
    // Passed unchanged as the third argument of ASSetPropFlags. The larger values are sums of a
    // high bit and a low group: 131 is 128 + 3, 1027 is 1024 + 3 and 4103 is 4096 + 7.
    int32_t bits;
};

// Applied in this order as the last step of the script. An entry for a whole object covers the
// members it has at that moment, so anything added to it afterwards would stay unflagged. Some
// names listed singly, such as deleteAll, getTextSnapshot and getURLPageSupport, come from
// WriteScriptMembers, which therefore has to run earlier.
const PropFlags kPropFlags[] = {
    {"Object.prototype", "", 3},
    {"Object", "", 7},
    {"Function.prototype", "", 3},
    {"Number.prototype", "", 3},
    {"Number", "", 7},
    {"Boolean.prototype", "", 3},
    {"Date.prototype", "", 3},
    {"Date", "", 7},
    {"String.prototype", "", 3},
    {"String", "", 3},
    {"Array.prototype", "", 3},
    {"Math", "", 7},
    {"Sound.prototype", "", 7},
    {"MovieClip.prototype", "", 3},
    {"LoadVars.prototype", "", 131},
    {"XMLSocket.prototype", "", 3},
    {"AsBroadcaster", "", 131},
    {"Selection", "", 7},
    {"Color.prototype", "", 7},
    {"Mouse", "", 7},
    {"Key", "", 7},
    {"TextField.prototype", "", 131},
    {"TextField", "", 131},
    {"TextField.StyleSheet.prototype", "", 1027},
    {"TextField", "StyleSheet", 1027},
    {"Video.prototype", "", 3},
    {"Accessibility", "", 6},
    {"NetConnection.prototype", "", 3},
    {"NetStream.prototype", "", 3},
    {"Camera.prototype", "", 3},
    {"Microphone.prototype", "", 3},
    {"SharedObject", "deleteAll,getDiskUsage", 1},
    {"SharedObject.prototype", "", 3},
    {"System.Product.prototype", "", 3},
    {"System", "exactSettings", 128},
    {"_global", "tavro", 4096},
    {"System.IME", "", 7},
    {"LocalConnection.prototype", "", 3},
    {"ContextMenuItem.prototype", "", 1027},
    {"ContextMenu.prototype", "", 1027},
    {"MovieClipLoader.prototype", "", 1027},
    {"PrintJob.prototype", "", 1027},
    {"MovieClip.prototype", "getTextSnapshot", 131},
    {"RemoteLSOUsage", "getURLPageSupport", 1},
    {"tavro.net.FileReference.prototype", "", 3},
    {"tavro.net.FileReferenceList.prototype", "", 3},
    {"tavro.external.ExternalInterface", "", 4103},
};

// Objects passed to AsBroadcaster.initialize. Where a prototype is listed, its instances inherit
// the methods and also the prototype's _listeners array, unless their constructor gives them an
// array of their own, as the two file reference constructors below do.
const char* const kBroadcasters[] = {
    "Selection", "Mouse", "Key", "TextField.prototype", "Stage", "System.IME", "MovieClipLoader.prototype",
    "tavro.net.FileReference.prototype", "tavro.net.FileReferenceList.prototype",
};

// Statements of the script, written on one assembler.
class Script {
public:
    // The single output of the script. Helpers and direct calls on it may be mixed freely, since
    // both append at the end, but each statement must leave the operand stack as it found it.
    ActionAssembler a;

    // The value of a dotted path from the scope (its first name a variable).
    void Get(std::string_view path) {
        // A path without a dot is pushed whole, because substr with npos runs to the end, and the
        // loop below is skipped.
        size_t dot = path.find('.');
        a.PushString(path.substr(0, dot)).Op("getVariable");
        while (dot != std::string_view::npos) {
            size_t next = path.find('.', dot + 1);
            // Takes the piece between two dots, or the rest after the last one. For
            // tavro.geom.Transform the dots are at 5 and 10: the first pass takes 4 characters
            // from 6, geom, and the second, finding no further dot, takes everything from 11,
            // Transform.
            a.PushString(path.substr(dot + 1, next == std::string_view::npos ? next : next - dot - 1))
                .Op("getMember");
            dot = next;
        }
    }
    // Pushes the object and member name of a path's last link; a single name is a member of _global.
    void Target(std::string_view path) {
        // Splits at the last dot, so System.security becomes the value of System and the name
        // security. The parent is read by the running script, not created, which is why a
        // namespace has to be set before anything inside it.
        size_t dot = path.rfind('.');
        if (dot == std::string_view::npos) {
            // Naming _global explicitly makes setMember define the name there, whatever scope the
            // script itself runs in.
            Get("_global");
            a.PushString(path);
        } else {
            Get(path.substr(0, dot));
            a.PushString(path.substr(dot + 1));
        }
    }
    // Assigns a value to a path. setMember takes object, name and value in that order, so the
    // target is pushed first and the callback must then leave exactly one value on the stack. The
    // callback may read other paths with Get, which is how one function object ends up under two
    // names.
    template <typename Value>
    void Set(std::string_view path, Value value) {
        Target(path);
        value();
        a.Op("setMember");
    }
    // fn(args...) for a global function; args pushed by the callback, last first; the result stays.
    template <typename Args>
    void CallValue(std::string_view fn, int argc, Args pushArgs) {
        // The arguments lie deepest on the stack, under the count and the function name. The
        // callback has to push exactly argc values; the count is not checked against what it
        // pushed.
        pushArgs();
        a.PushInt(argc).PushString(fn).Op("callFunction");
    }
    // A call made for its effect: the result is popped, so that a sequence of such statements does
    // not pile values up on the stack.
    template <typename Args>
    void Call(std::string_view fn, int argc, Args pushArgs) {
        CallValue(fn, argc, pushArgs);
        a.Op("pop");
    }
    // Leaves the function object of a native on the stack. The index is pushed before the id
    // because arguments go last first: for parseInt this emits 2, 100, the count 2 and the name,
    // which runs as ASnative(100, 2). With ctor set the same pair goes to ASconstructor.
    void Native(uint32_t id, int32_t index, bool ctor) {
        CallValue(ctor ? "ASconstructor" : "ASnative", 2, [&] {
            a.PushInt(index).PushInt(static_cast<int32_t>(id));
        });
    }
    void EmptyFunction() { a.DefineFunction("", {}, ActionAssembler()); }
    void NewObject() { a.PushInt(0).Op("makeObject"); }
};

// AsBroadcaster.addListener(listener): removes it first, so it is listed once, at the end.
ActionAssembler AddListenerBody() {
    // Calls this.removeListener(listener) and drops its answer, since it makes no difference here
    // whether the listener was present. Going through this means a removeListener overridden on
    // the object is the one that runs.
    ActionAssembler b;
    b.PushString("listener").Op("getVariable").PushInt(1).PushString("this").Op("getVariable")
        .PushString("removeListener").Op("callMethod").Op("pop");
    // StoreRegister leaves the value on the stack as well, so each store in these bodies is
    // followed by a pop.
    b.PushString("this").Op("getVariable").PushString("_listeners").Op("getMember").StoreRegister(0).Op("pop");
    // The list is pushed twice: one copy is the object to write to, the other is used up reading
    // length. The result is list[length] = listener, which lengthens the array by one. Adding a to
    // the list a, b first reduces it to b at length 1, then writes a at index 1, giving b, a.
    b.Push({PushItem::Register(0), PushItem::Register(0)}).PushString("length").Op("getMember");
    b.PushString("listener").Op("getVariable").Op("setMember");
    b.PushBool(true).Op("return");
    return b;
}

// AsBroadcaster.removeListener(listener): the first loosely equal element goes, the rest move down.
ActionAssembler RemoveListenerBody() {
    // Register 0 holds the list, register 1 its length on entry and register 2 the current index.
    // The length is read once, and both loops rely on it staying unchanged until the end.
    ActionAssembler b;
    b.PushString("this").Op("getVariable").PushString("_listeners").Op("getMember").StoreRegister(0).Op("pop");
    b.Push({PushItem::Register(0)}).PushString("length").Op("getMember").StoreRegister(1).Op("pop");
    b.PushInt(0).StoreRegister(2).Op("pop");
    // There is no opposite jump here, so the loop condition is inverted: the jump to none is taken
    // once the index is no longer below the length. An empty list goes there at once and false is
    // returned.
    b.Label("scan").Push({PushItem::Register(2), PushItem::Register(1)}).Op("less").Op("not").If("none");
    b.Push({PushItem::Register(0), PushItem::Register(2)}).Op("getMember");
    b.PushString("listener").Op("getVariable").Op("equals").If("found");
    b.Push({PushItem::Register(2)}).Op("increment").StoreRegister(2).Op("pop").Jump("scan");
    // The second loop continues from the index of the match and stops at length - 1, because each
    // step reads one element ahead. If the match is the last element nothing is moved.
    b.Label("found").Push({PushItem::Register(2), PushItem::Register(1)}).PushInt(1).Op("subtract").Op("less");
    b.Op("not").If("shifted");
    // Pushes list and index twice, the first pair as the target of setMember and the second as the
    // source, whose index is then incremented: list[i] = list[i + 1].
    b.Push({PushItem::Register(0), PushItem::Register(2), PushItem::Register(0), PushItem::Register(2)});
    b.Op("increment").Op("getMember").Op("setMember");
    b.Push({PushItem::Register(2)}).Op("increment").StoreRegister(2).Op("pop").Jump("found");
    // Shortening the array drops the last slot, which is now a duplicate or the match itself.
    // Removing a from a, b, c copies b to 0 and c to 1, stops at index 2, and length 2 leaves b,
    // c.
    b.Label("shifted").Push({PushItem::Register(0)}).PushString("length");
    b.Push({PushItem::Register(1)}).PushInt(1).Op("subtract").Op("setMember");
    b.PushBool(true).Op("return");
    b.Label("none").PushBool(false).Op("return");
    return b;
}

// AsBroadcaster.initialize(obj): the four broadcaster members, protected.
ActionAssembler InitializeBody() {
    // Runs with obj as its parameter. The listener functions are read from AsBroadcaster at the
    // time of the call and shared, not copied, while _listeners is a fresh array; calling this
    // again on the same object therefore replaces its list with an empty one.
    ActionAssembler b;
    auto set = [&](const char* name, auto value) {
        b.PushString("obj").Op("getVariable").PushString(name);
        value();
        b.Op("setMember");
    };
    set("broadcastMessage", [&] { b.PushInt(12).PushInt(101).PushInt(2).PushString("ASnative").Op("callFunction"); });
    set("addListener", [&] {
        b.PushString("AsBroadcaster").Op("getVariable").PushString("addListener").Op("getMember");
    });
    set("removeListener", [&] {
        b.PushString("AsBroadcaster").Op("getVariable").PushString("removeListener").Op("getMember");
    });
    set("_listeners", [&] { b.PushInt(0).Op("makeArray"); });
    // ASSetPropFlags(obj, names, 131), pushed last argument first. It has to follow the four
    // assignments, since the flags apply to the members they create.
    b.PushInt(131).PushString("broadcastMessage,addListener,removeListener,_listeners");
    b.PushString("obj").Op("getVariable").PushInt(3).PushString("ASSetPropFlags").Op("callFunction").Op("pop");
    return b;
}

// Object.prototype.toLocaleString: this.toString().
ActionAssembler ToLocaleStringBody() {
    // toString is looked up on this when the method runs, so a class with its own toString gets
    // that one for its locale form too.
    ActionAssembler b;
    b.PushInt(0).PushString("this").Op("getVariable").PushString("toString").Op("callMethod").Op("return");
    return b;
}

// Emits the whole script. Moving a step needs care: a path must exist before something is set on
// it, a prototype must be replaced before members are bound to it, and flags must come after the
// members they cover.
void WriteScript(Script& s) {
    ActionAssembler& a = s.a;
    for (const char* name : kEmptyConstructors) s.Set(name, [&] { s.EmptyFunction(); });
    // Makes classes such as Color, NetConnection and NetStream, to whose prototypes the native
    // lists bind, and ContextMenu and ContextMenuItem, whose prototypes the flag table names. It
    // therefore has to come before both.
    WriteScriptConstructors(a);
    for (const char* path : kPlainObjects) s.Set(path, [&] { s.NewObject(); });
    // Stage starts as a literal whose members the accessors replace.
    s.Set("Stage", [&] {
        // makeObject takes name and value pairs, and the count 4 on the next line counts pairs,
        // not stack items.
        a.PushString("width").PushInt(0).PushString("height").PushInt(0).PushString("scaleMode").PushInt(0);
        a.PushString("align").PushString("").PushInt(4).Op("makeObject");
    });
    s.Set("tavro.external.ExternalInterface", [&] { s.NewObject(); });
    // FileReference: native 2204's constructor step on the new object, and its listeners.
    s.Set("tavro.net.FileReference", [&] {
        ActionAssembler body;
        // Emits ASnative(2204, 200)(this). The new object and the argument count 1 are pushed
        // first and lie under the function object. Calling with undefined as the method name
        // invokes that function itself instead of a member of it.
        body.PushString("this").Op("getVariable").PushInt(1);
        body.PushInt(200).PushInt(2204).PushInt(2).PushString("ASnative").Op("callFunction");
        body.Push({PushItem::Undefined()}).Op("callMethod").Op("pop");
        // Gives each instance its own list. The prototype is also passed to
        // AsBroadcaster.initialize later, and without this line instances would share the single
        // array that puts there.
        body.PushString("this").Op("getVariable").PushString("_listeners").PushInt(0).Op("makeArray").Op("setMember");
        a.DefineFunction("", {}, body);
    });
    // FileReferenceList: its fileList and its listeners.
    s.Set("tavro.net.FileReferenceList", [&] {
        ActionAssembler body;
        // Both arrays are made inside the constructor for the same reason: set on the prototype,
        // they would be shared between instances.
        body.PushString("this").Op("getVariable").PushString("fileList").PushInt(0).Op("makeArray").Op("setMember");
        body.PushString("this").Op("getVariable").PushString("_listeners").PushInt(0).Op("makeArray").Op("setMember");
        a.DefineFunction("", {}, body);
    });

    // Singles in order; clearTimeout is the very function object of clearInterval.
    for (const NativeSingleBinding& b : ClassDefinitionSingles()) {
        s.Set(b.path, [&] { s.Native(b.id, b.index, b.ctor); });
        // Set directly after the original is bound, because Get reads the value that clearInterval
        // has at this point in the running script.
        if (std::string_view(b.path) == "clearInterval") s.Set("clearTimeout", [&] { s.Get("clearInterval"); });
        // XML instances inherit from an XMLNode: the prototype is replaced before anything is bound to it.
        if (std::string_view(b.path) == "XML") {
            // Emits new XMLNode(1, '') with the second argument pushed first. XMLNode stands
            // before XML in the table, so its constructor is already there; the singles and lists
            // that add to XML.prototype come later and land on this new object.
            s.Set("XML.prototype", [&] {
                a.PushString("").PushInt(1).PushInt(2).PushString("XMLNode").Op("new");
            });
        }
    }
    // Every filter inherits from BitmapFilter.
    for (const char* f : {"DropShadowFilter", "BlurFilter", "GlowFilter", "BevelFilter", "GradientGlowFilter",
                          "GradientBevelFilter", "ConvolutionFilter", "ColorMatrixFilter", "DisplacementMapFilter"}) {
        // This sits between the two binding passes: BitmapFilter comes from the singles, and the
        // lists bind accessors to these prototypes. Replacing a prototype after the lists would
        // throw those accessors away.
        s.Set(std::string("tavro.filters.") + f + ".prototype", [&] {
            s.Get("tavro.filters");
            // newMethod expects the argument count below the object, but Get has already pushed
            // the object, so the zero is pushed after it and swapped underneath.
            a.PushInt(0).Op("swap").PushString("BitmapFilter").Op("newMethod");
        });
    }
    s.Set("Object.prototype.toLocaleString", [&] { a.DefineFunction("", {}, ToLocaleStringBody()); });

    for (const NativeListBinding& b : ClassDefinitionLists()) {
        // The arguments are object, id, names and start, pushed in reverse. The entry for Mouse
        // runs as ASSetNative(Mouse, 5, 'show,hide', 0), which binds show to (5, 0) and hide to
        // (5, 1).
        s.Call(b.accessor ? "ASSetNativeAccessor" : "ASSetNative", 4, [&] {
            a.PushInt(b.start).PushString(b.names).PushInt(static_cast<int32_t>(b.id));
            s.Get(b.object);
        });
    }

    // One function object under both names.
    s.Set("Date.prototype.valueOf", [&] { s.Get("Date.prototype.getTime"); });

    WriteGeometryClasses(a);

    // Constants.
    auto number = [&](const char* path, double x) { s.Set(path, [&] { a.PushDouble(x); }); };
    // NaN, like Infinity below, is read as a variable when the script runs; neither has an entry
    // in the binding tables.
    s.Set("Number.NaN", [&] { s.Get("NaN"); });
    s.Set("Number.POSITIVE_INFINITY", [&] { s.Get("Infinity"); });
    // Negative infinity is computed as 0 - Infinity, the left operand being pushed first.
    s.Set("Number.NEGATIVE_INFINITY", [&] { a.PushInt(0); s.Get("Infinity"); a.Op("subtract"); });
    number("Number.MIN_VALUE", 0);
    number("Number.MAX_VALUE", 1.7976931348623157e308);
    // Each option has its own bit, so a script can combine them: DESCENDING with NUMERIC is 2 |
    // 16, or 18.
    const std::pair<const char*, int> arrayFlags[] = {
        {"CASEINSENSITIVE", 1}, {"DESCENDING", 2}, {"UNIQUESORT", 4}, {"RETURNINDEXEDARRAY", 8}, {"NUMERIC", 16}};
    // The temporary string behind c_str() lives until the call returns, which is enough because
    // the path is read and emitted during the call.
    for (auto [name, v] : arrayFlags) number((std::string("Array.") + name).c_str(), v);
    const std::pair<const char*, double> mathConstants[] = {
        {"E", 2.718281828459045},     {"LN10", 2.302585092994046},  {"LN2", 0.6931471805599453},
        {"LOG10E", 0.4342944819032518}, {"LOG2E", 1.4426950408889634}, {"PI", 3.141592653589793},
        {"SQRT1_2", 0.7071067811865476}, {"SQRT2", 1.4142135623730951}};
    for (auto [name, v] : mathConstants) number((std::string("Math.") + name).c_str(), v);
    const std::pair<const char*, int> keys[] = {
        {"ALT", 18},   {"ENTER", 13},  {"SPACE", 32},   {"UP", 38},     {"DOWN", 40},    {"LEFT", 37},
        {"RIGHT", 39}, {"PGUP", 33},   {"PGDN", 34},    {"HOME", 36},   {"END", 35},     {"TAB", 9},
        {"CONTROL", 17}, {"SHIFT", 16}, {"ESCAPE", 27}, {"INSERT", 45}, {"DELETEKEY", 46}, {"BACKSPACE", 8},
        {"CAPSLOCK", 20}};
    for (auto [name, v] : keys) number((std::string("Key.") + name).c_str(), v);
    // Defaults on the prototypes: an instance reads true until a script assigns its own value to
    // it.
    for (const char* proto : {"MovieClip.prototype", "Button.prototype"}) {
        s.Set(std::string(proto) + ".useHandCursor", [&] { a.PushBool(true); });
        s.Set(std::string(proto) + ".enabled", [&] { a.PushBool(true); });
    }
    for (const char* mode : {"ALPHANUMERIC_FULL", "ALPHANUMERIC_HALF", "CHINESE", "JAPANESE_HIRAGANA",
                             "JAPANESE_KATAKANA_FULL", "JAPANESE_KATAKANA_HALF", "KOREAN", "UNKNOWN"}) {
        // Each mode constant holds its own name as a string, so scripts can compare against the
        // constant or the literal.
        s.Set(std::string("System.IME.") + mode, [&] { a.PushString(mode); });
    }
    // One bit per channel, so channels can be combined by adding them: red, green and blue
    // together are 7.
    const std::pair<const char*, int> channels[] = {
        {"RED_CHANNEL", 1}, {"GREEN_CHANNEL", 2}, {"BLUE_CHANNEL", 4}, {"ALPHA_CHANNEL", 8}};
    for (auto [name, v] : channels) number((std::string("tavro.display.BitmapData.") + name).c_str(), v);
    s.Set("LoadVars.prototype.contentType", [&] { a.PushString("application/x-www-form-urlencoded"); });

    // Broadcasters.
    s.Set("AsBroadcaster.addListener", [&] { a.DefineFunction("", {"listener"}, AddListenerBody()); });
    s.Set("AsBroadcaster.removeListener", [&] { a.DefineFunction("", {"listener"}, RemoveListenerBody()); });
    s.Set("AsBroadcaster.initialize", [&] { a.DefineFunction("", {"obj"}, InitializeBody()); });
    // Runs AsBroadcaster.initialize(object) for each entry. It must come after the three
    // assignments above, because initialize copies addListener and removeListener from
    // AsBroadcaster at the moment it is called.
    for (const char* b : kBroadcasters) {
        s.Get(b);
        a.PushInt(1);
        s.Get("AsBroadcaster");
        a.PushString("initialize").Op("callMethod").Op("pop");
    }

    // Part of this code runs at once instead of just defining methods, and it uses earlier
    // results: the camera and microphone names go through addProperty from the Object.prototype
    // list, and the error classes are set up with split from the String.prototype list.
    WriteScriptMembers(a);

    for (const PropFlags& f : kPropFlags) {
        s.Call("ASSetPropFlags", 3, [&] {
            // The call is ASSetPropFlags(object, names, bits), so the bits go first and the object
            // last. An entry without names passes null in their place.
            a.PushInt(f.bits);
            if (*f.names == 0) {
                a.Push({PushItem::Null()});
            } else {
                a.PushString(f.names);
            }
            s.Get(f.object);
        });
    }
}

}  // namespace

// Takes no input: what goes into the movie is fixed by the tables and the script writers, so a
// changed entry takes effect once the movie is built again.
std::vector<uint8_t> BuildClassDefinitionMovie() {
    Script s;
    WriteScript(s);
    MovieBuilder movie;
    movie.SetVersion(8);
    movie.AddTag(69, TagWriter().U32(0));
    movie.AddTag(9, TagWriter().Rgb(255, 255, 255));
    // The action block is added before ShowFrame so that it belongs to the movie's one frame and
    // runs with it.
    movie.AddTag(12, s.a.Build());
    movie.ShowFrame();
    return movie.BuildUncompressed();
}

}  // namespace tvx::builder
