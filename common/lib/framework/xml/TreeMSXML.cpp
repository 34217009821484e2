/*
 * Parses XML text with a COM SAX reader whose events go to an MSXmlContentHandler set up over a
 * new document. create() gives a tree only if the factory can produce a reader; parse() then takes
 * a fresh reader from the same factory on each call. Byte input is turned into a String first and
 * takes the same path. A missing reader or a failed parse clears the document and throws BadXML,
 * with code 1 or 2.
 */
#include "common/lib/framework/xml/TreeMSXML.h"

#include <memory>
#include <new>

#include "common/lib/framework/xml/BadXML.h"
#include "common/lib/framework/xml/MSXmlContentHandler.h"
#include "platform/base/TaskMemory.h"

namespace Korvath::XML {
using Korvath::Util::ByteBuffer;
using Korvath::Util::SmartPtr;
using Korvath::Util::String;
using namespace platform;

namespace {
struct ComRelease {
    void operator()(IUnknown* p) const { p->Release(); }
};
// Takes over a reference the caller already holds and adds none.
template <typename I>
using ComPtr = std::unique_ptr<I, ComRelease>;

struct BstrFree {
    void operator()(char16_t* s) const { SysFreeString(s); }
};
using Bstr = std::unique_ptr<char16_t, BstrFree>;

const String& declaration() {
    static const String text(u"<?xml version=\"1.0\"?>\n");
    return text;
}
}  // namespace

HRESULT TreeMSXML::createReader(ISAXXMLReader** reader) {
    if (!reader) return E_POINTER;
    *reader = nullptr;
    void* object = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_SAXXMLReader60, nullptr, CLSCTX_ALL, IID_IUnknown, &object);
    if (failed(hr)) return hr;
    // Holds the first reference until return; the caller gets the separate one that QueryInterface
    // adds.
    ComPtr<IUnknown> unknown(static_cast<IUnknown*>(object));
    hr = OleRun(unknown.get());
    if (failed(hr)) return hr;
    void* typed = nullptr;
    hr = unknown->QueryInterface(IID_ISAXXMLReader, &typed);
    if (failed(hr)) return hr;
    *reader = static_cast<ISAXXMLReader*>(typed);
    return S_OK;
}

SmartPtr<Tree> TreeMSXML::create(ReaderFactory factory) {
    ISAXXMLReader* probe = nullptr;
    if (!factory || failed(factory(&probe)) || !probe) return SmartPtr<Tree>();
    ComPtr<ISAXXMLReader> release(probe);
    return SmartPtr<Tree>(new TreeMSXML(factory));
}

void TreeMSXML::parse(const String& text, const String& errorSummary, bool addDeclaration) {
    const String input = addDeclaration ? declaration() + text : text;
    MSXmlContentHandler handler(sax()->newDocument());

    ISAXXMLReader* raw = nullptr;
    if (failed(factory_(&raw)) || !raw) {
        sax()->clear();
        throw BadXML(errorSummary, 1, 0);
    }
    ComPtr<ISAXXMLReader> reader(raw);
    Bstr bstr(SysAllocStringLen(input.c_str(), static_cast<uint32_t>(input.length())));
    if (!bstr) throw std::bad_alloc();
    // v only borrows the string. bstr frees it, so clearing v as a VARIANT would free it twice.
    VARIANT v;
    v.vt = VT_BSTR;
    v.bstrVal = bstr.get();

    HRESULT hr = reader->putContentHandler(&handler);
    if (succeeded(hr)) hr = reader->parse(v);
    reader->putContentHandler(nullptr);   // the handler dies with this call
    if (failed(hr)) {
        sax()->clear();
        throw BadXML(errorSummary, 2, 0);
    }
}

void TreeMSXML::parse(const ByteBuffer& bytes, const String& errorSummary, bool addDeclaration) {
    int n = bytes.size();
    const char* data = reinterpret_cast<const char*>(bytes.data());
    // Only one zero is dropped: "<a/>" and a zero byte are 5 bytes and give n = 4.
    if (n > 0 && data[n - 1] == 0) --n;
    parse(n > 0 ? String::from_utf8(data, n) : String(), errorSummary, addDeclaration);
}

}  // namespace Korvath::XML
