/*
 * Parses a certificate's DER bytes with OpenSSL, afresh in each call, to list the subject's common
 * names or to tell whether TLS server usage is declared; unreadable bytes give an empty list or
 * false.
 */
#include "server/core/CertificateNames.h"

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace Server {

namespace {
using X509Owner = std::unique_ptr<X509, decltype(&X509_free)>;
X509Owner certificateOf(const std::vector<unsigned char>& der) {
    const unsigned char* p = der.data();
    return X509Owner(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
}
}  // namespace

std::vector<std::string> commonNamesOf(const std::vector<unsigned char>& der) {
    std::vector<std::string> names;
    X509Owner cert = certificateOf(der);
    if (!cert) return names;
    const X509_NAME* subject = X509_get_subject_name(cert.get());
    // The search begins after the index it is given, so -1 includes entry 0 and passing i moves on
    // from the entry just read.
    for (int i = X509_NAME_get_index_by_NID(subject, NID_commonName, -1); i >= 0;
         i = X509_NAME_get_index_by_NID(subject, NID_commonName, i)) {
        unsigned char* utf8 = nullptr;
        int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, i)));
        // A name that cannot be converted is left out; the remaining ones are still returned.
        if (n < 0) continue;
        names.emplace_back(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
        OPENSSL_free(utf8);
    }
    return names;
}

bool declaresTlsServerUsage(const std::vector<unsigned char>& der) {
    X509Owner cert = certificateOf(der);
    if (!cert) return false;
    // X509_get_extended_key_usage answers "every usage" when the extension is absent.
    return (X509_get_extension_flags(cert.get()) & EXFLAG_XKUSAGE) &&
           (X509_get_extended_key_usage(cert.get()) & XKU_SSL_SERVER);
}

}  // namespace Server
