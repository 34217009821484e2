#pragma once
// Names as text: CertNameToStrW forms, CertStrToNameW, and the simple display name.
#include <optional>
#include <string>

#include "platform/crypt/Types.h"

namespace platform::crypt {

// The text of a DER Name in the form `type` (CERT_SIMPLE_NAME_STR, CERT_OID_NAME_STR or
// CERT_X500_NAME_STR, with the CERT_NAME_STR_* flags). X.500 form: "CN=", "O=", ... keys, RDNs joined
// by ", " in encoded order (reversed with CERT_NAME_STR_REVERSE_FLAG), attributes of one RDN by " + ",
// values in double quotes (inner quotes doubled) when empty, padded with blanks or holding one of
// , + = " < > # ; or a line break. nullopt for bytes that are not a Name.
std::optional<std::u16string> nameToText(const CERT_NAME_BLOB& name, DWORD type);
std::u16string nameToString(const CERT_NAME_BLOB& name, DWORD type);   // empty for a bad Name

// Returns the characters written or needed, the terminator included (1 for a bad Name).
DWORD CertNameToStrW(DWORD encoding, const CERT_NAME_BLOB* name, DWORD type, char16_t* out, DWORD outChars);

// Parses the X.500 form ("CN=A, O=B"; ',' or ';' between RDNs, '+' inside one; quoted values; keys
// case-insensitive, "OID.1.2.3" or "1.2.3" for others) into a DER Name in the text's order.
// CRYPT_E_INVALID_X500_STRING with *errorAt on the offending character when it does not parse.
constexpr DWORD CRYPT_E_INVALID_X500_STRING = 0x80092023;
BOOL CertStrToNameW(DWORD encoding, const char16_t* text, DWORD type, void* reserved, BYTE* out, DWORD* outSize,
                    const char16_t** errorAt);
std::optional<Bytes> textToName(std::u16string_view text, size_t* errorOffset = nullptr);

// CERT_NAME_SIMPLE_DISPLAY_TYPE: the subject's (issuer's with CERT_NAME_ISSUER_FLAG) CN, else OU,
// else O, else e-mail attribute, else the first rfc822 alternative name; cut to outChars - 1.
// Returns the characters written or needed, the terminator included.
DWORD CertGetNameStringW(PCCERT_CONTEXT cert, DWORD type, DWORD flags, const void* typePara, char16_t* out,
                         DWORD outChars);

}  // namespace platform::crypt
