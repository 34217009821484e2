#pragma once
// The bytes a CAM client exchanges with its server, and what a reply's status word means. Pure: no socket.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/lib/framework/crypto/CertObjects.h"

namespace Korvath::Crypto::Cam {

constexpr uint32_t kTag = 3;
constexpr uint32_t kBlockKind = 0x200;
constexpr uint16_t kPort = 7777;
constexpr uint32_t kHeaderSize = 8;
constexpr uint32_t kMinBody = 8;               // the status word sits at offset 4
constexpr uint32_t kMaxBody = 64u * 1024;      // a reply is a status and two small blocks

// Header, block head, application id and certificate, in the order they are written.
std::vector<uint8_t> encodeRequest(const uint8_t* appId, uint32_t appIdSize, const uint8_t* cert, uint32_t certSize);

struct ReplyHeader {
    uint32_t tag = 0;
    uint32_t bodyLength = 0;
};
ReplyHeader decodeReplyHeader(const uint8_t (&bytes)[8]);
// The 8 bytes a client answers a header of another tag with.
std::vector<uint8_t> refusalOfForeignTag();
// The status word of a body of at least kMinBody bytes.
uint32_t statusOf(const std::vector<uint8_t>& body);

// Applies a status to the result, or throws the exception the status stands for.
void applyStatus(uint32_t status, CertValidationStatus& result);

// Reads one reply with `receive` (true when it filled the whole buffer) and applies its status. A header of
// another tag is answered with refusalOfForeignTag() through `send`; that, a body length outside
// kMinBody..kMaxBody and a short read throw NetworkAccessException (26, 27).
using ReceiveAll = std::function<bool(uint8_t* data, size_t size)>;
using SendAll = std::function<bool(const uint8_t* data, size_t size)>;
void readReply(const ReceiveAll& receive, const SendAll& send, CertValidationStatus& result);

// IPv4 address in network byte order: empty text 127.0.0.1; a leading digit "%d.%d.%d.%d"; otherwise the
// host name's first IPv4 address; 0xFFFFFFFF (INADDR_NONE) when none.
uint32_t resolveAddress(const std::string& text);

}  // namespace Korvath::Crypto::Cam
