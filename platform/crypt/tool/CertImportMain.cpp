// meridane-certimport: puts a certificate with its private key into a certificate store and a key
// container of the platform, or lists a store.
//
//   meridane-certimport --pfx FILE [--password-file F | --password-env VAR] [options]
//   meridane-certimport --cert FILE.pem [--key FILE.pem] [--password-file F | --password-env VAR] [options]
//   meridane-certimport --list [--store NAME] [--machine]
// options: --store NAME (default MY), --machine, --container NAME, --provider NAME,
//          --signature (key spec AT_SIGNATURE), --exportable, --friendly-name TEXT, --no-chain,
//          --add-roots (self-signed certificates of the file become trusted roots in "ROOT")
// Prints where each certificate went.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/base/CodePage.h"
#include "platform/base/Paths.h"
#include "platform/crypt/Import.h"
#include "platform/crypt/tool/ImportSource.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: meridane-certimport --pfx FILE | --cert FILE [--key FILE] | --list\n"
                 "  [--password-file FILE | --password-env VAR] [--store NAME] [--machine] [--container NAME]\n"
                 "  [--provider NAME] [--signature] [--exportable] [--friendly-name TEXT] [--no-chain]\n"
                 "  [--add-roots]\n");
    return 2;
}

std::u16string wide(const char* s) { return platform::utf8ToWide(s).value_or(u""); }

}  // namespace

int main(int argc, char** argv) {
    using namespace platform::crypt;
    std::string pfx, cert, key, password;
    bool list = false;
    ImportOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--list") list = true;
        else if (a == "--machine") options.machine = true;
        else if (a == "--signature") options.keySpec = AT_SIGNATURE;
        else if (a == "--exportable") options.exportable = true;
        else if (a == "--no-chain") options.addChain = false;
        else if (a == "--add-roots") options.addRoots = true;
        else if (!(v = value())) return usage();
        else if (a == "--pfx") pfx = v;
        else if (a == "--cert") cert = v;
        else if (a == "--key") key = v;
        else if (a == "--store") options.store = wide(v);
        else if (a == "--container") options.container = wide(v);
        else if (a == "--provider") options.provider = wide(v);
        else if (a == "--friendly-name") options.friendlyName = wide(v);
        else if (a == "--password-file") {
            // The pass phrase never appears on the command line, where other users could read it.
            auto text = platform::readFile(v);
            if (!text) { std::fprintf(stderr, "cannot read %s\n", v); return 1; }
            password = text->substr(0, text->find_first_of("\r\n"));
        } else if (a == "--password-env") {
            const char* e = std::getenv(v);
            password = e ? e : "";
        } else return usage();
    }
    if (list) {
        std::string error;
        const auto lines = describeStore(options.store, options.machine, &error);
        if (!error.empty()) { std::fprintf(stderr, "%s\n", error.c_str()); return 1; }
        for (const auto& l : lines) std::printf("%s\n", l.c_str());
        return 0;
    }
    if (pfx.empty() == cert.empty()) return usage();
    std::string error;
    auto identity = pfx.empty() ? tool::readPem(cert, key, password, error) : tool::readPkcs12(pfx, password, error);
    if (!identity) { std::fprintf(stderr, "%s\n", error.c_str()); return 1; }
    std::vector<std::string> report;
    error = importIdentity(identity->certificate, identity->key.get(), identity->chain, options, &report);
    for (const auto& line : report) std::printf("%s\n", line.c_str());
    if (!error.empty()) { std::fprintf(stderr, "%s\n", error.c_str()); return 1; }
    return 0;
}
