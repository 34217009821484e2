#pragma once
// Texts placed in the hand-written JSON replies.
#include <string>
#include <string_view>

namespace Server {
// A JSON string body (RFC 8259): backslash and quote as \u005C and \u0022, every control character as
// \u00XX; other bytes (UTF-8 included) unchanged.
std::string jsonEscape(std::string_view text);
// The same, appended to `out`.
void appendJsonEscaped(std::string& out, std::string_view text);
// Page text for a log line: control characters and the backslash become "\xHH", so that what a page sends
// can never start a line of its own in the log.
std::string logSafe(std::string_view text);
}  // namespace Server
