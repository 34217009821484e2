#pragma once
// The OpenSSL verification context of one validation: store, parameters and store context over a trusted
// and an untrusted stack, with a verify callback that turns every problem into validation status flags
// instead of stopping. Build, run and destroy under the certificate validation lock.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "project/xol/control/nativebridgecrypto/OpenSslHolders.h"

namespace Nbc {

class CertValidator {
public:
    // `signingTime` in seconds since 1970, -1 for now. The stacks are copied shallowly (null: empty); the
    // caller keeps their certificates alive while the validator lives.
    CertValidator(int64_t signingTime, STACK_OF(X509) * untrusted, STACK_OF(X509) * trusted);
    ~CertValidator();
    CertValidator(const CertValidator&) = delete;
    CertValidator& operator=(const CertValidator&) = delete;

    X509_STORE_CTX* context() const { return ctx_.get(); }
    X509_STORE* store() const { return store_.get(); }
    STACK_OF(X509) * trusted() const { return trusted_.get(); }
    STACK_OF(X509) * untrusted() const { return untrusted_.get(); }
    int64_t signingTime() const { return signingTime_; }
    // The verification time: the signing time, or now for -1.
    int64_t verificationTime() const;

    // Adds a CRL to the store (the store takes its own reference).
    bool addCrl(X509_CRL* crl);
    // Builds the paths of `cert`, gathers their revocation data, verifies with it and ORs the findings
    // into `result`; always 0. A self-issued certificate is judged by its presence among the trusted
    // certificates and its times alone. A verification that stopped early, or a context that could not
    // be made, leaves 0x2 and an incomplete path, never a clean result. One verification per validator.
    int validate(X509* cert, unsigned& result);

private:
    int64_t signingTime_;
    bool ready_ = false;   // every part of the context was made and initialised
    X509ShallowStackHolder untrusted_;
    X509ShallowStackHolder trusted_;
    X509StoreHolder store_;
    X509VerifyParamHolder param_;
    X509StoreCtxHolder ctx_;
    std::vector<X509Holder> fetched_;   // issuers downloaded while building paths
};

// Built-in trusted certificates that every trusted stack receives; built on first use.
const std::vector<X509*>& extraTrustedCertificates();
// The base64 texts the list is built from: the build's extra trusted certificates, none by default.
const std::vector<const char*>& extraTrustedCertificateTexts();
// The base64 body of each "CERTIFICATE" block of a PEM text, in order; an unterminated block ends the list.
std::vector<std::string> certificateTextsOfPem(std::string_view pem);

int verifyCallback(int ok, X509_STORE_CTX* ctx);
// ORs 0x10/0x20 (notAfter before t / unreadable) and 0x40/0x80 (notBefore after t / unreadable).
void checkCertificateTimes(const X509* cert, int64_t t, unsigned& bits);
// Whether `cert` counts as revoked at time t by the context's current CRL: with no CRL, or t not above 0,
// yes; else listed with a revocation date not after t. `dateUnreadable` is set for an unreadable date.
bool isRevokedAtTime(X509_STORE_CTX* ctx, X509* cert, int64_t t, bool& dateUnreadable);
// The bits an error at depth 0 records.
unsigned recordDepthZeroError(X509_STORE_CTX* ctx, int error, X509* cert, int64_t t);

}  // namespace Nbc
