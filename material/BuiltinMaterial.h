#pragma once
// Certificates, encrypted keys and pass-phrase material built into the binaries. The values come from
// the build's material folder (generated afresh per build unless one is given); no private key in the
// clear is among them.
#include <string_view>

namespace Meridane::Material {

std::string_view tlsCertificatePem();       // localhost TLS server certificate
std::string_view tlsEncryptedKeyPem();      // its key, PKCS#8 encrypted under the pass phrase
std::string_view tlsCaCertificatePem();     // the CA that issued it, limited to the loopback names
std::string_view caCertificatePem();        // the maker CA
std::string_view encryptedPassphrase();     // Base64 of the AES-128-CBC encrypted pass phrase
std::string_view kdfPassword();             // 12 printable characters
std::string_view kdfSalt();                 // 16 printable characters, the first 8 are used
std::string_view kdfIvText();               // 16 digits, replaced by the derived IV
std::string_view cdutSignerPem();           // certificate that signs the CDUT
std::string_view codeSigningPem();          // code-signing certificate
std::string_view trustedCertificatesPem();  // built-in trusted server certificates (PEM bundle)
std::string_view extraTrustedCertificatesPem();   // extra trusted certificates (PEM bundle); empty by default
std::string_view cdutSignerHost();          // the CN a CDUT signer must carry, exactly
std::string_view cdutEndpoints();           // built-in CDUT distribution endpoints, ";"-separated

}  // namespace Meridane::Material
