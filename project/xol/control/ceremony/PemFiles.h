#pragma once
// Signing with a certificate and key from PEM files, held by the outside PFS library.
#include <string>
#include <vector>

#include "project/xol/control/ceremony/CControl.h"

namespace Korvath::SigCtrl {

// What the PFS library offered and the checks passed; its key is wiped when it is not adopted.
struct PemFilesCertificate {
    Meridane::Util::ByteBuffer der;
    std::vector<unsigned char> key;
    PemFilesCertificate() = default;
    PemFilesCertificate(const PemFilesCertificate&) = delete;
    PemFilesCertificate& operator=(const PemFilesCertificate&) = delete;
    ~PemFilesCertificate() { wipeBytes(key); }
};

// Loads the library once per connection, binds its entries and asks it for the certificate; 0 with
// `out` filled, or 11, 18, 43, 44, 45 with err (and the dialog for 43 to 45).
int loadPemFilesCertificate(CControl& control, PemFilesCertificate& out, std::string& err,
                            std::vector<int>& subCodes);
// The control signs with the PFS library from now on: certificate, key and flag.
void adoptPemFilesCertificate(CControl& control, PemFilesCertificate& certificate);
// The control no longer signs with PEM files: the key is wiped, certificate and flag cleared (the library
// stays loaded).
void dropPemFilesCertificate(CControl& control);
// The full path the library is loaded from: the executable's folder and the library's file name.
std::string pfsLibraryPath();

}  // namespace Korvath::SigCtrl
