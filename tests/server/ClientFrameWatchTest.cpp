// The watch of a client's frame headers: the HTTP request is skipped up to its blank line; masked frames of
// every length form pass in pieces of any size; the first unmasked frame, or the first announcing more than a
// message may hold, is seen wherever it comes, the request's own read included.
#include "server/lws/ClientFrameWatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using Server::ClientFrameWatch;
using Fault = ClientFrameWatch::Fault;
namespace Limits = Server::Limits;

namespace {

std::vector<unsigned char> frame(size_t payload, bool masked, int opcode = 0x1) {
    std::vector<unsigned char> f{static_cast<unsigned char>(0x80 | opcode)};
    const unsigned char m = masked ? 0x80 : 0;
    if (payload < 126) {
        f.push_back(static_cast<unsigned char>(m | payload));
    } else if (payload < 65536) {
        f.insert(f.end(), {static_cast<unsigned char>(m | 126), static_cast<unsigned char>(payload >> 8),
                           static_cast<unsigned char>(payload)});
    } else {
        f.push_back(m | 127);
        for (int i = 7; i >= 0; --i) f.push_back(static_cast<unsigned char>(payload >> (8 * i)));
    }
    if (masked) f.insert(f.end(), {0x11, 0x22, 0x33, 0x44});
    // Payload bytes that would read as unmasked headers if the watch lost its place.
    f.insert(f.end(), payload, 0x01);
    return f;
}

std::vector<unsigned char> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Request text: its bytes would all read as unmasked frame headers.
const std::string kRequest =
    "GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nSec-WebSocket-Key: x\r\n\r\n";

// The masked header of a frame announcing `payload` bytes in the 64-bit length form, without the payload.
std::vector<unsigned char> header(uint64_t payload) {
    std::vector<unsigned char> f{0x81, 0x80 | 127};
    for (int i = 7; i >= 0; --i) f.push_back(static_cast<unsigned char>(payload >> (8 * i)));
    f.insert(f.end(), {0x11, 0x22, 0x33, 0x44});
    return f;
}

// What a connection sends, first to last, read in pieces of `piece` bytes.
Fault faultAfter(const std::vector<std::vector<unsigned char>>& sent, size_t piece) {
    std::vector<unsigned char> all;
    for (const auto& f : sent) all.insert(all.end(), f.begin(), f.end());
    ClientFrameWatch watch;
    for (size_t i = 0; i < all.size(); i += piece)
        watch.feed(all.data() + i, std::min(piece, all.size() - i));
    return watch.fault();
}

TEST(ClientFrameWatch, TellsUnmaskedAndOversizedFramesFromOrdinaryOnesInAnyPieces) {
    const auto request = bytes(kRequest);
    const struct {
        const char* name;
        std::vector<std::vector<unsigned char>> sent;
        Fault fault;
    } cases[] = {
        {"the request alone", {request}, Fault::None},
        {"masked, every length form", {request, frame(0, true), frame(2, true), frame(125, true), frame(126, true),
                                       frame(65535, true), frame(70000, true), frame(0, true, 0x9)}, Fault::None},
        {"an unmasked frame first", {request, frame(2, false)}, Fault::Unmasked},
        {"an unmasked frame after long masked ones",
         {request, frame(300, true), frame(70000, true), frame(5, false)}, Fault::Unmasked},
        {"an unmasked empty control frame", {request, frame(2, true), frame(0, false, 0x9)}, Fault::Unmasked},
        // A blank line cut short is still request text; a line feed alone ends no line.
        {"no blank line yet", {bytes("GET / HTTP/1.1\r\nHost: x\r\n\r"), frame(2, false)}, Fault::None},
        {"line feeds without carriage returns", {bytes("GET / HTTP/1.1\n\n"), frame(2, false)}, Fault::None},
        {"a blank line after a stray carriage return", {bytes("GET / HTTP/1.1\r\r\n\r\n"), frame(2, false)},
         Fault::Unmasked},
        // A frame may announce as much as a message holds, and not a byte more: its header alone tells.
        {"a header announcing just below the message limit", {request, header(Limits::kMessageBytes - 1)},
         Fault::None},
        {"a header announcing the message limit", {request, header(Limits::kMessageBytes)}, Fault::None},
        {"a header announcing one byte past it", {request, header(Limits::kMessageBytes + 1)}, Fault::Oversized},
        {"a header announcing 2^62 bytes", {request, header(uint64_t{1} << 62)}, Fault::Oversized},
        {"an oversized header after masked frames", {request, frame(70000, true), header(uint64_t{1} << 62)},
         Fault::Oversized},
    };
    for (const auto& c : cases)
        for (size_t piece : {size_t{1}, size_t{3}, size_t{8192}, size_t{1} << 20})
            EXPECT_EQ(faultAfter(c.sent, piece), c.fault) << c.name << ", pieces of " << piece;
}

}  // namespace
