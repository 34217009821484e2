#include "project/xol/control/qivprotocol/XmlPrint.h"

#include <cstddef>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

#include <rapidxml_print.hpp>

#include "project/xol/control/qivprotocol/XmlInput.h"

namespace Korvath::QivProtocol {
namespace {

// rapidxml writes one character at a time through the iterator it is given. A first pass only counts them;
// the second writes through a plain pointer into text grown once to the counted size.
struct CharCounter {
    using iterator_category = std::output_iterator_tag;
    using value_type = void;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = void;
    struct Ignore {
        Ignore& operator=(char) { return *this; }
    };
    size_t count = 0;
    Ignore operator*() const { return {}; }
    CharCounter& operator++() {
        ++count;
        return *this;
    }
    CharCounter operator++(int) {
        CharCounter before = *this;
        ++count;
        return before;
    }
};

template <typename Node>
void printInto(std::string& text, const Node& node) {
    const size_t size = rapidxml::print(CharCounter{}, node, 0).count;
    const size_t start = text.size();
    text.resize(start + size);
    char* end = rapidxml::print(text.data() + start, node, 0);
    // Both passes walk the same unchanged tree with the same flags, so they agree.
    if (end != text.data() + text.size()) throw std::logic_error("printed XML changed size between passes");
}

}  // namespace

std::string printDocumentText(const XmlDocument& document) {
    std::string text;
    printInto(text, document);
    text.push_back('\0');
    return text;
}

std::string printNodeText(const XmlNode& node) {
    std::string text;
    printInto(text, node);
    text.push_back('\0');
    return text;
}

std::string signedDataText(XmlDocument& document, const char* rootName, const char* mainName) {
    XmlNode* root = rootName ? childElement(&document, rootName) : document.first_node();
    if (!root) throwTagMissing(rootName);
    std::string text;
    if (childElement(root, "protocol")) {
        for (XmlNode* child = root->first_node(); child; child = child->next_sibling()) {
            if (std::string_view(child->name(), child->name_size()) == "signature") continue;
            printInto(text, *child);
        }
    } else {
        XmlNode* main = mainName ? childElement(root, mainName) : root->first_node();
        if (main) printInto(text, *main);
    }
    text.push_back('\0');
    return text;
}

}  // namespace Korvath::QivProtocol
