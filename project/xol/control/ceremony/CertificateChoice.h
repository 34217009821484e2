#pragma once
// The certificate the page chose, its checks, and the hash-calculation requests built with it.
#include <string>
#include <vector>

#include "project/xol/control/ceremony/CControl.h"

namespace Korvath::SigCtrl {

bool buildCalculateHashRequest(CControl& control, const std::string& issuer, const std::string& serialNumber,
                               std::vector<std::string>& outTokens, std::string& err, int& code,
                               std::vector<int>& subCodes);
// Searches the user's certificates for the one whose issuer's common name and serial number match; false
// when the list cannot be read or nothing matches.
bool findChosenCertificate(const std::string& issuer, const std::string& serialNumber,
                           SigningCertificateRecord& record, int& code);

}  // namespace Korvath::SigCtrl
