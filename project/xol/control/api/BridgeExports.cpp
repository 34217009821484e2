// The bridge library's 23 exports. Each stays a thin entry: the work is done by the bridge's parts.
// An export whose part is not in this build reports a failure with a text that says so; it never
// pretends to have succeeded.
#include <map>
#include <mutex>

#include "common/lib/util/ByteBuffer.h"
#include "common/lib/util/Exception.h"
#include "common/lib/util/String.h"
#include "project/xol/control/api/CdutHolder.h"
#include "project/xol/control/api/FormattingWrapper.h"
#include "project/xol/control/api/LogTargets.h"
#include "project/xol/control/api/LumoBridge.h"
#include "project/xol/control/api/NotBuilt.h"
#include "project/xol/control/api/SignerCertificates.h"
#include "project/xol/control/nativebridgecrypto/CertDetails.h"
#include "project/xol/control/nativebridgecrypto/CertStatus.h"
#include "project/xol/control/nativebridgecrypto/NbcFunctions.h"
#include "project/xol/control/nativebridgecrypto/NbcLog.h"
#include "project/xol/control/settings/BridgeSettings.h"
#include "project/xol/control/settings/CeremonyUtilities.h"

using Bridge::notBuiltText;

void Set_Logger(LoggerCallback fn) {
    auto& targets = Bridge::logTargets();
    targets.ceremony = fn;
    targets.certServices = fn;
    Bridge::setFormattingTarget(fn);
    targets.formatting = Bridge::formattingWrapper;
    targets.capiProvider = Bridge::formattingWrapper;
}

void Load_registries(int& maxFiles, int& maxFileSize, int& certDetails, int& logLevel, int& edition,
                     std::u16string& phrase) {
    Bridge::Load_registries(maxFiles, maxFileSize, certDetails, logLevel, edition, phrase);
}

void Before_Load(CControl*& control) { Bridge::beforeLoad(control); }

void Get_MParameters(CControl*& control, std::string& name, std::string& value, std::string& err, int& code) {
    Bridge::getMParameters(control, name, value, err, code);
}

void After_Load(CControl*&, int&, int&, int&, int&, std::string& err, int& code, CertDetails&, std::vector<int>&) {
    err = notBuiltText("Loading the approval parameters");
    code = Bridge::kUnknownError;
}

int nbridgeGetCertificateList(CControl*, std::vector<std::string>&, std::string& err, std::vector<int>&) {
    err = notBuiltText("Listing the user's certificates");
    return Bridge::kCertificateListUnreadable;
}

int nbridgeGetCertDetails(const Meridane::Util::String& certificate, CertDetails& details) {
    try {
        const char* text = certificate.ansi();
        return nbcGetCertDetails(Meridane::Util::ByteBuffer(text, certificate.ansi_length()), details);
    } catch (const Meridane::Util::Exception&) {
        // Text the ANSI code page cannot hold is no certificate text.
        return 20;
    }
}

int nbridgeGetCertDetailsByteBuffer(const Meridane::Util::ByteBuffer& der, CertDetails& details) {
    return nbcGetCertDetails(der, details);
}

bool build_calculate_hash_request(CControl*&, std::string&, std::string&, std::vector<std::string>&, std::string& err,
                                  int& code, std::vector<int>&) {
    err = notBuiltText("Building the hash-calculation requests");
    code = Bridge::kExceptionWhileChoosing;
    return false;
}

void Res_Hash1(CControl*& control, std::string& inToken, Meridane::Util::ByteBuffer& token, unsigned int& count) {
    Bridge::resHash1(control, inToken, token, count);
}

void Finish_Approvals(CControl*&, std::string& err, int& code, std::vector<Meridane::Util::ByteBuffer>&, std::string&,
                      std::vector<int>&) {
    err = notBuiltText("Finishing the approvals");
    code = Bridge::kExceptionWhileFinishing;
}

void SetCdut(const std::shared_ptr<CDUT::CDUTObj>& cdut) { Bridge::storeCdut(cdut); }

void GetCdut(std::shared_ptr<CDUT::CDUTObj>& cdut) { cdut = Bridge::currentCdut(); }

int nbridgeDecodeAndValidateSetting(const std::string& name, std::string& value) {
    return Bridge::decodeAndValidateSetting(name, value);
}

int nbridgeHttpGet(const char* const url, const char* extra, std::vector<char>& body) {
    return nbcHttpGet(url, extra, body);
}

int nbridgeValidateCertByteBufferEx(long long, const Meridane::Util::ByteBuffer&, Meridane::Crypto::CertStatus&) {
    return Bridge::kUnknownError;
}

int nbridgePrivateDecrypt(const char* pemKey, const char* passPhrase, const unsigned char* data, unsigned int length,
                          std::vector<unsigned char>& plain) {
    NbcTraceScope trace("nbcPrivateDecrypt");
    PrivateKeyHolder key;
    int rc = load_private_key(pemKey, passPhrase, key);
    if (rc != 0) return rc;
    std::vector<unsigned char> in;
    if (data && length) in.assign(data, data + length);
    return private_decrypt(in, key.get(), plain);
}

void End_Session(CControl*&) {}

void Get_Cert_Status(Meridane::Crypto::CertStatus& status, Meridane::Util::String& text, std::vector<int>& codes) {
    Korvath::SigCtrl::describe_cert_status(codes, status, text);
}

void Get_Socket(lws* wsi, std::string& key) {
    static std::mutex m;
    static std::map<std::string, lws*> sockets;
    std::lock_guard lock(m);
    sockets[key] = wsi;
}

void Res_Hash(const std::string&, std::vector<std::pair<std::string, std::string>>&, std::string& err, int& code) {
    err = notBuiltText("Reading a signed hash token");
    code = Bridge::kUnknownError;
}

void nbridgeGetNatModLibError(int, std::string& err, int& code, std::vector<int>&) {
    err = notBuiltText("The certificate services");
    code = Bridge::kUnknownError;
}

int nbridgeValidateCertByteBuffer(const Meridane::Util::ByteBuffer&, Meridane::Crypto::CertStatus&) {
    return Bridge::kUnknownError;
}
