/*
 * Validates certificates through two libraries loaded at run time. CMLModule::init must come
 * first: it binds the library functions, checks the optional folder and opens a session from a
 * hand-packed settings block. getService then hands out a CMLCertValidationImpl, which refers to
 * the module weakly and locks it for each validation. validateCert decodes the certificate, asks
 * the session for its key and translates the library's findings into a CertValidationStatus, while
 * library failures become exceptions. The module's destructor closes the session.
 */
#include "common/lib/framework/cryptocml/CMLModule.h"

#include <sys/stat.h>

#include <array>
#include <cstring>

#include "common/lib/framework/crypto/CryptoExceptions.h"

namespace Korvath::Crypto {

namespace {

std::string gFolderOverride;

[[noreturn]] void initFailed(int reasonId, const char* argument = nullptr, int32_t number = 0) {
    String text = argument ? cryptoText(5, reasonId, String(argument).c_str()) : cryptoText(5, reasonId, number);
    throw ModuleInitException(u"CML", CatalogText{text, true});
}

template <typename F>
bool bind(void* library, const char* name, F& out) {
    // A missing symbol leaves out null and returns false, which stops the && chain in init, so the
    // later symbols are not looked up.
    out = reinterpret_cast<F>(platform::librarySymbol(library, name));
    return out != nullptr;
}

// Writes the low byte first: 3600 (0x0E10) becomes 10 0E 00 00.
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

void CmlFcts::setLibraryFolderForTesting(const std::string& folder) { gFolderOverride = folder; }

std::string CmlFcts::libraryFolder() {
    if (!gFolderOverride.empty()) return gFolderOverride;
    // The folder of the module that holds this code: the libraries are installed beside it.
    return platform::directoryOf(platform::modulePathOf(reinterpret_cast<const void*>(&CmlFcts::libraryFolder)));
}

void CmlFcts::init() {
    const std::string folder = libraryFolder();
    const std::string apiName = platform::libraryFileName("cmapi");
    const std::string asnName = platform::libraryFileName("cmlasn");
    cmapi = platform::loadLibrary(folder + "/" + apiName);
    if (!cmapi) initFailed(35, apiName.c_str());
    cmlasn = platform::loadLibrary(folder + "/" + asnName);
    if (!cmlasn) initFailed(35, asnName.c_str());
    const bool all = bind(cmapi.get(), "CM_CreateSession", createSession) &&
                     bind(cmapi.get(), "CM_CreateSessionExt", createSessionExt) &&
                     bind(cmapi.get(), "CM_DestroySession", destroySession) &&
                     bind(cmapi.get(), "CM_RetrieveKey", retrieveKey) && bind(cmapi.get(), "CM_FreeValidKey", freeValidKey) &&
                     bind(cmlasn.get(), "CM_DecodeCert", decodeCert) && bind(cmlasn.get(), "CM_FreeCert", freeCert);
    if (!all) initFailed(36);
}

CMLInternalFunctionFailedException::CMLInternalFunctionFailedException(const char* function, int32_t status)
    : InternalFunctionFailedException(cryptoText(5, 44, String(function).c_str(), status), u"CML",
                                      u"CMLCertValidationImpl::validateCert", KORVATH_CRYPTO_WHERE),
      status_(status),
      function_(function) {}

SmartPtr<CMLModule> CMLModule::create(const String& configFolder, const String& tokenInterface) {
    SmartPtr<CMLModule> m = SelfReferencingClass::create();
    m->init(configFolder, String(), tokenInterface);
    return m;
}

CMLModule::~CMLModule() {
    // init clears sessionId_ when opening fails, so only a session that was really opened is
    // destroyed.
    if (sessionId_ != 0 && fcts_.destroySession) fcts_.destroySession(&sessionId_);
}

void CMLModule::init(const String& folder, const String& secondFolder, const String& tokenInterface) {
    fcts_.init();
    const String chosen = !folder.is_empty() ? folder : secondFolder;
    // folder wins over secondFolder. With both empty, folder_ stays empty and the library gets a
    // null folder pointer.
    if (!chosen.is_empty()) {
        // The folder goes to the library with the session; the process's current folder stays as it is.
        folder_ = chosen.ansi();
        struct stat st {};
        if (::stat(folder_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) initFailed(37);
    }
    if (tokenInterface != String(u"CAPI"))
        throw InvalidArgumentException(String(u"CTIL: ") + tokenInterface, u"CML", u"CMLModule::init", KORVATH_CRYPTO_WHERE);
    csp_.initVerifyContext(1);
    // The block starts as zeros, so a field not written below reaches the library as zero. The
    // first field carries the size of the block itself.
    std::array<uint8_t, kCmlSettingsSize> settings{};
    put32(&settings[0], kCmlSettingsSize);
    put32(&settings[24], 2);
    settings[32] = 100;
    put32(&settings[40], 3600);
    put32(&settings[48], 0x640000);
    put32(&settings[56], 3600);
    put32(&settings[76], 3);
    // The settings receive the raw handle and, further down, a raw pointer into folder_. Both must
    // be ready before this point; as members they outlive the call that opens the session.
    const void* provider = csp_.get();
    std::memcpy(&settings[80], &provider, sizeof provider);
    const char* folderText = folder_.empty() ? nullptr : folder_.c_str();
    std::memcpy(&settings[kCmlSettingsFolderOffset], &folderText, sizeof folderText);
    const int16_t status = fcts_.createSessionExt(&sessionId_, settings.data());
    if (status == 50) {
        sessionId_ = 0;
        initFailed(41);
    }
    if (status != 0) {
        sessionId_ = 0;
        initFailed(43, nullptr, status);
    }
}

int32_t CMLModule::getPrivateKeyType() {
    throw PrivateSessionRequiredException(u"no private key", u"CML", u"CMLModule::getPrivateKeyType", KORVATH_CRYPTO_WHERE);
}

SmartPtr<ICryptoService> CMLModule::getService(int32_t id) {
    if (id != kCertValidation)
        throw NotImplementedException(serviceIdToString(id), u"CML", u"CMLModule::getService", KORVATH_CRYPTO_WHERE);
    return SmartPtr<ICryptoService>(new CMLCertValidationImpl(weak_self()));
}

CertValidationStatus CMLCertValidationImpl::validateCertForSigning(const ByteBuffer&, const DateTime&, int32_t) {
    throw InternalFunctionFailedException(u"Function not implemented", u"CML",
                                          u"CMLCertValidationImpl::validateCertForSigning", KORVATH_CRYPTO_WHERE);
}

CertValidationStatus CMLCertValidationImpl::validateCert(const ByteBuffer& certificate, const DateTime&) {
    CertValidationStatus status;
    // The locked pointer keeps the module, and with it the session and the library functions,
    // alive until the end of the call.
    SmartPtr<CMLModule> module = module_.lock();
    if (module->getSessionId() == 0)
        throw UninitializedException(u"m_parent", u"CML", u"CMLCertValidationImpl::validateCert", KORVATH_CRYPTO_WHERE);
    const CmlFcts& f = module->functions();
    const CmlBytes encoded{static_cast<uint32_t>(certificate.size()), certificate.data()};
    CmlDecodedCert* decoded = nullptr;
    const int16_t decodeStatus = f.decodeCert(&encoded, &decoded);
    // Status 9 is reported as a certificate that cannot be parsed, other non-zero values as a
    // failed library call.
    if (decodeStatus == 9) throw UnparsableCertificateException(65);
    if (decodeStatus != 0) throw CMLInternalFunctionFailedException("CM_DecodeCert", decodeStatus);
    // Success without a certificate is the library failing, not a certificate to judge.
    if (!decoded) throw CMLInternalFunctionFailedException("CM_DecodeCert", decodeStatus);
    // Frees both library objects on each way out, including the throw below. decoded is held by
    // reference and retrieveKey fills key through its address, so the destructor sees the current
    // pointers.
    struct Release {
        const CmlFcts& f;
        CmlDecodedCert*& decoded;
        CmlValidKey* key = nullptr;
        ~Release() {
            if (key) f.freeValidKey(&key);
            if (decoded) f.freeCert(&decoded);
        }
    } release{f, decoded};

    const int16_t keyStatus = f.retrieveKey(module->getSessionId(), &encoded, 1, &release.key, 4);
    // Statuses 21 and 23 are results, not failures: 21 marks everything unknown with an incomplete
    // path, and 23 leaves the verdict to the error list. Other non-zero values throw.
    if (keyStatus == 21) {
        status.setAllUnknown();
        status.pathIncomplete = 1;
    } else if (keyStatus != 0 && keyStatus != 23) {
        throw CMLInternalFunctionFailedException("CM_RetrieveKey", keyStatus);
    }
    if (keyStatus != 0 && release.key) {
        // An entry is taken to concern the certificate itself when its name equals this one; an
        // entry without a name counts as concerning another certificate.
        const char* endName = decoded->nameText ? decoded->nameText : "";
        // The list is the library's; a cycle in it must not hang the validation.
        int guard = 0;
        for (const CmlErrorEntry* e = release.key->errors; e && guard < 10000; e = e->next, ++guard)
            _mapCmlError(*e, e->nameText && std::strcmp(e->nameText, endName) == 0, status);
    }
    // A validation the library failed without naming a finding is not a valid certificate.
    if (keyStatus == 23 && status.getOverallStatus(0) == 0) status.policyInvalid = 2;
    status.revocationMode = 0;
    const CmlDistPoint* dp = decoded->crlDistPoint;
    // Only the first name is looked at, and without a text of kind 7 there revocationSource is
    // left alone.
    if (dp && dp->nameChoice == 0 && dp->firstName && dp->firstName->kind == 7 && dp->firstName->text)
        status.revocationSource = String(dp->firstName->text);
    return status;
}

void CMLCertValidationImpl::_mapCmlError(const CmlErrorEntry& entry, bool isEnd, CertValidationStatus& status) {
    // isEnd decides where a finding lands. An expired certificate (103) sets expired when it is
    // the one being validated, but policyInvalid when it is another in the chain. Codes 117, 148
    // and 149 about another certificate record nothing here; if status 23 leaves the overall
    // status at 0, validateCert sets policyInvalid to 2.
    switch (entry.code) {
    case 101: (isEnd ? status.signatureInvalid : status.policyInvalid) = 1; break;
    case 102: (isEnd ? status.notYetValid : status.policyInvalid) = 1; break;
    case 103: (isEnd ? status.expired : status.policyInvalid) = 1; break;
    case 117:
        if (isEnd) status.revoked = 2;
        break;
    case 118: case 119: case 120: case 127: case 128:
        if (isEnd) status.revoked = 2; else status.policyInvalid = 1;
        break;
    case 121: case 122: case 123: case 124: case 125: case 126:
        if (isEnd) {
            // Indexed from 121, and the values skip 2: code 122 gives 1 and code 123 gives 3. The
            // table needs one entry for each case label above.
            static const int32_t kCodes[] = {0, 1, 3, 4, 5, 6};
            status.revoked = 1;
            status.validationCode = kCodes[entry.code - 121];
        } else {
            status.policyInvalid = 1;
        }
        break;
    case 148: case 149:
        if (isEnd) status.pathIncomplete = 1;
        break;
    // An unlisted code counts against the certificate and is not passed over.
    default: status.policyInvalid = 1; break;
    }
}

}  // namespace Korvath::Crypto
