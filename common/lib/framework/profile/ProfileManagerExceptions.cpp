/*
 * Fixes one reason text for each loader error: 2 for a required set, 4 for an absent path, 5 for
 * an unknown type, 7 for includes nested too deep.
 */
#include "common/lib/framework/profile/ProfileManagerExceptions.h"

#include "common/lib/framework/util/Res.h"

namespace Korvath::ProfileManager {

using Korvath::Util::Res;

namespace {
constexpr int kCategory = 18;
}

// Texts 0 and 1 are the same for the whole family; only the reason varies and takes the set name.
ProfileManagerException::ProfileManagerException(int reasonId, const String& setName)
    : UserException(1, Res::formatMessage(kCategory, 0), Res::formatMessage(kCategory, reasonId, setName.c_str()),
                    Res::formatMessage(kCategory, 1)) {}

RequiredProfileMissingException::RequiredProfileMissingException(const String& setName)
    : ProfileManagerException(2, setName) {}

NoProfilePathException::NoProfilePathException(const String& setName) : ProfileManagerException(4, setName) {}

BadProfileTypeException::BadProfileTypeException(const String& setName) : ProfileManagerException(5, setName) {}

RecursionTooDeepException::RecursionTooDeepException(const String& setName)
    : ProfileManagerException(7, setName) {}

}  // namespace Korvath::ProfileManager
