/*
 * Decides whether a certificate was signed with the key of one chosen CA certificate, either in
 * this process or through the broker. Both paths start from makerCaDer, which takes the override
 * if one is set and the built-in PEM otherwise. They parse that certificate again on each call, so
 * a changed override counts from the next check on. Both return false for a bad signature alone
 * and throw for other failures.
 */
#include "common/lib/framework/cryptocapi/MakerCaCheck.h"

#include <string>
#include <vector>

#include "common/lib/framework/crypto/BrokerCommunicator.h"
#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/cryptocapi/CapiHandles.h"
#include "platform/crypt/Prov.h"
#include "platform/base/LastError.h"
#include "platform/crypt/CertVerify.h"
#include "platform/crypt/StringToBinary.h"
#include "material/BuiltinMaterial.h"

namespace Korvath::Crypto {

namespace {

Korvath::Util::ByteBuffer& overrideCa() {
    static Korvath::Util::ByteBuffer der;
    return der;
}

// Converts the PEM text in two calls: the first, without an output buffer, yields the byte count,
// and the second fills the buffer, which is then cut to the size reported. A failed conversion
// gives an empty vector, which makerCaDer passes on unchanged.
std::vector<uint8_t> builtInCaDer() {
    const std::string pem(Meridane::Material::caCertificatePem());
    platform::DWORD size = 0;
    if (!pc::CryptStringToBinaryA(pem.c_str(), static_cast<platform::DWORD>(pem.size()), pc::CRYPT_STRING_BASE64HEADER,
                                  nullptr, &size, nullptr, nullptr))
        return {};
    std::vector<uint8_t> der(size);
    if (!pc::CryptStringToBinaryA(pem.c_str(), static_cast<platform::DWORD>(pem.size()), pc::CRYPT_STRING_BASE64HEADER,
                                  der.data(), &size, nullptr, nullptr))
        return {};
    der.resize(size);
    return der;
}

std::vector<uint8_t> makerCaDer() {
    const Korvath::Util::ByteBuffer& chosen = overrideCa();
    if (chosen.is_empty()) return builtInCaDer();
    return std::vector<uint8_t>(chosen.data(), chosen.data() + chosen.size());
}

}  // namespace

void setMakerCaCertificate(const Korvath::Util::ByteBuffer& der) { overrideCa() = der; }

bool validateCertSignatureFromZyrkCA(const Korvath::Util::ByteBuffer& certificate) {
    static const char* const kFunction = "validateCertSignatureFromZyrkCA";
    const std::vector<uint8_t> caDer = makerCaDer();
    CertContext ca;
    ca.initCertCreateCertificateContext(pc::kDefaultEncoding, caDer.data(), static_cast<uint32_t>(caDer.size()));
    if (pc::CryptVerifyCertificateSignature(nullptr, pc::kDefaultEncoding, certificate.data(),
                                            static_cast<platform::DWORD>(certificate.size()),
                                            &ca.get()->info->subjectPublicKeyInfo))
        return true;
    // The last error is read before another platform call can replace it. Only NTE_BAD_SIGNATURE
    // is a verdict on the certificate.
    if (platform::GetLastError() == pc::NTE_BAD_SIGNATURE) return false;
    KORVATH_CAPI_FAIL("CryptVerifyCertificateSignature", kFunction);
}

}  // namespace Korvath::Crypto

namespace Korvath::Crypto {

bool CAPICertValidationImplWithBroker::ValidateCertSignature(const Korvath::Util::ByteBuffer& certificate) {
    static const char* const kFunction = "CAPICertValidationImplWithBroker::ValidateCertSignature";
    auto broker = getBrokerCommunicator();
    // The CA's public key as a CryptoAPI key blob.
    const std::vector<uint8_t> caDer = makerCaDer();
    CertContext ca;
    ca.initCertCreateCertificateContext(pc::kDefaultEncoding, caDer.data(), static_cast<uint32_t>(caDer.size()));
    CryptProv prov;
    prov.initVerifyContext(static_cast<int32_t>(pc::PROV_RSA_AES));
    // Declared after prov and so destroyed before it, because a key handle must not outlive its
    // provider.
    CryptKey key;
    key.initImportPubKeyInfo(prov.get(), pc::kDefaultEncoding, ca.get()->info->subjectPublicKeyInfo);
    platform::DWORD size = 0;
    if (!pc::CryptExportKey(key.get(), nullptr, pc::PUBLICKEYBLOB, 0, nullptr, &size))
        KORVATH_CAPI_FAIL("CryptExportKey", kFunction);
    // The broker takes the key as a flat blob, sized by the first export call and trimmed after
    // the second.
    Korvath::Util::ByteBuffer blob(static_cast<int>(size), 0);
    if (!pc::CryptExportKey(key.get(), nullptr, pc::PUBLICKEYBLOB, 0, blob.data(), &size))
        KORVATH_CAPI_FAIL("CryptExportKey", kFunction);
    blob.resize(static_cast<int>(size));
    if (broker->ValidateCertSignature(Korvath::Util::String(), 0, blob, pc::AT_SIGNATURE, pc::kDefaultEncoding,
                                      certificate))
        return true;
    // The check ran in the broker, so its error is asked for here, not this thread's last error.
    const uint32_t error = broker->GetLastBrokerError();
    if (error == pc::NTE_BAD_SIGNATURE) return false;
    throw CAPIInternalFunctionFailedException(u"CryptVerifyCertificateSignature", error, u"CAPI", Korvath::Util::String(kFunction),
                                              __LINE__, Korvath::Util::String(__FILE__));
}

}  // namespace Korvath::Crypto
