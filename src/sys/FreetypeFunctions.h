// FreeType, opened when a device font is first asked for: a movie whose text is all embedded never needs
// it, nor does `--summary`, and FreeType brings libpng and Brotli with it. See sys/SharedLibrary.h for how
// the names are redirected.
#pragma once
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_OUTLINE_H

#include "sys/SharedLibrary.h"

#define TVX_FREETYPE_FUNCTIONS(X) \
    X(FT_Done_Face) X(FT_Get_Char_Index) X(FT_Get_Sfnt_Table) X(FT_Init_FreeType) X(FT_Load_Char) X(FT_MulFix) \
    X(FT_New_Face) X(FT_Outline_Decompose) X(FT_Set_Pixel_Sizes)

namespace tvx {

struct FreetypeFunctions {
    TVX_FREETYPE_FUNCTIONS(TVX_LIBRARY_FIELD)
};
extern FreetypeFunctions freetypeFunctions;

// True once FreeType is open and bound (any thread); false, the reason written once to standard error,
// when it is missing: device text then draws nothing, as with no font installed.
bool OpenFreetype();

}  // namespace tvx

#ifndef TVX_FREETYPE_LOADER
#undef FT_Done_Face
#define FT_Done_Face (::tvx::freetypeFunctions.FT_Done_Face)
#undef FT_Get_Char_Index
#define FT_Get_Char_Index (::tvx::freetypeFunctions.FT_Get_Char_Index)
#undef FT_Get_Sfnt_Table
#define FT_Get_Sfnt_Table (::tvx::freetypeFunctions.FT_Get_Sfnt_Table)
#undef FT_Init_FreeType
#define FT_Init_FreeType (::tvx::freetypeFunctions.FT_Init_FreeType)
#undef FT_Load_Char
#define FT_Load_Char (::tvx::freetypeFunctions.FT_Load_Char)
#undef FT_MulFix
#define FT_MulFix (::tvx::freetypeFunctions.FT_MulFix)
#undef FT_New_Face
#define FT_New_Face (::tvx::freetypeFunctions.FT_New_Face)
#undef FT_Outline_Decompose
#define FT_Outline_Decompose (::tvx::freetypeFunctions.FT_Outline_Decompose)
#undef FT_Set_Pixel_Sizes
#define FT_Set_Pixel_Sizes (::tvx::freetypeFunctions.FT_Set_Pixel_Sizes)
#endif
