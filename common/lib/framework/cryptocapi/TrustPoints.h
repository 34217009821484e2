#pragma once
// The trust-point store: an administrator's private list of trust anchors (a binary file named in the
// machine registry) that, when enabled, replaces the root stores of the CAPI validation.
#include <string>
#include <vector>

#include "common/lib/framework/cryptocapi/CapiHandles.h"
#include "common/lib/framework/util/Exception.h"
#include "common/lib/framework/util/FileStream.h"
#include "common/lib/framework/util/SmartPtr.h"

namespace Korvath::Crypto::JITC {

using Korvath::Util::SmartPtr;

class JITCRegistryException : public Korvath::Util::UserException {
public:
    explicit JITCRegistryException(uint32_t error);
};

// Summary 81 (store), 82 (certificate) or 83 (adding to the store).
class JITCCryptoException : public Korvath::Util::UserException {
public:
    JITCCryptoException(int summaryId, uint32_t error);
    int summaryId() const { return summaryId_; }

private:
    int summaryId_;
};

// Reason 75 (cannot open), 76 (cannot write) or 77 (corrupted).
class JITCdbException : public Korvath::Util::UserException {
public:
    JITCdbException(const std::string& path, int reasonId);
    int reasonId() const { return reasonId_; }

private:
    int reasonId_;
};

struct TrustPointRecord {
    std::string text1, text2, text3, text4;   // kept, used by nothing
    std::vector<uint8_t> certificate;          // DER
};

class CertStore {
public:
    CertStore() = default;
    ~CertStore();
    CertStore(const CertStore&) = delete;
    CertStore& operator=(const CertStore&) = delete;

    std::vector<TrustPointRecord> records;
    pc::HCERTSTORE store = nullptr;
    std::string path;
};

// How a registry string under HKLM "Software\Meridane\Quillet\TrustPoints" (or one of its subkeys) read:
// kMissing when the key or the value is not there, kUnreadable for any other failure or a value that is
// not text.
enum class TrustPointsRead { kText, kMissing, kUnreadable };
// The value whole, up to its first NUL. Every reader of the key goes through here.
TrustPointsRead readTrustPointsText(const char* subkey, const char* name, std::string& text);
// The same string as a short setting: missing, unreadable or longer than 259 characters reads as empty.
std::string readTrustPointsValue(const char* subkey, const char* name);
// "0" false, "1" true, anything else the default.
bool readTrustPointsFlag(const char* subkey, const char* name, bool defaultValue);

bool isTrustPointStoreEnabled();
// The "LocalTPL" text; empty throws JITCRegistryException.
void readLocalTplPath(std::string& path);
// The process-wide store, empty while the store is disabled; loaded once.
SmartPtr<CertStore> getTrustPointStore();
// Forgets the loaded store. Tests only.
void resetTrustPointStoreForTesting();

class TrustPointListFile {
public:
    // Read mode only; the system never writes the file. Failure: JITCdbException (75).
    TrustPointListFile(const std::string& path, bool readMode);
    // Appends the file's records; a truncated file, or a length outside the file, is corrupt (77).
    void readTrustPointRecords(CertStore& target);
    void close();

private:
    bool readInt(int32_t& value, bool endIsZero);
    void readField(std::vector<uint8_t>& out);

    std::string path_;
    SmartPtr<Korvath::IOBase::PathFileStream> file_;
    int64_t remaining_ = 0;
};

// Builds the memory store of the records (JITCCryptoException on failure).
void loadTrustPointStore(CertStore& store);

}  // namespace Korvath::Crypto::JITC
