// System.Product: what a movie may learn about the maker's add-on products, and nothing it may change.
//
// Products are programs of another system, so here the class is verify-only: a movie can ask whether a
// product is installed or running and start an installed one, but `download` always answers false and
// queues no question, so no request for a product ever leaves the machine and nothing is written. The
// download address is still built (administrators check it, and the panel would show it).
//
// Names follow one rule everywhere: 1 to 31 ASCII letters or digits, then lower case. A product lives in
// the shared-object root, under the maker's web host: <root>/www.brambletun.com/bin/<name>/<name>. A
// running product holds the named lock "BrambletunMutexRerov<name>" the way LocalConnection's players hold
// theirs, so probing it never needs the product's cooperation beyond taking that lock.
#pragma once
#include <string>

#include "core/CharBuffer.h"

namespace tvx {

class CorePlayer;

// 1 to 31 characters, each an ASCII letter or digit.
bool IsValidProductName(const char* name);
// Where the product of a valid, lower-cased name is installed; false when the shared-object root is
// unavailable.
bool ProductExecutablePath(const char* name, std::string* out);
bool IsProductRunning(const char* name);
// Starts the installed product (a regular executable file, no shell, no arguments, its own folder as the
// working folder); false when there is none or it cannot start.
bool LaunchProduct(const char* name, CorePlayer* player);
// Programs here carry no version resources: the text is always empty.
void GetProductVersion(CharBuffer* out, const char* name, CorePlayer* player);

class ProductDownloader {
public:
    // The name is lower-cased; the caller has checked it against the rule.
    ProductDownloader(CorePlayer* player, const char* name, const char* parameter = nullptr);

    // The address a download of the product would ask for: the administrator's base when it is https
    // and on the maker's domain, else the maker's own; then the product, "signed=true" and the
    // player's capabilities string.
    void BuildUrl(CharBuffer* out) const;

    CorePlayer* player;
    CharBuffer name;
    CharBuffer parameter;
};

}  // namespace tvx
