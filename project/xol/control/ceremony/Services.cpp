// The default operations: the certificate-store module for listing and signing, the certificate services
// for validation, chains and digests.
#include "project/xol/control/ceremony/Services.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <unistd.h>

#include "common/lib/util/Base64.h"
#include "project/xol/control/ceremony/FlowSupport.h"
#include "project/xol/control/certstore/NatModLib.h"
#include "project/xol/control/nativebridgecrypto/ChainValidation.h"
#include "project/xol/control/nativebridgecrypto/NbcFunctions.h"
#include "project/xol/control/settings/CoreLog.h"
#include "project/xol/control/settings/ResultCodes.h"

namespace Korvath::SigCtrl {
namespace {

struct CertListFree {
    void operator()(char** list) const { NatModLib::freeCertificateList(list); }
};
struct TextFree {
    void operator()(char* p) const { std::free(p); }
};

ByteBuffer decodeText(const char* text) { return Meridane::Util::base64_decode(String(text)); }

int listCertificates(std::vector<std::string>& certs) {
    certs.clear();
    int result = -1;
    std::unique_ptr<char*, CertListFree> list(NatModLib::getCertificateList(&result));
    if (!list) return result;
    for (char** p = list.get(); *p; ++p) certs.emplace_back(*p);
    return 0;
}

int signDigest(const ByteBuffer& der, const ByteBuffer& digest, ByteBuffer& signature) {
    int result = -1;
    const std::string cert = base64Text(der), hash = base64Text(digest);
    std::unique_ptr<char, TextFree> text(NatModLib::signHash(&result, cert.c_str(), hash.c_str()));
    if (!text) {
        coreLogLine(1, "Error signing the hash.\n");
        if (result == NatModLib::kSignCancelled) return kResultSigningCancelled;
        if (result == NatModLib::kSignKeyNotFound) return kResultSigningKeyNotFound;
        return kResultUnknownError;
    }
    if (!decodeStrictBase64(text.get(), signature) || signature.empty()) {
        coreLogLine(1, "Invalid base64 string returned from signHash.\n");
        return kResultSignatureNotReadable;
    }
    return 0;
}

int signData(const ByteBuffer& der, const ByteBuffer& data, ByteBuffer& signature) {
    ByteBuffer digest;
    if (nbcHash(data, digest) != 0) return -1;
    int result = -1;
    const std::string cert = base64Text(der), hash = base64Text(digest);
    std::unique_ptr<char, TextFree> text(NatModLib::signHash(&result, cert.c_str(), hash.c_str()));
    if (!text) return result;
    signature = decodeText(text.get());
    return 0;
}

int64_t secondsNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string executableFolder() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return std::string();
    const std::string full(path, static_cast<size_t>(n));
    const size_t slash = full.find_last_of('/');
    return slash == std::string::npos ? std::string() : full.substr(0, slash + 1);
}

CeremonyServices defaults() {
    CeremonyServices s;
    s.listCertificates = listCertificates;
    s.validateCertificate = nbcValidateCert;
    s.certificateChain = nbcGetCertificateChain;
    s.signData = signData;
    s.signDigest = signDigest;
    s.now = secondsNow;
    s.moduleFolder = executableFolder;
    return s;
}

}  // namespace

CeremonyServices& ceremonyServices() {
    static CeremonyServices services = defaults();
    return services;
}

void resetCeremonyServices() { ceremonyServices() = defaults(); }

}  // namespace Korvath::SigCtrl
