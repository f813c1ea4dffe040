// The player's security state. Least form until the sandbox is built: one context per sandbox type, chosen
// from the URL's scheme and the requested local type.
#pragma once
#include <initializer_list>

#include "net/SecurityContext.h"

namespace tvx {

class ParsedUrl;

class SecurityManager {
public:
    // The context of a movie: remote for network URLs; for local files the requested type
    // (1 localWithFile, 2 localWithNetwork).
    SecurityContext* ContextForUrlAndType(const ParsedUrl& url, int version, int requestedType);
    // The context of images, sounds and unrecognised data.
    SecurityContext* ContextForUrlAndVersion(const ParsedUrl& url, int version);
    // The context of data loads (text, variables, sound data): the URL's, or the user's settings.
    SecurityContext* ContextForUrlOrSettings(const ParsedUrl& url);
    // The global objects of the domains that have one, in a fixed order; their number (at most max).
    int GlobalObjects(ScriptObject** out, int max) const {
        int n = 0;
        for (const SecurityContext* c : {&remote_, &localWithFile_, &localWithNetwork_}) {
            if (c->GlobalObject() && n < max) out[n++] = c->GlobalObject();
        }
        return n;
    }

private:
    SecurityContext remote_{SecurityContext::kRemote};
    SecurityContext localWithFile_{SecurityContext::kLocalWithFile};
    SecurityContext localWithNetwork_{SecurityContext::kLocalWithNetwork};
};

}  // namespace tvx
