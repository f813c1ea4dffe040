// Signed product packages: a PKCS #7 (CMS) signed message whose content is "Dazo", the unpacked size
// (u32, little-endian) and the zlib-compressed program. The signer's chain is walked through the
// certificates the message carries, at most eight issuers, to the root the administrator trusts. Every
// issuer must be a CA (basicConstraints CA:TRUE, within its path length) and the signer must be marked
// for code signing: a certificate the root gave a web server cannot sign packages.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tvx {

// Checks the signature and the chain against the root (DER X.509); true with the signed content. The
// message says what happened, in the words the code-signing log keeps.
bool VerifyMessage(const uint8_t* data, size_t length, const uint8_t* rootDer, size_t rootLength,
                   std::vector<uint8_t>* content, std::string* message);

// Outcome codes of a package check.
enum : int32_t {
    kPackageInstalled = 0,    // verified and unpacked (nothing is installed here: the check stops there)
    kPackageUnusable = 3,     // an implausible size or a body that does not inflate
    kPackageNoMemory = 4,
    kPackageBadSignature = 6, // the signature or chain failed, or the content is no package
};

// VerifyMessage, then the package's magic, the size rule (the unpacked size must be below ten times the
// content's) and the inflation into memory; the unpacked program when asked. The outcome code.
int32_t CheckProductPackage(const uint8_t* data, size_t length, const uint8_t* rootDer, size_t rootLength,
                            std::vector<uint8_t>* program, std::string* message);

}  // namespace tvx
