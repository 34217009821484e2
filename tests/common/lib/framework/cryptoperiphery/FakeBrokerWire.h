#pragma once
// The fake broker's side of the wire: a cursor over the view (the fake trusts what the communicator
// writes; the communicator is what is under test).
#include <cstdint>
#include <cstring>
#include <string>

namespace fakebroker {

// The bit a reply sets on its request's code.
constexpr uint32_t kReplyMarker = 0x80000000u;

struct Cursor {
    uint8_t* p;
    uint32_t u32() {
        uint32_t v;
        std::memcpy(&v, p, 4);
        p += 4;
        return v;
    }
    std::string blob() {
        const uint32_t n = u32();
        std::string s(reinterpret_cast<char*>(p), n);
        p += n;
        return s;
    }
    void put(uint32_t v) {
        std::memcpy(p, &v, 4);
        p += 4;
    }
    void putBlob(const void* data, size_t n) {
        put(static_cast<uint32_t>(n));
        if (n) std::memcpy(p, data, n);
        p += n;
    }
    void putBlob(const std::string& s) { putBlob(s.data(), s.size()); }
};

struct Reply {
    uint32_t result = 1;
    uint32_t error = 0;
};

// Real CryptoAPI work on the platform layer: reads the request after its code from `in`, writes the
// payload to `out`.
Reply capiRequest(uint32_t code, Cursor& in, Cursor& out);

}  // namespace fakebroker
