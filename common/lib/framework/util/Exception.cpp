#include "common/lib/framework/util/Exception.h"

#include "common/lib/framework/util/Res.h"
#include "common/lib/framework/util/Trace.h"
#include "platform/base/CodePage.h"

namespace Korvath::Util {

namespace {

// Each exception gets its own copy of a fallback text: what() builds the text's ANSI form inside the String,
// which a String shared by exceptions of several threads would have built by two threads at once.
String debugFallback() { return String(u"An internal error has occurred.\nDescription: (unavailable)"); }

String userFallback() {
    return String(
        u"Unable to display exact error message.\n\nReason: out of memory.  Please close some applications and try again.");
}

}  // namespace

const char* Exception::what() const noexcept {
    try {
        message_ = message();
    } catch (...) {
        return "";
    }
    try {
        return message_.ansi();
    } catch (...) {
    }
    try {
        whatFallback_ = platform::wideToAnsiLossy(std::u16string_view(message_.c_str(), message_.length()));
        return whatFallback_.c_str();
    } catch (...) {
        return "";
    }
}

namespace {
// The stack-trace text (0/8); the built-in one when the catalog cannot give it, so that building an
// exception never raises another.
String unavailableText() {
    try {
        return Res::getString(0, 8);
    } catch (...) {
        return u"(unavailable)";
    }
}
}  // namespace

DebugException::DebugException(const String& description, const String& function, int line, const String& file)
    : description_(description), function_(function), line_(line), file_(file), stackTrace_(unavailableText()) {}

String DebugException::message() const {
    try {
        String text = Res::formatString(0, 10, description_.c_str());
        if (!function_.is_empty()) {
            const String place = file_.is_empty() ? Res::getString(0, 9) : file_;
            text.append(Res::formatString(0, 11, function_.c_str(), place.c_str(), static_cast<int>(line_),
                                          stackTrace_.c_str()));
        }
        return text;
    } catch (...) {
        return debugFallback();
    }
}

UserException::UserException(int kind, const CatalogText& summary, const CatalogText& reason,
                             const CatalogText& action)
    : kind_(kind), summary_(summary), reason_(reason), action_(action) {}

String UserException::message() const {
    try {
        if (reason_.present && action_.present)
            return Res::formatString(0, 12, summary_.text.c_str(), reason_.text.c_str(), action_.text.c_str());
        return Res::formatString(0, 13, summary_.text.c_str());
    } catch (...) {
        return userFallback();
    }
}

SilentException::SilentException(const String& text) : text_(text) {
    try {
        trace("Silent exception thrown: %s\n", text_.ansi());
    } catch (...) {
        // Tracing is a diagnostic only; the cancellation itself must still be raised.
    }
}

SystemException::SystemException(unsigned int code)
    : DebugException(Res::formatString(0, 3, code), String(), 0, String()), code_(code) {}

void translateStructuredException(unsigned int code, void*) { throw SystemException(code); }

void installStructuredExceptionTranslator() {}

}  // namespace Korvath::Util
