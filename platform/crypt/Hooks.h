#pragma once
// Test hooks of the layer: fault injection and the smart-card PIN prompt.
#include <functional>
#include <optional>
#include <string>

#include "platform/crypt/Types.h"

namespace platform::crypt {

// The next call of `function` (any layer call when empty) fails with `code` and does nothing else.
// Faults queue up in order; each is used once.
void injectFault(DWORD code, std::string function = {});
void clearFaults();

// Called when a smart-card container is opened without CRYPT_SILENT; returns false when the user
// cancelled. No prompt installed: the PIN counts as given.
using PinPrompt = std::function<bool(const std::u16string& provider, const std::u16string& container)>;
// Returns the previous prompt; an empty function removes it.
PinPrompt setPinPrompt(PinPrompt prompt);

namespace detail {
// Consumes a fault queued for `function`; sets the last error when it does.
bool takeFault(const char* function);
bool askPin(const std::u16string& provider, const std::u16string& container);
// Sets the last error and returns FALSE, for the one-line failure paths.
BOOL fail(DWORD code);
BOOL ok();
// The two-call output pattern: size query (out null), too small (ERROR_MORE_DATA), or copy.
BOOL putBytes(const BYTE* src, size_t n, BYTE* out, DWORD* outSize);
}  // namespace detail

}  // namespace platform::crypt
