#pragma once
// OCSP responses for one certificate: from the memory cache, from the disk cache (checked like a
// download), or from the responders named in the certificate. Runs under the certificate validation lock.
#include <string>
#include <vector>

#include "project/xol/control/nativebridgecrypto/OcspCertIdHolder.h"

namespace Nbc {

class CertValidator;

std::string ocspCacheKey(OcspCertIdHolder& id);
std::string ocspCachePath(OcspCertIdHolder& id);

// An accepted response from the memory cache or the disk cache (caller owns), or null.
OcspResponseHolder findLocalOcsp(OcspCertIdHolder& id, int64_t signingTime, const std::string& subjectText,
                                 CertValidator* context);
OcspResponseHolder loadOcspResponse(OcspCertIdHolder& id);
void saveOcspResponse(OcspCertIdHolder& id, const Bytes& der, int64_t expiry);
// The first response accepted from the URLs, or null.
OcspResponseHolder requestOcspResponse(OcspCertIdHolder& id, const std::vector<std::string>& urls,
                                       CertValidator* context, int64_t signingTime);
// Nonce (when a request is given), status, signer (the issuer or its delegated responder, chained to a
// trust anchor of the context) and freshness at the signing time; an accepted response joins the
// OcspCache and `expiry` gets its end of life.
bool checkOcspResponse(OcspCertIdHolder& id, OCSP_RESPONSE* response, OCSP_REQUEST* request,
                       CertValidator* context, int64_t signingTime, int64_t& expiry);

}  // namespace Nbc
