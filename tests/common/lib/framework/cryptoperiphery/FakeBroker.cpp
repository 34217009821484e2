// A stand-in for the reader broker, started by the communicator as "<dir>/Vurar/QUBRBroker.exe /h".
// FAKE_BROKER_PREFIX names its objects; FAKE_BROKER_MODE picks its behaviour: "good" answers a few
// requests from memory, "capi" carries them out on the platform's CryptoAPI, "canned" answers every
// request with the bytes of the file FAKE_BROKER_REPLY (read afresh each time and written over the
// request, whose other bytes stay, as in a real view) and keeps the request's first 4 KiB in
// FAKE_BROKER_REQUEST, "oversized" states a payload far longer than the view, "wrongcode" answers
// another request, "unmarked" answers without the reply marker, "noreply" signals without writing
// anything, "shrink" cuts the mapping down to nothing and signals, "silent" never answers, "exit"
// ends at once. It ends on the stop event or after 60 s.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/shm/Shm.h"
#include "tests/common/lib/framework/cryptoperiphery/FakeBrokerWire.h"

using fakebroker::Cursor;
using fakebroker::Reply;

namespace {
constexpr size_t kView = 0x1000000;

Reply goodRequest(uint32_t code, Cursor& in, Cursor& out, std::string& hashed) {
    Reply r;
    switch (code) {
    case 1: {
        const std::string container = in.blob();
        in.blob();
        const bool fail = container == "fail";
        out.put(fail ? 0 : 77);
        r.result = fail ? 0 : 1;
        break;
    }
    case 2: in.u32(); r.result = in.u32() == 0x8004 ? 1 : 0; break;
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
    if (!r.result) r.error = 0x80090016u;
    return r;
}

std::string fileBytes(const char* path) {
    std::ifstream f(path ? path : "", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void canned(uint8_t* view) {
    {
        std::ofstream keep(std::getenv("FAKE_BROKER_REQUEST"), std::ios::binary | std::ios::trunc);
        keep.write(reinterpret_cast<const char*>(view), 4096);
    }
    const std::string reply = fileBytes(std::getenv("FAKE_BROKER_REPLY"));
    std::memcpy(view, reply.data(), std::min(reply.size(), kView));
}
}  // namespace

int main() {
    using namespace platform::shm;
    const char* prefixEnv = std::getenv("FAKE_BROKER_PREFIX");
    const char* modeEnv = std::getenv("FAKE_BROKER_MODE");
    const std::string prefix = prefixEnv ? prefixEnv : "";
    const std::string mode = modeEnv ? modeEnv : "good";
    if (mode == "exit") return 9;
    platform::DWORD error = 0;
    auto mapping = FileMapping::create(prefix + "QuilletFileMapping", kView, &error);
    auto stop = Event::create(prefix + "QuilletZoradirEvent", &error);
    auto reader = Event::create(prefix + "QuilletReaderEvent", &error);
    auto broker = Event::create(prefix + "QuilletBrokerEvent", &error);
    if (!mapping || !stop || !reader || !broker) return 3;
    std::string hashed;
    // Made once: a record of a certificate of 1 MiB fits, and zeroing it for every request cost seconds per
    // thousand requests (minutes under the sanitizers).
    std::vector<uint8_t> buf(1 << 22);
    for (int i = 0; i < 600; ++i) {
        if (stop->wait(0) == WAIT_OBJECT_0) return 0;
        if (reader->wait(100) != WAIT_OBJECT_0) continue;
        if (mode == "silent") continue;
        if (mode == "noreply") {
            broker->set();
            continue;
        }
        if (mode == "shrink") {
            if (::truncate(("/dev/shm" + objectName(prefix + "QuilletFileMapping")).c_str(), 0) != 0) return 4;
            broker->set();
            continue;
        }
        auto* view = static_cast<uint8_t*>(mapping->mapView(&error));
        if (mode == "canned") {
            canned(view);
        } else {
            Cursor in{view};
            const uint32_t code = in.u32();
            Cursor out{buf.data()};
            const Reply r = mode == "capi" ? fakebroker::capiRequest(code, in, out) : goodRequest(code, in, out, hashed);
            Cursor w{view};
            const uint32_t answered = mode == "wrongcode" ? code + 1 : code;
            w.put(mode == "unmarked" ? answered : answered | fakebroker::kReplyMarker);
            w.put(r.result);
            w.put(r.error);
            const size_t length = static_cast<size_t>(out.p - buf.data());
            if (mode == "oversized") {
                w.put(0x7FFFFFF0u);
            } else {
                w.put(static_cast<uint32_t>(length));
                std::memcpy(w.p, buf.data(), length);
            }
        }
        mapping->unmapView(view);
        broker->set();
        i = 0;   // 60 s of silence, not of work
    }
    return 0;
}
