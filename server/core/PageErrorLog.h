#pragma once
// Error and warning lines a page causes by what it sends (refused requests, failed ceremonies, the bridge's
// own complaints about them) are limited per connection: a page that repeats a bad request in a loop must
// not wash the log and its rotated copies away. While a PageErrorScope lives on a thread, the error and
// warning lines written on that thread count against its connection; lines the level mask drops do not.
#include <string>

#include "server/core/ServerLimits.h"

namespace Server {

class PageErrorLog {
public:
    static constexpr int kLinesPerConnection = Limits::kPageErrorLinesPerConnection;

    // Writes the text at its level while the connection has lines left; the first line past the limit is
    // replaced by one saying that further ones are dropped, and later ones are dropped without a word.
    void write(int level, const std::string& text);

private:
    int written_ = 0;
};

// The connection whose event this thread serves, for the length of one handler call. Nests: the inner
// scope's connection counts until it ends.
class PageErrorScope {
public:
    explicit PageErrorScope(PageErrorLog& log);
    ~PageErrorScope();
    PageErrorScope(const PageErrorScope&) = delete;
    PageErrorScope& operator=(const PageErrorScope&) = delete;

private:
    PageErrorLog* outer_;
};

// This thread's connection, or null outside any scope.
PageErrorLog* currentPageErrorLog();

// A line of any level that only a page's request causes: through the connection's limit when in a scope.
void logPageLine(int level, const std::string& text);

}  // namespace Server
