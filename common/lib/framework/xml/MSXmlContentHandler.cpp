/*
 * Turns the SAX reader's events into calls on the document builder. Each pointer and length pair
 * is first made into a String, and the builder is called inside forward, so no C++ exception
 * passes into the reader and failure travels back as an HRESULT. An element start takes one more
 * step: its attributes are read from the reader's interface before the builder hears of the
 * element.
 */
#include "common/lib/framework/xml/MSXmlContentHandler.h"

namespace Korvath::XML {
using Korvath::Util::String;
using namespace platform;

namespace {
// A null pointer or a length of zero or less gives an empty string, so absent names, prefixes and
// data need no test in the handlers.
String text(const WCHAR* s, int n) { return s && n > 0 ? String(s, n) : String(); }

template <typename Event>
HRESULT forward(Event&& event) {
    // A result returned by the event is passed on unchanged. For an exception only E_FAIL remains;
    // its type and text are lost here.
    try {
        return event();
    } catch (...) {
        return E_FAIL;
    }
}
}  // namespace

HRESULT MSXmlContentHandler::QueryInterface(const IID& iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    // The pointer is handed out without AddRef, since AddRef and Release count nothing and the
    // owner's scope decides the lifetime.
    if (!(iid == IID_IUnknown) && !(iid == IID_ISAXContentHandler)) return E_NOINTERFACE;
    *object = static_cast<ISAXContentHandler*>(this);
    return S_OK;
}

bool convertAttributes(ISAXAttributes& attributes, std::vector<Attribute>& out) {
    int count = 0;
    if (failed(attributes.getLength(&count))) return false;
    for (int i = 0; i < count; ++i) {
        const WCHAR *uri = nullptr, *local = nullptr, *qName = nullptr, *value = nullptr;
        int uriLength = 0, localLength = 0, qNameLength = 0, valueLength = 0;
        // A failure part way leaves the attributes read so far in `out`, so callers must discard
        // it when the result is false.
        if (failed(attributes.getName(i, &uri, &uriLength, &local, &localLength, &qName, &qNameLength)) ||
            failed(attributes.getValue(i, &value, &valueLength)))
            return false;
        // When the reader gives no qualified name, the local name is stored instead, without a
        // prefix.
        const String name = qNameLength > 0 ? text(qName, qNameLength) : text(local, localLength);
        static const char16_t kPrefix[] = u"xmlns:";
        // Seven is the length of the shortest prefixed declaration, such as "xmlns:p". Only the
        // name is tested, not the URI.
        const bool declaration =
            name == String(u"xmlns") || (name.length() >= 7 && name.compare(6, kPrefix, 6) == 0);
        if (declaration) continue;
        out.emplace_back(name, text(value, valueLength), text(uri, uriLength));
    }
    return true;
}

HRESULT MSXmlContentHandler::startPrefixMapping(const WCHAR* prefix, int prefixLength, const WCHAR* uri,
                                                int uriLength) {
    return forward([&] {
        callbacks_->startPrefixMapping(text(prefix, prefixLength), text(uri, uriLength));
        return S_OK;
    });
}

HRESULT MSXmlContentHandler::endPrefixMapping(const WCHAR* prefix, int prefixLength) {
    return forward([&] {
        callbacks_->endPrefixMapping(text(prefix, prefixLength));
        return S_OK;
    });
}

HRESULT MSXmlContentHandler::startElement(const WCHAR* uri, int uriLength, const WCHAR* localName,
                                          int localNameLength, const WCHAR* qName, int qNameLength,
                                          ISAXAttributes* attributes) {
    return forward([&] {
        if (!attributes) return E_POINTER;
        std::vector<Attribute> converted;
        // Conversion comes before the builder call, so an unreadable attribute ends the parse
        // without the builder seeing an incomplete start.
        if (!convertAttributes(*attributes, converted)) return E_FAIL;
        callbacks_->startElement(text(uri, uriLength), text(localName, localNameLength), text(qName, qNameLength),
                                 converted);
        return S_OK;
    });
}

HRESULT MSXmlContentHandler::endElement(const WCHAR* uri, int uriLength, const WCHAR* localName,
                                        int localNameLength, const WCHAR* qName, int qNameLength) {
    return forward([&] {
        callbacks_->endElement(text(uri, uriLength), text(localName, localNameLength), text(qName, qNameLength));
        return S_OK;
    });
}

HRESULT MSXmlContentHandler::characters(const WCHAR* chars, int length) {
    // SAX may split one run of text over several calls; the pieces are forwarded as they come and
    // not joined here.
    return forward([&] {
        callbacks_->characters(text(chars, length));
        return S_OK;
    });
}

HRESULT MSXmlContentHandler::processingInstruction(const WCHAR* target, int targetLength, const WCHAR* data,
                                                   int dataLength) {
    return forward([&] {
        // An instruction without data reaches the builder with an empty string.
        callbacks_->processingInstruction(text(target, targetLength), text(data, dataLength));
        return S_OK;
    });
}

}  // namespace Korvath::XML
