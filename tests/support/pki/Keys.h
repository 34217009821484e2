#pragma once
// Key pairs for test certificates. Generating RSA keys is slow, so a process-wide pool hands out the same
// key for the same slot; the keys never change once made, so sharing them cannot leak state between tests.
#include "tests/support/pki/PkiTypes.h"

namespace testsupport::pki {

Key makeRsaKey(int bits = 2048);
Key makeEcKey(const char* curve = "P-256");

// The pooled RSA-2048 key of a slot (0, 1, 2, ...); distinct slots give distinct keys.
Key pooledRsaKey(int slot);
// The pooled P-256 key of a slot.
Key pooledEcKey(int slot);

}  // namespace testsupport::pki
