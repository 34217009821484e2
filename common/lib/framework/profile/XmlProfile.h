#pragma once
// A settings profile kept in an XML file: specs name nested elements below the document element "root",
// values are the text of leaf elements. The whole file is read at creation; flush rewrites it as a whole
// (a writable profile also flushes when it goes away).
#include "common/lib/framework/profile/ProfileInterfaces.h"
#include "common/lib/framework/util/FileStream.h"
#include "common/lib/framework/util/PropKey.h"
#include "common/lib/framework/util/SelfReferencingClass.h"
#include "common/lib/framework/xml/Node.h"

namespace Korvath::XML {

using Korvath::Profile::IProfileWriter;
using Korvath::Profile::ProfileIterator;
using Korvath::Profile::ProfileSequence;

// Read-only; the file must exist (BadSpecException "missing file").
Korvath::Util::SmartPtr<IProfileWriter> XmlFile_create(const Korvath::Util::String& path);
// Without allowCreate the file must exist and be writable (BadSpecException "missing file or read-only");
// with it a missing file is made at the first flush.
Korvath::Util::SmartPtr<IProfileWriter> XmlFile_createWritable(const Korvath::Util::String& path, bool allowCreate);

class XmlProfile : public Korvath::Util::SelfReferencingClass<XmlProfile, IProfileWriter> {
public:
    using String = Korvath::Util::String;

    ~XmlProfile() override;

    String get(const String& spec) override;
    ProfileSequence getSubtree(const String& spec) override;
    bool exists(const String& spec) override;
    ProfileIterator begin(const String& spec) override;
    ProfileIterator end() override;
    void put(const String& spec, const String& value, bool create) override;
    void putSubtree(const String& spec) override;
    void erase(const String& spec, bool recursive) override;
    // Writes a temporary file beside the target and renames it over the target; any failure raises
    // BadPermissionsException and leaves the old file as it was.
    void flush(bool force) override;

    bool isModified() const { return modified_; }
    // The file existed but did not parse: writing would replace its content, so writes are refused.
    bool loadFailed() const { return loadFailed_; }

    // Element kinds: -1 no children, 0 subtree (has an element child), 1 leaf (text only).
    static int leafText(const NodePtr& node, String* text = nullptr);
    static String keyOf(const NodePtr& node);
    static NodePtr firstElement(NodePtr node);   // node or its next element sibling

private:
    friend class Korvath::Util::SelfReferencingClass<XmlProfile, IProfileWriter>;
    XmlProfile(Korvath::Util::SmartPtr<Korvath::IOBase::PathFileStream> stream, bool writable);

    void load();
    NodePtr find(const String& spec) const;
    NodePtr createPath(const Korvath::Util::PropKey& key);
    void refuseWrites(const char16_t* function, int line) const;
    void checkNames(const Korvath::Util::PropKey& key, const String& spec, const char16_t* function) const;

    NodePtr root_;
    bool writable_;
    Korvath::Util::SmartPtr<Korvath::IOBase::PathFileStream> stream_;
    bool modified_ = false;
    bool loadFailed_ = false;
};

}  // namespace Korvath::XML
