// The default operations: the certificate-store module for listing and signing, the platform's chain
// engine (with CRL revocation) for validation and chains, OpenSSL for digests.
#include "project/xol/control/ceremony/Services.h"

#include <openssl/x509.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <unistd.h>

#include "common/lib/util/Base64.h"
#include "platform/crypt/Cert.h"
#include "platform/crypt/Chain.h"
#include "project/xol/control/certstore/NatModLib.h"
#include "project/xol/control/nativebridgecrypto/CertStatus.h"
#include "project/xol/control/nativebridgecrypto/NbcFunctions.h"

namespace Korvath::SigCtrl {
namespace {

namespace pc = platform::crypt;

struct CertListFree {
    void operator()(char** list) const { NatModLib::freeCertificateList(list); }
};
struct TextFree {
    void operator()(char* p) const { std::free(p); }
};
struct CertContextFree {
    void operator()(const pc::CERT_CONTEXT* c) const { pc::CertFreeCertificateContext(c); }
};
struct ChainFree {
    void operator()(const pc::CERT_CHAIN_CONTEXT* c) const { pc::CertFreeCertificateChain(c); }
};
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};

std::string base64Text(const ByteBuffer& bytes) {
    const String text = Meridane::Util::base64_encode(bytes);
    return std::string(text.ansi(), static_cast<size_t>(text.ansi_length()));
}

ByteBuffer decodeText(const char* text) { return Meridane::Util::base64_decode(String(text)); }

int listCertificates(std::vector<std::string>& certs) {
    certs.clear();
    int result = -1;
    std::unique_ptr<char*, CertListFree> list(NatModLib::getCertificateList(&result));
    if (!list) return result;
    for (char** p = list.get(); *p; ++p) certs.emplace_back(*p);
    return 0;
}

using ChainPtr = std::unique_ptr<const pc::CERT_CHAIN_CONTEXT, ChainFree>;

ChainPtr buildChain(const ByteBuffer& der, platform::DWORD flags) {
    std::unique_ptr<const pc::CERT_CONTEXT, CertContextFree> context(
        pc::CertCreateCertificateContext(pc::kDefaultEncoding, der.data(), static_cast<platform::DWORD>(der.size())));
    if (!context) return nullptr;
    pc::CERT_CHAIN_PARA para;
    pc::PCCERT_CHAIN_CONTEXT raw = nullptr;
    if (!pc::CertGetCertificateChain(nullptr, context.get(), nullptr, nullptr, &para, flags, nullptr, &raw))
        return nullptr;
    ChainPtr chain(raw);
    if (!chain || chain->chains.empty() || chain->chains.back().elements.empty()) return nullptr;
    return chain;
}

// The chain engine's findings as validation flags: times from the certificate itself, the rest from the
// chain's trust status.
int validateCertificate(const ByteBuffer& der, Meridane::Crypto::CertStatus& status) {
    const unsigned char* p = der.data();
    std::unique_ptr<X509, X509Free> x509(der.empty() ? nullptr : d2i_X509(nullptr, &p, der.size()));
    if (!x509) return 20;
    ChainPtr chain = buildChain(der, pc::CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT);
    if (!chain) return -1;
    uint32_t flags = 0;
    const platform::DWORD errors = chain->TrustStatus.dwErrorStatus;
    const auto& elements = chain->chains.back().elements;
    if (X509_cmp_current_time(X509_get0_notAfter(x509.get())) < 0) flags |= Nbc::kFlagExpired;
    if (X509_cmp_current_time(X509_get0_notBefore(x509.get())) > 0) flags |= Nbc::kFlagNotYetValid;
    if (errors & pc::CERT_TRUST_IS_NOT_SIGNATURE_VALID) flags |= Nbc::kFlagSignatureInvalid;
    if (errors & pc::CERT_TRUST_IS_UNTRUSTED_ROOT) flags |= Nbc::kFlagUntrusted;
    if (errors & (pc::CERT_TRUST_IS_PARTIAL_CHAIN | pc::CERT_TRUST_IS_CYCLIC | pc::CERT_TRUST_INVALID_BASIC_CONSTRAINTS))
        flags |= Nbc::kFlagPathIncomplete;
    // Revocation of every element but a self-signed top: a root is not checked for revocation.
    for (size_t i = 0; i < elements.size(); ++i) {
        const auto& status = elements[i].TrustStatus;
        if (i + 1 == elements.size() && (status.dwInfoStatus & pc::CERT_TRUST_IS_SELF_SIGNED)) break;
        if (status.dwErrorStatus & pc::CERT_TRUST_IS_REVOKED) flags |= Nbc::kFlagRevoked;
        if (status.dwErrorStatus & (pc::CERT_TRUST_REVOCATION_STATUS_UNKNOWN | pc::CERT_TRUST_IS_OFFLINE_REVOCATION))
            flags |= Nbc::kFlagRevocationUnknown;
    }
    if (elements.size() == 1 && (elements[0].TrustStatus.dwInfoStatus & pc::CERT_TRUST_IS_SELF_SIGNED))
        flags |= Nbc::kFlagSelfIssued;
    status.setFromFlags(flags);
    return 0;
}

int certificateChain(const ByteBuffer& der, std::vector<String>& intermediates, std::vector<String>& roots,
                     std::vector<String>&, std::vector<String>&) {
    ChainPtr chain = buildChain(der, 0);
    if (!chain) return -1;
    const auto& elements = chain->chains.back().elements;
    for (size_t i = 1; i < elements.size(); ++i) {
        const ByteBuffer bytes(elements[i].pCertContext->encoded, static_cast<int>(elements[i].pCertContext->encodedSize));
        const bool root = i + 1 == elements.size() &&
                          (elements[i].TrustStatus.dwInfoStatus & pc::CERT_TRUST_IS_SELF_SIGNED);
        (root ? roots : intermediates).push_back(Meridane::Util::base64_encode(bytes));
    }
    return 0;
}

ByteBuffer signDigest(const ByteBuffer& der, const ByteBuffer& digest) {
    int result = -1;
    const std::string cert = base64Text(der), hash = base64Text(digest);
    std::unique_ptr<char, TextFree> text(NatModLib::signHash(&result, cert.c_str(), hash.c_str()));
    if (!text) return ByteBuffer();
    return decodeText(text.get());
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
    s.validateCertificate = validateCertificate;
    s.certificateChain = certificateChain;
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
