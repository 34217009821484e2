#pragma once
// What the ceremony's flows share: texts of the result codes, Base64 and ANSI forms, the status mask.
#include <string>

#include "common/lib/util/ByteBuffer.h"
#include "common/lib/util/String.h"

namespace Meridane::Util {
class Exception;
}

namespace Korvath::SigCtrl {

// Self-signed alone is no finding: the trust check decides about such certificates.
inline constexpr int kIgnoreSelfSigned = 0x10000;

// The ANSI bytes of a text; throws the utility's conversion failure for text the code page cannot hold.
std::string ansiOf(const Meridane::Util::String& text);
// The ANSI text of the Base64 encoding of bytes.
std::string base64Text(const Meridane::Util::ByteBuffer& bytes);
// The catalog text of a result code (category 70); codes outside the catalog get "Unknown error.".
std::string catalogText(int code);
// The catalog text of a code, then a line feed and the findings when there are any.
std::string withStatus(int code, const Meridane::Util::String& statusText);
// Strict Base64: the standard alphabet in groups of four, "=" only as the final padding, nothing else (no
// white space). False, with `out` empty, for anything else and for the empty text.
bool decodeStrictBase64(const std::string& text, Meridane::Util::ByteBuffer& out);
// The exception's message, or the fallback when it has none.
std::string exceptionText(const Meridane::Util::Exception& e, const char* fallback);

}  // namespace Korvath::SigCtrl
