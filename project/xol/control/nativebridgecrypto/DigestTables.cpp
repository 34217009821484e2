/*
 * Maps a digest id to its name, its OpenSSL NID and its EVP digest, all by the numbering of
 * DigestId, in which 3 is unused. Both tables are built on first use.
 */
#include "project/xol/control/nativebridgecrypto/DigestTables.h"

namespace Nbc {

const std::map<int, std::string>& digestNameTable() {
    static const std::map<int, std::string> table{
        {0, "NONE"},       {1, "MD5"},        {2, "SHA1"},        {4, "SHA224"},
        {5, "SHA256"},     {6, "SHA384"},     {7, "SHA512"},      {8, "SHA256RSA"},
        {9, "SHA384RSA"},  {10, "SHA512RSA"}, {11, "Certificate"},
    };
    return table;
}

const std::map<int, int>& digestNidTable() {
    // Ids 8 to 10 carry the same NIDs as the plain digests 5 to 7; ids 0 and 11 have a name but no
    // NID.
    static const std::map<int, int> table{
        {1, 4}, {2, 64}, {4, 675}, {5, 672}, {6, 673}, {7, 674}, {8, 672}, {9, 673}, {10, 674},
    };
    return table;
}

const EVP_MD* digestEvp(int id) {
    switch (id) {
        case kDigestMd5: return EVP_md5();
        case kDigestSha1: return EVP_sha1();
        case kDigestSha224: return EVP_sha224();
        case kDigestSha256:
        case kDigestSha256Rsa: return EVP_sha256();
        case kDigestSha384:
        case kDigestSha384Rsa: return EVP_sha384();
        case kDigestSha512:
        case kDigestSha512Rsa: return EVP_sha512();
        // Ids 0 and 11 end here like unknown ones, so callers must test for null.
        default: return nullptr;
    }
}

}  // namespace Nbc
