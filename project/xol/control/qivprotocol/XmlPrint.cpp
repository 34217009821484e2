#include "project/xol/control/qivprotocol/XmlPrint.h"

#include <iterator>
#include <string_view>

#include <rapidxml_print.hpp>

#include "project/xol/control/qivprotocol/XmlInput.h"

namespace Korvath::QivProtocol {

std::string printDocumentText(const XmlDocument& document) {
    std::string text;
    rapidxml::print(std::back_inserter(text), document, 0);
    text.push_back('\0');
    return text;
}

std::string printNodeText(const XmlNode& node) {
    std::string text;
    rapidxml::print(std::back_inserter(text), node, 0);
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
            rapidxml::print(std::back_inserter(text), *child, 0);
        }
    } else {
        XmlNode* main = mainName ? childElement(root, mainName) : root->first_node();
        if (main) rapidxml::print(std::back_inserter(text), *main, 0);
    }
    text.push_back('\0');
    return text;
}

}  // namespace Korvath::QivProtocol
