#pragma once
// TEST-ONLY: fault injection and the smart-card PIN prompt of the CryptoAPI layer. This library
// (platform_crypt_testing) is linked by tests alone; the product never installs these seams.
#include <functional>
#include <string>

#include "platform/crypt/Types.h"

namespace platform::crypt {

// The next call of `function` (any layer call when empty) fails with `code` and does nothing else.
// Faults queue up in order; each is used once. With `skip`, that many matching calls pass first.
void injectFault(DWORD code, std::string function = {}, unsigned skip = 0);
void clearFaults();

// Asked at the first use of a card container's private key in a context (signing, decryption);
// returns false when the user cancelled (SCARD_W_CANCELLED_BY_USER). No prompt set: the key refuses
// with NTE_SILENT_CONTEXT, as in the product. Returns the previous prompt; an empty function removes it.
using PinPrompt = std::function<bool(const std::u16string& provider, const std::u16string& container)>;
PinPrompt setPinPrompt(PinPrompt prompt);

}  // namespace platform::crypt
