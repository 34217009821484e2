/*
 * Lists the user's signing certificates and signs digests with the matching private keys through
 * the crypto framework. SigningIds keeps the ids found and their Base64 texts; its open finds the
 * id for a given certificate and creates a SigningKey, whose signDigest makes the signature.
 * getCertificateList and signHash wrap these classes for callers that use C strings, adding the
 * memory handling and the Base64 steps. Framework exceptions are caught and turned into a null or
 * empty return with a result code.
 */
#include "project/xol/control/certstore/NatModLib.h"

#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>

#include "common/lib/framework/crypto/CertObjects.h"
#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/crypto/CryptoInterfaces.h"
#include "common/lib/framework/cryptomanager/CryptoManager.h"
#include "common/lib/framework/profile/ProfileManager.h"
#include "common/lib/framework/util/ByteBuffer.h"
#include "common/lib/framework/util/Exception.h"
#include "common/lib/framework/util/String.h"
#include "project/xol/control/bridgebase/LogTargets.h"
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
    // The prefix becomes part of the format string, so it must not contain a percent sign.
    std::string f = std::string("| NM LIB | ") + format;
    Bridge::logTargets().formatting(level, f.c_str(), args...);
}

// Logs the entry when created and the exit when destroyed, so each return path gets its closing
// line. Setting exitLine to false suppresses that line. The name is kept as a pointer, so it must
// outlive the object; the callers pass literals.
struct Trace {
    const char* name;
    bool exitLine = true;
    explicit Trace(const char* n) : name(n) { nmLog(kDebug, "%s -->\n", name); }
    ~Trace() {
        if (exitLine) nmLog(kDebug, "%s <--\n", name);
    }
};


using IdList = std::list<SmartPtr<kc::IDigitalId>>;

// The copy comes from malloc and belongs to the caller. Null means that there was no memory.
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

// Finding no certificate is not an error: the list is empty and getCertificateList then succeeds
// with just its closing null. Framework exceptions pass to the caller.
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

// The Base64 DER text of each id; one entry that cannot be read is left out, the rest still go.
std::vector<std::string> certificateTexts(const IdList& ids) {
    std::vector<std::string> texts;
    int position = 0;
    for (const auto& id : ids) {
        // Counted before the read, so the logged number is the place in the id list. After a
        // skipped entry the texts are shorter than the ids, and an index into one does not fit the
        // other.
        ++position;
        try {
            const ByteBuffer der = id->getCertificate();
            texts.push_back(Nbc::base64Text(der.data(), static_cast<size_t>(der.size())));
        } catch (const Korvath::Util::Exception& e) {
            nmLog(kError, "Certificate %d skipped: [%s]\n", position, e.what());
        }
    }
    return texts;
}

}  // namespace

// Returns an array of strings that ends with a null pointer, to be released with
// freeCertificateList. *result stays -1 until the array is complete, so null never comes with 0.
char** getCertificateList(int* result) {
    Trace trace("getCertificateList");
    if (!result) {
        nmLog(kError, "Invalid parameter passed to the function.\n");
        return nullptr;
    }
    *result = -1;
    auto ids = SigningIds::list();
    if (!ids) return nullptr;
    const std::vector<std::string>& texts = ids->texts();
    // One slot more than there are texts, all zeroed, so the array is terminated even when entries
    // are left out.
    auto** list = static_cast<char**>(std::calloc(texts.size() + 1, sizeof(char*)));
    if (!list) return nullptr;
    size_t i = 0;
    for (const std::string& text : texts) {
        list[i] = static_cast<char*>(std::malloc(text.size() + 1));
        if (!list[i]) {
            nmLog(kError, "Certificate %d skipped: not enough memory.\n", static_cast<int>(i + 1));
            // The index does not advance, so the next text takes the same slot and no gap cuts the
            // list short. With three texts and a failure on the second, slots 0 and 1 are filled
            // and 2 and 3 stay null.
            continue;
        }
        std::memcpy(list[i], text.c_str(), text.size() + 1);
        ++i;
    }
    *result = 0;
    return list;
}

// Keeps the framework's ids alive together with the texts made from them, since open still needs
// the ids to reach the private key.
struct SigningIds::Impl {
    IdList ids;
    std::vector<std::string> texts;
};

SigningIds::SigningIds(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, because unique_ptr cannot delete an incomplete type. The
// same holds for SigningKey.
SigningIds::~SigningIds() = default;

// Returns null when the listing fails, and an object with no texts when the user has no
// certificates; callers have to tell the two apart.
std::unique_ptr<SigningIds> SigningIds::list() {
    try {
        auto impl = std::make_unique<Impl>();
        impl->ids = listSigningIds();
        impl->texts = certificateTexts(impl->ids);
        return std::unique_ptr<SigningIds>(new SigningIds(std::move(impl)));
    } catch (const Korvath::Util::Exception& e) {
        nmLog(kError, "Framework exception with message: [%s]\n", e.what());
        return nullptr;
    }
}

const std::vector<std::string>& SigningIds::texts() const { return impl_->texts; }

struct SigningKey::Impl {
    SmartPtr<kc::ICryptoServiceProvider> module;
};

// Matches by the certificate's full DER bytes and takes the first id that is equal. The code is 0
// only once the module has been created; it stays -1 when nothing matches or a general framework
// error occurs.
std::unique_ptr<SigningKey> SigningIds::open(const unsigned char* bytes, size_t size, int* result) const {
    int ignored = -1;
    // Binding to a local variable when result is null lets the rest of the method write the code
    // without testing the pointer.
    int& code = result ? *result : ignored;
    code = -1;
    try {
        const ByteBuffer der(bytes, static_cast<int>(size));
        for (const auto& id : impl_->ids) {
            if (!(id->getCertificate() == der)) continue;
            auto impl = std::make_unique<SigningKey::Impl>();
            impl->module = id->getPrivateInfo()->createModule(der);
            code = 0;
            return std::unique_ptr<SigningKey>(new SigningKey(std::move(impl)));
        }
        nmLog(kError, "The provided signing certificate was not found in the cert store.\n");
    } catch (const kc::LoginCancelException& e) {
        nmLog(kError, "Framework exception with message: [%s]\n", e.what());
        // A cancelled login and a missing key get codes of their own. C++ takes the first handler
        // that fits, so these two must stay ahead of the general one.
        code = kSignCancelled;
    } catch (const kc::KeyNotFoundException& e) {
        nmLog(kError, "Framework exception with message: [%s]\n", e.what());
        code = kSignKeyNotFound;
    } catch (const Korvath::Util::Exception& e) {
        nmLog(kError, "Framework exception with message: [%s]\n", e.what());
    }
    return nullptr;
}

SigningKey::SigningKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SigningKey::~SigningKey() = default;

std::unique_ptr<SigningKey> SigningKey::open(const unsigned char* der, size_t size, int* result) {
    // Set here as well, because SigningIds::open, which also sets it, is not reached when the
    // listing fails.
    if (result) *result = -1;
    auto ids = SigningIds::list();
    // The ids are released on return. The key goes on working because it holds its own smart
    // pointer to the module.
    return ids ? ids->open(der, size, result) : nullptr;
}

// Takes a digest that has already been computed. A failure gives an empty vector, and the code
// then tells a cancelled login or a missing key from other errors, which stay -1.
std::vector<unsigned char> SigningKey::signDigest(const unsigned char* digest, size_t size, int* result) {
    int ignored = -1;
    int& code = result ? *result : ignored;
    code = -1;
    try {
        auto generation =
            SmartPtr<kc::ISigGeneration>::dynamic_from(impl_->module->getService(kc::kSigGeneration));
        generation->sigGenInit(kc::SigParams(5, 0));
        generation->sigGenUpdate(kc::Digest(ByteBuffer(digest, static_cast<int>(size))));
        ByteBuffer signature;
        generation->getSignature(signature);
        code = 0;
        return std::vector<unsigned char>(signature.data(), signature.data() + signature.size());
    } catch (const kc::LoginCancelException& e) {
        nmLog(kError, "Framework exception with message: [%s]\n", e.what());
        code = kSignCancelled;
        return {};
    } catch (const kc::KeyNotFoundException& e) {
        nmLog(kError, "Framework exception with message: [%s]\n", e.what());
        code = kSignKeyNotFound;
        return {};
    } catch (const Korvath::Util::Exception& e) {
        nmLog(kError, "Framework exception with message: [%s]\n", e.what());
        return {};
    }
}

// Decodes both inputs, opens the key for the certificate, signs and returns the signature as
// Base64 text from malloc, which the caller owns. A null argument ends the call before *result is
// written.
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
        // The result pointer is handed down, so the codes for a cancelled login or a missing key
        // reach the caller unchanged.
        auto key = SigningKey::open(der.data(), static_cast<size_t>(der.size()), result);
        if (!key) return nullptr;
        const std::vector<unsigned char> signature =
            key->signDigest(digest.data(), static_cast<size_t>(digest.size()), result);
        if (signature.empty()) {
            // An empty signature reported with code 0 would look like success, so it becomes -1.
            if (*result == 0) *result = -1;
            return nullptr;
        }
        *result = -1;
        // signDigest left 0 behind; the code was put back to -1 because encoding and copying can
        // still fail, and 0 is stored only once the text exists.
        const ByteBuffer bytes(signature.data(), static_cast<int>(signature.size()));
        char* text = copyToAnsiText(Korvath::Util::base64_encode(bytes, 0));
        if (!text) {
            nmLog(kError, "Not enough memory to complete the operation.\n");
            return nullptr;
        }
        *result = 0;
        return text;
    } catch (const Korvath::Util::Exception& e) {
        nmLog(kError, "Framework exception with message: [%s]\n", e.what());
        return nullptr;
    }
}

// Accepts null and then logs only the entry line. The release is done by Nbc::freeCertificateList,
// so the way getCertificateList allocates the array and its strings must stay in step with that
// function.
void freeCertificateList(char** list) {
    nmLog(kDebug, "%s -->\n", "freeCertificateList");
    if (!list) return;
    Nbc::freeCertificateList(list);
    nmLog(kDebug, "%s <--\n", "freeCertificateList");
}

}  // namespace NatModLib
