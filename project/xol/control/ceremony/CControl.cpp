#include "project/xol/control/ceremony/CControl.h"

#include <openssl/crypto.h>

void wipeBytes(std::vector<unsigned char>& bytes) {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
}

void SigningCertificateRecord::wipeKey() { wipeBytes(pfsKey); }
