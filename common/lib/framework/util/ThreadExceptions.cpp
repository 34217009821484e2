/*
 * Builds the texts of a thread error from the message catalog; only the reason depends on the
 * code.
 */
#include "common/lib/framework/util/ThreadExceptions.h"

#include "common/lib/framework/util/Res.h"

namespace Korvath::Thread {

ThreadException::ThreadException(int code)
    : Util::UserException(1, Util::Res::formatMessage(14, 0), Util::Res::formatMessage(14, code),
                          Util::Res::formatMessage(14, 3)) {}

}  // namespace Korvath::Thread
