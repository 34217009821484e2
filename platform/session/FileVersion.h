#pragma once
// The executable's file version, taken from the build ("1, 0, 0, 0" written as "1.0.0.0").
#include <string>
#include <string_view>

namespace platform {
std::string getFileVersion();
// Drops zero characters and spaces, turns commas into dots.
std::string normalizeFileVersion(std::string_view raw);
}  // namespace platform
