/*
 * Looks up the catalog text for a result code and, where that text has a placeholder, fills in the
 * catalog's own word for a certificate.
 */
#include "server/core/ResultCodeText.h"

#include "common/lib/util/Catalog.h"
#include "common/lib/util/Exception.h"

namespace Server {
namespace {
constexpr int kCategory = 70;
constexpr int kCertificateWord = 3;  // "a certificate", what a text about the signing device names

std::string ansi(const Meridane::Util::String& text) {
    return text.empty() ? std::string() : std::string(text.ansi(), static_cast<size_t>(text.ansi_length()));
}
}  // namespace

std::string resultCodeText(int code) {
    try {
        const Meridane::Util::String text = Meridane::Util::catalog_text(kCategory, code);
        // A text without "%s" is returned as it stands; only the others need the second lookup and
        // the formatting.
        if (ansi(text).find("%s") == std::string::npos) return ansi(text);
        const Meridane::Util::String device = Meridane::Util::catalog_text(kCategory, kCertificateWord);
        return ansi(Meridane::Util::catalog_format(kCategory, code, device.c_str()));
    } catch (const Meridane::Util::Exception&) {
        // A failed lookup of the certificate word also ends here.
        return std::string();
    }
}

}  // namespace Server
