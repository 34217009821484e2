// The bridge library's 23 exports. Each stays a thin entry: the work is done by the bridge's parts. No
// exception leaves an export: each ceremony export ends in a catch-all that gives its code and a text.
#include <map>
#include <mutex>
#include <new>
#include <rapidxml.hpp>

#include "common/lib/util/Base64.h"
#include "common/lib/framework/cryptocapi/CapiLog.h"
#include "common/lib/util/ByteBuffer.h"
#include "common/lib/util/Exception.h"
#include "common/lib/util/String.h"
#include "platform/registry/HiveCache.h"
#include "project/xol/control/bridgestate/CdutHolder.h"
#include "project/xol/control/bridgestate/FormattingWrapper.h"
#include "project/xol/control/bridgebase/LogTargets.h"
#include "project/xol/control/api/LumoBridge.h"
#include "project/xol/control/bridgestate/SignerCertificates.h"
#include "project/xol/control/nativebridgecrypto/CertDetails.h"
#include "project/xol/control/nativebridgecrypto/CertStatus.h"
#include "project/xol/control/nativebridgecrypto/FetchBudget.h"
#include "project/xol/control/nativebridgecrypto/ChainValidation.h"
#include "project/xol/control/nativebridgecrypto/NbcFunctions.h"
#include "project/xol/control/nativebridgecrypto/NbcLog.h"
#include "project/xol/control/nativebridgecrypto/StoreChain.h"
#include "project/xol/control/qivprotocol/HashTokenFields.h"
#include "project/xol/control/settings/BridgeSettings.h"
#include "project/xol/control/settings/CeremonyUtilities.h"
#include "platform/ui/ErrorDialog.h"
#include "project/xol/control/ceremony/CControl.h"
#include "project/xol/control/ceremony/CertificateChoice.h"
#include "project/xol/control/ceremony/CertificateList.h"
#include "project/xol/control/ceremony/FinishApprovals.h"
#include "project/xol/control/ceremony/FlowSupport.h"
#include "project/xol/control/ceremony/LoadApprovals.h"
#include "project/xol/control/settings/CoreLog.h"
#include "project/xol/control/settings/ResultCodes.h"

namespace SC = Korvath::SigCtrl;

namespace {
// The last line of defence of an export: anything that is not one of the utility exceptions its flow turns
// into a result still gives the page a code and a text. One call reads the registry and the stores as one state.
template <typename F>
bool guarded(const char* exportName, std::string& err, int& code, int failureCode, F&& body) {
    try {
        // Taken inside the try, so a failure to build either object is reported like one in the
        // body. Both live until the body has returned and are gone before a handler runs.
        const platform::registry::HiveSnapshot settings;
        const Nbc::StoreChainSnapshot chains;
        body();
        return true;
    } catch (const std::exception& e) {
        // Replaces whatever text the body had already put into err, so a half-finished message
        // never stands beside the failure code.
        err = std::string("Unexpected error in ") + exportName + ": " + e.what();
    } catch (...) {
        err = std::string("Unexpected error in ") + exportName + ".";
    }
    // Reached from the two handlers only. A body that reports its own failure through err and code
    // counts as a normal return: guarded gives true and leaves both as they are.
    code = failureCode;
    SC::coreLog(1, "%s\n", err.c_str());
    return false;
}

// True, with the session text it echoes, for a hash token with every element it must have.
bool hashTokenSession(const Meridane::Util::ByteBuffer& bytes, std::string& session) {
    std::vector<std::pair<std::string, std::string>> fields;
    try {
        const std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.empty() ? 0 : bytes.size());
        if (!Korvath::QivProtocol::readHashTokenFields(text, fields)) return false;
    } catch (const rapidxml::parse_error&) {
        // Malformed XML is an ordinary refusal here and not an unexpected error, so it must not
        // reach guarded. Other exceptions do pass on to it.
        return false;
    }
    // Should the name occur more than once, the last value wins; without it, session keeps what
    // the caller put in.
    for (const auto& [name, value] : fields)
        if (name == "%nonce%") session = value;
    return true;
}

// The parameter refers to the caller's own pointer, so an object made here is stored there and the
// later exports find the same one. The caller holds it until End_Session deletes it.
CControl& controlOf(CControl*& control) {
    if (!control) control = new CControl();
    return *control;
}
}  // namespace

// The ceremony and certificate targets get the host's function itself, while the formatting and
// provider targets get the wrapper. The wrapper's target is set before the wrapper is handed out,
// so a message sent through it already finds the new host.
void Set_Logger(LoggerCallback fn) {
    auto& targets = Bridge::logTargets();
    targets.ceremony = fn;
    targets.certServices = fn;
    Bridge::setFormattingTarget(fn);
    targets.formatting = Bridge::formattingWrapper;
    targets.capiProvider = Bridge::formattingWrapper;
    platform::ui::setDialogLog(fn);
    Korvath::Crypto::setCapiLogFunction(Bridge::formattingWrapper);
}

void Load_registries(int& maxFiles, int& maxFileSize, int& certDetails, int& logLevel, int& edition,
                     std::u16string& phrase) {
    Bridge::Load_registries(maxFiles, maxFileSize, certDetails, logLevel, edition, phrase);
}

// The signature has no way to report a failure, so err and code are locals and an exception shows
// only in the log line that guarded writes.
void Before_Load(CControl*& control) {
    std::string err;
    int code = 0;
    guarded("Before_Load", err, code, SC::kResultUnknownError, [&] {
        controlOf(control).parameters.clear();
        // A new ceremony: nothing judged or opened for the last one carries over.
        controlOf(control).beginCeremony();
    });
}

// A name given twice keeps the later value. On success err is empty but code is not written, so
// the caller must set it beforehand.
void Get_MParameters(CControl*& control, std::string& name, std::string& value, std::string& err, int& code) {
    err.clear();
    guarded("Get_MParameters", err, code, SC::kResultUnknownError,
            [&] { controlOf(control).parameters[name] = value; });
}

void After_Load(CControl*& control, int&, int&, int&, int&, std::string& err, int& code, CertDetails& serverCert,
                std::vector<int>& subCodes) {
    guarded("After_Load", err, code, SC::kResultUnknownError,
            [&] {
                // The scope has to exist before afterLoad starts and to last until it returns. As
                // a local of the body it ends before the snapshots of guarded do.
                SC::CeremonyCacheScope cache(controlOf(control).cache);
                SC::afterLoad(controlOf(control), err, code, serverCert, subCodes);
            });
}

// The pointer comes by value, so this export cannot hand a new control back to the caller. A null
// one is therefore refused at once instead of being created as in the other ceremony exports.
int nbridgeGetCertificateList(CControl* control, std::vector<std::string>& certs, std::string& err,
                              std::vector<int>& subCodes) {
    int result = 0;
    if (!control) {
        err = "The certificate list was asked for before the approval parameters.";
        return SC::kResultCertificateNotFound;
    }
    // result serves as the code argument too: an exception overwrites it with
    // kResultCertificateNotFound, otherwise it holds what getCertificateList returned. The return
    // below is right in both cases.
    guarded("nbridgeGetCertificateList", err, result, SC::kResultCertificateNotFound,
            [&] {
                SC::CeremonyCacheScope cache(control->cache);
                result = SC::getCertificateList(*control, certs, err, subCodes);
            });
    return result;
}

int nbridgeGetCertDetails(const Meridane::Util::String& certificate, CertDetails& details) {
    // Covers the conversion and the parsing alike: a utility exception from either one gives 20.
    // Other exception types are not caught here.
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

bool build_calculate_hash_request(CControl*& control, std::string& issuer, std::string& serialNumber,
                                  std::vector<std::string>& outTokens, std::string& err, int& code,
                                  std::vector<int>& subCodes) {
    // Stays false unless buildCalculateHashRequest returns true, so an exception on the way counts
    // as a failed choice.
    bool ok = false;
    // The false of guarded means only that an exception got out, and then the tokens collected so
    // far are dropped. A choice refused without an exception is told by ok alone, so callers must
    // go by the return value before they use outTokens.
    if (!guarded("build_calculate_hash_request", err, code, SC::kResultExceptionWhileChoosing, [&] {
            CControl& c = controlOf(control);
            // A second choice abandons the first: its tokens and what it opened go with it.
            if (c.choiceMade()) c.beginCeremony();
            SC::CeremonyCacheScope cache(c.cache);
            ok = SC::buildCalculateHashRequest(c, issuer, serialNumber, outTokens, err, code, subCodes);
        }))
        outTokens.clear();
    // A failed choice ends the ceremony.
    if (control) {
        // control is still null when creating it was what failed, hence the test around this. The
        // step stands outside guarded so that it is also reached after an exception.
        if (ok)
            control->markChoice();
        else
            control->endCeremony();
    }
    return ok;
}

void Res_Hash1(CControl*& control, std::string& inToken, Meridane::Util::ByteBuffer& token, unsigned int& count) {
    std::string err;
    int code = 0;
    // Both outputs are reset first, so each early return and each exception before the end leaves
    // an empty token and count 0.
    token = Meridane::Util::ByteBuffer();
    count = 0;
    guarded("Res_Hash1", err, code, SC::kResultUnknownError, [&] {
        CControl& c = controlOf(control);
        // Only a whole signed hash token in strict Base64 takes a place among the ceremony's answers, and
        // only the place of the pending request whose session it echoes, once: anything else is left
        // uncounted (count 0) for the caller to refuse.
        Meridane::Util::ByteBuffer bytes;
        std::string session;
        // The order matters: the session is read only from bytes that decoded, and the place is
        // claimed only after the token proved whole. A damaged token thus uses up no pending
        // request, and the true one can still be counted.
        if (!SC::decodeStrictBase64(inToken, bytes) || !hashTokenSession(bytes, session)) {
            SC::coreLog(1, "The received token is not a signed hash token in Base64; it is not counted.\n");
            return;
        }
        if (!SC::claimHashTokenPlace(c, session)) {
            SC::coreLog(1, "The received hash token answers no pending request of this ceremony; it is not counted.\n");
            return;
        }
        token = bytes;
        // Incremented before it is read: with receivedHashCount at 2, the accepted token reports
        // 3. A refused token leaves the counter alone, so accepted tokens are numbered without
        // gaps.
        count = static_cast<unsigned int>(++c.receivedHashCount);
    });
}

void Finish_Approvals(CControl*& control, std::string& err, int& code,
                      std::vector<Meridane::Util::ByteBuffer>& hashTokens, std::string& signedToken,
                      std::vector<int>& subCodes) {
    // An exception replaces err and code but is not passed on, so control flow still comes to
    // endCeremony below. The control object itself remains for a further Before_Load or for
    // End_Session.
    guarded("Finish_Approvals", err, code, SC::kResultExceptionWhileFinishing,
            [&] {
                SC::CeremonyCacheScope cache(controlOf(control).cache);
                SC::finishApprovals(controlOf(control), err, code, hashTokens, signedToken, subCodes);
            });
    // Finished, well or not: the ceremony ends here on every way out.
    if (control) control->endCeremony();
}

void SetCdut(const std::shared_ptr<CDUT::CDUTObj>& cdut) { Bridge::storeCdut(cdut); }

void GetCdut(std::shared_ptr<CDUT::CDUTObj>& cdut) { cdut = Bridge::currentCdut(); }

int nbridgeDecodeAndValidateSetting(const std::string& name, std::string& value) {
    return Bridge::decodeAndValidateSetting(name, value);
}

int nbridgeHttpGet(const char* const url, const char* extra, std::vector<char>& body) {
    return nbcHttpGet(url, extra, body);
}

int nbridgeValidateCertByteBufferEx(long long time, const Meridane::Util::ByteBuffer& der,
                                    Meridane::Crypto::CertStatus& status) {
    return nbcValidateCertEx(der, status, time);
}

int nbridgeHttpGetWithin(const char* url, std::vector<char>& body, long long millisecondsLeft) {
    // A caller already past its limit may pass a negative rest: -250 becomes 0, while 1500 stays
    // 1500. The scope needs a name, since an unnamed temporary would end before the fetch begins.
    Nbc::CallerDeadlineScope deadline(millisecondsLeft < 0 ? 0 : millisecondsLeft);
    return nbcHttpGet(url, nullptr, body);
}

int nbridgeValidateCertByteBufferWithin(long long time, const Meridane::Util::ByteBuffer& der,
                                        Meridane::Crypto::CertStatus& status, long long millisecondsLeft) {
    // Same clamp as in nbridgeHttpGetWithin. The scope covers the whole validation, so the fetches
    // made inside it share one limit instead of getting a new one each.
    Nbc::CallerDeadlineScope deadline(millisecondsLeft < 0 ? 0 : millisecondsLeft);
    return nbcValidateCertEx(der, status, time);
}

int nbridgePrivateDecrypt(const char* pemKey, const char* passPhrase, const unsigned char* data, unsigned int length,
                          std::vector<unsigned char>& plain) {
    NbcTraceScope trace("nbcPrivateDecrypt");
    PrivateKeyHolder key;
    // A key that does not load ends the call with the loader's own code; plain is not touched
    // then.
    int rc = load_private_key(pemKey, passPhrase, key);
    if (rc != 0) return rc;
    std::vector<unsigned char> in;
    // A null pointer or zero length leaves the input empty, and private_decrypt decides what that
    // means.
    if (data && length) in.assign(data, data + length);
    return private_decrypt(in, key.get(), plain);
}

void End_Session(CControl*& control) {
    // Deleting null does nothing, so a second call is harmless. Setting the caller's pointer to
    // null lets the next ceremony export create a new control instead of using the freed one.
    delete control;
    control = nullptr;
}

void Get_Cert_Status(Meridane::Crypto::CertStatus& status, Meridane::Util::String& text, std::vector<int>& codes) {
    Korvath::SigCtrl::describe_cert_status(codes, status, text);
}

void Get_Socket(lws* wsi, std::string& key) {
    static std::mutex m;
    static std::map<std::string, lws*> sockets;
    // Guards the map, which all callers share. A key registered again gets the later wsi in place
    // of the earlier one.
    std::lock_guard lock(m);
    sockets[key] = wsi;
}

void Res_Hash(const std::string& token, std::vector<std::pair<std::string, std::string>>& fields, std::string& err,
              int& code) {
    // Needs no control and counts nothing, unlike Res_Hash1: it only lists the token's fields. On
    // success err and code are not written, so the caller must initialise them.
    try {
        Meridane::Util::ByteBuffer bytes = Meridane::Util::base64_decode(Meridane::Util::String(token.c_str()));
        const std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.empty() ? 0 : bytes.size());
        if (!Korvath::QivProtocol::readHashTokenFields(text, fields)) {
            err = "Fail to parse the xml";
            code = 99;
        }
    } catch (const rapidxml::parse_error& e) {
        err = std::string("Parse error was: ") + e.what() + "\n";
        code = 99;
    } catch (const std::exception& e) {
        err = std::string("Error was: ") + e.what() + "\n";
        code = 99;
    } catch (...) {
        err = "An unknown error occurred.\n";
        code = 41;
    }
}

void nbridgeGetNatModLibError(int result, std::string& err, int& code, std::vector<int>& subCodes) {
    SC::natModLibError(result, err, code, subCodes);
}

int nbridgeValidateCertByteBuffer(const Meridane::Util::ByteBuffer& der, Meridane::Crypto::CertStatus& status) {
    // The same as nbridgeValidateCertByteBufferEx with a time of -1.
    return nbcValidateCertEx(der, status, -1);
}
