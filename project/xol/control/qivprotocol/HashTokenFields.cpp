#include "project/xol/control/qivprotocol/HashTokenFields.h"

#include <initializer_list>

#include "project/xol/control/qivprotocol/XmlInput.h"

namespace Korvath::QivProtocol {

bool readHashTokenFields(std::string text, std::vector<std::pair<std::string, std::string>>& fields) {
    if (!text.empty() && text.back() == '\0') text.pop_back();
    const size_t length = text.size();
    text.push_back('\0');
    XmlDocument document;
    parseInPlace(document, text.data(), length);
    XmlNode* root = document.first_node("signed-hash-token");
    if (!root) return false;
    auto valueAt = [root](std::initializer_list<const char*> path) {
        XmlNode* node = root;
        for (const char* step : path)
            if (node) node = node->first_node(step);
        return node ? std::string(node->value(), node->value_size()) : std::string();
    };
    fields.emplace_back("%hash%", valueAt({"payload", "request", "hash"}));
    fields.emplace_back("%hash-algorithm%", valueAt({"payload", "request", "hash-algorithm"}));
    fields.emplace_back("%client-data-hash%", valueAt({"payload", "request", "client-data-hash"}));
    fields.emplace_back("%nonce%", valueAt({"protocol", "value"}));
    fields.emplace_back("%server-cert%", valueAt({"signature", "certificate-chain", "certificate"}));
    return true;
}

}  // namespace Korvath::QivProtocol
