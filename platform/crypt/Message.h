#pragma once
// Signed messages: the one-signer CMS SignedData encoder and the PKCS#7 decoder (CryptMsg*).
#include <string>
#include <vector>

#include "platform/crypt/Types.h"

namespace platform::crypt {

constexpr DWORD CMSG_DATA = 1;
constexpr DWORD CMSG_SIGNED = 2;
constexpr DWORD CMSG_ENVELOPED = 3;
constexpr DWORD CMSG_SIGNED_AND_ENVELOPED = 4;
constexpr DWORD CMSG_HASHED = 5;
constexpr DWORD CMSG_ENCRYPTED = 6;
constexpr DWORD CMSG_DETACHED_FLAG = 0x4;

constexpr DWORD CMSG_TYPE_PARAM = 1;
constexpr DWORD CMSG_CONTENT_PARAM = 2;
constexpr DWORD CMSG_INNER_CONTENT_TYPE_PARAM = 4;
constexpr DWORD CMSG_SIGNER_COUNT_PARAM = 5;
constexpr DWORD CMSG_CERT_COUNT_PARAM = 11;
constexpr DWORD CMSG_CERT_PARAM = 12;
constexpr DWORD CMSG_CRL_COUNT_PARAM = 13;
constexpr DWORD CMSG_CRL_PARAM = 14;
constexpr DWORD CMSG_VERSION_PARAM = 30;
constexpr DWORD CMSG_CTRL_VERIFY_SIGNATURE = 1;
constexpr DWORD CMSG_CTRL_VERIFY_SIGNATURE_EX = 19;
constexpr DWORD CMSG_VERIFY_SIGNER_CERT = 2;

struct CMSG_SIGNER_ENCODE_INFO {
    PCCERT_CONTEXT cert = nullptr;   // issuer and serial of the signer
    HCRYPTPROV prov = nullptr;       // holds the signer's key
    DWORD keySpec = AT_SIGNATURE;
    std::string hashAlgorithmOid = "2.16.840.1.101.3.4.2.1";
};
struct CMSG_SIGNED_ENCODE_INFO {
    std::vector<CMSG_SIGNER_ENCODE_INFO> signers;   // exactly one
    std::vector<Bytes> certificates;                 // DER, carried in the message
};

struct CRYPT_ATTRIBUTE {
    std::string oid;
    std::vector<Bytes> values;   // DER of each value
};
struct CMSG_SIGNER_INFO {
    DWORD version = 0;
    CERT_NAME_BLOB issuer;
    Bytes serialNumber;   // least significant byte first
    CRYPT_ALGORITHM_IDENTIFIER hashAlgorithm;
    CRYPT_ALGORITHM_IDENTIFIER hashEncryptionAlgorithm;
    Bytes encryptedHash;  // as carried in the message
    std::vector<CRYPT_ATTRIBUTE> authAttributes;
    std::vector<CRYPT_ATTRIBUTE> unauthAttributes;
};

// CMSG_SIGNED only; the content is given by CryptMsgUpdate and the encoding read with
// CMSG_CONTENT_PARAM after the final update. Signed without authenticated attributes.
HCRYPTMSG CryptMsgOpenToEncode(DWORD encoding, DWORD flags, DWORD msgType, const CMSG_SIGNED_ENCODE_INFO* info,
                               const char* innerContentType, void* streamInfo);
// msgType 0: any. With CMSG_DETACHED_FLAG the updates after the final one of the message are its
// content.
HCRYPTMSG CryptMsgOpenToDecode(DWORD encoding, DWORD flags, DWORD msgType, HCRYPTPROV prov, void* recipient,
                               void* streamInfo);
BOOL CryptMsgUpdate(HCRYPTMSG msg, const BYTE* data, DWORD size, BOOL final);
// Byte parameters (two-call): CMSG_TYPE_PARAM, CMSG_VERSION_PARAM, the counts (DWORD),
// CMSG_CONTENT_PARAM, CMSG_INNER_CONTENT_TYPE_PARAM (ANSI dotted text with its zero),
// CMSG_CERT_PARAM and CMSG_CRL_PARAM (DER by index).
BOOL CryptMsgGetParam(HCRYPTMSG msg, DWORD param, DWORD index, BYTE* data, DWORD* size);
// CMSG_SIGNER_INFO_PARAM and CMSG_SIGNER_CERT_INFO_PARAM (issuer and serial in a CERT_INFO).
BOOL CryptMsgGetSignerInfo(HCRYPTMSG msg, DWORD index, CMSG_SIGNER_INFO* info);
BOOL CryptMsgGetSignerCertInfo(HCRYPTMSG msg, DWORD index, CERT_INFO* info);
// CMSG_CTRL_VERIFY_SIGNATURE with the signer's certificate information (its issuer, serial and
// public key): CRYPT_E_HASH_VALUE when the content does not match, NTE_BAD_SIGNATURE when the
// signature itself is wrong, CRYPT_E_SIGNER_NOT_FOUND when no signer has that certificate.
BOOL CryptMsgControl(HCRYPTMSG msg, DWORD flags, DWORD ctrlType, const CERT_INFO* signer);
// CMSG_CTRL_VERIFY_SIGNATURE_EX: the signer at `signerIndex` with the certificate's key
// (CMSG_VERIFY_SIGNER_CERT), whatever other signer shares its issuer and serial.
struct CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA {
    DWORD signerIndex = 0;
    DWORD signerType = CMSG_VERIFY_SIGNER_CERT;
    PCCERT_CONTEXT signer = nullptr;
};
BOOL CryptMsgControl(HCRYPTMSG msg, DWORD flags, DWORD ctrlType, const CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA* para);
BOOL CryptMsgClose(HCRYPTMSG msg);

namespace detail {
// The certificates of a decoded message as a store (CERT_STORE_PROV_MSG).
HCERTSTORE openMessageStore(HCRYPTMSG msg);
}  // namespace detail
}  // namespace platform::crypt
