/*
 * Turns the certificates of a system store into digital ids that carry what is needed to reach
 * their private keys. listId empties the list and works on "MY"; _listIdFromSystemStore opens the
 * user's or the machine's store, drops certificates that have no key-provider property or do not
 * meet the criteria, and appends the rest. makeDigitalId puts the key container data into an
 * in-memory profile and builds a CAPIPrivateInfo on it. The criteria tests run in a fixed order,
 * and the first one fills in the subject text that the traces use.
 */
#include "common/lib/framework/cryptocapi/CAPIIdListingImpl.h"

#include <typeinfo>

#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/cryptocapi/CAPICertDecodingImpl.h"
#include "common/lib/framework/cryptocapi/CAPIPrivateInfo.h"
#include "common/lib/framework/cryptocapi/CapiLog.h"
#include "common/lib/framework/cryptocapi/NameTextCache.h"
#include "common/lib/framework/profile/Conv.h"
#include "common/lib/framework/profile/MemoryProfile.h"
#include "platform/crypt/Cert.h"
#include "platform/crypt/Prov.h"
#include "platform/crypt/Store.h"

namespace Korvath::Crypto {

namespace Conv = Korvath::Profile::Conv;

namespace {
ByteBuffer derOf(pc::PCCERT_CONTEXT cert) { return ByteBuffer(cert->encoded, static_cast<int>(cert->encodedSize)); }

// The machine's default PROV_RSA_FULL provider in place of the base provider; the name read stays
// when it cannot be had.
String substituteBaseProvider(const String& name) {
    // A substring test, so a name with a version behind it, such as "Microsoft Base Cryptographic
    // Provider v1.0", is replaced too.
    if (name.find(String(u"Microsoft Base Cryptographic Provider")) == Korvath::Util::npos) return name;
    // The size is in bytes and includes the terminating null: 10 bytes make a buffer of 5
    // characters. Below 2 there is not even room for the null.
    platform::DWORD size = 0;
    if (!pc::CryptGetDefaultProviderW(pc::PROV_RSA_FULL, nullptr, pc::CRYPT_MACHINE_DEFAULT, nullptr, &size) || size < 2)
        return name;
    std::u16string buffer(size / 2, u'\0');
    if (!pc::CryptGetDefaultProviderW(pc::PROV_RSA_FULL, nullptr, pc::CRYPT_MACHINE_DEFAULT, buffer.data(), &size))
        return name;
    return String(buffer.c_str());
}

// The criteria read only the extensions: the local decoder leaves the names and dates out; any other
// decoder (the broker's) decodes in full.
CertInfo decodeForCriteria(ICertDecoding& decoding, const ByteBuffer& der) {
    // Compares the exact type, which a dynamic_cast would not: a class derived from
    // CAPICertDecodingImpl may decode differently and must go through its own decodeCert.
    if (typeid(decoding) == typeid(CAPICertDecodingImpl))
        return static_cast<CAPICertDecodingImpl&>(decoding).decodeExtensions(der);
    return decoding.decodeCert(der, 0);
}
}  // namespace

void CAPIIdListingImpl::listId(const SearchCriteria& criteria, std::list<SmartPtr<IDigitalId>>& ids) {
    // The clearing is done here because _listIdFromSystemStore only appends. If the listing
    // throws, the caller's earlier entries are gone.
    ids.clear();
    _listIdFromSystemStore(criteria, u"MY", ids);
}

void CAPIIdListingImpl::checkStoreName(const String& storeName, const char* function) {
    if (storeName != String(u"MY") && storeName != String(u"CA") && storeName != String(u"ROOT") &&
        storeName != String(u"SPC"))
        throw InvalidArgumentException(u"storeName", u"CAPI", String(function), KORVATH_CRYPTO_WHERE);
}

void CAPIIdListingImpl::_listIdFromSystemStore(const SearchCriteria& criteria, const String& storeName,
                                               std::list<SmartPtr<IDigitalId>>& ids) {
    // Comes before the store is opened, so any name other than the four accepted ones throws
    // without side effects.
    checkStoreName(storeName, "CAPIIdListingImpl::_listIdFromSystemStore");
    CertStore store;
    if (criteria.machineStore)
        store.initOpenComputerSystemStore(storeName.ansi(), true);
    else
        store.initOpenSystemStore(nullptr, storeName);

    // The enumeration frees each context as it moves on; one left by a throw is freed by its owner.
    CertContext current;
    for (current.adopt(pc::CertEnumCertificatesInStore(store.get(), nullptr)); current.get();
         current.adopt(pc::CertEnumCertificatesInStore(store.get(), current.release()))) {
        const pc::PCCERT_CONTEXT cert = current.get();
        platform::DWORD size = 0;
        // Without a buffer this only asks whether the property exists. Certificates not linked to
        // a key drop out here, before the costlier criteria.
        if (!pc::CertGetCertificateContextProperty(cert, pc::CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) continue;
        String subject;
        if (!_certCtxMatchesCriteria(cert, criteria, subject)) continue;
        CertCtxInfo info;
        try {
            if (!getCertCtxInfo(cert, info)) continue;
        } catch (const CAPIInternalFunctionFailedException&) {
            // One damaged property must not hide the user's other certificates.
            capiTrace("Cannot read the key-provider property of certificate [%s]; skipped.\n", subject.ansi());
            continue;
        }
        ids.push_back(makeDigitalId(cert, info, certFriendlyName(cert)));
    }
}

SmartPtr<IDigitalId> CAPIIdListingImpl::makeDigitalId(pc::PCCERT_CONTEXT cert, const CertCtxInfo& info,
                                                      const String& friendlyName) {
    auto profile = Korvath::Profile::MemoryProfile::create();
    Conv::put(*profile, u"private/container", info.container, true);
    // The step through uint32_t keeps a signed value with bit 31 set, such as 0x80000000, from
    // being sign-extended where unsigned long has 64 bits.
    Conv::put(*profile, u"private/keytype", static_cast<unsigned long>(static_cast<uint32_t>(info.keySpec)));
    Conv::put(*profile, u"private/provname", substituteBaseProvider(info.provider), true);
    Conv::put(*profile, u"private/provtype", static_cast<unsigned long>(static_cast<uint32_t>(info.providerType)));
    Conv::put(*profile, u"private/flags", static_cast<unsigned long>(static_cast<uint32_t>(info.flags)));
    SmartPtr<IPrivateInfo> privateInfo(new CAPIPrivateInfo(profile, module_->getProfile(), nullptr));
    auto* id = new CAPIDigitalId();
    // Takes ownership at once, so a setter that throws does not leak the object. The raw pointer
    // stays in use for the setters of the concrete class.
    SmartPtr<IDigitalId> holder(id);
    id->setFriendlyName(friendlyName);
    id->setCertificate(derOf(cert));
    id->setPrivateInfo(privateInfo);
    return holder;
}

// All tests must pass. The name comparisons come first because they need no decoding, and the
// validation comes last, so it runs only for certificates that meet everything else.
// _subStringMatch has to stay in front: it sets subject, which reject and the caller's trace
// print.
bool CAPIIdListingImpl::_certCtxMatchesCriteria(pc::PCCERT_CONTEXT cert, const SearchCriteria& criteria, String& subject) {
    capiTrace("CAPIIdListingImpl::_certCtxMatchesCriteria -->\n");
    auto reject = [&](const char* format) {
        capiTrace(format, subject.ansi());
        capiTrace("CAPIIdListingImpl::_certCtxMatchesCriteria <--\n");
        return false;
    };
    if (!_subStringMatch(cert, criteria, subject)) return reject("_subStringMatch returned [false] for certificate [%s].\n");
    capiTrace("_certCtxMatchesCriteria certificate [%s]\n", subject.ansi());
    if (!_extSubStringMatch(cert, criteria.extFlags, criteria.issuer))
        return reject("_extSubStringMatch returned [false] for certificate [%s].\n");
    CertInfo info;
    try {
        auto decoding = SmartPtr<ICertDecoding>::dynamic_from(module_->getService(kCertDecoding));
        info = decodeForCriteria(*decoding, derOf(cert));
    } catch (const CryptoException&) {
        // A certificate that cannot be decoded counts as no match, so the listing goes on with the
        // next one.
        return reject("Cannot decode certificate [%s]\n.");
    }
    if (!_keyUsageMatch(cert, criteria.keyUsageFlags, info)) {
        // Written out instead of calling reject, which passes only the subject to the format.
        capiTrace("_keyUsageMatch returned [false] for certificate [%s].  sc.keyUsageFlags = %d.\n", subject.ansi(),
                  criteria.keyUsageFlags);
        capiTrace("CAPIIdListingImpl::_certCtxMatchesCriteria <--\n");
        return false;
    }
    if (!_extPropertyMatch(cert, criteria.extFlags, criteria.policy, info))
        return reject("_extPropertyMatch returned [false] for certificate [%s].\n");
    if (!_certIsValid(cert, criteria.validation, criteria.ignoreMask))
        return reject("_certIsValid returned [false] for certificate [%s].\n");
    capiTrace("Certificate [%s] matches the criteria.\n", subject.ansi());
    capiTrace("CAPIIdListingImpl::_certCtxMatchesCriteria <--\n");
    return true;
}

bool CAPIIdListingImpl::_subStringMatch(pc::PCCERT_CONTEXT cert, const SearchCriteria& criteria, String& subject) {
    // Set before the test and even when the criteria name no subject, since the callers need the
    // text for their traces.
    subject = cachedNameText(cert->info->subject);
    return criteria.subject.is_empty() || subject.find(criteria.subject) != Korvath::Util::npos;
}

bool CAPIIdListingImpl::_extSubStringMatch(pc::PCCERT_CONTEXT cert, int32_t extFlags, const String& issuer) {
    // Bit 0x1 asks for issuers that contain the text, 0x2 for those that do not; with both set,
    // 0x1 decides. With 0x2 and the text "Test", a certificate whose issuer name contains "Test"
    // is rejected. Without either bit, or without a text, everything matches.
    if (!(extFlags & 0x3) || issuer.is_empty()) return true;
    const bool found = certNameToText(cert->info->issuer).find(issuer) != Korvath::Util::npos;
    return (extFlags & 0x1) ? found : !found;
}

bool CAPIIdListingImpl::_keyUsageMatch(pc::PCCERT_CONTEXT, int32_t required, const CertInfo& info) {
    if (required == 0) return true;
    auto ku = SmartPtr<KeyUsageExtension>::dynamic_from(info.getCertExtension(kKeyUsage));
    // A certificate without the key usage extension is not restricted by it and therefore matches.
    return !ku || ku->matches(required);
}

bool CAPIIdListingImpl::_extPropertyMatch(pc::PCCERT_CONTEXT, int32_t extFlags, const String& policy, const CertInfo& info) {
    if (!(extFlags & 0x8) || policy.is_empty()) return true;
    auto policies = SmartPtr<CertPoliciesExtension>::dynamic_from(info.getCertExtension(kCertPolicies));
    // Unlike key usage, a missing extension is a mismatch here: once bit 0x8 is set and a policy
    // is given, the certificate must name it.
    return policies && policies->containsPolicy(policy);
}

bool CAPIIdListingImpl::_certIsValid(pc::PCCERT_CONTEXT cert, const SmartPtr<ICertValidation>& validation, int32_t ignoreMask) {
    // Without a validation object the criteria ask for no validity check, so expired certificates
    // are listed as well.
    if (!validation) return true;
    try {
        // Validates for the present moment and accepts only an overall status of 0 after
        // ignoreMask is applied. A validation that throws counts as not valid, so the certificate
        // is left out and the listing continues.
        return validation->validateCert(derOf(cert), DateTime::now()).getOverallStatus(ignoreMask) == 0;
    } catch (const Korvath::Util::Exception&) {
        return false;
    }
}

}  // namespace Korvath::Crypto
