#include "project/xol/control/nativebridgecrypto/NbcLog.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

NbcTraceScope::NbcTraceScope(const char* name) : name_(name ? name : "") {
    NBC_LOG(Nbc::kLogTrace, "%s -->\n", name_.c_str());
}

NbcTraceScope::~NbcTraceScope() { NBC_LOG(Nbc::kLogTrace, "%s <--\n", name_.c_str()); }

void nbcLogAdapter(int level, const char* format, ...) {
    if (!format) return;
    char small[256];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    std::string text;
    if (n >= static_cast<int>(sizeof small)) {
        std::vector<char> large(static_cast<size_t>(n) + 1);
        n = std::vsnprintf(large.data(), large.size(), format, again);
        if (n > 0) text.assign(large.data(), static_cast<size_t>(n));
    } else if (n > 0) {
        text.assign(small, static_cast<size_t>(n));
    }
    va_end(again);
    if (text.empty()) return;
    int hostLevel = level == 1 ? 1 : level == 2 ? 2 : level == 3 ? 4 : 16;
    Bridge::logTargets().certServices(hostLevel, "%s", text.c_str());
}
