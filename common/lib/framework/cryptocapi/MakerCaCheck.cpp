#include "common/lib/framework/cryptocapi/MakerCaCheck.h"

#include <string>
#include <vector>

#include "common/lib/framework/cryptocapi/CapiHandles.h"
#include "platform/base/LastError.h"
#include "platform/crypt/CertVerify.h"
#include "platform/crypt/StringToBinary.h"
#include "server/material/BuiltinMaterial.h"

namespace Korvath::Crypto {

namespace {

Korvath::Util::ByteBuffer& overrideCa() {
    static Korvath::Util::ByteBuffer der;
    return der;
}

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

}  // namespace

void setMakerCaCertificate(const Korvath::Util::ByteBuffer& der) { overrideCa() = der; }

bool validateCertSignatureFromZyrkCA(const Korvath::Util::ByteBuffer& certificate) {
    static const char* const kFunction = "validateCertSignatureFromZyrkCA";
    std::vector<uint8_t> caDer;
    const Korvath::Util::ByteBuffer& chosen = overrideCa();
    if (chosen.is_empty())
        caDer = builtInCaDer();
    else
        caDer.assign(chosen.data(), chosen.data() + chosen.size());
    CertContext ca;
    ca.initCertCreateCertificateContext(pc::kDefaultEncoding, caDer.data(), static_cast<uint32_t>(caDer.size()));
    if (pc::CryptVerifyCertificateSignature(nullptr, pc::kDefaultEncoding, certificate.data(),
                                            static_cast<platform::DWORD>(certificate.size()),
                                            &ca.get()->info->subjectPublicKeyInfo))
        return true;
    if (platform::GetLastError() == pc::NTE_BAD_SIGNATURE) return false;
    KORVATH_CAPI_FAIL("CryptVerifyCertificateSignature", kFunction);
}

}  // namespace Korvath::Crypto
