/*
 * Fills certificate stores for a ceremony by two routes: certificates and keys are written as PEM
 * files and handed to an external tool, while CRLs are added directly through the store API.
 * Results are error texts, empty on success, and the later steps run only while the text is still
 * empty. The calls build on each other, from single imports through installPki to
 * prepareCeremonyMachine.
 */
#include "tests/support/ceremony/UserStore.h"

#include <openssl/pem.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/wait.h>

#include "platform/crypt/Crl.h"
#include "platform/crypt/Store.h"
#include "tests/support/ceremony/RegistryValues.h"

namespace testsupport::ceremony {

namespace {
// Shared by all imports of the process, so that repeated calls with one folder don't overwrite
// each other's files.
int counter = 0;
}

std::string importCertificate(X509* cert, EVP_PKEY* key, const std::string& store, const std::string& dir,
                              const std::string& options) {
    const char* out = std::getenv("MERIDANE_OUT_DIR");
    if (!out) return "MERIDANE_OUT_DIR is not set";
    // The first call uses import1.crt, import1.key and import1.out.
    const std::string base = dir + "/import" + std::to_string(++counter);
    FILE* f = std::fopen((base + ".crt").c_str(), "w");
    if (!f) return "cannot write " + base + ".crt";
    PEM_write_X509(f, cert);
    std::fclose(f);
    std::string args = " --cert " + base + ".crt --store " + store;
    // Without a key only the certificate is imported, as for the CA certificates.
    if (key) {
        f = std::fopen((base + ".key").c_str(), "w");
        if (!f) return "cannot write " + base + ".key";
        // The null cipher writes the key unencrypted, so no pass phrase has to be given to the
        // tool.
        PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(f);
        args += " --key " + base + ".key";
    }
    // The shell splits this text at spaces, so one string can carry several arguments.
    if (!options.empty()) args += " " + options;
    const std::string log = base + ".out";
    const int status = std::system((std::string(out) + "/meridane-certimport" + args + " >" + log + " 2>&1").c_str());
    // Only a normal exit with status 0 counts as success; otherwise the tool's log becomes the
    // error text.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::string();
    std::ifstream in(log);
    return "meridane-certimport failed: " + std::string(std::istreambuf_iterator<char>(in), {});
}

bool addCrl(X509_CRL* crl, const char* store) {
    namespace pc = platform::crypt;
    const pki::Bytes der = pki::crlDer(crl);
    pc::HCERTSTORE s = pc::CertOpenSystemStoreA(0, store);
    if (!s) return false;
    // Replacing an existing CRL lets the same one be added again without an error.
    const bool ok = pc::CertAddEncodedCRLToStore(s, pc::kDefaultEncoding, der.data(), static_cast<platform::DWORD>(der.size()),
                                                 pc::CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    pc::CertCloseStore(s, 0);
    return ok;
}

std::string installPki(const pki::TestPki& pki, const std::string& dir) {
    std::string error = importCertificate(pki.root.cert.get(), nullptr, "ROOT", dir);
    if (error.empty()) error = importCertificate(pki.intermediate.cert.get(), nullptr, "CA", dir);
    if (error.empty() && !(addCrl(pki.rootCrl.get()) && addCrl(pki.intermediateCrl.get())))
        error = "the CRLs could not be added to the CA store";
    return error;
}

std::string prepareCeremonyMachine(const pki::TestPki& pki, const std::string& dir) {
    // The folder has to exist before the first import, because fopen doesn't create it.
    std::filesystem::create_directories(dir);
    std::string error = installPki(pki, dir);
    if (error.empty()) error = importCertificate(pki.user.cert.get(), pki.user.key.get(), "MY", dir);
    if (error.empty() && !setProductValue(platform::HKEY_LOCAL_MACHINE, "Meridane Halvern\\Authentication",
                                          "AuthenticateServer", "0"))
        error = "cannot write the registry values";
    return error;
}

}  // namespace testsupport::ceremony
