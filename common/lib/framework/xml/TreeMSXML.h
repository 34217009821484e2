#pragma once
// The SAX-reader front-end. The reader comes from a factory so that its absence can be shown; the default
// one creates the reader class through the platform's class creation.
#include "common/lib/framework/xml/SAXTree.h"
#include "platform/msxml/Sax.h"

namespace Korvath::XML {

class TreeMSXML : public SAXTree {
public:
    // Fills *reader with a new reader holding one reference, or fails.
    using ReaderFactory = platform::HRESULT (*)(platform::ISAXXMLReader** reader);
    static platform::HRESULT createReader(platform::ISAXXMLReader** reader);

    // Empty when the reader cannot be created.
    static Korvath::Util::SmartPtr<Tree> create(ReaderFactory factory = &TreeMSXML::createReader);

    void parse(const String& text, const String& errorSummary, bool addDeclaration) override;
    // The bytes are UTF-8; a zero byte at the end is not part of the text.
    void parse(const Korvath::Util::ByteBuffer& bytes, const String& errorSummary, bool addDeclaration) override;

private:
    explicit TreeMSXML(ReaderFactory factory) : factory_(factory) {}

    ReaderFactory factory_;
};

}  // namespace Korvath::XML
