#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace Korvath::QivProtocol {

// One "extensions/item" of a 4.x token.
struct ProtocolExtension {
    bool critical = false;
    std::vector<uint32_t> id;  // object-identifier components
    std::string data;
};

// The identifier written in decimal and joined with "." (empty for no components).
std::string extensionIdText(const std::vector<uint32_t>& id);

}  // namespace Korvath::QivProtocol
