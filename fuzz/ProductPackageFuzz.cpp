// Signed product packages on arbitrary bytes. Byte 0 picks the form: even, the rest is a downloaded
// package checked against a root made here; odd, the rest is the signed content, which a code signer of
// that root signs (carrying its intermediate when bit 1 is set), so the checks after the signature (the
// magic, the size rule, the inflation) see arbitrary content and size fields.
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "sys/SignedPackage.h"

namespace {

struct Authority {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
};

X509* MakeCertificate(const char* name, EVP_PKEY* key, const Authority* issuer, const char* constraints,
                      const char* usage) {
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 365 * 20);
    X509_set_pubkey(cert, key);
    X509_NAME* subject = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer->cert) : subject);
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer ? issuer->cert : cert, cert, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair<int, const char*>{NID_basic_constraints, constraints}, {NID_ext_key_usage, usage}}) {
        if (!value) continue;
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    X509_sign(cert, issuer ? issuer->key : key, EVP_sha256());
    return cert;
}

struct Pki {
    Authority root, middle, signer;
    std::vector<uint8_t> rootDer;
    Pki() {
        root.key = EVP_EC_gen("P-256");
        middle.key = EVP_EC_gen("P-256");
        signer.key = EVP_EC_gen("P-256");
        root.cert = MakeCertificate("Root", root.key, nullptr, "critical,CA:TRUE", nullptr);
        middle.cert = MakeCertificate("Middle", middle.key, &root, "critical,CA:TRUE", nullptr);
        signer.cert = MakeCertificate("Signer", signer.key, &middle, "CA:FALSE", "codeSigning");
        unsigned char* der = nullptr;
        const int n = i2d_X509(root.cert, &der);
        if (n > 0) rootDer.assign(der, der + n);
        OPENSSL_free(der);
    }
};

const Pki& Keys() {
    static const Pki* pki = new Pki;
    return *pki;
}

std::vector<uint8_t> Signed(const uint8_t* content, size_t size, bool carryMiddle) {
    const Pki& pki = Keys();
    BIO* in = BIO_new_mem_buf(content, int(size));
    STACK_OF(X509)* carried = sk_X509_new_null();
    if (carryMiddle) sk_X509_push(carried, pki.middle.cert);
    CMS_ContentInfo* cms = CMS_sign(pki.signer.cert, pki.signer.key, carried, in, CMS_BINARY);
    std::vector<uint8_t> out;
    BIO* der = BIO_new(BIO_s_mem());
    if (cms && i2d_CMS_bio(der, cms) == 1) {
        BUF_MEM* buffer = nullptr;
        BIO_get_mem_ptr(der, &buffer);
        if (buffer) out.assign(buffer->data, buffer->data + buffer->length);
    }
    BIO_free(der);
    CMS_ContentInfo_free(cms);
    sk_X509_free(carried);
    BIO_free(in);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const Pki& pki = Keys();
    std::vector<uint8_t> package;
    if (data[0] & 1) {
        package = Signed(data + 1, size - 1, data[0] & 2);
    } else {
        package.assign(data + 1, data + size);
    }
    std::vector<uint8_t> program;
    std::string message;
    const int32_t outcome =
        tvx::CheckProductPackage(package.data(), package.size(), pki.rootDer.data(), pki.rootDer.size(), &program, &message);
    FUZZ_CHECK(outcome == 0 || outcome == 3 || outcome == 4 || outcome == 6);
    // A package that passed holds its size field's bytes, and nothing passes unsigned or off the chain.
    if (outcome == 0) {
        // Only content this signer signed, with the chain to the root carried, passes; the program is
        // as long as its size field says.
        FUZZ_CHECK((data[0] & 3) == 3 && size >= 9);
        const uint32_t claimed = uint32_t(data[5]) | uint32_t(data[6]) << 8 | uint32_t(data[7]) << 16 | uint32_t(data[8]) << 24;
        FUZZ_CHECK(program.size() == claimed);
    }
    FUZZ_CHECK(!message.empty());
    return 0;
}
