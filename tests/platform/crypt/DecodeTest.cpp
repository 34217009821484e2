// Typed decoders against values encoded by OpenSSL itself.
#include <openssl/core_names.h>
#include <openssl/x509v3.h>

#include <functional>

#include "platform/crypt/Decode.h"
#include "tests/platform/crypt/CryptTestUtil.h"

namespace cryptest {
namespace {

// The DER value of an extension made by OpenSSL's configuration syntax.
Bytes extValue(const char* name, const char* value) {
    X509V3_CTX ctx;
    // The context names no certificates, which suits values that are complete in themselves. A
    // value to be derived from a subject or issuer could not be made with it.
    X509V3_set_ctx(&ctx, nullptr, nullptr, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf(nullptr, &ctx, name, value);
    EXPECT_NE(ext, nullptr) << name << " " << value;
    // ASSERT macros work only in functions returning void, so the helper records the failure and
    // returns empty by hand.
    if (!ext) return {};
    const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(ext);
    // The data belongs to the extension, so it is copied out before the extension is freed.
    Bytes out(data->data, data->data + data->length);
    X509_EXTENSION_free(ext);
    return out;
}

template <class T, class F>
Bytes i2d(T* obj, F fn) {
    // A null pointer makes the OpenSSL encoder allocate the buffer itself, which is then released
    // with OPENSSL_free.
    unsigned char* p = nullptr;
    const int n = fn(obj, &p);
    // A failed encoding returns a negative length or zero, and the result is then empty.
    Bytes out(p, p + (n > 0 ? n : 0));
    OPENSSL_free(p);
    return out;
}

GENERAL_NAME* uri(const char* text) {
    GENERAL_NAME* g = GENERAL_NAME_new();
    ASN1_IA5STRING* s = ASN1_IA5STRING_new();
    ASN1_STRING_set(s, text, -1);
    // The set0 call hands the string over to the name, so only the name has to be freed, by
    // whoever takes it.
    GENERAL_NAME_set0_value(g, GEN_URI, s);
    return g;
}

DWORD size(const Bytes& b) { return static_cast<DWORD>(b.size()); }

TEST(DecodeTest, KeyUsageKeepsTheBitStringAsEncoded) {
    const Bytes der = extValue("keyUsage", "digitalSignature,nonRepudiation,decipherOnly");
    CRYPT_BIT_BLOB bits;
    ASSERT_TRUE(CryptDecodeKeyUsage(kDefaultEncoding, der.data(), size(der), &bits));
    // Bits count from the top of the first byte: digitalSignature is bit 0 (0x80) and
    // nonRepudiation bit 1 (0x40), together 0xC0. decipherOnly is bit 8, the top of the second
    // byte, which leaves seven bits unused.
    EXPECT_EQ(bits.data, (Bytes{0xC0, 0x80}));
    EXPECT_EQ(bits.unusedBits, 7u);
}

TEST(DecodeTest, CrlDistPointsWithEveryNameKind) {
    const Bytes der = extValue(
        "crlDistributionPoints",
        "URI:http://127.0.0.1/a.crl,email:ca@example.com,DNS:crl.example,IP:10.1.2.3,RID:1.2.3.4");
    CRL_DIST_POINTS_INFO info;
    ASSERT_TRUE(CryptDecodeCrlDistPoints(kDefaultEncoding, der.data(), size(der), &info));
    // OpenSSL writes one point per name.
    ASSERT_EQ(info.points.size(), 5u);
    std::vector<CERT_ALT_NAME_ENTRY> e;
    for (const auto& dp : info.points) {
        ASSERT_EQ(dp.distPointName.choice, CRL_DIST_POINT_FULL_NAME);
        ASSERT_EQ(dp.distPointName.fullName.entries.size(), 1u);
        EXPECT_TRUE(dp.reasonFlags.data.empty());
        EXPECT_TRUE(dp.crlIssuer.entries.empty());
        // Collected in encoded order, so that the checks below can go by index.
        e.push_back(dp.distPointName.fullName.entries[0]);
    }
    // The kind decides which member is filled: URL, mail and DNS names arrive as UTF-16 text, the
    // address as raw bytes in network order, and the registered identifier as a dotted string.
    EXPECT_EQ(e[0].choice, CERT_ALT_NAME_URL);
    EXPECT_EQ(e[0].text, u"http://127.0.0.1/a.crl");
    EXPECT_EQ(e[1].choice, CERT_ALT_NAME_RFC822_NAME);
    EXPECT_EQ(e[1].text, u"ca@example.com");
    EXPECT_EQ(e[2].choice, CERT_ALT_NAME_DNS_NAME);
    EXPECT_EQ(e[2].text, u"crl.example");
    EXPECT_EQ(e[3].choice, CERT_ALT_NAME_IP_ADDRESS);
    EXPECT_EQ(e[3].ipAddress, (Bytes{10, 1, 2, 3}));
    EXPECT_EQ(e[4].choice, CERT_ALT_NAME_REGISTERED_ID);
    EXPECT_EQ(e[4].registeredId, "1.2.3.4");
}

TEST(DecodeTest, CrlDistPointWithDirectoryNameReasonsAndCrlIssuer) {
    const Bytes name = testsupport::crypt::nameDer({{"CN", "Issuer"}, {"O", "Org"}});
    // The decoder advances this pointer, so name itself stays intact for the comparison further
    // down.
    const unsigned char* np = name.data();
    X509_NAME* xn = d2i_X509_NAME(nullptr, &np, static_cast<long>(name.size()));
    ASSERT_NE(xn, nullptr);

    DIST_POINT* dp = DIST_POINT_new();
    dp->distpoint = DIST_POINT_NAME_new();
    // Type 0 selects the full name of the union; the other choice is a name relative to the CRL
    // issuer.
    dp->distpoint->type = 0;
    dp->distpoint->name.fullname = GENERAL_NAMES_new();
    GENERAL_NAME* dir = GENERAL_NAME_new();
    // From here on xn belongs to dir, and through the pushes below everything ends up owned by
    // points.
    GENERAL_NAME_set0_value(dir, GEN_DIRNAME, xn);
    sk_GENERAL_NAME_push(dp->distpoint->name.fullname, dir);
    dp->reasons = ASN1_BIT_STRING_new();
    ASN1_BIT_STRING_set_bit(dp->reasons, 1, 1);   // keyCompromise
    dp->CRLissuer = GENERAL_NAMES_new();
    sk_GENERAL_NAME_push(dp->CRLissuer, uri("ldap://127.0.0.1/cn=x"));
    CRL_DIST_POINTS* points = sk_DIST_POINT_new_null();
    sk_DIST_POINT_push(points, dp);
    sk_DIST_POINT_push(points, DIST_POINT_new());   // a point with nothing in it
    const Bytes der = i2d(points, i2d_CRL_DIST_POINTS);
    // Frees the stack with all its points, their names and their bits, so none of the parts may be
    // freed separately.
    sk_DIST_POINT_pop_free(points, DIST_POINT_free);

    CRL_DIST_POINTS_INFO info;
    ASSERT_TRUE(CryptDecodeCrlDistPoints(kDefaultEncoding, der.data(), size(der), &info));
    ASSERT_EQ(info.points.size(), 2u);
    const auto& first = info.points[0];
    ASSERT_EQ(first.distPointName.fullName.entries.size(), 1u);
    EXPECT_EQ(first.distPointName.fullName.entries[0].choice, CERT_ALT_NAME_DIRECTORY_NAME);
    // A directory name is kept as its complete DER, so it can be compared byte for byte with the
    // encoding that went in.
    EXPECT_EQ(first.distPointName.fullName.entries[0].directoryName, name);
    // Bit 1 counted from the top of the byte: 0x80 shifted right by one is 0x40.
    EXPECT_EQ(first.reasonFlags.data, Bytes{0x40});
    ASSERT_EQ(first.crlIssuer.entries.size(), 1u);
    EXPECT_EQ(first.crlIssuer.entries[0].text, u"ldap://127.0.0.1/cn=x");
    // The empty point is kept in the result and marked as having no name, so a caller must look at
    // the choice before reading a name.
    EXPECT_EQ(info.points[1].distPointName.choice, CRL_DIST_POINT_NO_NAME);
}

TEST(DecodeTest, AuthorityInfoAccessFromACertificate) {
    testsupport::crypt::CertSpec spec(std::vector<std::pair<std::string, std::string>>{{"CN", "aia"}});
    spec.extensions = {{"authorityInfoAccess", "caIssuers;URI:http://127.0.0.1/ca.cer,OCSP;URI:http://127.0.0.1:9/ocsp"}};
    auto key = testsupport::crypt::makeRsaKey(1024);
    auto cert = context(testsupport::crypt::makeCert(spec, key.get(), nullptr, key.get()).get());
    ASSERT_TRUE(cert);
    // Points into the extensions of cert, so cert has to outlive it.
    const CERT_EXTENSION* ext = nullptr;
    for (const auto& e : cert->info->extensions)
        if (e.oid == "1.3.6.1.5.5.7.1.1") ext = &e;
    ASSERT_NE(ext, nullptr);
    CERT_AUTHORITY_INFO_ACCESS aia;
    ASSERT_TRUE(CryptDecodeAuthorityInfoAccess(kDefaultEncoding, ext->value.data(), size(ext->value), &aia));
    ASSERT_EQ(aia.descriptions.size(), 2u);
    // The two methods are caIssuers (48.2) and OCSP (48.1), in the order in which they were
    // encoded, not sorted.
    EXPECT_EQ(aia.descriptions[0].accessMethod, "1.3.6.1.5.5.7.48.2");
    EXPECT_EQ(aia.descriptions[1].accessMethod, "1.3.6.1.5.5.7.48.1");
    EXPECT_EQ(aia.descriptions[1].accessLocation.choice, CERT_ALT_NAME_URL);
    EXPECT_EQ(aia.descriptions[1].accessLocation.text, u"http://127.0.0.1:9/ocsp");
}

TEST(DecodeTest, CertificatePoliciesKeepQualifierBytes) {
    CERTIFICATEPOLICIES* policies = sk_POLICYINFO_new_null();
    POLICYINFO* withCps = POLICYINFO_new();
    // A new POLICYINFO already holds a placeholder object, which is released before the field is
    // overwritten. The 1 passed to OBJ_txt2obj accepts dotted numbers only, not names.
    ASN1_OBJECT_free(withCps->policyid);
    withCps->policyid = OBJ_txt2obj("1.2.3", 1);
    withCps->qualifiers = sk_POLICYQUALINFO_new_null();
    POLICYQUALINFO* q = POLICYQUALINFO_new();
    q->pqualid = OBJ_nid2obj(NID_id_qt_cps);
    q->d.cpsuri = ASN1_IA5STRING_new();
    ASN1_STRING_set(q->d.cpsuri, "http://127.0.0.1/cps", -1);
    sk_POLICYQUALINFO_push(withCps->qualifiers, q);
    sk_POLICYINFO_push(policies, withCps);
    POLICYINFO* any = POLICYINFO_new();
    ASN1_OBJECT_free(any->policyid);
    any->policyid = OBJ_txt2obj("2.5.29.32.0", 1);
    sk_POLICYINFO_push(policies, any);
    const Bytes der = i2d(policies, i2d_CERTIFICATEPOLICIES);
    sk_POLICYINFO_pop_free(policies, POLICYINFO_free);

    CERT_POLICIES_INFO info;
    ASSERT_TRUE(CryptDecodeCertPolicies(kDefaultEncoding, der.data(), size(der), &info));
    ASSERT_EQ(info.policies.size(), 2u);
    EXPECT_EQ(info.policies[0].policyIdentifier, "1.2.3");
    ASSERT_EQ(info.policies[0].qualifiers.size(), 1u);
    EXPECT_EQ(info.policies[0].qualifiers[0].policyQualifierId, "1.3.6.1.5.5.7.2.1");
    const std::string cps = "http://127.0.0.1/cps";
    // The qualifier stays undecoded: tag 0x16 (IA5String), the length 20, then the text. One
    // length byte is enough because the text is shorter than 128 bytes.
    Bytes expected{0x16, static_cast<BYTE>(cps.size())};
    expected.insert(expected.end(), cps.begin(), cps.end());
    EXPECT_EQ(info.policies[0].qualifiers[0].qualifier, expected);
    EXPECT_EQ(info.policies[1].policyIdentifier, "2.5.29.32.0");
    EXPECT_TRUE(info.policies[1].qualifiers.empty());
}

TEST(DecodeTest, PolicyConstraintsInhibitAnyAndBasicConstraints) {
    Bytes der = extValue("policyConstraints", "inhibitPolicyMapping:2");
    CERT_POLICY_CONSTRAINTS_INFO pc;
    ASSERT_TRUE(CryptDecodePolicyConstraints(kDefaultEncoding, der.data(), size(der), &pc));
    // Both fields are optional, and the flag tells an absent one from one that is present with the
    // value 0. The count means something only when its flag is set.
    EXPECT_FALSE(pc.fRequireExplicitPolicy);
    EXPECT_TRUE(pc.fInhibitPolicyMapping);
    EXPECT_EQ(pc.inhibitPolicyMappingSkipCerts, 2u);

    // Here 0 is a real value: the flag must be true and the count zero. pc still holds the earlier
    // result, so the decoder has to overwrite it.
    der = extValue("policyConstraints", "requireExplicitPolicy:0,inhibitPolicyMapping:5");
    ASSERT_TRUE(CryptDecodePolicyConstraints(kDefaultEncoding, der.data(), size(der), &pc));
    EXPECT_TRUE(pc.fRequireExplicitPolicy);
    EXPECT_EQ(pc.requireExplicitPolicySkipCerts, 0u);
    EXPECT_EQ(pc.inhibitPolicyMappingSkipCerts, 5u);

    der = extValue("inhibitAnyPolicy", "3");
    // Starts at a value the extension cannot hold, so a decoder that succeeds without writing is
    // noticed.
    int skip = -1;
    ASSERT_TRUE(CryptDecodeInhibitAnyPolicy(kDefaultEncoding, der.data(), size(der), &skip));
    EXPECT_EQ(skip, 3);

    der = extValue("basicConstraints", "CA:TRUE,pathlen:1");
    CERT_BASIC_CONSTRAINTS2_INFO bc;
    ASSERT_TRUE(CryptDecodeBasicConstraints2(kDefaultEncoding, der.data(), size(der), &bc));
    EXPECT_TRUE(bc.fCA);
    EXPECT_TRUE(bc.fPathLenConstraint);
    EXPECT_EQ(bc.pathLenConstraint, 1u);

    der = extValue("basicConstraints", "CA:FALSE");   // an empty SEQUENCE: cA defaults to false
    // bc still says CA with a path length of 1 from the call above, so these checks also show that
    // absent fields are reset and not left as they were.
    ASSERT_TRUE(CryptDecodeBasicConstraints2(kDefaultEncoding, der.data(), size(der), &bc));
    EXPECT_FALSE(bc.fCA);
    EXPECT_FALSE(bc.fPathLenConstraint);
}

TEST(DecodeTest, OlderBasicConstraintsWithSubjectType) {
    // SEQUENCE { BIT STRING (CA), INTEGER 3, SEQUENCE OF Name { Name (empty) } }
    const Bytes der{0x30, 0x0B, 0x03, 0x02, 0x07, 0x80, 0x02, 0x01, 0x03, 0x30, 0x02, 0x30, 0x00};
    CERT_BASIC_CONSTRAINTS_INFO bc;
    ASSERT_TRUE(CryptDecodeBasicConstraints(kDefaultEncoding, der.data(), size(der), &bc));
    EXPECT_EQ(bc.subjectType.data, Bytes{CERT_CA_SUBJECT_FLAG});
    EXPECT_TRUE(bc.fPathLenConstraint);
    EXPECT_EQ(bc.pathLenConstraint, 3u);
    ASSERT_EQ(bc.subtreesConstraint.size(), 1u);
    // A subtree is kept as its full DER with tag and length, so an empty name is 0x30 0x00 and not
    // an empty array.
    EXPECT_EQ(bc.subtreesConstraint[0], (Bytes{0x30, 0x00}));
}

TEST(DecodeTest, IssuingDistPointAndReasonCode) {
    ISSUING_DIST_POINT* idp = ISSUING_DIST_POINT_new();
    idp->distpoint = DIST_POINT_NAME_new();
    idp->distpoint->type = 0;
    idp->distpoint->name.fullname = GENERAL_NAMES_new();
    sk_GENERAL_NAME_push(idp->distpoint->name.fullname, uri("http://127.0.0.1/x.crl"));
    idp->onlyuser = 1;
    idp->onlysomereasons = ASN1_BIT_STRING_new();
    ASN1_BIT_STRING_set_bit(idp->onlysomereasons, 0, 1);   // the first named bit: 0x80
    idp->indirectCRL = 1;
    const Bytes der = i2d(idp, i2d_ISSUING_DIST_POINT);
    ISSUING_DIST_POINT_free(idp);

    CRL_ISSUING_DIST_POINT info;
    ASSERT_TRUE(CryptDecodeIssuingDistPoint(kDefaultEncoding, der.data(), size(der), &info));
    ASSERT_EQ(info.distPointName.fullName.entries.size(), 1u);
    EXPECT_EQ(info.distPointName.fullName.entries[0].text, u"http://127.0.0.1/x.crl");
    EXPECT_TRUE(info.fOnlyContainsUserCerts);
    // Never set above, and DER omits fields at their default, so this shows that a missing flag
    // reads as false.
    EXPECT_FALSE(info.fOnlyContainsCACerts);
    EXPECT_EQ(info.onlySomeReasonFlags.data, Bytes{0x80});
    EXPECT_TRUE(info.fIndirectCRL);

    ASN1_ENUMERATED* reason = ASN1_ENUMERATED_new();
    // Reason 9 is privilegeWithdrawn. On its own a reason code is a bare ENUMERATED, without a
    // SEQUENCE around it.
    ASN1_ENUMERATED_set(reason, 9);
    const Bytes reasonDer = i2d(reason, i2d_ASN1_ENUMERATED);
    ASN1_ENUMERATED_free(reason);
    int code = -1;
    ASSERT_TRUE(CryptDecodeCrlReasonCode(kDefaultEncoding, reasonDer.data(), size(reasonDer), &code));
    EXPECT_EQ(code, 9);
}

TEST(DecodeTest, RsaPublicKeyBlobOfACertificateKey) {
    auto key = testsupport::crypt::makeRsaKey(1024);
    testsupport::crypt::CertSpec spec(std::vector<std::pair<std::string, std::string>>{{"CN", "rsa"}});
    auto cert = context(testsupport::crypt::makeCert(spec, key.get(), nullptr, key.get()).get());
    ASSERT_TRUE(cert);
    // The content of the key's BIT STRING, which for RSA is itself a DER SEQUENCE of modulus and
    // exponent.
    const Bytes& bits = cert->info->subjectPublicKeyInfo.publicKey.data;
    Bytes blob;
    ASSERT_TRUE(CryptDecodeRsaPublicKeyBlob(kDefaultEncoding, bits.data(), size(bits), &blob));
    // A header of 8 bytes and an RSA record of 12, followed by the modulus: 1024 bits are 128
    // bytes.
    ASSERT_EQ(blob.size(), 20u + 128u);
    EXPECT_EQ(blob[0], PUBLICKEYBLOB);
    // After the magic come two little-endian DWORDs: 0x00000400 is the key length of 1024 bits,
    // and 0x00010001 is the exponent 65537.
    EXPECT_EQ((Bytes{blob.begin() + 8, blob.begin() + 20}),
              (Bytes{'R', 'S', 'A', '1', 0x00, 0x04, 0, 0, 0x01, 0x00, 0x01, 0x00}));
    BIGNUM* n = nullptr;
    ASSERT_TRUE(EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &n));
    Bytes modulus(128);
    // The blob stores the modulus low byte first, the reverse of DER, so the expected value is
    // written the same way and padded to the full 128 bytes.
    BN_bn2lebinpad(n, modulus.data(), 128);
    BN_free(n);
    EXPECT_EQ(Bytes(blob.begin() + 20, blob.end()), modulus);
}

TEST(DecodeTest, DssPublicKeyAndParameters) {
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr);
    EVP_PKEY* params = nullptr;
    ASSERT_EQ(EVP_PKEY_paramgen_init(pctx), 1);
    EVP_PKEY_CTX_set_dsa_paramgen_bits(pctx, 512);
    EVP_PKEY_CTX_set_dsa_paramgen_q_bits(pctx, 160);
    // A 512-bit p with a 160-bit q belongs to the older generation rules, so the type is named
    // here and again for the key.
    EVP_PKEY_CTX_set_dsa_paramgen_type(pctx, "fips186_2");
    ASSERT_EQ(EVP_PKEY_paramgen(pctx, &params), 1);
    EVP_PKEY_CTX_free(pctx);
    EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new_from_pkey(nullptr, params, nullptr);
    EVP_PKEY* raw = nullptr;
    ASSERT_EQ(EVP_PKEY_keygen_init(kctx), 1);
    EVP_PKEY_CTX_set_dsa_paramgen_type(kctx, "fips186_2");
    ASSERT_EQ(EVP_PKEY_keygen(kctx, &raw), 1);
    EVP_PKEY_CTX_free(kctx);
    EVP_PKEY_free(params);
    testsupport::crypt::Key key(raw);

    X509_PUBKEY* pub = nullptr;
    ASSERT_EQ(X509_PUBKEY_set(&pub, key.get()), 1);
    const unsigned char* bits = nullptr;
    int bitsLen = 0;
    X509_ALGOR* alg = nullptr;
    // The get0 calls lend pointers into pub, so the key and parameter bytes have to be copied
    // before pub is freed.
    ASSERT_EQ(X509_PUBKEY_get0_param(nullptr, &bits, &bitsLen, &alg, pub), 1);
    const void* pval = nullptr;
    int ptype = 0;
    X509_ALGOR_get0(nullptr, &ptype, &pval, alg);
    // DSA parameters sit in the algorithm identifier as a SEQUENCE not yet decoded, which is
    // exactly the input the parameter decoder takes.
    ASSERT_EQ(ptype, V_ASN1_SEQUENCE);
    const ASN1_STRING* seq = static_cast<const ASN1_STRING*>(pval);
    const Bytes paramDer(seq->data, seq->data + seq->length);
    const Bytes keyDer(bits, bits + bitsLen);
    X509_PUBKEY_free(pub);

    auto le = [&](const char* name) {
        BIGNUM* bn = nullptr;
        EXPECT_TRUE(EVP_PKEY_get_bn_param(key.get(), name, &bn));
        // Sized without leading zeros. DER puts a zero byte before a number whose top bit is set,
        // so the decoder must drop that byte for the comparison to hold.
        Bytes v(static_cast<size_t>(BN_num_bytes(bn)));
        BN_bn2lebinpad(bn, v.data(), static_cast<int>(v.size()));
        BN_free(bn);
        return v;
    };
    CRYPT_UINT_BLOB y;
    ASSERT_TRUE(CryptDecodeDssPublicKey(kDefaultEncoding, keyDer.data(), size(keyDer), &y));
    EXPECT_EQ(y, le(OSSL_PKEY_PARAM_PUB_KEY));
    CERT_DSS_PARAMETERS dss;
    ASSERT_TRUE(CryptDecodeDssParameters(kDefaultEncoding, paramDer.data(), size(paramDer), &dss));
    EXPECT_EQ(dss.p, le(OSSL_PKEY_PARAM_FFC_P));
    EXPECT_EQ(dss.q, le(OSSL_PKEY_PARAM_FFC_Q));
    EXPECT_EQ(dss.g, le(OSSL_PKEY_PARAM_FFC_G));
    EXPECT_EQ(dss.q.size(), 20u);
}

// Malformed input fails with the ASN.1 error and leaves the record empty.
struct BadCase {
    const char* what;
    Bytes der;
    DWORD error;
    // Each decoder has its own output type; a wrapper hides it, so that one table can hold cases
    // for all of them.
    std::function<BOOL(const Bytes&)> call;
};

TEST(DecodeTest, MalformedInputFails) {
    auto keyUsage = [](const Bytes& d) {
        CRYPT_BIT_BLOB b;
        // Filled beforehand, so the check after the call proves that a failure clears the record
        // and not merely that nothing was written.
        b.data = {1};
        const BOOL r = CryptDecodeKeyUsage(kDefaultEncoding, d.data(), size(d), &b);
        EXPECT_TRUE(b.data.empty());
        return r;
    };
    auto cdp = [](const Bytes& d) {
        CRL_DIST_POINTS_INFO i;
        return CryptDecodeCrlDistPoints(kDefaultEncoding, d.data(), size(d), &i);
    };
    auto aia = [](const Bytes& d) {
        CERT_AUTHORITY_INFO_ACCESS i;
        return CryptDecodeAuthorityInfoAccess(kDefaultEncoding, d.data(), size(d), &i);
    };
    auto inhibit = [](const Bytes& d) {
        int v = 0;
        return CryptDecodeInhibitAnyPolicy(kDefaultEncoding, d.data(), size(d), &v);
    };
    auto bc2 = [](const Bytes& d) {
        CERT_BASIC_CONSTRAINTS2_INFO i;
        return CryptDecodeBasicConstraints2(kDefaultEncoding, d.data(), size(d), &i);
    };
    auto rsa = [](const Bytes& d) {
        Bytes blob;
        return CryptDecodeRsaPublicKeyBlob(kDefaultEncoding, d.data(), size(d), &blob);
    };
    // In "truncated" the length says 3 where 2 bytes follow. Tag 0x89 is number 9, while general
    // names end at 8, and 0xA6 is the URL tag 0x86 with the constructed bit added. The integer
    // 0x0100000000 is 4294967296, one more than 32 bits can hold. The path length 0xFF is -1 in
    // DER, and a negative number is reported as out of range, not as corrupt.
    const BadCase cases[] = {
        {"empty", {}, CRYPT_E_ASN1_EOD, keyUsage},
        {"truncated", {0x03, 0x03, 0x07, 0x80}, CRYPT_E_ASN1_CORRUPT, keyUsage},
        {"wrong tag", {0x04, 0x02, 0x07, 0x80}, CRYPT_E_ASN1_BADTAG, keyUsage},
        {"unused bits above 7", {0x03, 0x02, 0x08, 0x80}, CRYPT_E_ASN1_CORRUPT, keyUsage},
        {"trailing byte", {0x03, 0x02, 0x07, 0x80, 0x00}, CRYPT_E_ASN1_CORRUPT, keyUsage},
        {"general name of an unknown kind", {0x30, 0x08, 0x30, 0x06, 0xA0, 0x04, 0xA0, 0x02, 0x89, 0x00}, CRYPT_E_ASN1_BADTAG,
         cdp},
        {"URL given constructed", {0x30, 0x08, 0x30, 0x06, 0xA0, 0x04, 0xA0, 0x02, 0xA6, 0x00}, CRYPT_E_ASN1_BADTAG, cdp},
        {"access description without location", {0x30, 0x07, 0x30, 0x05, 0x06, 0x03, 0x2B, 0x06, 0x01},
         CRYPT_E_ASN1_EOD, aia},
        {"integer beyond int32", {0x02, 0x05, 0x01, 0x00, 0x00, 0x00, 0x00}, CRYPT_E_ASN1_LARGE, inhibit},
        {"negative path length", {0x30, 0x06, 0x01, 0x01, 0xFF, 0x02, 0x01, 0xFF}, CRYPT_E_ASN1_LARGE, bc2},
        {"exponent wider than a DWORD",
         [] {
             // The modulus is well formed: its leading zero keeps it positive, since 0xC1 has the
             // top bit set. Only the exponent 0x0100000001 is at fault, needing five bytes where
             // the blob has four. The outer length 0x2A is 35 + 7.
             Bytes d{0x30, 0x2A, 0x02, 0x21, 0x00};
             d.insert(d.end(), 32, 0xC1);
             d.insert(d.end(), {0x02, 0x05, 0x01, 0x00, 0x00, 0x00, 0x01});
             return d;
         }(),
         CRYPT_E_ASN1_LARGE, rsa},
    };
    for (const auto& c : cases) {
        // Cleared first, so an error left by the previous case cannot pass for this one's.
        platform::SetLastError(0);
        EXPECT_FALSE(c.call(c.der)) << c.what;
        EXPECT_EQ(platform::GetLastError(), c.error) << c.what;
    }
}

TEST(DecodeTest, RefusesOtherEncodingsAndTakesInjectedFaults) {
    const Bytes der{0x03, 0x02, 0x07, 0x80};
    CRYPT_BIT_BLOB bits;
    // The same bytes decode below under X.509, so this failure comes from the encoding type alone.
    EXPECT_FALSE(CryptDecodeKeyUsage(PKCS_7_ASN_ENCODING, der.data(), size(der), &bits));
    EXPECT_EQ(platform::GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(CryptDecodeKeyUsage(X509_ASN_ENCODING, der.data(), size(der), &bits));
    injectFault(NTE_FAIL, "CryptDecodeKeyUsage");
    EXPECT_FALSE(CryptDecodeKeyUsage(kDefaultEncoding, der.data(), size(der), &bits));
    EXPECT_EQ(platform::GetLastError(), NTE_FAIL);
    // An injected fault is used up by the one call it fails, so the same call works again right
    // after it.
    EXPECT_TRUE(CryptDecodeKeyUsage(kDefaultEncoding, der.data(), size(der), &bits));
    // This is a plain TEST without the fixture's TearDown, so it cleans up by itself.
    clearFaults();
}

}  // namespace
}  // namespace cryptest
