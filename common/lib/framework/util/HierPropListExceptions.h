#pragma once
// Errors of settings keys; their description is the formatted text itself, not a catalog text.
#include "common/lib/framework/util/Exception.h"

namespace Korvath::Util {

inline constexpr const char16_t* kHierPropListSourceFile = u"common\\lib\\framework\\util\\src\\hierproplist";

class HierPropListException : public DebugException {
public:
    HierPropListException(const char16_t* format, const String& spec, const String& function, int line,
                          const String& file);
};

class NotALeafException : public HierPropListException {
public:
    explicit NotALeafException(const String& spec);
};

class NotATreeException : public HierPropListException {
public:
    explicit NotATreeException(const String& spec);
};

class InvalidKeyException : public HierPropListException {
public:
    InvalidKeyException(const String& spec, const String& function, int line, const String& file);
};

}  // namespace Korvath::Util
