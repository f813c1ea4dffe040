/*
 * Checks a signed package and unpacks the program inside it. CheckProductPackage hands the raw
 * bytes to VerifyMessage, which checks the signature first and then walks from the signer through
 * the carried certificates to the given root, testing the links with IssuedBy. Only a message that
 * passes yields its content, which is then read as a marker, a size and a zlib body.
 */
#include "sys/SignedPackage.h"

#include "sys/CryptoFunctions.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

namespace tvx {

namespace {

constexpr int kMostIssuers = 8;

// X509_cmp_current_time gives 0 for a time it cannot read, so the strict comparisons refuse a
// malformed date.
bool TimeValid(X509* cert) {
    return X509_cmp_current_time(X509_get0_notBefore(cert)) < 0 && X509_cmp_current_time(X509_get0_notAfter(cert)) > 0;
}

// The issuer signed the certificate, both are within their times, and the issuer may issue: a CA whose
// path length allows the CA certificates already below it.
bool IssuedBy(X509* cert, X509* issuer, int casBelow) {
    if (X509_check_issued(issuer, cert) != X509_V_OK) return false;
    EVP_PKEY* key = X509_get0_pubkey(issuer);
    if (!key || X509_verify(cert, key) != 1 || !TimeValid(cert) || !TimeValid(issuer)) return false;
    if (!(X509_get_extension_flags(issuer) & EXFLAG_CA)) return false;
    // A negative value means no limit is stated. The signer's issuer is tested with 0 CAs below it
    // and the next with 1, so a path length of 0 passes the first test and fails the second.
    const long pathLength = X509_get_pathlen(issuer);
    return pathLength < 0 || pathLength >= casBelow;
}

}  // namespace

bool VerifyMessage(const uint8_t* data, size_t length, const uint8_t* rootDer, size_t rootLength,
                   std::vector<uint8_t>* content, std::string* message) {
    content->clear();
    if (!OpenCrypto()) {
        *message = "VerifyMessage : no cryptographic library to check the signature with.\n";
        return false;
    }
    bool ok = false;
    BIO* in = BIO_new_mem_buf(data, int(length));
    CMS_ContentInfo* cms = in ? d2i_CMS_bio(in, nullptr) : nullptr;
    BIO* out = BIO_new(BIO_s_mem());
    // d2i_X509 moves the pointer it is given, so it gets a copy. A root that is absent or does not
    // parse stays null and is reported only after the signature has been checked.
    const uint8_t* rootBytes = rootDer;
    X509* root = rootDer && rootLength ? d2i_X509(nullptr, &rootBytes, long(rootLength)) : nullptr;
    STACK_OF(X509)* certs = nullptr;
    STACK_OF(X509)* signers = nullptr;
    do {
        if (!cms || !out || length > 0x7FFFFFFF) {
            *message = "VerifyMessage : the package is no signed message.\n";
            break;
        }
        // The signature over the content; the chain is walked below by the rules of this program.
        if (CMS_verify(cms, nullptr, nullptr, nullptr, out, CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) != 1) {
            *message = "VerifyMessage : the signature does not verify.\n";
            break;
        }
        if (!root) {
            *message = "VerifyMessage : no root certificate.\n";
            break;
        }
        // Signers can be had only after CMS_verify has succeeded. These certificates are lent,
        // while CMS_get1_certs hands out references of its own, so the two stacks are freed
        // differently below.
        signers = CMS_get0_signers(cms);
        certs = CMS_get1_certs(cms);
        X509* signer = signers && sk_X509_num(signers) > 0 ? sk_X509_value(signers, 0) : nullptr;
        if (!signer) {
            *message = "VerifyMessage : the signer's certificate is missing.\n";
            break;
        }
        if (!(X509_get_extension_flags(signer) & EXFLAG_XKUSAGE) || !(X509_get_extended_key_usage(signer) & XKU_CODE_SIGN)) {
            *message = "VerifyMessage : the signer's certificate is not for code signing.\n";
            break;
        }
        X509* current = signer;
        int steps = 0;
        bool broken = false;
        for (;;) {
            X509* issuer = nullptr;
            for (int i = 0; certs && i < sk_X509_num(certs) && !issuer; ++i) {
                X509* candidate = sk_X509_value(certs, i);
                // Comparing by value as well as by pointer skips a second copy of current, so a
                // self-signed certificate is not taken as its own issuer and the walk ends there.
                if (candidate != current && X509_cmp(candidate, current) != 0 && X509_check_issued(candidate, current) == X509_V_OK)
                    issuer = candidate;
            }
            if (!issuer) break;
            if (!IssuedBy(current, issuer, steps)) {
                *message = "VerifyMessage : a certificate of the chain does not verify.\n";
                broken = true;
                break;
            }
            // The ninth issuer is refused, which also ends a walk through certificates that issue
            // each other in a circle.
            if (++steps > kMostIssuers) {
                *message = "VerifyMessage : Certificate chain is too long.\n";
                broken = true;
                break;
            }
            current = issuer;
        }
        if (broken) break;
        // The root itself may travel in the message; otherwise the walk's last certificate is its child.
        if (X509_cmp(current, root) != 0 && !IssuedBy(current, root, steps)) {
            *message = "VerifyMessage : the chain does not end at the root.\n";
            break;
        }
        BUF_MEM* buffer = nullptr;
        BIO_get_mem_ptr(out, &buffer);
        if (buffer && buffer->length) content->assign(buffer->data, buffer->data + buffer->length);
        *message = "VerifyMessage : Message Verified!\n";
        ok = true;
    } while (false);
    if (certs) sk_X509_pop_free(certs, X509_free);
    if (signers) sk_X509_free(signers);
    X509_free(root);
    BIO_free(out);
    CMS_ContentInfo_free(cms);
    BIO_free(in);
    ERR_clear_error();
    if (!ok) content->clear();
    return ok;
}

// A failure of VerifyMessage, a missing cryptographic library included, comes back as
// kPackageBadSignature. The message tells only of the signature: it still says verified when a
// later test refuses the package. The program is written only on success.
int32_t CheckProductPackage(const uint8_t* data, size_t length, const uint8_t* rootDer, size_t rootLength,
                            std::vector<uint8_t>* program, std::string* message) {
    std::vector<uint8_t> content;
    if (!VerifyMessage(data, length, rootDer, rootLength, &content, message)) return kPackageBadSignature;
    if (content.size() < 8 || std::memcmp(content.data(), "Dazo", 4) != 0) return kPackageBadSignature;
    const uint64_t size = uint64_t(content[4]) | uint64_t(content[5]) << 8 | uint64_t(content[6]) << 16 |
                          uint64_t(content[7]) << 24;
    // A size far beyond what the body can inflate to is a lie, not a reason to reserve memory.
    if (size >= 10 * uint64_t(content.size())) return kPackageUnusable;
    // malloc(0) may return null, which would pass for a lack of memory.
    uint8_t* unpacked = static_cast<uint8_t*>(std::malloc(size ? size_t(size) : 1));
    if (!unpacked) return kPackageNoMemory;
    // Holds the room on entry and the bytes written on return. A body larger than size fails for
    // lack of room; a smaller one is caught by the comparison.
    uLongf produced = uLongf(size);
    const bool inflated =
        uncompress(unpacked, &produced, content.data() + 8, uLong(content.size() - 8)) == Z_OK && produced == size;
    if (inflated && program) program->assign(unpacked, unpacked + size);
    std::free(unpacked);
    return inflated ? kPackageInstalled : kPackageUnusable;
}

}  // namespace tvx
