/*
 * Composes exception messages from catalog texts. Constructors keep the parts, message() puts them
 * together on demand, and what() converts the result to ANSI for code that knows only
 * std::exception. Both message() overrides fall back on a fixed literal when composing throws, for
 * example for lack of memory.
 */
#include "common/lib/util/Exception.h"

#include <string_view>

#include "platform/base/CodePage.h"

namespace Meridane::Util {

const char* Exception::what() const noexcept {
    try {
        message_ = message();
        whatText_ = platform::wideToAnsiLossy(message_.view());
        return whatText_.c_str();
    } catch (...) {
        return "Unable to display exact error message.";
    }
}

// No stack is captured here: the trace is catalog text 8, "(unavailable)".
DebugException::DebugException(const String& description, const String& function, int line, const String& file)
    : description_(description), function_(function), line_(line), file_(file), stackTrace_(catalog_text(0, 8)) {}

String DebugException::message() const {
    try {
        String text = catalog_format(0, 10, description_.c_str());
        if (!function_.empty()) {
            const String place = file_.empty() ? catalog_text(0, 9) : file_;
            text.append(catalog_format(0, 11, function_.c_str(), place.c_str(), line_, stackTrace_.c_str()));
        }
        return text;
    } catch (...) {
        // A fresh String per call: a shared one would be shared by exceptions of several threads.
        return String(u"An internal error has occurred.\nDescription: (unavailable)");
    }
}

OutOfRangeException::OutOfRangeException(const String& function, int line, const String& file)
    : DebugException(catalog_text(0, 24), function, line, file) {}

StringFrozen::StringFrozen(const String& function, int line, const String& file)
    : DebugException(catalog_text(0, 5), function, line, file) {}

UserException::UserException(int kind, const CatalogText& summary, const CatalogText& reason,
                             const CatalogText& action)
    : kind_(kind), summary_(summary), reason_(reason), action_(action) {}

String UserException::message() const {
    try {
        // A default CatalogText has present set to false, so an exception without a reason or an
        // action shows its summary alone.
        if (reason_.present && action_.present) {
            return catalog_format(0, 12, summary_.text.c_str(), reason_.text.c_str(), action_.text.c_str());
        }
        // The summary is passed as the argument of "%s", so a percent sign in it is not read as a
        // placeholder.
        return catalog_format(0, 13, summary_.text.c_str());
    } catch (...) {
        return String(
            u"Unable to display exact error message.\n\nReason: out of memory.  Please close some applications and "
            u"try again.");
    }
}

// The nested CatalogText temporaries live until the base constructor call is complete, so their
// c_str pointers hold while entry 15 is formatted.
ConversionFailed::ConversionFailed(int fromEncoding, int toEncoding)
    : UserException(1, CatalogText(0, 15, CatalogText(0, fromEncoding).text.c_str(),
                                   CatalogText(0, toEncoding).text.c_str()),
                    CatalogText(0, 16), CatalogText(0, 17)) {}

CatalogEntryNotFound::CatalogEntryNotFound(int category, int id)
    : UserException(2, CatalogText(0, 21), CatalogText(0, 22, category, id), CatalogText(0, 23)) {}

}  // namespace Meridane::Util
