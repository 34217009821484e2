# Writes the material files of DIR into OUT as the accessors of material/BuiltinMaterial.h.
set(items
  tlsCertificatePem localhost.pem
  tlsEncryptedKeyPem localhost.key.pem
  caCertificatePem maker-ca.pem
  tlsCaCertificatePem localhost-ca.pem
  encryptedPassphrase passphrase.enc
  kdfPassword kdf-password.txt
  kdfSalt kdf-salt.txt
  kdfIvText kdf-iv.txt
  cdutSignerPem cdut-signer.pem
  codeSigningPem code-signing.pem
  trustedCertificatesPem trusted.pem)
set(body "// Generated from the build's material folder; do not edit.\n#include \"material/BuiltinMaterial.h\"\n\nnamespace Meridane::Material {\n")
list(LENGTH items n)
math(EXPR last "${n} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET items ${i} fn)
  list(GET items ${j} file)
  file(READ "${DIR}/${file}" content)
  string(APPEND body "std::string_view ${fn}() {\n    static const char text[] = R\"MATERIAL(${content})MATERIAL\";\n    return {text, sizeof text - 1};\n}\n")
endforeach()
# The extra trusted certificates are a build setting of their own: none unless EXTRA names a PEM file.
set(extra "")
if(EXTRA)
  file(READ "${EXTRA}" extra)
endif()
string(APPEND body "std::string_view extraTrustedCertificatesPem() {\n    static const char text[] = R\"MATERIAL(${extra})MATERIAL\";\n    return {text, sizeof text - 1};\n}\n")
string(APPEND body "}  // namespace Meridane::Material\n")
file(WRITE "${OUT}.tmp" "${body}")
file(RENAME "${OUT}.tmp" "${OUT}")
