// ASN.1 times from certificates, CRLs and OCSP responses. The DER decoder hands any bytes through as the
// time's text, so the text is set directly: first byte odd GeneralizedTime, even UTCTime.
#include <openssl/asn1.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "project/xol/control/nativebridgecrypto/Asn1Time.h"
#include "tests/fuzz/FuzzQuietLogs.h"

namespace {
struct TimeFree {
    void operator()(ASN1_TIME* t) const { ASN1_TIME_free(t); }
};
using Time = std::unique_ptr<ASN1_TIME, TimeFree>;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietBridgeLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    Time time(ASN1_STRING_type_new((data[0] & 1) ? V_ASN1_GENERALIZEDTIME : V_ASN1_UTCTIME));
    if (!time) return 0;
    if (!ASN1_STRING_set(time.get(), data + 1, static_cast<int>(size - 1))) return 0;
    Nbc::asn1TimeToTime(time.get());
    int error = 0;
    // A time that reads is equal to itself.
    const int self = Nbc::compareAsn1Times(time.get(), time.get(), error);
    if (error == 0 && self != 0) std::abort();
    error = 0;
    Nbc::compareAsn1TimeWith(time.get(), error, 1700000000);
    try {
        Nbc::asn1TimeToTm(time.get());
    } catch (const Meridane::OpenSSL::asn1_exception&) {
    }
    return 0;
}
