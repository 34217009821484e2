#pragma once
// Writes one reply as one WebSocket message, in fragments of at most 8192 bytes.
#include <cstddef>
#include <string>
#include <string_view>

namespace Server {

enum class FrameKind { Text, Continuation };

// The socket side: writes one fragment; a negative result is a failed write. Any other result means the
// library took the fragment (it may have buffered part of it).
class IReplySink {
public:
    virtual ~IReplySink() = default;
    virtual int write(std::string_view fragment, FrameKind kind, bool final) = 0;
};

constexpr size_t kReplyFragmentSize = 8192;

// 0 when every fragment was taken (an empty text writes nothing), -1 on the first failed write.
int sendReply(IReplySink& sink, const std::string& text);

}  // namespace Server
