#pragma once
// The digest tables of the bridge: digest id to name, to OpenSSL NID and to EVP digest.
#include <openssl/evp.h>

#include <map>
#include <string>

namespace Nbc {

enum DigestId {
    kDigestNone = 0,
    kDigestMd5 = 1,
    kDigestSha1 = 2,
    kDigestSha224 = 4,
    kDigestSha256 = 5,
    kDigestSha384 = 6,
    kDigestSha512 = 7,
    kDigestSha256Rsa = 8,
    kDigestSha384Rsa = 9,
    kDigestSha512Rsa = 10,
    kDigestCertificate = 11,
};

const std::map<int, std::string>& digestNameTable();
const std::map<int, int>& digestNidTable();
// Fetched on use, never at start-up (the FIPS set-up must come first).
const EVP_MD* digestEvp(int id);

}  // namespace Nbc
