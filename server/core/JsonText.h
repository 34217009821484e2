#pragma once
// Texts placed in the hand-written JSON replies.
#include <string>
#include <string_view>

namespace Server {
// A JSON string body (RFC 8259): backslash and quote as \u005C and \u0022, every control character as
// \u00XX; other bytes (UTF-8 included) unchanged.
std::string jsonEscape(std::string_view text);
// The value of the first CN attribute of a distinguished name, up to the next comma; empty when none.
std::string extractCommonName(const std::string& dn);
}  // namespace Server
