#include "project/xol/control/certstore/NatModLib.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <list>
#include <memory>

#include "common/lib/framework/crypto/CertObjects.h"
#include "common/lib/framework/crypto/CryptoInterfaces.h"
#include "common/lib/framework/crypto/CryptoManager.h"
#include "common/lib/framework/profile/ProfileManager.h"
#include "common/lib/framework/util/ByteBuffer.h"
#include "common/lib/framework/util/Exception.h"
#include "common/lib/framework/util/String.h"
#include "project/xol/control/bridgestate/LogTargets.h"
#include "project/xol/control/nativebridgecrypto/StoreChain.h"

namespace NatModLib {
namespace {

using Korvath::Util::ByteBuffer;
using Korvath::Util::SmartPtr;
using Korvath::Util::String;
namespace kc = Korvath::Crypto;

constexpr int kDebug = 16, kNotice = 3, kError = 1;

template <typename... A>
void nmLog(int level, const char* format, A... args) {
    std::string f = std::string("| NM LIB | ") + format;
    Bridge::logTargets().formatting(level, f.c_str(), args...);
}

struct Trace {
    const char* name;
    bool exitLine = true;
    explicit Trace(const char* n) : name(n) { nmLog(kDebug, "%s -->\n", name); }
    ~Trace() {
        if (exitLine) nmLog(kDebug, "%s <--\n", name);
    }
};


using IdList = std::list<SmartPtr<kc::IDigitalId>>;

char* copyToAnsiText(const String& text) {
    int length = 0;
    const char* ansi = text.ansi(&length);
    char* out = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
    if (!out) return nullptr;
    std::memcpy(out, ansi, static_cast<size_t>(length));
    out[length] = '\0';
    return out;
}

// The listing criteria the bridge asks for: key usage 2, options 0xf0200, no validation.
kc::SearchCriteria signingCriteria() {
    kc::SearchCriteria c;
    c.keyUsageFlags = 2;
    c.ignoreMask = 0xf0200;
    return c;
}

IdList listSigningIds() {
    auto manager = Korvath::CryptoManager::CryptoManager::getInstance(Korvath::ProfileManager::getProfile());
    auto service = manager->getService(kc::kIdListing);
    auto listing = SmartPtr<kc::IIdListing>::dynamic_from(service);
    IdList ids;
    listing->listId(signingCriteria(), ids);
    nmLog(kDebug, "Found %d certificates.\n", static_cast<int>(ids.size()));
    if (ids.empty()) nmLog(kNotice, "No signing certificates found for this user.\n");
    return ids;
}

template <typename T>
char** toCertificateList(const std::list<T>& items, const std::function<ByteBuffer(const T&)>& toBytes) {
    auto** list = static_cast<char**>(std::calloc(items.size() + 1, sizeof(char*)));
    if (!list) return nullptr;
    size_t i = 0, position = 0;
    for (const auto& item : items) {
        ++position;
        // One entry that cannot be read or copied is left out; the rest of the list still goes.
        try {
            list[i] = copyToAnsiText(Korvath::Util::base64_encode(toBytes(item), 0));
        } catch (const Korvath::Util::Exception& e) {
            nmLog(kError, "Certificate %d skipped: [%s]\n", static_cast<int>(position), e.what());
            continue;
        }
        if (!list[i]) {
            nmLog(kError, "Certificate %d skipped: not enough memory.\n", static_cast<int>(position));
            continue;
        }
        ++i;
    }
    return list;
}

}  // namespace

char** getCertificateList(int* result) {
    Trace trace("getCertificateList");
    if (!result) {
        nmLog(kError, "Invalid parameter passed to the function.\n");
        return nullptr;
    }
    *result = -1;
    try {
        IdList ids = listSigningIds();
        char** list = toCertificateList<SmartPtr<kc::IDigitalId>>(
            ids, [](const SmartPtr<kc::IDigitalId>& id) { return id->getCertificate(); });
        if (list) *result = 0;
        return list;
    } catch (const Korvath::Util::Exception& e) {
        nmLog(kError, "Framework exception with message: [%s]\n", e.what());
        return nullptr;
    }
}

char* signHash(int* result, const char* certificate, const char* hash) {
    Trace trace("signHash");
    if (!result || !certificate || !hash) {
        trace.exitLine = false;
        nmLog(kError, "Invalid parameter passed to the function.\n");
        return nullptr;
    }
    *result = -1;
    try {
        ByteBuffer der = Korvath::Util::base64_decode(String(certificate));
        if (der.is_empty()) {
            nmLog(kError, "The certificate is not in a valid base64 format.\n");
            return nullptr;
        }
        ByteBuffer digest = Korvath::Util::base64_decode(String(hash));
        if (digest.is_empty()) {
            nmLog(kError, "The hash is not in a valid base64 format.\n");
            return nullptr;
        }
        for (const auto& id : listSigningIds()) {
            if (!(id->getCertificate() == der)) continue;
            auto info = id->getPrivateInfo();
            auto module = info->createModule(der);
            auto generation = SmartPtr<kc::ISigGeneration>::dynamic_from(module->getService(kc::kSigGeneration));
            generation->sigGenInit(kc::SigParams(5, 0));
            generation->sigGenUpdate(kc::Digest(digest));
            ByteBuffer signature;
            generation->getSignature(signature);
            char* text = copyToAnsiText(Korvath::Util::base64_encode(signature, 0));
            if (!text) {
                nmLog(kError, "Not enough memory to complete the operation.\n");
                return nullptr;
            }
            *result = 0;
            return text;
        }
        nmLog(kError, "The provided signing certificate was not found in the cert store.\n");
        return nullptr;
    } catch (const Korvath::Util::Exception& e) {
        nmLog(kError, "Framework exception with message: [%s]\n", e.what());
        return nullptr;
    }
}

void freeCertificateList(char** list) {
    nmLog(kDebug, "%s -->\n", "freeCertificateList");
    if (!list) return;
    Nbc::freeCertificateList(list);
    nmLog(kDebug, "%s <--\n", "freeCertificateList");
}

}  // namespace NatModLib
