// The other process of the shared-memory tests: answers one request (a u32 n in the view) with n + 1,
// or, with "--exit N", ends at once with that code; "--fds" ends with the count of descriptors it
// holds beyond 0-2; "--hang" waits for nothing. Bounded: gives up after 30 s without a request.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/shm/Shm.h"

int main(int argc, char** argv) {
    using namespace platform::shm;
    if (argc == 3 && std::string(argv[1]) == "--exit") return std::atoi(argv[2]);
    if (argc == 2 && std::string(argv[1]) == "--fds") {
        DIR* d = ::opendir("/proc/self/fd");
        if (!d) return 100;
        int n = 0;
        while (dirent* e = ::readdir(d))
            if (std::atoi(e->d_name) > 2 && std::atoi(e->d_name) != ::dirfd(d)) ++n;
        ::closedir(d);
        return n;
    }
    if (argc == 2 && std::string(argv[1]) == "--hang") {
        ::sleep(30);
        return 0;
    }
    if (argc != 2) return 2;
    const std::string prefix = argv[1];
    platform::DWORD error = 0;
    auto mapping = FileMapping::create(prefix + "-map", 4096, &error);
    auto request = Event::create(prefix + "-req", &error);
    auto reply = Event::create(prefix + "-rep", &error);
    if (!mapping || !request || !reply) return 3;
    if (request->wait(30000) != WAIT_OBJECT_0) return 4;
    void* view = mapping->mapView(&error);
    if (!view) return 5;
    uint32_t n = 0;
    std::memcpy(&n, view, 4);
    ++n;
    std::memcpy(view, &n, 4);
    mapping->unmapView(view);
    reply->set();
    return 0;
}
