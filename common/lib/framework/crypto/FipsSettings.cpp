/*
 * Decides which algorithms and RSA key lengths may be used, from a built-in table and two registry
 * values. The first getInstance call loads the settings into one shared object, and gLoaded keeps
 * later calls from loading again. Registry values are read as text, through the broker when there
 * is one and directly otherwise, and then parsed as numbers. The mapping functions turn numeric
 * codes into the names under which the permission checks look things up, so the spellings in the
 * tables and in those functions must agree. If loading fails, that call throws and the object is
 * left refusing every algorithm.
 */
#include "common/lib/framework/crypto/FipsSettings.h"

#include <cstdlib>
#include <vector>

#include "common/lib/framework/crypto/BrokerCommunicator.h"
#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/util/Logger.h"

namespace Korvath::Crypto {

namespace reg = platform;

namespace {
constexpr const char* kFipsKey = "SOFTWARE\\Meridane\\Quillet\\Fips";
// Shares error_ with the Windows error codes, and load compares against it to choose the log
// message.
constexpr int32_t kWrongType = 25;

struct AlgDefault {
    const char* name;
    bool allowed;
};
// A name missing here is refused, not allowed: "AsymKeyECDSA" has no row, so isAllowed rejects it
// while compliance is on.
constexpr AlgDefault kDefaults[] = {
    {"HashSHA1", false},          {"HashMD5", false},          {"HashMD2", false},         {"HashSHA256", true},
    {"HashSHA384", true},         {"HashSHA512", true},        {"AsymKeyRSA", true},       {"AsymKeyDSA", true},
    {"SigRSAwithSHA1", false},    {"SigDSAwithSHA1", false},   {"SigRSAwithMD5", false},   {"SigRSAwithSHA256", true},
    {"SigRSAwithSHA384", true},   {"SigRSAwithSHA512", true},  {"SymEncDES", false},       {"SymEncTDES", true},
    {"SymEncRC2", false},         {"SymEncRSE", false},        {"AsymEncRSA", true},
};
// The minimum length applies to these names only. The DSA names are not among them, so
// isKeyLengthAllowed accepts a DSA key of any length.
constexpr const char* kKeyLengthNames[] = {"AsymKeyRSA",       "SigRSAwithSHA1",   "SigRSAwithMD5", "SigRSAwithSHA256",
                                           "SigRSAwithSHA384", "SigRSAwithSHA512", "AsymEncRSA"};

Korvath::Util::Logger logger() { return Korvath::Util::getLogger(u"root/fw/crypto/fipssettings"); }

// Closes the key on every return path of readString. A failed open leaves the handle null and
// nothing is closed. Copying an object would close the same handle twice.
struct KeyCloser {
    reg::HKEY key = nullptr;
    ~KeyCloser() {
        if (key) reg::RegCloseKey(key);
    }
};

// Being noreturn, it lets the default branches of the mapping functions end without a return
// value. The line recorded in the exception is the one in this helper, so the detail text has to
// identify the bad code.
[[noreturn]] void unsupported(const std::string& detail) {
    throw UnsupportedAlgException(String(detail.c_str()), u"FipsSettings", u"FipsSettings", KORVATH_CRYPTO_WHERE);
}

bool gLoaded = false;
}  // namespace

// When a broker exists its answer is final; a failure there does not lead to a direct read. On
// false, error() tells why.
bool RegistryValueReader::readString(reg::HKEY hive, const char* subkey, const char* name, String& out) {
    error_ = 0;
    if (SmartPtr<IBrokerCommunicator> broker = getBrokerCommunicator())
        return readStringWithBroker(*broker, hive, subkey, name, out);
    KeyCloser key;
    long status = reg::RegOpenKeyExA(hive, subkey, 0, reg::KEY_READ, &key.key);
    if (status != 0) {
        error_ = static_cast<int32_t>(status);
        return false;
    }
    std::vector<platform::BYTE> buffer(1024);
    platform::DWORD type = 0;
    platform::DWORD size = static_cast<platform::DWORD>(buffer.size());
    status = reg::RegQueryValueExA(key.key, name, nullptr, &type, buffer.data(), &size);
    // The failed query has stored the needed byte count in size, so one retry with that size is
    // enough unless the value grows in between, which is then reported as an error.
    if (status == static_cast<long>(platform::ERROR_MORE_DATA)) {
        buffer.resize(size);
        status = reg::RegQueryValueExA(key.key, name, nullptr, &type, buffer.data(), &size);
    }
    if (status != 0) {
        error_ = static_cast<int32_t>(status);
        return false;
    }
    return textValue(type, buffer, size, out);
}

// Any hive other than HKEY_CURRENT_USER is sent as the local machine.
bool RegistryValueReader::readStringWithBroker(IBrokerCommunicator& broker, reg::HKEY hive, const char* subkey,
                                               const char* name, String& out) {
    // The broker names the hives by their Windows values.
    const uint32_t root = hive == reg::HKEY_CURRENT_USER ? 0x80000001u : 0x80000002u;
    std::vector<platform::BYTE> buffer(1024);
    uint32_t type = 0;
    uint32_t size = static_cast<uint32_t>(buffer.size());
    bool ok = broker.GetRegValue(root, subkey, name, &type, buffer.data(), &size);
    // Retries only if a larger buffer can help and the size the broker asks for is within the
    // limit, so its answer cannot force a huge allocation. Beyond the limit the call fails with
    // the broker's error.
    if (!ok && broker.GetLastBrokerError() == platform::ERROR_MORE_DATA && size > buffer.size() && size <= kMaxBrokerValue) {
        buffer.resize(size);
        ok = broker.GetRegValue(root, subkey, name, &type, buffer.data(), &size);
    }
    if (!ok) {
        error_ = static_cast<int32_t>(broker.GetLastBrokerError());
        return false;
    }
    return textValue(type, buffer, size, out);
}

bool RegistryValueReader::textValue(uint32_t type, const std::vector<platform::BYTE>& buffer, uint32_t size,
                                    String& out) {
    // The type is checked on either query, and the text ends where the returned size says.
    if (type != reg::REG_SZ) {
        error_ = kWrongType;
        return false;
    }
    // Clamping keeps the string constructor inside the buffer. Registry text may be stored with or
    // without its terminator, so the text is cut at the first NUL: "2048" stored as five bytes
    // becomes four characters.
    size = std::min<uint32_t>(size, static_cast<uint32_t>(buffer.size()));
    std::string text(reinterpret_cast<const char*>(buffer.data()), size);
    const auto nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);
    out = String(text.c_str());
    return true;
}

// Expects decimal text in a REG_SZ value; a value of numeric registry type fails with kWrongType.
// The whole text must be a number: "2048" passes, but "2048 bits" stops after four characters and
// fails. The output may already have been overwritten when this returns false.
bool RegistryValueReader::readDword(reg::HKEY hive, const char* subkey, const char* name, int32_t& out) {
    String text;
    if (!readString(hive, subkey, name, text)) return false;
    int stop = 0;
    out = text.to_long(10, &stop);
    if (text.is_empty() || stop != text.length()) {
        error_ = kWrongType;
        return false;
    }
    return true;
}

// Any number other than 0 counts as true. On failure the output keeps its old value, which load
// relies on for its default.
bool RegistryValueReader::readBool(reg::HKEY hive, const char* subkey, const char* name, bool& out) {
    int32_t n = 0;
    if (!readDword(hive, subkey, name, n)) return false;
    out = n != 0;
    return true;
}

FipsSettings& FipsSettings::getInstance() {
    static FipsSettings instance;
    if (!gLoaded) {
        try {
            instance.load();
            gLoaded = true;
        } catch (...) {
            // Drops whatever a partial load had filled in before the refusing state is set.
            instance = FipsSettings();
            instance.compliance_ = true;   // an empty map: every algorithm is refused
            gLoaded = true;
            logger().info("An exception was thrown while reading the FIPS settings.");
            // Only the call that attempted the load throws. gLoaded is already set, so later calls
            // return the refusing object without an exception.
            throw FipsSettingsException();
        }
    }
    return instance;
}

// Clears just the flag. The next getInstance reloads into the same object, so references handed
// out earlier stay valid and see the new settings.
void FipsSettings::resetForTesting() {
    gLoaded = false;
}

void FipsSettings::load() {
    *this = FipsSettings();
    RegistryValueReader reader;
    bool required = false;
    if (!reader.readBool(reg::HKEY_LOCAL_MACHINE, kFipsKey, "ComplianceRequired", required)) {
        // A missing value or key (a missing parent key included) leaves the flag false.
        const bool missing = reader.error() == static_cast<int32_t>(platform::ERROR_FILE_NOT_FOUND);
        if (!missing) {
            if (reader.error() == kWrongType)
                logger().error("Registry value HKEY_LOCAL_MACHINE\\%hs\\%hs is of the wrong data type.", kFipsKey,
                               "ComplianceRequired");
            else
                logger().error("Windows error %X occurred when accessing registry value HKEY_LOCAL_MACHINE\\%hs\\%hs.",
                               reader.error(), kFipsKey, "ComplianceRequired");
            // Caught by getInstance, which logs, switches to refusing everything and throws anew.
            throw FipsSettingsException();
        }
    }
    compliance_ = required;
    if (!compliance_) {
        // Callers rely on compliance being required; say so without claiming anything about the system.
        compliance_ = true;
        logger().info("FIPS compliance is enforced by this product (registry value Quillet\\Fips\\complianceRequired "
                      "is 0 or missing).");
    }
    for (const AlgDefault& d : kDefaults) allowed_[d.name] = d.allowed;
    int32_t minimum = 0;
    // Unlike the compliance flag, a failed read here is no error: a missing, malformed or negative
    // value gives 2048. A readable one replaces it even when lower, so "1024" permits 1024-bit
    // keys.
    minRsaKeyLength_ = reader.readDword(reg::HKEY_LOCAL_MACHINE, kFipsKey, "minRSAKeyLength", minimum) && minimum >= 0
                           ? minimum
                           : 2048;
    for (const char* n : kKeyLengthNames) keyLengthNames_.insert(n);
}

// Looks up with find, so asking about an unknown name does not add it to the map.
bool FipsSettings::isAllowed(const std::string& name) const {
    if (!compliance_) return true;
    auto it = allowed_.find(name);
    return it != allowed_.end() && it->second;
}

// Judges the length alone and says nothing about whether the algorithm is permitted. With a
// minimum of 2048, "SigRSAwithSHA256" fails at 1024 bits and passes at 2048.
bool FipsSettings::isKeyLengthAllowed(const std::string& name, int32_t bits) const {
    return !(compliance_ && keyLengthNames_.count(name) && bits < minRsaKeyLength_);
}

bool FipsSettings::isAllowedWithKeyLength(const std::string& name, int32_t bits) const {
    return isAllowed(name) && isKeyLengthAllowed(name, bits);
}

// Takes the names made by hashAlgToFipsAlg and asymKeyAlgToFipsAlg. A pair with no signature name
// throws instead of returning false.
bool FipsSettings::isSigAllowed(const std::string& hashName, const std::string& keyName, int32_t bits) const {
    return isAllowedWithKeyLength(hashAndAsymToSigFipsAlg(hashName, keyName), bits);
}

// Code 0 throws here, so a caller using 0 for SHA-1 must turn it into 1 first.
std::string FipsSettings::hashAlgToFipsAlg(int32_t alg) {
    switch (alg) {
    case 1: return "HashSHA1";
    case 2: return "HashMD5";
    case 3: return "HashMD2";
    case 5: return "HashSHA256";
    case 6: return "HashSHA384";
    case 7: return "HashSHA512";
    default: unsupported("HashAlg " + std::to_string(alg));
    }
}

std::string FipsSettings::asymKeyAlgToFipsAlg(int32_t alg) {
    switch (alg) {
    case 1: return "AsymKeyRSA";
    case 2: return "AsymKeyDSA";
    case 3: return "AsymKeyECDSA";
    default: unsupported("asymKeyAlg " + std::to_string(alg));
    }
}

std::string FipsSettings::sigAlgToFipsAlg(int32_t alg) {
    switch (alg) {
    case 1: return "SigRSAwithSHA1";
    case 2: return "SigDSAwithSHA1";
    case 3: return "SigRSAwithMD5";
    case 5: return "SigRSAwithSHA256";
    case 6: return "SigRSAwithSHA384";
    case 7: return "SigRSAwithSHA512";
    default: unsupported("SigAlg " + std::to_string(alg));
    }
}

// RSA needs a listed hash, so "HashMD2" falls through to the exception. With a DSA key the hash is
// not looked at, and ECDSA keys end in the exception.
std::string FipsSettings::hashAndAsymToSigFipsAlg(const std::string& hash, const std::string& key) {
    if (key == "AsymKeyRSA") {
        if (hash == "HashSHA1") return "SigRSAwithSHA1";
        if (hash == "HashMD5") return "SigRSAwithMD5";
        if (hash == "HashSHA256") return "SigRSAwithSHA256";
        if (hash == "HashSHA384") return "SigRSAwithSHA384";
        if (hash == "HashSHA512") return "SigRSAwithSHA512";
    } else if (key == "AsymKeyDSA") {
        return "SigDSAwithSHA1";
    }
    unsupported("(asymAlg,hashAlg) = (" + key + "," + hash + ")");
}

}  // namespace Korvath::Crypto
