/*
 * Obtains a certificate and key from a library loaded at run time, and switches the control's
 * signing record to them or away from them. Loading fills a separate holder with a certificate
 * that passed validation; adopting then moves it into the record, and dropping empties the record
 * again. A load that fails leaves the record's certificate and key as they were, although the
 * library handle and the signing entry may already be set. Failures come back as a result code, in
 * most cases with a text for the page and for some also a dialog.
 */
#include "project/xol/control/ceremony/PemFiles.h"

#include "platform/base/CodePage.h"
#include "platform/base/Module.h"

#include "common/lib/util/Base64.h"
#include "common/lib/util/Catalog.h"
#include "common/lib/util/Exception.h"
#include "platform/ui/ErrorDialog.h"
#include "project/xol/control/ceremony/FlowSupport.h"
#include "project/xol/control/ceremony/Services.h"
#include "project/xol/control/nativebridgecrypto/CertStatus.h"
#include "project/xol/control/settings/CeremonyUtilities.h"
#include "project/xol/control/settings/CoreLog.h"
#include "project/xol/control/settings/RegistrySettings.h"
#include "project/xol/control/settings/ResultCodes.h"

namespace Korvath::SigCtrl {

using Meridane::Util::ByteBuffer;
using Meridane::Util::String;

namespace {
// Hands back the code it was given, so a caller can report a failure and leave in one return
// statement.
int fail(int code, const std::string& text, std::string& err) {
    err = text;
    coreLog(1, "%s\n", err.c_str());
    platform::ui::showErrorDialog("15", err);
    return code;
}

std::string readPemSetting(const char* name) {
    std::string value, error;
    const auto hr = Bridge::readRegistrySettingInOrder({0, 1}, Bridge::kPemFilesSigningSubkey, name, value, error);
    if (hr != 0) {
        // An unreadable setting is logged but does not stop the load: the library is then asked
        // with an empty text.
        value.clear();
        Bridge::logRegistryFailure(hr, error);
    }
    return value;
}
}  // namespace

namespace {
// The catalog's formats take wide texts for %s.
std::u16string wide(const std::string& text) { return platform::utf8ToWide(text).value_or(u"?"); }
// A text for the page and the log: a path the ANSI code page cannot hold still gives its message.
std::string ansiText(const String& text) { return platform::wideToAnsiLossy(text.view()); }
}  // namespace

// The name is appended directly, so the folder must already end with its separator.
std::string pfsLibraryPath() { return ceremonyServices().moduleFolder() + kPfsLibraryName; }

// Emptying the certificate also matters later: the next adoption sees a difference even for the
// same certificate and clears the session records and data hashes.
void dropPemFilesCertificate(CControl& control) {
    auto& record = control.signingCertificate;
    record.wipeKey();
    record.certificate = ByteBuffer();
    record.pemFilesSigning = false;
}

void adoptPemFilesCertificate(CControl& control, PemFilesCertificate& certificate) {
    auto& record = control.signingCertificate;
    // Records built for another certificate are of no use now.
    if (!(record.certificate == certificate.der)) {
        // The comparison has to come before the record's certificate is replaced below. Adopting
        // the same certificate again keeps these records.
        control.sessionRecords.clear();
        control.dataHashes.clear();
        control.recordsCertificate = ByteBuffer();
    }
    // The old key is wiped first, because the move below would release its buffer without
    // overwriting it.
    record.wipeKey();
    record.certificate = certificate.der;
    record.pfsKey = std::move(certificate.key);
    certificate.key.clear();
    record.pemFilesSigning = true;
}

// The certificate reaches the record only through adoptPemFilesCertificate; until then the key
// belongs to the caller's holder, whose destructor wipes it on whatever path is taken.
int loadPemFilesCertificate(CControl& control, PemFilesCertificate& out, std::string& err,
                            std::vector<int>& subCodes) {
    const std::string path = pfsLibraryPath();
    const std::u16string widePath = wide(path);
    const std::u16string getName = wide(kPfsGetCertificateEx), signName = wide(kPfsSign);
    try {
        auto& record = control.signingCertificate;
        // Only an absolute path: never a library found through a search path. The handle stays loaded for
        // the life of the process, so the bound entries never dangle.
        if (!record.pfsLibrary) record.pfsLibrary = platform::loadLibrary(path).release();
        // A failed load leaves the handle null, so the next call tries again.
        if (!record.pfsLibrary)
            return fail(kResultCannotLoadLibrary, ansiText(Meridane::Util::catalog_format(70, kResultCannotLoadLibrary, widePath.c_str())),
                        err);
        // Both entries are looked up on each call, also when the handle was kept. The cast checks
        // nothing: the declared types must match the library exactly.
        auto getCertificate = reinterpret_cast<PfsGetCertificateExFn>(platform::librarySymbol(record.pfsLibrary, kPfsGetCertificateEx));
        if (!getCertificate)
            return fail(kResultLibraryEntryMissing,
                        ansiText(Meridane::Util::catalog_format(70, kResultLibraryEntryMissing, getName.c_str(), widePath.c_str())),
                        err);
        auto sign = reinterpret_cast<PfsSignFn>(platform::librarySymbol(record.pfsLibrary, kPfsSign));
        if (!sign)
            return fail(kResultLibraryEntryMissing,
                        ansiText(Meridane::Util::catalog_format(70, kResultLibraryEntryMissing, signName.c_str(), widePath.c_str())), err);
        record.pfsSign = sign;

        // Both settings are passed by reference and the library may change them; what they hold
        // after the call is written back below.
        std::string certificateSetting = readPemSetting("DefaultCertificate");
        std::string keySetting = readPemSetting("DefaultKey");
        std::vector<unsigned char> certificate;
        std::vector<unsigned char>& key = out.key;
        // The holder may still carry a key from an earlier call.
        wipeBytes(key);
        const int rc = getCertificate(0, certificateSetting, keySetting, certificate, key);
        // Having nothing to offer is a normal outcome, so it returns without text, log line or
        // dialog.
        if (rc == kResultNoPemCertificate) return kResultNoPemCertificate;
        if (rc != 0) {
            // The dialog and the first log line show the library's own code; err is then rewritten
            // to carry the result code that the caller receives.
            fail(kResultPfsError, ansiText(Meridane::Util::catalog_format(70, kResultPfsError, rc)), err);
            err = ansiText(Meridane::Util::catalog_format(70, kResultPfsError, kResultPfsError));
            coreLog(1, "%s\n", err.c_str());
            return kResultPfsError;
        }
        // A setting that cannot be written is logged and the load continues. This happens before
        // validation, so the choice is kept even if the certificate is refused.
        std::string error;
        if (const auto hr = Bridge::writePemFilesSetting("DefaultCertificate", certificateSetting.c_str(), error))
            coreLog(1, "%s\n", error.c_str());
        if (const auto hr = Bridge::writePemFilesSetting("DefaultKey", keySetting.c_str(), error))
            coreLog(1, "%s\n", error.c_str());

        const ByteBuffer der(certificate.data(), static_cast<int>(certificate.size()));
        Meridane::Crypto::CertStatus status;
        // A nonzero return means that the validation could not run; its findings are in the
        // status, checked separately below.
        if (freshValidation(der, status) != 0) {
            wipeBytes(key);
            coreLogLine(1, "Error validating certificate.\n");
            err = catalogText(kResultInvalidCertificate);
            return kResultInvalidCertificate;
        }
        // The same rule as a certificate from the store: any finding, or any unknown, refuses it.
        if (status.getOverallStatus(kIgnoreSelfSigned) != 0) {
            // The refused certificate's key is wiped at once instead of waiting for the holder to
            // go.
            wipeBytes(key);
            String statusText;
            describe_cert_status(subCodes, status, statusText);
            err = withStatus(kResultInvalidCertificate, statusText);
            return kResultInvalidCertificate;
        }
        out.der = der;
        return 0;
    } catch (const Meridane::Util::CatalogEntryNotFound&) {
        // The text is fixed because the catalog that would supply it is what failed.
        return fail(-1, "Cannot find resource. Corrupted installation.", err);
    }
}

}  // namespace Korvath::SigCtrl
