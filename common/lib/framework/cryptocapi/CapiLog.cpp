#include "common/lib/framework/cryptocapi/CapiLog.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace Korvath::Crypto {

namespace {
void toStdout(int, const char* format, ...) {
    if (!format) return;
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

std::atomic<CapiLogFunction> gHook{&toStdout};
}  // namespace

void setCapiLogFunction(CapiLogFunction function) { gHook.store(function ? function : &toStdout); }
CapiLogFunction capiLogFunction() { return gHook.load(); }
void resetCapiLogFunctionForTesting() { gHook.store(&toStdout); }

void capiTrace(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string line = "| FW CAPI | ";
    if (n > 0) {
        std::string body(static_cast<size_t>(n) + 1, '\0');
        std::vsnprintf(body.data(), body.size(), format, args);
        body.resize(static_cast<size_t>(n));
        line += body;
    }
    va_end(args);
    gHook.load()(16, "%s", line.c_str());
}

}  // namespace Korvath::Crypto
