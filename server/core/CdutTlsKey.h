#pragma once
// The TLS key a CDUT brings, in the clear only as long as it is checked or written out.
#include <string>
#include <vector>

namespace Server {

// The plain PEM private key is the key of the certificate (PEM or Base64 DER text). Decides before the
// server moves onto the CDUT's TLS material, so that a mismatched pair never replaces material that works.
bool keyMatchesCertificate(const std::string& keyPem, const std::string& certificateText);

// Overwrites the text or bytes with zeros and empties it.
void wipe(std::string& text);
void wipe(std::vector<unsigned char>& bytes);

}  // namespace Server
