// Hashing, signature generation and verification through the broker.
#include <openssl/crypto.h>

#include <algorithm>

#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/cryptocapi/CAPIBrokerServices.h"
#include "common/lib/framework/cryptocapi/CAPIMisc.h"
#include "common/lib/framework/cryptocapi/SigningErrors.h"

namespace Korvath::Crypto {

namespace {
// Room for the largest RSA signature (16384-bit keys).
constexpr uint32_t kSignatureRoom = 2048;
// Enough for a SHA-512 value, which is 64 bytes.
constexpr uint32_t kDigestRoom = 64;

// The cast is unchecked: these services must be constructed with a CAPIModuleWithBroker. The
// pointer returned is borrowed, not owned.
CAPIModuleWithBroker* brokerModule(const SmartPtr<CAPIModule>& module) {
    return static_cast<CAPIModuleWithBroker*>(module.get());
}

// Hands supportedHashAlg a probe that asks the broker about the given provider, so the choice
// reflects what that provider can do and not what a local one can.
pc::ALG_ID brokerHashAlg(int32_t hashAlg, uint32_t provider, const char* function) {
    auto broker = getBrokerCommunicator();
    return supportedHashAlg(
        hashAlg, [&](pc::ALG_ID a) { return broker->IsAlgSupported(provider, a); }, function);
}

// Names no hash: the data goes into whichever hash the broker holds now. Callers therefore check
// started_ first.
void brokerHashData(const ByteBuffer& data, const char* function) {
    if (!getBrokerCommunicator()->CryptHashData(data.data(), static_cast<uint32_t>(data.size()), 0))
        KORVATH_BROKER_FAIL("CryptHashData", function);
}

void brokerInitHash(uint32_t provider, pc::ALG_ID id, const char* function) {
    // Reported at once: hashing on without a hash would give some other hash's value.
    if (!getBrokerCommunicator()->CryptInitHash(provider, id)) KORVATH_BROKER_FAIL("CryptInitHash", function);
}

// Gives the current hash a finished value, for callers that have a digest and not the data.
void brokerSetDigest(const ByteBuffer& digest, const char* function) {
    if (!getBrokerCommunicator()->CryptSetHashParam(pc::HP_HASHVAL, digest, 0))
        KORVATH_BROKER_FAIL("pCryptSetHashParam", function);
}

// Before init the broker's current hash is some other service's: nothing may be asked of it.
void uninitialised(bool started, const char* function) {
    if (!started) throw UninitializedException(u"m_hash", u"CAPI", String(function), KORVATH_CRYPTO_WHERE);
}

// CryptoAPI keeps RSA signatures least significant byte first, while most other formats put the
// most significant first. Without the option bit 01 02 03 becomes 03 02 01; with it the bytes are
// copied unchanged. The same function serves both directions, after signing and before verifying.
ByteBuffer reversedUnless(const ByteBuffer& bytes, int32_t option) {
    ByteBuffer out(bytes.data(), bytes.size());
    if (!(option & kSigOptionCapiByteOrder) && out.size()) std::reverse(out.data(), out.data() + out.size());
    return out;
}
}  // namespace

// ---- hashing ----
CAPIHashingImplWithBroker::CAPIHashingImplWithBroker(const SmartPtr<CAPIModule>& module)
    : CAPIHashingImpl(module), module_(brokerModule(module)) {}

void CAPIHashingImplWithBroker::hashInit(int32_t hashAlg) {
    // Cleared before anything can fail, so after a failed init hashUpdate and getDigest throw
    // instead of working on an older hash.
    started_ = false;
    const pc::ALG_ID id = CAPIMisc::hashAlgToCAPIAlgId(hashAlg);
    const uint32_t provider = getRemoteProviderHandle();
    if (!getBrokerCommunicator()->IsAlgSupported(provider, id))
        throw UnsupportedAlgException(u"algId", static_cast<int32_t>(id), u"CAPI",
                                      u"CAPIHashingImplWithBroker::hashInit", KORVATH_CRYPTO_WHERE);
    brokerInitHash(provider, id, "CAPIHashingImplWithBroker::hashInit");
    started_ = true;
}

void CAPIHashingImplWithBroker::hashUpdate(const ByteBuffer& data) {
    uninitialised(started_, "CAPIHashingImplWithBroker::hashUpdate");
    brokerHashData(data, "CAPIHashingImplWithBroker::hashUpdate");
}

ByteBuffer CAPIHashingImplWithBroker::getDigest() {
    uninitialised(started_, "CAPIHashingImplWithBroker::getDigest");
    uint8_t value[kDigestRoom];
    // Carries the room in and the digest's length out; only that many bytes are returned.
    uint32_t length = sizeof value;
    if (!getBrokerCommunicator()->CryptGetHashParam(pc::HP_HASHVAL, value, &length, 0))
        KORVATH_BROKER_FAIL("CryptGetHashParam", "CAPIHashingImplWithBroker::getDigest");
    ByteBuffer out(value, static_cast<int>(length));
    // A plain memset of a buffer that is not read again could be optimised away; OPENSSL_cleanse
    // is not.
    OPENSSL_cleanse(value, sizeof value);
    return out;
}

// ---- signature generation ----
CAPISigGenerationImplWithBroker::CAPISigGenerationImplWithBroker(const SmartPtr<CAPIModule>& module)
    : CAPISigGenerationImpl(module), module_(brokerModule(module)) {}

void CAPISigGenerationImplWithBroker::sigGenInit(const SigParams& params) {
    const char* fn = "CAPISigGenerationImplWithBroker::sigGenInit";
    // Kept for getSignature, which needs it to choose the byte order.
    option_ = params.option;
    started_ = false;
    // The module's provider is used, as signing needs its private key; verification opens one of
    // its own.
    const uint32_t provider = getRemoteProviderHandle();
    brokerInitHash(provider, brokerHashAlg(params.hashAlg, provider, fn), fn);
    started_ = true;
}

void CAPISigGenerationImplWithBroker::sigGenUpdate(const ByteBuffer& data) {
    uninitialised(started_, "CAPISigGenerationImplWithBroker::sigGenUpdate");
    brokerHashData(data, "CAPISigGenerationImplWithBroker::sigGenUpdate");
}

void CAPISigGenerationImplWithBroker::sigGenUpdate(const Digest& digest) {
    const char* fn = "CAPISigGenerationImplWithBroker::sigGenUpdate";
    uninitialised(started_, fn);
    uint32_t hashSize = 0;
    uint32_t n = sizeof hashSize;
    // The answer must be exactly four bytes, or hashSize would be only partly filled.
    if (!getBrokerCommunicator()->CryptGetHashParam(pc::HP_HASHSIZE, reinterpret_cast<uint8_t*>(&hashSize), &n, 0) ||
        n != sizeof hashSize)
        KORVATH_BROKER_FAIL("CryptGetHashParam", fn);
    // For a SHA-256 hash the broker reports 32, so a 20-byte digest is refused here before it
    // reaches the broker.
    if (hashSize != static_cast<uint32_t>(digest.bytes.size()))
        throw InvalidArgumentException(u"wrong hash size", u"CAPI", String(fn), KORVATH_CRYPTO_WHERE);
    setDigest(ByteBuffer(digest.bytes.data(), static_cast<int>(digest.bytes.size())));
}

void CAPISigGenerationImplWithBroker::setDigest(const ByteBuffer& digest) {
    uninitialised(started_, "CAPISigGenerationImplWithBroker::setDigest");
    brokerSetDigest(digest, "CAPISigGenerationImplWithBroker::setDigest");
}

void CAPISigGenerationImplWithBroker::getSignature(ByteBuffer& signature) {
    const char* fn = "CAPISigGenerationImplWithBroker::getSignature";
    uninitialised(started_, fn);
    auto broker = getBrokerCommunicator();
    ByteBuffer out;
    // The signature is fetched in one request with room for the largest, without asking for its
    // size first. The module's key spec selects which of the container's keys signs.
    if (!broker->CryptSignHash(static_cast<uint32_t>(module_->getKeySpec()), 0, kSignatureRoom, out)) {
        KORVATH_SIGNING_FAIL(broker->GetLastBrokerError(), "CryptSignHash(size)", fn);
    }
    // One signature per init: further updates or a second getSignature throw until sigGenInit is
    // called again.
    started_ = false;
    signature = reversedUnless(out, option_);
}

// ---- signature verification ----
CAPISigVerificationImplWithBroker::CAPISigVerificationImplWithBroker(const SmartPtr<CAPIModule>& module)
    : CAPISigVerificationImpl(module) {}

BrokerProvider::~BrokerProvider() {
    // Releasing is a broker request and may throw, and an exception leaving a destructor would end
    // the program.
    try {
        reset();
    } catch (...) {
        // A broker that is gone has released it with everything else.
    }
}

void BrokerProvider::reset(uint32_t handle) {
    // The new handle is stored before the old one is released, so a release that throws cannot
    // lead to a second release later. Holding 5, reset(7) stores 7 and then releases 5; zero means
    // nothing is held. Do not pass the handle already held: it would be released and still kept.
    const uint32_t held = handle_;
    handle_ = handle;
    if (held) getBrokerCommunicator()->CryptReleaseProv(held);
}

// Prepares the broker in a fixed order: certificate, provider, public key, hash. The signature is
// only stored here and is compared in isSigValid, after the data or digest has been supplied.
void CAPISigVerificationImplWithBroker::sigVerInitWithCert(const SigParams& params, const ByteBuffer& certificate,
                                                           const ByteBuffer& signature) {
    const char* fn = "CAPISigVerificationImplWithBroker::sigVerInitWithCert";
    option_ = params.option;
    signature_ = signature;
    started_ = false;
    provider_.reset();
    auto broker = getBrokerCommunicator();
    BrokerCertificate cert;
    if (!broker->CertCreateCertificateContext(pc::kDefaultEncoding, certificate, cert))
        KORVATH_BROKER_FAIL("CertCreateCertificateContext", fn);
    // The certificate's key algorithm decides the provider type, so the record must be read before
    // a provider is opened.
    const uint32_t type = CAPIMisc::asymKeyAlgToProviderType(CAPIMisc::oIDToAsymKeyAlg(cert.publicKeyOid.c_str()));
    uint32_t provider = 0;
    if (!broker->CryptInitProv(String(), String(), type, pc::CRYPT_VERIFYCONTEXT, true, false, &provider))
        KORVATH_BROKER_FAIL("CryptInitProv", fn);
    // Owned from here on, so if a later step fails the handle is still released, by the next init
    // or the destructor.
    provider_.reset(provider);
    // Takes no key argument: the broker imports the key of the certificate made current above.
    if (!broker->CryptImportPublicKeyInfo(provider, pc::kDefaultEncoding))
        KORVATH_BROKER_FAIL("CryptImportPublicKeyInfo", fn);
    brokerInitHash(provider, brokerHashAlg(params.hashAlg, provider, fn), fn);
    started_ = true;
}

void CAPISigVerificationImplWithBroker::sigVerUpdate(const ByteBuffer& data) {
    uninitialised(started_, "CAPISigVerificationImplWithBroker::sigVerUpdate");
    brokerHashData(data, "CAPISigVerificationImplWithBroker::sigVerUpdate");
}

void CAPISigVerificationImplWithBroker::setDigest(const ByteBuffer& digest) {
    const char* fn = "CAPISigVerificationImplWithBroker::setDigest";
    uninitialised(started_, fn);
    brokerSetDigest(digest, fn);
}

bool CAPISigVerificationImplWithBroker::isSigValid() {
    const char* fn = "CAPISigVerificationImplWithBroker::isSigValid";
    uninitialised(started_, fn);
    // Cleared before the request, so each verification needs its own sigVerInitWithCert, whatever
    // the outcome.
    started_ = false;
    auto broker = getBrokerCommunicator();
    const bool ok = broker->CryptVerifySignature(reversedUnless(signature_, option_), 0);
    // Read before the provider is released, since that is another broker request and could replace
    // the last error.
    const uint32_t error = ok ? 0 : broker->GetLastBrokerError();
    provider_.reset();
    if (ok) return true;
    // These two codes count as a signature that does not match and give false. Any other error
    // means the check could not be carried out, and is thrown so that callers can tell the two
    // apart.
    if (error == pc::NTE_BAD_SIGNATURE || error == pc::NTE_FAIL) return false;
    throw CAPIInternalFunctionFailedException(u"CryptVerifySignature", error, u"CAPI", String(fn), KORVATH_CRYPTO_WHERE);
}

}  // namespace Korvath::Crypto
