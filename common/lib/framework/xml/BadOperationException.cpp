/*
 * Combines the catalog description with the operation text, line and file that the caller
 * supplies, and hands them to DebugException.
 */
#include "common/lib/framework/xml/BadOperationException.h"

#include "common/lib/framework/util/Res.h"

namespace Korvath::XML {

BadOperationException::BadOperationException(const Korvath::Util::String& operation, int line,
                                             const Korvath::Util::String& file)
    : DebugException(Korvath::Util::Res::getString(12, 4), operation, line, file) {}

}  // namespace Korvath::XML
