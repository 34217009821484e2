/*
 * Runs XML strings through the SAX reader and compares the callbacks it makes with expected text.
 * A recording handler turns callbacks into strings, so that a whole parse, its order included, can
 * be checked as one vector, and it can return a chosen error to stop a parse. Helpers create the
 * reader through COM and wrap the input in a BSTR. The handler lives on the test's stack and its
 * reference count frees nothing, so a test must detach it before it goes out of scope or declare
 * it ahead of the reader.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/base/TaskMemory.h"
#include "platform/msxml/Sax.h"

using namespace platform;

namespace {

// Reads exactly n units, so no terminator is needed. Each unit from 0x80 up gives one '?', which
// means a surrogate pair shows as two.
std::string narrow(const WCHAR* s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s[i] < 0x80 ? static_cast<char>(s[i]) : '?';
    return out;
}

// Writes every event as one line; can be told to fail at the n-th event.
class Recorder final : public ISAXContentHandler {
public:
    std::vector<std::string> events;
    // Compared with the number of stored events, so counting starts at 1; the default -1 can equal
    // no size and never triggers.
    int failAt = -1;
    HRESULT failWith = E_FAIL;
    // Starts at 0 because the test takes no counted reference of its own, so a return to 0 shows
    // that the reader gave back what it took.
    int refs = 0;
    // Keeps the UTF-16 units that narrow() would lose, but only those of the latest piece, not the
    // joined text.
    std::u16string lastChars;

    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG Release() override { return static_cast<ULONG>(--refs); }
    HRESULT putDocumentLocator(ISAXLocator*) override { return S_OK; }
    HRESULT startDocument() override { return add("startDocument"); }
    HRESULT endDocument() override { return add("endDocument"); }
    HRESULT startPrefixMapping(const WCHAR* p, int pn, const WCHAR* u, int un) override {
        return add("startPrefix " + narrow(p, pn) + "=" + narrow(u, un));
    }
    HRESULT endPrefixMapping(const WCHAR* p, int pn) override { return add("endPrefix " + narrow(p, pn)); }
    HRESULT startElement(const WCHAR* u, int un, const WCHAR* l, int ln, const WCHAR* q, int qn,
                         ISAXAttributes* a) override {
        std::string line = "start {" + narrow(u, un) + "}" + narrow(l, ln) + " " + narrow(q, qn);
        int count = 0;
        if (a->getLength(&count) != S_OK) return E_FAIL;
        for (int i = 0; i < count; ++i) {
            const WCHAR *au, *al, *aq, *av;
            int aun, aln, aqn, avn;
            if (a->getName(i, &au, &aun, &al, &aln, &aq, &aqn) != S_OK || a->getValue(i, &av, &avn) != S_OK)
                return E_FAIL;
            line += " [{" + narrow(au, aun) + "}" + narrow(al, aln) + " " + narrow(aq, aqn) + "=" +
                    narrow(av, avn) + "]";
        }
        return add(line);
    }
    HRESULT endElement(const WCHAR* u, int un, const WCHAR* l, int ln, const WCHAR* q, int qn) override {
        return add("end {" + narrow(u, un) + "}" + narrow(l, ln) + " " + narrow(q, qn));
    }
    HRESULT characters(const WCHAR* c, int n) override {
        lastChars.assign(c, static_cast<size_t>(n));
        // Expat may split character data; join neighbouring pieces so the record is stable.
        if (!events.empty() && events.back().rfind("chars ", 0) == 0) {
            // A joined piece adds no entry, so failAt counts runs of text, not calls; if the count
            // already stands at failAt, check() fails again here.
            events.back() += narrow(c, n);
            return check();
        }
        return add("chars " + narrow(c, n));
    }
    HRESULT ignorableWhitespace(const WCHAR*, int) override { return S_OK; }
    HRESULT processingInstruction(const WCHAR* t, int tn, const WCHAR* d, int dn) override {
        return add("pi " + narrow(t, tn) + "|" + narrow(d, dn));
    }
    HRESULT skippedEntity(const WCHAR* n, int nn) override { return add("skipped " + narrow(n, nn)); }

private:
    HRESULT add(std::string line) {
        // Stored before the check, so the failing event is itself in the record.
        events.push_back(std::move(line));
        return check();
    }
    HRESULT check() const { return static_cast<int>(events.size()) == failAt ? failWith : S_OK; }
};

struct ReaderRelease {
    void operator()(ISAXXMLReader* r) const { r->Release(); }
};
using Reader = std::unique_ptr<ISAXXMLReader, ReaderRelease>;

Reader createReader() {
    void* p = nullptr;
    // EXPECT_EQ rather than ASSERT_EQ, which returns without a value and so cannot be used in a
    // function that returns a Reader.
    EXPECT_EQ(CoCreateInstance(CLSID_SAXXMLReader60, nullptr, CLSCTX_ALL, IID_ISAXXMLReader, &p), S_OK);
    return Reader(static_cast<ISAXXMLReader*>(p));
}

HRESULT parse(ISAXXMLReader* reader, const char16_t* text) {
    VARIANT v;
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(text);
    const HRESULT hr = reader->parse(v);
    SysFreeString(v.bstrVal);
    return hr;
}

}  // namespace

TEST(SaxReader, DeliversNamespacesQualifiedNamesAndAttributesInDocumentOrder) {
    Reader reader = createReader();
    Recorder rec;
    ASSERT_EQ(reader->putContentHandler(&rec), S_OK);
    // The declared ISO-8859-1 must not matter, since the text arrives as UTF-16.
    ASSERT_EQ(parse(reader.get(),
                    u"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
                    u"<p:a xmlns:p=\"urn:p\" xmlns=\"urn:d\" x=\"1\" p:y=\"2\" xml:lang=\"en\">"
                    u"t&amp;u<b/><?tgt some data?><!-- dropped --></p:a>"),
              S_OK);
    // The unprefixed attribute x has no namespace although the default one is urn:d, while the
    // unprefixed element b does take it. The xmlns declarations come as prefix events, not as
    // attributes, and end in reverse order after their element.
    const std::vector<std::string> expected = {
        "startDocument",
        "startPrefix p=urn:p",
        "startPrefix =urn:d",
        "start {urn:p}a p:a [{}x x=1] [{urn:p}y p:y=2] "
        "[{http://www.w3.org/XML/1998/namespace}lang xml:lang=en]",
        "chars t&u",
        "start {urn:d}b b",
        "end {urn:d}b b",
        "pi tgt|some data",
        "end {urn:p}a p:a",
        "endPrefix ",
        "endPrefix p",
        "endDocument",
    };
    EXPECT_EQ(rec.events, expected);
    reader->putContentHandler(nullptr);
    EXPECT_EQ(rec.refs, 0);
}

TEST(SaxReader, TextOutsideLatinIsDeliveredAsUtf16) {
    Recorder rec;   // outlives the reader, which holds a reference to it
    Reader reader = createReader();
    reader->putContentHandler(&rec);
    // A surrogate pair survives the round through expat's UTF-8.
    const char16_t doc[] = u"<a>\u00e9\U0001F600</a>";
    ASSERT_EQ(parse(reader.get(), doc), S_OK);
    ASSERT_EQ(rec.events.size(), 5u);
    // Passes only if the text arrives in one piece, since lastChars is replaced on each call.
    EXPECT_EQ(rec.lastChars, u"\u00e9\U0001F600");
}

TEST(SaxReader, MalformedInputFailsAndEndsTheEvents) {
    // In order: no root, unclosed element, mismatched end tag, second root, repeated attribute,
    // and a prefix that is never declared, which only a namespace-aware parse refuses.
    const struct {
        const char16_t* text;
    } cases[] = {{u""}, {u"<a>"}, {u"<a></b>"}, {u"<a/><b/>"}, {u"<a x='1' x='2'/>"}, {u"<p:a/>"}};
    for (const auto& c : cases) {
        Reader reader = createReader();
        Recorder rec;
        reader->putContentHandler(&rec);
        EXPECT_EQ(parse(reader.get(), c.text), XML_E_NOT_WELL_FORMED);
        EXPECT_TRUE(rec.events.empty() || rec.events.back() != "endDocument");
        reader->putContentHandler(nullptr);
    }
}

TEST(SaxReader, HandlerFailureStopsTheParseWithItsCode) {
    constexpr HRESULT kMine = static_cast<HRESULT>(0x80041234u);
    Reader reader = createReader();
    Recorder rec;
    // Counted as startDocument 1, the prefix mapping 2, the start of r 3, the start of a 4.
    rec.failAt = 4;   // the start of a
    rec.failWith = kMine;
    reader->putContentHandler(&rec);
    EXPECT_EQ(parse(reader.get(), u"<r xmlns='urn:x'><a/><b/></r>"), kMine);
    // Nothing after the failing event, not even the end of the empty element.
    EXPECT_EQ(rec.events.size(), 4u);
    reader->putContentHandler(nullptr);
}

TEST(SaxReader, WithoutHandlerOnlyWellFormednessCounts) {
    Reader reader = createReader();
    EXPECT_EQ(parse(reader.get(), u"<a><b/></a>"), S_OK);
    EXPECT_EQ(parse(reader.get(), u"<a>"), XML_E_NOT_WELL_FORMED);
}

TEST(SaxReader, RefusesInputThatIsNotAString) {
    Reader reader = createReader();
    VARIANT v;
    EXPECT_EQ(reader->parse(v), E_INVALIDARG);
}

TEST(SaxReader, ExternalEntitiesAreNotFetched) {
    Reader reader = createReader();
    Recorder rec;
    reader->putContentHandler(&rec);
    // The entity is declared in an external subset that is never read, so its use is skipped.
    const HRESULT hr = parse(reader.get(),
                             u"<!DOCTYPE a SYSTEM \"file:///etc/passwd\"><a>&ext;</a>");
    // An undeclared entity is an error only when the whole DTD has been read; with an external
    // subset left unread the document still counts as well-formed.
    EXPECT_EQ(hr, S_OK);
    const std::vector<std::string> expected = {"startDocument", "start {}a a", "skipped ext", "end {}a a",
                                               "endDocument"};
    EXPECT_EQ(rec.events, expected);
    reader->putContentHandler(nullptr);
}

TEST(SaxComCreation, KnowsOnlyTheReaderClassAndItsInterfaces) {
    void* p = nullptr;
    const CLSID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(CoCreateInstance(other, nullptr, CLSCTX_ALL, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(CoCreateInstance(CLSID_SAXXMLReader60, nullptr, CLSCTX_ALL, IID_ISAXContentHandler, &p),
              E_NOINTERFACE);
    ASSERT_EQ(CoCreateInstance(CLSID_SAXXMLReader60, nullptr, CLSCTX_ALL, IID_IUnknown, &p), S_OK);
    auto* unknown = static_cast<IUnknown*>(p);
    EXPECT_EQ(OleRun(unknown), S_OK);
    void* r = nullptr;
    ASSERT_EQ(unknown->QueryInterface(IID_ISAXXMLReader, &r), S_OK);
    // Creation and QueryInterface hold one reference each and OleRun leaves none behind, so the
    // releases return 1 and then 0.
    EXPECT_EQ(unknown->Release(), 1u);
    EXPECT_EQ(static_cast<ISAXXMLReader*>(r)->Release(), 0u);
}
