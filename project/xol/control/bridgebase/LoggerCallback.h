#pragma once
// The host's printf-style log function. Levels: 1 error, 2 warning, 4 notice, 8 info, 16 debug.
using LoggerCallback = void (*)(int level, const char* format, ...);
