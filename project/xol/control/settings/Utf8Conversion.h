#pragma once
// UTF-8 <-> UTF-16 as the Windows conversion functions do it with CP_UTF8 and no flags: an invalid sequence
// (or an unpaired surrogate) becomes U+FFFD instead of failing. The registry settings and the web-request
// and directory code use these.
#include <string>

namespace Bridge {

std::u16string utf8_to_wide(const std::string& text);
std::string wide_to_utf8(const std::u16string& text);

}  // namespace Bridge
