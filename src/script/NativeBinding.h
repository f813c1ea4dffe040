// Native function objects and the table of native classes: which dispatcher serves a native class id,
// and the binding functions through which the class-definition movie names (id, index) pairs.
#pragma once
#include <cstdint>

#include "script/NativeCall.h"

namespace tvx {

class BitmapData;

struct NativeClassEntry {
    uint32_t id;
    NativeDispatcher dispatcher;
};

// The dispatcher of a native class id; the harmless one for ids the table does not hold.
NativeDispatcher FindNativeDispatcher(uint32_t id);
// The whole table (for tests and tools that walk it).
const NativeClassEntry* NativeClassTable(int* count);

// Classes whose subsystem does not exist yet are bound here: calls complete and leave undefined.
void NativeUndefined(NativeCall* call);

// ASnative (index 0) and ASconstructor (index 1).
void NativeBindingFunctions(NativeCall* call);
// Class 4: ASSetNative (0), ASSetNativeAccessor (1).
void NativeSetNative(NativeCall* call);
// Class 1: ASSetPropFlags.
void NativeSetPropFlags(NativeCall* call);
// Class 2: whether the running frame was entered as a constructor.
void NativeConstructorTest(NativeCall* call);
// Class 3: value conversions by index.
void NativeConversions(NativeCall* call);
// Class 102: ASCII case conversion of this.
void NativeAsciiCase(NativeCall* call);
// Classes 106 and 107: Number and Boolean.
void NativeNumber(NativeCall* call);
void NativeBoolean(NativeCall* call);
// Class 103: Date (DateNatives.cpp); 105: Button (ButtonNatives.cpp); 111: PrintJob (PrintJobNatives.cpp).
void NativeDate(NativeCall* call);
void NativeButton(NativeCall* call);
void NativePrintJob(NativeCall* call);
// Class 101: Object, Function and the broadcaster's broadcastMessage.
void NativeObject(NativeCall* call);
// Class 700: Color's setRGB, setTransform, getRGB, getTransform (ColorNatives.cpp).
void NativeColor(NativeCall* call);
// Class 900: MovieClip.prototype's native methods (MovieClipNatives.cpp).
void NativeMovieClip(NativeCall* call);
void NativeMovieClipLoader(NativeCall* call);
// Class 11: fills System.capabilities (player/Capabilities.cpp).
void NativeCapabilities(NativeCall* call);
// Class 253: XMLNode and XML methods and the LoadVars mark; the property handlers of both classes
// (XmlNatives.cpp).
void NativeXml(NativeCall* call);
void NativeXmlNodeProperty(NativeCall* call);
void NativeXmlProperty(NativeCall* call);
// Class 300: the 8-bit XML tokenizer's tokens as records (XmlTokenRecords.cpp).
void DispatchXmlTokenRecords(NativeCall* call);
// Class 301: load, send, sendAndLoad and decode of LoadVars and XML (LoadAndSendNatives.cpp).
void DispatchLoadAndSend(NativeCall* call);
// Class 400: XMLSocket's connect (0), send (1), close (2) (net/XmlSocket.cpp).
void NativeXmlSocket(NativeCall* call);
// Class 2341: open (5), close (1) and send (19) of connections to local TCP services.
void NativeLocalTcp(NativeCall* call);
// SharedObject's local side; System.showSettings and exactSettings.
void NativeSharedObject(NativeCall* call);
// Class 12: System.security (net/SystemSecurityNatives.cpp).
void NativeSystemSecurity(NativeCall* call);
void NativeLocalConnection(NativeCall* call);
// Classes 2204 and 2205: FileReference and FileReferenceList (net/FileReference.cpp).
void NativeFileReference(NativeCall* call);
void NativeFileReferenceList(NativeCall* call);
void NativeSystemSettings(NativeCall* call);
// Class 2201: System.Product (host/ProductUpdater.cpp).
void NativeProduct(NativeCall* call);

// Class 1100: tavro.display.BitmapData (BitmapDataNatives.cpp).
void NativeBitmapData(NativeCall* call);
// The call's result becomes a new object of the BitmapData class holding the bitmap; the caller's reference
// passes to it (released when no object can be made).
void MakeBitmapDataObject(NativeCall* call, BitmapData* bitmap);
// Classes 1101-1103 and 1107-1112: the filter classes and BitmapFilter's clone (FilterNatives.cpp).
void NativeDropShadowFilter(NativeCall* call);
void NativeBlurFilter(NativeCall* call);
void NativeGlowFilter(NativeCall* call);
void NativeBevelFilter(NativeCall* call);
void NativeGradientFilter(NativeCall* call);
void NativeConvolutionFilter(NativeCall* call);
void NativeColorMatrixFilter(NativeCall* call);
void NativeDisplacementMapFilter(NativeCall* call);
void NativeBitmapFilter(NativeCall* call);

// Class 252: Array and Array.prototype (ArrayNatives.cpp).
void NativeArray(NativeCall* call);
// Class 251: String, String.prototype and String.fromCharCode (StringNatives.cpp).
void NativeString(NativeCall* call);
// Class 100: escape, unescape, parseInt, parseFloat, trace; class 200: Math, isNaN, isFinite; class 9:
// updateAfterEvent (GlobalFunctions.cpp).
void NativeGlobalFunctions(NativeCall* call);
void NativeMath(NativeCall* call);
// Math's method of the index on its numbers x and y (argc: the arguments the call gave), as NativeMath
// gives it; false for the methods that are no function of numbers to a number (random, isNaN, isFinite).
bool MathNumber(int32_t index, int32_t argc, double x, double y, double* out);
// Math.random's number: the host's generator (a fallback of its own without a host), one draw.
double MathRandom(CorePlayer* player);
void NativeUpdateAfterEvent(NativeCall* call);
// Key (800), Mouse (5), Selection (600), System.IME (13), System.setClipboard (1066).
void NativeKey(NativeCall* call);
void NativeMouse(NativeCall* call);
void NativeSelection(NativeCall* call);
void NativeIme(NativeCall* call);
void NativeSetClipboard(NativeCall* call);
// Class 104: TextField, its prototype's methods, getFontList and createTextField; class 110: TextFormat
// (TextFieldNatives.cpp, TextFormatNatives.cpp).
void NativeTextField(NativeCall* call);
void NativeTextFormat(NativeCall* call);
// Class 250: setInterval (0), clearInterval and clearTimeout (1), setTimeout (2).
void DispatchIntervalFunctions(NativeCall* call);

// The clamp Array.prototype.slice and String.prototype.slice share: negative bounds count from the
// end and stop at 0, bounds above the length become the length, and an end below the start becomes it.
void ClampSliceRange(int32_t length, int32_t* start, int32_t* end);

// Name-list version digits: 6, 7, 8 give the visibility attributes; 0 when the name has none.
uint32_t VersionDigitAttribute(char c);

}  // namespace tvx
