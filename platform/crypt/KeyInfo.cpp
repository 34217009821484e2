/*
 * Converts between the CERT_PUBLIC_KEY_INFO record and OpenSSL keys, with the DER
 * SubjectPublicKeyInfo as the form in between. One direction builds that DER from the record and
 * parses it, the other serializes the key and takes the DER apart. Failure shows as an empty
 * result, a null key or a record left partly unfilled.
 */
#include "platform/crypt/KeyInfo.h"

#include <openssl/err.h>

#include "platform/crypt/Der.h"

namespace platform::crypt {

Bytes publicKeyInfoDer(const CERT_PUBLIC_KEY_INFO& info) {
    Bytes alg = der::oid(info.algorithm.oid);
    if (alg.empty()) return {};
    std::vector<Bytes> algParts{alg};
    if (!info.algorithm.parameters.empty()) algParts.push_back(info.algorithm.parameters);
    return der::sequence({der::sequence(algParts),
                          der::bitString(info.publicKey.data, static_cast<BYTE>(info.publicKey.unusedBits & 7))});
}

ossl::PkeyPtr pkeyFromPublicKeyInfo(const CERT_PUBLIC_KEY_INFO& info) {
    Bytes spki = publicKeyInfoDer(info);
    if (spki.empty()) return nullptr;
    auto key = ossl::pkeyFromSpkiDer(spki);
    ERR_clear_error();
    return key;
}

CERT_PUBLIC_KEY_INFO publicKeyInfoOf(EVP_PKEY* key) {
    CERT_PUBLIC_KEY_INFO info;
    Bytes spki = ossl::spkiDerOf(key);
    const BYTE* p = spki.data();
    der::Item outer;
    if (!der::read(p, spki.data() + spki.size(), outer)) return info;
    auto parts = der::children(outer);
    if (!parts || parts->size() != 2) return info;
    auto alg = der::children((*parts)[0]);
    if (!alg || alg->empty()) return info;
    info.algorithm.oid = der::oidText((*alg)[0]);
    if (alg->size() > 1) info.algorithm.parameters.assign((*alg)[1].whole, (*alg)[1].whole + (*alg)[1].wholeSize);
    const der::Item& bits = (*parts)[1];
    if (bits.size >= 1) {
        // A BIT STRING starts with its unused-bit count, so content 00 30 0D gives unusedBits 0
        // and data 30 0D.
        info.publicKey.unusedBits = bits.content[0];
        info.publicKey.data.assign(bits.content + 1, bits.content + bits.size);
    }
    return info;
}

}  // namespace platform::crypt
