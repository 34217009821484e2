#pragma once
// The certificates offered to the page: the PEM-files certificate or the user's store, through the
// public-key filter.
#include <string>
#include <vector>

#include "project/xol/control/ceremony/CControl.h"

namespace Korvath::SigCtrl {

int getCertificateList(CControl& control, std::vector<std::string>& certs, std::string& err,
                       std::vector<int>& subCodes);
// err, code and subCodes of a certificate-store module failure (catalog text 47).
void natModLibError(int result, std::string& err, int& code, std::vector<int>& subCodes);
// A certificate text for the log: up to 50 characters, else 47 and "...".
std::string abbreviateForLog(const std::string& text);

}  // namespace Korvath::SigCtrl
