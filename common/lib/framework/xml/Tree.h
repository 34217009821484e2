#pragma once
// XML parser front-ends: XML text or bytes in, a document of the node model out, and the document back as
// text. Every parse starts from an empty document; a failed parse leaves it empty.
#include "common/lib/framework/util/ByteBuffer.h"
#include "common/lib/framework/util/SmartPtr.h"
#include "common/lib/framework/util/String.h"
#include "common/lib/framework/xml/Node.h"

namespace Korvath::XML {

class Tree {
public:
    using String = Korvath::Util::String;

    virtual ~Tree() = default;
    // errorSummary: summary of the BadXML thrown for input that cannot be parsed; addDeclaration puts
    // "<?xml version="1.0"?>" and a line feed in front of the input.
    virtual void parse(const String& text, const String& errorSummary, bool addDeclaration) = 0;
    virtual void parse(const Korvath::Util::ByteBuffer& bytes, const String& errorSummary, bool addDeclaration) = 0;
    virtual NodePtr getRoot() = 0;
    virtual void toString(String& out) = 0;
    virtual void toCanonicalString(String& out, bool omitDeclaration, int withComments) = 0;
    virtual void clear() = 0;
};

using TreeCreator = Korvath::Util::SmartPtr<Tree> (*)();

// Expat first (it always succeeds), then the SAX reader.
extern const TreeCreator treeCreators[2];

// The first Tree the creators give, in table order; empty when none does.
Korvath::Util::SmartPtr<Tree> createTree();

}  // namespace Korvath::XML
