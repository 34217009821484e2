#pragma once
// The texts of a certificate's details that the replies carry.
#include <string>

namespace Server {
struct CertInfo {
    std::string subject;
    std::string issuer;
    std::string serialNumber;
    std::string validFrom;
    std::string validTo;
    std::string publicKey;
    std::string thumbprint;
    std::string keyUsage;
};
}  // namespace Server
