#pragma once
#include "common/lib/framework/xml/SAXTree.h"

namespace Korvath::XML {

// The expat front-end: namespace processing with a space between URI and local name; the builder
// rebuilds prefixes from the mappings it sees.
class TreeExpat : public SAXTree {
public:
    static Korvath::Util::SmartPtr<Tree> create();

    void parse(const String& text, const String& errorSummary, bool addDeclaration) override;
    void parse(const Korvath::Util::ByteBuffer& bytes, const String& errorSummary, bool addDeclaration) override;

private:
    TreeExpat() = default;
};

}  // namespace Korvath::XML
