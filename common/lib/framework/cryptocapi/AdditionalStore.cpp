/*
 * Reads the numbered settings into a list, then decodes each entry and adds it as a certificate to
 * a memory store.
 */
#include "common/lib/framework/cryptocapi/AdditionalStore.h"

#include <vector>

#include "common/lib/framework/profile/CryptoSettings.h"
#include "common/lib/framework/util/Exception.h"
#include "platform/crypt/Cert.h"
#include "platform/crypt/Store.h"

namespace Korvath::Crypto {

pc::HCERTSTORE buildAdditionalStore(Korvath::Util::SmartPtr<Korvath::Profile::IProfileReader> profile) {
    std::vector<String> entries;
    try {
        getSetting(profile, u"Cryptography/Provider/CAPI/AdditionalStore/Intermediate%d", entries, 1, String(), true);
    } catch (const Korvath::Util::Exception&) {
        // An unreadable entry ends the list; what was read before it is kept.
    }
    // No store is opened without entries. A store that is returned can still be empty, when
    // entries were read but none of them decodes.
    if (entries.empty()) return nullptr;
    pc::HCERTSTORE store = pc::CertOpenStore(pc::CERT_STORE_PROV_MEMORY, 0, nullptr, 0, nullptr);
    if (!store) return nullptr;
    for (const String& entry : entries) {
        const ByteBuffer der = Korvath::Util::base64_decode(entry);
        if (der.is_empty()) continue;
        CertContext cert;
        pc::PCCERT_CONTEXT ctx =
            pc::CertCreateCertificateContext(pc::kDefaultEncoding, der.data(), static_cast<platform::DWORD>(der.size()));
        // An entry that is not a certificate is passed over like one that decodes to nothing, so
        // it does not cost the rest.
        if (!ctx) continue;
        cert.adopt(ctx);
        pc::CertAddCertificateContextToStore(store, ctx, pc::CERT_STORE_ADD_NEWER, nullptr);
    }
    return store;
}

}  // namespace Korvath::Crypto
