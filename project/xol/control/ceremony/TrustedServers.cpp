/*
 * Decides whether a server certificate is among the trusted ones. check_server_trust has
 * get_trusted_certs build a list, from the whitelist of the current CDUT or else from the
 * registry, and looks up the certificate's issuer and serial number or its public key in it. An
 * entry joins the list only after verify_setting_signature has confirmed it with the CDUT signing
 * certificate, so without that certificate the list stays empty. The list is built anew for each
 * check, so changed settings take effect at the next one.
 */
#include "project/xol/control/ceremony/TrustedServers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/lib/util/Base64.h"
#include "common/lib/util/String.h"
#include "platform/base/Paths.h"
#include "project/xol/control/bridgestate/CdutHolder.h"
#include "project/xol/control/bridgestate/SignerCertificates.h"
#include "project/xol/control/nativebridgecrypto/CdutObj.h"
#include "project/xol/control/nativebridgecrypto/CertDetails.h"
#include "project/xol/control/nativebridgecrypto/NbcFunctions.h"
#include "project/xol/control/settings/CoreLog.h"
#include "project/xol/control/settings/RegistrySettings.h"

namespace Korvath::SigCtrl {

using Meridane::Util::ByteBuffer;

namespace {

// Logs a failed read and returns false, so that the caller can skip one incomplete record and go
// on with the next.
bool read_trusted_value(int hive, const std::string& key, const char* name, std::string& out) {
    std::string error;
    const auto hr = Bridge::readRegistrySetting(hive, key.c_str(), name, out, error);
    if (hr == 0) return true;
    Bridge::logRegistryFailure(hr, error);
    return false;
}

void refuse() {
    coreLogLine(1, "verify_signed_token exits with code UNTRUSTED_TOKEN_SIGNATURRE_CERTIFICATE.\n");
    coreLogLine(16, "verify_signed_token <--\n");
}

}  // namespace

// Each byte is followed by a zero byte before the check, so "AB" is verified as 41 00 42 00. For
// ASCII text this is UTF-16LE. A text in another form, or a missing signing certificate, gives
// false.
bool verify_setting_signature(const std::string& text, const std::string& signature) {
    const ByteBuffer cert = Bridge::get_cdut_sign_cert();
    if (cert.empty()) return false;
    std::string wide;
    wide.reserve(text.size() * 2);
    for (char c : text) {
        wide.push_back(c);
        wide.push_back('\0');
    }
    const ByteBuffer data(wide.data(), static_cast<int>(wide.size()));
    const ByteBuffer sig = Meridane::Util::base64_decode(Meridane::Util::String(signature.c_str()));
    bool valid = false;
    return nbcValidateSignature(sig, data, cert, valid) == 0 && valid;
}

void enumerate_trusted_certs(int hive, std::vector<TrustedServerEntry>& list) {
    coreLog(16, "enumerate_trusted_certs (Settings Store = %s) -->\n", hive == 1 ? "SYSTEM_SETTINGS" : "USER_SETTINGS");
    // The list may already hold entries; the starting size lets the final log line count only what
    // this hive added.
    const size_t before = list.size();
    std::vector<std::string> names;
    std::string error;
    if (Bridge::enumerateTrustedServerKeys(hive, names, error) != 0)
        coreLog(16, "Cannot enumerate configurtion setting subkeys. %s\n", error.c_str());
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string key = std::string(Bridge::kTrustedServersSubkey) + "\\" + names[i];
        std::string type, signature;
        if (!read_trusted_value(hive, key, "Type", type) || !read_trusted_value(hive, key, "Signature", signature))
            continue;
        // A record of a type other than "ISN" or "PUBK" is passed over without a log line.
        if (type == "ISN") {
            std::string issuer, serial;
            if (!read_trusted_value(hive, key, "Issuer", issuer) || !read_trusted_value(hive, key, "SerialNumber", serial))
                continue;
            coreLog(16, "Trusted certificate (%d): Type = Issuer/SN; Value = %s.\n", static_cast<int>(i), serial.c_str());
            // The signed text is the issuer followed directly by the serial number, with no
            // separator. Changing the order or adding a character would invalidate every stored
            // signature of this type.
            if (verify_setting_signature(issuer + serial, signature))
                list.push_back({issuer, serial, std::string()});
            else
                coreLog(16, "The signature of the configuration record for trusted certificate (%d)is invalid.\n",
                        static_cast<int>(i));
        } else if (type == "PUBK") {
            std::string key64;
            if (!read_trusted_value(hive, key, "Public", key64)) continue;
            coreLog(16, "Trusted certificate (%d): Type = PublicKey; Value = %s.\n", static_cast<int>(i), key64.c_str());
            if (verify_setting_signature(key64, signature))
                list.push_back({std::string(), std::string(), key64});
            else
                coreLog(16, "The signature of the configuration record for trusted certificate (%d)is invalid.\n",
                        static_cast<int>(i));
        }
    }
    coreLog(16, "Found %d trusted certificates.\n", static_cast<int>(list.size() - before));
    coreLogLine(16, "enumerate_trusted_certs <--\n");
}

// Replaces the contents of the list. With a CDUT the registry is not consulted at all, even when
// the whitelist yields nothing.
void get_trusted_certs(std::vector<TrustedServerEntry>& list) {
    list.clear();
    const auto cdut = Bridge::currentCdut();
    if (!cdut) {
        enumerate_trusted_certs(1, list);
        // The test is on accepted entries: machine records that were incomplete or failed their
        // signature count as none.
        if (list.empty()) enumerate_trusted_certs(0, list);
        return;
    }
    std::vector<TrustedCertRecord> whitelist;
    try {
        cdut->getWhitelist(whitelist);
    } catch (const std::exception& e) {
        // A whitelist that cannot be read trusts no server: the signer is refused (17) and a newer CDUT sought.
        coreLog(1, "The whitelist of the CDUT cannot be read: %s\n", e.what());
        return;
    }
    for (const auto& record : whitelist) {
        // Only the fields the record's signature covers take part in the match.
        if (record.type == "ISN") {
            if (verify_setting_signature(record.issuer + record.serialNumber, record.signature))
                list.push_back({record.issuer, record.serialNumber, std::string()});
        } else if (verify_setting_signature(record.publicKey, record.signature)) {
            list.push_back({std::string(), std::string(), record.publicKey});
        }
    }
}

// Empty fields of an entry never match. A certificate whose details could not be read arrives with
// three empty strings and therefore finds nothing. An entry with issuer "CN=A" and serial "01"
// needs both to be equal; the same issuer with serial "02" does not match.
int find_trusted_entry(const std::vector<TrustedServerEntry>& list, const std::string& issuer,
                       const std::string& serialNumber, const std::string& publicKey) {
    for (size_t i = 0; i < list.size(); ++i) {
        const auto& e = list[i];
        if ((!e.issuer.empty() && e.issuer == issuer && !e.serialNumber.empty() && e.serialNumber == serialNumber) ||
            (!e.publicKey.empty() && e.publicKey == publicKey))
            return static_cast<int>(i);
    }
    return -1;
}

bool check_server_trust(const ByteBuffer& cert) {
    std::string authenticate, error;
    // Only a successful read of exactly "0" skips the trust list; an absent or unreadable setting
    // leaves the check on.
    if (Bridge::readRegistrySetting(1, Bridge::kAuthenticationSubkey, "AuthenticateServer", authenticate, error) == 0 &&
        authenticate == "0")
        return true;
    coreLogLine(16, "Enumerating trusted certs...\n");
    // Without the signing certificate no entry could be verified, so the search ends before any
    // list is read. The refused certificate is not saved in this case.
    if (Bridge::get_cdut_sign_cert().empty()) {
        coreLogLine(1, "verify_signed_token exits with code UNTRUSTED_TOKEN_SIGNATURE_CERTIFICATE.\n");
        coreLogLine(16, "verify_signed_token <--\n");
        return false;
    }
    std::vector<TrustedServerEntry> list;
    get_trusted_certs(list);
    if (list.empty()) {
        save_client_certificate(cert);
        coreLogLine(1, "verify_signed_token exits with code UNTRUSTED_TOKEN_SIGNATURE_CERTIFICATE.\n");
        coreLogLine(16, "verify_signed_token <--\n");
        return false;
    }
    coreLog(16, "Found %d trusted certs.\n", static_cast<int>(list.size()));
    coreLogLine(16, "Searching for the server cert in the trusted certs list...\n");
    CertDetails details;
    std::string issuer, serial, key;
    if (nbcGetCertDetails(cert, details) == 0) {
        issuer = details.issuer;
        // find_trusted_entry compares strings exactly, so the issuer has to be in its normalized
        // form before the search.
        Bridge::normalizeIssuerName(issuer);
        serial = details.serialNumber;
        key = details.rsaPublicKey;
    }
    // When the details could not be read, all three strings are still empty and the certificate is
    // refused here.
    if (find_trusted_entry(list, issuer, serial, key) < 0) {
        save_client_certificate(cert);
        refuse();
        return false;
    }
    coreLogLine(16, "The server cert is listed in the trusted certs list.\n");
    return true;
}

// Best effort: a failure is not reported and does not change the verdict. The file is overwritten
// each time, so it holds the latest refused certificate. The mode given to open applies only to a
// new file, hence the fchmod for one that already exists.
void save_client_certificate(const ByteBuffer& cert) {
    const auto dir = platform::userTempDir();
    if (!dir) return;
    const std::string path = *dir + "/Xol_client.crt";
    // Never through a link someone else put there; readable by this user only.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ::fchmod(fd, 0600);
    const uint8_t* p = cert.data();
    size_t left = cert.empty() ? 0 : static_cast<size_t>(cert.size());
    // write may take fewer bytes than asked, so the loop goes on from where it stopped. An error
    // ends it and leaves a shortened file.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
    }
    ::close(fd);
}

}  // namespace Korvath::SigCtrl
