/*
 * Gives a content handler indexed access to the attributes of one start tag, which the parse puts
 * into items beforehand. Names and values go out as pointers into those strings, so they hold just
 * while the object lives and items stays unchanged.
 */
#include "platform/msxml/SaxAttributes.h"

namespace platform::msxml {
namespace {
HRESULT give(const std::u16string& s, const WCHAR** text, int* length) {
    if (!text || !length) return E_POINTER;
    *text = s.c_str();
    *length = static_cast<int>(s.size());
    return S_OK;
}
}  // namespace

HRESULT SaxAttributes::QueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    // No interface id is declared for ISAXAttributes, so IUnknown is the one answered.
    if (iid == IID_IUnknown) {
        *object = static_cast<ISAXAttributes*>(this);
        return S_OK;
    }
    return E_NOINTERFACE;
}

const SaxAttribute* SaxAttributes::at(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= items.size()) return nullptr;
    return &items[static_cast<size_t>(index)];
}

HRESULT SaxAttributes::getLength(int* length) {
    if (!length) return E_POINTER;
    *length = static_cast<int>(items.size());
    return S_OK;
}

HRESULT SaxAttributes::getName(int index, const WCHAR** uri, int* uriLength, const WCHAR** localName,
                               int* localNameLength, const WCHAR** qName, int* qNameLength) {
    const SaxAttribute* a = at(index);
    if (!a) return E_INVALIDARG;
    // The pairs are filled in order: a null pointer in a later pair gives E_POINTER with the
    // earlier ones already written.
    HRESULT hr = give(a->uri, uri, uriLength);
    if (succeeded(hr)) hr = give(a->localName, localName, localNameLength);
    if (succeeded(hr)) hr = give(a->qName, qName, qNameLength);
    return hr;
}

HRESULT SaxAttributes::getValue(int index, const WCHAR** value, int* valueLength) {
    const SaxAttribute* a = at(index);
    return a ? give(a->value, value, valueLength) : E_INVALIDARG;
}

}  // namespace platform::msxml
