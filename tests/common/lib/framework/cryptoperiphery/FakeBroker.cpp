// A stand-in for the reader broker, started by the communicator as "<dir>/Vurar/QUBRBroker.exe /h".
// FAKE_BROKER_PREFIX names its objects; FAKE_BROKER_MODE picks its behaviour: "good" answers,
// "oversized" states a blob far longer than the view, "wrongcode" answers another request, "silent"
// never answers, "exit" ends at once. It ends on the stop event or after 60 s.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/shm/Shm.h"

namespace {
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
    void putBlob(const std::string& s) {
        put(static_cast<uint32_t>(s.size()));
        std::memcpy(p, s.data(), s.size());
        p += s.size();
    }
};
}  // namespace

int main() {
    using namespace platform::shm;
    const char* prefixEnv = std::getenv("FAKE_BROKER_PREFIX");
    const char* modeEnv = std::getenv("FAKE_BROKER_MODE");
    const std::string prefix = prefixEnv ? prefixEnv : "";
    const std::string mode = modeEnv ? modeEnv : "good";
    if (mode == "exit") return 9;
    platform::DWORD error = 0;
    auto mapping = FileMapping::create(prefix + "QuilletFileMapping", 0x1000000, &error);
    auto stop = Event::create(prefix + "QuilletZoradirEvent", &error);
    auto reader = Event::create(prefix + "QuilletReaderEvent", &error);
    auto broker = Event::create(prefix + "QuilletBrokerEvent", &error);
    if (!mapping || !stop || !reader || !broker) return 3;
    std::string hashed;
    for (int i = 0; i < 600; ++i) {
        if (stop->wait(1) == WAIT_OBJECT_0) return 0;
        if (reader->wait(100) != WAIT_OBJECT_0) continue;
        if (mode == "silent") continue;
        auto* view = static_cast<uint8_t*>(mapping->mapView(&error));
        Cursor in{view};
        const uint32_t code = in.u32();
        std::vector<uint8_t> reply;
        uint32_t result = 1;
        std::string payload;
        Cursor out{nullptr};
        std::vector<uint8_t> buf(1 << 16);
        out.p = buf.data();
        switch (code) {
        case 1: {
            const std::string container = in.blob(), provider = in.blob();
            out.put(container == "fail" ? 0 : 77);
            result = container == "fail" ? 0 : 1;
            break;
        }
        case 2: in.u32(); result = in.u32() == 0x8004 ? 1 : 0; break;
        case 9: hashed.clear(); break;
        case 10: hashed += in.blob(); break;
        case 11: out.putBlob(hashed); break;
        case 43: {
            in.u32();
            const std::string cert = in.blob();
            for (int f = 0; f < 13; ++f) out.put(f == 5 ? 1 : static_cast<uint32_t>(cert.size() == 3 && f == 12 ? 1 : 0));
            out.putBlob("ocsp");
            out.put(1);
            break;
        }
        default: break;
        }
        Cursor w{view};
        w.put(mode == "wrongcode" ? code + 1 : code);
        w.put(result);
        w.put(result ? 0 : 0x80090016u);
        if (mode == "oversized") {
            w.put(0x7FFFFFF0u);
        } else {
            std::memcpy(w.p, buf.data(), static_cast<size_t>(out.p - buf.data()));
        }
        mapping->unmapView(view);
        broker->set();
    }
    return 0;
}
