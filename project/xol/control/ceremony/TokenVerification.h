#pragma once
// Verification of the tokens the server product sends: form, protocol generation, signature, signer trust
// and validity, session and client data hash. The checks reach the flow as hooks.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/lib/util/ByteBuffer.h"
#include "common/lib/util/String.h"
#include "project/xol/control/qivprotocol/SignedToken.h"
#include "project/xol/control/qivprotocol/TokenProtocolInfo.h"

namespace Korvath::SigCtrl {

using Meridane::Util::ByteBuffer;
using Meridane::Util::String;

struct TokenVerifier {
    std::string rootName;  // "signed-approval-token" or "signed-hash-token"
    std::function<bool(const ByteBuffer& cert, const std::vector<String>& intermediates)> checkCertificate;
    std::function<bool(const ByteBuffer& cert, const ByteBuffer& signature, const ByteBuffer& data)> checkSignature;
    void (*log)(int level, const char* format, ...) = nullptr;
};

// Returns a BridgeResultCode. `token` becomes the verified signed node; fields, serverCert and protocol
// are written after every verification that returns normally, so that a refusal can name the server.
int verify_signed_token(ByteBuffer& token, const char* rootName, ByteBuffer& sessionRecord,
                        std::map<std::string, std::string>& fields, ByteBuffer& serverCert, String& statusText,
                        const ByteBuffer& expectedDataHash, std::vector<int>& subCodes,
                        QivProtocol::TokenProtocolInfo& protocol);

// The flow; an ERROR_CODE.
int check_received_token(const TokenVerifier& verifier, ByteBuffer& token, bool allowUnsigned,
                         ByteBuffer& sessionRecord, const ByteBuffer& expectedDataHash, QivProtocol::SignedToken& parsed);

bool check_server_certificate(const ByteBuffer& cert, String& statusText, std::vector<int>& subCodes);
bool check_token_signature(const ByteBuffer& cert, const ByteBuffer& signature, const ByteBuffer& data);

// Whether unsigned approval tokens pass: only when HKLM "VerifyServerToken" is set to something other
// than "Always". Absent, the signed wrapper is required.
bool unsigned_tokens_allowed();

class QivUnhandledCriticalExtension : public QivProtocol::IExtensionHandler {
public:
    bool handle(const QivProtocol::ProtocolExtension& extension, QivProtocol::SignedToken& token) override;
};

}  // namespace Korvath::SigCtrl
