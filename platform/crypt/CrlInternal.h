#pragma once
// Inside of CRL contexts, shared by the CRL and chain sources.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/crypt/Crl.h"
#include "platform/crypt/Ossl.h"

namespace platform::crypt {

namespace ossl {
using X509CrlPtr = std::unique_ptr<X509_CRL, Deleter<X509_CRL_free>>;
}

// keyCompromise (1) to aACompromise (8); bit 0 of ReasonFlags is unused.
constexpr DWORD kAllCrlReasons = 0x1FE;

// A parsed CRL; immutable and shared by every context of it.
struct CrlData {
    ossl::X509CrlPtr crl;
    Bytes der;
    CRL_INFO info;
    bool delta = false;    // carries a delta CRL indicator
    Bytes idp;             // DER of the issuing distribution point extension; empty when none
    std::string slot;      // crlSlot: which of its issuer's lists this is an issue of
    // A critical extension of the CRL or of an entry that is not understood: the CRL must not be used.
    bool unknownCritical = false;
    // Revocation reasons the CRL covers (ReasonFlags bit n as 1 << n); a scope with onlySomeReasons
    // covers only those.
    DWORD reasons = kAllCrlReasons;
};

struct CrlObject : CRL_CONTEXT {
    std::atomic<int> refs{1};
    std::shared_ptr<const CrlData> data;
};

// The usable CRLs met for one certificate. It is judged once one of them lists it, or once they
// cover every reason together: a CRL limited to some reasons says nothing about the others.
class CrlSearch {
public:
    explicit CrlSearch(PCCERT_CONTEXT cert) : cert_(cert) {}
    ~CrlSearch();
    CrlSearch(const CrlSearch&) = delete;
    CrlSearch& operator=(const CrlSearch&) = delete;

    // Takes over one reference of `crl`; a CRL that cannot be read for the certificate is dropped.
    void take(PCCRL_CONTEXT crl);
    bool done() const { return revokedBy_ || covered_ == kAllCrlReasons; }
    // Once done: the CRL that lists the certificate (with *entry its entry), else the first CRL taken
    // (*entry null). The caller owns the CRL returned.
    PCCRL_CONTEXT release(const CRL_ENTRY** entry);

private:
    PCCERT_CONTEXT cert_;
    DWORD covered_ = 0;
    PCCRL_CONTEXT first_ = nullptr;
    PCCRL_CONTEXT revokedBy_ = nullptr;
    const CRL_ENTRY* entry_ = nullptr;
};

// Hands each of `found` (one reference each) to `search`, newest first by thisUpdate: the newest list met
// judges the certificate, whatever order its holders keep.
void takeNewestFirst(std::vector<PCCRL_CONTEXT> found, CrlSearch& search);

namespace detail {
// Null for bytes that are not a DER CRL.
std::shared_ptr<const CrlData> parseCrl(const BYTE* der, size_t size);
// DER, or PEM ("X509 CRL"), or bare Base64 of DER.
std::shared_ptr<const CrlData> parseCrlAnyForm(const Bytes& bytes);
// A new context (one reference); takes a reference on the store when given.
PCCRL_CONTEXT makeCrlContext(std::shared_ptr<const CrlData> data, HCERTSTORE store);
const CrlData& crlData(PCCRL_CONTEXT crl);
// Same slot (crlSlot): issuer name and key identifier, kind and issuing distribution point.
bool sameCrl(const CrlData& a, const CrlData& b);
// The CRL's signature verifies with the public key of `issuer`.
bool crlSignedBy(const CrlData& crl, PCCERT_CONTEXT issuer);
}  // namespace detail

}  // namespace platform::crypt
