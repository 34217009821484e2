#pragma once
// The library's exceptions. Texts come from the built-in catalog; `what()` gives the message in the ANSI
// code page, with '?' for a character the code page lacks.
#include <exception>
#include <string>

#include "common/lib/util/Catalog.h"
#include "common/lib/util/String.h"

namespace Meridane::Util {

class Exception : public std::exception {
public:
    // Builds the message anew on every call; the pointer stays valid until the next call.
    const char* what() const noexcept override;
    // Never throws: a failure while composing gives a fixed fallback text.
    virtual String message() const = 0;

protected:
    Exception() = default;

private:
    mutable String message_;      // the text last produced by what()
    mutable std::string whatText_;
};

class DebugException : public Exception {
public:
    DebugException(const String& description, const String& function, int line, const String& file);

    String message() const override;
    const String& description() const { return description_; }
    const String& function() const { return function_; }
    int line() const { return line_; }
    const String& file() const { return file_; }
    const String& stackTrace() const { return stackTrace_; }

private:
    String description_;
    String function_;
    int32_t line_;
    String file_;
    String stackTrace_;
};

class OutOfRangeException : public DebugException {
public:
    OutOfRangeException(const String& function, int line, const String& file);
};

class StringFrozen : public DebugException {
public:
    StringFrozen(const String& function, int line, const String& file);
};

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

// Encodings are catalog-0 ids: 26 "ANSI", 27 "Unicode", 28 "UTF-8".
class ConversionFailed : public UserException {
public:
    ConversionFailed(int fromEncoding, int toEncoding);
};

class CatalogEntryNotFound : public UserException {
public:
    CatalogEntryNotFound(int category, int id);
};

}  // namespace Meridane::Util
