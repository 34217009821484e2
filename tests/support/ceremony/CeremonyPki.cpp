#include "tests/support/ceremony/CeremonyPki.h"

#include <openssl/bn.h>

#include <chrono>

#include "tests/support/http/PkiRoutes.h"

namespace testsupport::ceremony {

namespace {
http::LoopbackHttpServer& pkiServer() {
    static http::LoopbackHttpServer server(http::ServerOptions{false, "", "", std::chrono::seconds(600)});
    return server;
}
}  // namespace

const pki::TestPki& ceremonyPki() {
    static const pki::TestPki& p = []() -> const pki::TestPki& {
        static pki::TestPki made(pkiServer().baseUrl());
        http::servePki(pkiServer(), made);
        return made;
    }();
    return p;
}

const Ledrane::SigningKey& serverProductKey() {
    static Ledrane::SigningKey key(ceremonyPki().serverProductSigner.key.get(),
                                   ceremonyPki().serverProductSigner.cert.get());
    return key;
}

std::string issuerCommonName(X509* cert) {
    char buffer[256] = {};
    X509_NAME_get_text_by_NID(X509_get_issuer_name(cert), NID_commonName, buffer, sizeof buffer);
    return buffer;
}

std::string serialText(X509* cert) {
    BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
    char* hex = BN_bn2hex(bn);
    std::string text = hex;
    OPENSSL_free(hex);
    BN_free(bn);
    return text.size() % 2 ? "0" + text : text;
}

}  // namespace testsupport::ceremony
