// The XML file profile: load quirks, tree rules, byte-exact output and safe writing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ProfileTestSupport.h"
#include "common/lib/framework/profile/ProfileExceptions.h"
#include "common/lib/framework/profile/XmlProfile.h"

namespace {

using namespace Korvath::Profile;
using namespace profile_test;
using Korvath::XML::XmlFile_create;
using Korvath::XML::XmlFile_createWritable;
using Korvath::XML::XmlProfile;

// Gives each test a directory of its own. The settings file does not exist until write or the
// profile under test creates it, so a test can start from a missing file.
class XmlProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The mkdtemp call replaces the X characters in place, so the template must be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/xmlprofile-XXXXXX";
        dir_ = mkdtemp(tmpl);
        path_ = dir_ + "/settings.xml";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // The temporary stream is closed at the end of the statement, so the text is on disk before a
    // profile opens the file.
    void write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
    std::string read() const {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    bool fileExists() const { return std::filesystem::exists(path_); }
    String path() const { return String::from_utf8(path_.c_str(), static_cast<int>(path_.size())); }
    // The returned pointer may be the only owner, and releasing it can write the file. Tests that
    // read the file afterwards have to mind when that happens.
    SmartPtr<IProfileWriter> writable(bool allowCreate = true) { return XmlFile_createWritable(path(), allowCreate); }

    std::string dir_;
    std::string path_;
};

TEST_F(XmlProfileTest, WritesTheFileByteForByte) {
    {
        // The scope releases the profile before the file is read, so the comparison covers both
        // the flush and anything done on release.
        SmartPtr<IProfileWriter> p = writable();
        p->put(String(u"Signing/Certificate/DefaultCertIssuer"), String(u"CA <1> & \"x\""), true);
        p->put(String(u"Signing/Display/ShowSignSettings"), String(u"1"), true);
        p->putSubtree(String(u"Empty/"));
        p->flush(false);
    }
    // Elements directly below the root are not indented and each deeper level adds two spaces. An
    // empty subtree becomes a self-closing tag, and lines end in CR LF. Markup characters in
    // values, quotes included, are written as entities.
    EXPECT_EQ(read(),
              "<?xml version=\"1.0\"?>\r\n"
              "<root>\r\n"
              "<Signing>\r\n"
              "  <Certificate>\r\n"
              "    <DefaultCertIssuer>CA &lt;1&gt; &amp; &quot;x&quot;</DefaultCertIssuer>\r\n"
              "  </Certificate>\r\n"
              "  <Display>\r\n"
              "    <ShowSignSettings>1</ShowSignSettings>\r\n"
              "  </Display>\r\n"
              "</Signing>\r\n"
              "<Empty/>\r\n"
              "</root>\r\n");
    SmartPtr<IProfileWriter> back = XmlFile_create(path());
    EXPECT_EQ(utf8(back->get(String(u"Signing/Certificate/DefaultCertIssuer"))), "CA <1> & \"x\"");
}

TEST_F(XmlProfileTest, MissingFileWithAllowCreateIsWrittenOnRelease) {
    EXPECT_THROW(XmlFile_create(path()), BadSpecException);
    EXPECT_THROW(XmlFile_createWritable(path(), false), BadSpecException);
    // Dropping the only reference saves the new profile although nothing was put into it: an
    // allowed but missing file counts as something to write.
    writable(true).reset();
    EXPECT_EQ(read(), "<?xml version=\"1.0\"?>\r\n<root>\r\n</root>\r\n");
}

TEST_F(XmlProfileTest, FactoryErrorsNameTheFile) {
    try {
        XmlFile_create(path());
        FAIL();
    } catch (const BadSpecException& e) {
        // Here spec() holds the reason and not a path; function() names the factory that failed.
        EXPECT_EQ(utf8(e.spec()), "missing file");
        EXPECT_EQ(utf8(e.function()), "XmlFile_create");
    }
    write("<root/>");
    chmod(path_.c_str(), 0444);
    // Root may write despite mode 0444, so the refusal can be expected only for other users.
    if (geteuid() != 0) {
        try {
            XmlFile_createWritable(path(), false);
            FAIL();
        } catch (const BadSpecException& e) {
            EXPECT_EQ(utf8(e.spec()), "missing file or read-only");
        }
    }
}

// Text directly under the root, comments and processing instructions do not appear as entries. A
// comment inside A does not split its value: "one" and "two" join to "onetwo". An empty element
// such as B answers both as a value, with empty text, and as a subtree. C has a child element and
// therefore no value.
TEST_F(XmlProfileTest, LoadQuirks) {
    write("<?xml version=\"1.0\"?>\n<root>text<!-- c --><A>one<!-- note -->two</A><B/><C><D>x</D></C>"
          "<A>second</A><?pi x?></root>");
    SmartPtr<IProfileWriter> p = XmlFile_create(path());
    EXPECT_EQ(utf8(p->get(String(u"A"))), "onetwo");
    EXPECT_EQ(utf8(p->get(String(u"B"))), "");
    EXPECT_TRUE(p->exists(String(u"B/")));
    // The walk lists both A elements in file order, whereas get on A reaches just the first.
    EXPECT_EQ(walk(*p, String()), (std::vector<Item>{{"A", "onetwo", true}, {"B/", "", false}, {"C/", "", false},
                                                      {"A", "second", true}}));
    EXPECT_EQ(items(p->getSubtree(String(u"C/"))), (std::vector<Item>{{"C/D", "x", true}}));
    EXPECT_THROW(p->get(String(u"C")), BadSpecException);
    EXPECT_TRUE(p->begin(String(u"B/")) == p->end());
    // A missing subtree gives an empty walk but makes getSubtree throw. For A/, which names an
    // element holding text, both throw.
    EXPECT_TRUE(p->begin(String(u"Missing/")) == p->end());
    EXPECT_THROW(p->begin(String(u"A/")), BadSpecException);
    EXPECT_THROW(p->getSubtree(String(u"A/")), BadSpecException);
    EXPECT_THROW(p->getSubtree(String(u"Missing/")), BadSpecException);
    EXPECT_FALSE(p->exists(String(u"A/below")));
}

TEST_F(XmlProfileTest, OtherDocumentElementLoadsEmptyAndUnchanged) {
    write("<settings><A>1</A></settings>");
    SmartPtr<IProfileWriter> p = writable(false);
    EXPECT_FALSE(p->exists(String(u"A")));
    EXPECT_TRUE(p->begin(String()) == p->end());
    // Nothing was changed, so release must leave the foreign file alone. Otherwise the empty tree
    // would replace its contents.
    p.reset();
    EXPECT_EQ(read(), "<settings><A>1</A></settings>");
}

TEST_F(XmlProfileTest, TreeRules) {
    SmartPtr<IProfileWriter> p = writable();
    p->put(String(u"a/b"), String(u"v"), true);
    // An element holds either text or children: b has a value and cannot get a child, a has a
    // child and cannot get a value. Passing true does not override this.
    EXPECT_THROW(p->put(String(u"a/b/c"), String(u"w"), true), BadSpecException);
    EXPECT_THROW(p->put(String(u"a"), String(u"w"), true), BadSpecException);
    // With false, even the last element must exist already. Its parent a is there, yet a/new is
    // refused, while replacing a/b below succeeds.
    EXPECT_THROW(p->put(String(u"a/new"), String(u"w"), false), BadSpecException);
    EXPECT_THROW(p->put(String(u"a/"), String(u"w"), true), BadSpecException);
    p->put(String(u"a/b"), String(u"replaced"), false);
    EXPECT_EQ(utf8(p->get(String(u"a\\b"))), "replaced");
    // Creating a subtree that already exists is an error, not a silent success.
    EXPECT_THROW(p->putSubtree(String(u"a/")), BadSpecException);
    EXPECT_THROW(p->putSubtree(String(u"x")), BadSpecException);
    p->putSubtree(String(u"s/t/"));
    p->put(String(u"s/t"), String(u"now a leaf"), false);   // an empty element takes a value
    EXPECT_EQ(utf8(p->get(String(u"s/t"))), "now a leaf");
    EXPECT_EQ(walk(*p, String()), (std::vector<Item>{{"a/", "", false}, {"s/", "", false}}));
}

TEST_F(XmlProfileTest, EraseRules) {
    SmartPtr<IProfileWriter> p = writable();
    p->put(String(u"a/b"), String(u"v"), true);
    p->put(String(u"leaf"), String(u"v"), true);
    p->putSubtree(String(u"empty/"));
    EXPECT_THROW(p->erase(String(u"a/"), false), NonEmptySubtreeException);
    // The empty spec stands for the root, which follows the same rule as any subtree: with
    // contents, it can be erased only with true.
    EXPECT_THROW(p->erase(String(), false), NonEmptySubtreeException);
    EXPECT_THROW(p->erase(String(u"gone"), true), BadSpecException);
    p->erase(String(u"leaf"), false);
    p->erase(String(u"empty/"), false);
    // After this the root has no children left, so the walk is empty.
    p->erase(String(u"a/"), true);
    EXPECT_TRUE(p->begin(String()) == p->end());
    p->put(String(u"x"), String(u"1"), true);
    // Erasing the root clears its contents; the profile stays usable and simply no longer finds x.
    p->erase(String(), true);
    EXPECT_FALSE(p->exists(String(u"x")));
}

TEST_F(XmlProfileTest, SameNamedSiblingsAddressTheFirst) {
    write("<root><A>1</A><A>2</A></root>");
    SmartPtr<IProfileWriter> p = writable(false);
    p->put(String(u"A"), String(u"one"), false);
    // The put changed the first A only. The second keeps its value and its place, although no spec
    // can reach it.
    EXPECT_EQ(walk(*p, String()), (std::vector<Item>{{"A", "one", true}, {"A", "2", true}}));
}

TEST_F(XmlProfileTest, FlushRules) {
    write("<root><A>1</A></root>");
    const std::string original = read();
    SmartPtr<IProfileWriter> reader = XmlFile_create(path());
    // A profile opened for reading refuses to flush even when nothing has changed, whatever the
    // argument.
    EXPECT_THROW(reader->flush(false), BadPermissionsException);
    EXPECT_THROW(reader->flush(true), BadPermissionsException);
    SmartPtr<IProfileWriter> p = writable(false);
    p->flush(false);
    EXPECT_EQ(read(), original);   // nothing changed, nothing written
    // With true the file is written although unmodified. The content is the same, but it takes on
    // the standard layout with declaration and CR LF lines.
    p->flush(true);
    EXPECT_EQ(read(), "<?xml version=\"1.0\"?>\r\n<root>\r\n<A>1</A>\r\n</root>\r\n");
}

TEST_F(XmlProfileTest, UnparsableFileIsNeverOverwritten) {
    write("<root><A>1</A>");   // not well formed
    SmartPtr<IProfileWriter> p = writable(false);
    EXPECT_FALSE(p->exists(String(u"A")));
    // After a failed parse the tree in memory does not reflect the file, so changes are refused at
    // once. Neither a forced flush nor the release may write, since either would replace content
    // that was never loaded.
    EXPECT_THROW(p->put(String(u"B"), String(u"2"), true), BadPermissionsException);
    EXPECT_THROW(p->putSubtree(String(u"C/")), BadPermissionsException);
    EXPECT_THROW(p->flush(true), BadPermissionsException);
    p.reset();
    EXPECT_EQ(read(), "<root><A>1</A>");
}

TEST_F(XmlProfileTest, FailedFlushKeepsTheOldFile) {
    write("<root><A>1</A></root>");
    SmartPtr<IProfileWriter> p = writable(false);
    p->put(String(u"A"), String(u"2"), false);
    chmod(dir_.c_str(), 0500);   // no temporary file can be made beside the target
    if (geteuid() != 0) {
        // The failed flush leaves the old file whole and the profile still marked as modified.
        // That mark lets the later flush(false) save the value 2 once the directory is writable
        // again.
        EXPECT_THROW(p->flush(false), BadPermissionsException);
        EXPECT_EQ(read(), "<root><A>1</A></root>");
        EXPECT_TRUE(dynamic_cast<XmlProfile*>(p.get())->isModified());
    }
    // Restoring the mode also lets TearDown remove the directory.
    chmod(dir_.c_str(), 0700);
    p->flush(false);
    EXPECT_EQ(utf8(XmlFile_create(path())->get(String(u"A"))), "2");
}

TEST_F(XmlProfileTest, RefusesWhatTheFileCannotHold) {
    SmartPtr<IProfileWriter> p = writable();
    // Each spec has a part that cannot be an element name here: a leading digit, a space, a colon,
    // angle brackets, a leading hyphen. Specs ending in a slash go to putSubtree, because put
    // would refuse them for the slash and the name would go untested.
    for (const char16_t* spec : {u"1abc", u"a b", u"ns:name", u"ok/<bad>", u"a/-x/"}) {
        if (String(spec).last_unit() == u'/') EXPECT_THROW(p->putSubtree(String(spec)), BadSpecException) << utf8(String(spec));
        else EXPECT_THROW(p->put(String(spec), String(u"v"), true), BadSpecException) << utf8(String(spec));
    }
    // U+0001 is not allowed in XML 1.0, even as a character reference. Tab and line feed, used
    // just below, are.
    const char16_t control[] = {u'a', 0x01, 0};
    EXPECT_THROW(p->put(String(u"ok"), String(control), true), BadSpecException);
    p->put(String(u"ok"), String(u"tab\tline\nend \u00e9"), true);
    p->put(String(u"_x.y-z"), String(u"v"), true);
    p->flush(false);
    SmartPtr<IProfileWriter> back = XmlFile_create(path());
    EXPECT_EQ(utf8(back->get(String(u"ok"))), "tab\tline\nend \xC3\xA9");
    EXPECT_EQ(utf8(back->get(String(u"_x.y-z"))), "v");
}

TEST_F(XmlProfileTest, WhatIsWrittenReadsBackTheSame) {
    SmartPtr<IProfileWriter> p = writable();
    // Above U+FFFF the file's reader cannot convert: refused before it makes the file unreadable.
    EXPECT_THROW(p->put(String(u"emoji"), String(u"a\U0001F600"), true), BadSpecException);
    EXPECT_THROW(p->put(String(u"a\U00010000"), String(u"v"), true), BadSpecException);
    // XML parsers turn CR LF and a lone CR into LF, so these values survive only if the carriage
    // returns are not written as plain characters.
    const std::u16string values[] = {u"one\r\ntwo", u"\r", u"a\r\r\nb\rc\n", u"\r\n"};
    int i = 0;
    // Names run from v0 to v3. The digit is computed from a single character, so the scheme holds
    // for up to ten values.
    for (const auto& v : values) p->put(String((u"v" + std::u16string(1, static_cast<char16_t>(u'0' + i++))).c_str()), String(v.c_str()), true);
    p->flush(false);
    // The first round reads the file saved above. Its put marks the profile as modified, so
    // release saves the loaded values again, and the second round reads that result. A value
    // altered by loading and saving would show there.
    for (int round = 0; round < 2; ++round) {
        SmartPtr<IProfileWriter> back = writable(false);
        i = 0;
        for (const auto& v : values)
            EXPECT_EQ(back->get(String((u"v" + std::u16string(1, static_cast<char16_t>(u'0' + i++))).c_str())).c_str(), v) << "round " << round;
        back->put(String(u"other"), String(u"x"), true);   // the next save writes the loaded values again
    }
    // The refused put left no trace in the saved file.
    EXPECT_FALSE(XmlFile_create(path())->exists(String(u"emoji")));
}

TEST_F(XmlProfileTest, AFileTheDecoderRefusesIsUnreadableNotFatal) {
    // The four bytes are UTF-8 for U+1F600. The file is well-formed XML, but the character lies
    // above U+FFFF.
    const std::string original = "<root><A>a\xF0\x9F\x98\x80</A></root>";
    write(original);
    SmartPtr<IProfileWriter> p;
    // Opening succeeds and the profile appears empty. It then behaves as for a malformed file:
    // changes are refused and release leaves the bytes untouched.
    ASSERT_NO_THROW(p = writable(false));
    EXPECT_FALSE(p->exists(String(u"A")));
    EXPECT_THROW(p->put(String(u"B"), String(u"2"), true), BadPermissionsException);
    p.reset();
    EXPECT_EQ(read(), original);
}

TEST_F(XmlProfileTest, AnEmptyFileIsLikeAMissingOne) {
    write("");
    // The file exists, so false is enough to open it. Unlike a malformed file, an empty one has no
    // content to lose, so put and flush work normally.
    SmartPtr<IProfileWriter> p = writable(false);
    EXPECT_FALSE(p->exists(String(u"A")));
    p->put(String(u"A"), String(u"1"), true);
    p->flush(false);
    EXPECT_EQ(read(), "<?xml version=\"1.0\"?>\r\n<root>\r\n<A>1</A>\r\n</root>\r\n");
}

TEST_F(XmlProfileTest, IteratorKeepsProfileAlive) {
    write("<root><A>1</A><B>2</B></root>");
    SmartPtr<IProfileWriter> p = XmlFile_create(path());
    auto it = p->begin(String());
    // Fetched while the profile pointer is still set; the loop's end cannot be asked for after the
    // reset.
    auto end = p->end();
    p.reset();
    // The iterator holds on to the profile's tree, so entries can be read and stepped through
    // after the last outside reference is gone.
    EXPECT_EQ(utf8(it->key), "A");
    ++it;
    EXPECT_EQ(utf8(it->value), "2");
    ++it;
    EXPECT_TRUE(it == end);
}

}  // namespace
