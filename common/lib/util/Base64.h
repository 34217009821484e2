#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
#include <string>
#include <string_view>

#include "common/lib/util/ByteBuffer.h"
#include "common/lib/util/String.h"

namespace Meridane::Util {

String base64_encode(const ByteBuffer& bytes);
// The same text as code-page bytes, without the String's wide form.
std::string base64_encode_ansi(const ByteBuffer& bytes);
// Skips tab, LF, CR and space; stops at the first "=" or other character outside the alphabet and gives the
// bytes of the complete groups before it (callers check what they decode). A final group without padding
// is dropped. Throws ConversionFailed when the text has no ANSI form.
ByteBuffer base64_decode(const String& text);
// The same decoding of code-page text, without a String.
ByteBuffer base64_decode_ansi(std::string_view text);
// Strict decoding: the standard alphabet in groups of four, "=" only as the final padding, nothing else (no
// white space); the bits the padding leaves over are not checked. False, with `out` empty, for anything else
// and for the empty text.
bool base64_decode_strict(std::string_view text, ByteBuffer& out);

}  // namespace Meridane::Util
