#pragma once
// RSA encryption with a certificate's public key (service 6) and decryption with the module's
// private key (service 7). Input is collected and processed block by block at the final call.
#include "common/lib/framework/crypto/EncryptionInterfaces.h"
#include "common/lib/framework/cryptocapi/CAPIModule.h"

namespace Korvath::Crypto {

class CAPIAsymEncryptionBase {
public:
    explicit CAPIAsymEncryptionBase(const SmartPtr<CAPIModule>& module) : module_(module) {}
    virtual ~CAPIAsymEncryptionBase() = default;

protected:
    virtual void _reset();
    virtual void _init(pc::HCRYPTKEY key, const AsymParams& params, bool encrypt);
    virtual void cryptData(ByteBuffer& out, const ByteBuffer& data, bool encrypt);

    SmartPtr<CAPIModule> module_;
    CryptProv prov_;
    ByteBuffer collected_;
    int32_t blockInput_ = 0;   // bytes of input per block
    int32_t keySize_ = 0;      // bytes
    pc::HCRYPTKEY m_hKey = nullptr;
    int32_t padding_ = 0;
    int32_t option_ = 0;
};

class CAPIAsymEncryptionImpl : public CAPIAsymEncryptionBase, public IAsymEncryption {
public:
    explicit CAPIAsymEncryptionImpl(const SmartPtr<CAPIModule>& module) : CAPIAsymEncryptionBase(module) {}
    void asymEncInitWithCert(const AsymParams& params, const ByteBuffer& certificate) override;
    void asymEncUpdate(ByteBuffer& out, const ByteBuffer& data) override;
    void asymEncFinal(ByteBuffer& out, const ByteBuffer& data) override;

private:
    CryptKey publicKey_;
};

class CAPIAsymDecryptionImpl : public CAPIAsymEncryptionBase, public IAsymDecryption {
public:
    explicit CAPIAsymDecryptionImpl(const SmartPtr<CAPIModule>& module) : CAPIAsymEncryptionBase(module) {}
    void asymDecInit(const AsymParams& params) override;
    void asymDecUpdate(ByteBuffer& out, const ByteBuffer& data) override;
    void asymDecFinal(ByteBuffer& out, const ByteBuffer& data) override;

private:
    CryptKey privateKey_;
};

}  // namespace Korvath::Crypto
