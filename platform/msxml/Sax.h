#pragma once
// A SAX reader in the shape of the system's SAX 2 interfaces, on expat. Strings cross as a pointer and a
// count of UTF-16 units; they are valid only during the call.
#include "platform/base/Types.h"
#include "platform/msxml/Com.h"

namespace platform {

extern const CLSID CLSID_SAXXMLReader60;
extern const IID IID_ISAXXMLReader;
extern const IID IID_ISAXContentHandler;

// Passed to putDocumentLocator; this reader has none to offer and passes null.
struct ISAXLocator;

struct ISAXAttributes : IUnknown {
    virtual HRESULT getLength(int* length) = 0;
    virtual HRESULT getName(int index, const WCHAR** uri, int* uriLength, const WCHAR** localName,
                            int* localNameLength, const WCHAR** qName, int* qNameLength) = 0;
    virtual HRESULT getValue(int index, const WCHAR** value, int* valueLength) = 0;

protected:
    ~ISAXAttributes() = default;
};

struct ISAXContentHandler : IUnknown {
    virtual HRESULT putDocumentLocator(ISAXLocator* locator) = 0;
    virtual HRESULT startDocument() = 0;
    virtual HRESULT endDocument() = 0;
    virtual HRESULT startPrefixMapping(const WCHAR* prefix, int prefixLength, const WCHAR* uri,
                                       int uriLength) = 0;
    virtual HRESULT endPrefixMapping(const WCHAR* prefix, int prefixLength) = 0;
    virtual HRESULT startElement(const WCHAR* uri, int uriLength, const WCHAR* localName,
                                 int localNameLength, const WCHAR* qName, int qNameLength,
                                 ISAXAttributes* attributes) = 0;
    virtual HRESULT endElement(const WCHAR* uri, int uriLength, const WCHAR* localName, int localNameLength,
                               const WCHAR* qName, int qNameLength) = 0;
    virtual HRESULT characters(const WCHAR* chars, int length) = 0;
    virtual HRESULT ignorableWhitespace(const WCHAR* chars, int length) = 0;
    virtual HRESULT processingInstruction(const WCHAR* target, int targetLength, const WCHAR* data,
                                          int dataLength) = 0;
    virtual HRESULT skippedEntity(const WCHAR* name, int nameLength) = 0;

protected:
    ~ISAXContentHandler() = default;
};

struct ISAXXMLReader : IUnknown {
    virtual HRESULT putContentHandler(ISAXContentHandler* handler) = 0;
    // The input is a VT_BSTR; its encoding declaration, if any, is not used (the text is UTF-16).
    virtual HRESULT parse(VARIANT input) = 0;

protected:
    ~ISAXXMLReader() = default;
};

// Failure of a parse because the input is not well-formed XML.
constexpr HRESULT XML_E_NOT_WELL_FORMED = static_cast<HRESULT>(0xC00CE556u);

// Class creation in the shape of CoCreateInstance and OleRun; only CLSID_SAXXMLReader60 is known.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext, REFIID iid, void** object);
HRESULT OleRun(IUnknown* object);

}  // namespace platform
