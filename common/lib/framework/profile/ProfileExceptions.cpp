/*
 * Builds the profile errors by tying each class to one catalog text: 0 for a failed conversion, 1
 * for a bad spec, 2 for permissions, 3 for a subtree that is not empty. The base class formats
 * that text with the spec and passes it on with the place of the error.
 */
#include "common/lib/framework/profile/ProfileExceptions.h"

#include "common/lib/framework/util/Res.h"

namespace Korvath::Profile {

namespace {
constexpr int kCategory = 11;

// The non-raising lookup: an optional setting that is missing must not turn into a catalog error when the
// text itself is missing.
String describe(int id, const String& spec) {
    return Korvath::Util::Res::formatMessage(kCategory, id, spec.c_str()).text;
}
}  // namespace

// The text goes to the base as a finished string, while the spec is also kept by itself, so that
// handlers need not parse the message.
ProfileException::ProfileException(int catalogId, const String& spec, const String& function, int line,
                                   const String& file)
    : DebugException(describe(catalogId, spec), function, line, file), spec_(spec) {}

Conv::ConversionFailedException::ConversionFailedException(const String& spec, const String& function, int line,
                                                           const String& file)
    : ProfileException(0, spec, function, line, file) {}

BadSpecException::BadSpecException(const String& spec, const String& function, int line, const String& file)
    : ProfileException(1, spec, function, line, file) {}

BadPermissionsException::BadPermissionsException(const String& spec, const String& function, int line,
                                                 const String& file)
    : ProfileException(2, spec, function, line, file) {}

NonEmptySubtreeException::NonEmptySubtreeException(const String& spec, const String& function, int line,
                                                   const String& file)
    : ProfileException(3, spec, function, line, file) {}

}  // namespace Korvath::Profile
