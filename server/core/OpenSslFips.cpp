/*
 * Sets up the default OpenSSL library context in a fixed order: configuration, module search path,
 * the fips and base providers, then the default property query. Two checks follow: the default
 * provider must not be available, and a SHA-1 fetch must be served by fips. Providers loaded
 * before a failure stay in providers_ until the list is destroyed.
 */
#include "server/core/OpenSslFips.h"

#include <openssl/err.h>
#include <openssl/evp.h>

namespace Server {

std::string openSslErrorText() {
    std::string text;
    unsigned long e = ERR_get_error();
    if (e == 0) return text;
    char buf[256];
    // Cuts a long text to the buffer and still terminates it.
    ERR_error_string_n(e, buf, sizeof buf);
    text = std::string("OpenSSL error:\n\t") + buf;
    while ((e = ERR_get_error()) != 0) {
        ERR_error_string_n(e, buf, sizeof buf);
        text += std::string("\n\t") + buf;
    }
    return text;
}

platform::HRESULT ProviderList::initOpenSslFips(const std::string& folder, std::string& errorText) {
    auto fail = [&](const char* what) {
        errorText = std::string(what) + openSslErrorText();
        return platform::E_FAIL;
    };
    std::string config = folder + "/openssl.cnf";
    if (!OSSL_LIB_CTX_load_config(nullptr, config.c_str())) return fail("Failed to load OpenSSL configuration. ");
    // Must precede the loads, which look for their modules here.
    OSSL_PROVIDER_set_default_search_path(nullptr, folder.c_str());
    ProviderHandle fips(OSSL_PROVIDER_load(nullptr, "fips"));
    if (!fips) return fail("Failed to load OpenSSL FIPS provider. ");
    providers_.push_back(std::move(fips));
    // Supplies the key encoders and decoders that the fips provider does not contain.
    ProviderHandle base(OSSL_PROVIDER_load(nullptr, "base"));
    if (!base) return fail("Failed to load OpenSSL base provider. ");
    providers_.push_back(std::move(base));
    if (!EVP_set_default_properties(nullptr, "fips=yes")) return fail("Failed to set default OpenSSL property query. ");
    if (OSSL_PROVIDER_available(nullptr, "default")) {
        errorText = "OpenSSL default provider is unexpectedly available.";
        return platform::E_FAIL;
    }
    // The fetch names no properties, so the default query set above decides which provider serves
    // it.
    std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> sha1(EVP_MD_fetch(nullptr, "SHA-1", nullptr), EVP_MD_free);
    const OSSL_PROVIDER* served = sha1 ? EVP_MD_get0_provider(sha1.get()) : nullptr;
    if (!served || std::string(OSSL_PROVIDER_get0_name(served)) != "fips") {
        // A failed fetch leaves entries in the error queue; cleared, they cannot turn up in a
        // later openSslErrorText().
        ERR_clear_error();
        errorText = "OpenSSL FIPS provider check returned false.";
        return platform::E_FAIL;
    }
    return platform::S_OK;
}

}  // namespace Server
