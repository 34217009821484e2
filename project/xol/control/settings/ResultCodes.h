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
    kResultInvalidCertificate = 18,
    kResultUnknownError = 41,
    kResultTamperedMessage = 42,
    kResultCannotLoadLibrary = 43,
    kResultLibraryEntryMissing = 44,
    kResultPfsError = 45,
    kResultPemSigningFailed = 46,
    kResultNativeModuleError = 47,
};

// Codes outside the catalog: the ceremony exports give them their own texts.
inline constexpr int kResultParametersMissing = 102;
inline constexpr int kResultDataHashFailed = 103;
inline constexpr int kResultExceptionWhileFinishing = 104;
inline constexpr int kResultExceptionWhileChoosing = 105;
inline constexpr int kResultSigningCancelled = 106;
inline constexpr int kResultCertificateNotFound = 107;
inline constexpr int kResultSigningKeyNotFound = 108;
// The PFS library has nothing to offer: passed on without a text of its own.
inline constexpr int kResultNoPemCertificate = 11;

// The first pair of the result-code table with this ERROR_CODE; 41 when there is none.
int toBridgeResultCode(int errorCode);

// The text of a code outside the catalog that the flows report; null for any other code.
const char* ownResultText(int code);

}  // namespace Korvath::SigCtrl
