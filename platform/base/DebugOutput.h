#pragma once
// In place of OutputDebugStringW: lines go to a sink. The default sink drops them unless the environment
// variable MERIDANE_DEBUG_OUTPUT is set (then they go to standard error). Tests install their own sink.
#include <functional>
#include <string_view>

namespace platform {
using DebugSink = std::function<void(std::u16string_view)>;
void OutputDebugStringW(const char16_t* text);
void OutputDebugStringA(const char* text);
// Returns the previous sink; an empty function restores the default.
DebugSink setDebugSink(DebugSink sink);
}  // namespace platform
