/*
 * Builds the request a client sends, reads and judges the reply, and turns a server's text address
 * into an IPv4 number. Reading and writing go through the callbacks given to readReply, which
 * checks the 8-byte header before it fetches the body and passes the status word to applyStatus.
 * The outcome is either flags set in the caller's result or an exception.
 */
#include "common/lib/framework/cryptocam/CamProtocol.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "common/lib/framework/crypto/CryptoExceptions.h"

namespace Korvath::Crypto::Cam {

namespace {

// Least significant byte first, whatever the host's byte order: 0x200 goes out as 00 02 00 00.
// get32 is the inverse.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

struct AddrInfoFree {
    void operator()(addrinfo* a) const { freeaddrinfo(a); }
};

}  // namespace

std::vector<uint8_t> encodeRequest(const uint8_t* appId, uint32_t appIdSize, const uint8_t* cert, uint32_t certSize) {
    std::vector<uint8_t> out;
    out.reserve(28 + appIdSize + certSize);
    put32(out, kTag);
    // The length leaves out the tag and itself: five 32-bit words, 20 bytes, plus both blocks. A
    // 16-byte id and a 1000-byte certificate give 1036 here and 1044 bytes in all.
    put32(out, 20 + appIdSize + certSize);
    put32(out, kBlockKind);
    put32(out, appIdSize);
    put32(out, 0);
    put32(out, certSize);
    put32(out, 0);
    if (appIdSize) out.insert(out.end(), appId, appId + appIdSize);
    if (certSize) out.insert(out.end(), cert, cert + certSize);
    return out;
}

ReplyHeader decodeReplyHeader(const uint8_t (&bytes)[8]) { return ReplyHeader{get32(bytes), get32(bytes + 4)}; }

std::vector<uint8_t> refusalOfForeignTag() {
    std::vector<uint8_t> out;
    put32(out, kTag);
    put32(out, 0);
    return out;
}

// A body too short to hold the word yields 0xFFFFFFFF, which applyStatus rejects as an unknown
// status.
uint32_t statusOf(const std::vector<uint8_t>& body) { return body.size() >= kMinBody ? get32(body.data() + 4) : 0xFFFFFFFFu; }

// Statuses 1 to 5 and 9 are findings about the certificate and are recorded in the result; 0
// leaves the result as it came in. The others mean there is no verdict, so they throw.
void applyStatus(uint32_t status, CertValidationStatus& result) {
    switch (status) {
    case 0: return;
    case 1: result.revoked = 1; result.validationCode = 0; return;
    case 2: result.expired = 1; return;
    case 3: result.revoked = 1; result.validationCode = 6; return;
    case 4: result.signatureInvalid = 1; return;
    case 5:
    case 9: result.pathIncomplete = 1; return;
    case 6: throw InvalidArgumentException(u"certificate", u"CAM", u"CAMCertValidationImpl::validateCert", KORVATH_CRYPTO_WHERE);
    case 7:
    case 10:
    case 11: throw NetworkAccessException(u"CAM", static_cast<int32_t>(status), 28, 29);
    case 8: throw NetworkAccessException(u"CAM", 24, 25);
    default:
        throw InternalFunctionFailedException(u"unknown status", u"CAM", u"CAMCertValidationImpl::validateCert",
                                              KORVATH_CRYPTO_WHERE);
    }
}

void readReply(const ReceiveAll& receive, const SendAll& send, CertValidationStatus& result) {
    uint8_t headerBytes[kHeaderSize];
    if (!receive(headerBytes, sizeof headerBytes)) throw NetworkAccessException(u"CAM", 26, 27);
    const ReplyHeader header = decodeReplyHeader(headerBytes);
    if (header.tag != kTag) {
        const std::vector<uint8_t> refusal = refusalOfForeignTag();
        // The outcome of this send does not matter, as the exchange fails either way.
        send(refusal.data(), refusal.size());
        throw NetworkAccessException(u"CAM", 26, 27);
    }
    // The body must hold the status word and stay within what a reply can be; all of it must arrive.
    if (header.bodyLength < kMinBody || header.bodyLength > kMaxBody) throw NetworkAccessException(u"CAM", 26, 27);
    // Allocated only after the length check, so a header cannot ask for more than kMaxBody bytes.
    std::vector<uint8_t> body(header.bodyLength);
    if (!receive(body.data(), body.size())) throw NetworkAccessException(u"CAM", 26, 27);
    applyStatus(statusOf(body), result);
}

uint32_t resolveAddress(const std::string& text) {
    if (text.empty()) return htonl(INADDR_LOOPBACK);
    // The first character alone decides: anything but a digit goes to the resolver, and a digit
    // means dotted form with no lookup.
    if (text[0] < '0' || text[0] > '9') {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(text.c_str(), nullptr, &hints, &found) != 0 || !found) return INADDR_NONE;
        std::unique_ptr<addrinfo, AddrInfoFree> owner(found);
        return reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    }
    int a = 0, b = 0, c = 0, d = 0;
    if (std::sscanf(text.c_str(), "%d.%d.%d.%d", &a, &b, &c, &d) != 4) return INADDR_NONE;
    for (int v : {a, b, c, d})
        if (v < 0 || v > 255) return INADDR_NONE;
    const uint8_t bytes[4] = {static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c), static_cast<uint8_t>(d)};
    uint32_t out = 0;
    std::memcpy(&out, bytes, 4);
    return out;
}

}  // namespace Korvath::Crypto::Cam
