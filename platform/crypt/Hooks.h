#pragma once
// Seams through which tests steer the layer: fault injection and the smart-card PIN prompt.
// TEST-ONLY: the product never installs seams. Tests install them through platform/crypt/testing
// (library platform_crypt_testing, which no deliverable links). With none installed no call fails by
// injection and no PIN can be entered, so a PIN-protected key refuses with NTE_SILENT_CONTEXT.
#include <string>

#include "platform/crypt/Types.h"

namespace platform::crypt {

class TestSeams {
public:
    virtual ~TestSeams() = default;
    // True, with *code set, when this call of `function` is to fail with that code and do nothing else.
    virtual bool takeFault(const char* function, DWORD* code) = 0;
    // 0 when the PIN of the card container was entered; otherwise the error the prompt ends with.
    virtual DWORD askPin(const std::u16string& provider, const std::u16string& container) = 0;
};

// TEST-ONLY (see above). Returns the seams installed before; null removes them.
TestSeams* installTestSeams(TestSeams* seams);

namespace detail {
// Consumes a fault injected for `function`; sets the last error when it does.
bool takeFault(const char* function);
// 0 when the PIN was entered; NTE_SILENT_CONTEXT when no prompt can be shown.
DWORD askPin(const std::u16string& provider, const std::u16string& container);
// Sets the last error and returns FALSE, for the one-line failure paths.
BOOL fail(DWORD code);
BOOL ok();
// The two-call output pattern: size query (out null), too small (ERROR_MORE_DATA), or copy.
BOOL putBytes(const BYTE* src, size_t n, BYTE* out, DWORD* outSize);
}  // namespace detail

}  // namespace platform::crypt
