#include "project/xol/control/ceremony/FlowSupport.h"

#include <openssl/evp.h>


#include "common/lib/util/Base64.h"
#include "common/lib/util/Catalog.h"
#include "common/lib/util/Exception.h"
#include "project/xol/control/settings/ResultCodes.h"

namespace Korvath::SigCtrl {

std::string ansiOf(const Meridane::Util::String& text) {
    return text.empty() ? std::string() : std::string(text.ansi(), static_cast<size_t>(text.ansi_length()));
}

std::string base64Text(const Meridane::Util::ByteBuffer& bytes) { return Meridane::Util::base64_encode_ansi(bytes); }

std::string catalogText(int code) {
    if (const char* own = ownResultText(code)) return own;
    try {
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

namespace {
// The alphabet by table: the C library's classification goes through the locale for every character.
bool isBase64Letter(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}
}  // namespace

bool decodeStrictBase64(const std::string& text, Meridane::Util::ByteBuffer& out) {
    out = Meridane::Util::ByteBuffer();
    if (text.empty() || text.size() % 4 != 0) return false;
    size_t padding = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '=') {
            // Padding only in the last two places, and nothing but padding after it.
            if (i + 2 < text.size()) return false;
            ++padding;
        } else if (padding || !isBase64Letter(c)) {
            return false;
        }
    }
    std::string bytes(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0 || static_cast<size_t>(n) < padding) return false;
    out = Meridane::Util::ByteBuffer(bytes.data(), n - static_cast<int>(padding));
    return true;
}

}  // namespace Korvath::SigCtrl
