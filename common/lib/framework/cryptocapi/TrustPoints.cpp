/*
 * Loads a list of trust anchors from a file named in the machine registry and turns it into an
 * in-memory certificate store. getTrustPointStore drives the work: it checks the Enable flag,
 * reads the LocalTPL path, has TrustPointListFile parse the records and lets loadTrustPointStore
 * build the store from them. The result goes into one process-wide holder only after these steps
 * have succeeded. The registry readers build on each other, from raw text to short value to flag.
 * Registry, file and CryptoAPI failures each have their own exception type.
 */
#include "common/lib/framework/cryptocapi/TrustPoints.h"

#include <memory>
#include <type_traits>
#include <vector>

#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/util/StreamExceptions.h"
#include "platform/base/LastError.h"
#include "platform/crypt/Cert.h"
#include "platform/crypt/Store.h"
#include "platform/registry/Registry.h"

namespace Korvath::Crypto::JITC {

using Korvath::Util::CatalogText;
using Korvath::Util::String;

namespace {

constexpr const char* kTrustPointsKey = "Software\\Meridane\\Quillet\\TrustPoints";

// Catalog texts of category 5, or the built-in English text when the catalog cannot give them.
CatalogText text(int id) { return CatalogText{cryptoText(5, id), true}; }
CatalogText errorCode(uint32_t error) { return CatalogText{cryptoText(5, 80, error), true}; }

SmartPtr<CertStore>& holder() {
    static SmartPtr<CertStore> store;
    return store;
}

}  // namespace

JITCRegistryException::JITCRegistryException(uint32_t error)
    : UserException(1, text(79), errorCode(error), text(13)) {}

JITCCryptoException::JITCCryptoException(int summaryId, uint32_t error)
    : UserException(1, text(summaryId), errorCode(error), text(84)), summaryId_(summaryId) {}

JITCdbException::JITCdbException(const std::string& path, int reasonId)
    : UserException(1, text(74), text(reasonId), CatalogText{cryptoText(5, 78, String(path.c_str()).c_str()), true}),
      reasonId_(reasonId) {}

CertStore::~CertStore() {
    if (store) pc::CertCloseStore(store, 0);
}

TrustPointsRead readTrustPointsText(const char* subkey, const char* name, std::string& text) {
    std::string keyName = kTrustPointsKey;
    if (subkey && *subkey) keyName = keyName + "\\" + subkey;
    platform::HKEY key = nullptr;
    const auto opened = platform::RegOpenKeyExA(platform::HKEY_LOCAL_MACHINE, keyName.c_str(), 0, platform::KEY_QUERY_VALUE, &key);
    if (opened == platform::ERROR_FILE_NOT_FOUND) return TrustPointsRead::kMissing;
    if (opened != platform::ERROR_SUCCESS) return TrustPointsRead::kUnreadable;
    // Closes the key on each return below.
    std::unique_ptr<std::remove_pointer_t<platform::HKEY>, decltype(&platform::RegCloseKey)> owner(key, &platform::RegCloseKey);
    auto isText = [](platform::DWORD type) { return type == platform::REG_SZ || type == platform::REG_EXPAND_SZ; };
    platform::DWORD type = 0;
    platform::DWORD size = 0;
    auto rc = platform::RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
    if (rc == platform::ERROR_FILE_NOT_FOUND) return TrustPointsRead::kMissing;
    if (rc != platform::ERROR_SUCCESS || !isText(type)) return TrustPointsRead::kUnreadable;
    // The extra zero byte ends the text even when the stored value has no NUL of its own, which
    // the registry does not guarantee.
    std::vector<char> buffer(static_cast<size_t>(size) + 1, '\0');
    // size still holds the count from the first call, so a value that has grown since then makes
    // this call fail instead of overrunning the buffer.
    rc = platform::RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<platform::BYTE*>(buffer.data()), &size);
    // A value changed between the two reads is not trusted either.
    if (rc != platform::ERROR_SUCCESS || !isText(type)) return TrustPointsRead::kUnreadable;
    // Up to the first NUL, never past what was returned.
    size_t n = 0;
    while (n < size && n + 1 < buffer.size() && buffer[n]) ++n;
    text.assign(buffer.data(), n);
    return TrustPointsRead::kText;
}

std::string readTrustPointsValue(const char* subkey, const char* name) {
    constexpr size_t kMaxShortValue = 259;   // what a 260-byte buffer holds with its NUL
    std::string text;
    // Longer values are treated as absent, not cut: 259 characters pass, 260 read as empty.
    if (readTrustPointsText(subkey, name, text) != TrustPointsRead::kText || text.size() > kMaxShortValue) return std::string();
    return text;
}

bool readTrustPointsFlag(const char* subkey, const char* name, bool defaultValue) {
    const std::string value = readTrustPointsValue(subkey, name);
    if (value == "0") return false;
    if (value == "1") return true;
    return defaultValue;
}

bool isTrustPointStoreEnabled() { return readTrustPointsFlag(nullptr, "Enable", false); }

void readLocalTplPath(std::string& path) {
    path = readTrustPointsValue(nullptr, "LocalTPL");
    if (path.empty()) throw JITCRegistryException(platform::GetLastError());
}

SmartPtr<CertStore> getTrustPointStore() {
    SmartPtr<CertStore>& store = holder();
    // Once a store is loaded the flag is not read again; until then it is read at each call. An
    // exception below leaves the holder empty, so the next call starts over.
    if (!store && isTrustPointStoreEnabled()) {
        SmartPtr<CertStore> loaded(new CertStore());
        std::string path;
        readLocalTplPath(path);
        TrustPointListFile file(path, true);
        file.readTrustPointRecords(*loaded);
        loadTrustPointStore(*loaded);
        loaded->path = path;
        file.close();
        store = loaded;
    }
    return store;
}

void resetTrustPointStoreForTesting() { holder().reset(); }

TrustPointListFile::TrustPointListFile(const std::string& path, bool readMode) : path_(path) {
    if (!readMode) throw JITCdbException(path_, 76);
    file_ = Korvath::IOBase::PathFileStream::create(Korvath::Util::String(path.c_str()));
    try {
        file_->open(false);
    } catch (const Korvath::IOBase::OpenStreamException&) {
        throw JITCdbException(path_, 75);
    }
    // remaining_ counts the bytes not yet read and bounds each length field, so readInt and
    // readField must lower it by exactly what they consume.
    remaining_ = file_->size();
    if (remaining_ < 0) throw JITCdbException(path_, 75);
}

bool TrustPointListFile::readInt(int32_t& value, bool endIsZero) {
    uint8_t b[4];
    const int got = file_->read(b, 4);
    // For the record count this means a file with no bytes at all, which is a list of zero
    // records. One to three bytes are corruption.
    if (got == 0 && endIsZero && remaining_ == 0) {
        value = 0;
        return false;
    }
    if (got != 4) throw JITCdbException(path_, 77);
    remaining_ -= 4;
    // Little-endian whatever the machine: bytes 02 01 00 00 give 258. Going through uint32_t keeps
    // the shift of the top byte defined.
    value = static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                 static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
    return true;
}

void TrustPointListFile::readField(std::vector<uint8_t>& out) {
    int32_t length = 0;
    readInt(length, false);
    // A length the rest of the file cannot hold is corruption, never an allocation size.
    if (length < 0 || length > remaining_) throw JITCdbException(path_, 77);
    // A file of 10 bytes has 2 left after the count and the first length, so a first length of 3
    // has already been refused above.
    out.resize(static_cast<size_t>(length));
    if (length > 0 && file_->read(out.data(), length) != length) throw JITCdbException(path_, 77);
    remaining_ -= length;
}

void TrustPointListFile::readTrustPointRecords(CertStore& target) {
    int32_t count = 0;
    readInt(count, true);
    if (count < 0) throw JITCdbException(path_, 77);
    std::vector<uint8_t> field;
    // The count only drives the loop and reserves no memory, so an inflated one ends in a
    // corruption error when the bytes run out.
    for (int32_t i = 0; i < count; ++i) {
        TrustPointRecord record;
        std::string* texts[] = {&record.text1, &record.text2, &record.text3, &record.text4};
        for (std::string* t : texts) {
            readField(field);
            t->assign(field.begin(), field.end());
        }
        readField(record.certificate);
        target.records.push_back(std::move(record));
    }
}

void TrustPointListFile::close() {
    if (file_) file_->close();
}

void loadTrustPointStore(CertStore& store) {
    pc::HCERTSTORE memory = pc::CertOpenStore(pc::CERT_STORE_PROV_MEMORY, 0, nullptr, 0, nullptr);
    if (!memory) throw JITCCryptoException(81, platform::GetLastError());
    if (store.store) pc::CertCloseStore(store.store, 0);
    // Handed over before the loop, so that a throw below leaves the new store to the CertStore
    // destructor.
    store.store = memory;
    for (const TrustPointRecord& record : store.records) {
        CertContext cert;
        pc::PCCERT_CONTEXT ctx = pc::CertCreateCertificateContext(
            pc::kDefaultEncoding, record.certificate.data(), static_cast<platform::DWORD>(record.certificate.size()));
        if (!ctx) throw JITCCryptoException(82, platform::GetLastError());
        cert.adopt(ctx);
        // CERT_STORE_ADD_NEWER refuses a certificate when the store already has the same or a
        // newer one, so a list that names an anchor twice is not an error.
        if (!pc::CertAddCertificateContextToStore(memory, ctx, pc::CERT_STORE_ADD_NEWER, nullptr) &&
            platform::GetLastError() != pc::CRYPT_E_EXISTS)
            throw JITCCryptoException(83, platform::GetLastError());
    }
}

}  // namespace Korvath::Crypto::JITC
