/*
 * Tries the tree creators in table order and returns the first tree that is not null, so MSXML is
 * asked only after Expat has given nothing.
 */
#include "common/lib/framework/xml/Tree.h"
#include "common/lib/framework/xml/TreeExpat.h"
#include "common/lib/framework/xml/TreeMSXML.h"

namespace Korvath::XML {
using Korvath::Util::SmartPtr;

namespace {
SmartPtr<Tree> createMSXML() { return TreeMSXML::create(); }
}  // namespace

const TreeCreator treeCreators[2] = {&TreeExpat::create, &createMSXML};

SmartPtr<Tree> createTree() {
    for (TreeCreator creator : treeCreators) {
        SmartPtr<Tree> tree = creator();
        if (tree) return tree;
    }
    return SmartPtr<Tree>();
}

}  // namespace Korvath::XML
