#pragma once
// Symmetric encryption and decryption (services 4 and 5): a key derived from a pass phrase or
// imported as plain DES / triple-DES bytes, then data in pieces; bytes short of a block wait for the
// next piece, and the final piece always runs, so the padding block is written and checked.
#include "common/lib/framework/crypto/EncryptionInterfaces.h"
#include "common/lib/framework/cryptocapi/CAPIModule.h"
#include "common/lib/framework/cryptocapi/CapiHandles.h"
#include "common/lib/framework/cryptocapi/SoftwareDes.h"

namespace Korvath::Crypto {

// Wipes a buffer that holds key bytes when the scope ends, on every path.
struct WipeOnExit {
    ByteBuffer& buffer;
    ~WipeOnExit();
};

class CAPISymmetricBase {
public:
    explicit CAPISymmetricBase(const SmartPtr<CAPIModule>& module) : module_(module) {}
    virtual ~CAPISymmetricBase() = default;

    // The 76-byte SIMPLEBLOB that carries plain key bytes under the built-in exponent-one key.
    static ByteBuffer generateExportedKeyBlob(int32_t symAlg, const ByteBuffer& key);

    // The private key blob (public exponent one) under which those key bytes travel.
    static ByteBuffer exponentOneKey();

protected:
    // What a pass phrase derives: the algorithm and key size asked for, on which provider, with which hash.
    struct Derivation {
        pc::ALG_ID alg = 0;
        uint32_t keyBits = 0;
        String provider;
        pc::ALG_ID hashId = 0;
    };
    static Derivation derivationFor(int32_t symAlg, int32_t keySize, int32_t hashAlg);
    // The CryptoAPI mode of a SymParams mode (UnsupportedAlgException otherwise).
    static platform::DWORD modeOf(int32_t mode, const char16_t* function);

    virtual void _reset();
    virtual void _deriveKey(int32_t symAlg, int32_t keySize, const String& passPhrase, int32_t unused, int32_t hashAlg);
    virtual ByteBuffer _exportKey();
    virtual void _importKey(int32_t symAlg, const ByteBuffer& key);
    virtual void _setParam(const SymParams& params);
    // The bytes to process now. Decryption keeps back a last whole block until the final piece,
    // since that block holds the padding.
    virtual ByteBuffer _bufferData(const ByteBuffer& data, bool final, bool keepLastBlock);

    SmartPtr<CAPIModule> module_;
    CryptProv keyProv_;
    CryptProv exchangeProv_;
    CryptKey symKey_;
    ByteBuffer pending_;
    int32_t blockSize_ = 0;   // bits; 0 = no key
};

class CAPISymEncryptionImpl : public CAPISymmetricBase, public ISymEncryption {
public:
    explicit CAPISymEncryptionImpl(const SmartPtr<CAPIModule>& module) : CAPISymmetricBase(module) {}
    void symEncInit(const SymParams& params, const ByteBuffer& key) override;
    void symEncInitFromPassword(const SymParams& params, int32_t keySize, const String& passPhrase, int32_t unused,
                                int32_t hashAlg) override;
    void symEncUpdate(ByteBuffer& out, const ByteBuffer& data) override { _symEncUpdate(out, data, false); }
    void symEncFinal(ByteBuffer& out, const ByteBuffer& data) override { _symEncUpdate(out, data, true); }

protected:
    virtual void _symEncUpdate(ByteBuffer& out, const ByteBuffer& data, bool final);
};

class CAPISymDecryptionImpl : public CAPISymmetricBase, public ISymDecryption {
public:
    explicit CAPISymDecryptionImpl(const SmartPtr<CAPIModule>& module) : CAPISymmetricBase(module) {}
    void symDecInit(const SymParams& params, const ByteBuffer& key) override;
    void symDecInitFromPassword(const SymParams& params, int32_t keySize, const String& passPhrase, int32_t unused,
                                int32_t hashAlg) override;
    void symDecUpdate(ByteBuffer& out, const ByteBuffer& data) override { _symDecUpdate(out, data, false); }
    void symDecFinal(ByteBuffer& out, const ByteBuffer& data) override { _symDecUpdate(out, data, true); }
    bool usesSoftwareDes() const { return softwareDes_; }

protected:
    void _reset() override;
    virtual void _symDecUpdate(ByteBuffer& out, const ByteBuffer& data, bool final);

    DESCtx des_;
    bool softwareDes_ = false;
};

}  // namespace Korvath::Crypto
