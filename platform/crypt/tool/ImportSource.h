#pragma once
// Reads what is to be imported: a PKCS#12 file, or a PEM certificate and a PEM key.
#include <optional>
#include <string>
#include <vector>

#include "platform/crypt/Ossl.h"

namespace platform::crypt::tool {

struct Identity {
    Bytes certificate;                // DER of the end certificate
    ossl::PkeyPtr key;                // may be null for a certificate without key
    std::vector<Bytes> chain;         // further certificates of a PKCS#12 file
};

// nullopt with a message in `error`.
std::optional<Identity> readPkcs12(const std::string& path, const std::string& password, std::string& error);
std::optional<Identity> readPem(const std::string& certPath, const std::string& keyPath, const std::string& password,
                                std::string& error);

}  // namespace platform::crypt::tool
