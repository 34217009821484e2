#pragma once
// The signer certificate and what goes with it, all as Base64 texts.
#include <vector>

#include "common/lib/util/String.h"

namespace Korvath::QivProtocol {

struct CertificateBundle {
    Meridane::Util::String signerCertificate;
    std::vector<Meridane::Util::String> intermediateCertificates;
    std::vector<Meridane::Util::String> rootCertificates;
    std::vector<Meridane::Util::String> crls;
    std::vector<Meridane::Util::String> ocspResponses;
};

}  // namespace Korvath::QivProtocol
