#pragma once
// The stand-in server's side of a whole ceremony: it issues signed approval tokens, reads and checks the
// client's signed approval tokens, answers each with a signed hash token over a document digest of its
// own, and checks the final signed token: sessions renewed, signatures decrypted and verified with the
// client's certificate.
#include <string>
#include <vector>

#include "tests/support/ledrane/LedraneTokens.h"

namespace Ledrane {

struct CeremonyOptions {
    Generation approvalGeneration = Generation::V3;
    std::string approvalMaxSupported = "4.0";
    Generation hashGeneration = Generation::V3;
    bool requireClientSignature = false;  // the client's approval tokens must carry a valid signature
};

class Ceremony {
public:
    Ceremony(const SigningKey& key, CeremonyOptions options);

    // The "ApprovalXML" parameter: n signed approval tokens, Base64, joined with "_".
    std::string approvalXml(int n, TokenOptions base = {});

    // Reads the client's OUT_TOKEN texts (Base64 of the token text) and answers each with a signed hash
    // token (Base64 of its text) echoing its session and client data hash. Throws std::runtime_error when
    // a client token is not what the server expects.
    std::vector<std::string> answer(const std::vector<std::string>& outTokens, TokenOptions base = {},
                                    HashContent content = {});

    // Empty when the final token is right; else what is wrong.
    std::string checkSignedToken(const std::string& signedToken, const Bytes& clientCertificateDer) const;

    const std::vector<ClientApproval>& clientApprovals() const { return approvals_; }
    const std::vector<Bytes>& digests() const { return digests_; }

private:
    const SigningKey& key_;
    CeremonyOptions options_;
    std::vector<ClientApproval> approvals_;
    std::vector<Bytes> digests_;
    int documents_ = 0;
};

// SHA-256 of bytes.
Bytes sha256(std::string_view data);
// RSA PKCS#1 v1.5 verification of a signature over a finished SHA-256 digest.
bool verifyDigestSignature(const Bytes& certificateDer, const Bytes& digest, const Bytes& signature);

}  // namespace Ledrane
