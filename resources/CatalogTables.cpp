// The English catalog texts, one table per category.
#include "resources/CatalogTables.h"

namespace {

// Category 5: cryptography.
const CatalogEntry kCryptography[] = {
    {0, u"Cryptographic module error: %s."},
    {1, u"Invalid argument [%s]"},
    {2, u"Feature %s not implemented"},
    {3, u"Unsupported algorithm: %s"},
    {4, u"%s (%d)"},
    {5, u"Uninitialized: %s"},
    {6, u"Internal function failed: %s"},
    {7, u"Private session required: %s"},
    {8, u"Key not exportable: %s"},
    {9, u"Unable to complete decryption operation"},
    {10, u"the encrypted data has been corrputed."},
    {11, u"Please use another file or document and try again."},
    {12, u"Unable to initialize the %s cryptographic module"},
    {13, u"Please make sure your cryptographic configuration is correct and try again.  If the problem persists, repair your Quillet installation or contact your System Administrator."},
    {14, u"Unable to initialize cryptographic module %s (error code 0x%08x)."},
    {15, u"Unable to validate certificate using %s"},
    {16, u"Unable to validate certificate using %s (code %d)"},
    {17, u"the %s you supplied was incorrect."},
    {18, u"Please provide the correct %s and try again."},
    {19, u"User cancelled login into the %s module."},
    {20, u"the file does not exist or has been corrupted."},
    {21, u"Please ensure your %s configuration is correct and try again."},
    {22, u"the socket could not be bound to the local address."},
    {23, u"There may be a port conflict.  Please contact your System Administrator for more information."},
    {24, u"the connection to the server timed out."},
    {25, u"The server may be temporarily unavailable, or your network connection may be down.  Please try again later."},
    {26, u"the connnection to the server failed."},
    {27, u"The server may be experiencing a temporary failure.  Please try again later."},
    {28, u"the CA returned an error."},
    {29, u"The server may be experiencing a temporary failure.  Please try again later."},
    {30, u"%s (returned 0x%08lx)"},
    {31, u"the OCSP validation library (%s) cannot be found or is corrupt."},
    {32, u"an incorrect version of the OCSP validation library is installed."},
    {33, u"Unable to import .P12 (or .PFX) file"},
    {34, u"password"},
    {35, u"the CML validation library (%s) cannot be found or is corrupt."},
    {36, u"an incorrect version of the CML validation library is installed."},
    {37, u"the working path specified for the CML library was incorrect."},
    {38, u"the connection to the LDAP server failed."},
    {39, u"The server may be experiencing a temporary failure.  Please try again later."},
    {40, u"unable to lookup LDAP entry."},
    {41, u"the CML configuration file cannot be found or is invalid."},
    {42, u"the CML database cannot be found or is corrupt."},
    {43, u"the CML library failed to initialize (error %d)."},
    {44, u"%s (returned %d)"},
    {45, u"%s (error message: %s)"},
    {46, u"the Entrust library (%s) cannot be found or is corrupt."},
    {47, u"the Entrust function (%s) cannot be found.  An incorrect version of the Entrust library is installed."},
    {48, u"Unable to log into Entrust"},
    {49, u"password"},
    {50, u"Unable to open the Entrust profile files"},
    {51, u"the NSS library (%s) cannot be found or is corrupt."},
    {52, u"an incorrect version of the NSS library is installed."},
    {53, u"the NSS library could not be initialized."},
    {54, u"Unable to open Netscape Private Key Store"},
    {55, u"password"},
    {56, u"%s (returned %d)"},
    {57, u"OCSP validation timed out."},
    {58, u"The server may be temporarily unavailable, or your network connection may be down.  Please try again later."},
    {59, u"Unable to complete the signature"},
    {60, u"the private key cannot be found or is inaccessible on the system."},
    {61, u"Make sure you are using a good signing key or the right smart card."},
    {62, u"Unable to complete the signature"},
    {63, u"the private key cannot be found or is inaccessible on the system."},
    {64, u"Make sure that your ID certificate is properly registered."},
    {65, u"Unable to establish the validity of the certificate using the CML library"},
    {66, u"the certificate cannot be decoded."},
    {67, u"Choose a different certificate and try again."},
    {68, u"Unable to complete the signature"},
    {69, u"the private key with [Digital Signature] usage cannot be found or is inaccessible on the system."},
    {70, u"Make sure you are using a good signing key or the right smart card."},
    {71, u"Unsupported algorithm."},
    {72, u"Unsupported algorithm."},
    {73, u"Make sure you are using a good signing key or the right smart card."},
    {74, u"Trust Points Database error."},
    {75, u"Cannot open the Trust Points Database."},
    {76, u"Cannot write to the Trust Points Database."},
    {77, u"The Trust Points Database is corrupted."},
    {78, u"Make sure you have the the required credentials to access (or create) file (%s)."},
    {79, u"Cannot access application configuration."},
    {80, u"Error code: %x."},
    {81, u"Cannot open certificate store."},
    {82, u"Cannot open certificate."},
    {83, u"Cannot add a certificate to a certificate store."},
    {84, u"Please make sure your cryptographic configuration is correct and try again. If the problem persists, contact your System Administrator."},
    {85, u"IO error."},
    {86, u"Error reading from file (%s)."},
    {87, u"Make sure you have the the required credentials to access file (%s)."},
    {88, u"Error loading certificate from file (%s)."},
    {89, u"Make sure the file contains a valid certificate."},
    {90, u"Cannot open certificate store."},
    {-1, nullptr},
};

// Category 6: module choice.
const CatalogEntry kModuleChoice[] = {
    {0, u"%s is not a supported cryptographic library."},
    {1, u"the SRLConfigLocation key is missing in the CML configuration."},
    {2, u"the server address key is missing in the CAM configuration."},
    {3, u"%s is not a supported certificate validation library."},
    {-1, nullptr},
};

// Category 18: preference sets.
const CatalogEntry kPreferenceSets[] = {
    {0, u"Application initialization error"},
    {1, u"Please contact your network administrator."},
    {2, u"Unable to load required Preference Set '%s'."},
    {3, u"No valid Preference Set found."},
    {4, u"Preference Set '%s' defined without Path attribute."},
    {5, u"Preference Set '%s' has an invalid Type attribute."},
    {6, u"Unable to locate the Preference Set writer or none was defined."},
    {7, u"Preference Set nesting level has been exceeded ('%s')."},
    {-1, nullptr},
};

// Category 14: threads.
const CatalogEntry kThreads[] = {
    {0, u"Unable to complete the requested thread-related task"},
    {1, u"the supplied lock object was invalid."},
    {2, u"the operating system does not have enough resources available."},
    {3, u"Close some applications to free up resources and try again."},
    {-1, nullptr},
};

// Category 8: stream chains.
const CatalogEntry kStreamChains[] = {
    {0, u"IO: Invalid chain specification %s"},
    {-1, nullptr},
};

// Category 30: file streams.
const CatalogEntry kFileStreams[] = {
    {0, u"Unable to open file %s"},
    {1, u"%s."},
    {2, u"Make sure the problem is solved, then try again."},
    {3, u"Unable to open stream"},
    {4, u"Unable to open temporary file"},
    {-1, nullptr},
};

// Category 9: stream buffers.
const CatalogEntry kStreamBuffers[] = {
    {0, u"Internal buffer overflow (by %u bytes)."},
    {1, u"Internal buffer underflow (%u extra bytes requested)."},
    {2, u"Unable to write to stream (out of memory or disk space?)."},
    {3, u"Attempt to read past the end of the stream."},
    {4, u"Data error--string to store in stream is bigger than the maximum size (by %u bytes)."},
    {5, u"String too long for storage in legacy format (maximum size is 65535 characters)."},
    {6, u"Corrupted internal format (or incorrect read instructions)."},
    {7, u"Unsupported sigmessage format."},
    {-1, nullptr},
};

// Category 11: settings profiles.
const CatalogEntry kSettingsProfiles[] = {
    {0, u"Profile: key %s was in an unexpected format."},
    {1, u"Profile: bad key specification (%s).  The key does not exist or is not of the appropriate type."},
    {2, u"Profile: insufficient permissions to access key %s."},
    {3, u"Profile: invalid attempt to delete a non-empty subtree (%s)."},
    {-1, nullptr},
};

// Category 0: framework.
const CatalogEntry kFramework[] = {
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
    {19, u"resource %d does not exist in the resource library, or the resource library is missing or out of date."},
    {20, u"Please repair the Quillet installation and try again."},
    {21, u"Unable to load a message from the Quillet Catalog"},
    {22, u"the requested catalog entry (%d) does not exist."},
    {23, u"Please repair the Quillet installation and try again.  If the problem persists, contact Quillet technical support."},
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

// Category 12: XML.
const CatalogEntry kXml[] = {
    {0, u"%s"},
    {1, u"the XML parser returned an error (code %d) at character position %d."},
    {2, u"Fix the XML data so it is well-formed and try again.  If the XML data is coming from a server, please contact the server's System Administrator."},
    {3, u"Unable to parse XML data"},
    {4, u"Invoked an invalid operation for node type."},
    {-1, nullptr},
};

}  // namespace

// DLLCatalog's constructor registers these rows from first to last. Each number must stay unique
// here, because a later row with the same number would replace the earlier table. The order has no
// effect on lookups, as the catalog sorts by number. A table ends at its null text, not at the id
// -1, so a table without that last row would be read past its end. The catalog keeps pointers to
// the texts, which works because they are literals. Category 5 with id 34 gives "password"; id 91
// has no row and gives null.
const BuiltInCategory kBuiltInCategories[] = {
    {5, kCryptography},
    {6, kModuleChoice},
    {18, kPreferenceSets},
    {14, kThreads},
    {8, kStreamChains},
    {30, kFileStreams},
    {9, kStreamBuffers},
    {11, kSettingsProfiles},
    {0, kFramework},
    {12, kXml},
};

// Ten rows at present, worked out from the array, so a new row is counted without a change here.
// It has to stand beside the definition: the header declares the array without a size, and sizeof
// cannot be applied to it elsewhere. The value is a compile-time constant and therefore set before
// any code runs at load time. That matters because the catalog is built by an initializer in
// another source file, and a count still at zero would leave it empty.
const int kBuiltInCategoryCount = sizeof(kBuiltInCategories) / sizeof(kBuiltInCategories[0]);
