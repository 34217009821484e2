#pragma once
// Which server certificates may sign the tokens the ceremony believes: the CDUT's whitelist, or, without a
// CDUT, the signed records of the registry (machine first, the user's only when the machine has none).
#include <string>
#include <vector>

#include "common/lib/util/ByteBuffer.h"

namespace Korvath::SigCtrl {

struct TrustedServerEntry {
    std::string issuer;        // empty for a public-key entry
    std::string serialNumber;  // empty for a public-key entry
    std::string publicKey;     // empty for an issuer-and-serial entry
};

// True when the certificate is trusted, or HKLM "AuthenticateServer" is exactly "0".
bool check_server_trust(const Meridane::Util::ByteBuffer& cert);
void get_trusted_certs(std::vector<TrustedServerEntry>& list);
// Appends the valid registry records of one hive (1 HKEY_LOCAL_MACHINE, other HKEY_CURRENT_USER).
void enumerate_trusted_certs(int hive, std::vector<TrustedServerEntry>& list);
// The CDUT signer's RSA/SHA-256 signature (Base64) over the 16-bit form of text.
bool verify_setting_signature(const std::string& text, const std::string& signature);
// The first entry that matches by issuer and serial, or by public key; -1 when none does.
int find_trusted_entry(const std::vector<TrustedServerEntry>& list, const std::string& issuer,
                       const std::string& serialNumber, const std::string& publicKey);
// "Xol_client.crt" in the per-user temporary folder: the refused certificate, for an administrator.
void save_client_certificate(const Meridane::Util::ByteBuffer& cert);

}  // namespace Korvath::SigCtrl
