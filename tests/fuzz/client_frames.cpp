// The watch of a client's frame headers: whatever the bytes and however the reads cut them, it reaches the
// same verdict, and a request followed by small masked frames throughout is never faulted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "server/lws/ClientFrameWatch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Server::ClientFrameWatch whole, pieces;
    whole.feed(data, size);
    // The first byte chooses the cut.
    const size_t step = size ? (data[0] % 7) + 1 : 1;
    for (size_t i = 0; i < size; i += step) pieces.feed(data + i, size - i < step ? size - i : step);
    if (whole.fault() != pieces.fault()) std::abort();

    // A request, then the same payloads as masked frames, one per 125 bytes at most.
    static const char kRequest[] = "GET / HTTP/1.1\r\nUpgrade: websocket\r\n\r\n";
    std::vector<uint8_t> masked(kRequest, kRequest + sizeof kRequest - 1);
    for (size_t i = 0; i < size; i += 125) {
        const size_t n = size - i < 125 ? size - i : 125;
        masked.push_back(0x81);
        masked.push_back(static_cast<uint8_t>(0x80 | n));
        masked.insert(masked.end(), {1, 2, 3, 4});
        masked.insert(masked.end(), data + i, data + i + n);
    }
    Server::ClientFrameWatch clean;
    clean.feed(masked.data(), masked.size());
    if (clean.fault() != Server::ClientFrameWatch::Fault::None) std::abort();
    return 0;
}
