#pragma once
// The common names of a certificate's subject, read with OpenSSL.
#include <string>
#include <vector>

namespace Server {
// Every CN of the subject as UTF-8, in order; empty for a certificate that cannot be read.
std::vector<std::string> commonNamesOf(const std::vector<unsigned char>& der);
}  // namespace Server
