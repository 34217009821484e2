#pragma once
// The framework's exception hierarchy. Texts come from the message catalog (category 0).
#include <cstdint>
#include <exception>
#include <string>

#include "common/lib/framework/util/CatalogText.h"
#include "common/lib/framework/util/String.h"

namespace Korvath::Util {

class Exception : public std::exception {
public:
    // The ANSI form of message(); never throws (a text without an ANSI form is shown with '?').
    const char* what() const noexcept override;
    virtual String message() const = 0;

private:
    mutable String message_;
    mutable std::string whatFallback_;
};

// An internal error: description, the function, line and file that raised it.
class DebugException : public Exception {
public:
    DebugException(const String& description, const String& function, int line, const String& file);
    String message() const override;

    const String& description() const { return description_; }
    const String& function() const { return function_; }
    int line() const { return line_; }
    const String& file() const { return file_; }
    const String& stack_trace() const { return stackTrace_; }

private:
    String description_;
    String function_;
    int32_t line_;
    String file_;
    String stackTrace_;
};

// A user-facing error: summary, reason and advice.
class UserException : public Exception {
public:
    UserException(int kind, const CatalogText& summary, const CatalogText& reason, const CatalogText& action);
    String message() const override;

    int kind() const { return kind_; }
    const CatalogText& summary() const { return summary_; }
    const CatalogText& reason() const { return reason_; }
    const CatalogText& action() const { return action_; }

private:
    int32_t kind_;
    CatalogText summary_;
    CatalogText reason_;
    CatalogText action_;
};

// A cancellation: traced when made, no message.
class SilentException : public Exception {
public:
    explicit SilentException(const String& text);
    String message() const override { return String(); }
    const String& text() const { return text_; }

private:
    String text_;
};

// A processor fault or other structured exception, by its code.
class SystemException : public DebugException {
public:
    explicit SystemException(unsigned int code);
    unsigned int code() const { return code_; }

private:
    uint32_t code_;
};

// Where structured exceptions exist they become SystemException; Linux has none, so installing the
// translator (for the starting thread and every framework thread) does nothing.
[[noreturn]] void translateStructuredException(unsigned int code, void* exceptionInformation);
void installStructuredExceptionTranslator();

}  // namespace Korvath::Util
