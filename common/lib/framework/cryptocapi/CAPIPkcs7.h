/*
 * Puts decoding and checking of signed messages behind module-neutral interfaces. A decoding call
 * is self-contained: CAPICryptMsgDecodingImpl gets the whole message and hands back a content
 * object, whose signers appear as ISignerInfo. Verification is a conversation instead:
 * sigMsgVerInit comes first, sigMsgVerUpdate adds parts, and isSigMsgValid takes the last part and
 * returns the statuses. That state lives in the object between calls, so one
 * CAPISigMsgVerificationImpl serves one message at a time.
 */
#pragma once
// The CryptoAPI side of signed messages: the decoded message and its signers, the decoding service
// (19) and the verification service (18), which checks every signer.
#include <memory>

#include "common/lib/framework/crypto/Pkcs7Interfaces.h"
#include "common/lib/framework/cryptocapi/CAPIModule.h"
#include "platform/crypt/Message.h"

namespace Korvath::Crypto {

class CryptMsgImpl : public ISigData {
public:
    // Decodes the message; messageType 0 takes any type.
    CryptMsgImpl(const ByteBuffer& message, int32_t messageType);
    int32_t getOuterContentType();
    int32_t getVersion() override;
    ByteBuffer getInnerContent() override;
    int32_t getInnerContentType() override;
    SmartPtr<MinimalSequence<ByteBuffer>> getCertificates() override;
    SmartPtr<MinimalSequence<ByteBuffer>> getCrls() override;
    SmartPtr<MinimalSequence<SmartPtr<ISignerInfo>>> getSignerInfos() override;

private:
    ByteBuffer param(platform::DWORD id, platform::DWORD index, const char* function);
    uint32_t wordParam(platform::DWORD id, const char* function);
    SmartPtr<MinimalSequence<ByteBuffer>> list(platform::DWORD countId, platform::DWORD itemId, const char* function);

    CryptMsg msg_;
};

// Answers from its own fields, filled at construction; no member points back to the
// CMSG_SIGNER_INFO.
class SignerInfoImpl : public ISignerInfo {
public:
    explicit SignerInfoImpl(const pc::CMSG_SIGNER_INFO& info);
    int32_t getVersion() override { return version_; }
    String getIssuer() override { return issuer_; }
    ByteBuffer getSerialNumber() override { return serial_; }
    int32_t getHashAlg() override { return hashAlg_; }
    int32_t getKeyAlg() override { return keyAlg_; }
    ByteBuffer getEncryptedHash() override { return encryptedHash_; }
    SmartPtr<MinimalSequence<Attribute>> getAuthAttributes() override;
    SmartPtr<MinimalSequence<Attribute>> getUnauthAttributes() override;

private:
    int32_t version_;
    String issuer_;
    ByteBuffer serial_;
    int32_t hashAlg_;
    int32_t keyAlg_;
    ByteBuffer encryptedHash_;
    // Kept as vectors; the two attribute getters hand them out as sequences, which is why they are
    // not inline like the others.
    std::vector<Attribute> auth_;
    std::vector<Attribute> unauth_;
};

class CAPICryptMsgDecodingImpl : public ICryptMsgDecoding {
public:
    explicit CAPICryptMsgDecodingImpl(const SmartPtr<CAPIModule>& module) : module_(module) {}
    int32_t getOuterContentType(const ByteBuffer& message) override;
    SmartPtr<ICryptMsgContent> getOuterContent(const ByteBuffer& message, int32_t messageType) override;

private:
    SmartPtr<CAPIModule> module_;
};

class CAPISigMsgVerificationImpl : public ISigMsgVerification {
public:
    explicit CAPISigMsgVerificationImpl(const SmartPtr<CAPIModule>& module) : module_(module) {}
    void sigMsgVerInit(const ByteBuffer& message, bool contentIncluded) override;
    void sigMsgVerUpdate(const ByteBuffer& part) override;
    SmartPtr<MinimalSequence<SigMsgStatus>> isSigMsgValid(const ByteBuffer& lastPart) override;

private:
    // Must leave by throwing: returning from a noreturn function is undefined behaviour, and
    // callers may have no code after the call.
    [[noreturn]] void fail(const char* api, const char* function);

    SmartPtr<CAPIModule> module_;
    // Shared by the three verification calls together with the two flags below, so calls for
    // different messages must not be interleaved on one object.
    CryptMsg msg_;
    bool detached_ = false;
    bool contentFinal_ = false;
};

}  // namespace Korvath::Crypto
