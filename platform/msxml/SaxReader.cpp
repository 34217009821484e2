/*
 * Implements the reader as a reference-counted heap object that holds one content handler and
 * passes it, with the input string, to parseText. The handler is set before the parse and keeps a
 * reference from the reader until it is replaced or the reader ends.
 */
#include "platform/msxml/SaxReader.h"

#include <atomic>
#include <new>

#include "platform/base/TaskMemory.h"
#include "platform/msxml/Sax.h"
#include "platform/msxml/SaxParse.h"

namespace platform::msxml {
namespace {

class SaxReader final : public ISAXXMLReader {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (!(iid == IID_IUnknown) && !(iid == IID_ISAXXMLReader)) return E_NOINTERFACE;
        *object = static_cast<ISAXXMLReader*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        // The count is taken into a local because refs_ is gone once the object is deleted.
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT putContentHandler(ISAXContentHandler* handler) override {
        // The new handler gains its reference before the old one loses its own, so setting the
        // same handler again cannot destroy it in between. Null clears the handler.
        if (handler) handler->AddRef();
        if (handler_) handler_->Release();
        handler_ = handler;
        return S_OK;
    }

    HRESULT parse(VARIANT input) override {
        if (input.vt != VT_BSTR) return E_INVALIDARG;
        return parseText(input.bstrVal, SysStringLen(input.bstrVal), handler_);
    }

private:
    // Private, so the reader can end through Release but not by a delete or a scope outside the
    // class.
    ~SaxReader() {
        if (handler_) handler_->Release();
    }

    std::atomic<ULONG> refs_{1};
    ISAXContentHandler* handler_ = nullptr;
};

}  // namespace

IUnknown* newSaxReader() { return new (std::nothrow) SaxReader(); }

}  // namespace platform::msxml
