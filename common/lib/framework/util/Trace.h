#pragma once
// Framework diagnostics: a printf-style line at debug level on the logger named "trace".
namespace Korvath::Util {

void trace(const char* format, ...);

}  // namespace Korvath::Util
