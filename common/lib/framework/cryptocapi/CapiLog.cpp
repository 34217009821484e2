/*
 * Formats trace text and hands it to one process-wide hook held in an atomic pointer, which is
 * never null because setting null stores the stdout default.
 */
#include "common/lib/framework/cryptocapi/CapiLog.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/base/PrintfText.h"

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
    const std::string line = "| FW CAPI | " + platform::vprintfText(format, args).value_or("");
    va_end(args);
    // The finished line goes in as the argument of %s, so a percent sign in it is not read as a
    // format again.
    gHook.load()(16, "%s", line.c_str());
}

}  // namespace Korvath::Crypto
