#pragma once
// What the server says on the console it was started from, beside its log: the log file, the port, and
// why it stopped. Lines go to the descriptor it was given (the original standard error), once each.
#include <string>

namespace Server {

class ConsoleNotice {
public:
    // Takes ownership of fd; a negative fd says nothing.
    explicit ConsoleNotice(int fd) : fd_(fd) {}
    ~ConsoleNotice();
    ConsoleNotice(const ConsoleNotice&) = delete;
    ConsoleNotice& operator=(const ConsoleNotice&) = delete;

    // Writes "meridane-qiv: <text>\n".
    void say(const std::string& text) const;

private:
    int fd_;
};

}  // namespace Server
