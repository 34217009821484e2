#include "server/lws/ConnectionEnding.h"

#include <cstring>

namespace Server {

bool beginEnding(lws* wsi, ConnectionEnding& ending, lws_close_status status, const char* why) {
    if (ending.active) return false;
    ending = ConnectionEnding{true, status, why};
    // A time-out the library treats as a failed peer: closed at once, nothing flushed first.
    lws_set_timeout(wsi, PENDING_TIMEOUT_USER_OK, kEndingSeconds);
    // The library calls back only once it holds nothing unsent for the connection.
    lws_callback_on_writable(wsi);
    return true;
}

int finishEnding(lws* wsi, const ConnectionEnding& ending) {
    if (ending.status != LWS_CLOSE_STATUS_NOSTATUS)
        lws_close_reason(wsi, ending.status,
                         reinterpret_cast<unsigned char*>(const_cast<char*>(ending.why)), std::strlen(ending.why));
    return -1;
}

void dropConnection(lws* wsi) { lws_set_timeout(wsi, PENDING_TIMEOUT_USER_OK, LWS_TO_KILL_ASYNC); }

}  // namespace Server
