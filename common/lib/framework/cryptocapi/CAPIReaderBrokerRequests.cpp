// The broker's requests: each writes its fields and reads exactly the payload its code calls for,
// bounded by what the broker wrote.
#include <algorithm>
#include <cstring>

#include "common/lib/framework/cryptocapi/BrokerRecordWire.h"
#include "common/lib/framework/cryptocapi/BrokerWire.h"
#include "common/lib/framework/cryptocapi/CAPIReaderBrokerCommunicatorImpl.h"

namespace Korvath::Crypto {

namespace {
// Turns each broker operation into one round trip: a lambda writes the request's fields in wire
// order, request() carries it over, and a second lambda reads the reply. The helpers plain,
// wordReply, certificateReply, textReply and paramReply cover the recurring reply shapes, and the
// rest call request() themselves. Replies are mostly read into locals and handed to the caller
// afterwards, so a reply that breaks off leaves no half-filled record. Many requests name no key,
// hash or certificate, so they rely on what earlier calls left in the broker, and the order of
// calls matters.
bool nothing(BrokerReader&, bool) { return true; }

// The cast is needed because ByteBuffer counts in int while the writer takes a size_t.
void blobOf(BrokerWriter& w, const ByteBuffer& b) { w.bytes(b.data(), static_cast<size_t>(b.size())); }

// Copies at most `room` of the `size` bytes at `value` into `buffer`; the count copied goes to
// *length. The value stays in the reply, which wipes itself: key and hash values, plaintexts and
// derived keys leave no copy of their own behind.
void intoBuffer(const uint8_t* value, uint32_t size, uint8_t* buffer, uint32_t room, uint32_t* length) {
    // The smaller count wins: with room for 8 and a value of 20 bytes, 8 are copied and *length
    // becomes 8. The full 20 is not reported, so a caller that needs it must pass it on itself, as
    // GetRegValue does.
    const uint32_t n = std::min(room, size);
    if (buffer && n) std::memcpy(buffer, value, n);
    if (length) *length = buffer ? n : 0;
}

// The four extension parsers share this layout: encoding, object identifier, value, flags.
// Changing the order here changes all four requests at once, and the broker has to read them the
// same way.
void extensionRequest(BrokerWriter& w, uint32_t encoding, const std::string& oid, const ByteBuffer& value,
                      uint32_t flags) {
    w.u32(encoding);
    w.text(oid);
    blobOf(w, value);
    w.u32(flags);
}
}  // namespace

// With `nothing` as the reader no payload is consumed, so this fits only codes whose reply carries
// no data. A code that returns even one word needs wordReply, because request() wants the payload
// used up exactly.
bool CAPIReaderBrokerCommunicatorImpl::plain(uint32_t code, const Writer& write) {
    return request(code, write, nothing);
}

// The word is read whatever the result is, so a refusal must carry one too. The caller's word is
// written even on failure and is 0 when none could be read, so it never keeps an old value.
bool CAPIReaderBrokerCommunicatorImpl::wordReply(uint32_t code, const Writer& write, uint32_t* word) {
    uint32_t v = 0;
    // The lambdas hold references to locals here and in the callers. That works because request()
    // waits for the reply and runs both before it returns; storing them for later would leave the
    // references dangling.
    const bool ok = request(code, write, [&](BrokerReader& r, bool) { return r.u32(v); });
    if (word) *word = v;
    return ok;
}

// A reply with a false result is taken to hold no certificate, so nothing is read from it. The
// record is built in a local, and `context` keeps its old contents unless the whole request
// succeeds.
bool CAPIReaderBrokerCommunicatorImpl::certificateReply(uint32_t code, const Writer& write,
                                                        BrokerCertificate& context) {
    BrokerCertificate c;
    const bool ok = request(code, write, [&](BrokerReader& r, bool result) { return !result || readCertificate(r, c); });
    if (ok) context = c;
    return ok;
}

// Same pattern as certificateReply: text is read only after a true result, and the caller's string
// changes only on success.
bool CAPIReaderBrokerCommunicatorImpl::textReply(uint32_t code, const Writer& write, std::string& text) {
    std::string t;
    const bool ok = request(code, write, [&](BrokerReader& r, bool result) { return !result || r.text(t); });
    if (ok) text = t;
    return ok;
}

bool CAPIReaderBrokerCommunicatorImpl::paramReply(uint32_t code, uint32_t param, uint8_t* buffer, uint32_t* length,
                                                  uint32_t flags) {
    // Taken before the request because *length has two roles: the buffer's size going out and the
    // count copied coming back. A null `length` means a size of 0, so nothing is copied.
    const uint32_t room = length ? *length : 0;
    return request(
        code, [&](BrokerWriter& w) { w.u32(param), w.u32(room), w.u32(flags); },
        [&](BrokerReader& r, bool result) {
            const uint8_t* value = nullptr;
            uint32_t n = 0;
            // The blob is read even when the result is false, since the payload has to be used up
            // either way; only a true result lets it reach the caller. The pointer aims into the
            // reply, so the copy is made here, inside the reader.
            if (!r.blobInPlace(value, n)) return false;
            if (result) intoBuffer(value, n, buffer, room, length);
            return true;
        });
}

// Both names are converted with ansiOf, and the two switches travel as words of 1 or 0. Through
// wordReply, *handle is 0 when the reply gives no word. The handle received is what
// CryptReleaseProv, CryptInitHash and the other calls with a `handle` send back.
bool CAPIReaderBrokerCommunicatorImpl::CryptInitProv(const String& container, const String& provider, uint32_t type,
                                                     uint32_t flags, bool create, bool deleteOnRelease,
                                                     uint32_t* handle) {
    return wordReply(
        kBrokerCryptInitProv,
        [&](BrokerWriter& w) {
            w.text(ansiOf(container));
            w.text(ansiOf(provider));
            w.u32(type);
            w.u32(flags);
            w.u32(create ? 1 : 0);
            w.u32(deleteOnRelease ? 1 : 0);
        },
        handle);
}

bool CAPIReaderBrokerCommunicatorImpl::CryptReleaseProv(uint32_t handle) {
    return plain(kBrokerCryptReleaseProv, [&](BrokerWriter& w) { w.u32(handle); });
}

// The answer is the bool alone, so a false does not tell an unsupported algorithm from a request
// that failed.
bool CAPIReaderBrokerCommunicatorImpl::IsAlgSupported(uint32_t handle, uint32_t alg) {
    return plain(kBrokerIsAlgSupported, [&](BrokerWriter& w) { w.u32(handle), w.u32(alg); });
}

bool CAPIReaderBrokerCommunicatorImpl::CryptImportKey(const ByteBuffer& blob, uint32_t publicKeyWord, uint32_t flags) {
    return plain(kBrokerCryptImportKey, [&](BrokerWriter& w) { blobOf(w, blob), w.u32(publicKeyWord), w.u32(flags); });
}

// No key comes back: the request yields only success or failure, and the key calls that follow,
// such as CryptDecrypt, name none.
bool CAPIReaderBrokerCommunicatorImpl::CryptDeriveKey(uint32_t handle, uint32_t alg, uint32_t flags) {
    return plain(kBrokerCryptDeriveKey, [&](BrokerWriter& w) { w.u32(handle), w.u32(alg), w.u32(flags); });
}

bool CAPIReaderBrokerCommunicatorImpl::CryptImportPublicKeyInfo(uint32_t handle, uint32_t encoding) {
    return plain(kBrokerCryptImportPublicKeyInfo, [&](BrokerWriter& w) { w.u32(handle), w.u32(encoding); });
}

bool CAPIReaderBrokerCommunicatorImpl::GetPublicKeyLength(uint32_t encoding, uint32_t* bits) {
    return wordReply(kBrokerGetPublicKeyLength, [&](BrokerWriter& w) { w.u32(encoding); }, bits);
}

bool CAPIReaderBrokerCommunicatorImpl::CryptGetKeyParam(uint32_t param, uint8_t* buffer, uint32_t* length,
                                                        uint32_t flags) {
    return paramReply(kBrokerCryptGetKeyParam, param, buffer, length, flags);
}

bool CAPIReaderBrokerCommunicatorImpl::CryptSetKeyParam(uint32_t param, const ByteBuffer& value, uint32_t flags) {
    return plain(kBrokerCryptSetKeyParam, [&](BrokerWriter& w) { w.u32(param), blobOf(w, value), w.u32(flags); });
}

// Works in place: `data` is the input and also receives the output, and *length is first the input
// size, then the count written. With *length 32 and a plaintext of 27 bytes, the first 27 bytes
// are replaced and *length becomes 27.
bool CAPIReaderBrokerCommunicatorImpl::CryptDecrypt(bool final, uint32_t flags, uint8_t* data, uint32_t* length) {
    // A null `length` sends an empty input and leaves no room for output.
    const uint32_t room = length ? *length : 0;
    return request(
        kBrokerCryptDecrypt,
        [&](BrokerWriter& w) {
            w.u32(final ? 1 : 0);
            w.u32(flags);
            w.bytes(data, room);
        },
        [&](BrokerReader& r, bool result) {
            const uint8_t* plaintext = nullptr;
            uint32_t n = 0;
            if (!r.blobInPlace(plaintext, n)) return false;
            // On a false result both `data` and *length stay as they were, so the caller still
            // holds its input.
            if (result) intoBuffer(plaintext, n, data, room, length);
            return true;
        });
}

// Needs no handle from CryptInitProv: provider name, key blob and certificate all travel in the
// request, and the verdict is the returned bool.
bool CAPIReaderBrokerCommunicatorImpl::ValidateCertSignature(const String& provider, uint32_t word,
                                                             const ByteBuffer& keyBlob, uint32_t keySpec,
                                                             uint32_t encoding, const ByteBuffer& certificate) {
    return plain(kBrokerValidateCertSignature, [&](BrokerWriter& w) {
        w.text(ansiOf(provider));
        w.u32(word);
        blobOf(w, keyBlob);
        w.u32(keySpec);
        w.u32(encoding);
        blobOf(w, certificate);
    });
}

bool CAPIReaderBrokerCommunicatorImpl::CryptInitHash(uint32_t handle, uint32_t alg) {
    // The request has three words; the last is fixed at 0 and is not open to the caller.
    return plain(kBrokerCryptInitHash, [&](BrokerWriter& w) { w.u32(handle), w.u32(alg), w.u32(0); });
}

// The request names no hash, so it can only concern one the broker already holds; CryptInitHash
// has to come before it. Data may be passed in pieces as far as this side goes, since nothing is
// kept here between calls.
bool CAPIReaderBrokerCommunicatorImpl::CryptHashData(const uint8_t* data, uint32_t length, uint32_t flags) {
    return plain(kBrokerCryptHashData, [&](BrokerWriter& w) { w.bytes(data, length), w.u32(flags); });
}

bool CAPIReaderBrokerCommunicatorImpl::CryptGetHashParam(uint32_t param, uint8_t* buffer, uint32_t* length,
                                                         uint32_t flags) {
    return paramReply(kBrokerCryptGetHashParam, param, buffer, length, flags);
}

bool CAPIReaderBrokerCommunicatorImpl::CryptSetHashParam(uint32_t param, const ByteBuffer& value, uint32_t flags) {
    return plain(kBrokerCryptSetHashParam, [&](BrokerWriter& w) { w.u32(param), blobOf(w, value), w.u32(flags); });
}

// The blob is read whatever the result is, so a refusal must carry one as well, even if empty.
// With bufferSize 256, a reply of 256 bytes passes and one of 257 fails the request.
bool CAPIReaderBrokerCommunicatorImpl::CryptSignHash(uint32_t keySpec, uint32_t flags, uint32_t bufferSize,
                                                     ByteBuffer& signature) {
    ByteBuffer value;
    // A signature cut to the buffer would be a wrong one: longer than asked is a malformed reply.
    const bool ok = request(
        kBrokerCryptSignHash, [&](BrokerWriter& w) { w.u32(keySpec), w.u32(flags), w.u32(bufferSize); },
        [&](BrokerReader& r, bool) { return r.blob(value) && static_cast<uint32_t>(value.size()) <= bufferSize; });
    // `signature` is touched only on success, so a refused or malformed reply leaves the caller's
    // old bytes there.
    if (ok) signature = value;
    return ok;
}

bool CAPIReaderBrokerCommunicatorImpl::CryptVerifySignature(const ByteBuffer& signature, uint32_t flags) {
    return plain(kBrokerCryptVerifySignature, [&](BrokerWriter& w) { blobOf(w, signature), w.u32(flags); });
}

bool CAPIReaderBrokerCommunicatorImpl::CreateCertificateChainEngine(uint32_t argument) {
    return plain(kBrokerCreateCertificateChainEngine, [&](BrokerWriter& w) { w.u32(argument); });
}

bool CAPIReaderBrokerCommunicatorImpl::CertOpenSysStore(const String& storeName) {
    return plain(kBrokerCertOpenSysStore, [&](BrokerWriter& w) { w.text(ansiOf(storeName)); });
}

bool CAPIReaderBrokerCommunicatorImpl::CertGetName(uint32_t nameType, uint32_t flags, char* buffer,
                                                   uint32_t bufferSize) {
    std::string name;
    const bool ok = textReply(
        kBrokerCertGetName, [&](BrokerWriter& w) { w.u32(nameType), w.u32(flags), w.u32(bufferSize); }, name);
    // The check for a zero size matters: bufferSize - 1 would wrap round to the largest 32-bit
    // value and remove the limit on the copy.
    if (ok && buffer && bufferSize) {
        // One byte is kept for the terminator. With bufferSize 10 and a name of 12 characters, 9
        // are copied and buffer[9] is the zero. A cut name still returns true.
        const size_t n = std::min(name.size(), static_cast<size_t>(bufferSize - 1));
        std::memcpy(buffer, name.data(), n);
        buffer[n] = '\0';
    }
    return ok;
}

// A value longer than bufferSize fails the whole request and leaves `value` alone.
// GetCertContextInStoreProperty treats the same case differently: it cuts the value and reports
// the full size.
bool CAPIReaderBrokerCommunicatorImpl::GetCertContextProperty(uint32_t propertyId, uint32_t bufferSize,
                                                              ByteBuffer& value) {
    ByteBuffer v;
    const bool ok = request(
        kBrokerGetCertContextProperty, [&](BrokerWriter& w) { w.u32(propertyId), w.u32(bufferSize); },
        [&](BrokerReader& r, bool) { return r.blob(v) && static_cast<uint32_t>(v.size()) <= bufferSize; });
    if (ok) value = v;
    return ok;
}

bool CAPIReaderBrokerCommunicatorImpl::GetCertContextInStoreProperty(uint32_t propertyId, uint32_t bufferSize,
                                                                     uint32_t* length, ByteBuffer* value) {
    ByteBuffer v;
    const bool ok = request(
        kBrokerGetCertContextInStoreProperty, [&](BrokerWriter& w) { w.u32(propertyId), w.u32(bufferSize); },
        [&](BrokerReader& r, bool) { return r.blob(v); });
    // Gives the full size received, not the size handed out, and is set even when the request
    // fails. For a 10-byte value and bufferSize 4, *length is 10 and `value` gets 4 bytes, which
    // tells the caller how much room to offer next time.
    if (length) *length = static_cast<uint32_t>(v.size());
    if (ok && value) *value = ByteBuffer(v.data(), static_cast<int>(std::min<uint32_t>(bufferSize, static_cast<uint32_t>(v.size()))));
    return ok;
}

// The usage bits arrive as one word, and through wordReply *bits is 0 when none was read. Check
// the returned bool before taking 0 to mean that no usage is set.
bool CAPIReaderBrokerCommunicatorImpl::ParseKeyUsageExtension(uint32_t encoding, const std::string& oid,
                                                              const ByteBuffer& value, uint32_t flags,
                                                              uint32_t* bits) {
    return wordReply(
        kBrokerParseKeyUsageExtension, [&](BrokerWriter& w) { extensionRequest(w, encoding, oid, value, flags); }, bits);
}

bool CAPIReaderBrokerCommunicatorImpl::ParseCrlDistPointExtension(uint32_t encoding, const std::string& oid,
                                                                  const ByteBuffer& value, uint32_t flags,
                                                                  std::string& text) {
    return textReply(
        kBrokerParseCrlDistPointExtension, [&](BrokerWriter& w) { extensionRequest(w, encoding, oid, value, flags); },
        text);
}

bool CAPIReaderBrokerCommunicatorImpl::ParseAuthInfoAccessExtension(uint32_t encoding, const std::string& oid,
                                                                    const ByteBuffer& value, uint32_t flags,
                                                                    std::string& text) {
    return textReply(
        kBrokerParseAuthInfoAccessExtension, [&](BrokerWriter& w) { extensionRequest(w, encoding, oid, value, flags); },
        text);
}

bool CAPIReaderBrokerCommunicatorImpl::ParseCertPoliciesExtension(uint32_t encoding, const std::string& oid,
                                                                  const ByteBuffer& value, uint32_t flags,
                                                                  std::vector<BrokerPolicy>& policies) {
    std::vector<BrokerPolicy> read;
    const bool ok = request(
        kBrokerParseCertPoliciesExtension, [&](BrokerWriter& w) { extensionRequest(w, encoding, oid, value, flags); },
        [&](BrokerReader& r, bool result) { return !result || readPolicies(r, read); });
    // Swapped in without looking at `ok`, unlike the other record replies: the caller's earlier
    // entries are gone after a failure too.
    policies.swap(read);
    return ok;
}

// `info` is replaced only on success; the broker sends no record with a false result.
bool CAPIReaderBrokerCommunicatorImpl::GetCertCtxInfo(uint32_t propertyId, BrokerKeyProvInfo& info) {
    BrokerKeyProvInfo read;
    const bool ok = request(
        kBrokerGetCertCtxInfo, [&](BrokerWriter& w) { w.u32(propertyId); },
        [&](BrokerReader& r, bool result) { return !result || readKeyProvInfo(r, read); });
    if (ok) info = read;
    return ok;
}

// Sends no fields at all, so the context meant is the one the broker holds at that moment.
bool CAPIReaderBrokerCommunicatorImpl::CertFreeCertificateContext() {
    return plain(kBrokerCertFreeCertificateContext, [](BrokerWriter&) {});
}

bool CAPIReaderBrokerCommunicatorImpl::CertCreateCertificateContext(uint32_t encoding, const ByteBuffer& certificate,
                                                                    BrokerCertificate& context) {
    return certificateReply(
        kBrokerCertCreateCertificateContext, [&](BrokerWriter& w) { w.u32(encoding), blobOf(w, certificate); }, context);
}

bool CAPIReaderBrokerCommunicatorImpl::CertCreateCertificateContextInStore(uint32_t encoding,
                                                                           const ByteBuffer& certificate,
                                                                           BrokerCertificate& context) {
    return certificateReply(
        kBrokerCertCreateCertificateContextInStore, [&](BrokerWriter& w) { w.u32(encoding), blobOf(w, certificate); },
        context);
}

// The request carries no position, so the broker decides which certificate comes next and has to
// remember how far it got. Nothing on this side can restart or step back the listing.
bool CAPIReaderBrokerCommunicatorImpl::CertEnumCertificates(BrokerCertificate& context) {
    return certificateReply(kBrokerCertEnumCertificates, [](BrokerWriter&) {}, context);
}

bool CAPIReaderBrokerCommunicatorImpl::CertFindCertificate(uint32_t encoding, uint32_t findFlags, uint32_t findType,
                                                           BrokerCertificate& context) {
    return certificateReply(
        kBrokerCertFindCertificate, [&](BrokerWriter& w) { w.u32(encoding), w.u32(findFlags), w.u32(findType); },
        context);
}

// Only the identifier is sent, so the search concerns a certificate the broker already holds. An
// extension that is not found must come back as a false result, as a true one requires a record.
bool CAPIReaderBrokerCommunicatorImpl::CertFindExt(const std::string& oid, BrokerExtension& extension) {
    BrokerExtension read;
    const bool ok = request(
        kBrokerCertFindExt, [&](BrokerWriter& w) { w.text(oid); },
        [&](BrokerReader& r, bool result) { return !result || readExtension(r, read); });
    if (ok) extension = read;
    return ok;
}

bool CAPIReaderBrokerCommunicatorImpl::GetCertificateChain(uint32_t second, uint32_t first, uint32_t thirdSecondWord,
                                                           uint32_t fourth, BrokerChain& chain) {
    BrokerChain read;
    const bool ok = request(
        kBrokerGetCertificateChain,
        [&](BrokerWriter& w) { w.u32(second), w.u32(first), w.u32(thirdSecondWord), w.u32(fourth); },
        [&](BrokerReader& r, bool result) { return !result || readChain(r, read); });
    if (ok) chain = read;
    return ok;
}

// `length` is sent as the size wanted and also caps the copy, so a longer reply cannot run past
// `out`. The count copied is not reported back.
bool CAPIReaderBrokerCommunicatorImpl::Pbkdf2Sha1Tdes(const std::string& first, uint32_t second,
                                                      const std::string& third, uint8_t* out, uint32_t length) {
    return request(
        kBrokerPbkdf2Sha1Tdes, [&](BrokerWriter& w) { w.text(first), w.u32(second), w.text(third), w.u32(length); },
        [&](BrokerReader& r, bool result) {
            const uint8_t* value = nullptr;
            uint32_t n = 0;
            if (!r.blobInPlace(value, n)) return false;
            if (result) intoBuffer(value, n, out, length, nullptr);
            return true;
        });
}

bool CAPIReaderBrokerCommunicatorImpl::GetRegValue(uint32_t rootKey, const std::string& subKey,
                                                   const std::string& valueName, uint32_t* type, uint8_t* data,
                                                   uint32_t* length) {
    // The caller's room goes out with the request and later caps the copy, while *length ends up
    // as the value's size.
    const uint32_t room = length ? *length : 0;
    uint32_t size = 0, kind = 0;
    // Records whether the reply gave a size worth reporting, which is a separate matter from `ok`:
    // a value too large for the caller has a size but no data.
    bool present = false;
    ByteBuffer bytes;
    const bool ok = request(
        kBrokerGetRegValue,
        [&](BrokerWriter& w) {
            w.u32(rootKey);
            w.text(subKey);
            w.text(valueName);
            w.u32(room);
        },
        [&](BrokerReader& r, bool result) {
            if (result) {
                // The length states the data that follows; it must be there.
                present = true;
                return r.u32(size) && r.u32(kind) && r.take(size, bytes);
            }
            // A refusal with error 234 carries just the size; other refusals carry nothing to
            // read. The test needs request() to have stored this reply's error before it runs the
            // reader.
            if (GetLastBrokerError() == 234) return present = r.u32(size);
            return true;
        });
    if (present) {
        if (ok) {
            if (type) *type = kind;
            // Null is passed for the count because *length is set below from `size`; intoBuffer
            // would report only the bytes that fitted.
            intoBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), data, room, nullptr);
        }
        // Runs on success and on the 234 refusal, so a caller can learn the size and ask again
        // with enough room. After other refusals *length keeps the caller's value.
        if (length) *length = size;
    }
    return ok;
}

bool CAPIReaderBrokerCommunicatorImpl::QueryWideString(const String& text, uint32_t* word) {
    return wordReply(
        kBrokerQueryWideString,
        [&](BrokerWriter& w) {
            // Sent as wide characters with an explicit length. The other String arguments in the
            // requests here pass through ansiOf, which this one must not, since the wide form is
            // what is being asked about.
            w.wide(text.c_str(), static_cast<size_t>(text.length()));
        },
        word);
}

bool CAPIReaderBrokerCommunicatorImpl::GetBrokerExecutableFiles(std::vector<std::string>& files) {
    std::vector<std::string> read;
    const bool ok = request(
        kBrokerGetBrokerExecutableFiles, [](BrokerWriter&) {},
        [&](BrokerReader& r, bool result) { return !result || readTextList(r, read); });
    // The old list survives a failure, because the swap waits for a complete and successful reply.
    if (ok) files.swap(read);
    return ok;
}

bool CAPIReaderBrokerCommunicatorImpl::GetIssuerCert(const ByteBuffer& certificate, ByteBuffer& issuer) {
    ByteBuffer value;
    const bool ok = request(
        kBrokerGetIssuerCert, [&](BrokerWriter& w) { blobOf(w, certificate); },
        [&](BrokerReader& r, bool) { return r.blob(value); });
    if (ok) issuer = value;
    return ok;
}

// The id written here is the one that SetCertValidationProfile, ValidateCert and
// ReleaseCertValidation send back. It is 0 when no word was read.
bool CAPIReaderBrokerCommunicatorImpl::CreateCertValidation(uint32_t* validationId) {
    return wordReply(kBrokerCreateCertValidation, [](BrokerWriter&) {}, validationId);
}

bool CAPIReaderBrokerCommunicatorImpl::ReleaseCertValidation(uint32_t validationId) {
    // The reply carries a word that is of no use here, but it must be read: with plain() it would
    // be left over, and request() wants the payload used up. SetCertValidationProfile does the
    // same.
    return wordReply(kBrokerReleaseCertValidation, [&](BrokerWriter& w) { w.u32(validationId); }, nullptr);
}

bool CAPIReaderBrokerCommunicatorImpl::SetCertValidationProfile(uint32_t validationId) {
    return wordReply(kBrokerSetCertValidationProfile, [&](BrokerWriter& w) { w.u32(validationId); }, nullptr);
}

CertValidationStatus CAPIReaderBrokerCommunicatorImpl::ValidateCert(uint32_t validationId, const ByteBuffer& certificate,
                                                                    const DateTime& time) {
    CertValidationStatus status;
    // This is the answer for a failed request. It is kept apart from `reply`, which may be half
    // filled when reading stops early.
    status.setAllUnknown();
    CertValidationStatus reply;
    // Integer division drops the fraction: a time value 25000000 above the subtracted constant
    // gives 2. An earlier time gives a negative number, which u64 carries as its bit pattern.
    const int64_t seconds = (time.value() - 116444736000000000LL) / 10000000LL;
    const bool ok = request(
        kBrokerValidateCert,
        [&](BrokerWriter& w) {
            w.u32(validationId);
            blobOf(w, certificate);
            w.u64(seconds);
        },
        [&](BrokerReader& r, bool) {
            // The order of this list is the order on the wire: thirteen words, then the source
            // text and the online word. Regrouping the fields would put answers under the wrong
            // names without any read failing. The result flag is ignored, so the full record must
            // be there even when it is false.
            int32_t* fields[] = {&reply.signatureInvalid, &reply.expired,   &reply.currentlyExpired,
                                 &reply.notYetValid,      &reply.untrusted, &reply.revoked,
                                 &reply.selfSigned,       &reply.fipsAlgorithmRejected,
                                 &reply.fipsIssuerRejected, &reply.pathIncomplete, &reply.policyInvalid,
                                 &reply.validationCode,   &reply.revocationMode};
            for (int32_t* f : fields) {
                // Each word is read unsigned and then converted to signed, so 0xFFFFFFFF arrives
                // as -1.
                uint32_t v = 0;
                if (!r.u32(v)) return false;
                *f = static_cast<int32_t>(v);
            }
            std::string source;
            uint32_t online = 0;
            if (!r.text(source) || !r.u32(online)) return false;
            reply.revocationSource = String(source.c_str());
            // Any word other than 0 counts as true, not just 1.
            reply.onlineChecked = online != 0;
            return true;
        });
    // The caller gets either the complete record or the all-unknown status, never a mixture; the
    // cause of a failure has to be sought through GetLastBrokerError.
    return ok ? reply : status;
}

}  // namespace Korvath::Crypto
