/*
 * Reads one process-wide seams pointer afresh on each hook call, and turns results into a BOOL
 * plus the last error. With null installed, no fault is taken and the PIN prompt answers
 * NTE_SILENT_CONTEXT.
 */
#include "platform/crypt/Hooks.h"

#include <atomic>
#include <cstring>

#include "platform/base/LastError.h"

namespace platform::crypt {
namespace {
std::atomic<TestSeams*> gSeams{nullptr};
}  // namespace

// Nothing here deletes the seams; whoever installs them keeps the object alive until it is
// replaced.
TestSeams* installTestSeams(TestSeams* seams) { return gSeams.exchange(seams); }

namespace detail {

bool takeFault(const char* function) {
    TestSeams* seams = gSeams.load();
    DWORD code = 0;
    if (!seams || !seams->takeFault(function, &code)) return false;
    platform::SetLastError(code);
    return true;
}

DWORD askPin(const std::u16string& provider, const std::u16string& container) {
    TestSeams* seams = gSeams.load();
    return seams ? seams->askPin(provider, container) : NTE_SILENT_CONTEXT;
}

BOOL fail(DWORD code) {
    platform::SetLastError(code);
    return FALSE_;
}

BOOL ok() { return TRUE_; }

BOOL putBytes(const BYTE* src, size_t n, BYTE* out, DWORD* outSize) {
    if (!outSize) return fail(ERROR_INVALID_PARAMETER);
    // The capacity must be read before the needed size overwrites it: 10 bytes offered to a 4-byte
    // buffer give ERROR_MORE_DATA with *outSize at 10.
    const DWORD have = *outSize;
    *outSize = static_cast<DWORD>(n);
    if (!out) return ok();
    if (have < n) return fail(ERROR_MORE_DATA);
    if (n) std::memcpy(out, src, n);
    return ok();
}

}  // namespace detail
}  // namespace platform::crypt
