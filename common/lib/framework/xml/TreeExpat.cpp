/*
 * Feeds XML bytes to an expat parser and passes the events it handles to the SAX builder, which
 * makes the document. parse() registers free functions as handlers; each turns expat's UTF-8
 * arguments into Strings and calls the builder inside Context::run. String input takes the same
 * path, as UTF-8 bytes. When a handler throws or expat reports an error, the parser is freed and
 * the document cleared before the exception leaves parse().
 */
#include "common/lib/framework/xml/TreeExpat.h"

#include <expat.h>

#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <vector>

#include "common/lib/framework/xml/BadXML.h"

namespace Korvath::XML {
using Korvath::Util::ByteBuffer;
using Korvath::Util::SmartPtr;
using Korvath::Util::String;

namespace {

struct ParserFree {
    void operator()(XML_Parser p) const { XML_ParserFree(p); }
};
using ExpatParser = std::unique_ptr<XML_ParserStruct, ParserFree>;

const char kDeclaration[] = "<?xml version=\"1.0\"?>\n";   // 22 bytes

String text(const XML_Char* utf8) {
    if (!utf8) return String();
    return String::from_utf8(utf8, static_cast<int>(std::strlen(utf8)));
}

// "uri local" or "local".
void splitName(const XML_Char* name, String& uri, String& local) {
    // "urn:a item" gives uri "urn:a" and local "item"; a name in no namespace, such as "item",
    // arrives without a space and gets an empty uri.
    const char* space = std::strchr(name, ' ');
    if (!space) {
        uri = String();
        local = text(name);
        return;
    }
    uri = String::from_utf8(name, static_cast<int>(space - name));
    local = text(space + 1);
}

// One parse: the builder's callbacks, and the first exception a handler threw. The exception must not
// unwind through expat: it is kept, the parser stopped, and it is thrown again once the parser is freed.
struct Context {
    ICallbacks* callbacks;
    XML_Parser parser;
    std::exception_ptr failure;

    template <typename Event>
    static void run(void* data, Event&& event) {
        auto* c = static_cast<Context*>(data);
        if (c->failure) return;   // events expat still sends after the stop
        try {
            event(*c->callbacks);
        } catch (...) {
            c->failure = std::current_exception();
            // XML_FALSE makes the stop final: XML_Parse returns an error and control comes back to
            // parse(), which finds the kept failure.
            XML_StopParser(c->parser, XML_FALSE);
        }
    }
};

void XMLCALL onStartElement(void* data, const XML_Char* name, const XML_Char** atts) {
    Context::run(data, [&](ICallbacks& cb) {
        String uri, local;
        splitName(name, uri, local);
        std::vector<Attribute> attributes;
        // atts holds names and values in turn and ends with a null name.
        for (const XML_Char** a = atts; a && a[0]; a += 2) {
            String aURI, aLocal;
            splitName(a[0], aURI, aLocal);
            attributes.emplace_back(aLocal, text(a[1]), aURI);
        }
        // Expat is not asked for prefixes, so the third argument stays empty.
        cb.startElement(uri, local, String(), attributes);
    });
}

void XMLCALL onEndElement(void* data, const XML_Char* name) {
    Context::run(data, [&](ICallbacks& cb) {
        String uri, local;
        splitName(name, uri, local);
        cb.endElement(uri, local, String());
    });
}

void XMLCALL onCharacters(void* data, const XML_Char* s, int length) {
    Context::run(data, [&](ICallbacks& cb) {
        // s is not zero-terminated, so length bounds it. Expat may split one run of text over
        // several calls.
        cb.characters(length > 0 ? String::from_utf8(s, length) : String());
    });
}

void XMLCALL onProcessingInstruction(void* data, const XML_Char* target, const XML_Char* pi) {
    Context::run(data, [&](ICallbacks& cb) { cb.processingInstruction(text(target), text(pi)); });
}

void XMLCALL onComment(void* data, const XML_Char* s) {
    Context::run(data, [&](ICallbacks& cb) { cb.comment(text(s)); });
}

// Called before the start handler of the element that declares the prefix. For a default namespace
// prefix is null, and for xmlns="" uri is null too; text() makes them empty Strings.
void XMLCALL onStartNamespace(void* data, const XML_Char* prefix, const XML_Char* uri) {
    Context::run(data, [&](ICallbacks& cb) { cb.startPrefixMapping(text(prefix), text(uri)); });
}

void XMLCALL onEndNamespace(void* data, const XML_Char* prefix) {
    Context::run(data, [&](ICallbacks& cb) { cb.endPrefixMapping(text(prefix)); });
}

}  // namespace

SmartPtr<Tree> TreeExpat::create() { return SmartPtr<Tree>(new TreeExpat()); }

void TreeExpat::parse(const String& input, const String& errorSummary, bool addDeclaration) {
    parse(input.utf8_bytes(), errorSummary, addDeclaration);
}

void TreeExpat::parse(const ByteBuffer& bytes, const String& errorSummary, bool addDeclaration) {
    ExpatParser parser(XML_ParserCreateNS(nullptr, ' '));
    if (!parser) throw std::bad_alloc();
    SmartPtr<ICallbacks> callbacks = sax()->newDocument();
    Context context{callbacks.get(), parser.get(), nullptr};
    XML_Parser p = parser.get();
    XML_SetUserData(p, &context);
    XML_SetElementHandler(p, onStartElement, onEndElement);
    XML_SetCharacterDataHandler(p, onCharacters);
    XML_SetProcessingInstructionHandler(p, onProcessingInstruction);
    XML_SetCommentHandler(p, onComment);
    XML_SetNamespaceDeclHandler(p, onStartNamespace, onEndNamespace);

    const char* data = reinterpret_cast<const char*>(bytes.data());
    bool ok = true;
    if (addDeclaration)
        ok = XML_Parse(p, kDeclaration, static_cast<int>(sizeof kDeclaration - 1), XML_FALSE) == XML_STATUS_OK;
    if (ok) ok = XML_Parse(p, data, bytes.size(), XML_TRUE) == XML_STATUS_OK;

    // Tested before ok, because stopping the parser makes XML_Parse fail too, and the handler's
    // own exception would otherwise be replaced by a BadXML.
    if (context.failure) {
        parser.reset();
        sax()->clear();   // nothing half-built stays behind
        std::rethrow_exception(context.failure);
    }
    if (!ok) {
        // Both values live in the parser, so they are read before it is freed. The index counts
        // from the first byte fed in: with the added declaration, the input's first byte is at 22.
        const int code = static_cast<int>(XML_GetErrorCode(p));
        const XML_Index index = XML_GetCurrentByteIndex(p);
        parser.reset();
        sax()->clear();
        throw BadXML(errorSummary, code, static_cast<int>(index));
    }
}

}  // namespace Korvath::XML
