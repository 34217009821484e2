/*
 * Sends debug text, narrow text being widened first, to a replaceable process-wide sink that is
 * guarded by a mutex and falls back to standard error when the environment asks for it.
 */
#include "platform/base/DebugOutput.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/base/CodePage.h"
#include "platform/base/Text.h"

namespace platform {
namespace {
std::mutex gMutex;
DebugSink& sink() {
    static DebugSink s;
    return s;
}
void defaultSink(std::u16string_view text) {
    if (!std::getenv("MERIDANE_DEBUG_OUTPUT")) return;
    auto utf8 = wideToUtf8(text);
    // Text with an unpaired surrogate has no UTF-8 form and is printed as Windows-1252 with '?'
    // for unmappable characters.
    std::fputs(utf8 ? utf8->c_str() : wideToAnsiLossy(text).c_str(), stderr);
}
}  // namespace

void OutputDebugStringW(const char16_t* text) {
    if (!text) return;
    DebugSink current;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        // The copy is called after the lock is released, so a sink may itself log or replace the
        // sink without deadlock. A replaced sink can therefore still be running.
        current = sink();
    }
    const std::u16string_view view(text, u16len(text));
    if (current) current(view);
    else defaultSink(view);
}

void OutputDebugStringA(const char* text) {
    if (!text) return;
    const std::u16string wide = ansiToWide(text);
    OutputDebugStringW(wide.c_str());
}

DebugSink setDebugSink(DebugSink next) {
    std::lock_guard<std::mutex> lock(gMutex);
    DebugSink previous = std::move(sink());
    sink() = std::move(next);
    return previous;
}

}  // namespace platform
