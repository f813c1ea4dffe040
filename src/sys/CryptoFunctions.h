// OpenSSL's libcrypto, opened at the first check of a signed product package: only an administrator's
// install of a product ever asks for one. See sys/SharedLibrary.h for how the names are redirected.
#pragma once
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "sys/SharedLibrary.h"

// One list makes both the table's fields and OpenCrypto's bindings, so the two cannot drift apart.
// The redirects at the end of this header are separate: a function added here needs one there too,
// or its calls go to the library's symbol by name instead of through the table.
#define TVX_CRYPTO_FUNCTIONS(X) \
    X(BIO_ctrl) X(BIO_free) X(BIO_new) X(BIO_new_mem_buf) X(BIO_s_mem) X(CMS_ContentInfo_free) X(CMS_get0_signers) \
    X(CMS_get1_certs) X(CMS_verify) X(ERR_clear_error) X(OPENSSL_sk_free) X(OPENSSL_sk_num) X(OPENSSL_sk_pop_free) \
    X(OPENSSL_sk_value) X(X509_check_issued) X(X509_cmp) X(X509_cmp_current_time) X(X509_free) \
    X(X509_get0_notAfter) X(X509_get0_notBefore) X(X509_get0_pubkey) X(X509_get_extended_key_usage) \
    X(X509_get_extension_flags) X(X509_get_pathlen) X(X509_verify) X(d2i_CMS_bio) X(d2i_X509)

namespace tvx {

struct CryptoFunctions {
    // Must expand before the redirects below are defined: after them each name would become a
    // table access and could not name a field.
    TVX_CRYPTO_FUNCTIONS(TVX_LIBRARY_FIELD)
};
// OpenCrypto fills this table, so a redirected name may be used only after it has returned true.
extern CryptoFunctions cryptoFunctions;

// True once libcrypto is open and bound (any thread); false, the reason written once to standard error,
// when it is missing: every package is then refused as unverified.
bool OpenCrypto();

}  // namespace tvx

#ifndef TVX_CRYPTO_LOADER
#undef BIO_ctrl
// A macro's name is not expanded again inside its own expansion, so the last BIO_ctrl stays the
// field. OpenSSL macros built on it, such as BIO_get_mem_data, expand where they are used and so
// reach the table too.
#define BIO_ctrl (::tvx::cryptoFunctions.BIO_ctrl)
#undef BIO_free
#define BIO_free (::tvx::cryptoFunctions.BIO_free)
#undef BIO_new
#define BIO_new (::tvx::cryptoFunctions.BIO_new)
#undef BIO_new_mem_buf
#define BIO_new_mem_buf (::tvx::cryptoFunctions.BIO_new_mem_buf)
#undef BIO_s_mem
#define BIO_s_mem (::tvx::cryptoFunctions.BIO_s_mem)
#undef CMS_ContentInfo_free
#define CMS_ContentInfo_free (::tvx::cryptoFunctions.CMS_ContentInfo_free)
#undef CMS_get0_signers
#define CMS_get0_signers (::tvx::cryptoFunctions.CMS_get0_signers)
#undef CMS_get1_certs
#define CMS_get1_certs (::tvx::cryptoFunctions.CMS_get1_certs)
#undef CMS_verify
#define CMS_verify (::tvx::cryptoFunctions.CMS_verify)
#undef ERR_clear_error
#define ERR_clear_error (::tvx::cryptoFunctions.ERR_clear_error)
#undef OPENSSL_sk_free
// Typed stack calls such as sk_X509_num expand to these OPENSSL_sk names, which takes them through
// the table as well.
#define OPENSSL_sk_free (::tvx::cryptoFunctions.OPENSSL_sk_free)
#undef OPENSSL_sk_num
#define OPENSSL_sk_num (::tvx::cryptoFunctions.OPENSSL_sk_num)
#undef OPENSSL_sk_pop_free
#define OPENSSL_sk_pop_free (::tvx::cryptoFunctions.OPENSSL_sk_pop_free)
#undef OPENSSL_sk_value
#define OPENSSL_sk_value (::tvx::cryptoFunctions.OPENSSL_sk_value)
#undef X509_check_issued
#define X509_check_issued (::tvx::cryptoFunctions.X509_check_issued)
#undef X509_cmp
#define X509_cmp (::tvx::cryptoFunctions.X509_cmp)
#undef X509_cmp_current_time
#define X509_cmp_current_time (::tvx::cryptoFunctions.X509_cmp_current_time)
#undef X509_free
// Having no parameters, the macro also works where the name is passed as a value, as for the free
// function of OPENSSL_sk_pop_free.
#define X509_free (::tvx::cryptoFunctions.X509_free)
#undef X509_get0_notAfter
#define X509_get0_notAfter (::tvx::cryptoFunctions.X509_get0_notAfter)
#undef X509_get0_notBefore
#define X509_get0_notBefore (::tvx::cryptoFunctions.X509_get0_notBefore)
#undef X509_get0_pubkey
#define X509_get0_pubkey (::tvx::cryptoFunctions.X509_get0_pubkey)
#undef X509_get_extended_key_usage
#define X509_get_extended_key_usage (::tvx::cryptoFunctions.X509_get_extended_key_usage)
#undef X509_get_extension_flags
#define X509_get_extension_flags (::tvx::cryptoFunctions.X509_get_extension_flags)
#undef X509_get_pathlen
#define X509_get_pathlen (::tvx::cryptoFunctions.X509_get_pathlen)
#undef X509_verify
// Checks the signature against a key only, not the validity dates.
#define X509_verify (::tvx::cryptoFunctions.X509_verify)
#undef d2i_CMS_bio
#define d2i_CMS_bio (::tvx::cryptoFunctions.d2i_CMS_bio)
#undef d2i_X509
#define d2i_X509 (::tvx::cryptoFunctions.d2i_X509)
#endif
