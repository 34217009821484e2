/*
 * Splits a decoded setting into signature and signed data, and releases the value only after the
 * signature and then the expiry are accepted. Expiry and value both lie inside the signed data, so
 * neither is interpreted before validateSignature has approved those bytes.
 */
#include "project/xol/control/nativebridgecrypto/SignedSetting.h"

#include <algorithm>

#include "project/xol/control/nativebridgecrypto/Asn1Time.h"
#include "project/xol/control/nativebridgecrypto/NbcLog.h"
#include "project/xol/control/nativebridgecrypto/SignatureCheck.h"

int nbcDecodeAndValidateSetting(const std::string& encoded, const std::vector<unsigned char>& certificate,
                                std::string& value) {
    using namespace Nbc;
    NbcTraceScope trace("nbcDecodeAndValidateSetting");
    Bytes bytes;
    base64TextToBytes(encoded.c_str(), bytes);
    if (bytes.empty()) {
        NBC_LOG(kLogError,
                "Error while base64-decode the input parameter, passed to nbcDecodeAndValidateSetting function.\n");
        return -1;
    }
    // Fewer bytes than the length field holds no signature at all.
    size_t length = bytes.size() >= 2 ? static_cast<size_t>(bytes[0] | (bytes[1] << 8)) : 0;
    // Capped at the buffer's end: an overlong length leaves the signed data empty, which
    // validateSignature refuses. Length bytes 00 01 mean 256, so in 300 bytes the signature is
    // bytes 2 to 257 and 42 bytes of signed data remain.
    size_t signatureEnd = std::min(bytes.size(), 2 + length);
    Bytes signature(bytes.begin() + std::min<size_t>(2, bytes.size()), bytes.begin() + static_cast<std::ptrdiff_t>(signatureEnd));
    Bytes signedData(bytes.begin() + static_cast<std::ptrdiff_t>(signatureEnd), bytes.end());
    bool valid = false;
    int rc = validateSignature(signature, signedData, certificate, valid);
    if (rc != 0) {
        NBC_LOG(kLogError, "Failed to validate signed setting signature. Error code: [%d]\n", rc);
        return rc;
    }
    // Signed data too short for its expiry is refused like a bad signature.
    if (!valid || signedData.size() < 8) {
        NBC_LOG(kLogError, "Invalid signed setting signature.\n");
        return -1;
    }
    uint64_t raw = 0;
    // Byte i lands at bit 8 * i, so 10 0E followed by six zero bytes gives 3600. The cast to 64
    // bits comes before the shift, which would overflow an int for the upper bytes.
    for (int i = 0; i < 8; ++i) raw |= static_cast<uint64_t>(signedData[static_cast<size_t>(i)]) << (8 * i);
    int64_t expiry = static_cast<int64_t>(raw);
    if (!(nowSeconds() <= expiry)) {
        NBC_LOG(kLogError, "The signed environment variable has expired.\n");
        return -1;
    }
    value.assign(signedData.begin() + 8, signedData.end());
    return 0;
}
