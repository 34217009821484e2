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
#include "platform/base/LastError.h"
#include "platform/crypt/Cert.h"
#include "platform/crypt/Chain.h"
#include "project/xol/control/api/LogTargets.h"

namespace NatModLib {
namespace {

using Korvath::Util::ByteBuffer;
using Korvath::Util::SmartPtr;
using Korvath::Util::String;
namespace kc = Korvath::Crypto;
namespace pc = platform::crypt;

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

struct CertContextFree {
    void operator()(const pc::CERT_CONTEXT* c) const { pc::CertFreeCertificateContext(c); }
};
struct ChainFree {
    void operator()(const pc::CERT_CHAIN_CONTEXT* c) const { pc::CertFreeCertificateChain(c); }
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
    size_t i = 0;
    for (const auto& item : items) {
        list[i] = copyToAnsiText(Korvath::Util::base64_encode(toBytes(item), 0));
        if (!list[i]) {
            freeCertificateList(list);
            return nullptr;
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

char** getCertificateTrustChain(const char* certificate, bool* trusted, int* result) {
    Trace trace("getCertificateTrustChain");
    if (!result || !certificate || !trusted) {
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
        std::unique_ptr<const pc::CERT_CONTEXT, CertContextFree> context(pc::CertCreateCertificateContext(
            pc::kDefaultEncoding, der.data(), static_cast<platform::DWORD>(der.size())));
        if (!context) {
            nmLog(kError, "CertCreateCertificateContext return an error code %d\n",
                  static_cast<int>(platform::GetLastError()));
            return nullptr;
        }
        pc::CERT_CHAIN_PARA para;
        pc::PCCERT_CHAIN_CONTEXT raw = nullptr;
        if (!pc::CertGetCertificateChain(nullptr, context.get(), nullptr, nullptr, &para, 0, nullptr, &raw)) {
            nmLog(kError, "CertGetCertificateChain return an error code %d\n",
                  static_cast<int>(platform::GetLastError()));
            return nullptr;
        }
        std::unique_ptr<const pc::CERT_CHAIN_CONTEXT, ChainFree> chain(raw);
        if (!chain || chain->chains.empty()) {
            nmLog(kError, "CertGetCertificateChain failed to build the certificate chain.\n");
            return nullptr;
        }
        *trusted = chain->TrustStatus.dwErrorStatus == 0;
        std::list<ByteBuffer> elements;
        for (const auto& element : chain->chains.back().elements)
            elements.emplace_back(element.pCertContext->encoded, static_cast<int>(element.pCertContext->encodedSize));
        char** list = toCertificateList<ByteBuffer>(elements, [](const ByteBuffer& b) { return b; });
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
    for (char** p = list; *p; ++p) std::free(*p);
    std::free(list);
    nmLog(kDebug, "%s <--\n", "freeCertificateList");
}

}  // namespace NatModLib
