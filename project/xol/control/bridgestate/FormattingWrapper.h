#pragma once
// Formats a line itself and hands the finished text to the host logger, for callers that log with the
// formatting hook's own levels (1 error, 2 warning, 3 notice, anything else debug).
#include "project/xol/control/bridgebase/LogTargets.h"

namespace Bridge {
void setFormattingTarget(LoggerCallback host);
void formattingWrapper(int level, const char* format, ...);
int hostLevelOfFormattingLevel(int level);
}  // namespace Bridge
