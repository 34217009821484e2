#pragma once
// The common name of a distinguished name's text, shared by the bridge and the server.
#include <string>

namespace platform {
// The first match of "CN\s*=[^,]+", then what follows "CN\s*=\s*" in it: "CN" in upper case, not
// necessarily at the start of a component. Empty when there is none. A plain scan: any length is fine.
std::string extractCommonName(const std::string& dn);
}  // namespace platform
