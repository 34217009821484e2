#include "common/lib/framework/profile/XmlProfile.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/lib/framework/profile/ProfileExceptions.h"
#include "common/lib/framework/profile/SourceFiles.h"
#include "common/lib/framework/profile/XmlText.h"
#include "common/lib/framework/util/ByteBuffer.h"
#include "common/lib/framework/util/Exception.h"
#include "common/lib/framework/util/StreamExceptions.h"
#include "common/lib/framework/xml/BadXML.h"
#include "common/lib/framework/xml/ElementNode.h"
#include "common/lib/framework/xml/RootNode.h"
#include "common/lib/framework/xml/TextNode.h"
#include "common/lib/framework/xml/Tree.h"
#include "platform/base/Paths.h"

namespace Korvath::XML {

using Korvath::Profile::BadPermissionsException;
using Korvath::Profile::BadSpecException;
using Korvath::Profile::NonEmptySubtreeException;
using Korvath::Profile::ProfileItem;
using Korvath::Profile::ProfileIteratorImpl;
using Korvath::Profile::kXmlProfileFile;
using Korvath::Util::PropKey;
using Korvath::Util::SmartPtr;
using Korvath::Util::String;

namespace {

[[noreturn]] void badSpec(const String& spec, const char16_t* function, int line) {
    throw BadSpecException(spec, function, line, kXmlProfileFile);
}

bool isElement(const NodePtr& n) { return !n.is_null() && n->getNodeType() == ELEMENT_NODE; }

// The first child element of that exact name.
NodePtr childNamed(const NodePtr& parent, const String& name) {
    for (NodePtr c = XmlProfile::firstElement(parent->getFirstChild()); c; c = XmlProfile::firstElement(c->getNextSibling()))
        if (c->getNodeValue() == name) return c;
    return NodePtr();
}

class XmlNodeIterator final : public ProfileIteratorImpl {
public:
    explicit XmlNodeIterator(SmartPtr<XmlProfile> profile) : profile_(std::move(profile)) {}
    XmlNodeIterator(SmartPtr<XmlProfile> profile, const String& spec, NodePtr parent)
        : profile_(std::move(profile)), spec_(spec), parent_(parent), current_(XmlProfile::firstElement(parent->getFirstChild())) {}
    XmlNodeIterator(const XmlNodeIterator& other)
        : ProfileIteratorImpl(), profile_(other.profile_), spec_(other.spec_), parent_(other.parent_), current_(other.current_) {}

    ProfileIteratorImpl* clone() const override { return new XmlNodeIterator(*this); }

    bool equals(const ProfileIteratorImpl& other) const override {
        const auto* o = dynamic_cast<const XmlNodeIterator*>(&other);
        if (!o || !profile_.same_object(o->profile_)) return false;
        if (current_.is_null() && o->current_.is_null()) return true;
        return spec_ == o->spec_ && parent_.same_object(o->parent_) && current_.same_object(o->current_);
    }

    ProfileItem& current() override {
        if (!cached_) {
            String text;
            current_.checked_get();
            const bool leaf = XmlProfile::leafText(current_, &text) == 1;
            item_ = ProfileItem{XmlProfile::keyOf(current_), leaf ? text : String(), leaf};
            cached_ = true;
        }
        return item_;
    }

    void increment() override {
        current_ = XmlProfile::firstElement(current_.checked_get()->getNextSibling());
        cached_ = false;
    }

private:
    SmartPtr<XmlProfile> profile_;
    String spec_;
    NodePtr parent_;
    NodePtr current_;
    ProfileItem item_;
    bool cached_ = false;
};

bool canOpen(const String& path, const char* mode) {
    std::FILE* f = std::fopen(path.utf8(), mode);
    if (!f) return false;
    std::fclose(f);
    return true;
}

}  // namespace

SmartPtr<IProfileWriter> XmlFile_create(const String& path) {
    if (!canOpen(path, "r")) badSpec(String(u"missing file"), u"XmlFile_create", __LINE__);
    return XmlProfile::create(Korvath::IOBase::PathFileStream::create(path), false);
}

SmartPtr<IProfileWriter> XmlFile_createWritable(const String& path, bool allowCreate) {
    if (!allowCreate && !canOpen(path, "r+"))
        badSpec(String(u"missing file or read-only"), u"XmlFile_createWritable", __LINE__);
    return XmlProfile::create(Korvath::IOBase::PathFileStream::create(path), true);
}

XmlProfile::XmlProfile(SmartPtr<Korvath::IOBase::PathFileStream> stream, bool writable)
    : root_(RootNode::create()), writable_(writable), stream_(std::move(stream)) {
    load();
}

XmlProfile::~XmlProfile() {
    if (!writable_) return;
    try {
        flush(false);
    } catch (...) {
        // nowhere to report it from a destructor; the file keeps its last content
    }
}

void XmlProfile::load() {
    Korvath::Util::ByteBuffer bytes;
    try {
        stream_->open(false);
        constexpr int kChunk = 8192;
        for (;;) {
            const int used = bytes.size();
            bytes.resize(used + kChunk);
            int got = stream_->read(bytes.data() + used, kChunk);
            if (got < 0) got = 0;
            bytes.resize(used + got);
            if (got <= 0) break;
        }
        stream_->close();
    } catch (const Korvath::IOBase::OpenStreamException&) {
        modified_ = true;   // the first flush makes the file
        return;
    }
    if (bytes.size() == 0) {
        // An empty file holds no settings, as a missing one: the first flush writes a whole document.
        modified_ = true;
        return;
    }
    try {
        SmartPtr<Tree> tree = createTree();
        tree->parse(bytes, String(u"XML configuration was invalid"), false);
        const NodePtr document = childNamed(tree->getRoot(), String(u"root"));
        if (document.is_null()) return;
        for (NodePtr c = firstElement(document->getFirstChild()); c; c = firstElement(c->getNextSibling()))
            root_->appendChild(c->clone(false));
    } catch (const BadXML&) {
        loadFailed_ = true;
    } catch (const Korvath::Util::UserException&) {
        // Text the decoder cannot convert (or whose error texts are missing): the file is unreadable as well.
        loadFailed_ = true;
        root_->removeChildren();
    }
}

NodePtr XmlProfile::firstElement(NodePtr node) {
    while (!node.is_null() && !isElement(node)) node = node->getNextSibling();
    return node;
}

int XmlProfile::leafText(const NodePtr& node, String* text) {
    NodePtr c = node->getFirstChild();
    if (c.is_null()) return -1;
    String gathered;
    for (; c; c = c->getNextSibling()) {
        if (isElement(c)) return 0;
        if (c->getNodeType() == TEXT_NODE) gathered.append(c->getNodeValue());
    }
    if (text) *text = gathered;
    return 1;
}

String XmlProfile::keyOf(const NodePtr& node) {
    std::vector<String> names;
    if (leafText(node) != 1) names.push_back(String());
    for (NodePtr n = node; n && n->getNodeType() != ROOT_NODE; n = SmartPtr<Node>(n->getParentNode()))
        names.push_back(n->getNodeValue());
    String key;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (it != names.rbegin()) key.append(u'/');
        key.append(*it);
    }
    return key;
}

NodePtr XmlProfile::find(const String& spec) const {
    const PropKey key(spec);
    NodePtr node = root_;
    for (int i = 0; i < key.componentCount(); ++i) {
        if (leafText(node) == 1) return NodePtr();
        node = childNamed(node, key.component(i));
        if (node.is_null()) return node;
    }
    return node;
}

NodePtr XmlProfile::createPath(const PropKey& key) {
    NodePtr node = root_;
    for (int i = 0; i < key.componentCount(); ++i) {
        NodePtr child = childNamed(node, key.component(i));
        if (!child.is_null() && leafText(child) == 1) return NodePtr();
        if (child.is_null()) {
            child = ElementNode::create();
            child->setNodeValue(key.component(i));
            node->appendChild(child);
        }
        node = child;
    }
    return node;
}

void XmlProfile::refuseWrites(const char16_t* function, int line) const {
    if (loadFailed_) throw BadPermissionsException(String(u"/"), function, line, kXmlProfileFile);
}

void XmlProfile::checkNames(const PropKey& key, const String& spec, const char16_t* function) const {
    for (int i = 0; i < key.componentCount(); ++i)
        if (!isXmlName(key.component(i))) badSpec(spec, function, __LINE__);
}

String XmlProfile::get(const String& spec) {
    if (!PropKey(spec).isLeaf()) badSpec(spec, u"XmlProfile::get()", __LINE__);
    const NodePtr node = find(spec);
    String text;
    if (node.is_null() || leafText(node, &text) == 0) badSpec(spec, u"XmlProfile::get()", __LINE__);
    return text;
}

bool XmlProfile::exists(const String& spec) { return !find(spec).is_null(); }

ProfileIterator XmlProfile::begin(const String& spec) {
    if (PropKey(spec).isLeaf()) badSpec(spec, u"XmlProfile::begin()", __LINE__);
    const NodePtr node = find(spec);
    if (node.is_null()) return end();
    if (leafText(node) == 1) badSpec(spec, u"XmlProfile::begin()", __LINE__);
    return ProfileIterator(SmartPtr<ProfileIteratorImpl>(new XmlNodeIterator(self(), spec, node)));
}

ProfileIterator XmlProfile::end() { return ProfileIterator(SmartPtr<ProfileIteratorImpl>(new XmlNodeIterator(self()))); }

ProfileSequence XmlProfile::getSubtree(const String& spec) {
    if (PropKey(spec).isLeaf()) badSpec(spec, u"XmlProfile::getSubtree()", __LINE__);
    const NodePtr node = find(spec);
    if (node.is_null() || leafText(node) == 1) badSpec(spec, u"XmlProfile::getSubtree()", __LINE__);
    return Korvath::Profile::collectItems(
        ProfileIterator(SmartPtr<ProfileIteratorImpl>(new XmlNodeIterator(self(), spec, node))), end());
}

void XmlProfile::put(const String& spec, const String& value, bool create) {
    const char16_t* function = u"XmlProfile::put()";
    const PropKey key(spec);
    if (!key.isLeaf()) badSpec(spec, function, __LINE__);
    refuseWrites(function, __LINE__);
    // Text the file format cannot hold would leave a file that no longer parses.
    if (!isXmlCharData(value)) badSpec(spec, function, __LINE__);
    NodePtr node = find(spec);
    if (!node.is_null()) {
        if (leafText(node) == 0) badSpec(spec, function, __LINE__);
        node->removeChildren();
    } else {
        if (!create) badSpec(spec, function, __LINE__);
        checkNames(key, spec, function);
        node = createPath(key);
        if (node.is_null()) badSpec(spec, function, __LINE__);
    }
    NodePtr text = TextNode::create();
    text->setNodeValue(value);
    node->appendChild(text);
    modified_ = true;
}

void XmlProfile::putSubtree(const String& spec) {
    const char16_t* function = u"XmlProfile::put()";
    const PropKey key(spec);
    if (key.isLeaf()) badSpec(spec, function, __LINE__);
    refuseWrites(function, __LINE__);
    if (!find(spec).is_null()) badSpec(spec, function, __LINE__);
    checkNames(key, spec, function);
    createPath(key);
    modified_ = true;
}

void XmlProfile::erase(const String& spec, bool recursive) {
    const char16_t* function = u"XmlProfile::erase()";
    const NodePtr node = find(spec);
    if (node.is_null()) badSpec(spec, function, __LINE__);
    refuseWrites(function, __LINE__);
    if (node.same_object(root_)) {
        if (!node->getFirstChild().is_null() && !recursive)
            throw NonEmptySubtreeException(spec, function, __LINE__, kXmlProfileFile);
        node->removeChildren();
    } else {
        if (!recursive && leafText(node) == 0)
            throw NonEmptySubtreeException(spec, function, __LINE__, kXmlProfileFile);
        SmartPtr<Node>(node->getParentNode())->removeChild(node);
    }
    modified_ = true;
}

void XmlProfile::flush(bool force) {
    const char16_t* function = u"XmlProfile::flush()";
    if (!writable_) throw BadPermissionsException(String(u"/"), function, __LINE__, kXmlProfileFile);
    if (!modified_ && !force) return;
    refuseWrites(function, __LINE__);
    String text(u"<?xml version=\"1.0\"?>\r\n<root>\r\n");
    text.append(root_->toString(0));
    text.append(String(u"</root>\r\n"));
    int length = 0;
    const char* bytes = text.utf8(&length);
    const std::string path = stream_->path().utf8();
    struct stat info {};
    const unsigned mode = ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0644;
    if (!platform::writeFileAtomic(path, std::string(bytes, static_cast<size_t>(length)), mode))
        throw BadPermissionsException(String(u"/"), function, __LINE__, kXmlProfileFile);
    modified_ = false;
}

}  // namespace Korvath::XML
