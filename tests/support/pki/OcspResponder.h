#pragma once
// An OCSP responder for the test PKI: answers DER OCSP requests for the certificates of one issuer from a
// table of statuses, signed by a chosen responder certificate. Thread-safe (the loopback server calls it).
#include <map>
#include <mutex>
#include <optional>

#include "tests/support/pki/PkiTypes.h"

namespace testsupport::pki {

struct OcspAnswer {
    enum Status { Good = V_OCSP_CERTSTATUS_GOOD, Revoked = V_OCSP_CERTSTATUS_REVOKED, Unknown = V_OCSP_CERTSTATUS_UNKNOWN };
    Status status = Good;
    int64_t revocationTime = 0;   // Revoked only
};

struct OcspTimes {
    int64_t thisUpdate = 0;
    std::optional<int64_t> nextUpdate;
};

// One-certificate response without a request (for caches and parsers under test).
Bytes buildOcspResponse(const Cert& cert, const Cert& issuer, OcspAnswer answer, OcspTimes times,
                        const Cert& signer, const Key& signerKey);
// A response with a non-successful status and no body (1 malformedRequest, 2 internalError, 6 unauthorized).
Bytes buildOcspErrorResponse(int status);

class OcspResponder {
public:
    OcspResponder(Cert issuer, Cert signer, Key signerKey, OcspTimes times);

    void setAnswer(const Bytes& serial, OcspAnswer answer);
    void setDefaultAnswer(OcspAnswer answer);   // for serials not in the table (initially Good)
    void setTimes(OcspTimes times);
    // Ids of another issuer are answered Unknown; a request that does not parse gets malformedRequest.
    Bytes respond(const Bytes& requestDer) const;
    size_t requestCount() const;

private:
    mutable std::mutex mutex_;
    Cert issuer_, signer_;
    Key signerKey_;
    OcspTimes times_;
    std::map<Bytes, OcspAnswer> answers_;
    OcspAnswer defaultAnswer_;
    mutable size_t requests_ = 0;
};

}  // namespace testsupport::pki
