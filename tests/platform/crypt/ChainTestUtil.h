/*
 * Turns plain description structs into signed DER revocation lists through OpenSSL, and wraps the
 * platform's certificate calls so that tests hold contexts in owning pointers. A test fills a
 * CrlBuild, buildCrl encodes and signs it, and the bytes then go to crlContext for a single
 * context or to addCrl for a store. ChainFixture seeds the system stores before the test body
 * runs, chainOf builds a chain against them at the PKI's own time, and errorBits reduces the
 * result to a vector that compares in one line.
 */
#pragma once
// Fixtures for the CRL and chain tests: the loopback test PKI, CRLs with the features the checks read
// (reason codes, issuing distribution points, delta indicators), and owners for CRL and chain contexts.
#include <openssl/x509v3.h>

#include "platform/crypt/CertVerify.h"
#include "platform/crypt/Chain.h"
#include "platform/crypt/Crl.h"
#include "tests/platform/crypt/CryptTestUtil.h"
#include "tests/support/pki/Impostor.h"
#include "tests/support/pki/Keys.h"
#include "tests/support/pki/TestPki.h"

namespace chaintest {
using namespace cryptest;
namespace pki = testsupport::pki;

// unique_ptr skips its deleter for a null pointer, so these owners may hold the result of a call
// that failed.
struct CrlFree { void operator()(const CRL_CONTEXT* c) const { CertFreeCRLContext(c); } };
struct ChainFree { void operator()(const CERT_CHAIN_CONTEXT* c) const { CertFreeCertificateChain(c); } };
struct EngineFree { void operator()(ChainEngineObject* e) const { CertFreeCertificateChainEngine(e); } };
using CrlPtr = std::unique_ptr<const CRL_CONTEXT, CrlFree>;
using ChainPtr = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree>;
using EnginePtr = std::unique_ptr<ChainEngineObject, EngineFree>;

// The qualified call matters: inside this namespace the overload hides the one that the using
// directive brings in from cryptest.
inline CertPtr context(const pki::Cert& c) { return cryptest::context(c.get()); }

struct CrlEntrySpec {
    pki::Bytes serial;        // big-endian
    int reason = -1;          // CRLReason; -1: no reason code extension
    bool unknownExtension = false;
    // Read only when unknownExtension is set; alone it adds nothing to the entry.
    bool unknownExtensionCritical = false;
};

// An extension no check knows, with a NULL value.
inline X509_EXTENSION* makeUnknownExtension(bool critical) {
    // The 1 makes OpenSSL accept the dotted form only and not look the text up as a name.
    ASN1_OBJECT* obj = OBJ_txt2obj("1.3.6.1.4.1.99999.1", 1);
    ASN1_OCTET_STRING* v = ASN1_OCTET_STRING_new();
    const unsigned char nul[] = {0x05, 0x00};
    ASN1_OCTET_STRING_set(v, nul, 2);
    // The extension takes copies of the object and the value, so both are freed here, while the
    // extension itself belongs to the caller.
    X509_EXTENSION* ext = X509_EXTENSION_create_by_OBJ(nullptr, obj, critical ? 1 : 0, v);
    ASN1_OCTET_STRING_free(v);
    ASN1_OBJECT_free(obj);
    return ext;
}

struct CrlBuild {
    std::vector<CrlEntrySpec> entries;
    int64_t thisUpdate = 0;   // seconds since 1970
    int64_t nextUpdate = 0;   // 0: none
    bool delta = false;
    // Issuing distribution point: scope flags and an optional full-name URL.
    bool idpOnlyUser = false, idpOnlyCa = false;
    std::string idpUrl;
    std::vector<int> idpReasons;   // onlySomeReasons (ReasonFlags bit numbers); empty: all reasons
    bool unknownCriticalExtension = false;
    // Use this or the idp fields, not both: the raw value is added first, and OpenSSL's default
    // add mode refuses a second extension of the same type.
    pki::Bytes rawIdp;             // an issuing distribution point value taken as it is
    pki::Bytes authorityKeyId;     // the issuer key the CRL names; empty: none named
};

// A CRL with `issuer`'s name signed by `signingKey` (the issuer's own key, or another to forge one).
inline pki::Bytes buildCrl(const CrlBuild& b, const pki::Cert& issuer, const pki::Key& signingKey) {
    X509_CRL* crl = X509_CRL_new();
    // The encoded version counts from zero, so 1 means v2, the CRL version that allows extensions.
    X509_CRL_set_version(crl, 1);
    X509_CRL_set_issuer_name(crl, X509_get_subject_name(issuer.get()));
    ASN1_TIME* t = ASN1_TIME_set(nullptr, static_cast<time_t>(b.thisUpdate));
    X509_CRL_set1_lastUpdate(crl, t);
    ASN1_TIME_free(t);
    // With nextUpdate at 0 the field is left out of the CRL altogether, not encoded as 1970.
    if (b.nextUpdate) {
        t = ASN1_TIME_set(nullptr, static_cast<time_t>(b.nextUpdate));
        X509_CRL_set1_nextUpdate(crl, t);
        ASN1_TIME_free(t);
    }
    for (const auto& e : b.entries) {
        X509_REVOKED* r = X509_REVOKED_new();
        // The bytes are read most significant first: {0x01, 0x00} becomes serial 256.
        BIGNUM* bn = BN_bin2bn(e.serial.data(), static_cast<int>(e.serial.size()), nullptr);
        ASN1_INTEGER* serial = BN_to_ASN1_INTEGER(bn, nullptr);
        X509_REVOKED_set_serialNumber(r, serial);
        ASN1_INTEGER_free(serial);
        BN_free(bn);
        // Dated a minute before the CRL, so that an entry is already revoked when the list is
        // issued: thisUpdate 1000 gives 940.
        t = ASN1_TIME_set(nullptr, static_cast<time_t>(b.thisUpdate - 60));
        X509_REVOKED_set_revocationDate(r, t);
        ASN1_TIME_free(t);
        // Reason 0 is a real code and is encoded; only a negative value leaves the extension out.
        if (e.reason >= 0) {
            ASN1_ENUMERATED* reason = ASN1_ENUMERATED_new();
            ASN1_ENUMERATED_set(reason, e.reason);
            X509_REVOKED_add1_ext_i2d(r, NID_crl_reason, reason, 0, 0);
            ASN1_ENUMERATED_free(reason);
        }
        if (e.unknownExtension) {
            X509_EXTENSION* ext = makeUnknownExtension(e.unknownExtensionCritical);
            X509_REVOKED_add_ext(r, ext, -1);
            X509_EXTENSION_free(ext);
        }
        // add0 hands the entry over to the CRL, so r must not be freed here, unlike the serial and
        // date, which were copied into it.
        X509_CRL_add0_revoked(crl, r);
    }
    if (b.delta) {
        ASN1_INTEGER* base = ASN1_INTEGER_new();
        ASN1_INTEGER_set(base, 1);
        // The value is the number of the base CRL the delta builds on, here 1, and the extension
        // is marked critical.
        X509_CRL_add1_ext_i2d(crl, NID_delta_crl, base, 1, 0);
        ASN1_INTEGER_free(base);
    }
    if (b.unknownCriticalExtension) {
        X509_EXTENSION* ext = makeUnknownExtension(true);
        X509_CRL_add_ext(crl, ext, -1);
        X509_EXTENSION_free(ext);
    }
    if (!b.rawIdp.empty()) {
        ASN1_OCTET_STRING* v = ASN1_OCTET_STRING_new();
        ASN1_OCTET_STRING_set(v, b.rawIdp.data(), static_cast<int>(b.rawIdp.size()));
        X509_EXTENSION* ext = X509_EXTENSION_create_by_NID(nullptr, NID_issuing_distribution_point, 1, v);
        X509_CRL_add_ext(crl, ext, -1);
        X509_EXTENSION_free(ext);
        ASN1_OCTET_STRING_free(v);
    }
    // The extension appears only if at least one scope field is set; otherwise the CRL has no
    // distribution point of this kind and covers its issuer's certificates without limits of
    // scope.
    if (b.idpOnlyUser || b.idpOnlyCa || !b.idpUrl.empty() || !b.idpReasons.empty()) {
        ISSUING_DIST_POINT* idp = ISSUING_DIST_POINT_new();
        // OpenSSL holds an ASN.1 BOOLEAN as an int, and 0xFF is the DER form of TRUE.
        idp->onlyuser = b.idpOnlyUser ? 0xFF : 0;
        idp->onlyCA = b.idpOnlyCa ? 0xFF : 0;
        if (!b.idpReasons.empty()) {
            idp->onlysomereasons = ASN1_BIT_STRING_new();
            // Bit 0 is the top bit of the first byte, so reason bit 1 sets 0x40.
            for (int n : b.idpReasons) ASN1_BIT_STRING_set_bit(idp->onlysomereasons, n, 1);
        }
        if (!b.idpUrl.empty()) {
            idp->distpoint = DIST_POINT_NAME_new();
            // Type 0 selects the full name in the union; the other choice is a name relative to
            // the CRL issuer.
            idp->distpoint->type = 0;
            idp->distpoint->name.fullname = GENERAL_NAMES_new();
            GENERAL_NAME* g = GENERAL_NAME_new();
            ASN1_IA5STRING* uri = ASN1_IA5STRING_new();
            ASN1_STRING_set(uri, b.idpUrl.data(), static_cast<int>(b.idpUrl.size()));
            // Ownership moves upward from here: uri to g, g to the name list, and the list to idp,
            // whose single free releases them all.
            GENERAL_NAME_set0_value(g, GEN_URI, uri);
            sk_GENERAL_NAME_push(idp->distpoint->name.fullname, g);
        }
        X509_CRL_add1_ext_i2d(crl, NID_issuing_distribution_point, idp, 1, 0);
        ISSUING_DIST_POINT_free(idp);
    }
    if (!b.authorityKeyId.empty()) {
        AUTHORITY_KEYID* aki = AUTHORITY_KEYID_new();
        aki->keyid = ASN1_OCTET_STRING_new();
        ASN1_OCTET_STRING_set(aki->keyid, b.authorityKeyId.data(), static_cast<int>(b.authorityKeyId.size()));
        X509_CRL_add1_ext_i2d(crl, NID_authority_key_identifier, aki, 0, 0);
        AUTHORITY_KEYID_free(aki);
    }
    // Sorting by serial reorders the entries and so changes the signed bytes; it has to come
    // before signing or the signature would not match.
    X509_CRL_sort(crl);
    X509_CRL_sign(crl, signingKey.get(), EVP_sha256());
    pki::Bytes der = pki::crlDer(crl);
    X509_CRL_free(crl);
    return der;
}

inline CrlPtr crlContext(const pki::Bytes& der) {
    return CrlPtr(CertCreateCRLContext(kDefaultEncoding, der.data(), static_cast<DWORD>(der.size())));
}

// With the default disposition a second add of a matching CRL replaces the first; pass another to
// test how the store treats duplicates.
inline bool addCrl(HCERTSTORE store, const pki::Bytes& der, DWORD disposition = CERT_STORE_ADD_REPLACE_EXISTING) {
    return CertAddEncodedCRLToStore(store, kDefaultEncoding, der.data(), static_cast<DWORD>(der.size()), disposition,
                                    nullptr) == TRUE_;
}

inline bool addCert(HCERTSTORE store, const pki::Cert& cert) {
    auto der = pki::certDer(cert.get());
    return CertAddEncodedCertificateToStore(store, kDefaultEncoding, der.data(), static_cast<DWORD>(der.size()),
                                            CERT_STORE_ADD_REPLACE_EXISTING, nullptr) == TRUE_;
}

inline size_t crlCount(HCERTSTORE store) {
    size_t n = 0;
    // The enumeration releases the context passed back to it, so the full loop needs no free, but
    // leaving it early would leak the current one.
    for (PCCRL_CONTEXT c = CertEnumCRLsInStore(store, nullptr); c; c = CertEnumCRLsInStore(store, c)) ++n;
    return n;
}

// FILETIME counts 100-nanosecond ticks from 1601, so Unix seconds need both a new origin and a new
// scale.
inline FILETIME fileTimeAt(int64_t unixSeconds) { return platform::ticksToFileTime(platform::unixSecondsToTicks1601(unixSeconds)); }

}  // namespace chaintest

namespace chaintest {

// A private platform root whose user ROOT store trusts the test root and whose user CA store holds
// the intermediate.
class ChainFixture : public ::testing::Test {
protected:
    explicit ChainFixture(std::string baseUrl = "http://127.0.0.1:9") : pki_(std::move(baseUrl)) {}
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so tests may rely on both
        // stores being filled.
        ASSERT_TRUE(addCert(systemStore(u"ROOT").get(), pki_.root.cert));
        ASSERT_TRUE(addCert(systemStore(u"CA").get(), pki_.intermediate.cert));
    }
    // Checks validity at pki_.now and not at the current clock, so time findings depend only on
    // the dates in the certificates. A failed call is recorded as a test failure and yields an
    // empty pointer, which callers should check before reading the chain.
    ChainPtr chainOf(const pki::Cert& cert, DWORD flags = 0, HCERTCHAINENGINE engine = nullptr,
                     const CERT_CHAIN_PARA* para = nullptr, HCERTSTORE extra = nullptr) {
        auto ctx = context(cert);
        PCCERT_CHAIN_CONTEXT chain = nullptr;
        const FILETIME at = fileTimeAt(pki_.now);
        EXPECT_TRUE(CertGetCertificateChain(engine, ctx.get(), &at, extra, para, flags, nullptr, &chain));
        return ChainPtr(chain);
    }
    // Lists the first chain's error bits from the leaf up to the root, so {0, 0, x} puts x on the
    // root of a three-element chain. The chain must not be null; at(0) throws if the context holds
    // no chains.
    static std::vector<DWORD> errorBits(const CERT_CHAIN_CONTEXT* chain) {
        std::vector<DWORD> out;
        for (const auto& e : chain->chains.at(0).elements) out.push_back(e.TrustStatus.dwErrorStatus);
        return out;
    }
    // Declared ahead of pki_, so it is constructed before the PKI and destroyed after it.
    ts::ScopedPlatformRoot root_;
    pki::TestPki pki_;
};

}  // namespace chaintest
