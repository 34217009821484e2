#pragma once
// The attributes of one start tag, handed to ISAXContentHandler::startElement.
#include <string>
#include <vector>
#include "platform/msxml/Sax.h"

namespace platform::msxml {

struct SaxAttribute {
    std::u16string uri;
    std::u16string localName;
    std::u16string qName;
    std::u16string value;
};

// Lives on the stack for one startElement call; reference counting is not used.
class SaxAttributes final : public ISAXAttributes {
public:
    std::vector<SaxAttribute> items;

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT getLength(int* length) override;
    HRESULT getName(int index, const WCHAR** uri, int* uriLength, const WCHAR** localName, int* localNameLength,
                    const WCHAR** qName, int* qNameLength) override;
    HRESULT getValue(int index, const WCHAR** value, int* valueLength) override;

private:
    const SaxAttribute* at(int index) const;
};

}  // namespace platform::msxml
