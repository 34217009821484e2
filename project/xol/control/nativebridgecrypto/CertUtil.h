#pragma once
// Small helpers the certificate services share: certificate parsing, digests, OpenSSL error texts, hex.
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "project/xol/control/nativebridgecrypto/OpenSslHolders.h"

namespace Nbc {

using Bytes = std::vector<unsigned char>;

// 0 with the certificate in `out`; 7 for empty input or no `out`; 20 when no certificate can be read.
// Accepts DER (first byte 0x30), base64 of DER (first byte 'M') and text holding a PEM block.
int parseCertificate(const Bytes& input, X509** out);
// The certificate that DER bytes encode, parsed once and shared (it must not be changed); empty when
// the bytes hold none.
X509Holder sharedDerCertificate(const Bytes& der);
// Null text: code -1 and "Invalid argument." logged. Otherwise code = parseCertificate's result.
X509Holder parseCertificateText(const char* text, int& code);
// A stack of copies of the parsed certificates of a NULL-terminated text array; the first failing
// text ends with no stack and its code. A null list or code: -1 and "Invalid argument.".
X509StackHolder buildCertificateStack(const char* const* texts, int* code);

int getSha256DigestId();
// Digest of `in` with the digest of id `id`; false for an empty input or a failing step. Throws the
// unsigned value -1 for an id without an OpenSSL digest.
bool hash(int id, std::span<const unsigned char> in, Bytes& out);

// The next queued OpenSSL error as text, or empty.
std::string getLastOpenSslError();
// "OpenSSL error:\n\t" and every queued error, joined by "\n\t"; empty when none is queued. Drains the queue.
void getOpenSslErrorText(std::string& out);

std::string toLowerHex(const Bytes& bytes);
bool startsWithNoCase(const char* text, const char* prefix);
// The whole file or nothing: a short read gives null.
std::unique_ptr<unsigned char[]> readFileBytes(const char* path, size_t& size);
// Base64 text (white space skipped, decoding stops at '=' or a foreign byte) to bytes.
void base64TextToBytes(const char* text, Bytes& out);

}  // namespace Nbc
