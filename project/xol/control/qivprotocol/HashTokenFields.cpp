/*
 * Parses its own copy of the text, looks up five values by fixed paths below the root, and passes
 * them on only once the whole set is known to be filled. The text is taken by value because the
 * parser works inside the buffer.
 */
#include "project/xol/control/qivprotocol/HashTokenFields.h"

#include <initializer_list>

#include "project/xol/control/qivprotocol/XmlInput.h"

namespace Korvath::QivProtocol {

bool readHashTokenFields(std::string text, std::vector<std::pair<std::string, std::string>>& fields) {
    // A terminator that came with the text must not count as XML: five characters "<a/>" plus zero
    // give length 4, and the zero pushed back lies outside it.
    if (!text.empty() && text.back() == '\0') text.pop_back();
    const size_t length = text.size();
    text.push_back('\0');
    XmlDocument document;
    parseInPlace(document, text.data(), length);
    XmlNode* root = document.first_node("signed-hash-token");
    if (!root) return false;
    auto valueAt = [root](std::initializer_list<const char*> path) {
        XmlNode* node = root;
        // Once a step is missing, node stays null and the rest are skipped, so an absent path and
        // an empty element both give an empty string.
        for (const char* step : path)
            if (node) node = node->first_node(step);
        return node ? std::string(node->value(), node->value_size()) : std::string();
    };
    std::string session = valueAt({"protocol", "value"});
    if (session.empty()) session = valueAt({"protocol", "data"});
    std::pair<std::string, std::string> read[] = {
        {"%hash%", valueAt({"payload", "request", "hash"})},
        {"%hash-algorithm%", valueAt({"payload", "request", "hash-algorithm"})},
        {"%client-data-hash%", valueAt({"payload", "request", "client-data-hash"})},
        {"%nonce%", std::move(session)},
        {"%server-cert%", valueAt({"signature", "certificate-chain", "certificate"})},
    };
    // Checked in a pass of its own before anything is moved, so a refusal leaves the caller's list
    // untouched.
    for (const auto& field : read)
        if (field.second.empty()) return false;
    for (auto& field : read) fields.push_back(std::move(field));
    return true;
}

}  // namespace Korvath::QivProtocol
