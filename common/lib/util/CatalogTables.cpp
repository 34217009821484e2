// The built-in English texts.
#include "common/lib/util/Catalog.h"

namespace Meridane::Util {

// Category 0 texts. BuiltinCatalog::lookup scans them in order, so gaps are harmless, the first of
// two equal ids would win, and the -1 row has to stay last. The exception classes name ids by
// number: 5 and 24 are descriptions, 10 and 11 build a DebugException message, 12 and 13 a
// UserException message, and 26 to 28 are encoding names. Placeholders are filled from the
// caller's arguments in order, so changing them means changing the caller too. Entry 15 with
// encodings 28 and 27 gives "Unable to convert UTF-8 string to Unicode string".
const CatalogEntry builtinCategory0[] = {
    {0, u"Quillet"},
    {1, u"Stale weak pointer dereferenced"},
    {2, u"Null pointer dereferenced"},
    {3, u"System exception 0x%0x thrown."},
    {4, u"Unknown system exception thrown."},
    {5, u"Attempt to access frozen string"},
    {6, u"Attempt to cast any<> value to wrong type"},
    {7, u"Attempt to destroy a non-unique pointer. "},
    {8, u"(unavailable)"},
    {9, u"(unknown)"},
    {10, u"An internal error has occurred.\nDescription: %s"},
    {11, u"\nFunction %s @ %s:%ld\nStack trace:\n%s"},
    {12, u"%s; %s\n\n%s"},
    {13, u"%s"},
    {14, u"%s (nested exception: %s)"},
    {15, u"Unable to convert %s string to %s string"},
    {16, u"characters out of range."},
    {17, u"Please enter a new string and try again."},
    {18, u"Unable to load resource"},
    {19, u"resource %d does not exist in the resource library, or the resource library is missing or out of "
         u"date."},
    {20, u"Please repair the Quillet installation and try again."},
    {21, u"Unable to load a message from the Quillet Catalog"},
    {22, u"the requested catalog entry (%d) does not exist."},
    {23, u"Please repair the Quillet installation and try again. If the problem persists, please contact "
         u"technical support."},
    {24, u"Argument out of range."},
    {25, u"Invalid date string: %s"},
    {26, u"ANSI"},
    {27, u"Unicode"},
    {28, u"UTF-8"},
    {29, u"DEBUG:"},
    {30, u"INFO:"},
    {31, u"WARNING:"},
    {32, u"ERROR:"},
    {33, u"CRITICAL:"},
    {34, u"LOG:"},
    {35, u"^*^*^"},
    {36, u"*****"},
    {37, u"@@@@@"},
    {38, u"!!!!!"},
    {39, u"!^!^!"},
    {40, u"$$$$$"},
    {-1, nullptr},
};

// Category 70 starts its ids at 0 again, so a text is identified by category and id together: id 8
// is "(unavailable)" in category 0 and "certificate" here. Ids 1 to 5 name the means of signing
// with an article, and 6 to 10 name them without one in the same order, so 2 pairs with 7. The %s
// in entry 11 reads well only with the article form. Entries 25, 43, 44, 45 and 47 take arguments
// as well; 44 expects the function name first and the library second. A reworded text has to keep
// its placeholders in the same order.
const CatalogEntry builtinCategory70[] = {
    {0, u"This document has been modified.\nDo you want to add another signature?"},
    {1, u"an eKesto"},
    {2, u"a CAC card"},
    {3, u"a certificate"},
    {4, u"a real-time capture device"},
    {5, u"an unknown device"},
    {6, u"eKesto"},
    {7, u"CAC card"},
    {8, u"certificate"},
    {9, u"real-time device"},
    {10, u"unknown"},
    {11, u"This document requires you to sign with %s.\n\nThe necessary software is not installed on your "
         u"system.\n\nPlease contact your system administrator."},
    {12, u"The wrong CAC was used to sign."},
    {13, u"This eKesto does not contain a certificate, and therefore cannot be used to sign the HTML page.  "
         u"Please try again with a different eKesto."},
    {14, u"unsupported browser or platform"},
    {15, u"Tavrio Enterprise"},
    {16, u"The data received from the server contains an invalid signature.\nPlease contact your system "
         u"administrator."},
    {17, u"The data received from the server is signed with an invalid certificate.\nPlease contact your "
         u"system administrator."},
    {18, u"The selected certificate is invalid."},
    {19, u"The data received from the server is not signed.\nPlease contact your system administrator."},
    {20, u"The data received from the server is signed with an untrusted certificate.\nPlease contact your "
         u"system administrator."},
    {21, u"The data received from the server is invalid.\nPlease contact your system administrator."},
    {22, u"Cannot build certificate chain."},
    {23, u"The FIPS self-test for the Tavrio Enterprise Client has failed.  Signing is not allowed.\nPossible "
         u"causes: Your Windows version has not been validated for FIPS compliance, or files are corrupted."},
    {24, u"Cannot connect to the HTTP server."},
    {25, u"The HTTP server reported an error: \"%s\"."},
    {26, u"The HTTP server reported an error."},
    {27, u"The data received from the server contains an invalid token ID.\nPlease contact your system "
         u"administrator."},
    {28, u"The data received from the server has expired.\nPlease contact your system administrator."},
    {29, u"The HTTP server uses unsupported protocol version.\nPlease contact your system administrator."},
    {30, u"Certificate is expired or not yet valid."},
    {31, u"Certificate's expiration date is unknown."},
    {32, u"Ceritifcate is revoked."},
    {33, u"Certificate's revocation status is unknown."},
    {34, u"Certificate's signature is invalid."},
    {35, u"Certificate signature's validity is unknown."},
    {36, u"Certificate's path is incomplete."},
    {37, u"Certificate's path is invalid."},
    {38, u"Certificate issuer is not trusted."},
    {39, u"Certificate's trust is unknown."},
    {40, u"Certificate is self-signed."},
    {41, u"Unknown error."},
    {42, u"The data, received from the server, cannot be confirmed as genuine.\nPlease contact your system "
         u"administrator."},
    {43, u"Cannot load library \"%s\"."},
    {44, u"The function \"%s\" was not found in library \"%s\"."},
    {45, u"PfsGetCertificate returned an error with code %d."},
    {46, u"Sign with PEM files function failed."},
    {47, u"Error from Native Mode Library with message [%ls]"},
    {-1, nullptr},
};

}  // namespace Meridane::Util
