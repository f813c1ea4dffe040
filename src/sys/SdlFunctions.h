// SDL, opened when the window system or a sound device first starts: `--summary`, the package check and
// the desktop-file install never show a window or play a sound, and SDL brings the display's and the sound
// server's libraries (X11, Wayland, ALSA, PulseAudio and theirs) with it, most of what the loader would map
// at every start. The files of this layer that call SDL include this header in place of SDL's own; see
// sys/SharedLibrary.h for how the names are redirected.
#pragma once
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include "sys/SharedLibrary.h"

// The one list behind the table: it expands to the struct's fields here and to the Bind calls in
// OpenSdl, so a field and its binding cannot drift apart. Binding goes by name, so the order is
// free. One name the library lacks makes all of it unusable, so an added entry can also raise the
// oldest SDL that will do. A new function needs an entry here and an #undef/#define pair below; a
// pair without an entry fails to compile where it is used.
#define TVX_SDL_FUNCTIONS(X) \
    X(SDL_AddEventWatch) X(SDL_CaptureMouse) X(SDL_CloseAudioDevice) X(SDL_CreateColorCursor) X(SDL_CreateRGBSurfaceWithFormat) \
    X(SDL_CreateRenderer) X(SDL_CreateSystemCursor) X(SDL_CreateTexture) X(SDL_CreateWindow) X(SDL_DelEventWatch) X(SDL_DestroyRenderer) \
    X(SDL_DestroyTexture) X(SDL_DestroyWindow) X(SDL_EventState) X(SDL_FlushEvents) X(SDL_FreeCursor) X(SDL_FreeSurface) \
    X(SDL_GetAudioDeviceName) X(SDL_GetClipboardText) X(SDL_GetPrimarySelectionText) X(SDL_GetCurrentAudioDriver) X(SDL_GetCurrentVideoDriver) \
    X(SDL_GetDesktopDisplayMode) X(SDL_GetDisplayBounds) X(SDL_GetDisplayUsableBounds) X(SDL_GetError) \
    X(SDL_GetGlobalMouseState) X(SDL_GetModState) X(SDL_GetMouseFocus) X(SDL_GetMouseState) \
    X(SDL_GetNumAudioDevices) X(SDL_GetRendererInfo) X(SDL_GetVideoDriver) X(SDL_GetWindowDisplayIndex) \
    X(SDL_GetWindowFlags) \
    X(SDL_GetWindowBordersSize) X(SDL_GetWindowID) X(SDL_GetWindowPosition) X(SDL_GetWindowSize) X(SDL_GetWindowTitle) X(SDL_GetWindowWMInfo) \
    X(SDL_HasClipboardText) X(SDL_HasPrimarySelectionText) X(SDL_HasEvent) X(SDL_HideWindow) X(SDL_Init) X(SDL_InitSubSystem) X(SDL_IsTextInputActive) \
    X(SDL_LockSurface) X(SDL_LockTexture) X(SDL_OpenAudioDevice) X(SDL_PauseAudioDevice) X(SDL_PeepEvents) X(SDL_PumpEvents) \
    X(SDL_PushEvent) X(SDL_Quit) X(SDL_QuitSubSystem) X(SDL_RegisterEvents) X(SDL_RenderCopy) X(SDL_RenderPresent) \
    X(SDL_SetClipboardText) X(SDL_SetPrimarySelectionText) X(SDL_SetCursor) X(SDL_SetHint) X(SDL_SetTextInputRect) X(SDL_SetWindowBordered) \
    X(SDL_SetWindowFullscreen) X(SDL_SetWindowInputFocus) X(SDL_SetWindowMinimumSize) X(SDL_SetWindowPosition) X(SDL_SetWindowSize) \
    X(SDL_SetWindowTitle) X(SDL_ShowCursor) X(SDL_ShowSimpleMessageBox) X(SDL_ShowWindow) X(SDL_StartTextInput) \
    X(SDL_StopTextInput) X(SDL_TLSCleanup) X(SDL_UnlockSurface) X(SDL_UnlockTexture) X(SDL_WaitEvent) \
    X(SDL_WaitEventTimeout) X(SDL_WasInit) X(SDL_free)

namespace tvx {

// Has to stand before the redirects: SDL_Init becomes the field "decltype(&::SDL_Init) SDL_Init;",
// which needs the name to still mean SDL's own function.
struct SdlFunctions {
    TVX_SDL_FUNCTIONS(TVX_LIBRARY_FIELD)
};
// One table for the whole program, all null until OpenSdl binds it. Test OpenSdl's result rather
// than a field: when binding fails, the fields found before that stay set although the library has
// been closed.
extern SdlFunctions sdlFunctions;

// True once SDL is open and bound (any thread); `why`, when given, is set to the reason it is not ("" when
// it is). Nothing is written here: the window system says it in its own error (WindowSystemError), the
// one line the program prints before it ends, and the other callers fail as they do without a device.
bool OpenSdl(const char** why = nullptr);

}  // namespace tvx

#ifndef TVX_SDL_LOADER
#undef SDL_AddEventWatch
// Each pair drops any macro the name already had and sends the name to the table's pointer, so
// SDL_Init(flags) becomes (::tvx::sdlFunctions.SDL_Init)(flags). The field name inside is not
// expanded again, because a macro is not replaced within its own expansion. After this, a
// qualified ::SDL_Init no longer compiles, and an SDL header included for the first time would
// have its declarations rewritten.
#define SDL_AddEventWatch (::tvx::sdlFunctions.SDL_AddEventWatch)
#undef SDL_CaptureMouse
#define SDL_CaptureMouse (::tvx::sdlFunctions.SDL_CaptureMouse)
#undef SDL_CloseAudioDevice
#define SDL_CloseAudioDevice (::tvx::sdlFunctions.SDL_CloseAudioDevice)
#undef SDL_CreateColorCursor
#define SDL_CreateColorCursor (::tvx::sdlFunctions.SDL_CreateColorCursor)
#undef SDL_CreateRGBSurfaceWithFormat
#define SDL_CreateRGBSurfaceWithFormat (::tvx::sdlFunctions.SDL_CreateRGBSurfaceWithFormat)
#undef SDL_CreateRenderer
#define SDL_CreateRenderer (::tvx::sdlFunctions.SDL_CreateRenderer)
#undef SDL_CreateSystemCursor
#define SDL_CreateSystemCursor (::tvx::sdlFunctions.SDL_CreateSystemCursor)
#undef SDL_CreateTexture
#define SDL_CreateTexture (::tvx::sdlFunctions.SDL_CreateTexture)
#undef SDL_CreateWindow
#define SDL_CreateWindow (::tvx::sdlFunctions.SDL_CreateWindow)
#undef SDL_DestroyRenderer
#define SDL_DestroyRenderer (::tvx::sdlFunctions.SDL_DestroyRenderer)
#undef SDL_DestroyTexture
#define SDL_DestroyTexture (::tvx::sdlFunctions.SDL_DestroyTexture)
#undef SDL_DelEventWatch
#define SDL_DelEventWatch (::tvx::sdlFunctions.SDL_DelEventWatch)
#undef SDL_DestroyWindow
// With the redirect, &SDL_DestroyWindow is the address of the table's slot, not of the function.
// Where a callback or deleter is wanted, pass the plain name, after OpenSdl has succeeded.
#define SDL_DestroyWindow (::tvx::sdlFunctions.SDL_DestroyWindow)
#undef SDL_EventState
// SDL's SDL_GetEventState macro expands to this name, so it goes through the table as well.
#define SDL_EventState (::tvx::sdlFunctions.SDL_EventState)
#undef SDL_FlushEvents
#define SDL_FlushEvents (::tvx::sdlFunctions.SDL_FlushEvents)
#undef SDL_FreeCursor
#define SDL_FreeCursor (::tvx::sdlFunctions.SDL_FreeCursor)
#undef SDL_FreeSurface
#define SDL_FreeSurface (::tvx::sdlFunctions.SDL_FreeSurface)
#undef SDL_GetAudioDeviceName
#define SDL_GetAudioDeviceName (::tvx::sdlFunctions.SDL_GetAudioDeviceName)
#undef SDL_GetClipboardText
// The caller owns the returned text and releases it with SDL_free; the primary selection's text
// follows the same rule.
#define SDL_GetClipboardText (::tvx::sdlFunctions.SDL_GetClipboardText)
#undef SDL_GetPrimarySelectionText
#define SDL_GetPrimarySelectionText (::tvx::sdlFunctions.SDL_GetPrimarySelectionText)
#undef SDL_GetCurrentAudioDriver
#define SDL_GetCurrentAudioDriver (::tvx::sdlFunctions.SDL_GetCurrentAudioDriver)
#undef SDL_GetCurrentVideoDriver
#define SDL_GetCurrentVideoDriver (::tvx::sdlFunctions.SDL_GetCurrentVideoDriver)
#undef SDL_GetDesktopDisplayMode
#define SDL_GetDesktopDisplayMode (::tvx::sdlFunctions.SDL_GetDesktopDisplayMode)
#undef SDL_GetDisplayBounds
#define SDL_GetDisplayBounds (::tvx::sdlFunctions.SDL_GetDisplayBounds)
#undef SDL_GetDisplayUsableBounds
#define SDL_GetDisplayUsableBounds (::tvx::sdlFunctions.SDL_GetDisplayUsableBounds)
#undef SDL_GetError
// Not a way to learn why OpenSdl failed, since this pointer comes from the same table; the reason
// arrives through OpenSdl's why argument.
#define SDL_GetError (::tvx::sdlFunctions.SDL_GetError)
#undef SDL_GetGlobalMouseState
#define SDL_GetGlobalMouseState (::tvx::sdlFunctions.SDL_GetGlobalMouseState)
#undef SDL_GetModState
#define SDL_GetModState (::tvx::sdlFunctions.SDL_GetModState)
#undef SDL_GetMouseFocus
#define SDL_GetMouseFocus (::tvx::sdlFunctions.SDL_GetMouseFocus)
#undef SDL_GetMouseState
#define SDL_GetMouseState (::tvx::sdlFunctions.SDL_GetMouseState)
#undef SDL_GetNumAudioDevices
#define SDL_GetNumAudioDevices (::tvx::sdlFunctions.SDL_GetNumAudioDevices)
#undef SDL_GetRendererInfo
#define SDL_GetRendererInfo (::tvx::sdlFunctions.SDL_GetRendererInfo)
#undef SDL_GetVideoDriver
#define SDL_GetVideoDriver (::tvx::sdlFunctions.SDL_GetVideoDriver)
#undef SDL_GetWindowDisplayIndex
#define SDL_GetWindowDisplayIndex (::tvx::sdlFunctions.SDL_GetWindowDisplayIndex)
#undef SDL_GetWindowFlags
#define SDL_GetWindowFlags (::tvx::sdlFunctions.SDL_GetWindowFlags)
#undef SDL_GetWindowID
#define SDL_GetWindowID (::tvx::sdlFunctions.SDL_GetWindowID)
#undef SDL_GetWindowPosition
#define SDL_GetWindowPosition (::tvx::sdlFunctions.SDL_GetWindowPosition)
#undef SDL_GetWindowSize
#define SDL_GetWindowSize (::tvx::sdlFunctions.SDL_GetWindowSize)
#undef SDL_GetWindowBordersSize
#define SDL_GetWindowBordersSize (::tvx::sdlFunctions.SDL_GetWindowBordersSize)
#undef SDL_GetWindowTitle
#define SDL_GetWindowTitle (::tvx::sdlFunctions.SDL_GetWindowTitle)
#undef SDL_GetWindowWMInfo
// The caller fills in the info's version field, usually with SDL_VERSION, before the call; SDL
// uses it to check the structure's layout.
#define SDL_GetWindowWMInfo (::tvx::sdlFunctions.SDL_GetWindowWMInfo)
#undef SDL_HasClipboardText
#define SDL_HasClipboardText (::tvx::sdlFunctions.SDL_HasClipboardText)
#undef SDL_HasPrimarySelectionText
#define SDL_HasPrimarySelectionText (::tvx::sdlFunctions.SDL_HasPrimarySelectionText)
#undef SDL_HasEvent
#define SDL_HasEvent (::tvx::sdlFunctions.SDL_HasEvent)
#undef SDL_HideWindow
#define SDL_HideWindow (::tvx::sdlFunctions.SDL_HideWindow)
#undef SDL_Init
// OpenSdl only loads and binds the library; starting its subsystems is still the caller's step,
// and it comes second.
#define SDL_Init (::tvx::sdlFunctions.SDL_Init)
#undef SDL_InitSubSystem
#define SDL_InitSubSystem (::tvx::sdlFunctions.SDL_InitSubSystem)
#undef SDL_IsTextInputActive
#define SDL_IsTextInputActive (::tvx::sdlFunctions.SDL_IsTextInputActive)
#undef SDL_LockSurface
#define SDL_LockSurface (::tvx::sdlFunctions.SDL_LockSurface)
#undef SDL_LockTexture
#define SDL_LockTexture (::tvx::sdlFunctions.SDL_LockTexture)
#undef SDL_OpenAudioDevice
// Returns 0 on failure. A device that opens starts paused, so nothing plays until
// SDL_PauseAudioDevice is called with 0.
#define SDL_OpenAudioDevice (::tvx::sdlFunctions.SDL_OpenAudioDevice)
#undef SDL_PauseAudioDevice
#define SDL_PauseAudioDevice (::tvx::sdlFunctions.SDL_PauseAudioDevice)
#undef SDL_PeepEvents
// SDL's SDL_QuitRequested macro is built from this and SDL_PumpEvents, so both have to be in the
// table for it to work here.
#define SDL_PeepEvents (::tvx::sdlFunctions.SDL_PeepEvents)
#undef SDL_PumpEvents
#define SDL_PumpEvents (::tvx::sdlFunctions.SDL_PumpEvents)
#undef SDL_PushEvent
#define SDL_PushEvent (::tvx::sdlFunctions.SDL_PushEvent)
#undef SDL_Quit
// Shuts SDL down but leaves the library open and the table bound, so SDL_Init may be called again
// without another bind.
#define SDL_Quit (::tvx::sdlFunctions.SDL_Quit)
#undef SDL_QuitSubSystem
#define SDL_QuitSubSystem (::tvx::sdlFunctions.SDL_QuitSubSystem)
#undef SDL_RegisterEvents
// Returns (Uint32)-1 when too few user event numbers remain; check for it before using the result
// as an event type.
#define SDL_RegisterEvents (::tvx::sdlFunctions.SDL_RegisterEvents)
#undef SDL_RenderCopy
#define SDL_RenderCopy (::tvx::sdlFunctions.SDL_RenderCopy)
#undef SDL_RenderPresent
#define SDL_RenderPresent (::tvx::sdlFunctions.SDL_RenderPresent)
#undef SDL_SetClipboardText
#define SDL_SetClipboardText (::tvx::sdlFunctions.SDL_SetClipboardText)
#undef SDL_SetPrimarySelectionText
#define SDL_SetPrimarySelectionText (::tvx::sdlFunctions.SDL_SetPrimarySelectionText)
#undef SDL_SetCursor
#define SDL_SetCursor (::tvx::sdlFunctions.SDL_SetCursor)
#undef SDL_SetHint
// Hints read during initialisation have to be set between OpenSdl and SDL_Init.
#define SDL_SetHint (::tvx::sdlFunctions.SDL_SetHint)
#undef SDL_SetTextInputRect
#define SDL_SetTextInputRect (::tvx::sdlFunctions.SDL_SetTextInputRect)
#undef SDL_SetWindowBordered
#define SDL_SetWindowBordered (::tvx::sdlFunctions.SDL_SetWindowBordered)
#undef SDL_SetWindowFullscreen
#define SDL_SetWindowFullscreen (::tvx::sdlFunctions.SDL_SetWindowFullscreen)
#undef SDL_SetWindowInputFocus
#define SDL_SetWindowInputFocus (::tvx::sdlFunctions.SDL_SetWindowInputFocus)
#undef SDL_SetWindowPosition
#define SDL_SetWindowPosition (::tvx::sdlFunctions.SDL_SetWindowPosition)
#undef SDL_SetWindowMinimumSize
#define SDL_SetWindowMinimumSize (::tvx::sdlFunctions.SDL_SetWindowMinimumSize)
#undef SDL_SetWindowSize
#define SDL_SetWindowSize (::tvx::sdlFunctions.SDL_SetWindowSize)
#undef SDL_SetWindowTitle
#define SDL_SetWindowTitle (::tvx::sdlFunctions.SDL_SetWindowTitle)
#undef SDL_ShowCursor
#define SDL_ShowCursor (::tvx::sdlFunctions.SDL_ShowCursor)
#undef SDL_ShowSimpleMessageBox
// SDL allows this before SDL_Init, but here it still needs OpenSdl to have succeeded.
#define SDL_ShowSimpleMessageBox (::tvx::sdlFunctions.SDL_ShowSimpleMessageBox)
#undef SDL_ShowWindow
#define SDL_ShowWindow (::tvx::sdlFunctions.SDL_ShowWindow)
#undef SDL_StartTextInput
#define SDL_StartTextInput (::tvx::sdlFunctions.SDL_StartTextInput)
#undef SDL_StopTextInput
#define SDL_StopTextInput (::tvx::sdlFunctions.SDL_StopTextInput)
#undef SDL_TLSCleanup
// Meant for threads SDL did not create; its own threads clean up their thread-local storage as
// they end.
#define SDL_TLSCleanup (::tvx::sdlFunctions.SDL_TLSCleanup)
#undef SDL_UnlockSurface
#define SDL_UnlockSurface (::tvx::sdlFunctions.SDL_UnlockSurface)
#undef SDL_UnlockTexture
// The pixel pointer from SDL_LockTexture must not be used after this, and the changes reach the
// texture only once it is unlocked.
#define SDL_UnlockTexture (::tvx::sdlFunctions.SDL_UnlockTexture)
#undef SDL_WaitEvent
#define SDL_WaitEvent (::tvx::sdlFunctions.SDL_WaitEvent)
#undef SDL_WaitEventTimeout
#define SDL_WaitEventTimeout (::tvx::sdlFunctions.SDL_WaitEventTimeout)
#undef SDL_WasInit
// Answers for subsystems, not for the library: before OpenSdl succeeds there is no function behind
// it to ask.
#define SDL_WasInit (::tvx::sdlFunctions.SDL_WasInit)
#undef SDL_free
// Memory SDL hands out goes back through this pointer, so that the same library's allocator
// releases it.
#define SDL_free (::tvx::sdlFunctions.SDL_free)
#endif
