#pragma once
// Forwards the SAX reader's events to the document builder. Lives on the stack for one parse; an
// exception while forwarding becomes E_FAIL, which ends the parse.
#include "common/lib/framework/util/SmartPtr.h"
#include "common/lib/framework/xml/ICallbacks.h"
#include "platform/msxml/Sax.h"

namespace Korvath::XML {

class MSXmlContentHandler final : public platform::ISAXContentHandler {
public:
    using HRESULT = platform::HRESULT;
    using WCHAR = platform::WCHAR;

    explicit MSXmlContentHandler(Korvath::Util::SmartPtr<ICallbacks> callbacks) : callbacks_(std::move(callbacks)) {}

    HRESULT QueryInterface(const platform::IID& iid, void** object) override;
    platform::ULONG AddRef() override { return 1; }
    platform::ULONG Release() override { return 1; }
    HRESULT putDocumentLocator(platform::ISAXLocator*) override { return platform::S_OK; }
    HRESULT startDocument() override { return platform::S_OK; }
    HRESULT endDocument() override { return platform::S_OK; }
    HRESULT startPrefixMapping(const WCHAR* prefix, int prefixLength, const WCHAR* uri, int uriLength) override;
    HRESULT endPrefixMapping(const WCHAR* prefix, int prefixLength) override;
    HRESULT startElement(const WCHAR* uri, int uriLength, const WCHAR* localName, int localNameLength,
                         const WCHAR* qName, int qNameLength, platform::ISAXAttributes* attributes) override;
    HRESULT endElement(const WCHAR* uri, int uriLength, const WCHAR* localName, int localNameLength,
                       const WCHAR* qName, int qNameLength) override;
    HRESULT characters(const WCHAR* chars, int length) override;
    HRESULT ignorableWhitespace(const WCHAR*, int) override { return platform::S_OK; }
    HRESULT processingInstruction(const WCHAR* target, int targetLength, const WCHAR* data,
                                  int dataLength) override;
    HRESULT skippedEntity(const WCHAR*, int) override { return platform::S_OK; }

private:
    Korvath::Util::SmartPtr<ICallbacks> callbacks_;
};

// The reader's attributes as the builder takes them; namespace declarations are left out (they arrive
// as prefix mappings). False when an attribute cannot be read.
bool convertAttributes(platform::ISAXAttributes& attributes, std::vector<Attribute>& out);

}  // namespace Korvath::XML
