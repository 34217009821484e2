#pragma once
// The plain types the bridge's exports hand across the library boundary, for the exports' header and for
// the parts of the bridge that fill them.
#include <string>

// The plain description of one certificate for the user's certificate list and error replies. Crosses the
// library boundary by reference: members and order are fixed.
struct CertDetails {
    std::string subject;        // one line, RFC 2253 escaping, certificate order
    std::string issuer;
    std::string serialNumber;   // upper-case hex, no leading zeros
    std::string validFrom;      // "Jan  2 03:04:05 2026 GMT"
    std::string validTo;
    std::string publicKey;      // "RSA (2048)", "ECC (256)", "DSA (...)"
    std::string thumbprint;     // SHA-1, upper-case hex
    std::string keyUsage;       // "Digital Signature, Non Repudiation"
    std::string spareText1;     // not filled
    std::string spareText2;     // not filled
    std::string rsaPublicKey;   // base64 of the DER RSAPublicKey; empty for other keys
    bool isTlsServer = false;
};
