#pragma once
// The process-wide FIPS policy: whether compliance is required, which algorithms are allowed, and the
// minimum RSA key length, read once from the machine registry.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/lib/framework/util/String.h"
#include "platform/registry/Registry.h"

namespace Korvath::Crypto {

using Korvath::Util::String;

// Registry reads of decimal strings; on failure error() holds the Windows error (25: wrong type or not a number).
class IBrokerCommunicator;

class RegistryValueReader {
public:
    bool readString(platform::HKEY hive, const char* subkey, const char* name, String& out);
    bool readDword(platform::HKEY hive, const char* subkey, const char* name, int32_t& out);
    bool readBool(platform::HKEY hive, const char* subkey, const char* name, bool& out);
    int32_t error() const { return error_; }

private:
    // Through the reader broker when one is installed; its error code is the broker's.
    bool readStringWithBroker(IBrokerCommunicator& broker, platform::HKEY hive, const char* subkey, const char* name,
                              String& out);
    bool textValue(uint32_t type, const std::vector<platform::BYTE>& buffer, uint32_t size, String& out);
    // A value the broker says is larger than this is not asked for again.
    static constexpr uint32_t kMaxBrokerValue = 1u << 20;
    int32_t error_ = 0;
};

class FipsSettings {
public:
    // Loads on the first call; a failed load throws FipsSettingsException to that caller once and
    // leaves a policy that refuses every algorithm.
    static FipsSettings& getInstance();
    // Forgets the loaded policy so that the next getInstance reads the registry again. Tests only.
    static void resetForTesting();

    bool isComplianceRequired() const { return compliance_; }
    int32_t minRsaKeyLength() const { return minRsaKeyLength_; }
    bool isAllowed(const std::string& name) const;
    bool isKeyLengthAllowed(const std::string& name, int32_t bits) const;
    bool isAllowedWithKeyLength(const std::string& name, int32_t bits) const;
    bool isSigAllowed(const std::string& hashName, const std::string& keyName, int32_t bits) const;

    static std::string hashAlgToFipsAlg(int32_t hashAlg);
    static std::string asymKeyAlgToFipsAlg(int32_t keyAlg);
    static std::string sigAlgToFipsAlg(int32_t sigAlg);
    static std::string hashAndAsymToSigFipsAlg(const std::string& hashName, const std::string& keyName);

private:
    void load();

    bool compliance_ = false;
    int32_t minRsaKeyLength_ = 2048;
    std::map<std::string, bool> allowed_;
    std::set<std::string> keyLengthNames_;
};

}  // namespace Korvath::Crypto
