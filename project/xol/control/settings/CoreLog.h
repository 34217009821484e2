#pragma once
// Log lines of the ceremony layer. Every line starts with "| QIV CORE | " and goes to the ceremony log
// target (Set_Logger); host levels are 1 error, 2 warning, 8 info, 16 debug.
namespace Korvath::SigCtrl {

inline constexpr const char* kCoreLogTag = "| QIV CORE | ";

// The flows' log adapter. Its levels are its own: 0 error, 1 warning, 2 info, any other debug. The text is
// formatted into 256 characters (longer text is cut) and handed to the host as one "%s" argument.
void qiv_core_log(int level, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// A line of host level `hostLevel`: the tag, then `text` as it is.
void coreLogLine(int hostLevel, const char* text);
// A formatted line of host level `hostLevel` (any length), behind the tag.
void coreLog(int hostLevel, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

}  // namespace Korvath::SigCtrl
