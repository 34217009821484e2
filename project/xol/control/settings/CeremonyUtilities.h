#pragma once
// Small functions the ceremony uses across its parts: certificate-status descriptions as catalog texts and
// codes, the common name of a distinguished name, and the PEM-files signing switch.
#include <string>
#include <vector>

namespace Meridane::Crypto {
struct CertStatus;
}
namespace Meridane::Util {
class String;
}

namespace Korvath::SigCtrl {

// Empties text and codes, then adds one line (a line feed and the category-70 text) and one code per
// finding: 36/37 with 33 for an incomplete or invalid path (and nothing else), otherwise 30..35 and 38 for
// the findings, then 39 when the path or trust is unknown, or else 40 for a self-signed certificate.
// With revocation mode 2 the revocation of a certificate on an invalid path is made unknown in `status`.
void describe_cert_status(std::vector<int>& codes, Meridane::Crypto::CertStatus& status,
                          Meridane::Util::String& text);
// For PEM-files certificates: appends 30 for expired, 30 for not yet valid, 34 for a bad signature.
void describe_pfs_cert_status(const Meridane::Crypto::CertStatus& status, Meridane::Util::String& text,
                              std::vector<int>& codes);

// The value of the first "CN=" component up to the next comma; spaces after '=' dropped. Empty without one.
std::string extract_common_name(const std::string& dn);

// "Enabled" of "Meridane Halvern\PemFilesSigning", current user first, is exactly "1".
bool is_pem_files_signing_enabled();

}  // namespace Korvath::SigCtrl
