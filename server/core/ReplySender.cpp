/*
 * Cuts a reply into fragments and hands them to the sink in order, logging each one and stopping
 * at the first failed write.
 */
#include "server/core/ReplySender.h"

#include "server/core/AppLog.h"
#include "server/core/LogLevels.h"

namespace Server {

int sendReply(IReplySink& sink, const std::string& text) {
    size_t offset = 0;
    while (offset < text.size()) {
        // 20000 bytes go out as 8192 (Text), 8192 and 3616 (both Continuation), and only the last
        // is marked final.
        size_t length = std::min(kReplyFragmentSize, text.size() - offset);
        bool final = offset + length == text.size();
        std::string_view fragment(text.data() + offset, length);
        int written = sink.write(fragment, offset == 0 ? FrameKind::Text : FrameKind::Continuation, final);
        appLog(kLogDebug, ">>> Response: [%.*s]\n", static_cast<int>(fragment.size()), fragment.data());
        appLog(kLogDebug, ">>> %d bytes sent\n", written);
        if (written < 0) {
            appLog(kLogError, "a fatal error needing connection closen\n");
            return -1;
        }
        offset += length;
    }
    return 0;
}

}  // namespace Server
