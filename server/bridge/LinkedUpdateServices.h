/*
 * Declares the library-backed services of the update procedure. The two calls that take an
 * UpdateLimit can be given up when time runs out; the others run on the caller's thread for as
 * long as the library needs. The object has no fields.
 */
#pragma once
// The update procedure's bridge: the exports of the linked bridge library.
#include "server/core/UpdateServices.h"

namespace Server {
class LinkedUpdateServices : public IUpdateServices {
public:
    int decodeSetting(const std::string& name, std::string& value) override;
    // An error code from the download still replaces `body`; running out of time leaves it alone.
    int httpGet(const std::string& url, std::vector<char>& body, const UpdateLimit& limit) override;
    int validateCertificate(int64_t time, const std::vector<unsigned char>& der, int& overall,
                            std::string& statusText, const UpdateLimit& limit) override;
    int signerFacts(const std::vector<unsigned char>& der, SignerFacts& facts) override;
    int certificateFacts(const std::string& certificate, CertFacts& facts) override;
    int privateDecrypt(const std::string& pemKey, const std::string& passPhrase, const std::vector<unsigned char>& data,
                       std::vector<unsigned char>& plain) override;
    std::shared_ptr<CDUT::CDUTObj> heldCdut() override;
    void holdCdut(const std::shared_ptr<CDUT::CDUTObj>& cdut) override;
};
}  // namespace Server
