// fontconfig, opened with FreeType when a device font is first asked for (and by a print job naming its
// fonts): it parses the system's whole font configuration as it starts, which a run without device text
// should not pay for. See sys/SharedLibrary.h for how the names are redirected.
#pragma once
#include <fontconfig/fontconfig.h>

#include "sys/SharedLibrary.h"

#define TVX_FONTCONFIG_FUNCTIONS(X) \
    X(FcCharSetHasChar) X(FcConfigBuildFonts) X(FcConfigCreate) X(FcConfigDestroy) X(FcConfigParseAndLoad) \
    X(FcConfigSubstitute) X(FcDefaultSubstitute) X(FcFini) X(FcFontList) X(FcFontMatch) X(FcFontSetDestroy) \
    X(FcFontSort) X(FcInit) X(FcNameParse) X(FcObjectSetBuild) X(FcObjectSetDestroy) X(FcPatternAddBool) \
    X(FcPatternAddInteger) X(FcPatternAddString) X(FcPatternCreate) X(FcPatternDestroy) X(FcPatternGetBool) \
    X(FcPatternGetCharSet) X(FcPatternGetInteger) X(FcPatternGetString)

namespace tvx {

struct FontconfigFunctions {
    TVX_FONTCONFIG_FUNCTIONS(TVX_LIBRARY_FIELD)
};
extern FontconfigFunctions fontconfigFunctions;

// True once fontconfig is open and bound (any thread); false, the reason written once to standard error,
// when it is missing: no device font is found then.
bool OpenFontconfig();

}  // namespace tvx

#ifndef TVX_FONTCONFIG_LOADER
#undef FcCharSetHasChar
#define FcCharSetHasChar (::tvx::fontconfigFunctions.FcCharSetHasChar)
#undef FcConfigBuildFonts
#define FcConfigBuildFonts (::tvx::fontconfigFunctions.FcConfigBuildFonts)
#undef FcConfigCreate
#define FcConfigCreate (::tvx::fontconfigFunctions.FcConfigCreate)
#undef FcConfigDestroy
#define FcConfigDestroy (::tvx::fontconfigFunctions.FcConfigDestroy)
#undef FcConfigParseAndLoad
#define FcConfigParseAndLoad (::tvx::fontconfigFunctions.FcConfigParseAndLoad)
#undef FcConfigSubstitute
#define FcConfigSubstitute (::tvx::fontconfigFunctions.FcConfigSubstitute)
#undef FcDefaultSubstitute
#define FcDefaultSubstitute (::tvx::fontconfigFunctions.FcDefaultSubstitute)
#undef FcFini
#define FcFini (::tvx::fontconfigFunctions.FcFini)
#undef FcFontList
#define FcFontList (::tvx::fontconfigFunctions.FcFontList)
#undef FcFontMatch
#define FcFontMatch (::tvx::fontconfigFunctions.FcFontMatch)
#undef FcFontSetDestroy
#define FcFontSetDestroy (::tvx::fontconfigFunctions.FcFontSetDestroy)
#undef FcFontSort
#define FcFontSort (::tvx::fontconfigFunctions.FcFontSort)
#undef FcInit
#define FcInit (::tvx::fontconfigFunctions.FcInit)
#undef FcNameParse
#define FcNameParse (::tvx::fontconfigFunctions.FcNameParse)
#undef FcObjectSetBuild
#define FcObjectSetBuild (::tvx::fontconfigFunctions.FcObjectSetBuild)
#undef FcObjectSetDestroy
#define FcObjectSetDestroy (::tvx::fontconfigFunctions.FcObjectSetDestroy)
#undef FcPatternAddBool
#define FcPatternAddBool (::tvx::fontconfigFunctions.FcPatternAddBool)
#undef FcPatternAddInteger
#define FcPatternAddInteger (::tvx::fontconfigFunctions.FcPatternAddInteger)
#undef FcPatternAddString
#define FcPatternAddString (::tvx::fontconfigFunctions.FcPatternAddString)
#undef FcPatternCreate
#define FcPatternCreate (::tvx::fontconfigFunctions.FcPatternCreate)
#undef FcPatternDestroy
#define FcPatternDestroy (::tvx::fontconfigFunctions.FcPatternDestroy)
#undef FcPatternGetBool
#define FcPatternGetBool (::tvx::fontconfigFunctions.FcPatternGetBool)
#undef FcPatternGetCharSet
#define FcPatternGetCharSet (::tvx::fontconfigFunctions.FcPatternGetCharSet)
#undef FcPatternGetInteger
#define FcPatternGetInteger (::tvx::fontconfigFunctions.FcPatternGetInteger)
#undef FcPatternGetString
#define FcPatternGetString (::tvx::fontconfigFunctions.FcPatternGetString)
#endif
