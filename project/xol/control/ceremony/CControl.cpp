/*
 * Clears what a ceremony leaves behind, overwriting key bytes before they are dropped, and starts
 * a new one simply by ending the old.
 */
#include "project/xol/control/ceremony/CControl.h"

#include <openssl/crypto.h>

void wipeBytes(std::vector<unsigned char>& bytes) {
    // A plain memset on memory about to be dropped may be optimised away; OPENSSL_cleanse is not.
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
}

void SigningCertificateRecord::wipeKey() { wipeBytes(pfsKey); }

void CControl::endCeremony() {
    cache = Korvath::SigCtrl::CeremonyCache();
    signingCertificate.wipeKey();
    signingCertificate.certificate = Meridane::Util::ByteBuffer();
    signingCertificate.pemFilesSigning = false;
    sessionRecords.clear();
    dataHashes.clear();
    answeredRecords.clear();
    recordsCertificate = Meridane::Util::ByteBuffer();
    receivedHashCount = 0;
    choiceMade_ = false;
}

void CControl::beginCeremony() { endCeremony(); }
