/*
 * Declares the C++ entry points through which a server drives an approval ceremony, along with
 * certificate, fetch and decryption helpers that need no ceremony. State travels in a CControl
 * pointer that the caller keeps, one per session; exports taking it by reference create the object
 * when it is null. The usual order is Before_Load, Get_MParameters for each parameter, After_Load,
 * the certificate list, build_calculate_hash_request, Res_Hash1 for each answer and
 * Finish_Approvals. End_Session then frees the control. Results come back in reference arguments,
 * mostly an err text and a code.
 */
#pragma once
// The exported interface of the bridge library. Argument types are part of each export's identity
// (C++ linkage), so both deliverables must be built against this one header.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "project/xol/control/api/BridgeExport.h"
#include "project/xol/control/bridgebase/ExportedTypes.h"
#include "project/xol/control/bridgebase/LoggerCallback.h"

// Declared only, so that users of this header need not include the definitions; a caller can hold
// a CControl pointer but not look inside.
struct lws;
class CControl;

namespace Meridane::Util {
class String;
class ByteBuffer;
}  // namespace Meridane::Util
namespace Meridane::Crypto {
struct CertStatus;
}  // namespace Meridane::Crypto
namespace CDUT {
class CDUTObj;
}  // namespace CDUT

LUMO_BRIDGE_EXPORT void Set_Logger(LoggerCallback fn);
LUMO_BRIDGE_EXPORT void Load_registries(int& maxFiles, int& maxFileSize, int& certDetails, int& logLevel, int& edition,
                                        std::u16string& phrase);
LUMO_BRIDGE_EXPORT void Before_Load(CControl*& control);
LUMO_BRIDGE_EXPORT void Get_MParameters(CControl*& control, std::string& name, std::string& value, std::string& err,
                                        int& code);
// Reports through err, code, serverCert and subCodes; the four int arguments are left as passed.
LUMO_BRIDGE_EXPORT void After_Load(CControl*& control, int& maxFiles, int& maxFileSize, int& certDetails, int& logLevel,
                                   std::string& err, int& code, CertDetails& serverCert, std::vector<int>& subCodes);
LUMO_BRIDGE_EXPORT int nbridgeGetCertificateList(CControl* control, std::vector<std::string>& certs, std::string& err,
                                                 std::vector<int>& subCodes);
LUMO_BRIDGE_EXPORT int nbridgeGetCertDetails(const Meridane::Util::String& certificate, CertDetails& details);
LUMO_BRIDGE_EXPORT int nbridgeGetCertDetailsByteBuffer(const Meridane::Util::ByteBuffer& der, CertDetails& details);
// True means that outTokens holds the requests to send. False ends the ceremony, and a new choice
// after a successful one discards the earlier tokens.
LUMO_BRIDGE_EXPORT bool build_calculate_hash_request(CControl*& control, std::string& issuer, std::string& serialNumber,
                                                     std::vector<std::string>& outTokens, std::string& err, int& code,
                                                     std::vector<int>& subCodes);
// count is the running number of the accepted token, or 0 when it was refused; there is no other
// error report.
LUMO_BRIDGE_EXPORT void Res_Hash1(CControl*& control, std::string& inToken, Meridane::Util::ByteBuffer& token,
                                  unsigned int& count);
// Ends the ceremony whether it succeeds or not, so it cannot be repeated for the same answers.
LUMO_BRIDGE_EXPORT void Finish_Approvals(CControl*& control, std::string& err, int& code,
                                         std::vector<Meridane::Util::ByteBuffer>& hashTokens, std::string& signedToken,
                                         std::vector<int>& subCodes);
LUMO_BRIDGE_EXPORT void SetCdut(const std::shared_ptr<CDUT::CDUTObj>& cdut);
LUMO_BRIDGE_EXPORT void GetCdut(std::shared_ptr<CDUT::CDUTObj>& cdut);
LUMO_BRIDGE_EXPORT int nbridgeDecodeAndValidateSetting(const std::string& name, std::string& value);
LUMO_BRIDGE_EXPORT int nbridgeHttpGet(const char* const url, const char* extra, std::vector<char>& body);
LUMO_BRIDGE_EXPORT int nbridgeValidateCertByteBufferEx(long long time, const Meridane::Util::ByteBuffer& der,
                                                       Meridane::Crypto::CertStatus& status);
// nbridgeHttpGet and nbridgeValidateCertByteBufferEx for a caller that waits only `millisecondsLeft` from now:
// every fetch of the call ends by then, and a validation that gets the validation lock only later does not run.
LUMO_BRIDGE_EXPORT int nbridgeHttpGetWithin(const char* url, std::vector<char>& body, long long millisecondsLeft);
// Negative milliseconds count as 0, that is, no time left.
LUMO_BRIDGE_EXPORT int nbridgeValidateCertByteBufferWithin(long long time, const Meridane::Util::ByteBuffer& der,
                                                           Meridane::Crypto::CertStatus& status,
                                                           long long millisecondsLeft);
LUMO_BRIDGE_EXPORT int nbridgePrivateDecrypt(const char* pemKey, const char* passPhrase, const unsigned char* data,
                                             unsigned int length, std::vector<unsigned char>& plain);
// Call it once the session needs no more ceremonies; the pointer is null afterwards.
LUMO_BRIDGE_EXPORT void End_Session(CControl*& control);
LUMO_BRIDGE_EXPORT void Get_Cert_Status(Meridane::Crypto::CertStatus& status, Meridane::Util::String& text,
                                        std::vector<int>& codes);
LUMO_BRIDGE_EXPORT void Get_Socket(lws* wsi, std::string& key);
LUMO_BRIDGE_EXPORT void Res_Hash(const std::string& token, std::vector<std::pair<std::string, std::string>>& fields,
                                 std::string& err, int& code);
LUMO_BRIDGE_EXPORT void nbridgeGetNatModLibError(int result, std::string& err, int& code, std::vector<int>& subCodes);
LUMO_BRIDGE_EXPORT int nbridgeValidateCertByteBuffer(const Meridane::Util::ByteBuffer& der,
                                                     Meridane::Crypto::CertStatus& status);
