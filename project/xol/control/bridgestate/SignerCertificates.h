#pragma once
// The two signer certificates built into the bridge (the code-signing certificate of the signed settings and
// the CDUT signer's, which stands in while no CDUT is held), the PEM reader they use and the reader of
// signed environment settings.
#include <string>
#include <vector>

#include "common/lib/util/ByteBuffer.h"

namespace Bridge {

// DER of the first "CERTIFICATE", "RSA PRIVATE KEY" or "ENCRYPTED PRIVATE KEY" block (in that order of
// preference); empty when the text holds none. A missing end marker reads to the end of the text.
void pemToDer(const char* pem, std::vector<unsigned char>& der);

// DER of the built-in code-signing certificate; empty when it cannot be read (the next call tries again).
Meridane::Util::ByteBuffer get_pe_sign_cert();
// DER of the held CDUT's signer (first x5c entry), else of the built-in CDUT signer; empty on failure.
Meridane::Util::ByteBuffer get_cdut_sign_cert();

// 0 and the value for a valid signed setting in the environment variable `name`; -2 when it is not set;
// -1 without a code-signing certificate; else the settings reader's result.
int decodeAndValidateSetting(const std::string& name, std::string& value);

}  // namespace Bridge
