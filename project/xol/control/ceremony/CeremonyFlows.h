#pragma once
// The bodies of the ceremony exports: loading the server's approval tokens, listing certificates, choosing
// one and building the hash-calculation requests, and finishing the approvals.
#include <string>
#include <vector>

#include "common/lib/util/ByteBuffer.h"
#include "project/xol/control/api/LumoBridge.h"
#include "project/xol/control/ceremony/CControl.h"

namespace Korvath::SigCtrl {

inline constexpr int kResultParametersMissing = 102;
inline constexpr int kResultExceptionWhileFinishing = 104;
inline constexpr int kResultExceptionWhileChoosing = 105;
inline constexpr int kResultCertificateNotFound = 107;

void afterLoad(CControl& control, std::string& err, int& code, CertDetails& serverCert, std::vector<int>& subCodes);
int getCertificateList(CControl& control, std::vector<std::string>& certs, std::string& err,
                       std::vector<int>& subCodes);
bool buildCalculateHashRequest(CControl& control, const std::string& issuer, const std::string& serialNumber,
                               std::vector<std::string>& outTokens, std::string& err, int& code,
                               std::vector<int>& subCodes);
void finishApprovals(CControl& control, std::string& err, int& code,
                     std::vector<Meridane::Util::ByteBuffer>& hashTokens, std::string& signedToken,
                     std::vector<int>& subCodes);

// Splits at "_", skips empty pieces and decodes each piece from Base64.
void splitApprovalTokens(const Meridane::Util::String& text, std::vector<Meridane::Util::ByteBuffer>& tokens);
// Searches the user's certificates for the one whose issuer's common name and serial number match; false
// when the list cannot be read or nothing matches.
bool findChosenCertificate(const std::string& issuer, const std::string& serialNumber,
                           SigningCertificateRecord& record, int& code);
// err, code and subCodes of a certificate-store module failure (catalog text 47).
void natModLibError(int result, std::string& err, int& code, std::vector<int>& subCodes);
// A certificate text for the log: up to 50 characters, else 47 and "...".
std::string abbreviateForLog(const std::string& text);

}  // namespace Korvath::SigCtrl
