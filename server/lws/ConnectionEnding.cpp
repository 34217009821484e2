#include "server/lws/ConnectionEnding.h"

#include <cstring>

namespace Server {

void startClosing(lws* wsi) {
    // A time-out the library treats as a failed peer: closed at once, nothing flushed first.
    lws_set_timeout(wsi, PENDING_TIMEOUT_USER_OK, kEndingSeconds);
    // The library calls back only once it holds nothing unsent for the connection.
    lws_callback_on_writable(wsi);
}

int finishClosing(lws* wsi, const ConnectionEnd& end) {
    if (end.status != 0)
        lws_close_reason(wsi, static_cast<lws_close_status>(end.status),
                         reinterpret_cast<unsigned char*>(const_cast<char*>(end.why)), std::strlen(end.why));
    return -1;
}

void dropConnection(lws* wsi) { lws_set_timeout(wsi, PENDING_TIMEOUT_USER_OK, LWS_TO_KILL_ASYNC); }

}  // namespace Server
