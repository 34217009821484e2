/*
 * Creates signed PKCS #7 messages and reads and verifies received ones, behind one handle type
 * whose mode is fixed when it is opened. An encoding handle gathers content through CryptMsgUpdate
 * and signs it on the final call, using OpenSSL's CMS functions. A decoding handle gathers DER the
 * same way, parses it on the final call with the PKCS7 functions, and then answers queries and
 * signature checks. For a detached message, the signed content is fed in by further updates after
 * the parse and before verification. CryptMsgClose ends either kind.
 */
#include "platform/crypt/Message.h"
#include "platform/crypt/Cert.h"

#include <openssl/err.h>
#include <openssl/rsa.h>

#include <algorithm>

#include "platform/crypt/CertInternal.h"
#include "platform/crypt/Der.h"
#include "platform/crypt/Hooks.h"
#include "platform/crypt/KeyInfo.h"
#include "platform/crypt/ProvInternal.h"

namespace platform::crypt {
using detail::fail;

// The encoding flag decides which group of fields is in use. A non-empty encoded buffer marks a
// finished signing, as complete marks a finished parse.
struct MsgObject {
    bool encoding = false;
    // Zero accepts a message of any type.
    DWORD expectedType = 0;
    bool detached = false;
    // Encoding.
    CMSG_SIGNED_ENCODE_INFO info;
    std::string innerType;
    Bytes content;
    Bytes encoded;
    // Decoding.
    Bytes input;
    // Set only after the input has parsed and its type was accepted; CryptMsgGetParam refuses a
    // decoding handle before that.
    bool complete = false;
    ossl::Pkcs7Ptr p7;
    // Filled by the updates that follow the parse, and used in place of the message's own content
    // when detached is set.
    Bytes detachedContent;
};

namespace {

// Returns 0 for a type outside this list. Such a message gets past CryptMsgUpdate only if the
// handle was opened with expected type 0.
DWORD typeOf(const PKCS7* p7) {
    switch (OBJ_obj2nid(p7->type)) {
    case NID_pkcs7_data: return CMSG_DATA;
    case NID_pkcs7_signed: return CMSG_SIGNED;
    case NID_pkcs7_enveloped: return CMSG_ENVELOPED;
    case NID_pkcs7_signedAndEnveloped: return CMSG_SIGNED_AND_ENVELOPED;
    case NID_pkcs7_digest: return CMSG_HASHED;
    case NID_pkcs7_encrypted: return CMSG_ENCRYPTED;
    default: return 0;
    }
}

// The d member is a union, so the type has to be checked before d.sign is read. Null covers both a
// message not yet parsed and one of another type.
PKCS7_SIGNED* signedPart(const MsgObject& m) {
    return (m.p7 && typeOf(m.p7.get()) == CMSG_SIGNED) ? m.p7->d.sign : nullptr;
}

Bytes innerContent(const MsgObject& m) {
    // The caller supplied these bytes, so nothing inside the message is consulted for them.
    if (m.detached) return m.detachedContent;
    PKCS7_SIGNED* s = signedPart(m);
    if (!s || !s->contents) return {};
    PKCS7* c = s->contents;
    if (OBJ_obj2nid(c->type) == NID_pkcs7_data) {
        if (!c->d.data) return {};
        return Bytes(c->d.data->data, c->d.data->data + c->d.data->length);
    }
    // Other inner types: the contents octets of what the [0] field holds.
    if (!c->d.other || (c->d.other->type != V_ASN1_OCTET_STRING && c->d.other->type != V_ASN1_SEQUENCE)) return {};
    const ASN1_STRING* str = c->d.other->value.asn1_string;
    return Bytes(str->data, str->data + str->length);
}

std::vector<CRYPT_ATTRIBUTE> attributesOf(const STACK_OF(X509_ATTRIBUTE)* attrs) {
    std::vector<CRYPT_ATTRIBUTE> out;
    // An absent attribute set arrives as a null stack and gives an empty list.
    for (int i = 0; attrs && i < sk_X509_ATTRIBUTE_num(attrs); ++i) {
        X509_ATTRIBUTE* a = sk_X509_ATTRIBUTE_value(attrs, i);
        CRYPT_ATTRIBUTE ca;
        ca.oid = ossl::oidText(X509_ATTRIBUTE_get0_object(a));
        // One attribute can hold several values, and each is kept as its full DER encoding, tag
        // and length included.
        for (int j = 0; j < X509_ATTRIBUTE_count(a); ++j)
            ca.values.push_back(ossl::toDer(X509_ATTRIBUTE_get0_type(a, j), i2d_ASN1_TYPE));
        out.push_back(std::move(ca));
    }
    return out;
}

// Signs the gathered content and leaves the finished message in m.encoded. It relies on
// CryptMsgOpenToEncode having ensured exactly one signer with a certificate and a provider.
BOOL encodeSigned(MsgObject& m) {
    const CMSG_SIGNER_ENCODE_INFO& s = m.info.signers[0];
    const CertData& cert = detail::data(s.cert);
    if (!detail::unlockPrivateKey(*s.prov->state)) return FALSE_;
    auto key = detail::userKey(*s.prov->state, s.keySpec, nullptr);
    if (!key) return FALSE_;
    // The 1 makes OpenSSL accept dotted numbers only, so a name such as "sha256" gives no object
    // and ends as CRYPT_E_UNKNOWN_ALGO.
    ossl::Asn1ObjectPtr mdObj(OBJ_txt2obj(s.hashAlgorithmOid.c_str(), 1));
    auto md = mdObj ? ossl::fetchMd(OBJ_nid2sn(OBJ_obj2nid(mdObj.get()))) : nullptr;
    if (!md) return fail(CRYPT_E_UNKNOWN_ALGO);
    // CMS_BINARY keeps line endings as they are, and CMS_NOATTR makes the signature cover the
    // content directly. CMS_PARTIAL leaves the structure open until CMS_final, so the signer and
    // certificates can still be added. With CMS_NOCERTS the signer's certificate is not embedded
    // by itself; only those listed in m.info.certificates go in.
    const unsigned flags = CMS_BINARY | CMS_NOATTR | CMS_NOSMIMECAP | CMS_PARTIAL | CMS_NOCERTS;
    ossl::CmsPtr cms(CMS_sign_ex(nullptr, nullptr, nullptr, nullptr, flags, ossl::libCtx(), nullptr));
    // This BIO reads straight from m.content without copying, so the buffer must not change until
    // CMS_final is done.
    ossl::BioPtr in(BIO_new_mem_buf(m.content.data(), static_cast<int>(m.content.size())));
    bool ok = cms && in && CMS_add1_signer(cms.get(), cert.x509.get(), key.get(), md.get(), flags) != nullptr;
    for (const auto& der : m.info.certificates) {
        const unsigned char* p = der.data();
        ossl::X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
        // Once ok is false the remaining additions and CMS_final are skipped, and the single exit
        // below clears the error queue and reports.
        ok = ok && x && CMS_add1_cert(cms.get(), x.get()) == 1;
    }
    // The digest and the signature are computed here, so the signer has to be in place already.
    ok = ok && CMS_final(cms.get(), in.get(), nullptr, flags) == 1;
    if (ok) m.encoded = ossl::toDer(cms.get(), i2d_CMS_ContentInfo);
    ERR_clear_error();
    if (!ok || m.encoded.empty()) return fail(CRYPT_E_MSG_ERROR);
    return TRUE_;
}

// Null means either an index past the last signer or a message that is not signed.
const PKCS7_SIGNER_INFO* signerAt(const MsgObject& m, DWORD index) {
    PKCS7_SIGNED* s = signedPart(m);
    if (!s || index >= static_cast<DWORD>(sk_PKCS7_SIGNER_INFO_num(s->signer_info))) return nullptr;
    return sk_PKCS7_SIGNER_INFO_value(s->signer_info, static_cast<int>(index));
}

// Checks one signer's value against the content. Without authenticated attributes the digest is
// recovered from the RSA signature, which tells a changed content from a wrong signature.
BOOL verifySigner(const MsgObject& m, const PKCS7_SIGNER_INFO* si, const CERT_INFO& certInfo) {
    // The key comes from the caller's certificate record, not from the certificates carried in the
    // message.
    auto key = pkeyFromPublicKeyInfo(certInfo.subjectPublicKeyInfo);
    if (!key) return fail(NTE_BAD_KEY);
    auto md = ossl::fetchMd(OBJ_nid2sn(OBJ_obj2nid(si->digest_alg->algorithm)));
    if (!md) return fail(CRYPT_E_UNKNOWN_ALGO);
    const Bytes content = innerContent(m);
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int dn = 0;
    if (!EVP_Digest(content.data(), content.size(), digest.data(), &dn, md.get(), nullptr)) return fail(NTE_FAIL);
    // The buffer starts at the largest digest size and is cut to the real one, 32 bytes for
    // SHA-256, because the comparisons below are by whole buffer.
    digest.resize(dn);
    const ASN1_OCTET_STRING* sig = si->enc_digest;
    // With authenticated attributes the signature covers the attributes, not the content. The link
    // to the content is the messageDigest attribute, so both that digest and the signature must
    // match.
    if (si->auth_attr && sk_X509_ATTRIBUTE_num(si->auth_attr) > 0) {
        ASN1_TYPE* md_attr = PKCS7_get_signed_attribute(si, NID_pkcs9_messageDigest);
        if (!md_attr || md_attr->type != V_ASN1_OCTET_STRING ||
            Bytes(md_attr->value.octet_string->data, md_attr->value.octet_string->data + md_attr->value.octet_string->length) != digest)
            return fail(CRYPT_E_HASH_VALUE);
        unsigned char* attrs = nullptr;
        // The attributes sit in the message under a context tag but are signed as a SET OF. This
        // template writes the SET tag and keeps the received order, which reproduces the signed
        // bytes.
        const int an = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(si->auth_attr), &attrs, ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
        if (an <= 0) return fail(CRYPT_E_MSG_ERROR);
        ossl::MdCtxPtr ctx(EVP_MD_CTX_new());
        const bool good = ctx &&
                          EVP_DigestVerifyInit_ex(ctx.get(), nullptr, EVP_MD_get0_name(md.get()), ossl::libCtx(), nullptr, key.get(), nullptr) == 1 &&
                          EVP_DigestVerify(ctx.get(), sig->data, static_cast<size_t>(sig->length), attrs, static_cast<size_t>(an)) == 1;
        // OpenSSL allocated this buffer, so it is freed before either result is returned.
        OPENSSL_free(attrs);
        ERR_clear_error();
        return good ? TRUE_ : fail(NTE_BAD_SIGNATURE);
    }
    // Other key types don't allow the digest to be recovered, so changed content and a wrong
    // signature both end as NTE_BAD_SIGNATURE here.
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
        ossl::MdCtxPtr ctx(EVP_MD_CTX_new());
        const bool good = ctx &&
                          EVP_DigestVerifyInit_ex(ctx.get(), nullptr, EVP_MD_get0_name(md.get()), ossl::libCtx(), nullptr, key.get(), nullptr) == 1 &&
                          EVP_DigestVerify(ctx.get(), sig->data, static_cast<size_t>(sig->length), content.data(), content.size()) == 1;
        ERR_clear_error();
        return good ? TRUE_ : fail(NTE_BAD_SIGNATURE);
    }
    ossl::PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(ossl::libCtx(), key.get(), nullptr));
    Bytes recovered(static_cast<size_t>(EVP_PKEY_get_size(key.get())));
    size_t rn = recovered.size();
    // No digest is set on the context, so OpenSSL removes only the padding and returns the whole
    // block for the comparison below.
    if (!ctx || EVP_PKEY_verify_recover_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_verify_recover(ctx.get(), recovered.data(), &rn, sig->data, static_cast<size_t>(sig->length)) != 1) {
        ERR_clear_error();
        return fail(NTE_BAD_SIGNATURE);
    }
    recovered.resize(rn);
    // The whole block must be the DigestInfo of the signer's digest algorithm: reading only its first
    // item would let trailing bytes through, which is what low-exponent forgeries rely on.
    const Bytes expected = der::sequence({der::sequence({der::oid(ossl::oidText(si->digest_alg->algorithm)), der::tlv(0x05, {})}),
                                          der::octetString(digest)});
    // For SHA-256 the expected block is 51 bytes: 19 of algorithm and headers, then the 32-byte
    // digest. A block of any other length fails, including one whose algorithm lacks the NULL
    // parameters.
    const bool sameSize = recovered.size() == expected.size();
    if (sameSize && recovered == expected) return TRUE_;
    // Same algorithm and layout, other digest: the content changed under a genuine signature.
    const size_t prefix = expected.size() - digest.size();
    if (sameSize && std::equal(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(prefix), recovered.begin()))
        return fail(CRYPT_E_HASH_VALUE);
    return fail(NTE_BAD_SIGNATURE);
}

}  // namespace

HCRYPTMSG CryptMsgOpenToEncode(DWORD, DWORD flags, DWORD msgType, const CMSG_SIGNED_ENCODE_INFO* info,
                               const char* innerContentType, void*) {
    if (detail::takeFault("CryptMsgOpenToEncode")) return nullptr;
    if (msgType != CMSG_SIGNED || !info) { fail(CRYPT_E_INVALID_MSG_TYPE); return nullptr; }
    // Accepts one signer with both certificate and provider, content embedded in the message, and
    // an inner type that is null, empty or the PKCS #7 data identifier.
    if (info->signers.size() != 1 || !info->signers[0].cert || !info->signers[0].prov || (flags & CMSG_DETACHED_FLAG) ||
        (innerContentType && *innerContentType && std::string(innerContentType) != "1.2.840.113549.1.7.1")) {
        fail(E_INVALIDARG);
        return nullptr;
    }
    auto* m = new MsgObject;
    m->encoding = true;
    m->info = *info;
    // The message holds its own certificate reference, which CryptMsgClose releases, so the caller
    // may free theirs. The provider gets no such reference here, and the final CryptMsgUpdate
    // still uses it.
    m->info.signers[0].cert = CertDuplicateCertificateContext(info->signers[0].cert);
    return m;
}

// Only records what to expect; the type is compared once the final CryptMsgUpdate has parsed the
// input.
HCRYPTMSG CryptMsgOpenToDecode(DWORD, DWORD flags, DWORD msgType, HCRYPTPROV, void*, void*) {
    if (detail::takeFault("CryptMsgOpenToDecode")) return nullptr;
    auto* m = new MsgObject;
    m->expectedType = msgType;
    m->detached = (flags & CMSG_DETACHED_FLAG) != 0;
    return m;
}

BOOL CryptMsgUpdate(HCRYPTMSG msg, const BYTE* data, DWORD size, BOOL final) {
    if (detail::takeFault("CryptMsgUpdate")) return FALSE_;
    if (!msg || (!data && size)) return fail(E_INVALIDARG);
    if (msg->encoding) {
        // The signature is already made, so added content could no longer be covered by it.
        if (!msg->encoded.empty()) return fail(CRYPT_E_MSG_ERROR);
        msg->content.insert(msg->content.end(), data, data + size);
        return final ? encodeSigned(*msg) : TRUE_;
    }
    // After the parse only a detached message takes more data, and that data is the signed
    // content. The usual order is the message with final set, then the content in one or more
    // pieces, then CryptMsgControl.
    if (msg->complete) {
        if (!msg->detached) return fail(CRYPT_E_MSG_ERROR);
        msg->detachedContent.insert(msg->detachedContent.end(), data, data + size);
        return TRUE_;
    }
    msg->input.insert(msg->input.end(), data, data + size);
    if (!final) return TRUE_;
    // The parser advances the pointer it is given, so it works on a copy.
    const unsigned char* p = msg->input.data();
    msg->p7.reset(d2i_PKCS7(nullptr, &p, static_cast<long>(msg->input.size())));
    ERR_clear_error();
    if (!msg->p7) return fail(CRYPT_E_ASN1_BADTAG);
    const DWORD type = typeOf(msg->p7.get());
    if (msg->expectedType && type != msg->expectedType) return fail(CRYPT_E_UNEXPECTED_MSG_TYPE);
    msg->complete = true;
    return TRUE_;
}

BOOL CryptMsgGetParam(HCRYPTMSG msg, DWORD param, DWORD index, BYTE* data, DWORD* size) {
    if (detail::takeFault("CryptMsgGetParam")) return FALSE_;
    if (!msg || !size) return fail(E_INVALIDARG);
    auto putDword = [&](DWORD v) { return detail::putBytes(reinterpret_cast<const BYTE*>(&v), 4, data, size); };
    // An encoding handle answers only for the finished message, and only after the final update
    // has signed it.
    if (msg->encoding) {
        if (param != CMSG_CONTENT_PARAM || msg->encoded.empty()) return fail(CRYPT_E_MSG_ERROR);
        return detail::putBytes(msg->encoded.data(), msg->encoded.size(), data, size);
    }
    if (!msg->complete) return fail(CRYPT_E_MSG_ERROR);
    // Answered before the signed check below, so the type can be read from any message that
    // parsed.
    if (param == CMSG_TYPE_PARAM) return putDword(typeOf(msg->p7.get()));
    PKCS7_SIGNED* s = signedPart(*msg);
    if (!s) return fail(CRYPT_E_INVALID_MSG_TYPE);
    switch (param) {
    case CMSG_VERSION_PARAM: return putDword(static_cast<DWORD>(ASN1_INTEGER_get(s->version)));
    case CMSG_CONTENT_PARAM: {
        const Bytes c = innerContent(*msg);
        return detail::putBytes(c.data(), c.size(), data, size);
    }
    case CMSG_INNER_CONTENT_TYPE_PARAM: {
        const std::string oid = s->contents ? ossl::oidText(s->contents->type) : std::string();
        // The size counts the terminating zero, so the 20 characters of "1.2.840.113549.1.7.1" are
        // reported as 21 bytes.
        return detail::putBytes(reinterpret_cast<const BYTE*>(oid.c_str()), oid.size() + 1, data, size);
    }
    case CMSG_SIGNER_COUNT_PARAM: return putDword(static_cast<DWORD>(sk_PKCS7_SIGNER_INFO_num(s->signer_info)));
    // The certificate and CRL sets are optional, and an absent one counts as zero.
    case CMSG_CERT_COUNT_PARAM: return putDword(s->cert ? static_cast<DWORD>(sk_X509_num(s->cert)) : 0);
    case CMSG_CRL_COUNT_PARAM: return putDword(s->crl ? static_cast<DWORD>(sk_X509_CRL_num(s->crl)) : 0);
    case CMSG_CERT_PARAM: {
        if (!s->cert || index >= static_cast<DWORD>(sk_X509_num(s->cert))) return fail(CRYPT_E_INVALID_INDEX);
        const Bytes d = ossl::toDer(sk_X509_value(s->cert, static_cast<int>(index)), i2d_X509);
        return detail::putBytes(d.data(), d.size(), data, size);
    }
    case CMSG_CRL_PARAM: {
        if (!s->crl || index >= static_cast<DWORD>(sk_X509_CRL_num(s->crl))) return fail(CRYPT_E_INVALID_INDEX);
        const Bytes d = ossl::toDer(sk_X509_CRL_value(s->crl, static_cast<int>(index)), i2d_X509_CRL);
        return detail::putBytes(d.data(), d.size(), data, size);
    }
    default: return fail(CRYPT_E_INVALID_MSG_TYPE);
    }
}

BOOL CryptMsgGetSignerInfo(HCRYPTMSG msg, DWORD index, CMSG_SIGNER_INFO* info) {
    if (detail::takeFault("CryptMsgGetParam")) return FALSE_;
    if (!msg || !info) return fail(E_INVALIDARG);
    const PKCS7_SIGNER_INFO* si = signerAt(*msg, index);
    // A message that is not signed also ends here, because signerAt returns null for it.
    if (!si) return fail(CRYPT_E_INVALID_INDEX);
    info->version = static_cast<DWORD>(ASN1_INTEGER_get(si->version));
    info->issuer = ossl::toDer(si->issuer_and_serial->issuer, i2d_X509_NAME);
    // CryptMsgControl compares serial numbers in this same converted form, so a value read here
    // can be passed back to it.
    info->serialNumber = detail::integerLittleEndian(si->issuer_and_serial->serial);
    info->hashAlgorithm = detail::algorithmOf(si->digest_alg);
    info->hashEncryptionAlgorithm = detail::algorithmOf(si->digest_enc_alg);
    info->encryptedHash.assign(si->enc_digest->data, si->enc_digest->data + si->enc_digest->length);
    info->authAttributes = attributesOf(si->auth_attr);
    info->unauthAttributes = attributesOf(si->unauth_attr);
    return TRUE_;
}

// Fills in only the issuer and serial number. That is enough to look up the signer's certificate,
// but the record has no public key to verify with.
BOOL CryptMsgGetSignerCertInfo(HCRYPTMSG msg, DWORD index, CERT_INFO* info) {
    CMSG_SIGNER_INFO si;
    if (!CryptMsgGetSignerInfo(msg, index, &si)) return FALSE_;
    *info = CERT_INFO{};
    info->issuer = si.issuer;
    info->serialNumber = si.serialNumber;
    return TRUE_;
}

// Finds the signer by issuer and serial number, and the first match decides the result even when
// its verification fails.
BOOL CryptMsgControl(HCRYPTMSG msg, DWORD, DWORD ctrlType, const CERT_INFO* signer) {
    if (detail::takeFault("CryptMsgControl")) return FALSE_;
    if (!msg || !signer) return fail(E_INVALIDARG);
    if (ctrlType != CMSG_CTRL_VERIFY_SIGNATURE) return fail(CRYPT_E_CONTROL_TYPE);
    PKCS7_SIGNED* s = signedPart(*msg);
    if (!s) return fail(CRYPT_E_INVALID_MSG_TYPE);
    for (int i = 0; i < sk_PKCS7_SIGNER_INFO_num(s->signer_info); ++i) {
        const PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(s->signer_info, i);
        // Issuers are compared as DER bytes, so the same name written with another string type
        // does not match.
        if (ossl::toDer(si->issuer_and_serial->issuer, i2d_X509_NAME) == signer->issuer &&
            detail::integerLittleEndian(si->issuer_and_serial->serial) == signer->serialNumber)
            return verifySigner(*msg, si, *signer);
    }
    return fail(CRYPT_E_SIGNER_NOT_FOUND);
}

// Picks the signer by index instead of searching, and verifies it with the key of the certificate
// the caller passes.
BOOL CryptMsgControl(HCRYPTMSG msg, DWORD, DWORD ctrlType, const CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA* para) {
    if (detail::takeFault("CryptMsgControl")) return FALSE_;
    if (!msg || !para || !para->signer || !para->signer->info) return fail(E_INVALIDARG);
    if (ctrlType != CMSG_CTRL_VERIFY_SIGNATURE_EX || para->signerType != CMSG_VERIFY_SIGNER_CERT)
        return fail(CRYPT_E_CONTROL_TYPE);
    if (!signedPart(*msg)) return fail(CRYPT_E_INVALID_MSG_TYPE);
    const PKCS7_SIGNER_INFO* si = signerAt(*msg, para->signerIndex);
    if (!si) return fail(CRYPT_E_INVALID_INDEX);
    return verifySigner(*msg, si, *para->signer->info);
}

BOOL CryptMsgClose(HCRYPTMSG msg) {
    if (!msg) return TRUE_;
    // Releases the reference taken in CryptMsgOpenToEncode. A decoding handle has no signer entry,
    // so the mode must be checked before signers[0] is touched.
    if (msg->encoding) CertFreeCertificateContext(msg->info.signers[0].cert);
    delete msg;
    return TRUE_;
}

namespace detail {

// Builds a new store from the message's certificates and CRLs, which the caller then owns. The
// entries are made from fresh DER copies, so they don't point into the message.
HCERTSTORE openMessageStore(HCRYPTMSG msg) {
    PKCS7_SIGNED* s = msg ? signedPart(*msg) : nullptr;
    if (!s) { fail(CRYPT_E_INVALID_MSG_TYPE); return nullptr; }
    auto* store = new StoreObject;
    for (int i = 0; s->cert && i < sk_X509_num(s->cert); ++i) {
        const Bytes d = ossl::toDer(sk_X509_value(s->cert, i), i2d_X509);
        auto data = parseCertificate(d.data(), d.size());
        // A certificate that doesn't parse is left out, so the store can hold fewer than
        // CMSG_CERT_COUNT_PARAM reports.
        if (!data) continue;
        auto e = std::make_shared<StoreElement>();
        e->cert = std::move(data);
        e->props = std::make_shared<PropertyBag>();
        store->elements.push_back(std::move(e));
    }
    for (int i = 0; s->crl && i < sk_X509_CRL_num(s->crl); ++i)
        store->crls.push_back(ossl::toDer(sk_X509_CRL_value(s->crl, i), i2d_X509_CRL));
    return store;
}

}  // namespace detail
}  // namespace platform::crypt
