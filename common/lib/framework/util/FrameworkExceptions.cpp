/*
 * Builds the framework's exceptions from catalog category 0. The internal errors look up a fixed
 * description and pass the caller's details on to DebugException, while the two user-facing ones
 * give UserException a kind number, a summary, a reason and an advice text.
 */
#include "common/lib/framework/util/FrameworkExceptions.h"

#include "common/lib/framework/util/Res.h"

namespace Korvath::Util {

StringFrozen::StringFrozen(const String& function, int line, const String& file)
    : DebugException(Res::getString(0, 5), function, line, file) {}

OutOfRangeException::OutOfRangeException(const String& function, int line, const String& file)
    : DebugException(Res::getString(0, 24), function, line, file) {}

StaleWeakPointerException::StaleWeakPointerException(const String& function, int line, const String& file)
    : DebugException(Res::getString(0, 1), function, line, file) {}

NullPointerDereferenceException::NullPointerDereferenceException(const String& function, int line,
                                                                 const String& file)
    : DebugException(Res::getString(0, 2), function, line, file) {}

// Callers supply no line, so line() gives 446 wherever it was raised.
NonUniquePointerException::NonUniquePointerException(const String& function, const String& file)
    : DebugException(Res::getString(0, 7), function, 446, file) {}

// Both arguments are catalog text ids, not encodings' code pages: ConversionFailed(27, 26) fills
// the summary with text 27, then text 26.
ConversionFailed::ConversionFailed(int from, int to)
    : UserException(1, Res::formatMessage(0, 15, Res::getString(0, from).c_str(), Res::getString(0, to).c_str()),
                    Res::formatMessage(0, 16), Res::formatMessage(0, 17)) {}

CatalogEntryNotFound::CatalogEntryNotFound(int category, int id)
    : UserException(2, Res::formatMessage(0, 21), Res::formatMessage(0, 22, category, id), Res::formatMessage(0, 23)) {}

}  // namespace Korvath::Util
