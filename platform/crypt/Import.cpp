/*
 * Carries a certificate, and optionally its RSA key, into a key container and certificate stores
 * through the CryptoAPI-style calls of this layer. The key goes first, as a private key blob, then
 * the certificate context is given the link to its container, and only then is it added to the
 * store, followed by the chain. The first failing step ends the import with a text built from the
 * last error, and what earlier steps stored stays in place. The listing function walks a store and
 * prints the same SHA-1 and subject texts, plus the key link.
 */
#include "platform/crypt/Import.h"

#include <cstdio>

#include "platform/base/CodePage.h"
#include "platform/base/LastError.h"
#include "platform/crypt/Cert.h"
#include "platform/crypt/KeyBlob.h"
#include "platform/crypt/NameText.h"
#include "platform/crypt/Prov.h"
#include "platform/crypt/Providers.h"
#include "platform/crypt/Store.h"

namespace platform::crypt {
namespace {

std::string hex(const Bytes& b) {
    std::string s;
    char buf[3];
    for (BYTE v : b) {
        std::snprintf(buf, sizeof buf, "%02x", v);
        s += buf;
    }
    return s;
}

// Call it directly in the return statement: the text is built there, before the owning pointers of
// the caller run their closing calls, which might set another last error.
std::string failure(const std::string& what) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", platform::GetLastError());
    return what + " failed (" + buf + ")";
}

std::string utf8(const std::u16string& s) { return platform::wideToUtf8(s).value_or("?"); }

struct StoreCloser {
    void operator()(StoreObject* s) const { CertCloseStore(s, 0); }
};
struct CertFreer {
    void operator()(const CERT_CONTEXT* c) const { CertFreeCertificateContext(c); }
};
struct ProvReleaser {
    void operator()(ProvObject* p) const { CryptReleaseContext(p, 0); }
};
struct KeyDestroyer {
    void operator()(KeyObject* k) const { CryptDestroyKey(k); }
};
using StorePtr = std::unique_ptr<StoreObject, StoreCloser>;
using CertPtr = std::unique_ptr<const CERT_CONTEXT, CertFreer>;

// SHA-1 is 20 bytes long, so the text has 40 hex digits. It serves both in the report lines and in
// the default container name.
std::string sha1Of(PCCERT_CONTEXT c) {
    DWORD n = 20;
    Bytes sha1(n);
    CertGetCertificateContextProperty(c, CERT_SHA1_HASH_PROP_ID, sha1.data(), &n);
    return hex(sha1);
}

std::string subjectOf(PCCERT_CONTEXT c) {
    return utf8(nameToString(c->info->subject, CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG));
}

StorePtr openStore(const std::u16string& name, bool machine) {
    return StorePtr(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kDefaultEncoding, nullptr,
                                  machine ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER,
                                  name.c_str()));
}

}  // namespace

std::string importIdentity(const Bytes& certificate, EVP_PKEY* key, const std::vector<Bytes>& chain,
                           const ImportOptions& options, std::vector<std::string>* report) {
    auto note = [&](const std::string& where, PCCERT_CONTEXT c) {
        if (report) report->push_back(where + "  " + sha1Of(c) + "  " + subjectOf(c));
    };
    CertPtr cert(CertCreateCertificateContext(kDefaultEncoding, certificate.data(), static_cast<DWORD>(certificate.size())));
    if (!cert) return failure("reading the certificate");
    // A null key skips this whole block, and the certificate is stored without a key link.
    if (key) {
        const ProviderInfo* provider =
            options.provider.empty() ? defaultProvider(PROV_RSA_AES) : findProvider(options.provider);
        if (!provider) return "unknown provider " + utf8(options.provider);
        // Naming the container after the certificate's hash makes a repeated import of the same
        // certificate arrive at the same container instead of leaving a new one each time.
        const std::u16string container =
            options.container.empty() ? u"cert-" + platform::utf8ToWide(sha1Of(cert.get())).value_or(u"") : options.container;
        const DWORD machineFlag = options.machine ? CRYPT_MACHINE_KEYSET : 0;
        // A provider of another type than PROV_RSA_FULL is opened as PROV_RSA_AES, and the same
        // value is recorded in the key link below.
        const DWORD type = provider->type == PROV_RSA_FULL ? PROV_RSA_FULL : PROV_RSA_AES;
        HCRYPTPROV raw = nullptr;
        // An existing container is opened first and a new one is made only when that fails. If
        // both attempts fail, the last error reported is that of the creation.
        if (!CryptAcquireContextW(&raw, container.c_str(), provider->name.c_str(), type, machineFlag) &&
            !CryptAcquireContextW(&raw, container.c_str(), provider->name.c_str(), type, machineFlag | CRYPT_NEWKEYSET))
            return failure("opening the key container");
        // Declared before the key's owner, so that on leaving the block the key handle is
        // destroyed first and the context it came from is released after it.
        std::unique_ptr<ProvObject, ProvReleaser> prov(raw);
        const ALG_ID alg = options.keySpec == AT_SIGNATURE ? CALG_RSA_SIGN : CALG_RSA_KEYX;
        Bytes blob = keyBlobOf(key, PRIVATEKEYBLOB, alg);
        // An empty blob means a key that is not RSA or cannot give its private half. No call of
        // the layer has failed at this point, so the text carries no error code.
        if (blob.empty()) return "only RSA keys can be imported";
        HCRYPTKEY k = nullptr;
        const BOOL imported = CryptImportKey(prov.get(), blob.data(), static_cast<DWORD>(blob.size()), nullptr,
                                             options.exportable ? CRYPT_EXPORTABLE : 0, &k);
        // Wiped before the result is looked at, so the plain private key is cleared on the failure
        // path too.
        OPENSSL_cleanse(blob.data(), blob.size());
        if (!imported) return failure("importing the key");
        std::unique_ptr<KeyObject, KeyDestroyer> keyOwner(k);
        // Takes the resolved provider name, since the one in the options may be empty, and the
        // machine flag, without which a later lookup would search the user's containers for a
        // machine key.
        CRYPT_KEY_PROV_INFO info;
        info.containerName = container;
        info.providerName = provider->name;
        info.providerType = type;
        info.flags = machineFlag;
        info.keySpec = options.keySpec;
        if (!setKeyProvInfo(cert.get(), info)) return failure("linking the key");
    }
    if (!options.friendlyName.empty() && !setFriendlyName(cert.get(), options.friendlyName))
        return failure("setting the friendly name");
    StorePtr store = openStore(options.store, options.machine);
    if (!store) return failure("opening the store " + utf8(options.store));
    // Importing a certificate that the store already holds replaces the entry, and with it the old
    // key link, instead of failing.
    if (!CertAddCertificateContextToStore(store.get(), cert.get(), CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
        return failure("adding the certificate");
    note(utf8(options.store), cert.get());
    if (options.addChain) {
        for (const auto& der : chain) {
            CertPtr c(CertCreateCertificateContext(kDefaultEncoding, der.data(), static_cast<DWORD>(der.size())));
            if (!c) return failure("reading a chain certificate");
            // Equal subject and issuer names are the whole test for a root; the signature is not
            // consulted.
            const bool selfSigned = c->info->subject == c->info->issuer;
            if (selfSigned && !options.addRoots) {
                note("not added (a root; --add-roots trusts it)", c.get());
                continue;
            }
            const char16_t* target = selfSigned ? u"ROOT" : u"CA";
            StorePtr s = openStore(target, options.machine);
            if (!s) return failure("adding a chain certificate");
            // With CERT_STORE_ADD_NEWER a store that holds the same or a newer version answers
            // CRYPT_E_EXISTS. That counts as success here, so importing the same chain twice
            // works.
            if (CertAddCertificateContextToStore(s.get(), c.get(), CERT_STORE_ADD_NEWER, nullptr))
                note(utf8(target), c.get());
            else if (platform::GetLastError() == CRYPT_E_EXISTS)
                note(utf8(target) + " (already there)", c.get());
            else
                return failure("adding a chain certificate");
        }
    }
    return {};
}

// An empty result can mean an empty store or one that did not open. Only the second sets *error,
// and success does not clear it, so pass in an empty string.
std::vector<std::string> describeStore(const std::u16string& name, bool machine, std::string* error) {
    std::vector<std::string> lines;
    StorePtr store = openStore(name, machine);
    if (!store) {
        if (error) *error = failure("opening the store " + utf8(name));
        return lines;
    }
    PCCERT_CONTEXT c = nullptr;
    // The enumeration frees the context passed in and returns the next one, so wrapping it in
    // CertPtr would free it twice. The loop runs until null, which leaves nothing to free.
    while ((c = CertEnumCertificatesInStore(store.get(), c)) != nullptr) {
        std::string line = sha1Of(c) + "  " + subjectOf(c);
        const std::u16string friendly = getFriendlyName(c);
        if (!friendly.empty()) line += "  [" + utf8(friendly) + "]";
        if (auto info = getKeyProvInfo(c))
            line += "  key: " + utf8(info->containerName) + " | " + utf8(info->providerName) + " | spec " +
                    std::to_string(info->keySpec);
        else
            line += "  no key";
        lines.push_back(line);
    }
    return lines;
}

}  // namespace platform::crypt
