#pragma once
// The state of one signing ceremony, one per connection: made by Before_Load, released by End_Session.
#include <map>
#include <string>
#include <vector>

#include "common/lib/util/ByteBuffer.h"
#include "common/lib/util/String.h"
#include "project/xol/control/ceremony/CeremonyCache.h"
#include "project/xol/control/ceremony/PfsLibrary.h"
#include "project/xol/control/qivprotocol/TokenProtocolInfo.h"

// Overwrites key bytes with zeros, then empties the vector.
void wipeBytes(std::vector<unsigned char>& bytes);

// The chosen certificate and how to sign with it.
struct SigningCertificateRecord {
    Meridane::Util::ByteBuffer certificate;  // DER
    std::vector<unsigned char> pfsKey;       // PEM-files key material; empty for the certificate store
    void* pfsLibrary = nullptr;              // loaded once per connection, never released
    PfsSignFn pfsSign = nullptr;
    bool pemFilesSigning = false;

    SigningCertificateRecord() = default;
    SigningCertificateRecord(const SigningCertificateRecord&) = default;
    SigningCertificateRecord& operator=(const SigningCertificateRecord&) = default;
    // Every copy of the key is wiped when it goes.
    ~SigningCertificateRecord() { wipeKey(); }

    // Overwrites the key material with zeros, then empties it.
    void wipeKey();
};

class CControl {
public:
    CControl() = default;
    CControl(const CControl&) = delete;
    CControl& operator=(const CControl&) = delete;
    ~CControl() { signingCertificate.wipeKey(); }

    std::vector<Meridane::Util::ByteBuffer> approvalTokens;  // verified contents of the server's tokens
    std::vector<Meridane::Util::ByteBuffer> sessionRecords;  // one per approval
    std::vector<Meridane::Util::ByteBuffer> dataHashes;      // one per approval
    // The certificate (DER) the session records were built for: a hash is signed with no other.
    Meridane::Util::ByteBuffer recordsCertificate;
    SigningCertificateRecord signingCertificate;
    Meridane::Util::String approvalXml;
    Meridane::Util::String approvalName;
    int receivedHashCount = 0;
    Korvath::QivProtocol::TokenProtocolInfo protocol;
    std::map<std::string, std::string> parameters;
    Korvath::SigCtrl::CeremonyCache cache;  // what the ceremony's approvals share; see CeremonyCacheScope
};
