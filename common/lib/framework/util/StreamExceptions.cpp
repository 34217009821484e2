/*
 * Builds the open-failure exception from three catalog texts, using formatMessage so that a
 * missing text does not raise an exception of its own.
 */
#include "common/lib/framework/util/StreamExceptions.h"

#include "common/lib/framework/util/Res.h"

namespace Korvath::IOBase {

OpenStreamException::OpenStreamException(const Util::String& path, const Util::String& systemText)
    : StreamException(1, Util::Res::formatMessage(30, 0, path.c_str()), Util::Res::formatMessage(30, 1, systemText.c_str()),
                      Util::Res::formatMessage(30, 2)) {}

}  // namespace Korvath::IOBase
