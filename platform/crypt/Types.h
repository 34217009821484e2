#pragma once
// Vocabulary of the CryptoAPI layer: handles, the numeric constants the callers branch on, and the
// records they read or fill. Records hold C++ containers; byte orders are CryptoAPI's (serials,
// signatures and key-blob integers least significant byte first).
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/Time.h"
#include "platform/base/Types.h"

namespace platform::crypt {

using Bytes = std::vector<BYTE>;
using ALG_ID = unsigned int;

// Opaque handles. Null is "no handle".
struct ProvObject;
struct KeyObject;
struct HashObject;
struct StoreObject;
struct MsgObject;
struct CertObject;
using HCRYPTPROV = ProvObject*;
using HCRYPTKEY = KeyObject*;
using HCRYPTHASH = HashObject*;
using HCERTSTORE = StoreObject*;
using HCRYPTMSG = MsgObject*;

// ---- error codes ----
constexpr DWORD NTE_BAD_HASH = 0x80090002;
constexpr DWORD NTE_BAD_KEY = 0x80090003;
constexpr DWORD NTE_BAD_LEN = 0x80090004;
constexpr DWORD NTE_BAD_DATA = 0x80090005;
constexpr DWORD NTE_BAD_SIGNATURE = 0x80090006;
constexpr DWORD NTE_BAD_VER = 0x80090007;
constexpr DWORD NTE_BAD_ALGID = 0x80090008;
constexpr DWORD NTE_BAD_FLAGS = 0x80090009;
constexpr DWORD NTE_BAD_TYPE = 0x8009000A;
constexpr DWORD NTE_BAD_KEY_STATE = 0x8009000B;
constexpr DWORD NTE_BAD_HASH_STATE = 0x8009000C;
constexpr DWORD NTE_NO_KEY = 0x8009000D;
constexpr DWORD NTE_NO_MEMORY = 0x8009000E;
constexpr DWORD NTE_EXISTS = 0x8009000F;
constexpr DWORD NTE_PERM = 0x80090010;
constexpr DWORD NTE_NOT_FOUND = 0x80090011;
constexpr DWORD NTE_BAD_PROV_TYPE = 0x80090014;
constexpr DWORD NTE_BAD_KEYSET = 0x80090016;
constexpr DWORD NTE_PROV_TYPE_NOT_DEF = 0x80090017;
constexpr DWORD NTE_KEYSET_NOT_DEF = 0x80090019;
constexpr DWORD NTE_FAIL = 0x80090020;
constexpr DWORD NTE_SILENT_CONTEXT = 0x80090022;
constexpr DWORD CRYPT_E_MSG_ERROR = 0x80091001;
constexpr DWORD CRYPT_E_UNKNOWN_ALGO = 0x80091002;
constexpr DWORD CRYPT_E_INVALID_MSG_TYPE = 0x80091004;
constexpr DWORD CRYPT_E_HASH_VALUE = 0x80091007;
constexpr DWORD CRYPT_E_INVALID_INDEX = 0x80091008;
constexpr DWORD CRYPT_E_CONTROL_TYPE = 0x8009100C;
constexpr DWORD CRYPT_E_SIGNER_NOT_FOUND = 0x8009100E;
constexpr DWORD CRYPT_E_BAD_ENCODE = 0x80092002;
constexpr DWORD CRYPT_E_FILE_ERROR = 0x80092003;
constexpr DWORD CRYPT_E_NOT_FOUND = 0x80092004;
constexpr DWORD CRYPT_E_EXISTS = 0x80092005;
constexpr DWORD CRYPT_E_NO_PROVIDER = 0x80092006;
constexpr DWORD CRYPT_E_UNEXPECTED_MSG_TYPE = 0x8009200A;
constexpr DWORD CRYPT_E_NO_KEY_PROPERTY = 0x8009200B;
constexpr DWORD CRYPT_E_ASN1_ERROR = 0x80093100;
constexpr DWORD CRYPT_E_ASN1_BADTAG = 0x8009310B;
constexpr DWORD SCARD_W_CANCELLED_BY_USER = 0x8010006E;

// ---- encodings ----
constexpr DWORD X509_ASN_ENCODING = 0x1;
constexpr DWORD PKCS_7_ASN_ENCODING = 0x10000;
constexpr DWORD kDefaultEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// ---- providers and containers ----
constexpr DWORD PROV_RSA_FULL = 1;
constexpr DWORD PROV_RSA_SIG = 2;
constexpr DWORD PROV_DSS = 3;
constexpr DWORD PROV_RSA_SCHANNEL = 12;
constexpr DWORD PROV_RSA_AES = 24;

constexpr DWORD CRYPT_VERIFYCONTEXT = 0xF0000000;
constexpr DWORD CRYPT_NEWKEYSET = 0x8;
constexpr DWORD CRYPT_DELETEKEYSET = 0x10;
constexpr DWORD CRYPT_MACHINE_KEYSET = 0x20;
constexpr DWORD CRYPT_SILENT = 0x40;

constexpr DWORD CRYPT_MACHINE_DEFAULT = 0x1;
constexpr DWORD CRYPT_USER_DEFAULT = 0x2;

constexpr DWORD PP_ENUMALGS = 1;
constexpr DWORD PP_ENUMCONTAINERS = 2;
constexpr DWORD PP_NAME = 4;
constexpr DWORD PP_CONTAINER = 6;
constexpr DWORD PP_PROVTYPE = 16;
constexpr DWORD CRYPT_FIRST = 1;
constexpr DWORD CRYPT_NEXT = 2;

constexpr DWORD AT_KEYEXCHANGE = 1;
constexpr DWORD AT_SIGNATURE = 2;

// ---- algorithm ids ----
constexpr ALG_ID CALG_MD2 = 0x8001;
constexpr ALG_ID CALG_MD5 = 0x8003;
constexpr ALG_ID CALG_SHA1 = 0x8004;
constexpr ALG_ID CALG_SHA_256 = 0x800C;
constexpr ALG_ID CALG_SHA_384 = 0x800D;
constexpr ALG_ID CALG_SHA_512 = 0x800E;
constexpr ALG_ID CALG_RSA_SIGN = 0x2400;
constexpr ALG_ID CALG_RSA_KEYX = 0xA400;
constexpr ALG_ID CALG_DSS_SIGN = 0x2200;
constexpr ALG_ID CALG_DES = 0x6601;
constexpr ALG_ID CALG_RC2 = 0x6602;
constexpr ALG_ID CALG_3DES = 0x6603;
constexpr ALG_ID CALG_3DES_112 = 0x6609;
constexpr ALG_ID CALG_AES_128 = 0x660E;
constexpr ALG_ID CALG_AES_192 = 0x660F;
constexpr ALG_ID CALG_AES_256 = 0x6610;

// PP_ENUMALGS record: 32 bytes, as the callers read it.
struct PROV_ENUMALGS {
    ALG_ID aiAlgid = 0;
    DWORD dwBitLen = 0;
    DWORD dwNameLen = 0;
    char szName[20] = {};
};
static_assert(sizeof(PROV_ENUMALGS) == 32);

// ---- keys and hashes ----
constexpr DWORD CRYPT_EXPORTABLE = 0x1;
constexpr DWORD CRYPT_OAEP = 0x40;

constexpr DWORD HP_ALGID = 1;
constexpr DWORD HP_HASHVAL = 2;
constexpr DWORD HP_HASHSIZE = 4;

constexpr DWORD KP_IV = 1;
constexpr DWORD KP_PADDING = 3;
constexpr DWORD KP_MODE = 4;
constexpr DWORD KP_PERMISSIONS = 6;
constexpr DWORD KP_ALGID = 7;
constexpr DWORD KP_BLOCKLEN = 8;
constexpr DWORD KP_KEYLEN = 9;

constexpr DWORD CRYPT_MODE_CBC = 1;
constexpr DWORD CRYPT_MODE_ECB = 2;
constexpr DWORD CRYPT_MODE_CFB = 4;

constexpr DWORD CRYPT_ENCRYPT = 0x1;
constexpr DWORD CRYPT_DECRYPT = 0x2;
constexpr DWORD CRYPT_EXPORT = 0x4;
constexpr DWORD CRYPT_READ = 0x8;
constexpr DWORD CRYPT_WRITE = 0x10;
constexpr DWORD CRYPT_MAC = 0x20;

constexpr BYTE SIMPLEBLOB = 0x1;
constexpr BYTE PUBLICKEYBLOB = 0x6;
constexpr BYTE PRIVATEKEYBLOB = 0x7;
constexpr BYTE CUR_BLOB_VERSION = 2;

// BLOBHEADER (PUBLICKEYSTRUC), 8 bytes at the start of every key blob.
struct BLOBHEADER {
    BYTE bType = 0;
    BYTE bVersion = 0;
    WORD reserved = 0;
    ALG_ID aiKeyAlg = 0;
};

// ---- certificates ----
struct CRYPT_ALGORITHM_IDENTIFIER {
    std::string oid;
    Bytes parameters;   // DER of the parameters; empty when absent
};
struct CRYPT_BIT_BLOB {
    Bytes data;
    DWORD unusedBits = 0;
};
struct CERT_PUBLIC_KEY_INFO {
    CRYPT_ALGORITHM_IDENTIFIER algorithm;
    CRYPT_BIT_BLOB publicKey;
};
struct CERT_EXTENSION {
    std::string oid;
    bool critical = false;
    Bytes value;   // DER of the extension value (the OCTET STRING contents)
};
using CERT_NAME_BLOB = Bytes;   // DER of a Name

struct CERT_INFO {
    DWORD version = 0;              // 0, 1, 2 for v1, v2, v3
    Bytes serialNumber;             // least significant byte first
    CRYPT_ALGORITHM_IDENTIFIER signatureAlgorithm;
    CERT_NAME_BLOB issuer;
    FILETIME notBefore;
    FILETIME notAfter;
    CERT_NAME_BLOB subject;
    CERT_PUBLIC_KEY_INFO subjectPublicKeyInfo;
    std::vector<CERT_EXTENSION> extensions;
};

// A certificate context: parsed certificate plus the link to its store and its properties.
struct CERT_CONTEXT {
    DWORD encodingType = X509_ASN_ENCODING;
    const BYTE* encoded = nullptr;
    DWORD encodedSize = 0;
    const CERT_INFO* info = nullptr;
    HCERTSTORE store = nullptr;
};
using PCCERT_CONTEXT = const CERT_CONTEXT*;

// Key-provider information property.
struct CRYPT_KEY_PROV_INFO {
    std::u16string containerName;
    std::u16string providerName;
    DWORD providerType = 0;
    DWORD flags = 0;
    DWORD keySpec = 0;
};

constexpr DWORD CERT_KEY_PROV_INFO_PROP_ID = 2;
constexpr DWORD CERT_SHA1_HASH_PROP_ID = 3;
constexpr DWORD CERT_MD5_HASH_PROP_ID = 4;
constexpr DWORD CERT_FRIENDLY_NAME_PROP_ID = 11;

// ---- stores ----
constexpr DWORD CERT_STORE_PROV_MSG = 1;
constexpr DWORD CERT_STORE_PROV_MEMORY = 2;
constexpr DWORD CERT_STORE_PROV_SYSTEM_A = 9;
constexpr DWORD CERT_STORE_PROV_SYSTEM_W = 10;

constexpr DWORD CERT_STORE_OPEN_EXISTING_FLAG = 0x4000;
constexpr DWORD CERT_STORE_READONLY_FLAG = 0x8000;
constexpr DWORD CERT_SYSTEM_STORE_CURRENT_USER = 0x10000;
constexpr DWORD CERT_SYSTEM_STORE_LOCAL_MACHINE = 0x20000;
constexpr DWORD CERT_SYSTEM_STORE_LOCATION_MASK = 0x00FF0000;

constexpr DWORD CERT_CLOSE_STORE_FORCE_FLAG = 0x1;

constexpr DWORD CERT_STORE_ADD_NEW = 1;
constexpr DWORD CERT_STORE_ADD_USE_EXISTING = 2;
constexpr DWORD CERT_STORE_ADD_REPLACE_EXISTING = 3;
constexpr DWORD CERT_STORE_ADD_ALWAYS = 4;
constexpr DWORD CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES = 5;
constexpr DWORD CERT_STORE_ADD_NEWER = 6;
constexpr DWORD CERT_STORE_ADD_NEWER_INHERIT_PROPERTIES = 7;

constexpr DWORD CERT_FIND_ANY = 0;
constexpr DWORD CERT_FIND_SHA1_HASH = 0x10000;
constexpr DWORD CERT_FIND_ISSUER_NAME = 0x20004;
constexpr DWORD CERT_FIND_SUBJECT_NAME = 0x20007;
constexpr DWORD CERT_FIND_ISSUER_STR_W = 0x80004;
constexpr DWORD CERT_FIND_SUBJECT_STR_W = 0x80007;
constexpr DWORD CERT_FIND_SUBJECT_CERT = 0xB0000;
constexpr DWORD CERT_FIND_EXISTING = 0xD0000;

// ---- names ----
constexpr DWORD CERT_SIMPLE_NAME_STR = 1;
constexpr DWORD CERT_OID_NAME_STR = 2;
constexpr DWORD CERT_X500_NAME_STR = 3;
constexpr DWORD CERT_NAME_STR_SEMICOLON_FLAG = 0x40000000;
constexpr DWORD CERT_NAME_STR_NO_QUOTING_FLAG = 0x10000000;
constexpr DWORD CERT_NAME_STR_CRLF_FLAG = 0x08000000;
constexpr DWORD CERT_NAME_STR_COMMA_FLAG = 0x04000000;
constexpr DWORD CERT_NAME_STR_REVERSE_FLAG = 0x02000000;

constexpr DWORD CERT_NAME_SIMPLE_DISPLAY_TYPE = 4;
constexpr DWORD CERT_NAME_ISSUER_FLAG = 0x1;

// ---- subject-certificate verification ----
constexpr DWORD CERT_STORE_SIGNATURE_FLAG = 0x1;
constexpr DWORD CERT_STORE_TIME_VALIDITY_FLAG = 0x2;
constexpr DWORD CERT_STORE_REVOCATION_FLAG = 0x4;
constexpr DWORD CERT_STORE_NO_CRL_FLAG = 0x10000;

// ---- base64 ----
constexpr DWORD CRYPT_STRING_BASE64HEADER = 0x0;
constexpr DWORD CRYPT_STRING_BASE64 = 0x1;
constexpr DWORD CRYPT_STRING_BASE64_ANY = 0x6;

// ==== Decoded and encoded structures (typed decoders and encoders, Decode.h, Encode.h) ====
constexpr DWORD CRYPT_E_ASN1_EOD = 0x80093102;
constexpr DWORD CRYPT_E_ASN1_CORRUPT = 0x80093103;
constexpr DWORD CRYPT_E_ASN1_LARGE = 0x80093104;
constexpr DWORD CRYPT_E_INVALID_NUMERIC_STRING = 0x80092020;
constexpr DWORD CRYPT_E_INVALID_PRINTABLE_STRING = 0x80092021;
constexpr DWORD CRYPT_E_INVALID_IA5_STRING = 0x80092022;

using CRYPT_UINT_BLOB = Bytes;   // unsigned integer, least significant byte first

// General-name kinds; the other kinds keep only their DER.
constexpr DWORD CERT_ALT_NAME_OTHER_NAME = 1;
constexpr DWORD CERT_ALT_NAME_RFC822_NAME = 2;
constexpr DWORD CERT_ALT_NAME_DNS_NAME = 3;
constexpr DWORD CERT_ALT_NAME_X400_ADDRESS = 4;
constexpr DWORD CERT_ALT_NAME_DIRECTORY_NAME = 5;
constexpr DWORD CERT_ALT_NAME_EDI_PARTY_NAME = 6;
constexpr DWORD CERT_ALT_NAME_URL = 7;
constexpr DWORD CERT_ALT_NAME_IP_ADDRESS = 8;
constexpr DWORD CERT_ALT_NAME_REGISTERED_ID = 9;

struct CERT_ALT_NAME_ENTRY {
    DWORD choice = 0;
    std::u16string text;              // rfc822, DNS, URL
    CERT_NAME_BLOB directoryName;     // directory (DER of the Name)
    Bytes ipAddress;                  // IP: 4 or 16 bytes (8 or 32 with a mask), network order
    std::string registeredId;         // registered id: dotted text
    Bytes encoded;                    // the whole DER of the entry, for every kind
};
struct CERT_ALT_NAME_INFO {
    std::vector<CERT_ALT_NAME_ENTRY> entries;
};

constexpr DWORD CRL_DIST_POINT_NO_NAME = 0;
constexpr DWORD CRL_DIST_POINT_FULL_NAME = 1;
constexpr DWORD CRL_DIST_POINT_ISSUER_RDN_NAME = 2;
struct CRL_DIST_POINT_NAME {
    DWORD choice = CRL_DIST_POINT_NO_NAME;
    CERT_ALT_NAME_INFO fullName;      // CRL_DIST_POINT_FULL_NAME
    Bytes issuerRdn;                  // CRL_DIST_POINT_ISSUER_RDN_NAME: DER of the RDN (a SET)
};
struct CRL_DIST_POINT {
    CRL_DIST_POINT_NAME distPointName;
    CRYPT_BIT_BLOB reasonFlags;       // empty when absent
    CERT_ALT_NAME_INFO crlIssuer;     // empty when absent
};
struct CRL_DIST_POINTS_INFO {
    std::vector<CRL_DIST_POINT> points;
};

struct CERT_ACCESS_DESCRIPTION {
    std::string accessMethod;
    CERT_ALT_NAME_ENTRY accessLocation;
};
struct CERT_AUTHORITY_INFO_ACCESS {
    std::vector<CERT_ACCESS_DESCRIPTION> descriptions;
};

struct CERT_POLICY_QUALIFIER_INFO {
    std::string policyQualifierId;
    Bytes qualifier;                  // DER of the qualifier; empty when absent
};
struct CERT_POLICY_INFO {
    std::string policyIdentifier;
    std::vector<CERT_POLICY_QUALIFIER_INFO> qualifiers;
};
struct CERT_POLICIES_INFO {
    std::vector<CERT_POLICY_INFO> policies;
};

struct CERT_POLICY_CONSTRAINTS_INFO {
    bool fRequireExplicitPolicy = false;
    DWORD requireExplicitPolicySkipCerts = 0;
    bool fInhibitPolicyMapping = false;
    DWORD inhibitPolicyMappingSkipCerts = 0;
};

// Subject-type bits of the older basic constraints ("2.5.29.10").
constexpr BYTE CERT_CA_SUBJECT_FLAG = 0x80;
constexpr BYTE CERT_END_ENTITY_SUBJECT_FLAG = 0x40;
struct CERT_BASIC_CONSTRAINTS_INFO {
    CRYPT_BIT_BLOB subjectType;
    bool fPathLenConstraint = false;
    DWORD pathLenConstraint = 0;
    std::vector<CERT_NAME_BLOB> subtreesConstraint;
};
struct CERT_BASIC_CONSTRAINTS2_INFO {
    bool fCA = false;
    bool fPathLenConstraint = false;
    DWORD pathLenConstraint = 0;
};

struct CERT_DSS_PARAMETERS {
    CRYPT_UINT_BLOB p, q, g;
};

struct CRL_ISSUING_DIST_POINT {
    CRL_DIST_POINT_NAME distPointName;
    bool fOnlyContainsUserCerts = false;
    bool fOnlyContainsCACerts = false;
    CRYPT_BIT_BLOB onlySomeReasonFlags;   // empty when absent
    bool fIndirectCRL = false;
};

// X509_NAME input of the name encoder.
constexpr DWORD CERT_RDN_ANY_TYPE = 0;
constexpr DWORD CERT_RDN_NUMERIC_STRING = 3;
constexpr DWORD CERT_RDN_PRINTABLE_STRING = 4;
constexpr DWORD CERT_RDN_IA5_STRING = 7;
constexpr DWORD CERT_RDN_UTF8_STRING = 13;
struct CERT_RDN_ATTR {
    std::string oid;
    DWORD valueType = CERT_RDN_PRINTABLE_STRING;
    Bytes value;                      // the characters (8-bit for printable, numeric, IA5; UTF-8 for UTF-8)
};
struct CERT_RDN {
    std::vector<CERT_RDN_ATTR> attrs;
};
struct CERT_NAME_INFO {
    std::vector<CERT_RDN> rdns;
};

// X509_CERT_REQUEST_TO_BE_SIGNED input (a request without attributes).
struct CERT_REQUEST_INFO {
    DWORD version = 0;
    CERT_NAME_BLOB subject;
    CERT_PUBLIC_KEY_INFO subjectPublicKeyInfo;
};

// DSS key blobs: a BLOBHEADER, then "DSS1"/"DSS2" and the bit length.
constexpr DWORD DSS_MAGIC_PUBLIC = 0x31535344;    // "DSS1"
constexpr DWORD DSS_MAGIC_PRIVATE = 0x32535344;   // "DSS2"
// ==== end of decoded and encoded structures ====

}  // namespace platform::crypt
