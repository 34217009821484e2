/*
 * Turns UTF-16 text into SAX events. parseText feeds the text to expat as little-endian bytes;
 * expat calls the static functions of ParseRun with UTF-8 names and text, and these convert them
 * back to UTF-16 for the content handler. Events from expat pass through guard, which keeps the
 * first failure and stops the parser, so that parseText can tell a handler's refusal from
 * malformed XML. The start and end of the document do not come from expat: parseText reports them
 * itself.
 */
#include "platform/msxml/SaxParse.h"

#include <expat.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/CodePage.h"
#include "platform/msxml/SaxAttributes.h"

namespace platform::msxml {
namespace {

struct ParserFree {
    void operator()(XML_Parser p) const { XML_ParserFree(p); }
};
using ExpatParser = std::unique_ptr<XML_ParserStruct, ParserFree>;

// Names come as "uri local prefix" (namespace triplets with a space separator), "uri local" or "local".
struct ExpandedName {
    // Views into the name expat passed, so they must be converted before the callback returns.
    std::string_view uri, local, prefix;
};

// "urn:a item p" gives uri "urn:a", local "item" and prefix "p"; "urn:a item" leaves the prefix
// empty, and "item" alone is a local name without a namespace.
ExpandedName splitName(std::string_view name) {
    ExpandedName n;
    const size_t first = name.find(' ');
    if (first == std::string_view::npos) {
        n.local = name;
        return n;
    }
    n.uri = name.substr(0, first);
    std::string_view rest = name.substr(first + 1);
    const size_t second = rest.find(' ');
    if (second == std::string_view::npos) {
        n.local = rest;
    } else {
        n.local = rest.substr(0, second);
        n.prefix = rest.substr(second + 1);
    }
    return n;
}

// The user data of one parse. It owns neither the parser nor the handler, and it must stay at its
// address while expat runs, because the callbacks get back to it through that pointer.
class ParseRun {
public:
    ParseRun(XML_Parser parser, ISAXContentHandler* handler) : parser_(parser), handler_(handler) {}

    HRESULT failure() const { return failure_; }

    static void XMLCALL onStartElement(void* data, const XML_Char* name, const XML_Char** atts) {
        static_cast<ParseRun*>(data)->guard([&](ParseRun& r) { return r.startElement(name, atts); });
    }
    static void XMLCALL onEndElement(void* data, const XML_Char* name) {
        static_cast<ParseRun*>(data)->guard([&](ParseRun& r) {
            Names n;
            if (!r.names(name, n)) return E_FAIL;
            return r.handler_->endElement(n.uri.data(), len(n.uri), n.local.data(), len(n.local), n.qName.data(),
                                          len(n.qName));
        });
    }
    // Expat may deliver one stretch of text in several calls, so a handler has to join the pieces.
    // The text has no terminator; the length alone bounds it.
    static void XMLCALL onCharacters(void* data, const XML_Char* text, int length) {
        static_cast<ParseRun*>(data)->guard([&](ParseRun& r) {
            auto w = wide(std::string_view(text, static_cast<size_t>(std::max(length, 0))));
            if (!w) return E_FAIL;
            return r.handler_->characters(w->data(), len(*w));
        });
    }
    static void XMLCALL onProcessingInstruction(void* data, const XML_Char* target, const XML_Char* pi) {
        static_cast<ParseRun*>(data)->guard([&](ParseRun& r) {
            auto t = wide(target), d = wide(pi);
            if (!t || !d) return E_FAIL;
            return r.handler_->processingInstruction(t->data(), len(*t), d->data(), len(*d));
        });
    }
    static void XMLCALL onStartNamespace(void* data, const XML_Char* prefix, const XML_Char* uri) {
        static_cast<ParseRun*>(data)->guard([&](ParseRun& r) {
            // Expat passes a null prefix for a default namespace and a null uri where one is
            // undeclared; both reach the handler as empty strings.
            auto p = wide(prefix), u = wide(uri);
            if (!p || !u) return E_FAIL;
            return r.handler_->startPrefixMapping(p->data(), len(*p), u->data(), len(*u));
        });
    }
    static void XMLCALL onEndNamespace(void* data, const XML_Char* prefix) {
        static_cast<ParseRun*>(data)->guard([&](ParseRun& r) {
            auto p = wide(prefix);
            if (!p) return E_FAIL;
            return r.handler_->endPrefixMapping(p->data(), len(*p));
        });
    }
    static void XMLCALL onSkippedEntity(void* data, const XML_Char* name, int isParameterEntity) {
        // Parameter entities belong to the DTD and are not reported; skipped general entities are.
        if (isParameterEntity) return;
        static_cast<ParseRun*>(data)->guard([&](ParseRun& r) {
            auto n = wide(name);
            if (!n) return E_FAIL;
            return r.handler_->skippedEntity(n->data(), len(*n));
        });
    }

private:
    struct Names {
        std::u16string uri, local, qName;
    };

    static int len(const std::u16string& s) { return static_cast<int>(s.size()); }

    static std::optional<std::u16string> wide(std::string_view utf8) { return utf8ToWide(utf8); }
    static std::optional<std::u16string> wide(const XML_Char* utf8) {
        // Null becomes empty text rather than no value, since the callers turn no value into
        // E_FAIL and would end the parse.
        return utf8 ? utf8ToWide(utf8) : std::optional<std::u16string>(std::u16string());
    }

    bool names(const XML_Char* name, Names& out) {
        const ExpandedName n = splitName(name);
        auto uri = wide(n.uri), local = wide(n.local), prefix = wide(n.prefix);
        if (!uri || !local || !prefix) return false;
        out.uri = std::move(*uri);
        out.local = std::move(*local);
        // Rebuilds the name as written in the document: prefix "p" and local "item" give "p:item".
        out.qName = prefix->empty() ? out.local : *prefix + u":" + out.local;
        return true;
    }

    HRESULT startElement(const XML_Char* name, const XML_Char** atts) {
        Names n;
        if (!names(name, n)) return E_FAIL;
        SaxAttributes attributes;
        // The array alternates name and value and ends with a null name, hence the step of two.
        for (const XML_Char** a = atts; a && a[0]; a += 2) {
            Names an;
            auto value = wide(a[1]);
            if (!names(a[0], an) || !value) return E_FAIL;
            attributes.items.push_back({std::move(an.uri), std::move(an.local), std::move(an.qName),
                                        std::move(*value)});
        }
        // The attributes and the converted names die when this returns, so a handler that needs
        // them later has to copy them.
        return handler_->startElement(n.uri.data(), len(n.uri), n.local.data(), len(n.local), n.qName.data(),
                                      len(n.qName), &attributes);
    }

    // Expat may still deliver an event or two after being stopped; they are dropped.
    template <typename Event>
    void guard(Event&& event) {
        // With a null handler the events go nowhere, but expat still checks that the text is
        // well-formed.
        if (failed(failure_) || !handler_) return;
        HRESULT hr;
        try {
            hr = event(*this);
        } catch (...) {
            hr = E_FAIL;   // an exception must not unwind through the C parser
        }
        if (failed(hr)) {
            // Kept before the stop, because XML_Parse then reports just an error and parseText
            // looks here for the cause. XML_FALSE makes the stop final, not a pause that could be
            // resumed.
            failure_ = hr;
            XML_StopParser(parser_, XML_FALSE);
        }
    }

    XML_Parser parser_;
    ISAXContentHandler* handler_;
    HRESULT failure_ = S_OK;
};

}  // namespace

HRESULT parseText(const char16_t* text, size_t length, ISAXContentHandler* handler) {
    // The text is UTF-16 whatever its declaration says, as for any string input.
    ExpatParser parser(XML_ParserCreateNS("UTF-16LE", ' '));
    if (!parser) return E_OUTOFMEMORY;
    // Adds the prefix as the third part of a name. Without it splitName would find no prefix and
    // qName would equal the local name.
    XML_SetReturnNSTriplet(parser.get(), 1);
    ParseRun run(parser.get(), handler);
    XML_SetUserData(parser.get(), &run);
    XML_SetElementHandler(parser.get(), &ParseRun::onStartElement, &ParseRun::onEndElement);
    XML_SetCharacterDataHandler(parser.get(), &ParseRun::onCharacters);
    XML_SetProcessingInstructionHandler(parser.get(), &ParseRun::onProcessingInstruction);
    XML_SetNamespaceDeclHandler(parser.get(), &ParseRun::onStartNamespace, &ParseRun::onEndNamespace);
    XML_SetSkippedEntityHandler(parser.get(), &ParseRun::onSkippedEntity);

    if (handler) {
        HRESULT hr = handler->startDocument();
        // Nothing has been parsed yet, so a handler can refuse the document before its first
        // element.
        if (failed(hr)) return hr;
    }

    // Little-endian bytes, fed in bounded chunks so that no length overflows expat's int.
    constexpr size_t kChunkUnits = 1 << 20;
    std::vector<char> bytes;
    size_t done = 0;
    // The body runs at least once: empty text still needs a final call with no bytes, in which
    // expat finds the root element missing and the result is XML_E_NOT_WELL_FORMED.
    do {
        // A length of 2,500,000 units goes in as 1,048,576, 1,048,576 and 402,848. A surrogate
        // pair may fall across two chunks; expat keeps the incomplete character until the next
        // call.
        const size_t n = std::min(kChunkUnits, length - done);
        bytes.resize(n * 2);
        for (size_t i = 0; i < n; ++i) {
            const char16_t c = text[done + i];
            // Split by value, not copied from memory, so the bytes match "UTF-16LE" on a host of
            // either byte order: U+0041 becomes 41 00.
            bytes[2 * i] = static_cast<char>(c & 0xFF);
            bytes[2 * i + 1] = static_cast<char>(c >> 8);
        }
        done += n;
        const bool last = done == length;
        if (XML_Parse(parser.get(), bytes.data(), static_cast<int>(bytes.size()), last) != XML_STATUS_OK)
            return failed(run.failure()) ? run.failure() : XML_E_NOT_WELL_FORMED;
    } while (done < length);

    // Reached just when the last chunk was accepted, so a handler gets no endDocument after a
    // failed parse.
    return handler ? handler->endDocument() : S_OK;
}

}  // namespace platform::msxml
