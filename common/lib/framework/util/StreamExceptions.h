#pragma once
// Stream errors (catalog category 30).
#include "common/lib/framework/util/Exception.h"

namespace Korvath::IOBase {

class StreamException : public Util::UserException {
public:
    using Util::UserException::UserException;
};

// "Unable to open file %s"; "%s." with the system's text for the error.
class OpenStreamException : public StreamException {
public:
    OpenStreamException(const Util::String& path, const Util::String& systemText);
};

}  // namespace Korvath::IOBase
