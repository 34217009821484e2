#pragma once
// What the CDUT update procedure needs of the bridge library. The executable links the real exports
// (server/bridge/LinkedUpdateServices); tests put fakes here.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/core/DataUpdateLimit.h"

namespace CDUT {
class CDUTObj;
}

namespace Server {

// What the signer check reads of a certificate.
struct SignerFacts {
    std::string subject;                    // one-line text, for the log
    std::vector<std::string> commonNames;   // every CN of the subject, UTF-8
    bool tlsServer = false;                 // extended key usage includes TLS server authentication
};

// What the TLS comparison reads of a certificate.
struct CertFacts {
    std::string thumbprint;   // SHA-1, hex
    std::string validTo;      // "Jan  2 03:04:05 2026 GMT"
};

// A bounded call that the update's limit gave up on.
constexpr int kOutOfTime = -110;

class IUpdateServices {
public:
    virtual ~IUpdateServices() = default;
    // A signed environment setting: 0 with its value when valid.
    virtual int decodeSetting(const std::string& name, std::string& value) = 0;
    // 0 with the body on success; kOutOfTime when the limit ended the wait.
    virtual int httpGet(const std::string& url, std::vector<char>& body, const UpdateLimit& limit) = 0;
    // Validates a DER certificate at `time` (seconds since 1970), revocation included. On 0, `overall` is
    // the verdict with no finding ignored (0 valid, 1 invalid, 2 unknown) and `statusText` the findings;
    // kOutOfTime when the limit ended the wait.
    virtual int validateCertificate(int64_t time, const std::vector<unsigned char>& der, int& overall,
                                    std::string& statusText, const UpdateLimit& limit) = 0;
    virtual int signerFacts(const std::vector<unsigned char>& der, SignerFacts& facts) = 0;
    // `certificate` as PEM or Base64 DER text.
    virtual int certificateFacts(const std::string& certificate, CertFacts& facts) = 0;
    // RSA-OAEP decryption with an encrypted PEM key.
    virtual int privateDecrypt(const std::string& pemKey, const std::string& passPhrase,
                               const std::vector<unsigned char>& data, std::vector<unsigned char>& plain) = 0;
    virtual std::shared_ptr<CDUT::CDUTObj> heldCdut() = 0;
    virtual void holdCdut(const std::shared_ptr<CDUT::CDUTObj>& cdut) = 0;
};

}  // namespace Server
