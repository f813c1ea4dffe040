// The loader of the table: the names stay the library's own here.
#define TVX_CRYPTO_LOADER
#include "sys/CryptoFunctions.h"

namespace tvx {

CryptoFunctions cryptoFunctions;

bool OpenCrypto() {
    static const char* const names[] = {"libcrypto.so.3"};
    static SharedLibrary library("signed packages", names, 1);
    return library.Open([](SharedLibrary& lib) {
#define TVX_BIND_CRYPTO(name) lib.Bind(#name, &cryptoFunctions.name);
        TVX_CRYPTO_FUNCTIONS(TVX_BIND_CRYPTO)
#undef TVX_BIND_CRYPTO
    });
}

}  // namespace tvx
