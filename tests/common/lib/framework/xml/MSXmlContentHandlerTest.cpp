// The handler between the SAX reader and the builder: failures become HRESULTs that end the parse.
#include <gtest/gtest.h>

#include "XmlTestSupport.h"
#include "common/lib/framework/xml/MSXmlContentHandler.h"
#include "common/lib/framework/xml/SAXPull.h"

using namespace Korvath::XML;
using namespace platform;
using Korvath::Util::SmartPtr;

namespace {
// Calls the handler directly, without a reader, and checks the HRESULT each call returns.
// BrokenAttributes stands in for the reader's attribute list and fails as soon as a name or value
// is asked for. Calls that succeed go on through the callbacks to the builder, whose result is
// read back from the same SAXPull.
struct BrokenAttributes final : ISAXAttributes {
    HRESULT QueryInterface(const IID&, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    // Stores a length of 1 and returns S_OK, so the caller goes on to ask for an attribute and
    // meets the failure there.
    HRESULT getLength(int* n) override { return *n = 1, S_OK; }
    HRESULT getName(int, const WCHAR**, int*, const WCHAR**, int*, const WCHAR**, int*) override { return E_FAIL; }
    HRESULT getValue(int, const WCHAR**, int*) override { return E_FAIL; }
};
}  // namespace

TEST(MSXmlContentHandler, FailuresWhileForwardingEndTheParse) {
    SmartPtr<SAXPull> sax = SAXPull::create();
    MSXmlContentHandler handler(sax->newDocument());
    BrokenAttributes broken;
    EXPECT_EQ(handler.startElement(u"", 0, u"a", 1, u"a", 1, nullptr), E_POINTER);
    EXPECT_EQ(handler.startElement(u"", 0, u"a", 1, u"a", 1, &broken), E_FAIL);
    // An end without its start is refused by the builder: the exception becomes E_FAIL.
    EXPECT_EQ(handler.endElement(u"", 0, u"a", 1, u"a", 1), E_FAIL);
    EXPECT_EQ(handler.characters(u"text", 4), S_OK);
    // The text is the first child of the root, so neither refused startElement() left an element
    // behind.
    EXPECT_EQ(xml_test::u8(sax->getRoot()->getFirstChild()->getNodeValue()), "text");

    // The braces keep this an object; with parentheses it would declare a function.
    MSXmlContentHandler empty{SmartPtr<ICallbacks>()};
    EXPECT_EQ(empty.characters(u"x", 1), E_FAIL);
}

TEST(MSXmlContentHandler, AnswersForItsOwnInterfacesOnly) {
    MSXmlContentHandler handler{SmartPtr<ICallbacks>()};
    void* p = nullptr;
    EXPECT_EQ(handler.QueryInterface(IID_ISAXContentHandler, &p), S_OK);
    EXPECT_EQ(p, static_cast<ISAXContentHandler*>(&handler));
    EXPECT_EQ(handler.QueryInterface(IID_IUnknown, &p), S_OK);
    EXPECT_EQ(handler.QueryInterface(IID_ISAXXMLReader, &p), E_NOINTERFACE);
    // p still held the pointer from the previous query, so a refusal has to clear it.
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(handler.QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}
