/*
 * Builds signed OCSP responses, either directly for one certificate or as answers to a DER
 * request. Both ways collect statuses in a basic response through addStatus and finish in sign,
 * which wraps and encodes it. The responder's table, default, times and counter share one mutex,
 * so an answer is made from one consistent state.
 */
#include "tests/support/pki/OcspResponder.h"

#include <openssl/bn.h>

#include <stdexcept>

namespace testsupport::pki {
namespace {

struct Free {
    void operator()(OCSP_BASICRESP* p) const { OCSP_BASICRESP_free(p); }
    void operator()(OCSP_RESPONSE* p) const { OCSP_RESPONSE_free(p); }
    void operator()(OCSP_REQUEST* p) const { OCSP_REQUEST_free(p); }
    void operator()(OCSP_CERTID* p) const { OCSP_CERTID_free(p); }
    void operator()(ASN1_TIME* p) const { ASN1_TIME_free(p); }
    void operator()(BIGNUM* p) const { BN_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

Bytes encode(const OCSP_RESPONSE* response) { return derOf(response, i2d_OCSP_RESPONSE, "i2d_OCSP_RESPONSE"); }

Owned<ASN1_TIME> timeOf(int64_t t) { return Owned<ASN1_TIME>(ASN1_TIME_set(nullptr, static_cast<time_t>(t))); }

// OpenSSL wants a revocation time exactly when the status is Revoked, so `revoked` stays null for
// the others. A missing nextUpdate is likewise passed as null and left out of the response.
void addStatus(OCSP_BASICRESP* basic, OCSP_CERTID* id, OcspAnswer answer, const OcspTimes& times) {
    auto thisUpdate = timeOf(times.thisUpdate);
    Owned<ASN1_TIME> nextUpdate;
    if (times.nextUpdate) nextUpdate = timeOf(*times.nextUpdate);
    Owned<ASN1_TIME> revoked;
    if (answer.status == OcspAnswer::Revoked) revoked = timeOf(answer.revocationTime);
    if (!OCSP_basic_add1_status(basic, id, answer.status, OCSP_REVOKED_STATUS_NOSTATUS, revoked.get(),
                                thisUpdate.get(), nextUpdate.get()))
        throw std::runtime_error("OCSP_basic_add1_status failed");
}

// The key must belong to `signer`, or OCSP_basic_sign fails. With no flags set, the signer's
// certificate is put into the response, where a client can find it.
Bytes sign(OCSP_BASICRESP* basic, const Cert& signer, const Key& signerKey) {
    if (!OCSP_basic_sign(basic, signer.get(), signerKey.get(), EVP_sha256(), nullptr, 0))
        throw std::runtime_error("OCSP_basic_sign failed");
    Owned<OCSP_RESPONSE> response(OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, basic));
    return encode(response.get());
}

// Gives the form used as key in answers_: big-endian without leading zeros. A table entry set as
// {0x00, 0x10} would not be found, {0x10} would.
Bytes serialBytes(const ASN1_INTEGER* serial) {
    Owned<BIGNUM> bn(ASN1_INTEGER_to_BN(serial, nullptr));
    Bytes out(static_cast<size_t>(BN_num_bytes(bn.get())));
    BN_bn2bin(bn.get(), out.data());
    return out;
}

}  // namespace

Bytes buildOcspResponse(const Cert& cert, const Cert& issuer, OcspAnswer answer, OcspTimes times, const Cert& signer,
                        const Key& signerKey) {
    Owned<OCSP_BASICRESP> basic(OCSP_BASICRESP_new());
    Owned<OCSP_CERTID> id(OCSP_cert_to_id(EVP_sha1(), cert.get(), issuer.get()));
    if (!basic || !id) throw std::runtime_error("OCSP response set-up failed");
    addStatus(basic.get(), id.get(), answer, times);
    return sign(basic.get(), signer, signerKey);
}

Bytes buildOcspErrorResponse(int status) {
    // Error responses carry no basic response, hence the null, and are not signed.
    Owned<OCSP_RESPONSE> response(OCSP_response_create(status, nullptr));
    return encode(response.get());
}

OcspResponder::OcspResponder(Cert issuer, Cert signer, Key signerKey, OcspTimes times)
    : issuer_(std::move(issuer)), signer_(std::move(signer)), signerKey_(std::move(signerKey)), times_(times) {}

void OcspResponder::setAnswer(const Bytes& serial, OcspAnswer answer) {
    std::lock_guard lock(mutex_);
    answers_[serial] = answer;
}

void OcspResponder::setDefaultAnswer(OcspAnswer answer) {
    std::lock_guard lock(mutex_);
    defaultAnswer_ = answer;
}

void OcspResponder::setTimes(OcspTimes times) {
    std::lock_guard lock(mutex_);
    times_ = times;
}

size_t OcspResponder::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// The mutex is held to the end, signing included, so requests are answered one after another. It
// is not recursive: calling setAnswer or requestCount from in here would deadlock.
Bytes OcspResponder::respond(const Bytes& requestDer) const {
    std::lock_guard lock(mutex_);
    // Counted before parsing, so malformed requests are included.
    ++requests_;
    const unsigned char* p = requestDer.data();
    Owned<OCSP_REQUEST> request(d2i_OCSP_REQUEST(nullptr, &p, static_cast<long>(requestDer.size())));
    // A request that parses but asks about no certificate is treated as malformed too.
    if (!request || OCSP_request_onereq_count(request.get()) <= 0)
        return buildOcspErrorResponse(OCSP_RESPONSE_STATUS_MALFORMEDREQUEST);
    Owned<OCSP_BASICRESP> basic(OCSP_BASICRESP_new());
    for (int i = 0; i < OCSP_request_onereq_count(request.get()); ++i) {
        OCSP_CERTID* id = OCSP_onereq_get0_id(OCSP_request_onereq_get0(request.get(), i));
        ASN1_INTEGER* serial = nullptr;
        OCSP_id_get0_info(nullptr, nullptr, nullptr, &serial, id);
        // Rebuilds the id our issuer would have, for comparison. OCSP_id_issuer_cmp looks at the
        // hash algorithm and the issuer's name and key hashes, not the serial, so an id made with
        // a hash other than SHA-1 counts as another issuer's and stays Unknown.
        Owned<OCSP_CERTID> ours(OCSP_cert_id_new(EVP_sha1(), X509_get_subject_name(issuer_.get()),
                                                 X509_get0_pubkey_bitstr(issuer_.get()), serial));
        OcspAnswer answer{OcspAnswer::Unknown, 0};
        if (ours && OCSP_id_issuer_cmp(ours.get(), id) == 0) {
            auto it = answers_.find(serialBytes(serial));
            answer = it != answers_.end() ? it->second : defaultAnswer_;
        }
        // The client's own id is echoed, so it can match the status to its question.
        addStatus(basic.get(), id, answer, times_);
    }
    // The nonce is part of the signed data, so it is copied before signing. A request without one
    // leaves the response without one.
    OCSP_copy_nonce(basic.get(), request.get());
    return sign(basic.get(), signer_, signerKey_);
}

}  // namespace testsupport::pki
