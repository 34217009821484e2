// The meridane-reg command, run as a program on a test's own platform root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/base/Paths.h"
#include "platform/registry/RegistryAdmin.h"
#include "tests/platform/registry/RegistryTestUtil.h"
#include "tests/support/platform/PlatformFixture.h"

using namespace platform;
using namespace regtest;

namespace {

// Single quotes keep the shell from interpreting the argument. A quote inside closes the string,
// adds an escaped quote and opens it again, so it's becomes 'it'\''s'. An empty argument becomes
// '' and still counts as one.
std::string quoted(const std::string& arg) {
    std::string out = "'";
    for (char c : arg) {
        if (c == '\'') out += "'\\''";
        else out.push_back(c);
    }
    return out + "'";
}

// Runs the real program in a process of its own, while the checks read the registry from the test
// process. What they see has therefore passed through the stored hive, not through shared memory.
class RegTool : public testsupport::PlatformTest {
protected:
    struct Result {
        // Stays -1 when MERIDANE_OUT_DIR is unset or the program did not exit normally, which
        // matches none of the statuses 0, 1 and 2 that the tests expect.
        int status = -1;
        std::string out;   // standard output and error together
    };

    // Runs the command with the arguments as given (each quoted for the shell), standard input not a terminal.
    Result run(const std::vector<std::string>& args, const std::string& prefix = "") {
        const char* outDir = std::getenv("MERIDANE_OUT_DIR");
        Result r;
        if (!outDir) return r;
        // The prefix goes in unquoted because it may consist of several words, such as a command
        // that changes the user. It has to end with a space.
        std::string cmd = prefix + quoted(std::string(outDir) + "/meridane-reg");
        for (const auto& a : args) cmd += " " + quoted(a);
        const std::string log = platformRoot_.path() + "/tool.out";
        // Output is redirected before error is joined to it; in the reverse order the error text
        // would miss the log. Each run overwrites the same log, so the text is read back before
        // the next run.
        cmd += " </dev/null >" + quoted(log) + " 2>&1";
        const int status = std::system(cmd.c_str());
        // std::system returns a wait status, and WEXITSTATUS means something only after WIFEXITED
        // has said yes.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::ifstream in(log);
        r.out.assign(std::istreambuf_iterator<char>(in), {});
        return r;
    }

    // Reads size first, then data, and gives the single byte EE when the key or value cannot be
    // read. The caller's type is written only on success, so after a failure it still holds what
    // an earlier call left there.
    static std::vector<uint8_t> value(HKEY hive, const char16_t* path, const char16_t* name, DWORD* type = nullptr) {
        auto key = open(hive, path);
        DWORD size = 0, t = 0;
        if (!key || RegQueryValueExW(key.get(), name, nullptr, &t, nullptr, &size) != 0) return {0xEE};
        std::vector<uint8_t> data(size);
        RegQueryValueExW(key.get(), name, nullptr, &t, data.data(), &size);
        if (type) *type = t;
        return data;
    }

    std::string file(const std::string& name) const { return platformRoot_.path() + "/" + name; }
};

// The same key in two spellings: with its hive for the command line, and relative to the hive for
// the registry calls. A change to one needs the same change to the other.
const std::string kProduct = "HKCU\\SOFTWARE\\Meridane\\Meridane Halvern\\Loganddetails";
const char16_t* kProductPath = u"SOFTWARE\\Meridane\\Meridane Halvern\\Loganddetails";

TEST_F(RegTool, AddsTypedValuesThatTheRegistryReadsAndQueryShows) {
    // Without /t the value becomes REG_SZ, as the type check below shows.
    EXPECT_EQ(run({"add", kProduct, "/v", "LogLevel", "/d", "5"}).status, 0);
    EXPECT_EQ(run({"add", kProduct, "/v", "Folder", "/t", "REG_EXPAND_SZ", "/d", "%TEMP%\\x \xC3\xA9"}).status, 0);
    EXPECT_EQ(run({"add", kProduct, "/v", "Count", "/t", "reg_dword", "/d", "0x10"}).status, 0);
    // The largest number that fits, 2^32 - 1; the table of refused command lines holds the next
    // one, 4294967296.
    EXPECT_EQ(run({"add", kProduct, "/v", "Big", "/t", "REG_DWORD", "/d", "4294967295"}).status, 0);
    EXPECT_EQ(run({"add", kProduct, "/v", "Blob", "/t", "REG_BINARY", "/d", "01fF"}).status, 0);
    // With no /v the command creates just the key.
    EXPECT_EQ(run({"add", "HKEY_CURRENT_USER\\SOFTWARE\\Meridane\\Empty"}).status, 0);

    DWORD type = 0;
    EXPECT_EQ(value(HKEY_CURRENT_USER, kProductPath, u"LogLevel", &type), sz(u"5"));
    EXPECT_EQ(type, REG_SZ);
    // Stored as Folder and read as folder, since value names match without regard to case.
    EXPECT_EQ(value(HKEY_CURRENT_USER, kProductPath, u"folder", &type), sz(u"%TEMP%\\x \u00E9"));
    EXPECT_EQ(type, REG_EXPAND_SZ);
    EXPECT_EQ(value(HKEY_CURRENT_USER, kProductPath, u"Count", &type), (std::vector<uint8_t>{0x10, 0, 0, 0}));
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(value(HKEY_CURRENT_USER, kProductPath, u"Big"), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(value(HKEY_CURRENT_USER, kProductPath, u"Blob", &type), (std::vector<uint8_t>{0x01, 0xFF}));
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_TRUE(open(HKEY_CURRENT_USER, u"SOFTWARE\\Meridane\\Empty"));

    const auto q = run({"query", kProduct});
    EXPECT_EQ(q.status, 0);
    // The whole output is compared, so spacing and order count too. Values come in the order they
    // were added, the short hive name is written out in full, numbers appear in hexadecimal
    // whatever form they were given in (4294967295 becomes 0xffffffff), and binary data in upper
    // case.
    EXPECT_EQ(q.out,
              "\nHKEY_CURRENT_USER\\SOFTWARE\\Meridane\\Meridane Halvern\\Loganddetails\n"
              "    LogLevel    REG_SZ    5\n"
              "    Folder    REG_EXPAND_SZ    %TEMP%\\x \xC3\xA9\n"
              "    Count    REG_DWORD    0x10\n"
              "    Big    REG_DWORD    0xffffffff\n"
              "    Blob    REG_BINARY    01FF\n\n");
    const auto one = run({"query", "hkcu\\software\\meridane", "/v", "missing"});
    EXPECT_EQ(one.status, 1);
    EXPECT_NE(one.out.find("does not exist"), std::string::npos) << one.out;
    const auto keys = run({"query", "HKCU\\SOFTWARE\\Meridane"});
    // This key has no values, so its heading is followed directly by the subkeys. Empty was
    // created last but is listed first, so the order is by name. Only direct children appear:
    // Loganddetails, one level deeper, does not.
    EXPECT_EQ(keys.out,
              "\nHKEY_CURRENT_USER\\SOFTWARE\\Meridane\n\n"
              "HKEY_CURRENT_USER\\SOFTWARE\\Meridane\\Empty\n"
              "HKEY_CURRENT_USER\\SOFTWARE\\Meridane\\Meridane Halvern\n");
    const auto level = run({"query", kProduct, "/v", "LogLevel"});
    EXPECT_NE(level.out.find("    LogLevel    REG_SZ    5\n"), std::string::npos) << level.out;
}

TEST_F(RegTool, ChangesThatLoseDataNeedForceWhenNobodyCanBeAsked) {
    testsupport::seedString(HKEY_CURRENT_USER, "SOFTWARE\\K", "V", "old");
    // Standard input is /dev/null, so the program has nobody to ask before it overwrites a value.
    // It has to refuse and mention the option that allows the change.
    auto r = run({"add", "HKCU\\SOFTWARE\\K", "/v", "V", "/d", "new"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("/f"), std::string::npos) << r.out;
    EXPECT_EQ(testsupport::readString(HKEY_CURRENT_USER, "SOFTWARE\\K", "V"), "old");
    EXPECT_EQ(run({"delete", "HKCU\\SOFTWARE\\K", "/v", "V"}).status, 1);
    EXPECT_EQ(run({"delete", "HKCU\\SOFTWARE\\K"}).status, 1);
    // Still the old text after an add and two deletes without /f.
    EXPECT_EQ(testsupport::readString(HKEY_CURRENT_USER, "SOFTWARE\\K", "V"), "old");

    EXPECT_EQ(run({"add", "HKCU\\SOFTWARE\\K", "/v", "V", "/d", "new", "/f"}).status, 0);
    EXPECT_EQ(testsupport::readString(HKEY_CURRENT_USER, "SOFTWARE\\K", "V"), "new");
    EXPECT_EQ(run({"delete", "HKCU\\SOFTWARE\\K", "/v", "V", "/f"}).status, 0);
    EXPECT_EQ(testsupport::readString(HKEY_CURRENT_USER, "SOFTWARE\\K", "V"), std::nullopt);
    // Deleting the last value of a key leaves the key itself in place.
    EXPECT_TRUE(open(HKEY_CURRENT_USER, u"SOFTWARE\\K"));
    testsupport::seedString(HKEY_CURRENT_USER, "SOFTWARE\\K\\Sub", "W", "x");
    // Options may also start with a dash and be in upper case. Without /v the delete takes the key
    // together with the subkey Sub seeded just before.
    EXPECT_EQ(run({"delete", "HKCU\\SOFTWARE\\K", "-F"}).status, 0);
    EXPECT_FALSE(open(HKEY_CURRENT_USER, u"SOFTWARE\\K"));
    EXPECT_TRUE(open(HKEY_CURRENT_USER, u"SOFTWARE"));

    const std::string out = file("out.reg");
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the program looks at it.
    std::ofstream(out) << "keep";
    EXPECT_EQ(run({"export", "HKCU\\SOFTWARE", out}).status, 1);
    EXPECT_EQ(readFile(out), "keep");
    // Overwriting an export file is allowed with /y, not with the /f that add and delete take.
    EXPECT_EQ(run({"export", "HKCU\\SOFTWARE", out, "/y"}).status, 0);
    EXPECT_NE(readFile(out), "keep");
}

// Status 2 means that the command line itself is wrong and comes with the usage text; status 1
// means that a well-formed command could not be carried out.
TEST_F(RegTool, RefusesAWrongCommandLineOrAFailedOperationWithItsReason) {
    testsupport::seedString(HKEY_CURRENT_USER, "SOFTWARE\\K", "V", "x");
    struct Row {
        std::vector<std::string> args;
        int status;
        // A part of the expected message, searched for anywhere in the output, so the rest of the
        // wording may change.
        const char* says;
    };
    // The number rows sit at the edges: 4294967296 is 2^32, one too many for 32 bits, -1 has a
    // sign, and 0x has no digits. For binary data, 0g has a character that is no hex digit and 012
    // has an odd number of digits. The add with a doubled backslash gets status 1, as a bad path
    // is reported by the operation and not by the check of the command line.
    const Row rows[] = {
        {{}, 2, "no operation"},
        {{"frobnicate", "HKCU\\X"}, 2, "unknown operation"},
        {{"query"}, 2, "takes one key"},
        {{"query", "HKXX\\SOFTWARE"}, 2, "does not start with HKLM"},
        {{"add", "HKCU\\K", "/v", "V", "/t", "REG_MULTI_SZ", "/d", "x"}, 2, "is not one of"},
        {{"add", "HKCU\\K", "/v", "V", "/t", "REG_DWORD", "/d", "4294967296"}, 2, "REG_DWORD data"},
        {{"add", "HKCU\\K", "/v", "V", "/t", "REG_DWORD", "/d", "-1"}, 2, "REG_DWORD data"},
        {{"add", "HKCU\\K", "/v", "V", "/t", "REG_DWORD", "/d", "0x"}, 2, "REG_DWORD data"},
        {{"add", "HKCU\\K", "/v", "V", "/t", "REG_BINARY", "/d", "0g"}, 2, "REG_BINARY data"},
        {{"add", "HKCU\\K", "/v", "V", "/t", "REG_BINARY", "/d", "012"}, 2, "REG_BINARY data"},
        {{"add", "HKCU\\K", "/v", "V", "/d", "\xC3\x28"}, 2, "not UTF-8"},
        {{"add", "HKCU\\K", "/d", "x"}, 2, "go with /v"},
        {{"add", "HKCU\\K", "/v"}, 2, "needs a value name"},
        {{"query", "HKCU\\K", "/f"}, 2, "not known to query"},
        {{"delete", "HKCU", "/f"}, 2, "whole hive"},
        {{"import"}, 2, "takes one file"},
        {{"query", "HKCU\\SOFTWARE\\Nothing"}, 1, "does not exist"},
        {{"query", "HKCU\\Nothing\\Below"}, 1, "does not exist"},
        {{"query", "HKCU\\SOFTWARE\\K", "/v", "W"}, 1, "does not exist"},
        {{"delete", "HKCU\\SOFTWARE\\K", "/v", "W", "/f"}, 1, "does not exist"},
        {{"add", "HKCU\\SOFTWARE\\\\K", "/v", "V", "/d", "x"}, 1, "not valid"},
        {{"import", "/nonexistent/x.reg"}, 1, "cannot read"},
        {{"export", "HKCU\\SOFTWARE\\Nothing", "/tmp/never-written.reg"}, 1, "does not exist"},
    };
    for (const auto& row : rows) {
        // Joined only to show in a failure message which row went wrong.
        std::string line;
        for (const auto& a : row.args) line += a + " ";
        const auto r = run(row.args);
        EXPECT_EQ(r.status, row.status) << line << "\n" << r.out;
        EXPECT_NE(r.out.find(row.says), std::string::npos) << line << "\n" << r.out;
        if (row.status == 2) {
            EXPECT_NE(r.out.find("usage:"), std::string::npos) << line;
        }
    }
    EXPECT_EQ(testsupport::readString(HKEY_CURRENT_USER, "SOFTWARE\\K", "V"), "x");
    // Several refused add commands name this key, so it would exist if one of them had created the
    // key before checking its arguments.
    EXPECT_FALSE(open(HKEY_CURRENT_USER, u"K"));
}

TEST_F(RegTool, AnExportImportsBackToTheSameTypesAndBytes) {
    // Quotes, square brackets and a letter outside ASCII in the key name, since brackets and
    // quotes also delimit keys and names in the text format.
    const auto key = create(HKEY_CURRENT_USER, u"SOFTWARE\\Exp\\N\u00E4me \"q\" [x]");
    ASSERT_TRUE(key);
    struct Stored {
        const char16_t* name;
        DWORD type;
        std::vector<uint8_t> data;
    };
    // Besides ordinary values, the table holds data that does not fit its type: text without a
    // terminator, a two-byte REG_DWORD, empty binary data and an unknown type number. An export
    // that wrote these in the plain notation for text or numbers would lose bytes or the type. The
    // multi-string passes its length of 4 because it contains zeros; sz then adds the closing one.
    const Stored values[] = {
        {u"", REG_SZ, sz(u"default")},
        {u"text", REG_SZ, sz(u"C:\\Path \"q\" line1\r\nline2\ttab \U0001F600")},
        {u"Name with \\ and \"", REG_SZ, sz(u"")},
        {u"unterminated", REG_SZ, utf16Bytes(u"ab")},
        {u"expand", REG_EXPAND_SZ, sz(u"%TEMP%\\x")},
        {u"multi", REG_MULTI_SZ, sz(std::u16string(u"a\0b\0", 4))},
        {u"dword", REG_DWORD, {1, 2, 3, 4}},
        {u"short dword", REG_DWORD, {1, 2}},
        {u"qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
        {u"binary", REG_BINARY, {0, 0xFF}},
        {u"empty binary", REG_BINARY, {}},
        {u"odd type", 0x1234, {9}},
    };
    for (const auto& v : values) ASSERT_EQ(setW(key.get(), v.name, v.type, v.data), 0);
    // A key with neither values nor subkeys must get its own line in the export, or the import
    // could not bring it back.
    ASSERT_TRUE(create(HKEY_CURRENT_USER, u"SOFTWARE\\Exp\\Empty child"));

    const std::string out = file("exp.reg");
    ASSERT_EQ(run({"export", "HKCU\\SOFTWARE\\Exp", out}).status, 0);
    // A file that cannot be read becomes an empty text, so the checks below fail with a message
    // instead of reading an absent value.
    const auto text = readFile(out).value_or("");
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\r\n", 0), 0u) << text;
    // The bytes 01 02 03 04 are stored low byte first, so as a number they read 04030201.
    EXPECT_NE(text.find("\"dword\"=dword:04030201\r\n"), std::string::npos) << text;
    // Eight characters and the terminator, each as two bytes with the low one first: % is 25,00
    // and the end is 00,00.
    EXPECT_NE(text.find("\"expand\"=hex(2):25,00,54,00,45,00,4d,00,50,00,25,00,5c,00,78,00,00,00\r\n"),
              std::string::npos) << text;

    // The key has to be gone before the import, otherwise the values found afterwards could be the
    // ones set at the start.
    ASSERT_EQ(run({"delete", "HKCU\\SOFTWARE\\Exp", "/f"}).status, 0);
    ASSERT_FALSE(open(HKEY_CURRENT_USER, u"SOFTWARE\\Exp"));
    const auto imported = run({"import", out});
    ASSERT_EQ(imported.status, 0) << imported.out;
    for (const auto& v : values) {
        DWORD type = 0;
        EXPECT_EQ(value(HKEY_CURRENT_USER, u"SOFTWARE\\Exp\\N\u00E4me \"q\" [x]", v.name, &type), v.data)
            << std::string(v.name, v.name + 3);
        EXPECT_EQ(type, v.type);
    }
    EXPECT_TRUE(open(HKEY_CURRENT_USER, u"SOFTWARE\\Exp\\Empty child"));
}

TEST_F(RegTool, ImportsAWindowsFileInUtf16) {
    // The leading FEFF is the byte order mark, which the loop below writes as FF FE.
    const std::u16string text = u"\uFEFFWindows Registry Editor Version 5.00\r\n\r\n"
                                u"[HKEY_CURRENT_USER\\SOFTWARE\\Win]\r\n\"Gr\u00FC\u00DFe\"=\"\u20AC 5\"\r\n";
    std::string bytes;
    // Splitting each unit by hand gives low byte first on a machine of either byte order: the euro
    // sign 20AC becomes AC 20.
    for (char16_t u : text) {
        bytes.push_back(static_cast<char>(u & 0xFF));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    const std::string path = file("win.reg");
    std::ofstream(path, std::ios::binary) << bytes;
    ASSERT_EQ(run({"import", path}).status, 0);
    EXPECT_EQ(value(HKEY_CURRENT_USER, u"SOFTWARE\\Win", u"Gr\u00FC\u00DFe"), sz(u"\u20AC 5"));

    std::ofstream(path, std::ios::binary) << std::string("\xFF\xFE\x41", 3);   // cut in the middle of a unit
    EXPECT_EQ(run({"import", path}).status, 1);
}

TEST_F(RegTool, AFaultyImportFileChangesNothing) {
    const std::string path = file("bad.reg");
    std::ofstream(path) << "Windows Registry Editor Version 5.00\n"
                           "[HKEY_CURRENT_USER\\SOFTWARE\\Half]\n"
                           "\"ok\"=\"1\"\n"
                           "\"bad\"=dword:xyz\n";
    const auto r = run({"import", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("line 4"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("nothing was imported"), std::string::npos) << r.out;
    EXPECT_FALSE(open(HKEY_CURRENT_USER, u"SOFTWARE\\Half"));
}

TEST_F(RegTool, ADamagedHiveIsReportedAndLeftAsItIs) {
    testsupport::seedString(HKEY_CURRENT_USER, "SOFTWARE\\K", "V", "x");
    const std::string hive = hiveFilePath(HKEY_CURRENT_USER);
    // Seeding has created the hive file, and this replaces its content with a heading and the
    // start of a record.
    std::ofstream(hive, std::ios::trunc) << "meridane-registry-hive 2\nkey\n";   // cut short
    // One command that writes and one that only reads, as both have to load the hive before they
    // can do anything.
    for (const auto& args : {std::vector<std::string>{"add", "HKCU\\SOFTWARE\\K", "/v", "W", "/d", "y", "/f"},
                             std::vector<std::string>{"query", "HKCU\\SOFTWARE\\K"}}) {
        const auto r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("damaged or incomplete"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(hive), std::string::npos) << r.out;
    }
    // The add must not put a fresh hive in place of the damaged one, which would destroy whatever
    // could still be recovered.
    EXPECT_EQ(readFile(hive), "meridane-registry-hive 2\nkey\n");
}

TEST_F(RegTool, MachineHiveWritesNeedTheRightToWriteItsFile) {
    // Seeded before any permissions change, because chmod needs the hive file to exist.
    testsupport::seedString(HKEY_LOCAL_MACHINE, "SOFTWARE\\M", "V", "machine");
    const std::string hive = hiveFilePath(HKEY_LOCAL_MACHINE);
    const std::string import = file("m.reg");
    std::ofstream(import) << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\M]\n\"V\"=\"changed\"\n";
    // A user who may read the machine hive but not write it: root checks permissions through another user.
    std::string prefix;
    // Permission bits do not hold root back, so the program runs under the unprivileged id 65534
    // instead. That user must be able to enter the directories and read both files, hence 0755 and
    // 0644. The log stays writable because the shell opens it before setpriv switches the user.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chmod(platformRoot_.path().c_str(), 0755), 0);
        ASSERT_EQ(::chmod(registryDirectory().c_str(), 0755), 0);
        ASSERT_EQ(::chmod(hive.c_str(), 0644), 0);
        ASSERT_EQ(::chmod(import.c_str(), 0644), 0);
        prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    } else {
        // An ordinary user owns the file, so taking away the write permission is enough and no
        // prefix is needed.
        ASSERT_EQ(::chmod(hive.c_str(), 0444), 0);
    }
    const auto q = run({"query", "HKLM\\SOFTWARE\\M", "/v", "V"}, prefix);
    EXPECT_EQ(q.status, 0) << q.out;
    EXPECT_NE(q.out.find("machine"), std::string::npos) << q.out;
    // Three ways to change a hive, each with the same refusal. /f on the first two rules out that
    // they stop merely for want of a confirmation.
    for (const auto& args : {std::vector<std::string>{"add", "HKLM\\SOFTWARE\\M", "/v", "V", "/d", "x", "/f"},
                             std::vector<std::string>{"delete", "HKLM\\SOFTWARE\\M", "/f"},
                             std::vector<std::string>{"import", import}}) {
        const auto r = run(args, prefix);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_NE(r.out.find("may not write the hive file " + hive), std::string::npos) << r.out;
    }
    // Read by the test process itself, without the prefix.
    EXPECT_EQ(testsupport::readString(HKEY_LOCAL_MACHINE, "SOFTWARE\\M", "V"), "machine");

    // The owner may; the file keeps the permissions it was given.
    ASSERT_EQ(::chmod(hive.c_str(), 0644), 0);
    EXPECT_EQ(run({"add", "HKLM\\SOFTWARE\\M", "/v", "V", "/d", "owner", "/f"}).status, 0);
    EXPECT_EQ(testsupport::readString(HKEY_LOCAL_MACHINE, "SOFTWARE\\M", "V"), "owner");
    struct stat st {};
    ASSERT_EQ(::stat(hive.c_str(), &st), 0);
    // The mask drops the file type bits. The check would also catch a write that replaced the hive
    // by a new file with a different mode.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

}  // namespace
