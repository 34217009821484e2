#include "server/core/PageErrorLog.h"

#include "server/core/AppLog.h"
#include "server/core/LogWriter.h"

namespace Server {
namespace {
thread_local PageErrorLog* current = nullptr;
}

void PageErrorLog::write(int level, const std::string& text) {
    if (!logEnabled(level) || written_ > kLinesPerConnection) return;
    if (written_++ < kLinesPerConnection) {
        logWriter().write(level, text);
        return;
    }
    logWriter().write(level, "This connection has caused " + std::to_string(kLinesPerConnection) +
                                 " error lines; its further ones are not logged.\n");
}

PageErrorScope::PageErrorScope(PageErrorLog& log) : outer_(current) { current = &log; }
PageErrorScope::~PageErrorScope() { current = outer_; }

PageErrorLog* currentPageErrorLog() { return current; }

void logPageLine(int level, const std::string& text) {
    if (current)
        current->write(level, text);
    else if (logEnabled(level))
        logWriter().write(level, text);
}

}  // namespace Server
