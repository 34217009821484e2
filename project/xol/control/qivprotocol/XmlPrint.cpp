#include "project/xol/control/qivprotocol/XmlPrint.h"

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

#include <rapidxml_print.hpp>

#include "project/xol/control/qivprotocol/XmlInput.h"

namespace Korvath::QivProtocol {
namespace {

// rapidxml writes one character at a time; through a block buffer the text grows in blocks instead of a
// call per character, which showed as a sixth of the server's time in a ceremony.
class BlockText {
public:
    explicit BlockText(std::string& out) : out_(out) {}
    ~BlockText() { flush(); }
    BlockText(const BlockText&) = delete;
    BlockText& operator=(const BlockText&) = delete;
    void put(char c) {
        if (used_ == sizeof block_) flush();
        block_[used_++] = c;
    }
    void flush() {
        out_.append(block_, used_);
        used_ = 0;
    }

private:
    std::string& out_;
    char block_[4096];
    size_t used_ = 0;
};

// The output iterator rapidxml's printer is given: every copy writes to the same block.
struct BlockWriter {
    using iterator_category = std::output_iterator_tag;
    using value_type = void;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = void;
    BlockText* sink;
    BlockWriter& operator*() { return *this; }
    BlockWriter& operator++() { return *this; }
    BlockWriter operator++(int) { return *this; }
    BlockWriter& operator=(char c) {
        sink->put(c);
        return *this;
    }
};

template <typename Node>
void printInto(std::string& text, const Node& node) {
    BlockText block(text);
    rapidxml::print(BlockWriter{&block}, node, 0);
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
