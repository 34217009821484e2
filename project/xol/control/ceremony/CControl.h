#pragma once
// The state of one connection's signing ceremonies: made by Before_Load, released by End_Session.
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
    ~CControl() { endCeremony(); }

    // A ceremony is one unit of life. It starts at "params" (Before_Load), or at a "certName" once the last
    // choice has ended or was abandoned, and ends at its finish (success or failure), a failed choice, the
    // next start and End_Session. The server marks the same points on its side of the connection.
    // Starting ends whatever was still open.
    void beginCeremony();
    // Nothing the ceremony opened or learnt is left: the cache with its open store keys (and their PIN
    // state), the PEM-files key and adoption, and the session records its hash tokens would answer.
    // The approvals and what the last listing offered stay: a new choice may sign them again.
    void endCeremony();
    // A certificate was chosen in the ceremony now open: the next choice starts another ceremony.
    bool choiceMade() const { return choiceMade_; }
    void markChoice() { choiceMade_ = true; }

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
    // Which hash tokens of the current choice have come in, by session record: each counts once.
    std::vector<bool> answeredRecords;
    // What the last listing offered: PEM files (the adopted certificate, or nothing) or the store. The
    // certificate choice and the token builders follow this, never the live setting.
    bool pemFilesListed = false;
    Korvath::SigCtrl::CeremonyCache cache;  // what the ceremony's approvals share; see CeremonyCacheScope

private:
    bool choiceMade_ = false;
};
