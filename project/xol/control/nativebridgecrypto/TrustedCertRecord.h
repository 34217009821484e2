#pragma once
// One trusted server certificate, from the registry or the CDUT whitelist.
#include <string>

struct TrustedCertRecord {
    std::string type;           // "ISN" or "PUBK"
    std::string issuer;
    std::string serialNumber;
    std::string publicKey;      // "public"
    std::string signature;      // base64
};
