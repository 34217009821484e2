#pragma once
// Comparing and printing X.509 names.
#include <openssl/x509.h>

#include <string>
#include <vector>

namespace Nbc {

// Same entries in the same order with the same attribute types; values compared after trimming white
// space and one pair of enclosing double quotes, runs of white space matching runs of any length, and
// A-Z matching a-z.
bool x509NamesEqual(const X509_NAME* a, const X509_NAME* b);
// "type=value; type=value" with the long attribute names (dotted form when unknown), values in UTF-8.
std::string x509NameToText(const X509_NAME* name);
// Issuer name equals subject name; false for null.
bool isSelfIssued(const X509* cert);
// The stack's certificates whose subject equals the name, in stack order (not owned).
std::vector<X509*> findCertificatesBySubject(const STACK_OF(X509) * stack, const X509_NAME* name);

// The white space of the name comparison: ASCII white space and Unicode's other space characters.
bool isNameSpace(char16_t c);

}  // namespace Nbc
