/*
 * Supplies the two signer certificates as DER and checks signed environment settings against one
 * of them. Built-in PEM text goes through pemToDer, while the CDUT signer comes from the held CDUT
 * if there is one. The certificate getters report failure as an empty buffer, so their callers
 * test for empty; only the settings reader returns codes.
 */
#include "project/xol/control/bridgestate/SignerCertificates.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/lib/util/Base64.h"
#include "common/lib/util/String.h"
#include "project/xol/control/bridgestate/CdutHolder.h"
#include "project/xol/control/nativebridgecrypto/CdutObj.h"
#include "project/xol/control/nativebridgecrypto/SignedSetting.h"
#include "project/xol/control/settings/CoreLog.h"
#include "material/BuiltinMaterial.h"

namespace Bridge {
namespace {

using Korvath::SigCtrl::coreLogLine;

Meridane::Util::ByteBuffer toBuffer(const std::vector<unsigned char>& bytes) {
    return Meridane::Util::ByteBuffer(bytes.data(), static_cast<int>(bytes.size()));
}

std::vector<unsigned char> decodeBase64(const std::string& text) {
    Meridane::Util::ByteBuffer decoded = Meridane::Util::base64_decode(Meridane::Util::String(text.c_str()));
    return std::vector<unsigned char>(decoded.data(), decoded.data() + decoded.size());
}

std::vector<unsigned char> builtinDer(std::string_view pem) {
    std::vector<unsigned char> der;
    pemToDer(std::string(pem).c_str(), der);
    return der;
}

}  // namespace

void pemToDer(const char* pem, std::vector<unsigned char>& der) {
    der.clear();
    const std::string text = pem ? pem : "";
    // The order of this list decides, not the position in the text: a certificate that follows a
    // private key is still the block returned.
    for (const char* type : {"CERTIFICATE", "RSA PRIVATE KEY", "ENCRYPTED PRIVATE KEY"}) {
        const std::string begin = std::string("-----BEGIN ") + type + "-----";
        size_t at = text.find(begin);
        if (at == std::string::npos) continue;
        at += begin.size();
        size_t end = text.find(std::string("-----END ") + type + "-----", at);
        std::string body = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // Only line breaks are dropped before decoding; other characters, such as spaces, reach
        // the decoder.
        std::string clean;
        for (char c : body)
            if (c != '\r' && c != '\n') clean += c;
        der = decodeBase64(clean);
        return;
    }
    coreLogLine(1, "Invalid data format. Expecting an X509 certificate or a private key in PEM format.\n");
}

Meridane::Util::ByteBuffer get_pe_sign_cert() {
    static std::mutex cacheMutex;
    static std::vector<unsigned char> cache;
    coreLogLine(16, "get_pe_sign_cert -->\n");
    std::vector<unsigned char> copy;
    {
        // The cache is filled and copied under the lock, so two first callers cannot write it at
        // once. The conversion below works on the copy and needs no lock.
        std::lock_guard lock(cacheMutex);
        if (cache.empty()) cache = builtinDer(Meridane::Material::codeSigningPem());
        copy = cache;
    }
    coreLogLine(16, "get_pe_sign_cert <--\n");
    return toBuffer(copy);
}

Meridane::Util::ByteBuffer get_cdut_sign_cert() {
    coreLogLine(16, "get_cdut_sign_cert -->\n");
    std::vector<unsigned char> der;
    // The local shared pointer keeps this CDUT alive through the reading, even if another thread
    // stores a new one meanwhile.
    if (auto cdut = currentCdut()) {
        std::vector<std::string> x5c;
        try {
            cdut->getX5c(x5c);
        } catch (const std::exception&) {
            x5c.clear();   // a held CDUT has passed this reading; treat a failure as no signer
        }
        // A held CDUT without a readable signer gives an empty result; the built-in certificate is
        // not used in its place.
        if (x5c.empty())
            coreLogLine(1, "Cannot retrieve the CDUT signer's certificate.\n");
        else
            der = decodeBase64(x5c.front());
    } else {
        coreLogLine(2, "No in-memory CDUT. Using the hardcoded CDUT signer's certificate.\n");
        der = builtinDer(Meridane::Material::cdutSignerPem());
        if (der.empty()) coreLogLine(1, "Cannot retrieve the CDUT signer's certificate.\n");
    }
    coreLogLine(16, "get_cdut_sign_cert <--\n");
    return toBuffer(der);
}

int decodeAndValidateSetting(const std::string& name, std::string& value) {
    // Cleared first, so the -2 and -1 returns leave no earlier text in value.
    value.clear();
    const char* text = std::getenv(name.c_str());
    if (!text) return -2;
    Meridane::Util::ByteBuffer certificate = get_pe_sign_cert();
    if (certificate.empty()) {
        coreLogLine(1, "Cannot get the code signing certificate.\n");
        return -1;
    }
    return nbcDecodeAndValidateSetting(
        text, std::vector<unsigned char>(certificate.data(), certificate.data() + certificate.size()), value);
}

}  // namespace Bridge
