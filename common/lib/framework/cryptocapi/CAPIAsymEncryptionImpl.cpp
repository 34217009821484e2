/*
 * Runs RSA over collected input, one block at a time. The init call of either derived class gets a
 * key handle and passes it to _init, which works out the block sizes; update only appends to
 * collected_, and final appends its last piece and hands everything to cryptData. The handle in
 * m_hKey is borrowed from publicKey_ or privateKey_, which must outlive its use. Init has to come
 * first, since it empties collected_ and cryptData throws without a handle.
 */
#include "common/lib/framework/cryptocapi/CAPIAsymEncryptionImpl.h"

#include <algorithm>
#include <cstring>

#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/cryptocapi/CAPIMisc.h"
#include "platform/crypt/Prov.h"

namespace Korvath::Crypto {

namespace {
constexpr platform::DWORD kMinRsaBits = 512;
}  // namespace

void CAPIAsymEncryptionBase::_reset() {
    collected_.clear();
    blockInput_ = 0;
    keySize_ = 0;
}

void CAPIAsymEncryptionBase::_init(pc::HCRYPTKEY key, const AsymParams& params, bool encrypt) {
    _reset();
    m_hKey = key;
    padding_ = params.padding;
    option_ = params.option;
    // For an RSA key KP_BLOCKLEN gives the modulus length in bits, so 2048 becomes a keySize_ of
    // 256 bytes.
    platform::DWORD bits = 0;
    platform::DWORD size = sizeof bits;
    if (!pc::CryptGetKeyParam(key, pc::KP_BLOCKLEN, reinterpret_cast<platform::BYTE*>(&bits), &size, 0))
        KORVATH_CAPI_FAIL("CryptGetKeyParam", "CAPIAsymEncryptionBase::_init");
    keySize_ = static_cast<int32_t>(bits / 8);
    if (!encrypt) {
        blockInput_ = keySize_;
    } else if (padding_ == 0 || padding_ == kPkcs1v15) {
        // PKCS #1 v1.5 padding takes at least 11 bytes of a block: 256 - 11 leaves 245 for data.
        blockInput_ = keySize_ - 11;
    } else if (padding_ == kPkcs1Oaep) {
        // OAEP with SHA-1 takes two 20-byte hashes and 2 more bytes: 256 - 42 leaves 214.
        blockInput_ = keySize_ - 42;
    } else {
        throw UnsupportedAlgException(paddingToString(padding_), u"CAPI", u"CAPIAsymEncryptionBase::_init",
                                      KORVATH_CRYPTO_WHERE);
    }
    // A key too small for its padding leaves no room for data in a block: refused here, before a
    // block is sized from it.
    if (bits < kMinRsaBits || blockInput_ <= 0) {
        // Without the handle a later final call ends in UninitializedException, not in a loop
        // whose step is zero or less.
        m_hKey = nullptr;
        throw UnsupportedAlgException(u"key size", static_cast<int32_t>(bits), u"CAPI", u"CAPIAsymEncryptionBase::_init",
                                      KORVATH_CRYPTO_WHERE);
    }
}

void CAPIAsymEncryptionBase::cryptData(ByteBuffer& out, const ByteBuffer& data, bool encrypt) {
    const char* fn = "CAPIAsymEncryptionBase::cryptData";
    if (!m_hKey) throw UninitializedException(u"m_hKey", u"CAPI", String(fn), KORVATH_CRYPTO_WHERE);
    const platform::DWORD flags = padding_ == kPkcs1Oaep ? pc::CRYPT_OAEP : 0;
    const bool capiOrder = (option_ & 0x1) != 0;
    ByteBuffer result;
    // 500 bytes under a 2048-bit key with v1.5 padding make blocks of 245, 245 and 10, and 768
    // bytes of output. Empty input makes no block and so gives empty output.
    for (int at = 0; at < data.size(); at += blockInput_) {
        const int n = std::min(blockInput_, data.size() - at);
        // The block has the full key size even for short input, because CryptEncrypt writes its
        // longer result over the same buffer.
        ByteBuffer block(keySize_, 0);
        std::memcpy(block.data(), data.data() + at, static_cast<size_t>(n));
        platform::DWORD length = static_cast<platform::DWORD>(n);
        if (encrypt) {
            if (!pc::CryptEncrypt(m_hKey, nullptr, 1, flags, block.data(), &length, static_cast<platform::DWORD>(keySize_)))
                KORVATH_CAPI_FAIL("CryptEncrypt", fn);
            // CryptoAPI puts the lowest byte first, PKCS #1 the highest. Bit 0 of option_ keeps
            // the CryptoAPI order.
            if (!capiOrder) std::reverse(block.data(), block.data() + length);
        } else {
            platform::DWORD permissions = 0;
            platform::DWORD size = sizeof permissions;
            if (!pc::CryptGetKeyParam(m_hKey, pc::KP_PERMISSIONS, reinterpret_cast<platform::BYTE*>(&permissions), &size, 0))
                KORVATH_CAPI_FAIL("CryptGetKeyParam", fn);
            if (!capiOrder) std::reverse(block.data(), block.data() + n);
            if (!pc::CryptDecrypt(m_hKey, nullptr, 1, flags, block.data(), &length)) KORVATH_CAPI_FAIL("CryptDecrypt", fn);
        }
        result.append(block.data(), static_cast<int>(length));
    }
    // Assigned only at the end, so a block that fails leaves out as it was.
    out = result;
}

// ---- encryption ----
void CAPIAsymEncryptionImpl::asymEncInitWithCert(const AsymParams& params, const ByteBuffer& certificate) {
    CertContext cert;
    cert.initCertCreateCertificateContext(pc::kDefaultEncoding, certificate.data(),
                                          static_cast<uint32_t>(certificate.size()));
    // Refers into cert, which has to live until the key is imported below.
    const pc::CERT_PUBLIC_KEY_INFO& spki = cert.get()->info->subjectPublicKeyInfo;
    const int32_t alg = CAPIMisc::oIDToAsymKeyAlg(spki.algorithm.oid.c_str());
    if (alg != kRsa)
        throw UnsupportedAlgException(asymKeyAlgToString(alg), u"CAPI", u"CAPIAsymEncryptionImpl::asymEncInitWithCert",
                                      KORVATH_CRYPTO_WHERE);
    // The borrowed handle is dropped before its key goes, and the key before its provider. If a
    // later step throws, no stale handle is left in m_hKey.
    m_hKey = nullptr;
    publicKey_.uninit();
    prov_.initVerifyContext(static_cast<int32_t>(CAPIMisc::asymKeyAlgToProviderType(kRsa)));
    publicKey_.initImportPubKeyInfo(prov_.get(), pc::kDefaultEncoding, spki);
    _init(publicKey_.get(), params, true);
}

void CAPIAsymEncryptionImpl::asymEncUpdate(ByteBuffer& out, const ByteBuffer& data) {
    collected_.append(data);
    out = ByteBuffer();
}

void CAPIAsymEncryptionImpl::asymEncFinal(ByteBuffer& out, const ByteBuffer& data) {
    collected_.append(data);
    cryptData(out, collected_, true);
}

// ---- decryption ----
void CAPIAsymDecryptionImpl::asymDecInit(const AsymParams& params) {
    // Both RSA provider types decrypt; a module opened on a raw RSA key reports PROV_RSA_AES.
    const int32_t type = module_->getProviderType();
    if (type != static_cast<int32_t>(pc::PROV_RSA_FULL) && type != static_cast<int32_t>(pc::PROV_RSA_AES))
        throw UnsupportedAlgException(u"provider type", u"CAPI", u"CAPIAsymDecryptionImpl::asymDecInit",
                                      KORVATH_CRYPTO_WHERE);
    m_hKey = nullptr;
    // The module's key spec picks which of the container's key pairs is opened.
    privateKey_.initGetUserKey(module_->getProviderHandle(), static_cast<uint32_t>(module_->getKeySpec()));
    _init(privateKey_.get(), params, false);
}

void CAPIAsymDecryptionImpl::asymDecUpdate(ByteBuffer& out, const ByteBuffer& data) {
    collected_.append(data);
    out = ByteBuffer();
}

void CAPIAsymDecryptionImpl::asymDecFinal(ByteBuffer& out, const ByteBuffer& data) {
    collected_.append(data);
    cryptData(out, collected_, false);
}

}  // namespace Korvath::Crypto
