/*
 * Fills the list of certificates the page may choose from. Candidates come from one source per
 * call, the PEM files or the user's store, and the mode is kept in the control because building
 * the hash requests later depends on it. Each candidate's details are then read and its public key
 * text is held against the filter from the registry. A PEM-files certificate is adopted into the
 * control when it passes, and dropped when loading it fails or the store is in use.
 */
#include "project/xol/control/ceremony/CertificateList.h"

#include "common/lib/util/ByteBuffer.h"
#include "common/lib/util/Catalog.h"
#include "project/xol/control/ceremony/FlowSupport.h"
#include "project/xol/control/ceremony/PemFiles.h"
#include "project/xol/control/ceremony/Services.h"
#include "project/xol/control/nativebridgecrypto/CertDetails.h"
#include "project/xol/control/settings/CeremonyUtilities.h"
#include "project/xol/control/settings/CoreLog.h"
#include "project/xol/control/settings/RegistrySettings.h"
#include "project/xol/control/settings/ResultCodes.h"

namespace Korvath::SigCtrl {

using Meridane::Util::ByteBuffer;

std::string abbreviateForLog(const std::string& text) {
    return text.size() <= 50 ? text : text.substr(0, 47) + "...";
}

// Every module failure gets the same general code; the module's own number survives only in
// subCodes, which is appended to and not cleared.
void natModLibError(int result, std::string& err, int& code, std::vector<int>& subCodes) {
    err = ansiOf(Meridane::Util::catalog_format(70, kResultNativeModuleError,
                                                result == 0 ? u"Success." : u"NatModLib error."));
    coreLog(1, "%s\n", err.c_str());
    code = kResultNativeModuleError;
    subCodes.push_back(result);
}

// Returns 0 or the failure of the source. A failure does not end the listing: the filter still
// runs over whatever the list holds, which is nothing after a failed PEM load. Entries are added
// to certs without clearing it first.
int getCertificateList(CControl& control, std::vector<std::string>& certs, std::string& err,
                       std::vector<int>& subCodes) {
    int result = 0;
    std::vector<std::string> list;
    PemFilesCertificate pem;
    const bool pemFiles = is_pem_files_signing_enabled();
    // The listing decides what the page may choose from: the mode is recorded with it.
    control.pemFilesListed = pemFiles;
    if (pemFiles) {
        result = loadPemFilesCertificate(control, pem, err, subCodes);
        if (result == 0)
            list.push_back(base64Text(pem.der));
        else
            // A certificate the library no longer offers, or that is refused now, never signs.
            dropPemFilesCertificate(control);
    } else {
        // The store is on offer now: a PEM-files certificate adopted before is not.
        if (control.signingCertificate.pemFilesSigning) dropPemFilesCertificate(control);
        const int r = ceremonyServices().listCertificates(list);
        if (r != 0) natModLibError(r, err, result, subCodes);
    }
    std::string filter = "RSA", error;
    const auto hr =
        Bridge::readRegistrySettingInOrder({1, 0}, Bridge::kCertificateSubkey, "PublicKeyFilterIn", filter, error);
    // A failed read is only logged; the listing goes on with the text the filter then holds.
    if (hr != 0) Bridge::logRegistryFailure(hr, error);
    std::vector<std::string> tokens;
    // Splits at commas and drops empty pieces: "RSA,,EC" gives "RSA" and "EC". An empty filter
    // gives no tokens, so no certificate passes. Spaces are not trimmed.
    for (size_t start = 0; start <= filter.size();) {
        size_t end = filter.find(',', start);
        if (end == std::string::npos) end = filter.size();
        if (end > start) tokens.push_back(filter.substr(start, end - start));
        start = end + 1;
    }
    for (const auto& c : list) {
        const std::string shortText = abbreviateForLog(c);
        CertDetails details;
        const int r = cachedCertDetails(c, details);
        if (r != 0) {
            coreLog(16, "[%s] nbcGetCertDetails() returned [%d] for certificate [%s].\n", "nbridgeGetCertificateList",
                    r, shortText.c_str());
            // A certificate whose details cannot be read is left out, without changing the result.
            continue;
        }
        bool in = false;
        // A token matches as a case-sensitive prefix: "RSA" lets a key text "RSA2048" through, but
        // not "rsa2048".
        for (const auto& t : tokens)
            if (details.publicKey.compare(0, t.size(), t) == 0) {
                in = true;
                break;
            }
        if (in) {
            certs.push_back(c);
            // The PEM-files key is adopted only for a certificate the page is offered.
            if (pemFiles) adoptPemFilesCertificate(control, pem);
            coreLog(8, "[%s] Certificate filtered IN: [%s]\n", "nbridgeGetCertificateList", shortText.c_str());
        } else {
            coreLog(8, "[%s] Certificate filtered OUT: [%s]\n", "nbridgeGetCertificateList", shortText.c_str());
        }
    }
    return result;
}

}  // namespace Korvath::SigCtrl
