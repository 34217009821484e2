/*
 * Turns result codes, status findings, exceptions and bytes into the plain strings that the flows
 * hand back or log. The catalog lookup is the base, and the status findings are appended to what
 * it gives.
 */
#include "project/xol/control/ceremony/FlowSupport.h"

#include "common/lib/util/Base64.h"
#include "common/lib/util/Catalog.h"
#include "common/lib/util/Exception.h"
#include "project/xol/control/settings/ResultCodes.h"

namespace Korvath::SigCtrl {

std::string ansiOf(const Meridane::Util::String& text) {
    // The length is passed along, so a zero byte inside the text does not cut it short.
    return text.empty() ? std::string() : std::string(text.ansi(), static_cast<size_t>(text.ansi_length()));
}

std::string base64Text(const Meridane::Util::ByteBuffer& bytes) { return Meridane::Util::base64_encode_ansi(bytes); }

std::string catalogText(int code) {
    if (const char* own = ownResultText(code)) return own;
    try {
        // A code for which this lookup throws gets the unknown-error text; that second lookup is
        // outside the try, so its failure reaches the caller.
        return ansiOf(Meridane::Util::catalog_text(70, code));
    } catch (const Meridane::Util::Exception&) {
        return ansiOf(Meridane::Util::catalog_text(70, kResultUnknownError));
    }
}

std::string withStatus(int code, const Meridane::Util::String& statusText) {
    std::string text = catalogText(code);
    if (!statusText.empty()) text += "\n" + ansiOf(statusText);
    return text;
}

std::string exceptionText(const Meridane::Util::Exception& e, const char* fallback) {
    const std::string text = e.what();
    return text.empty() ? fallback : text;
}

bool decodeStrictBase64(const std::string& text, Meridane::Util::ByteBuffer& out) {
    return Meridane::Util::base64_decode_strict(text, out);
}

}  // namespace Korvath::SigCtrl
