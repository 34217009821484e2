#pragma once
// The bridge's result vocabulary: BridgeResultCode values are also the ids of the user messages in catalog
// category 70. The ceremony flows speak ERROR_CODE (project/xol/control/qivprotocol/ErrorCode.h) and map it.
namespace Korvath::SigCtrl {

enum BridgeResultCode : int {
    kResultSuccess = 0,
    kResultInvalidTokenSignature = 16,
    kResultRefusedSignatureCertificate = 17,
    kResultTokenNotSigned = 19,
    kResultInvalidToken = 21,
    kResultChainNotBuilt = 22,
    kResultInvalidTokenId = 27,
    kResultSessionExpired = 28,
    kResultUnsupportedProtocol = 29,
    kResultUnknownError = 41,
    kResultTamperedMessage = 42,
};

// The first pair of the result-code table with this ERROR_CODE; 41 when there is none.
int toBridgeResultCode(int errorCode);

}  // namespace Korvath::SigCtrl
