#pragma once
// Puts a certificate and its private key into a system store and a key container, linked by the
// certificate's key-provider information, and describes the content of a store.
#include <string>
#include <vector>

#include "platform/crypt/Ossl.h"
#include "platform/crypt/Types.h"

namespace platform::crypt {

struct ImportOptions {
    std::u16string store = u"MY";
    bool machine = false;
    std::u16string container;     // empty: "cert-" and the certificate's SHA-1 in hex
    std::u16string provider;      // empty: the default provider of PROV_RSA_AES
    DWORD keySpec = AT_KEYEXCHANGE;
    bool exportable = false;
    std::u16string friendlyName;
    bool addChain = true;         // further certificates that are not self-signed go to "CA"
    // Self-signed further certificates become trust anchors in "ROOT" only when asked for: a file
    // from someone else must not plant one unseen.
    bool addRoots = false;
};

// Empty on success, else what went wrong (with the layer's error code). `report` receives one line
// per certificate: the store it went to (or why it was left out), its SHA-1 and its subject.
std::string importIdentity(const Bytes& certificate, EVP_PKEY* key, const std::vector<Bytes>& chain,
                           const ImportOptions& options, std::vector<std::string>* report = nullptr);
// One line per certificate: SHA-1, subject, friendly name, key-provider information.
std::vector<std::string> describeStore(const std::u16string& store, bool machine, std::string* error = nullptr);

}  // namespace platform::crypt
