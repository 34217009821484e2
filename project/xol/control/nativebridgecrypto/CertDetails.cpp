/*
 * Turns a parsed X.509 certificate into the flat text record of the bridge API and remembers
 * recent results under the exact input bytes. nbcGetCertDetails drives it: a hit in the
 * mutex-guarded map fills the caller's record at once, while a miss parses the input, fills an
 * empty record through fillCertDetails and stores that record. Both ways end in applyDetails, so a
 * hit and a miss change the caller's record alike. RSA keys are also re-encoded by hand as PKCS#1,
 * through code that i2d_MYRSA shares.
 */
#include "project/xol/control/nativebridgecrypto/CertDetails.h"

#include <openssl/core_names.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <string>

#include "common/lib/util/Base64.h"
#include "common/lib/util/ByteBuffer.h"
#include "project/xol/control/nativebridgecrypto/CertUtil.h"
#include "project/xol/control/nativebridgecrypto/NbcLog.h"

namespace Nbc {
namespace {

// Without ASN1_STRFLGS_ESC_MSB, characters outside ASCII come out as plain UTF-8 bytes and not as
// backslash escapes. Names keep the certificate's own order, since no reversing flag is set.
constexpr unsigned long kNameFlags = XN_FLAG_SEP_CPLUS_SPC | ASN1_STRFLGS_ESC_2253 | ASN1_STRFLGS_ESC_CTRL |
                                     ASN1_STRFLGS_ESC_QUOTE | ASN1_STRFLGS_UTF8_CONVERT | ASN1_STRFLGS_DUMP_UNKNOWN |
                                     ASN1_STRFLGS_DUMP_DER;   // 0x2031B

// Empties a memory BIO in pieces of 63 bytes. 130 bytes arrive as 63, 63 and 4, and the short
// piece ends the loop; exactly 63 bytes need a second read, which returns nothing and ends it too.
std::string drain(BIO* bio) {
    std::string text;
    char piece[63];
    int n = 0;
    while ((n = BIO_read(bio, piece, sizeof piece)) > 0) {
        text.append(piece, static_cast<size_t>(n));
        if (n < static_cast<int>(sizeof piece)) break;
    }
    return text;
}

// Only a negative print result is a failure: a name without entries may print nothing and is still
// valid. Null and failure both give an empty text.
std::string nameText(const X509_NAME* name) {
    if (!name) return std::string();
    BioHolder bio(BIO_new(BIO_s_mem()));
    if (!bio || X509_NAME_print_ex(bio.get(), name, 0, kNameFlags) < 0) return std::string();
    return drain(bio.get());
}

// The text has the form "Jan  1 00:00:00 2030 GMT", cut to 63 characters if longer. A null time or
// a failed print gives an empty text.
std::string timeText(const ASN1_TIME* time) {
    BioHolder bio(BIO_new(BIO_s_mem()));
    if (!time || !bio || ASN1_TIME_print(bio.get(), time) != 1) return std::string();
    std::string text = drain(bio.get());
    if (text.size() > 63) text.resize(63);
    return text;
}

// Gives the whole DER INTEGER with tag, length and any leading zero byte that keeps the value
// positive: 65537 becomes 02 03 01 00 01. OpenSSL allocates the buffer because `der` starts null,
// so it has to be released with OPENSSL_free. Empty on failure.
Bytes integerDer(const BIGNUM* value) {
    Bytes out;
    ASN1_INTEGER* integer = BN_to_ASN1_INTEGER(value, nullptr);
    if (!integer) return out;
    unsigned char* der = nullptr;
    int n = i2d_ASN1_INTEGER(integer, &der);
    if (n > 0) out.assign(der, der + n);
    OPENSSL_free(der);
    ASN1_INTEGER_free(integer);
    return out;
}

// DER length octets: below 128 the value itself, otherwise 0x80 plus the digit count and then the
// digits, highest first. 266 is 0x10A and gives 82 01 0A.
void appendLength(Bytes& out, size_t length) {
    if (length < 0x80) {
        out.push_back(static_cast<unsigned char>(length));
        return;
    }
    Bytes digits;
    for (size_t l = length; l; l >>= 8) digits.insert(digits.begin(), static_cast<unsigned char>(l & 0xFF));
    out.push_back(static_cast<unsigned char>(0x80 | digits.size()));
    out.insert(out.end(), digits.begin(), digits.end());
}

// Table order decides text order, whatever the bit values: 0xA0 gives "Digital Signature, Key
// Encipherment". Bits outside the table are ignored.
std::string keyUsageText(uint32_t usage) {
    static const struct {
        uint32_t bit;
        const char* name;
    } names[] = {
        {0x80, "Digital Signature"}, {0x40, "Non Repudiation"}, {0x20, "Key Encipherment"},
        {0x10, "Data Encipherment"}, {0x8, "Key Agreement"},    {0x4, "Certificate Sign"},
        {0x2, "CRL Sign"},           {0x1, "Encipher Only"},    {0x8000, "Decipher Only"},
    };
    std::string text;
    for (const auto& n : names)
        if (usage & n.bit) text += std::string(n.name) + ", ";
    if (!text.empty()) text.resize(text.size() - 2);
    return text;
}

// The RSA public key as a PKCS#1 RSAPublicKey; empty when the key has no modulus or exponent.
Bytes rsaPublicKeyDer(const EVP_PKEY* key) {
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    int gotN = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n);
    NBC_LOG(kLogTrace, "[%s] OSSL_PKEY_PARAM_RSA_N: [%d] %p\n", "i2d_MYRSA", gotN, static_cast<void*>(n));
    int gotE = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e);
    NBC_LOG(kLogTrace, "[%s] OSSL_PKEY_PARAM_RSA_E: [%d] %p\n", "i2d_MYRSA", gotE, static_cast<void*>(e));
    // The getters allocate both numbers because the pointers start null. The holders take them
    // before the results are checked, so a number found without its partner is freed too.
    BignumHolder modulus(n), exponent(e);
    if (gotN != 1 || gotE != 1) return {};
    Bytes body = integerDer(modulus.get());
    Bytes exp = integerDer(exponent.get());
    if (body.empty() || exp.empty()) return {};
    body.insert(body.end(), exp.begin(), exp.end());
    // The SEQUENCE header carries the length of its content, so the two integers are joined first.
    // A 2048-bit modulus takes 261 bytes and exponent 65537 takes 5, which makes the header 30 82
    // 01 0A.
    Bytes der{0x30};
    appendLength(der, body.size());
    der.insert(der.end(), body.begin(), body.end());
    return der;
}

}  // namespace

// Follows the two-call habit of OpenSSL's i2d functions: ask for the size with a null `out`, then
// pass a buffer of at least that size, since no capacity is checked here. Unlike those functions
// it allocates nothing when `*out` is null and just returns the size.
int i2d_MYRSA(const EVP_PKEY* key, unsigned char** out) {
    if (!key) {
        NBC_LOG(kLogTrace, "[%s] Input parameter pkey was NULL.\n", "i2d_MYRSA");
        return 0;
    }
    const Bytes der = rsaPublicKeyDer(key);
    if (der.empty()) return 0;
    if (out && *out) {
        std::copy(der.begin(), der.end(), *out);
        *out += der.size();
    }
    return static_cast<int>(der.size());
}

int fillCertDetails(const X509Holder& holder, CertDetails& details) {
    X509* cert = holder.get();
    if (!cert) return -1;
    details.subject = nameText(X509_get_subject_name(cert));
    // The serial number becomes upper-case hex without separators. If a conversion fails the
    // member keeps its former value.
    if (BignumHolder serial{ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr)}) {
        char* hex = BN_bn2hex(serial.get());
        if (hex) details.serialNumber = hex;
        OPENSSL_free(hex);
    }
    details.issuer = nameText(X509_get_issuer_name(cert));

    Bytes rsaDer;
    if (EVP_PKEY* key = X509_get0_pubkey(cert)) {
        const char* type = nullptr;
        switch (EVP_PKEY_get_base_id(key)) {
            case EVP_PKEY_RSA: type = "RSA"; break;
            case EVP_PKEY_EC: type = "ECC"; break;
            case EVP_PKEY_DSA: type = "DSA"; break;
            default: break;
        }
        // Gives texts such as "RSA (2048)". A key of another type leaves publicKey as it was.
        if (type) details.publicKey = std::string(type) + " (" + std::to_string(EVP_PKEY_get_bits(key)) + ")";
        if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) rsaDer = rsaPublicKeyDer(key);
    }
    // Cleared first, so a certificate without an RSA key cannot keep the key of an earlier use of
    // the record.
    details.rsaPublicKey.clear();
    if (!rsaDer.empty()) {
        Meridane::Util::ByteBuffer bytes(rsaDer.data(), static_cast<int>(rsaDer.size()));
        details.rsaPublicKey = Meridane::Util::base64_encode(bytes).ansi();
    }

    // OpenSSL answers UINT32_MAX when the certificate has no key usage extension. Taken as bits,
    // that would list all nine usages, so it becomes an empty text.
    uint32_t usage = X509_get_key_usage(cert);
    details.keyUsage = usage == UINT32_MAX ? std::string() : keyUsageText(usage);
    // A certificate without the extended key usage extension also yields UINT32_MAX here, so it
    // counts as a TLS server certificate.
    details.isTlsServer = (X509_get_extended_key_usage(cert) & XKU_SSL_SERVER) != 0;

    // The thumbprint is SHA-1 over the complete DER encoding, 20 bytes shown as 40 upper-case hex
    // digits. It stays as given if encoding or digest fails.
    unsigned char* der = nullptr;
    int length = i2d_X509(cert, &der);
    Bytes encoded;
    if (length > 0) encoded.assign(der, der + length);
    OPENSSL_free(der);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    const EVP_MD* sha1 = EVP_get_digestbyname(OBJ_nid2sn(NID_sha1));
    if (!encoded.empty() && sha1 && EVP_Digest(encoded.data(), encoded.size(), digest, &digestLength, sha1, nullptr) == 1) {
        std::string hex = toLowerHex(Bytes(digest, digest + digestLength));
        std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        details.thumbprint = hex;
    }

    details.validTo = timeText(X509_get0_notAfter(cert));
    details.validFrom = timeText(X509_get0_notBefore(cert));
    return 0;
}

}  // namespace Nbc

namespace {

// Copies what fillCertDetails set into a fresh record: the three it may leave unset only when it set them.
void applyDetails(const CertDetails& from, CertDetails& to) {
    to.subject = from.subject;
    to.issuer = from.issuer;
    // Empty means fillCertDetails could not produce the value. The caller's own text then stays,
    // as if its record had been filled directly.
    if (!from.serialNumber.empty()) to.serialNumber = from.serialNumber;
    if (!from.publicKey.empty()) to.publicKey = from.publicKey;
    if (!from.thumbprint.empty()) to.thumbprint = from.thumbprint;
    to.rsaPublicKey = from.rsaPublicKey;
    to.keyUsage = from.keyUsage;
    to.isTlsServer = from.isTlsServer;
    to.validFrom = from.validFrom;
    to.validTo = from.validTo;
}

// What a certificate's bytes give never changes: the details of the last few certificates asked about are
// kept (a ceremony asks about its certificates more than once).
class KeptDetails {
public:
    bool find(const std::string& input, CertDetails& details) {
        std::lock_guard lock(mutex_);
        const auto it = byInput_.find(input);
        if (it == byInput_.end()) return false;
        // Copied while the lock is held: another thread's keep() may clear the map and destroy
        // this entry.
        applyDetails(it->second, details);
        return true;
    }
    void keep(std::string input, const CertDetails& details) {
        std::lock_guard lock(mutex_);
        // The entry that finds 16 others empties the map and starts it again alone. Losing entries
        // costs a new parse and nothing else.
        if (byInput_.size() >= kKept) byInput_.clear();
        // Two threads may miss on the same input and both store it; the later record replaces an
        // equal one.
        byInput_.insert_or_assign(std::move(input), details);
    }

private:
    static constexpr size_t kKept = 16;
    std::mutex mutex_;
    std::map<std::string, CertDetails> byInput_;
};

KeptDetails& keptDetails() {
    static KeptDetails kept;
    return kept;
}

}  // namespace

int nbcGetCertDetails(const Meridane::Util::ByteBuffer& certificate, CertDetails& details) {
    NbcTraceScope trace("nbcGetCertDetails");
    std::string input;
    if (certificate.size() > 0) input.assign(reinterpret_cast<const char*>(certificate.data()), static_cast<size_t>(certificate.size()));
    // Empty input skips the lookup, so that parseCertificate reports its own code for it.
    if (!input.empty() && keptDetails().find(input, details)) return 0;
    Nbc::Bytes bytes(input.begin(), input.end());
    X509* parsed = nullptr;
    int code = Nbc::parseCertificate(bytes, &parsed);
    // Takes the parsed reference before the code is checked, so each way out releases it.
    Nbc::X509Holder cert(parsed);
    if (code != 0) return code;
    // Filled separately from `details`, so that texts the caller already had there never enter the
    // kept records.
    CertDetails fresh;
    Nbc::fillCertDetails(cert, fresh);
    applyDetails(fresh, details);
    keptDetails().keep(std::move(input), fresh);
    return 0;
}
