#include "project/xol/control/ceremony/LoadApprovals.h"

#include <cstring>
#include <functional>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <limits>
#include <memory>
#include <string>

#include "common/lib/util/Base64.h"
#include "project/xol/control/ceremony/FlowSupport.h"
#include "project/xol/control/ceremony/TokenVerification.h"
#include "project/xol/control/nativebridgecrypto/CertDetails.h"
#include "project/xol/control/settings/RegistrySettings.h"
#include "project/xol/control/settings/ResultCodes.h"

namespace Korvath::SigCtrl {

using Meridane::Util::ByteBuffer;
using Meridane::Util::String;

namespace {
// Widens the bytes at text into out while they are all ASCII; false at the first that is not.
bool widenAscii(const char* text, std::size_t n, char16_t* out) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; n - i >= 16; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        if (_mm_movemask_epi8(v) != 0) return false;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(v, zero));
    }
#endif
    for (; i < n; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) return false;
        out[i] = c;
    }
    return true;
}

// The String of code-page text up to its first zero byte. Plain ASCII (every approval text: Base64 and
// underscores) stands for the same code units in the code page, so it is widened sixteen bytes at a time
// instead of through a look-up per byte.
String ansiString(const char* text) {
    const std::size_t n = std::strlen(text);
    if (n == 0 || n > static_cast<std::size_t>(std::numeric_limits<int>::max() / 2)) return String(text);
    const std::unique_ptr<char16_t[]> wide(new char16_t[n]);   // every unit is written before it is read
    if (!widenAscii(text, n, wide.get())) return String(text);
    return String(wide.get(), static_cast<int>(n));
}
}  // namespace

bool forEachApprovalToken(std::string_view all, const std::function<bool(ByteBuffer)>& take) {
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find('_', start);
        if (end == std::string_view::npos) end = all.size();
        if (end > start && !take(Meridane::Util::base64_decode_ansi(all.substr(start, end - start)))) return false;
        start = end + 1;
    }
    return true;
}

void afterLoad(CControl& control, std::string& err, int& code, CertDetails& serverCert, std::vector<int>& subCodes) {
    // The String ends at the first zero byte; the split reads the same text without a wide round trip.
    const char* xmlText = control.parameters["ApprovalXML"].c_str();
    const String xml = ansiString(xmlText);
    const String name(control.parameters["ApprovalName"].c_str());
    if (xml.empty()) {
        code = kResultParametersMissing;
        err = catalogText(code);
        return;
    }
    // Each token is decoded when its turn comes and verified before the next: a text of a million pieces
    // ends at the first that does not verify instead of being held decoded all at once.
    std::vector<ByteBuffer> tokens;
    QivProtocol::TokenProtocolInfo protocol;
    // The load takes all of its tokens or none: one reading of the verification settings serves them all.
    const Bridge::RegistryReadScope settings;
    const bool verified = forEachApprovalToken(xmlText, [&](ByteBuffer token) {
        std::map<std::string, std::string> fields;
        ByteBuffer serverCertDer, sessionRecord;
        String statusText;
        const int rc = verify_signed_token(token, "signed-approval-token", sessionRecord, fields, serverCertDer,
                                           statusText, ByteBuffer(), subCodes, protocol);
        if (rc != 0) {
            if (!serverCertDer.empty()) nbcGetCertDetails(serverCertDer, serverCert);
            err = catalogText(rc);
            code = rc;
            return false;
        }
        tokens.push_back(std::move(token));
        return true;
    });
    if (!verified) return;
    control.approvalTokens = tokens;
    control.approvalXml = xml;
    control.approvalName = name;
    control.protocol = protocol;
}

}  // namespace Korvath::SigCtrl
