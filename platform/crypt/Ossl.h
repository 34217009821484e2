#pragma once
// OpenSSL handles in RAII owners and the layer's own library context (default and legacy providers).
// Every algorithm the layer fetches comes from this context, never from the process default one,
// which the server restricts to FIPS.
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <initializer_list>
#include <memory>
#include <string>

#include "platform/crypt/Types.h"

namespace platform::crypt::ossl {

template <auto Fn>
struct Deleter {
    template <class T>
    void operator()(T* p) const { if (p) Fn(p); }
};

using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using X509NamePtr = std::unique_ptr<X509_NAME, Deleter<X509_NAME_free>>;
using X509ReqPtr = std::unique_ptr<X509_REQ, Deleter<X509_REQ_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using MdPtr = std::unique_ptr<EVP_MD, Deleter<EVP_MD_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;
using CipherPtr = std::unique_ptr<EVP_CIPHER, Deleter<EVP_CIPHER_free>>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
// Numbers that may be private (exponents, primes): cleared before their memory is freed.
using SecretBnPtr = std::unique_ptr<BIGNUM, Deleter<BN_clear_free>>;
using BnCtxPtr = std::unique_ptr<BN_CTX, Deleter<BN_CTX_free>>;
using Pkcs7Ptr = std::unique_ptr<PKCS7, Deleter<PKCS7_free>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo_free>>;
using X509PubkeyPtr = std::unique_ptr<X509_PUBKEY, Deleter<X509_PUBKEY_free>>;
using Asn1ObjectPtr = std::unique_ptr<ASN1_OBJECT, Deleter<ASN1_OBJECT_free>>;
using Asn1IntegerPtr = std::unique_ptr<ASN1_INTEGER, Deleter<ASN1_INTEGER_free>>;
using Asn1BitStringPtr = std::unique_ptr<ASN1_BIT_STRING, Deleter<ASN1_BIT_STRING_free>>;
using Asn1TypePtr = std::unique_ptr<ASN1_TYPE, Deleter<ASN1_TYPE_free>>;
using OsslParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD_free>>;
using OsslParamPtr = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM_free>>;
// Built parameters that may carry private numbers: each value cleansed before they are freed (this
// OpenSSL clears on free only what the builder placed in secure memory).
inline void clearFreeParams(OSSL_PARAM* params) {
    for (OSSL_PARAM* p = params; p->key; ++p)
        if (p->data && p->data_size) OPENSSL_cleanse(p->data, p->data_size);
    OSSL_PARAM_free(params);
}
using SecretOsslParamPtr = std::unique_ptr<OSSL_PARAM, Deleter<clearFreeParams>>;
struct X509StackDeleter {
    void operator()(STACK_OF(X509)* s) const { sk_X509_pop_free(s, X509_free); }
};
using X509StackPtr = std::unique_ptr<STACK_OF(X509), X509StackDeleter>;   // owns its certificates
using P8InfoPtr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO_free>>;

// The layer's library context, created on first use.
OSSL_LIB_CTX* libCtx();
// Whether the legacy provider (DES, RC2, MD2) loaded into the layer's context.
bool legacyAvailable();

MdPtr fetchMd(const char* name);
CipherPtr fetchCipher(const char* name);

// Dotted text of an object; empty for null.
std::string oidText(const ASN1_OBJECT* obj);
// DER of an i2d-able object.
template <class T, class F>
Bytes toDer(const T* obj, F i2d) {
    if (!obj) return {};
    unsigned char* out = nullptr;
    const int n = i2d(const_cast<T*>(obj), &out);
    if (n <= 0) return {};
    Bytes b(out, out + n);
    OPENSSL_free(out);
    return b;
}

// Big-endian bytes of a BIGNUM, left-padded to `width` bytes when width > 0.
Bytes bnToBytes(const BIGNUM* bn, size_t width = 0);
SecretBnPtr bytesToBn(const Bytes& bigEndian);

// A key's big-number parameter (OSSL_PKEY_PARAM_*) as big-endian bytes; empty when the key lacks it.
Bytes bnParam(EVP_PKEY* key, const char* name);
// A key of `type` ("RSA", "DSA") in the layer's context from named big-endian numbers; `keyPair` when the
// private ones are among them. Null (no OpenSSL error left) when a number or the import fails.
struct BnParam {
    const char* name;
    const Bytes& value;
};
PkeyPtr pkeyFromBnParams(const char* type, std::initializer_list<BnParam> params, bool keyPair);

// Parses a DER SubjectPublicKeyInfo in the layer's context.
PkeyPtr pkeyFromSpkiDer(const Bytes& der);
Bytes spkiDerOf(EVP_PKEY* key);

}  // namespace platform::crypt::ossl
