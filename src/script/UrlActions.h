// The getURL actions and the URL tests they share with the MovieClipLoader natives.
#pragma once
#include <cstdint>

#include "script/ScriptOperators.h"

namespace tvx {

// Actions 0x83 (URL and target in the record) and 0x9A (flags in the record, target and URL on the stack).
void ActionGetUrl(ActionContext& c, uint8_t code);
// After leading control characters and spaces, the scheme mailto (any case) and ':'.
bool IsMailtoUrl(const char* url);
// A URL with "://" and no '/' after it.
bool IsHostOnlyUrl(const char* url);
// Cuts the URL before its first '?', then before its first '#'; false when it begins with '?' or, after
// the first cut, with '#'.
bool StripUrlQueryAndFragment(char* url);

}  // namespace tvx
