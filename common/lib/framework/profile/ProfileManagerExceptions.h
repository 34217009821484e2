#pragma once
// Errors of the preference-set loader (catalog category 18): summary, a reason naming the set, advice.
// They are user errors, not profile errors: handlers of ProfileException let them pass.
#include "common/lib/framework/util/Exception.h"

namespace Korvath::ProfileManager {

using Korvath::Util::String;

class ProfileManagerException : public Korvath::Util::UserException {
protected:
    ProfileManagerException(int reasonId, const String& setName);
};

class RequiredProfileMissingException : public ProfileManagerException {
public:
    explicit RequiredProfileMissingException(const String& setName);
};

class NoProfilePathException : public ProfileManagerException {
public:
    explicit NoProfilePathException(const String& setName);
};

class BadProfileTypeException : public ProfileManagerException {
public:
    explicit BadProfileTypeException(const String& setName);
};

class RecursionTooDeepException : public ProfileManagerException {
public:
    explicit RecursionTooDeepException(const String& setName);
};

}  // namespace Korvath::ProfileManager
