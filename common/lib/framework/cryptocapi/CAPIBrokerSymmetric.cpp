// Symmetric decryption with the key held by the broker.
#include <algorithm>

#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/cryptocapi/CAPIBrokerServices.h"

namespace Korvath::Crypto {

namespace {
// DES, 3DES and RC2, the ciphers offered, all have 64-bit blocks. The broker's word sizes the
// buffering of the input, so nothing else is believed.
constexpr uint32_t kOfferedBlockBits = 64;
}  // namespace

void CAPISymDecryptionImplWithBroker::_reset() {
    CAPISymDecryptionImpl::_reset();
    brokerKey_ = false;
}

void CAPISymDecryptionImplWithBroker::blockLengthFromBroker(const char* function) {
    uint32_t bits = 0;
    uint32_t n = sizeof bits;
    if (!getBrokerCommunicator()->CryptGetKeyParam(pc::KP_BLOCKLEN, reinterpret_cast<uint8_t*>(&bits), &n, 0) ||
        n != sizeof bits || bits != kOfferedBlockBits)
        KORVATH_BROKER_FAIL("CryptGetKeyParam(blocklen)", function);
    blockSize_ = static_cast<int32_t>(bits);
    brokerKey_ = true;
}

void CAPISymDecryptionImplWithBroker::_deriveKey(int32_t symAlg, int32_t keySize, const String& passPhrase, int32_t,
                                                 int32_t hashAlg) {
    const char* fn = "CAPISymDecryptionImplWithBroker::_deriveKey";
    brokerKey_ = false;
    const Derivation d = derivationFor(symAlg, keySize, hashAlg);
    auto broker = getBrokerCommunicator();
    provider_.reset();
    uint32_t provider = 0;
    if (!broker->CryptInitProv(String(), d.provider, pc::PROV_RSA_FULL, pc::CRYPT_VERIFYCONTEXT, true, false, &provider))
        KORVATH_BROKER_FAIL("CryptAcquireContext", fn);
    provider_.reset(provider);
    // Each step is reported at once: a key derived from no hash would decrypt to garbage.
    if (!broker->CryptInitHash(provider, d.hashId)) KORVATH_BROKER_FAIL("CryptCreateHash", fn);
    int n = 0;
    // Straight from the phrase into the request, which wipes itself: no copy of the phrase is made.
    const char* text = passPhrase.ansi(&n);
    if (!broker->CryptHashData(reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(n), 0))
        KORVATH_BROKER_FAIL("CryptHashData", fn);
    if (!broker->CryptDeriveKey(provider, d.alg, (d.keyBits << 16) | pc::CRYPT_EXPORTABLE))
        KORVATH_BROKER_FAIL("CryptDeriveKey", fn);
    blockLengthFromBroker(fn);
}

void CAPISymDecryptionImplWithBroker::_importKey(int32_t symAlg, const ByteBuffer& key) {
    const char* fn = "CAPISymDecryptionImplWithBroker::_importKey";
    brokerKey_ = false;
    // The blob carries the key bytes in the clear: wiped on every path, as the local twin does.
    ByteBuffer blob = generateExportedKeyBlob(symAlg, key);
    const WipeOnExit wipeBlob{blob};
    auto broker = getBrokerCommunicator();
    // A provider of its own, as locally: the imports go to the broker's current provider, which
    // another service (a verification) may have opened and released since.
    provider_.reset();
    uint32_t provider = 0;
    if (!broker->CryptInitProv(String(), String(), pc::PROV_RSA_FULL, pc::CRYPT_VERIFYCONTEXT, true, false, &provider))
        KORVATH_BROKER_FAIL("CryptAcquireContext", fn);
    provider_.reset(provider);
    if (!broker->CryptImportKey(exponentOneKey(), 0, 0)) KORVATH_BROKER_FAIL("CryptImportKey", fn);
    // Word 1: under the key of the previous import.
    if (!broker->CryptImportKey(blob, 1, 0x100)) KORVATH_BROKER_FAIL("CryptImportKey", fn);
    blockLengthFromBroker(fn);
}

void CAPISymDecryptionImplWithBroker::_setParam(const SymParams& params) {
    const char16_t* fn = u"CAPISymDecryptionImplWithBroker::_setParam";
    if (!brokerKey_) throw UninitializedException(u"m_symKey", u"CAPI", fn, KORVATH_CRYPTO_WHERE);
    const platform::DWORD mode = modeOf(params.mode, fn);
    auto broker = getBrokerCommunicator();
    if (!params.iv.is_empty()) {
        if (params.iv.size() < blockSize_ / 8)
            throw InvalidArgumentException(u"iv (too small)", u"CAPI", fn, KORVATH_CRYPTO_WHERE);
        if (!broker->CryptSetKeyParam(pc::KP_IV, params.iv, 0))
            KORVATH_BROKER_FAIL("CryptSetKeyParam(iv)", "CAPISymDecryptionImplWithBroker::_setParam");
    }
    if (!broker->CryptSetKeyParam(pc::KP_MODE, ByteBuffer(&mode, sizeof mode), 0))
        KORVATH_BROKER_FAIL("CryptSetKeyParam(iv)", "CAPISymDecryptionImplWithBroker::_setParam");
}

void CAPISymDecryptionImplWithBroker::_symDecUpdate(ByteBuffer& out, const ByteBuffer& data, bool final) {
    const char* fn = "CAPISymDecryptionImplWithBroker::_symDecUpdate";
    if (softwareDes_) {
        CAPISymDecryptionImpl::_symDecUpdate(out, data, final);
        return;
    }
    if (!brokerKey_) throw UninitializedException(u"symmetric key", u"CAPI", String(fn), KORVATH_CRYPTO_WHERE);
    ByteBuffer now = _bufferData(data, final, true);
    out = ByteBuffer();
    // The final piece runs even when empty: it checks and strips the padding.
    if (now.is_empty() && !final) return;
    auto broker = getBrokerCommunicator();
    uint32_t length = static_cast<uint32_t>(now.size());
    if (!broker->CryptDecrypt(final, 0, now.data(), &length)) {
        if (final && broker->GetLastBrokerError() == pc::NTE_BAD_DATA) throw CorruptedCipherTextException();
        KORVATH_BROKER_FAIL("CryptDecrypt", fn);
    }
    // A copy of the plaintext's length, not a shrink that an allocator may do by moving the block:
    // the buffer that held it is wiped.
    const WipeOnExit wipeNow{now};
    out = ByteBuffer(now.data(), static_cast<int>(std::min<uint32_t>(length, static_cast<uint32_t>(now.size()))));
}

}  // namespace Korvath::Crypto
