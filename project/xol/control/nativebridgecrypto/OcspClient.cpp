/*
 * Obtains an OCSP response for one certificate and decides whether it may be relied on.
 * findLocalOcsp looks in memory and then on disk, while requestOcspResponse asks the responders in
 * turn. Responses from disk and from the network both pass through checkOcspResponse, which also
 * puts an accepted one into the memory cache. Only a response accepted from the network is then
 * written to disk, under a name derived from the certificate id.
 */
#include "project/xol/control/nativebridgecrypto/OcspClient.h"

#include <openssl/err.h>

#include "project/xol/control/nativebridgecrypto/Asn1Time.h"
#include "project/xol/control/nativebridgecrypto/CertValidator.h"
#include "project/xol/control/nativebridgecrypto/DigestTables.h"
#include "project/xol/control/nativebridgecrypto/HttpCommand.h"
#include "project/xol/control/nativebridgecrypto/NbcLog.h"
#include "project/xol/control/nativebridgecrypto/OcspCache.h"
#include "project/xol/control/nativebridgecrypto/RevocationCache.h"
#include "project/xol/control/nativebridgecrypto/ValidationState.h"

namespace Nbc {
namespace {

using OcspRequestHolder = std::unique_ptr<OCSP_REQUEST, OpenSslDeleter<OCSP_REQUEST_free>>;

// Null stands for empty input as well as for bytes that do not decode. The OpenSSL error queue is
// emptied after the attempt, so a failed decode leaves no entry for a later call to report.
OcspResponseHolder decodeResponse(const Bytes& der) {
    if (der.empty()) return OcspResponseHolder();
    const unsigned char* p = der.data();
    OcspResponseHolder response(d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(der.size())));
    ERR_clear_error();
    return response;
}

}  // namespace

// The key is the digest of the id's DER in hex, computed once and kept in id.key. A null id or a
// failed digest gives an empty string; after a failed digest the next call tries again.
std::string ocspCacheKey(OcspCertIdHolder& id) {
    if (!id) return std::string();
    if (!id.key.empty()) return id.key;
    Bytes digest;
    if (hash(kDigestSha1, id.der(), digest)) id.key = toLowerHex(digest);
    return id.key;
}

std::string ocspCachePath(OcspCertIdHolder& id) { return ocspCacheFilePath(ocspCacheKey(id)); }

// Decodes the stored file without judging it: signer and freshness are still open, so callers hand
// the result to checkOcspResponse. A missing, empty or undecodable file gives null.
OcspResponseHolder loadOcspResponse(OcspCertIdHolder& id) {
    if (!id) return OcspResponseHolder();
    std::string path = ocspCachePath(id);
    NBC_LOG(kLogTrace, "Trying to load OCSP response from %s...\n", path.c_str());
    Bytes der;
    if (!readCacheFile(path, der) || der.empty()) return OcspResponseHolder();
    NBC_LOG(kLogTrace, "OCSP response loaded from %s.\n", path.c_str());
    return decodeResponse(der);
}

// A failed write is not reported to the caller; only the "saved" line is absent from the log. The
// accepted response is still usable without the file.
void saveOcspResponse(OcspCertIdHolder& id, const Bytes& der, int64_t expiry) {
    std::string path = ocspCachePath(id);
    NBC_LOG(kLogTrace, "Trying to save OCSP response to %s...\n", path.c_str());
    if (writeCacheFile(path, der, expiry)) NBC_LOG(kLogTrace, "OCSP response saved to %s.\n", path.c_str());
}

// Runs the cheap tests before the signature check and touches the memory cache only after all of
// them pass. `expiry` is set before the signature is verified, so its value means something only
// when the result is true.
bool checkOcspResponse(OcspCertIdHolder& id, OCSP_RESPONSE* response, OCSP_REQUEST* request, CertValidator* context,
                       int64_t signingTime, int64_t& expiry) {
    if (!id || !response || !context) return false;
    if (OCSP_response_status(response) != OCSP_RESPONSE_STATUS_SUCCESSFUL) return false;
    OcspBasicRespHolder basic(OCSP_response_get1_basic(response));
    if (!basic) return false;
    // A response from disk answered some earlier request, so its nonce has nothing to match.
    // Callers pass a null request for it, which skips this test.
    if (request) {
        // 1 equal, 2 both absent, -1 only in the request, -2 only in the response, 0 different.
        if (OCSP_check_nonce(request, basic.get()) == 0) {
            NBC_LOG(kLogTrace, "OCSP response has an invalid nonce.\n");
            return false;
        }
        NBC_LOG(kLogTrace, "Nonce OK.\n");
    }
    int status = -1, reason = 0;
    // These pointers refer to times inside `basic` and are not owned here, so they must not be
    // freed or used after it is gone.
    ASN1_GENERALIZEDTIME *revokedAt = nullptr, *thisUpdate = nullptr, *nextUpdate = nullptr;
    if (!OCSP_resp_find_status(basic.get(), id.get(), &status, &reason, &revokedAt, &thisUpdate, &nextUpdate)) {
        NBC_LOG(kLogTrace, "OCSP response does not contain information for the requested certificate.\n");
        return false;
    }
    // Refusing UNKNOWN here is what lets the cache call below map every remaining status to either
    // revoked or good.
    if (status == V_OCSP_CERTSTATUS_UNKNOWN) {
        NBC_LOG(kLogTrace, "OCSP response status is UNKNOWN.\n");
        return false;
    }
    NBC_LOG(kLogTrace, "OCSP response status is %s.", status == V_OCSP_CERTSTATUS_REVOKED ? "REVOKED\n" : "GOOD");
    // Without nextUpdate the life is 300 seconds from thisUpdate: issued at 1000, it ends at 1300,
    // the same limit is_ocsp_up_to_date applies.
    if (nextUpdate) expiry = asn1TimeToTime(nextUpdate);
    else if (thisUpdate) expiry = asn1TimeToTime(thisUpdate) + DEFAULT_EXPIRATION;
    else expiry = nowSeconds() + DEFAULT_EXPIRATION;

    NBC_LOG(kLogTrace, "Validating OCSP response...\n");
    // The signer must be the issuer, or a responder the issuer delegated (OCSPSigning), on a chain to a
    // trust anchor of the context: a certificate that merely travels in the untrusted set is not enough.
    uint32_t& flags = validationStatusFlags();
    // The flags are shared with whatever validation is already under way. They are zeroed so that
    // `found` holds only what this verification raised, then put back so that the outer result is
    // unchanged.
    const uint32_t saved = flags;
    flags = 0;
    // OCSP_NOEXPLICIT turns off OpenSSL's fallback of accepting another signer because its root is
    // explicitly trusted for OCSP signing.
    int verified = OCSP_basic_verify(basic.get(), context->untrusted(), context->store(), OCSP_NOEXPLICIT);
    const uint32_t found = flags;
    flags = saved;
    // A raised flag rejects the response even when OpenSSL itself reports success.
    if (verified <= 0 || found != 0) {
        std::string error;
        getOpenSslErrorText(error);
        NBC_LOG(kLogTrace, "OCSP response validation failed. Error: %s\n", error.c_str());
        return false;
    }
    ERR_clear_error();
    int64_t thisTime = thisUpdate ? asn1TimeToTime(thisUpdate) : -1;
    // An unreadable nextUpdate becomes -1 just like an absent one, so the 300-second rule then
    // decides freshness.
    int64_t nextTime = nextUpdate ? asn1TimeToTime(nextUpdate) : -1;
    if (!thisUpdate || thisTime == -1 || !is_ocsp_up_to_date(thisTime, nextTime, signingTime)) return false;
    NBC_LOG(kLogTrace, "OCSP response time OK.\n");
    NBC_LOG(kLogTrace, "Adding OCSP response to the local cache...\n");
    ocspCache().add(id, response, status == V_OCSP_CERTSTATUS_REVOKED ? kOcspRevoked : kOcspGood, nextUpdate,
                    thisUpdate, revokedAt);
    NBC_LOG(kLogTrace, "OCSP response added to the local cache.\n");
    return true;
}

// A memory hit needs only the freshness test that the lookup makes; its signature is not verified
// again. A response accepted from disk joins the memory cache through checkOcspResponse, so the
// next lookup can end there.
OcspResponseHolder findLocalOcsp(OcspCertIdHolder& id, int64_t signingTime, const std::string& subjectText,
                                 CertValidator* context) {
    OcspResponseHolder response;
    if (lookupOcspStatus(id, signingTime, &response) != kOcspNoEntry && response) {
        NBC_LOG(kLogTrace, "OCSP response found in the in-memory OCSP cache. Certificate '%s'\n", subjectText.c_str());
        return response;
    }
    response = loadOcspResponse(id);
    if (!response) return response;
    // Another process wrote this file: it counts only when it passes the checks a download passes.
    int64_t expiry = -1;
    if (!checkOcspResponse(id, response.get(), nullptr, context, signingTime, expiry)) {
        NBC_LOG(kLogTrace, "OCSP response on the local hard drive is not usable.\n");
        return OcspResponseHolder();
    }
    NBC_LOG(kLogTrace, "OCSP response found on the local hard drive.\n");
    return response;
}

// Each URL gets its own request and nonce. A failure at any step moves on to the next URL, and
// null comes back only when every one has failed.
OcspResponseHolder requestOcspResponse(OcspCertIdHolder& id, const std::vector<std::string>& urls,
                                       CertValidator* context, int64_t signingTime) {
    if (!id || urls.empty() || !context) return OcspResponseHolder();
    for (const std::string& url : urls) {
        NBC_LOG(kLogTrace, "Requesting OCSP from URL '%s'\n", url.c_str());
        OcspRequestHolder request(OCSP_REQUEST_new());
        // The request takes ownership of the id it is given, so it gets a duplicate and the
        // caller's id stays intact. When adding fails the duplicate still belongs to this code and
        // is freed here.
        OCSP_CERTID* copy = OCSP_CERTID_dup(id.get());
        if (!request || !copy || !OCSP_request_add0_id(request.get(), copy)) {
            OCSP_CERTID_free(copy);
            continue;
        }
        NBC_LOG(kLogTrace, "Generating OCSP nonce...\n");
        // A null value with length -1 asks OpenSSL for a random nonce of its default length.
        if (OCSP_request_add1_nonce(request.get(), nullptr, -1) <= 0) continue;
        unsigned char* der = nullptr;
        int n = i2d_OCSP_REQUEST(request.get(), &der);
        if (n <= 0) continue;
        std::string requestDer(reinterpret_cast<char*>(der), static_cast<size_t>(n));
        OPENSSL_free(der);

        FileLock requestLock;
        requestLock.acquire(ocspRequestLockPath(), true);
        // The disk is read again once the lock has been requested, since another process may have
        // stored a response after findLocalOcsp looked. That saves a request to the responder.
        if (OcspResponseHolder stored = loadOcspResponse(id)) {
            int64_t expiry = -1;
            if (checkOcspResponse(id, stored.get(), nullptr, context, signingTime, expiry)) {
                NBC_LOG(kLogTrace, "OCSP response found on the local-hard-drive cache.\n");
                return stored;
            }
        }
        NBC_LOG(kLogTrace, "Requesting OCSP...\n");
        HTTPCommand http;
        std::string body;
        int rc = http.requestOcsp(url, requestDer, body);
        if (rc != 0) {
            NBC_LOG(kLogTrace, "Error from OCSP responder. CURL error code = %d.\n", rc);
            continue;
        }
        NBC_LOG(kLogTrace, "OCSP received from '%s'.\n", url.c_str());
        NBC_LOG(kLogTrace, "Parsing downloaded OCSP response...\n");
        Bytes bytes(body.begin(), body.end());
        OcspResponseHolder response = decodeResponse(bytes);
        // DER of a response starts with the SEQUENCE byte 0x30. Its top six bits are 001100, or
        // 12, which base64 writes as 'M', so that letter first suggests encoded text.
        if (!response && !bytes.empty() && bytes[0] == 'M') {
            NBC_LOG(kLogTrace,
                    "Error parsing downloaded OCSP response. The input looks like a base64-encoded DER. Trying "
                    "again after base64-decode attempt.\n");
            Bytes decoded;
            base64TextToBytes(std::string(body).c_str(), decoded);
            if (decoded.empty()) {
                NBC_LOG(kLogTrace, "Base64-decoding the input failed.\n");
                continue;
            }
            // From here `bytes` holds the decoded DER, so the file saved below is binary and
            // loadOcspResponse can read it back.
            bytes = std::move(decoded);
            response = decodeResponse(bytes);
        }
        if (!response) {
            std::string error;
            getOpenSslErrorText(error);
            NBC_LOG(kLogTrace, "Error parsing downloaded OCSP response. %s\n", error.c_str());
            continue;
        }
        NBC_LOG(kLogTrace, "Downloaded OCSP response parsed.\n");
        NBC_LOG(kLogTrace, "OCSP response status = %d.\n", OCSP_response_status(response.get()));
        if (OCSP_response_status(response.get()) != OCSP_RESPONSE_STATUS_SUCCESSFUL) continue;
        int64_t expiry = -1;
        // The request is passed this time, so the nonce is compared as well.
        if (!checkOcspResponse(id, response.get(), request.get(), context, signingTime, expiry)) continue;
        NBC_LOG(kLogTrace, "OCSP response added to the OCSP cache.\n");
        // Saving comes after acceptance, so a refused download never replaces the stored file.
        saveOcspResponse(id, bytes, expiry);
        return response;
    }
    return OcspResponseHolder();
}

}  // namespace Nbc
