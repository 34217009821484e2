#pragma once
// The JSON replies to the signing page, byte for byte as the page receives them.
#include <string>
#include <vector>

#include "server/core/CertInfo.h"

namespace Server {

std::string versionReply(const std::string& version, const std::string& edition);
std::string outTokenReply(const std::string& token);
std::string signedTokenReply(const std::string& token);
std::string infoReply(const std::string& issuer);
// Only the message's first line is sent; subCodes and details are left out when empty.
std::string errorReply(const std::string& message, int code, const std::string& module,
                       const std::vector<int>& subCodes, const CertInfo& details);
std::string certDetailsJson(const CertInfo& details);
// One entry per certificate, in order; the details array only when withDetails.
std::string certListReply(const std::vector<CertInfo>& certs, bool withDetails);

}  // namespace Server
