// Certificate decoding and listing through the broker.
#include <vector>

#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/cryptocapi/CAPIBrokerServices.h"
#include "common/lib/framework/cryptocapi/CapiLog.h"

namespace Korvath::Crypto {

namespace {
// Decodes certificates and lists the user's certificate store by asking a broker process instead
// of calling CryptoAPI here. Decoding first hands the broker the certificate, then asks for names,
// key length, thumbprint and extensions without naming it again, so those requests rely on the
// broker's current certificate and must follow the one that set it. Listing works in two passes:
// it copies what it needs of every accepted store entry, then decodes, matches and turns the
// matches into digital ids. Broker answers are converted to the pc:: structures so that the
// inherited decoding code can use them.
constexpr uint32_t kDisplayNameRoom = 128;
// A SHA-1 hash is 20 bytes long.
constexpr uint32_t kThumbprintRoom = 20;
constexpr uint32_t kFriendlyNameRoom = 1024;
// With the per-certificate limit below, the encodings held during one listing stay within 1024 *
// 64 KiB = 64 MiB.
constexpr size_t kMaxListedCertificates = 1024;
// A listing's byte budget: a certificate is a few KiB, so one of more than 64 KiB is refused, and a
// key-provider name longer than a friendly name may be is too. What the listing keeps of a record is
// what it hands on: the certificate, its key's names and its friendly name.
constexpr size_t kMaxListedCertificateBytes = 64 * 1024;
constexpr size_t kMaxKeyNameBytes = kFriendlyNameRoom;

pc::Bytes bytesOf(const ByteBuffer& b) { return pc::Bytes(b.begin(), b.end()); }

// Splits a 64-bit time into the two halves of a FILETIME: 0x0000000100000002 gives a low part of 2
// and a high part of 1.
platform::FILETIME fileTimeOf(uint64_t t) {
    platform::FILETIME ft;
    ft.dwLowDateTime = static_cast<uint32_t>(t);
    ft.dwHighDateTime = static_cast<uint32_t>(t >> 32);
    return ft;
}

// Besides returning the record, this makes the certificate the broker's current one, which the
// later requests for name, key length, properties and extensions refer to. Another call in between
// would redirect them to a different certificate.
BrokerCertificate brokerContext(const ByteBuffer& certificate, const char* function) {
    BrokerCertificate record;
    if (!getBrokerCommunicator()->CertCreateCertificateContext(pc::kDefaultEncoding, certificate, record))
        KORVATH_BROKER_FAIL("CertCreateCertificateContext", function);
    return record;
}

// UTF-16 text up to its terminating zero (or the end of the value).
String wideText(const ByteBuffer& value) {
    std::u16string text;
    // Reads little-endian pairs, so 41 00 42 00 00 00 gives "AB". The i + 1 bound drops an odd
    // last byte instead of reading past the end.
    for (int i = 0; i + 1 < value.size(); i += 2) {
        const char16_t c = static_cast<char16_t>(value.data()[i] | (value.data()[i + 1] << 8));
        if (!c) break;
        text.push_back(c);
    }
    return String(text.c_str());
}
}  // namespace

// Copies each field, so the result stays valid after the record is gone. Names, parameters and
// extension values remain encoded bytes; only the times change form.
pc::CERT_INFO certInfoOf(const BrokerCertificate& r) {
    pc::CERT_INFO i;
    i.version = r.version;
    i.serialNumber = bytesOf(r.serial);
    i.signatureAlgorithm.oid = r.signatureOid;
    i.signatureAlgorithm.parameters = bytesOf(r.signatureParams);
    i.issuer = bytesOf(r.issuer);
    i.notBefore = fileTimeOf(r.notBefore);
    i.notAfter = fileTimeOf(r.notAfter);
    i.subject = bytesOf(r.subject);
    i.subjectPublicKeyInfo.algorithm.oid = r.publicKeyOid;
    i.subjectPublicKeyInfo.algorithm.parameters = bytesOf(r.publicKeyParams);
    i.subjectPublicKeyInfo.publicKey.data = bytesOf(r.publicKeyBits);
    for (const BrokerExtension& e : r.extensions) i.extensions.push_back(pc::CERT_EXTENSION{e.oid, e.critical, bytesOf(e.value)});
    return i;
}

// ---- decoding ----
CertInfo CAPICertDecodingImplWithBroker::decodeCert(const ByteBuffer& certificate, int32_t) {
    const char* fn = "CAPICertDecodingImplWithBroker::decodeCert";
    auto broker = getBrokerCommunicator();
    // Must come before the other broker requests here: it sets the certificate they are answered
    // for.
    const pc::CERT_INFO ci = certInfoOf(brokerContext(certificate, fn));
    CertInfo info;
    decodeCertInfoFields(ci, info);
    char display[kDisplayNameRoom] = {};
    // The display name is optional: if the broker has none to give, the other fields are still
    // returned. A missing key length or thumbprint, by contrast, fails the decoding.
    if (broker->CertGetName(pc::CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, display, sizeof display))
        info.subjectDisplayName = String(display);
    uint32_t bits = 0;
    if (!broker->GetPublicKeyLength(pc::kDefaultEncoding, &bits) || bits == 0)
        KORVATH_BROKER_FAIL("CertGetPublicKeyLength", fn);
    info.publicKeyLength = static_cast<int32_t>(bits);
    info.thumbprint = _getCertThumbPrint();
    _parseExtensions(ci.extensions, info);
    return info;
}

// Takes no certificate argument, so it is only meaningful while the certificate wanted is the
// broker's current one, as decodeCert arranges.
ByteBuffer CAPICertDecodingImplWithBroker::_getCertThumbPrint() {
    ByteBuffer value;
    if (!getBrokerCommunicator()->GetCertContextProperty(pc::CERT_SHA1_HASH_PROP_ID, kThumbprintRoom, value))
        KORVATH_BROKER_FAIL("CertGetCertificateContextProperty(CERT_SHA1_HASH_PROP_ID)",
                            "CAPICertDecodingImplWithBroker::_getCertThumbPrint");
    return value;
}

void CAPICertDecodingImplWithBroker::_parseExtensions(const std::vector<pc::CERT_EXTENSION>& extensions,
                                                      CertInfo& info) {
    if (extensions.empty()) return;
    auto broker = getBrokerCommunicator();
    using Parser = void (CAPICertDecodingImplWithBroker::*)(const pc::CERT_EXTENSION&, CertInfo&);
    // The table fixes both which extensions are decoded and their order in info.extensions,
    // whatever their order in the certificate. To support another one, add its OID and parser
    // here.
    const std::pair<const char*, Parser> parsers[] = {
        {"2.5.29.15", &CAPICertDecodingImplWithBroker::_parseKeyUsageExtension},
        {"2.5.29.31", &CAPICertDecodingImplWithBroker::_parseCrlDistPointExtension},
        {"1.3.6.1.5.5.7.1.1", &CAPICertDecodingImplWithBroker::_parseAuthInfoAccessExtension},
        {"2.5.29.32", &CAPICertDecodingImplWithBroker::_parseCertPoliciesExtension},
    };
    // An extension the broker does not find is skipped, but one that is found and cannot be parsed
    // fails the whole decoding. The call through the member pointer is virtual, so a subclass's
    // override of a parser is used.
    for (const auto& [oid, parse] : parsers) {
        BrokerExtension found;
        if (!broker->CertFindExt(oid, found)) continue;
        (this->*parse)(pc::CERT_EXTENSION{found.oid, found.critical, bytesOf(found.value)}, info);
    }
}

void CAPICertDecodingImplWithBroker::_parseKeyUsageExtension(const pc::CERT_EXTENSION& ext, CertInfo& info) {
    uint32_t bits = 0;
    const ByteBuffer value(ext.value.data(), static_cast<int>(ext.value.size()));
    if (!getBrokerCommunicator()->ParseKeyUsageExtension(pc::kDefaultEncoding, ext.oid, value, 0, &bits))
        KORVATH_BROKER_FAIL("CryptDecodeObject(key_usage, size)", "CAPICertDecodingImplWithBroker::_parseKeyUsageExtension");
    auto* ku = new KeyUsageExtension(0);
    // The holder takes ownership at once, so an exception in the steps below does not leak the
    // object. The typed pointer is kept because the flag setters are called on the concrete class.
    SmartPtr<ICertExtension> holder(ku);
    ku->setCritical(ext.critical);
    // The broker answers with the flags as this side keeps them.
    ku->addFlags(static_cast<int32_t>(bits));
    info.extensions.push_back(holder);
}

void CAPICertDecodingImplWithBroker::_parseCrlDistPointExtension(const pc::CERT_EXTENSION& ext, CertInfo& info) {
    std::string text;
    const ByteBuffer value(ext.value.data(), static_cast<int>(ext.value.size()));
    if (!getBrokerCommunicator()->ParseCrlDistPointExtension(pc::kDefaultEncoding, ext.oid, value, 0, text))
        KORVATH_BROKER_FAIL("CryptDecodeObject(crl_dist_pt)", "CAPICertDecodingImplWithBroker::_parseCrlDistPointExtension");
    auto* cdp = new CRLDistPointExtension();
    SmartPtr<ICertExtension> holder(cdp);
    // Without a location text the extension is still listed, only with no text set, unlike the
    // authority information access case below.
    if (!text.empty()) cdp->setText(String(text.c_str()));
    info.extensions.push_back(holder);
}

void CAPICertDecodingImplWithBroker::_parseAuthInfoAccessExtension(const pc::CERT_EXTENSION& ext, CertInfo& info) {
    std::string text;
    const ByteBuffer value(ext.value.data(), static_cast<int>(ext.value.size()));
    if (!getBrokerCommunicator()->ParseAuthInfoAccessExtension(pc::kDefaultEncoding, ext.oid, value, 0, text))
        KORVATH_BROKER_FAIL("CryptDecodeObject(AIA, size)", "CAPICertDecodingImplWithBroker::_parseAuthInfoAccessExtension");
    // As locally: the extension stands only with an OCSP location.
    if (text.empty()) return;
    auto* aia = new AuthInfoAccessExtension();
    SmartPtr<ICertExtension> holder(aia);
    aia->setText(String(text.c_str()));
    info.extensions.push_back(holder);
}

void CAPICertDecodingImplWithBroker::_parseCertPoliciesExtension(const pc::CERT_EXTENSION& ext, CertInfo& info) {
    std::vector<BrokerPolicy> policies;
    const ByteBuffer value(ext.value.data(), static_cast<int>(ext.value.size()));
    if (!getBrokerCommunicator()->ParseCertPoliciesExtension(pc::kDefaultEncoding, ext.oid, value, 0, policies))
        KORVATH_BROKER_FAIL("CryptDecodeObject(cert_policies)", "CAPICertDecodingImplWithBroker::_parseCertPoliciesExtension");
    auto* extension = new CertPoliciesExtension();
    SmartPtr<ICertExtension> holder(extension);
    // Only the policy identifiers are kept, in the order the broker returned them.
    for (const BrokerPolicy& p : policies) extension->addPolicy(String(p.id.c_str()));
    info.extensions.push_back(holder);
}

// Builds the full record but uses only its public key part. It also changes the broker's current
// certificate, as decodeCert does.
SmartPtr<PubKeyStruct> CAPICertDecodingImplWithBroker::getPubKeyStruct(const ByteBuffer& certificate) {
    return pubKeyStructOf(
        certInfoOf(brokerContext(certificate, "CAPICertDecodingImplWithBroker::getPubKeyStruct")).subjectPublicKeyInfo);
}

// ---- listing ----
void CAPIIdListingImplWithBroker::listId(const SearchCriteria& criteria, std::list<SmartPtr<IDigitalId>>& ids) {
    // Cleared here because _listIdFromSystemStore only appends. If that call fails, the caller is
    // left without entries from an earlier listing.
    ids.clear();
    _listIdFromSystemStore(criteria, u"MY", ids);
}

void CAPIIdListingImplWithBroker::_listIdFromSystemStore(const SearchCriteria& criteria, const String& storeName,
                                                         std::list<SmartPtr<IDigitalId>>& ids) {
    const char* fn = "CAPIIdListingImplWithBroker::_listIdFromSystemStore";
    // Checked before the branch, so the name is verified for the local machine store as well as
    // for the broker's.
    checkStoreName(storeName, fn);
    if (criteria.machineStore) {
        CAPIIdListingImpl::_listIdFromSystemStore(criteria, storeName, ids);
        return;
    }
    auto broker = getBrokerCommunicator();
    if (!broker->CertOpenSysStore(storeName)) KORVATH_BROKER_FAIL("CertOpenSystemStore", fn);
    // Everything the store says of each certificate is asked before any certificate is matched:
    // matching decodes through the broker, which would move its current certificate.
    struct Entry {
        ByteBuffer encoded;
        BrokerKeyProvInfo key;
        String friendlyName;
    };
    std::vector<Entry> entries;
    size_t listed = 0;
    // A fresh record each round keeps fields of the previous certificate from showing through. The
    // continue statements below still run this step.
    for (BrokerCertificate record; broker->CertEnumCertificates(record); record = BrokerCertificate()) {
        // A store is far smaller; a broker that never ends its listing must neither fill the memory nor keep
        // the call going (certificates without a key are skipped, but counted).
        if (++listed > kMaxListedCertificates) KORVATH_BROKER_FAIL("CertEnumCertificates", fn);
        if (static_cast<size_t>(record.encoded.size()) > kMaxListedCertificateBytes) {
            capiTrace("The broker listed a certificate of %d bytes; refused.\n", record.encoded.size());
            continue;
        }
        Entry e;
        uint32_t length = 0;
        // Asks only for the size, with no buffer, to learn whether the certificate has key
        // provider information. One without it cannot become a digital id and is passed over.
        if (!broker->GetCertContextInStoreProperty(pc::CERT_KEY_PROV_INFO_PROP_ID, 0, &length, nullptr)) continue;
        if (!broker->GetCertCtxInfo(pc::CERT_KEY_PROV_INFO_PROP_ID, e.key)) continue;
        if (e.key.container.size() > kMaxKeyNameBytes || e.key.provider.size() > kMaxKeyNameBytes) {
            capiTrace("The broker named a key container or provider too long to be one; refused.\n");
            continue;
        }
        ByteBuffer name;
        // A friendly name is optional: when the request fails the entry stays, with an empty name.
        if (broker->GetCertContextInStoreProperty(pc::CERT_FRIENDLY_NAME_PROP_ID, kFriendlyNameRoom, &length, &name))
            e.friendlyName = wideText(name);
        // Copied last, so certificates rejected above cost no lasting memory.
        e.encoded = record.encoded;
        entries.push_back(std::move(e));
    }
    for (const Entry& e : entries) {
        CertContext cert;
        try {
            // The context is built locally from the broker's bytes. One that does not decode is
            // skipped, so a single bad entry does not hide the rest of the store.
            cert.initCertCreateCertificateContext(pc::kDefaultEncoding, e.encoded.data(),
                                                  static_cast<uint32_t>(e.encoded.size()));
        } catch (const CAPIInternalFunctionFailedException&) {
            capiTrace("The broker listed a certificate that does not decode; skipped.\n");
            continue;
        }
        String subject;
        if (!_certCtxMatchesCriteria(cert.get(), criteria, subject)) continue;
        CertCtxInfo info;
        // The key's details come from the first pass, because a context made from the encoding
        // alone carries no link to a key.
        info.container = String(e.key.container.c_str());
        info.provider = String(e.key.provider.c_str());
        info.providerType = static_cast<int32_t>(e.key.providerType);
        info.flags = static_cast<int32_t>(e.key.flags);
        info.keySpec = static_cast<int32_t>(e.key.keySpec);
        ids.push_back(makeDigitalId(cert.get(), info, e.friendlyName));
    }
}

}  // namespace Korvath::Crypto
