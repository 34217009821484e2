#include "platform/crypt/Hooks.h"

#include <cstring>
#include <deque>
#include <mutex>

#include "platform/base/LastError.h"

namespace platform::crypt {
namespace {
struct Fault {
    DWORD code;
    std::string function;
};
struct HookState {
    std::mutex mutex;
    std::deque<Fault> faults;
    PinPrompt prompt;
};
HookState& state() {
    static HookState s;
    return s;
}
}  // namespace

void injectFault(DWORD code, std::string function) {
    std::lock_guard lock(state().mutex);
    state().faults.push_back({code, std::move(function)});
}

void clearFaults() {
    std::lock_guard lock(state().mutex);
    state().faults.clear();
}

PinPrompt setPinPrompt(PinPrompt prompt) {
    std::lock_guard lock(state().mutex);
    std::swap(prompt, state().prompt);
    return prompt;
}

namespace detail {

bool takeFault(const char* function) {
    std::lock_guard lock(state().mutex);
    auto& q = state().faults;
    for (auto it = q.begin(); it != q.end(); ++it) {
        if (it->function.empty() || it->function == function) {
            platform::SetLastError(it->code);
            q.erase(it);
            return true;
        }
    }
    return false;
}

bool askPin(const std::u16string& provider, const std::u16string& container) {
    PinPrompt prompt;
    {
        std::lock_guard lock(state().mutex);
        prompt = state().prompt;
    }
    return !prompt || prompt(provider, container);
}

BOOL fail(DWORD code) {
    platform::SetLastError(code);
    return FALSE_;
}

BOOL ok() { return TRUE_; }

BOOL putBytes(const BYTE* src, size_t n, BYTE* out, DWORD* outSize) {
    if (!outSize) return fail(ERROR_INVALID_PARAMETER);
    const DWORD have = *outSize;
    *outSize = static_cast<DWORD>(n);
    if (!out) return ok();
    if (have < n) return fail(ERROR_MORE_DATA);
    if (n) std::memcpy(out, src, n);
    return ok();
}

}  // namespace detail
}  // namespace platform::crypt
