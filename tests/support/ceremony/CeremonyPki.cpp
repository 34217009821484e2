/*
 * Sets up a PKI whose addresses point at its own loopback server, and publishes it through
 * file-wide pointers that the free functions read.
 */
#include "tests/support/ceremony/CeremonyPki.h"

#include <openssl/bn.h>

#include <chrono>

#include "tests/support/http/PkiRoutes.h"

namespace testsupport::ceremony {

namespace {
ScopedCeremonyPki* current = nullptr;
pki::TestPki* currentPki = nullptr;
Ledrane::SigningKey* currentKey = nullptr;
}  // namespace

ScopedCeremonyPki::ScopedCeremonyPki() : server_(http::ServerOptions{false, "", "", std::chrono::seconds(300)}) {
    // The server comes first because its port, part of the base URL, is known only once it
    // listens.
    pki_ = std::make_unique<pki::TestPki>(server_.baseUrl());
    http::servePki(server_, *pki_);
    key_ = std::make_unique<Ledrane::SigningKey>(pki_->serverProductSigner.key.get(),
                                                 pki_->serverProductSigner.cert.get());
    current = this;
    currentPki = pki_.get();
    currentKey = key_.get();
}

ScopedCeremonyPki::~ScopedCeremonyPki() {
    // Joins the server thread before the key and PKI are destroyed, so no request is in progress
    // then.
    server_.stop();
    // An older object leaves the pointers of a newer one alone.
    if (current == this) {
        current = nullptr;
        currentPki = nullptr;
        currentKey = nullptr;
    }
}

// Needs a live ScopedCeremonyPki, since the pointer is null otherwise.
const pki::TestPki& ceremonyPki() { return *currentPki; }
const Ledrane::SigningKey& serverProductKey() { return *currentKey; }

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
    // Keeps two digits per byte: a zero serial, given as "0", becomes "00".
    return text.size() % 2 ? "0" + text : text;
}

}  // namespace testsupport::ceremony
