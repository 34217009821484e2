#pragma once
// Inside of CRL contexts, shared by the CRL and chain sources.
#include <atomic>
#include <memory>

#include "platform/crypt/Crl.h"
#include "platform/crypt/Ossl.h"

namespace platform::crypt {

namespace ossl {
using X509CrlPtr = std::unique_ptr<X509_CRL, Deleter<X509_CRL_free>>;
}

// A parsed CRL; immutable and shared by every context of it.
struct CrlData {
    ossl::X509CrlPtr crl;
    Bytes der;
    CRL_INFO info;
    bool delta = false;    // carries a delta CRL indicator
    Bytes idp;             // DER of the issuing distribution point extension; empty when none
};

struct CrlObject : CRL_CONTEXT {
    std::atomic<int> refs{1};
    std::shared_ptr<const CrlData> data;
};

namespace detail {
// Null for bytes that are not a DER CRL.
std::shared_ptr<const CrlData> parseCrl(const BYTE* der, size_t size);
// DER, or PEM ("X509 CRL"), or bare Base64 of DER.
std::shared_ptr<const CrlData> parseCrlAnyForm(const Bytes& bytes);
// A new context (one reference); takes a reference on the store when given.
PCCRL_CONTEXT makeCrlContext(std::shared_ptr<const CrlData> data, HCERTSTORE store);
const CrlData& crlData(PCCRL_CONTEXT crl);
// Same issuer, same kind and same issuing distribution point.
bool sameCrl(const CrlData& a, const CrlData& b);
// The CRL's signature verifies with the public key of `issuer`.
bool crlSignedBy(const CrlData& crl, PCCERT_CONTEXT issuer);
}  // namespace detail

}  // namespace platform::crypt
