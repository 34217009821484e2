/*
 * Queues faults for layer calls to fail with and holds the prompt that answers PIN requests, both
 * in one process-wide object behind one mutex. Tests fill it through the free functions at the
 * end, and the TestSeams overrides read it back. The first use of one of those functions installs
 * the object.
 */
#include "platform/crypt/testing/TestHooks.h"

#include <deque>
#include <mutex>

#include "platform/crypt/Hooks.h"

namespace platform::crypt {
namespace {

class Seams final : public TestSeams {
public:
    bool takeFault(const char* function, DWORD* code) override {
        std::lock_guard lock(mutex_);
        // The first match decides and ends the search, so its skip holds back later faults too:
        // with A (skip 1) and B (skip 0) queued for the same function, its calls pass, fail with
        // A, then fail with B.
        for (auto it = faults_.begin(); it != faults_.end(); ++it) {
            if (it->function.empty() || it->function == function) {
                if (it->skip > 0) {
                    --it->skip;
                    return false;
                }
                *code = it->code;
                faults_.erase(it);
                return true;
            }
        }
        return false;
    }
    DWORD askPin(const std::u16string& provider, const std::u16string& container) override {
        PinPrompt prompt;
        {
            // Copied out so that the prompt runs unlocked; one that called setPinPrompt while this
            // non-recursive mutex was held would deadlock.
            std::lock_guard lock(mutex_);
            prompt = prompt_;
        }
        if (!prompt) return NTE_SILENT_CONTEXT;
        return prompt(provider, container) ? 0 : SCARD_W_CANCELLED_BY_USER;
    }

    void inject(DWORD code, std::string function, unsigned skip) {
        std::lock_guard lock(mutex_);
        faults_.push_back({code, std::move(function), skip});
    }
    void clear() {
        std::lock_guard lock(mutex_);
        faults_.clear();
    }
    PinPrompt swapPrompt(PinPrompt prompt) {
        std::lock_guard lock(mutex_);
        std::swap(prompt, prompt_);
        return prompt;
    }

private:
    struct Fault {
        DWORD code;
        std::string function;
        unsigned skip;
    };
    std::mutex mutex_;
    std::deque<Fault> faults_;
    PinPrompt prompt_;
};

// Installed on first use by a test and kept for the process.
Seams& seams() {
    static Seams* s = [] {
        auto* made = new Seams;
        installTestSeams(made);
        return made;
    }();
    return *s;
}

}  // namespace

void injectFault(DWORD code, std::string function, unsigned skip) { seams().inject(code, std::move(function), skip); }
void clearFaults() { seams().clear(); }
PinPrompt setPinPrompt(PinPrompt prompt) { return seams().swapPrompt(std::move(prompt)); }

}  // namespace platform::crypt
