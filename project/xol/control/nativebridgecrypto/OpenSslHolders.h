/*
 * Gives each OpenSSL type a unique_ptr that calls the matching free function, so early returns and
 * exceptions release what was created. Passing get() only lends the object, while release() is
 * needed where an OpenSSL call takes it over. For reference-counted types a holder stands for one
 * reference, not for the object itself.
 */
#pragma once
// Owners of the OpenSSL objects the certificate services create.
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/ocsp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>

namespace Nbc {

// The free function is part of the type, so the deleter stores nothing and holders need no deleter
// argument when they are built.
template <auto Free>
struct OpenSslDeleter {
    // T is deduced from the pointer, so one template serves all the types. unique_ptr does not
    // call its deleter for null.
    template <typename T>
    void operator()(T* p) const {
        Free(p);
    }
};

using X509Holder = std::unique_ptr<X509, OpenSslDeleter<X509_free>>;
using X509CrlHolder = std::unique_ptr<X509_CRL, OpenSslDeleter<X509_CRL_free>>;
using EvpPkeyHolder = std::unique_ptr<EVP_PKEY, OpenSslDeleter<EVP_PKEY_free>>;
using EvpPkeyCtxHolder = std::unique_ptr<EVP_PKEY_CTX, OpenSslDeleter<EVP_PKEY_CTX_free>>;
using EvpMdCtxHolder = std::unique_ptr<EVP_MD_CTX, OpenSslDeleter<EVP_MD_CTX_free>>;
using BioHolder = std::unique_ptr<BIO, OpenSslDeleter<BIO_free_all>>;
using BignumHolder = std::unique_ptr<BIGNUM, OpenSslDeleter<BN_free>>;
using OcspCertIdPtr = std::unique_ptr<OCSP_CERTID, OpenSslDeleter<OCSP_CERTID_free>>;
using OcspResponseHolder = std::unique_ptr<OCSP_RESPONSE, OpenSslDeleter<OCSP_RESPONSE_free>>;
using OcspBasicRespHolder = std::unique_ptr<OCSP_BASICRESP, OpenSslDeleter<OCSP_BASICRESP_free>>;
using X509StoreHolder = std::unique_ptr<X509_STORE, OpenSslDeleter<X509_STORE_free>>;
using X509StoreCtxHolder = std::unique_ptr<X509_STORE_CTX, OpenSslDeleter<X509_STORE_CTX_free>>;
using X509VerifyParamHolder = std::unique_ptr<X509_VERIFY_PARAM, OpenSslDeleter<X509_VERIFY_PARAM_free>>;
using Asn1TimeHolder = std::unique_ptr<ASN1_TIME, OpenSslDeleter<ASN1_TIME_free>>;

// A stack that owns its certificates (frees the stack and every certificate in it).
inline void freeCertificateStack(STACK_OF(X509) * stack) { sk_X509_pop_free(stack, X509_free); }
using X509StackHolder = std::unique_ptr<STACK_OF(X509), OpenSslDeleter<freeCertificateStack>>;
// A stack that only refers to certificates owned elsewhere.
inline void freeShallowStack(STACK_OF(X509) * stack) { sk_X509_free(stack); }
using X509ShallowStackHolder = std::unique_ptr<STACK_OF(X509), OpenSslDeleter<freeShallowStack>>;

}  // namespace Nbc
