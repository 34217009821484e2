#pragma once
// The bridge as the update procedure sees it, answering from tables the test fills. Certificate facts are
// read from the real certificates with OpenSSL.
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "server/core/DataUpdateClock.h"
#include "server/core/UpdateServices.h"

namespace ServerTest {

// Wall time stands still; steady time moves only when the test moves it or a wait runs out.
class FixedClock : public Server::IUpdateClock {
public:
    explicit FixedClock(int64_t wall) : wall(wall) {}
    int64_t wall;
    std::atomic<int64_t> steady{0};
    int64_t wallNow() override { return wall; }
    int64_t steadyNow() override { return steady.load(); }
    bool waitUntil(std::unique_lock<std::mutex>&, std::condition_variable&, int64_t deadline) override {
        if (steady.load() < deadline) steady.store(deadline);
        return true;
    }
};

class FakeUpdateServices : public Server::IUpdateServices {
public:
    std::map<std::string, std::string> settings;             // valid signed settings
    std::map<std::string, std::string> invalidSettings;      // present but refused (-1)
    std::map<std::string, std::optional<std::string>> routes;   // nullopt: the download fails
    std::vector<std::string> fetched;
    std::map<std::vector<unsigned char>, int> verdicts;      // DER -> overall status (default 0)
    std::vector<int64_t> validationTimes;
    int decryptResult = 0;
    std::function<void()> duringFetch;
    std::function<void()> duringValidation;
    std::vector<bool> fetchLimited;                          // each download got a deadline or a stop token
    std::shared_ptr<CDUT::CDUTObj> held;
    int holdCalls = 0;

    int decodeSetting(const std::string& name, std::string& value) override;
    // The limit is honoured as the linked bridge honours it: the call runs through callWithin.
    int httpGet(const std::string& url, std::vector<char>& body, const Server::UpdateLimit& limit) override;
    int validateCertificate(int64_t time, const std::vector<unsigned char>& der, int& overall,
                            std::string& statusText, const Server::UpdateLimit& limit) override;
    int signerFacts(const std::vector<unsigned char>& der, Server::SignerFacts& facts) override;
    int certificateFacts(const std::string& certificate, Server::CertFacts& facts) override;
    // "Decrypts" by returning the data as it is (the real OAEP path is covered end to end).
    std::vector<std::vector<unsigned char>> decrypted;
    int privateDecrypt(const std::string& pemKey, const std::string& passPhrase, const std::vector<unsigned char>& data,
                       std::vector<unsigned char>& plain) override;
    std::shared_ptr<CDUT::CDUTObj> heldCdut() override { return held; }
    void holdCdut(const std::shared_ptr<CDUT::CDUTObj>& cdut) override {
        held = cdut;
        ++holdCalls;
    }
};

}  // namespace ServerTest
