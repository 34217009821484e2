/*
 * Writes object identifiers as text: components {1, 2, 840} become "1.2.840", with no dot before
 * the first.
 */
#include "project/xol/control/qivprotocol/ProtocolExtension.h"

namespace Korvath::QivProtocol {

std::string extensionIdText(const std::vector<uint32_t>& id) {
    std::string text;
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (i) text += '.';
        text += std::to_string(id[i]);
    }
    return text;
}

}  // namespace Korvath::QivProtocol
