/*
 * Builds the settings-key errors, each putting the key's spec into its own fixed format and
 * passing the result to DebugException as the description.
 */
#include "common/lib/framework/util/HierPropListExceptions.h"

namespace Korvath::Util {

// The format must hold exactly one %s, for the spec: "a/b" gives "Spec a/b is not a leaf".
HierPropListException::HierPropListException(const char16_t* format, const String& spec, const String& function,
                                             int line, const String& file)
    : DebugException(String::formatted(format, spec.c_str()), function, line, file) {}

// Function and line are fixed, whereas InvalidKeyException takes them from its caller.
NotALeafException::NotALeafException(const String& spec)
    : HierPropListException(u"Spec %s is not a leaf", spec, u"PropKey::checkLeaf()", 177, kHierPropListSourceFile) {}

NotATreeException::NotATreeException(const String& spec)
    : HierPropListException(u"Spec %s is not a tree", spec, u"PropKey::checkTree()", 185, kHierPropListSourceFile) {}

InvalidKeyException::InvalidKeyException(const String& spec, const String& function, int line, const String& file)
    : HierPropListException(u"Spec %s is not a valid key", spec, function, line, file) {}

}  // namespace Korvath::Util
