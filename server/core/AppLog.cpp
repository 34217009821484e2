#include "server/core/AppLog.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/base/PrintfText.h"
#include "server/core/LogLevels.h"
#include "server/core/LogWriter.h"
#include "server/core/PageErrorLog.h"

namespace Server {
namespace {
std::atomic<int> mask{kLogError};
}

void setLogMask(int m) { mask.store(m); }
int logMask() { return mask.load(); }
bool logEnabled(int level) { return (mask.load() & level) != 0; }

namespace {
// Lines written while a page's request is served are that page's lines (debug lines, asked for by whoever
// runs the server, aside).
void emit(int level, const std::string& text) {
    if (level != kLogDebug)
        if (PageErrorLog* page = currentPageErrorLog()) return page->write(level, text);
    logWriter().write(level, text);
}
}  // namespace

void logText(int level, const std::string& text) {
    if (logEnabled(level)) emit(level, text);
}

namespace {
// The certificate services trace every function entry and exit, cache look-up and file lock at notice:
// dozens of lines per certificate checked. They are detail for debugging, not events of the server.
bool isCertificateServiceTrace(const std::string& text) {
    return text.rfind("| NB CRYPTO | ", 0) == 0 || text.rfind("| NM LIB | ", 0) == 0;
}
}  // namespace

void appLog(int level, const char* format, ...) {
    if (!format) return;
    const int mask = logMask();
    const bool maybeTrace = level == kLogNotice && (mask & kLogDebug);
    if (!(mask & level) && !maybeTrace) return;
    va_list args;
    va_start(args, format);
    const auto text = platform::vprintfText(format, args);
    va_end(args);
    if (!text) return;
    if (level == kLogNotice && isCertificateServiceTrace(*text)) level = kLogDebug;
    if (mask & level) emit(level, *text);
}

TraceScope::TraceScope(std::string name) : name_(std::move(name)) { appLog(kLogDebug, "%s -->\n", name_.c_str()); }
TraceScope::~TraceScope() { appLog(kLogDebug, "%s <--\n", name_.c_str()); }

void logCrtError(const std::string& message) {
    int e = errno;
    appLog(kLogError, "%s Error code: %d. Error message: %s\n", message.c_str(), e, std::strerror(e));
}

}  // namespace Server
