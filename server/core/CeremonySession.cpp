#include "server/core/CeremonySession.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "server/core/RegistrySettings.h"

namespace Server {

std::chrono::seconds ceremonySessionFrom(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll(begin, &end, 10);
    if (end == begin || errno == ERANGE || n > INT32_MAX) return kDefaultCeremonySession;
    return std::chrono::seconds(n < 0 ? 0 : n);
}

std::chrono::seconds ceremonySession() {
    std::string value, error;
    // The signing library reports a value it cannot read; a missing one is the default.
    if (readRegistrySetting(RegistryHive::LocalMachine, "Meridane Halvern", "ClientSessionTimeout", value, error) != 0)
        return kDefaultCeremonySession;
    return ceremonySessionFrom(value);
}

}  // namespace Server
