#pragma once
// What both front-ends share: the builder that holds the document, and the operations that forward to it.
#include "common/lib/framework/xml/SAXPull.h"
#include "common/lib/framework/xml/Tree.h"

namespace Korvath::XML {

class SAXTree : public Tree {
public:
    NodePtr getRoot() override { return sax_->getRoot(); }
    void toString(String& out) override { sax_->toString(out); }
    void toCanonicalString(String& out, bool omitDeclaration, int withComments) override {
        sax_->toCanonicalString(out, omitDeclaration, withComments);
    }
    void clear() override { sax_->clear(); }

protected:
    SAXTree() : sax_(SAXPull::create()) {}
    const Korvath::Util::SmartPtr<SAXPull>& sax() const { return sax_; }

private:
    Korvath::Util::SmartPtr<SAXPull> sax_;
};

}  // namespace Korvath::XML
