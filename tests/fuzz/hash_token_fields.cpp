// The hash token a page hands back for display (the Res_Hash export), read without verification.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <rapidxml.hpp>

#include "project/xol/control/qivprotocol/HashTokenFields.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::pair<std::string, std::string>> fields;
    try {
        Korvath::QivProtocol::readHashTokenFields(std::string(reinterpret_cast<const char*>(data), size), fields);
    } catch (const rapidxml::parse_error&) {
    }
    return 0;
}
