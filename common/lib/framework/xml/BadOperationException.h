#pragma once
#include "common/lib/framework/util/Exception.h"

namespace Korvath::XML {

// An operation the node kind does not have (description: catalog 12/4); the function text names it.
class BadOperationException : public Korvath::Util::DebugException {
public:
    BadOperationException(const Korvath::Util::String& operation, int line, const Korvath::Util::String& file);
};

}  // namespace Korvath::XML
