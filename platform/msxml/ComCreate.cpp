/*
 * Creates a SAX reader by class id, with no registration lookup, as it is the one class known
 * here. The new object starts with one reference, and the interface asked for is taken from it
 * through QueryInterface.
 */
#include "platform/msxml/SaxReader.h"
#include "platform/msxml/Sax.h"

namespace platform {

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const CLSID CLSID_SAXXMLReader60 = {0x3124C396, 0xFB13, 0x4836, {0xA6, 0xAD, 0x13, 0x17, 0xF1, 0x71, 0x36, 0x88}};
const IID IID_ISAXXMLReader = {0xA4F96ED0, 0xF829, 0x476E, {0x81, 0xC0, 0xCD, 0xC7, 0xBD, 0x2A, 0x08, 0x02}};
const IID IID_ISAXContentHandler = {0x1545CDFA, 0x9E4E, 0x4497, {0xA8, 0xA4, 0x2B, 0xF7, 0xD0, 0x11, 0x2C, 0x44}};

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext, REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return E_INVALIDARG;   // no aggregation
    if (!(clsid == CLSID_SAXXMLReader60) || !(clsContext & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
    IUnknown* reader = msxml::newSaxReader();
    if (!reader) return E_OUTOFMEMORY;
    const HRESULT hr = reader->QueryInterface(iid, object);
    // Drops the creating reference: on success the one QueryInterface added keeps the reader
    // alive, on failure the reader deletes itself here.
    reader->Release();
    return hr;
}

HRESULT OleRun(IUnknown* object) { return object ? S_OK : E_INVALIDARG; }

}  // namespace platform
