#include "project/xol/control/qivprotocol/SignedApprovalTokenBuilder.h"

#include "project/xol/control/qivprotocol/XmlInput.h"
#include "project/xol/control/qivprotocol/XmlPath.h"

namespace Korvath::QivProtocol {

SignedApprovalTokenBuilder::SignedApprovalTokenBuilder(const char* xml, std::size_t length) {
    parseText(xml ? xml : "", xml ? length : 0);
    XmlNode* approval = childElement(&document_, "approval");
    if (!approval) throw rapidxml::parse_error("approval tag is missing", nullptr);

    // The signature image never travels back to the server.
    if (XmlNode* image = findPath(approval, "signed-approval-data/new-autograph/imageBytes")) {
        XmlNode* parent = image->parent();
        parent->remove_node(image);
        parent->append_node(newElement(document_, "imageBytes"));
    }

    // The token is the approval element alone under the new root; anything else at the top is dropped.
    document_.remove_all_nodes();
    XmlNode* root = newElement(document_, rootElementName());
    document_.append_node(root);
    root->append_node(approval);
}

const char* SignedApprovalTokenBuilder3x::lookupName(int kind) {
    if (kind == CERTIFICATE_LIST_PATH) return "payload/certificate";
    return SignedTokenBuilder::lookupName(kind);
}

}  // namespace Korvath::QivProtocol
