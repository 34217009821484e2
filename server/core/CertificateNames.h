#pragma once
// The names and the declared usage of a certificate, read with OpenSSL.
#include <string>
#include <vector>

namespace Server {
// Every CN of the subject as UTF-8, in order; empty for a certificate that cannot be read.
std::vector<std::string> commonNamesOf(const std::vector<unsigned char>& der);
// The certificate carries the extended key usage extension and it lists TLS server authentication. A
// certificate without the extension is good for any purpose to OpenSSL, but it was not issued for TLS.
bool declaresTlsServerUsage(const std::vector<unsigned char>& der);
}  // namespace Server
