/*
 * Encrypts and decrypts with DES, 3DES or RC2 through CryptoAPI session keys. An init call resets
 * the state, then imports raw key bytes or derives a key from a pass phrase, and sets vector and
 * mode. Updates pass through _bufferData, which holds back bytes until whole blocks are ready, and
 * the final call adds or strips the padding. Decryption alone has a second path, a software DES
 * used when the module's provider lacks that algorithm; softwareDes_ selects it.
 */
#include "common/lib/framework/cryptocapi/CAPISymmetricImpl.h"

#include <algorithm>
#include <cstring>

#include <openssl/crypto.h>

#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/cryptocapi/CapiHandles.h"
#include "platform/base/LastError.h"
#include "platform/crypt/Prov.h"

namespace Korvath::Crypto {

namespace {
// CryptoAPI cannot import plain key bytes, so they travel as a SIMPLEBLOB "encrypted" under this
// 512-bit RSA key whose public exponent is 1: its private operation leaves the block as it is. It
// protects nothing and is no secret.
const uint8_t kExponentOneKey[308] = {
    0x07, 0x02, 0x00, 0x00, 0x00, 0xa4, 0x00, 0x00, 0x52, 0x53, 0x41, 0x32, 0x00, 0x02, 0x00, 0x00,
    0x01, 0x00, 0x00, 0x00, 0xa5, 0x19, 0xc1, 0x04, 0x89, 0x1d, 0x07, 0x3b, 0xee, 0x93, 0x12, 0x31,
    0x85, 0xd6, 0xcd, 0x3f, 0xcf, 0xf6, 0xe0, 0x34, 0xb7, 0x45, 0x61, 0x69, 0xcd, 0xbb, 0xb8, 0x1b,
    0xd3, 0xcb, 0x53, 0xb8, 0x6f, 0xd2, 0x9e, 0xc1, 0x10, 0x61, 0x73, 0x91, 0x8b, 0x8d, 0x40, 0x98,
    0xb1, 0xb7, 0x31, 0x6e, 0xd7, 0x4f, 0xe0, 0xfb, 0x6c, 0x77, 0xfc, 0x6f, 0x56, 0x99, 0x64, 0x8f,
    0xc7, 0x3f, 0xa9, 0xd6, 0x79, 0x0f, 0x72, 0x73, 0xa8, 0x77, 0x8b, 0x55, 0x32, 0xb3, 0xb6, 0x1f,
    0xa7, 0x7a, 0xac, 0xb6, 0x18, 0xae, 0x3b, 0x2e, 0x93, 0x99, 0xab, 0x79, 0x44, 0x89, 0x26, 0xd0,
    0xd1, 0x1f, 0x66, 0xfc, 0x8d, 0x34, 0x9a, 0x5d, 0x22, 0xfe, 0xb2, 0xe1, 0xc4, 0x7b, 0x0f, 0xb9,
    0xed, 0xb6, 0x95, 0x10, 0x15, 0x6f, 0x93, 0x7d, 0x38, 0x23, 0x6b, 0x3a, 0x8d, 0x4f, 0xad, 0x5e,
    0x0c, 0x4a, 0xb9, 0xd9, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x0c, 0xb7, 0xc8, 0x88, 0xfe, 0x51, 0xdf, 0x44, 0xed, 0xed, 0x25, 0x20,
    0xab, 0x23, 0x55, 0xad, 0xa0, 0x1c, 0xd9, 0xa1, 0x93, 0x6c, 0xae, 0x1b, 0x7b, 0xe1, 0x4b, 0xcf,
    0x13, 0x61, 0x29, 0xc9, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00};

// Pass-phrase keys name their provider outright, since for RC2 the key length depends on which one
// derives the key.
const char16_t kEnhanced[] = u"Microsoft Enhanced Cryptographic Provider v1.0";
const char16_t kBase[] = u"Microsoft Base Cryptographic Provider v1.0";

[[noreturn]] void invalid(const String& what, const char16_t* function) {
    throw InvalidArgumentException(what, u"CAPI", function, KORVATH_CRYPTO_WHERE);
}

// The CryptoAPI mode of a SymParams mode.
platform::DWORD capiMode(int32_t mode, const char16_t* function) {
    // 0 is treated as CBC, the same as 1.
    switch (mode) {
    case 0:
    case 1: return pc::CRYPT_MODE_CBC;
    case 2: return pc::CRYPT_MODE_CFB;
    case 3: return pc::CRYPT_MODE_ECB;
    default: throw UnsupportedAlgException(u"algParam.mode", mode, u"CAPI", function, KORVATH_CRYPTO_WHERE);
    }
}

// The result is in bits, 64 for DES, so users of blockSize_ divide by 8 to get bytes.
uint32_t blockLength(pc::HCRYPTKEY key, const char* api, const char* function) {
    platform::DWORD bits = 0;
    platform::DWORD size = sizeof bits;
    if (!pc::CryptGetKeyParam(key, pc::KP_BLOCKLEN, reinterpret_cast<platform::BYTE*>(&bits), &size, 0))
        throwCapiFailure(api, function, __LINE__);
    return bits;
}
}  // namespace

// As a destructor it runs on a normal return and on an exception alike, so key bytes are wiped on
// either way out.
WipeOnExit::~WipeOnExit() {
    if (!buffer.is_empty()) OPENSSL_cleanse(buffer.data(), static_cast<size_t>(buffer.size()));
}

// ---- CAPISymmetricBase ----
void CAPISymmetricBase::_reset() {
    // Bytes left from an unfinished message must not run into the next one. A block size of 0
    // makes _bufferData throw until a key has been set up.
    pending_.clear();
    blockSize_ = 0;
}

// Turns the caller's numbers into CryptoAPI terms and refuses unsupported combinations. Callers
// count effective key bits, CryptoAPI counts the parity bits too: 168 becomes 192 for 3DES (24
// bytes) and 56 becomes 64 for DES. An algorithm of 0 means 3DES and a hash of 0 means SHA-1.
CAPISymmetricBase::Derivation CAPISymmetricBase::derivationFor(int32_t symAlg, int32_t keySize, int32_t hashAlg) {
    const char16_t* fn = u"CAPISymmetricBase::_deriveKey";
    Derivation d;
    d.provider = kEnhanced;
    switch (symAlg) {
    case 0:
    case kTdes:
        if (keySize != 168) invalid(String::formatted(u"size %d for 3DES", keySize), fn);
        d.alg = pc::CALG_3DES;
        d.keyBits = 192;
        break;
    case kDes:
        if (keySize != 56) invalid(String::formatted(u"size %d for DES", keySize), fn);
        d.alg = pc::CALG_DES;
        d.keyBits = 64;
        break;
    case kRc2:
        d.alg = pc::CALG_RC2;
        // No keyBits is set for RC2, so the provider alone tells the two sizes apart: 40 selects
        // the base one, 128 the enhanced one.
        if (keySize == 40) d.provider = kBase;
        else if (keySize != 128) invalid(String::formatted(u"size %d for RC2", keySize), fn);
        break;
    default: throw UnsupportedAlgException(u"symAlg", symAlg, u"CAPI", fn, KORVATH_CRYPTO_WHERE);
    }
    switch (hashAlg) {
    case 0:
    case kSha1: d.hashId = pc::CALG_SHA1; break;
    case kMd5: d.hashId = pc::CALG_MD5; break;
    default: throw UnsupportedAlgException(u"hashAlg", hashAlg, u"CAPI", fn, KORVATH_CRYPTO_WHERE);
    }
    return d;
}

// Hashes the pass phrase and lets CryptoAPI derive the session key from that hash. No salt goes
// in, so the same phrase, algorithm, size and hash give the same key again, which is what lets the
// decrypting side rebuild it.
void CAPISymmetricBase::_deriveKey(int32_t symAlg, int32_t keySize, const String& passPhrase, int32_t,
                                   int32_t hashAlg) {
    const char* fn = "CAPISymmetricBase::_deriveKey";
    // The old key belongs to the old context in keyProv_, so it is released before that context is
    // replaced.
    symKey_.uninit();
    const Derivation d = derivationFor(symAlg, keySize, hashAlg);
    keyProv_.initVerifyContext(pc::PROV_RSA_FULL, d.provider);
    CryptHash hash;
    hash.init(keyProv_.get(), d.hashId, nullptr, 0);
    int n = 0;
    // The phrase is hashed as ANSI bytes, so characters outside ASCII can give another key under
    // another code page.
    const char* text = passPhrase.ansi(&n);
    if (!pc::CryptHashData(hash.get(), reinterpret_cast<const platform::BYTE*>(text), static_cast<platform::DWORD>(n), 0))
        throwCapiFailure("CryptHashData", fn, __LINE__);
    // The upper 16 bits of the flags carry the key length: 192 << 16 is 0x00C00000.
    symKey_.initDerive(keyProv_.get(), d.alg, hash.get(), (d.keyBits << 16) | pc::CRYPT_EXPORTABLE);
    blockSize_ = static_cast<int32_t>(blockLength(symKey_.get(), "CryptGetKeyParam(blocklen)", fn));
}

ByteBuffer CAPISymmetricBase::_exportKey() {
    if (!symKey_.get())
        throw UninitializedException(u"m_symKey", u"CAPI", u"CAPISymmetricBase::_exportKey", KORVATH_CRYPTO_WHERE);
    return ByteBuffer();
}

ByteBuffer CAPISymmetricBase::exponentOneKey() { return ByteBuffer(kExponentOneKey, sizeof kExponentOneKey); }

platform::DWORD CAPISymmetricBase::modeOf(int32_t mode, const char16_t* function) { return capiMode(mode, function); }

// Lays out a plain key as a SIMPLEBLOB for the exponent-one key. The 76 bytes are an 8-byte
// header, the 4-byte id of the exchange algorithm and a 64-byte block, the size of a 512-bit
// modulus. DES takes exactly 8 key bytes and 3DES exactly 24; parity bits count as part of the
// key.
ByteBuffer CAPISymmetricBase::generateExportedKeyBlob(int32_t symAlg, const ByteBuffer& key) {
    const char16_t* fn = u"CAPISymmetricBase::generateExportedKeyBlob";
    pc::ALG_ID alg = 0;
    if (symAlg == kDes) {
        if (key.size() != 8) invalid(u"key.size", fn);
        alg = pc::CALG_DES;
    } else if (symAlg == kTdes) {
        if (key.size() != 24) invalid(u"key.size", fn);
        alg = pc::CALG_3DES;
    } else {
        throw UnsupportedAlgException(u"symAlg", symAlg, u"CAPI", fn, KORVATH_CRYPTO_WHERE);
    }
    ByteBuffer blob(76, 0);
    uint8_t* p = blob.data();
    p[0] = pc::SIMPLEBLOB;
    p[1] = pc::CUR_BLOB_VERSION;
    // The header's id names the key being carried; the one at offset 8 names the algorithm that
    // wraps it.
    std::memcpy(p + 4, &alg, 4);
    const pc::ALG_ID exchange = pc::CALG_RSA_KEYX;
    std::memcpy(p + 8, &exchange, 4);
    // A PKCS#1 type 2 block, least significant byte first: key reversed, 0, 0xff..., 2, 0.
    uint8_t* block = p + 12;
    const int n = key.size();
    // The block is one little-endian number, so the last key byte comes first.
    for (int i = 0; i < n; ++i) block[i] = key.data()[n - 1 - i];
    block[n] = 0;
    // The filler must hold no zero byte, because a zero ends it. An 8-byte key fills 0 to 7, the
    // zero is at 8 and 53 bytes of 0xff take 9 to 61; a 24-byte key leaves 37, from 25 to 61.
    std::memset(block + n + 1, 0xff, static_cast<size_t>(64 - 2 - (n + 1)));
    block[62] = 2;
    block[63] = 0;
    return blob;
}

// Brings raw key bytes into CryptoAPI in two imports: first the exponent-one RSA key, then the
// blob, which the provider unwraps with it. Both must happen in the same context, keyProv_.
void CAPISymmetricBase::_importKey(int32_t symAlg, const ByteBuffer& key) {
    const char* fn = "CAPISymmetricBase::_importKey";
    symKey_.uninit();
    // Checked before any provider is opened.
    ByteBuffer blob = generateExportedKeyBlob(symAlg, key);
    // The blob carries the key bytes in the clear.
    const WipeOnExit wipeBlob{blob};
    keyProv_.initVerifyContext(pc::PROV_RSA_FULL);
    // Needed only to unwrap the blob, so it is local and goes when the method ends, while symKey_
    // stays.
    CryptKey exchange;
    exchange.initImport(keyProv_.get(), kExponentOneKey, sizeof kExponentOneKey, nullptr, 0);
    symKey_.initImport(keyProv_.get(), blob.data(), static_cast<uint32_t>(blob.size()), exchange.get(), 0x100);
    blockSize_ = static_cast<int32_t>(blockLength(symKey_.get(), "CryptGetKeyParam(blocklen)", fn));
}

// Needs the key and its block size, so it runs after _importKey or _deriveKey. An empty vector
// leaves the one the key already has.
void CAPISymmetricBase::_setParam(const SymParams& params) {
    const char16_t* fn = u"CAPISymmetricBase::_setParam";
    if (!symKey_.get()) throw UninitializedException(u"m_symKey", u"CAPI", fn, KORVATH_CRYPTO_WHERE);
    // Resolved first, so an unsupported mode throws before the key is changed.
    const platform::DWORD mode = capiMode(params.mode, fn);
    if (!params.iv.is_empty()) {
        // blockSize_ is in bits: 64 / 8 asks for at least 8 bytes. The check applies in ECB mode
        // too if a vector is given.
        if (params.iv.size() < blockSize_ / 8) invalid(u"iv (too small)", fn);
        if (!pc::CryptSetKeyParam(symKey_.get(), pc::KP_IV, params.iv.data(), static_cast<platform::DWORD>(params.iv.size()), 0))
            throwCapiFailure("CryptSetKeyParam(iv)", "CAPISymmetricBase::_setParam", __LINE__);
    }
    if (!pc::CryptSetKeyParam(symKey_.get(), pc::KP_MODE, reinterpret_cast<const platform::BYTE*>(&mode), sizeof mode, 0))
        throwCapiFailure("CryptSetKeyParam(iv)", "CAPISymmetricBase::_setParam", __LINE__);
}

// Joins new data to what was held back and returns the part that can be processed now. CryptoAPI
// takes only whole blocks before the final call, so the rest waits in pending_. With 8-byte
// blocks, 20 bytes give 16 out and 4 kept; a final call returns everything, partial block
// included.
ByteBuffer CAPISymmetricBase::_bufferData(const ByteBuffer& data, bool final, bool keepLastBlock) {
    if (blockSize_ == 0)
        throw UninitializedException(u"m_blockSize", u"CAPI", u"CAPISymmetricBase::_bufferData", KORVATH_CRYPTO_WHERE);
    pending_.append(data);
    if (final) {
        ByteBuffer all = pending_;
        pending_ = ByteBuffer();
        return all;
    }
    const int block = blockSize_ / 8;
    int keep = pending_.size() % block;
    // Decryption holds back a full last block, since it may be the one with the padding: 16 bytes
    // give 8 out and 8 kept. Without the size test an empty buffer would give a negative count.
    if (keep == 0 && keepLastBlock && pending_.size() > 0) keep = block;
    const int now = pending_.size() - keep;
    ByteBuffer out(pending_.data(), now);
    pending_ = ByteBuffer(pending_.data() + now, keep);
    return out;
}

// ---- encryption ----
void CAPISymEncryptionImpl::symEncInit(const SymParams& params, const ByteBuffer& key) {
    _reset();
    _importKey(params.symAlg, key);
    _setParam(params);
}

void CAPISymEncryptionImpl::symEncInitFromPassword(const SymParams& params, int32_t keySize, const String& passPhrase,
                                                   int32_t unused, int32_t hashAlg) {
    _reset();
    _deriveKey(params.symAlg, keySize, passPhrase, unused, hashAlg);
    _setParam(params);
}

// Encrypts what _bufferData releases; a call that completes no block leaves out empty and is no
// error.
void CAPISymEncryptionImpl::_symEncUpdate(ByteBuffer& out, const ByteBuffer& data, bool final) {
    const char* fn = "CAPISymEncryptionImpl::_symEncUpdate";
    if (!symKey_.get()) throw UninitializedException(u"m_symKey", u"CAPI", String(fn), KORVATH_CRYPTO_WHERE);
    ByteBuffer now = _bufferData(data, final, false);
    // Cleared only after data has been taken into the buffer, so both arguments may be the same
    // object.
    out = ByteBuffer();
    // The final piece runs even when empty: it writes the padding block.
    if (now.is_empty() && !final) return;
    platform::DWORD size = static_cast<platform::DWORD>(now.size());
    // With a null buffer this only works out the room needed. Padding makes the final piece grow:
    // 8 bytes need 16, and 0 bytes need 8.
    if (!pc::CryptEncrypt(symKey_.get(), nullptr, final, 0, nullptr, &size, 0)) throwCapiFailure("CryptEncrypt", fn, __LINE__);
    ByteBuffer buf(static_cast<int>(size), 0);
    // An empty piece may have no data pointer, and memcpy requires valid pointers even for zero
    // bytes.
    if (now.size()) std::memcpy(buf.data(), now.data(), static_cast<size_t>(now.size()));
    // Goes in as the plain text length and comes back as the cipher text length; size is the room
    // in buf.
    platform::DWORD length = static_cast<platform::DWORD>(now.size());
    if (!pc::CryptEncrypt(symKey_.get(), nullptr, final, 0, buf.data(), &length, size))
        throwCapiFailure("CryptEncrypt", fn, __LINE__);
    buf.resize(static_cast<int>(length));
    out = buf;
}

// ---- decryption ----
void CAPISymDecryptionImpl::_reset() {
    CAPISymmetricBase::_reset();
    softwareDes_ = false;
    des_.initialised = false;
}

// Uses CryptoAPI unless plain DES is asked for and the module's provider does not offer it.
void CAPISymDecryptionImpl::symDecInit(const SymParams& params, const ByteBuffer& key) {
    const char16_t* fn = u"CAPISymDecryptionImpl::symDecInit";
    _reset();
    if (params.symAlg == kDes && !module_->isAlgSupported(pc::CALG_DES)) {
        // No DES in the provider: decrypt in software, with the mode and vector asked for.
        if (key.size() != 8) invalid(u"key.size", fn);
        const platform::DWORD mode = capiMode(params.mode, fn);
        if (!params.iv.is_empty() && params.iv.size() < 8) invalid(u"iv (too small)", fn);
        // Dropped so that no CryptoAPI key from an earlier message remains beside the software
        // state.
        symKey_.uninit();
        uint8_t keyBytes[8];
        std::memcpy(keyBytes, key.data(), 8);
        size_t eight = 8;
        // A null pointer tells the routine that no vector was given. The mode is passed as its
        // CryptoAPI value, not the caller's number.
        ZyrkDecryptDES(des_, kDesSetKey, keyBytes, &eight, params.iv.is_empty() ? nullptr : params.iv.data(),
                       static_cast<int32_t>(mode));
        // A store to a local that is never read again may be dropped by the optimiser; this may not.
        OPENSSL_cleanse(keyBytes, sizeof keyBytes);
        // In bits, as CryptoAPI reports it, so _bufferData cuts 8-byte blocks on this path as
        // well.
        blockSize_ = 64;
        softwareDes_ = true;
        return;
    }
    _importKey(params.symAlg, key);
    _setParam(params);
}

// Has no software path: the derivation itself needs a CryptoAPI provider.
void CAPISymDecryptionImpl::symDecInitFromPassword(const SymParams& params, int32_t keySize, const String& passPhrase,
                                                   int32_t unused, int32_t hashAlg) {
    _reset();
    _deriveKey(params.symAlg, keySize, passPhrase, unused, hashAlg);
    _setParam(params);
}

void CAPISymDecryptionImpl::_symDecUpdate(ByteBuffer& out, const ByteBuffer& data, bool final) {
    const char* fn = "CAPISymDecryptionImpl::_symDecUpdate";
    // One of the two paths must be set up. After the final piece of a software message neither is,
    // so further data throws until the next init.
    if (!symKey_.get() && !softwareDes_)
        throw UninitializedException(u"symmetric key", u"CAPI", String(fn), KORVATH_CRYPTO_WHERE);
    // The last full block is held back, because only the final call can strip its padding.
    ByteBuffer now = _bufferData(data, final, true);
    out = ByteBuffer();
    // The final piece runs even when empty: it checks and strips the padding.
    if (now.is_empty() && !final) return;
    if (softwareDes_) {
        size_t length = static_cast<size_t>(now.size());
        if (final) softwareDes_ = false;   // one message per init, whatever the outcome
        // length goes in as the cipher text size and comes back as the plain text size, which the
        // resize then applies.
        ZyrkDecryptDES(des_, final ? kDesFinal : kDesUpdate, now.data(), &length);
        now.resize(static_cast<int>(length));
        out = now;
        return;
    }
    platform::DWORD length = static_cast<platform::DWORD>(now.size());
    // Works in place without asking for a size first, as the plain text is no longer than the
    // cipher text.
    if (!pc::CryptDecrypt(symKey_.get(), nullptr, final, 0, now.data(), &length)) {
        // At the final piece this code means that the length or padding does not fit, so it is
        // reported as damaged cipher text; in an earlier piece it counts as a general failure.
        if (final && platform::GetLastError() == pc::NTE_BAD_DATA) throw CorruptedCipherTextException();
        throwCapiFailure("CryptDecrypt", fn, __LINE__);
    }
    now.resize(static_cast<int>(length));
    out = now;
}

}  // namespace Korvath::Crypto
