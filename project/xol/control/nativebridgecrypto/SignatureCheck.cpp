/*
 * Hashes the data with SHA-256 and verifies the signature over that digest with a key context lent
 * for the certificate. The return code says whether the check could run and `valid` says how it
 * ended, so a caller has to look at both.
 */
#include "project/xol/control/nativebridgecrypto/SignatureCheck.h"

#include <openssl/err.h>

#include "project/xol/control/nativebridgecrypto/CertUtil.h"
#include "project/xol/control/nativebridgecrypto/DigestTables.h"
#include "project/xol/control/nativebridgecrypto/KeyContexts.h"
#include "project/xol/control/nativebridgecrypto/NbcLog.h"

namespace Nbc {

int validateSignature(std::span<const unsigned char> signature, std::span<const unsigned char> data,
                      std::span<const unsigned char> certificateDer, bool& valid) {
    valid = false;
    if (signature.empty() || data.empty() || certificateDer.empty()) {
        NBC_LOG(kLogError, "Invalid parameter.\n");
        return -1;
    }
    int digestId = getSha256DigestId();
    Bytes digest;
    if (!hash(digestId, data, digest)) return -1;
    LentKeyContext ctx = lendKeyContext(certificateDer, KeyUse::verifySha256);
    if (!ctx) {
        ERR_clear_error();
        return -1;
    }
    // A lent context may already be set up. It is marked prepared only after both steps succeed,
    // so a half-configured one is set up again.
    if (!ctx.prepared()) {
        if (EVP_PKEY_verify_init(ctx.get()) != 1) {
            NBC_LOG(kLogError, "EVP_PKEY_verify_init() failed.\n");
            return -1;
        }
        if (EVP_PKEY_CTX_set_signature_md(ctx.get(), digestEvp(digestId)) <= 0) {
            ERR_clear_error();
            return -1;
        }
        ctx.setPrepared();
    }
    // Any result but 1, negative errors included, means not valid, while the function still
    // returns 0.
    valid = EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest.data(), digest.size()) == 1;
    ERR_clear_error();
    return 0;
}

}  // namespace Nbc
