/*
 * Prepares the message catalog before the first test and supplies the helpers the XML tests share.
 * A static initialiser registers a gtest environment, whose SetUp points the resource directory at
 * the output folder and loads one string to prove that the catalog can be read. The builders pass
 * their UTF-8 arguments through S and return single nodes or attributes not yet attached to
 * anything.
 */
#include "XmlTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "common/lib/framework/util/FrameworkStartup.h"
#include "common/lib/framework/util/Res.h"
#include "common/lib/framework/xml/ElementNode.h"
#include "common/lib/framework/xml/TextNode.h"

namespace xml_test {
using Korvath::Util::String;
using namespace Korvath::XML;

namespace {
class CatalogEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        const char* out = std::getenv("MERIDANE_OUT_DIR");
        // The assertion leaves SetUp on null, before a std::string would be built from it.
        ASSERT_NE(out, nullptr);
        Korvath::Util::Res::resetForTesting();
        Korvath::Util::startupState().resourceDirectory = S((std::string(out) + "/").c_str());
        ASSERT_NO_THROW(Korvath::Util::Res::getString(12, 4)) << "language library missing in " << out;
    }
};

// Registration has to happen before RUN_ALL_TESTS, hence during static initialisation. gtest takes
// ownership of the environment and deletes it.
[[maybe_unused]] const bool gRegistered = [] {
    ::testing::AddGlobalTestEnvironment(new CatalogEnvironment);
    return true;
}();
}  // namespace

std::string u8(const String& s) {
    int n = 0;
    // The reported length is used, so zero bytes inside the text survive.
    const char* p = s.utf8(&n);
    return std::string(p, static_cast<size_t>(n));
}

String S(const char* utf8) { return String::from_utf8(utf8, static_cast<int>(std::strlen(utf8))); }

NodePtr element(const char* qualifiedName, const char* namespaceURI) {
    NodePtr e = ElementNode::create();
    e->setNodeValue(S(qualifiedName));
    e->setNamespaceURI(S(namespaceURI));
    return e;
}

namespace {
NodePtr withValue(NodePtr n, const char* value) {
    n->setNodeValue(S(value));
    return n;
}
}  // namespace

NodePtr text(const char* value) { return withValue(TextNode::create(), value); }
NodePtr comment(const char* value) { return withValue(CommentNode::create(), value); }
NodePtr pi(const char* value) { return withValue(PINode::create(), value); }

Attribute attr(const char* name, const char* value, const char* namespaceURI) {
    return Attribute(S(name), S(value), S(namespaceURI));
}

Attribute xmlnsDecl(const char* prefix, const char* uri) {
    // An empty prefix gives "xmlns", the default declaration; "p" gives "xmlns:p".
    std::string name = *prefix ? std::string("xmlns:") + prefix : std::string("xmlns");
    return Attribute(S(name.c_str()), S(uri), xmlnsNamespaceURI());
}

int32_t indexOf(const NodePtr& node) { return implOf(node).getIndex(); }

}  // namespace xml_test
