/*
 * Gives callers one base to catch for all profile errors, while the derived classes tell the
 * causes apart.
 */
#pragma once
// Errors of the settings profiles (catalog category 11). Each carries the spec it concerns.
#include "common/lib/framework/util/Exception.h"

namespace Korvath::Profile {

using Korvath::Util::String;

class ProfileException : public Korvath::Util::DebugException {
public:
    // The reference is valid as long as the exception object; copy it to keep it beyond the
    // handler.
    const String& spec() const { return spec_; }

protected:
    // Protected, so that code outside the family raises one of the specific classes.
    ProfileException(int catalogId, const String& spec, const String& function, int line, const String& file);

private:
    String spec_;
};

namespace Conv {
class ConversionFailedException : public ProfileException {
public:
    ConversionFailedException(const String& spec, const String& function, int line, const String& file);
};
}  // namespace Conv

// MemoryProfile raises it both for absent keys and for a spec of the wrong kind.
class BadSpecException : public ProfileException {
public:
    BadSpecException(const String& spec, const String& function, int line, const String& file);
};

class BadPermissionsException : public ProfileException {
public:
    BadPermissionsException(const String& spec, const String& function, int line, const String& file);
};

class NonEmptySubtreeException : public ProfileException {
public:
    NonEmptySubtreeException(const String& spec, const String& function, int line, const String& file);
};

}  // namespace Korvath::Profile
