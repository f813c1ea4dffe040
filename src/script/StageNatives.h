// Native classes 666 (Stage), 1999 (Accessibility) and 2198 (RemoteLSOUsage.getURLPageSupport).
#pragma once

#include "script/NativeCall.h"

namespace tvx {

void NativeStage(NativeCall* call);
void NativeAccessibility(NativeCall* call);
void NativeRemoteLsoUsage(NativeCall* call);

}  // namespace tvx
