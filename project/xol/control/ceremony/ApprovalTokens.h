#pragma once
// The client's signed approval token for one approval of the server: the server's approval element, a
// fresh session, the chosen certificate with its chain, and a signature when the installation asks for one.
#include <functional>
#include <vector>

#include "common/lib/util/ByteBuffer.h"
#include "common/lib/util/String.h"
#include "project/xol/control/ceremony/CControl.h"
#include "project/xol/control/ceremony/SessionNonce.h"
#include "project/xol/control/qivprotocol/CertificateBundle.h"
#include "project/xol/control/qivprotocol/TokenBuilderFactory.h"
#include "project/xol/control/qivprotocol/TokenProtocolInfo.h"

namespace Korvath::SigCtrl {

using Meridane::Util::ByteBuffer;
using Meridane::Util::String;

// Chain hook: fills the bundle; 0 or 22.
using ChainHook = std::function<int(QivProtocol::CertificateBundle& bundle)>;
// Signing hook: 0 and the Base64 signature (empty: the token goes unsigned), or a BridgeResultCode.
using SignHook = std::function<int(const ByteBuffer& data, String& signature)>;

struct ApprovalTokenHooks {
    // The mode the certificate was listed in: the tokens name the PEM-files client when it signs.
    bool pemFilesSigning = false;
    SignHook signData;
    std::function<void(const ByteBuffer& data, ByteBuffer& hash)> hashData;
    ChainHook buildChain;
    RandomSource random;
    void (*log)(int level, const char* format, ...) = nullptr;
};

// A BridgeResultCode; approvalToken becomes the printed token with its zero byte (unchanged on failure).
int build_signed_approval_token(const SigningCertificateRecord& record, const QivProtocol::TokenProtocolInfo& protocol,
                                ByteBuffer& approvalToken, ByteBuffer& sessionRecord, ByteBuffer& dataHash);
// The flow; a BridgeResultCode, as build_signed_approval_token.
int make_signed_approval_token(const ApprovalTokenHooks& hooks, const QivProtocol::TokenProtocolInfo& protocol,
                               ByteBuffer& approvalToken, ByteBuffer& sessionRecord, ByteBuffer& dataHash);

// The token builders' view of the signing mode: the record's, never the live setting.
QivProtocol::Factories::SwitchFunction signingModeOf(bool pemFilesSigning);
// HKLM "SignClientMessages" is exactly "1".
bool client_messages_signed();
// Signs data for the token when the installation asks for it: through the PFS library in PEM-files mode,
// else with the stored key. A failed signature is an error, never an unsigned token.
int sign_client_message(const SigningCertificateRecord& record, const ByteBuffer& data, String& signature);
// The signer certificate and its chain; `exitLines` names the flow in the failure line.
int build_cert_chain(const SigningCertificateRecord& record, QivProtocol::CertificateBundle& bundle, bool hashFlow);
ByteBuffer make_random(int count);
// Signs a finished SHA-256 digest through the record's PFS entry; empty on failure. The key stays: the
// caller wipes it once the last approval is signed.
ByteBuffer sign_digest_with_pfs(const SigningCertificateRecord& record, const ByteBuffer& digest);

}  // namespace Korvath::SigCtrl
