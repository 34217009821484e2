/*
 * Decodes cryptographic messages through the CryptMsg functions and checks the signatures of
 * signed ones. For reading, a CryptMsgImpl takes the whole message at construction and answers
 * later questions from the open handle. For verification the calls run in sequence: sigMsgVerInit
 * feeds the signed message, sigMsgVerUpdate adds parts of a detached content, and isSigMsgValid
 * ends the content and gives one verdict per signer. A failure during verification closes the
 * message, so a new sigMsgVerInit is needed after it.
 */
#include "common/lib/framework/cryptocapi/CAPIPkcs7.h"

#include <algorithm>

#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/cryptocapi/CAPICertDecodingImpl.h"
#include "common/lib/framework/cryptocapi/CAPIMisc.h"
#include "common/lib/framework/cryptocapi/CapiHandles.h"
#include "platform/base/LastError.h"
#include "platform/crypt/Cert.h"
#include "platform/crypt/Store.h"

namespace Korvath::Crypto {

using Korvath::Util::sequence;

namespace {
ByteBuffer bytes(const pc::Bytes& b) { return ByteBuffer(b.data(), static_cast<int>(b.size())); }

// Keeps the first value of each attribute: values {A, B} give A, and an attribute without values
// gives an empty buffer, so the list keeps its length and order.
std::vector<Attribute> attributes(const std::vector<pc::CRYPT_ATTRIBUTE>& list) {
    std::vector<Attribute> out;
    for (const auto& a : list)
        out.emplace_back(String(a.oid.c_str()), a.values.empty() ? ByteBuffer() : bytes(a.values.front()));
    return out;
}
}  // namespace

// ---- CryptMsgImpl ----
CryptMsgImpl::CryptMsgImpl(const ByteBuffer& message, int32_t messageType) {
    const char* fn = "CryptMsgImpl::CryptMsgImpl";
    // A messageType of 0 leaves it to the decoder to recognise the type from the message's outer
    // layer.
    msg_.adopt(pc::CryptMsgOpenToDecode(pc::kDefaultEncoding, 0, static_cast<platform::DWORD>(messageType), nullptr,
                                        nullptr, nullptr));
    if (!msg_) KORVATH_CAPI_FAIL("CryptMsgOpenToDecode", fn);
    // The final flag is 1 because the whole message comes in one piece; parameters can be read
    // once the decoder has seen the end.
    if (!pc::CryptMsgUpdate(msg_.get(), message.data(), static_cast<platform::DWORD>(message.size()), 1)) {
        // Closing the handle can change the last error, so the cause is put aside and restored
        // before KORVATH_CAPI_FAIL reads it.
        const platform::DWORD error = platform::GetLastError();
        msg_.uninit();
        platform::SetLastError(error);
        KORVATH_CAPI_FAIL("CryptMsgUpdate", fn);
    }
}

// Asks twice, first with a null buffer for the size and then for the data. A size of 0 skips the
// second call and gives an empty buffer.
ByteBuffer CryptMsgImpl::param(platform::DWORD id, platform::DWORD index, const char* function) {
    platform::DWORD size = 0;
    if (!pc::CryptMsgGetParam(msg_.get(), id, index, nullptr, &size)) KORVATH_CAPI_FAIL("CryptMsgGetParam", function);
    ByteBuffer out(static_cast<int>(size), 0);
    if (size && !pc::CryptMsgGetParam(msg_.get(), id, index, out.data(), &size))
        KORVATH_CAPI_FAIL("CryptMsgGetParam", function);
    // The second call may report fewer bytes than the first announced, so the buffer is cut to
    // what was really written.
    out.resize(static_cast<int>(size));
    return out;
}

// For parameters that are one 32-bit number: the size is known, so a single call is enough.
uint32_t CryptMsgImpl::wordParam(platform::DWORD id, const char* function) {
    uint32_t value = 0;
    platform::DWORD size = sizeof value;
    if (!pc::CryptMsgGetParam(msg_.get(), id, 0, reinterpret_cast<platform::BYTE*>(&value), &size))
        KORVATH_CAPI_FAIL("CryptMsgGetParam", function);
    return value;
}

int32_t CryptMsgImpl::getOuterContentType() {
    return static_cast<int32_t>(wordParam(pc::CMSG_TYPE_PARAM, "CryptMsgImpl::getOuterContentType"));
}

int32_t CryptMsgImpl::getVersion() { return static_cast<int32_t>(wordParam(pc::CMSG_VERSION_PARAM, "CryptMsgImpl::getVersion")); }

ByteBuffer CryptMsgImpl::getInnerContent() { return param(pc::CMSG_CONTENT_PARAM, 0, "CryptMsgImpl::getInnerContent"); }

int32_t CryptMsgImpl::getInnerContentType() {
    ByteBuffer oid = param(pc::CMSG_INNER_CONTENT_TYPE_PARAM, 0, "CryptMsgImpl::getInnerContentType");
    // The copy into a string guarantees a terminator for the text comparison, even if the buffer
    // should lack one. An identifier outside the table gives 0, not an exception.
    const std::string text(reinterpret_cast<const char*>(oid.data()), static_cast<size_t>(oid.size()));
    return CAPIMisc::contentTypeFromOID(text.c_str());   // stops at the terminating zero
}

// Reads the count first and then items 0 to count - 1, so a count of 0 gives an empty sequence.
// One unreadable item fails the whole list.
SmartPtr<MinimalSequence<ByteBuffer>> CryptMsgImpl::list(platform::DWORD countId, platform::DWORD itemId,
                                                         const char* function) {
    const uint32_t count = wordParam(countId, function);
    std::vector<ByteBuffer> items;
    for (uint32_t i = 0; i < count; ++i) items.push_back(param(itemId, i, function));
    return sequence<ByteBuffer>::copyOf(items);
}

SmartPtr<MinimalSequence<ByteBuffer>> CryptMsgImpl::getCertificates() {
    return list(pc::CMSG_CERT_COUNT_PARAM, pc::CMSG_CERT_PARAM, "CryptMsgImpl::getCertificates");
}

SmartPtr<MinimalSequence<ByteBuffer>> CryptMsgImpl::getCrls() {
    return list(pc::CMSG_CRL_COUNT_PARAM, pc::CMSG_CRL_PARAM, "CryptMsgImpl::getCrls");
}

SmartPtr<MinimalSequence<SmartPtr<ISignerInfo>>> CryptMsgImpl::getSignerInfos() {
    const char* fn = "CryptMsgImpl::getSignerInfos";
    const uint32_t count = wordParam(pc::CMSG_SIGNER_COUNT_PARAM, fn);
    std::vector<SmartPtr<ISignerInfo>> items;
    for (uint32_t i = 0; i < count; ++i) {
        pc::CMSG_SIGNER_INFO info;
        if (!pc::CryptMsgGetSignerInfo(msg_.get(), i, &info)) KORVATH_CAPI_FAIL("CryptMsgGetParam", fn);
        // The constructor translates the algorithm identifiers and throws on one its tables lack,
        // so a single such signer makes the whole call fail.
        items.push_back(SmartPtr<ISignerInfo>(new SignerInfoImpl(info)));
    }
    return sequence<SmartPtr<ISignerInfo>>::copyOf(items);
}

// ---- SignerInfoImpl ----
SignerInfoImpl::SignerInfoImpl(const pc::CMSG_SIGNER_INFO& info)
    : version_(static_cast<int32_t>(info.version)),
      issuer_(certNameToText(info.issuer)),
      hashAlg_(CAPIMisc::oIDToHashAlg(info.hashAlgorithm.oid.c_str())),
      keyAlg_(CAPIMisc::oIDToAsymKeyAlg(info.hashEncryptionAlgorithm.oid.c_str())),
      encryptedHash_(bytes(info.encryptedHash)),
      auth_(attributes(info.authAttributes)),
      unauth_(attributes(info.unauthAttributes)) {
    // CryptoAPI keeps serial numbers with the low byte first; reversing a copy gives the usual
    // written order, so 03 02 01 becomes 01 02 03.
    pc::Bytes serial = info.serialNumber;
    std::reverse(serial.begin(), serial.end());
    serial_ = bytes(serial);
}

SmartPtr<MinimalSequence<Attribute>> SignerInfoImpl::getAuthAttributes() { return sequence<Attribute>::copyOf(auth_); }
SmartPtr<MinimalSequence<Attribute>> SignerInfoImpl::getUnauthAttributes() { return sequence<Attribute>::copyOf(unauth_); }

// ---- decoding service ----
int32_t CAPICryptMsgDecodingImpl::getOuterContentType(const ByteBuffer& message) {
    // Opens the message just for this answer and closes it again when the temporary goes.
    return CryptMsgImpl(message, 0).getOuterContentType();
}

SmartPtr<ICryptMsgContent> CAPICryptMsgDecodingImpl::getOuterContent(const ByteBuffer& message, int32_t messageType) {
    SmartPtr<CryptMsgImpl> msg(new CryptMsgImpl(message, messageType));
    // The type is tested on the opened message, whatever messageType the caller gave. What is
    // returned is the open message itself, so the getters need no second decoding.
    if (msg->getOuterContentType() != static_cast<int32_t>(pc::CMSG_SIGNED))
        throw NotImplementedException(u"unknown content type", u"CAPI", u"CAPICryptMsgDecodingImpl::getOuterContent",
                                      KORVATH_CRYPTO_WHERE);
    return SmartPtr<ICryptMsgContent>(msg);
}

// ---- verification service ----
void CAPISigMsgVerificationImpl::fail(const char* api, const char* function) {
    // The last error is saved around closing the message, as closing can overwrite it. With msg_
    // empty, later update or validity calls throw UninitializedException instead of working on a
    // half-fed message. The callers rely on this not returning.
    const platform::DWORD error = platform::GetLastError();
    msg_.uninit();
    platform::SetLastError(error);
    throwCapiFailure(api, function, __LINE__);
}

void CAPISigMsgVerificationImpl::sigMsgVerInit(const ByteBuffer& message, bool contentIncluded) {
    const char* fn = "CAPISigMsgVerificationImpl::sigMsgVerInit";
    // A detached message carries signatures without the content, and the decoder has to be told so
    // at opening, or it would not wait for the content.
    msg_.adopt(pc::CryptMsgOpenToDecode(pc::kDefaultEncoding, contentIncluded ? 0 : pc::CMSG_DETACHED_FLAG, 0, nullptr,
                                        nullptr, nullptr));
    if (!msg_) fail("CryptMsgOpenToDecode", fn);
    detached_ = !contentIncluded;
    // Reset here so that the object can check another message after the first.
    contentFinal_ = false;
    // This final flag ends the signed message itself. For a detached one the content follows as a
    // second stream with its own final update.
    if (!pc::CryptMsgUpdate(msg_.get(), message.data(), static_cast<platform::DWORD>(message.size()), 1))
        fail("CryptMsgUpdate", fn);
}

void CAPISigMsgVerificationImpl::sigMsgVerUpdate(const ByteBuffer& part) {
    const char* fn = "CAPISigMsgVerificationImpl::sigMsgVerUpdate";
    if (!msg_) throw UninitializedException(u"m_hMsg", u"CAPI", String(fn), KORVATH_CRYPTO_WHERE);
    // The flag 0 says that more may follow; isSigMsgValid sends the closing part.
    if (!pc::CryptMsgUpdate(msg_.get(), part.data(), static_cast<platform::DWORD>(part.size()), 0))
        fail("CryptMsgUpdate", fn);
}

SmartPtr<MinimalSequence<SigMsgStatus>> CAPISigMsgVerificationImpl::isSigMsgValid(const ByteBuffer& lastPart) {
    const char* fn = "CAPISigMsgVerificationImpl::isSigMsgValid";
    if (!msg_) throw UninitializedException(u"m_hMsg", u"CAPI", String(fn), KORVATH_CRYPTO_WHERE);
    // A detached content ends here, given or not.
    if ((!lastPart.is_empty() || detached_) && !contentFinal_) {
        if (!pc::CryptMsgUpdate(msg_.get(), lastPart.data(), static_cast<platform::DWORD>(lastPart.size()), 1))
            fail("CryptMsgUpdate", fn);
        // Stays false for an attached message. For a detached one with an empty last part, the
        // first call sends a final update of 0 bytes and sets this to true; a second call goes
        // straight to judging, since content may not be ended twice.
        contentFinal_ = detached_;
    }
    CertStore store;
    // The store is a view of the certificates carried in the message, so a signer whose
    // certificate was left out cannot be found in it.
    store.adopt(pc::CertOpenStore(pc::CERT_STORE_PROV_MSG, pc::kDefaultEncoding, nullptr, 0, msg_.get()));
    if (!store.get()) fail("CertOpenStore", fn);
    uint32_t count = 0;
    platform::DWORD size = sizeof count;
    if (!pc::CryptMsgGetParam(msg_.get(), pc::CMSG_SIGNER_COUNT_PARAM, 0, reinterpret_cast<platform::BYTE*>(&count), &size))
        fail("CryptMsgGetParam", fn);
    // Every signer is judged, each with its own certificate from the message and by its own index
    // (two signers may share an issuer and serial). A message without signers fails as reading
    // signer 0 does: it verifies nothing.
    std::vector<SigMsgStatus> results;
    for (uint32_t i = 0; i < std::max<uint32_t>(count, 1); ++i) {
        pc::CERT_INFO id;
        if (!pc::CryptMsgGetSignerCertInfo(msg_.get(), i, &id)) fail("CryptMsgGetParam", fn);
        CertContext cert;
        cert.adopt(pc::CertGetSubjectCertificateFromStore(store.get(), pc::kDefaultEncoding, &id));
        // A missing certificate ends the whole check and closes the message, unlike a bad
        // signature, which counts against that signer alone.
        if (!cert.get()) fail("CertGetSubjectCertificateFromStore", fn);
        int32_t invalid = 0;
        pc::CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA para;
        para.signerIndex = i;
        // `para` borrows the certificate, so `cert` has to live until CryptMsgControl has
        // returned.
        para.signer = cert.get();
        if (!pc::CryptMsgControl(msg_.get(), 0, pc::CMSG_CTRL_VERIFY_SIGNATURE_EX, &para)) {
            const platform::DWORD error = platform::GetLastError();
            // Content that does not match, or a signature value that does not verify, is this
            // signer's verdict, not a failure of the whole check.
            if (error != pc::CRYPT_E_HASH_VALUE && error != pc::NTE_BAD_SIGNATURE) fail("CryptMsgControl", fn);
            invalid = 1;
        }
        CertValidationStatus status;
        // Only the signature has been checked at this point. The certificate's validity and chain
        // are not judged here, so its status is marked unknown, and 0 in `invalid` says nothing
        // about them.
        status.setAllUnknown();
        // Results are added in signer order, so entry i belongs to signer i; the encoded
        // certificate goes along to let the caller validate it separately.
        results.emplace_back(invalid, status, ByteBuffer(cert.get()->encoded, static_cast<int>(cert.get()->encodedSize)));
    }
    return sequence<SigMsgStatus>::copyOf(results);
}

}  // namespace Korvath::Crypto
