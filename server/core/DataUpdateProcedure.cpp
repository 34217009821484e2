/*
 * Picks the CDUT to use, either the one held or stored here or a fresh download, and takes a TLS
 * certificate and key from it. The run judges the local CDUT before it downloads, chooseLatestCdut
 * prefers the later issue time, and refreshTlsArtifacts hands out the TLS material once its key
 * has been matched. Outcomes travel as flags added along the way, and the chain and key stay empty
 * unless both are ready to use. The run lets in one thread at a time; DataUpdate adds a minimum
 * interval and a time budget on the request path.
 */
#include "server/core/DataUpdateProcedure.h"

#include <fstream>

#include "platform/base/Paths.h"
#include "project/xol/control/nativebridgecrypto/CdutObj.h"
#include "project/xol/control/nativebridgecrypto/JsonWebToken.h"
#include "server/core/AppLog.h"
#include "server/core/CdutText.h"
#include "server/core/CdutTlsKey.h"
#include "server/core/LogLevels.h"

namespace Server {
namespace {

// A local file whole; refuses one larger than any token or certificate the server keeps. Read in pieces:
// the text is kept for the server's life, and a buffer sized for the largest token would stay resident.
std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot open [" + path + "].");
    std::string text;
    char piece[16384];
    // The last read usually falls short and fails the stream, yet gcount still tells how many
    // bytes it delivered; without that test the tail of the file would be lost.
    while (in.read(piece, sizeof piece) || in.gcount() > 0) {
        text.append(piece, static_cast<size_t>(in.gcount()));
        // Checked after each piece, so the text never grows more than one piece beyond the limit
        // before the file is refused.
        if (text.size() > Jwt::kMaxTokenBytes) throw std::runtime_error("[" + path + "] is too large.");
    }
    if (in.bad()) throw std::runtime_error("Cannot read [" + path + "].");
    return text;
}

}  // namespace

DataUpdateProcedure::DataUpdateProcedure(IUpdateServices& services, UpdateConfig config, IUpdateClock& clock,
                                         std::string passPhrase)
    : services_(services), config_(std::move(config)), clock_(clock), passPhrase_(std::move(passPhrase)) {}

// A setting that can be decoded replaces the built-in list altogether; the two are never merged,
// and the order of the list is the order of the attempts.
std::vector<std::string> DataUpdateProcedure::endpoints() {
    std::string value;
    if (services_.decodeSetting("QIV_CDUT_URLS", value) == 0) return splitEndpoints(value);
    return splitEndpoints(config_.builtinEndpoints);
}

// The result ends in a slash, because callers append bare file names to it, or is empty when there
// is no folder. An empty setting counts as none and falls through to the default location.
std::string DataUpdateProcedure::dataFolder() {
    std::string value;
    if (services_.decodeSetting("QIV_DATA_FOLDER", value) == 0 && !value.empty())
        return value.back() == '/' ? value : value + "/";
    if (config_.localAppData.empty()) {
        appLog(kLogWarning, "Cannot retrieve environment variable [LOCALAPPDATA].\n");
        return {};
    }
    return config_.localAppData + "/Meridane/Meridane Halvern/Data/";
}

std::string DataUpdateProcedure::currentCertificatePath() {
    std::string folder = dataFolder();
    return folder.empty() ? std::string() : folder + "localhost.pem";
}

// Folds the four verdicts into one answer: a check that could not be completed comes out false,
// just like a signer found invalid.
bool DataUpdateProcedure::validateCdutSigner(const CdutPtr& cdut, const UpdateLimit& limit) {
    return judgeSigner(cdut, limit) == SignerVerdict::Valid;
}

// Separates a signer shown to be wrong (Invalid) from a check that gave no answer (Undetermined,
// OutOfTime). A downloaded or stored CDUT needs Valid to be taken, while one already in memory is
// dropped only on Invalid. The certificate's own validity is asked first; its names and usage are
// looked at only after that.
DataUpdateProcedure::SignerVerdict DataUpdateProcedure::judgeSigner(const CdutPtr& cdut, const UpdateLimit& limit) {
    std::vector<std::string> x5c;
    cdut->getX5c(x5c);
    if (x5c.empty()) {
        appLog(kLogDebug, "The CDUT does not contain an x5c header element.\n");
        return SignerVerdict::Invalid;
    }
    std::vector<unsigned char> der;
    try {
        // Only the first x5c element is judged; by the JWS standard it is the certificate whose
        // key signed the token.
        der = Jwt::base64Decode(x5c.front());
    } catch (const std::exception&) {
        appLog(kLogDebug, "Error validating certificate. Error code: %d.\n", -1);
        return SignerVerdict::Invalid;
    }
    // Judged now, revocation included: the issue time is the signer's own claim and proves nothing.
    int overall = 0;
    std::string statusText;
    int rc = services_.validateCertificate(nowSeconds(), der, overall, statusText, limit);
    if (rc == kOutOfTime) {
        appLog(kLogWarning, "The validation of the CDUT signer certificate ran out of time.\n");
        return SignerVerdict::OutOfTime;
    }
    if (rc != 0) {
        appLog(kLogDebug, "Error validating certificate. Error code: %d.\n", rc);
        return SignerVerdict::Undetermined;
    }
    if (overall != 0) {
        appLog(kLogDebug, "The CDUT signer certificate is invalid. Certificate Status: %s.\n", statusText.c_str());
        // Status 1 alone condemns the signer. Any other non-zero status leaves the matter open, so
        // a CDUT in memory survives it but a download with it is still turned down.
        return overall == 1 ? SignerVerdict::Invalid : SignerVerdict::Undetermined;
    }
    SignerFacts facts;
    rc = services_.signerFacts(der, facts);
    if (rc != 0) {
        appLog(kLogDebug, "Error retrieving certificate details. Error code: %d.\n", rc);
        return SignerVerdict::Undetermined;
    }
    bool named = false;
    // One matching common name among several is enough, but it must equal the configured host
    // exactly, letter case included.
    for (const auto& cn : facts.commonNames) named = named || cn == config_.signerHost;
    if (!named) {
        appLog(kLogWarning, "CDUT is signed with a wrong certificate [%s].\n", facts.subject.c_str());
        return SignerVerdict::Invalid;
    }
    if (!facts.tlsServer) {
        appLog(kLogWarning, "CDUT is signed with a non-TLS certificate [%s].\n", facts.subject.c_str());
        return SignerVerdict::Invalid;
    }
    return SignerVerdict::Valid;
}

// Returns true only when the CDUT was dropped, in which case the caller's pointer is null as well.
// An expired or unreadable CDUT goes without a signer check, which saves the run's time.
bool DataUpdateProcedure::dropStaleHeldCdut(CdutPtr& held, const RunOptions& options) {
    if (!held) return false;
    bool stale = false;
    try {
        stale = held->expiredAt(nowSeconds());
        if (stale) appLog(kLogInfo, "The CDUT in memory has expired. It is dropped.\n");
    } catch (const std::exception& e) {
        stale = true;
        appLog(kLogInfo, "The CDUT in memory cannot be read. It is dropped. [%s]\n", e.what());
    }
    // Only a signer found invalid drops it: a check that could not be made (offline, out of time) keeps it.
    if (!stale && options.recheckHeldSigner && judgeSigner(held, options.limit) == SignerVerdict::Invalid) {
        appLog(kLogInfo, "The signer of the CDUT in memory is no longer valid. It is dropped.\n");
        stale = true;
    }
    if (!stale) return false;
    held.reset();
    // The emptied pointer is handed on too; resetting only the caller's pointer would not tell the
    // services of the drop.
    services_.holdCdut(held);
    return true;
}

// Tries the endpoints in order and stops at the first CDUT that passes every check, so a later
// endpoint may have a newer one that is not seen. On return 0 out holds that CDUT; on -1 it is
// null. A failure at one endpoint only moves on to the next.
int DataUpdateProcedure::downloadCdut(const std::vector<std::string>& urls, CdutPtr& out, const UpdateLimit& limit) {
    TraceScope trace("DownloadCdut");
    for (const auto& url : urls) {
        out.reset();
        if (limit.stopRequested()) {
            appLog(kLogNotice, "The CDUT download was stopped; [%s] and later endpoints are skipped.\n", url.c_str());
            break;
        }
        if (limit.remaining() == 0) {
            appLog(kLogWarning, "The CDUT download ran out of its time; [%s] and later endpoints are skipped.\n",
                   url.c_str());
            break;
        }
        appLog(kLogDebug, "Downloading CDUT from [%s]...\n", url.c_str());
        std::vector<char> body;
        const int rc = services_.httpGet(url, body, limit);
        if (rc == kOutOfTime) {
            appLog(kLogWarning, "The download of the CDUT from [%s] ran out of time.\n", url.c_str());
            // Not the end of the loop by itself: if the whole limit is spent, the next turn finds
            // that out at its top and reports the endpoints it skips.
            continue;
        }
        if (rc != 0 || body.empty()) {
            appLog(kLogInfo, "Failed to download CDUT from [%s].\n", url.c_str());
            continue;
        }
        SignerVerdict signer = SignerVerdict::Invalid;
        try {
            out = std::make_shared<CDUT::CDUTObj>(std::string(body.begin(), body.end()));
            out->verify(nowSeconds());
            signer = judgeSigner(out, limit);
        } catch (const std::exception& e) {
            // The constructor may already have succeeded when verify throws, so the rejected CDUT
            // has to be cleared here.
            out.reset();
            appLog(kLogInfo, "The CDUT, downloaded from [%s] is corrupted or its signature is invalid.\n", url.c_str());
            appLog(kLogInfo, "CDUT validation exception: [%s].\n", e.what());
            continue;
        }
        if (signer == SignerVerdict::OutOfTime) {
            appLog(kLogWarning, "The CDUT downloaded from [%s] could not be checked in time.\n", url.c_str());
            out.reset();
            continue;
        }
        if (signer != SignerVerdict::Valid) {
            appLog(kLogInfo, "CDUT downloaded from [%s] is signed with an invalid certificate.\n", url.c_str());
            out.reset();
            continue;
        }
        // The later issue time wins in chooseLatestCdut, so a token dated ahead would beat
        // properly dated ones until that date had passed. The same test guards the stored copy.
        if (out->iat() > clock_.wallNow()) {
            appLog(kLogInfo, "CDUT downloaded from [%s] has an IAT in the future.\n", url.c_str());
            out.reset();
            continue;
        }
        appLog(kLogInfo, "CDUT downloaded from [%s].\n", url.c_str());
        return 0;
    }
    out.reset();
    if (urls.empty())
        appLog(kLogNotice, "No CDUT distribution endpoint is configured; no CDUT was downloaded.\n");
    else
        appLog(kLogError,
               "Failed to download a valid CDUT after attempting all available distribution endpoints.\n");
    return -1;
}

// The CDUT in memory comes first; the file is read only when there is none or it has just been
// dropped. A stored CDUT passes the same checks as a download before it is held, since the file
// may have expired or changed since it was written.
DataUpdateProcedure::CdutPtr DataUpdateProcedure::loadHeldCdut(const std::string& folder, const RunOptions& options) {
    CdutPtr held = services_.heldCdut();
    dropStaleHeldCdut(held, options);
    if (held || folder.empty()) return held;
    bool readWithoutException = false;
    try {
        auto stored = std::make_shared<CDUT::CDUTObj>(readWhole(folder + "cdut.txt"));
        stored->verify(nowSeconds());
        const SignerVerdict signer = judgeSigner(stored, options.limit);
        readWithoutException = true;
        // The file is left in place on every rejection, so a check that ran out of time can be
        // made again by a later run.
        if (signer == SignerVerdict::OutOfTime) {
            appLog(kLogWarning, "The CDUT from the local storage folder could not be checked in time.\n");
        } else if (signer != SignerVerdict::Valid) {
            appLog(kLogInfo, "CDUT from the local storage folder is signed with an invalid certificate.\n");
        } else if (stored->iat() > clock_.wallNow()) {
            appLog(kLogInfo, "CDUT from the local storage folder has an IAT in the future.\n");
        } else {
            held = stored;
        }
    } catch (const std::exception& e) {
        held.reset();
        appLog(kLogInfo, "Cannot load CDUT from the local storage folder. %s\n", e.what());
    }
    // Also reached with a null pointer, when the stored CDUT was read but turned down. After an
    // exception the services are not called.
    if (readWithoutException) services_.holdCdut(held);
    return held;
}

std::string DataUpdateProcedure::storageFolder() {
    const std::string folder = dataFolder();
    if (folder.empty())
        appLog(kLogWarning, "Cannot locate CDUT local storage folder.\n");
    else
        appLog(kLogDebug, "CDUT local storage folder: [%s].\n", folder.c_str());
    return folder;
}

// Does the local half of a run for a caller that has already tried its download; cdut may come in
// null and leaves as the CDUT to use, or null when there is none. The full run calls the two steps
// itself so that the download falls between them.
void DataUpdateProcedure::loadLatestCdut(CdutPtr& cdut, int& flags, const RunOptions& options) {
    TraceScope trace("LoadLatestCdut");
    const std::string folder = storageFolder();
    chooseLatestCdut(cdut, loadHeldCdut(folder, options), folder, flags);
}

// On return cdut is the CDUT to use: the download, the held one, or null when neither exists. Only
// an adopted download changes the flags, the services and the file.
void DataUpdateProcedure::chooseLatestCdut(CdutPtr& cdut, const CdutPtr& held, const std::string& folder,
                                           int& flags) {
    if (!cdut && !held) {
        appLog(kLogDebug,
               "A local valid CDUT is not available and the attempt to download a fresh CDUT has failed. The "
               "application will use the artifacts, provided during installation.\n");
        return;
    }
    // An equal issue time counts as not newer. Fetching the token already held, say with iat 1000
    // on both sides, therefore keeps the held one, sets no flag and writes no file.
    if (!cdut || (held && cdut->iat() <= held->iat())) {
        cdut = held;
        appLog(kLogDebug,
               "The downloaded CDUT is not newer than the local one. The application will not update the local "
               "CDUT.\n");
        return;
    }
    // Adoption is complete before the file is written, so a full disk or a missing folder costs
    // only the stored copy, not the use of the new CDUT.
    flags |= kCdutAdopted;
    services_.holdCdut(cdut);
    appLog(kLogDebug,
           "The latest available CDUT is the downloaded one. The application will use the downloaded CDUT.\n");
    // The token carries the encrypted TLS key: private file, replaced atomically.
    if (folder.empty() || !platform::makeDirectories(folder) ||
        !platform::writeFileAtomic(folder + "cdut.txt", cdut->token(), 0600))
        appLog(kLogWarning,
               "Cannot save CDUT to the local storage folder. CDUT will not be stored locally. Exception message: "
               "[%s]\n",
               folder.empty() ? "no data folder" : (folder + "cdut.txt cannot be written").c_str());
}

// Compares the CDUT's certificate with the one in use and, when it is wanted, decrypts and checks
// its key. chainOut and keyOut are written together at the very end, so an early return leaves
// them as they came in. With an empty path there is nothing to compare: the material is still
// prepared, but kNewerTlsCert is not set.
void DataUpdateProcedure::refreshTlsArtifacts(const CDUT::TlsArtifacts& artifacts,
                                              const std::string& currentCertificatePath, std::string& chainOut,
                                              std::string& keyOut, int& flags, int64_t& expiry) {
    const bool startup = flags & kStartupRun;
    bool newer = false;
    int64_t currentExpiry = 0;
    if (!currentCertificatePath.empty()) {
        std::string current;
        bool haveCurrent = true;
        try {
            current = readWhole(currentCertificatePath);
        } catch (const std::exception& e) {
            appLog(kLogWarning, "Failed to load the current TLS certificate from the disk. [%s]. Restarting...\n",
                   e.what());
            // A server already running reports a critical error when its own certificate cannot be
            // read. At start-up the run goes on instead, as the CDUT's material may serve in its
            // place. The same split applies to unreadable certificate details below.
            if (!startup) {
                flags |= kCriticalError;
                return;
            }
            haveCurrent = false;
        }
        CertFacts currentFacts;
        if (haveCurrent && services_.certificateFacts(current, currentFacts) != 0) {
            appLog(kLogWarning, "Error retrieving certificate details for the current TLS cert. Restarting...\n");
            if (!startup) {
                flags |= kCriticalError;
                return;
            }
            haveCurrent = false;
        }
        if (haveCurrent) {
            CertFacts newFacts;
            if (services_.certificateFacts(artifacts.certificate, newFacts) != 0) {
                appLog(kLogWarning, "Error retrieving certificate details for the newly downloaded TLS cert.\n");
                // No critical flag here: the fault lies in the new certificate, and the one in use
                // was read without trouble.
                return;
            }
            // Any difference in thumbprint counts as newer; the validity dates of the two
            // certificates are not compared. At start-up an identical certificate goes on as well,
            // because its key still has to be decrypted.
            if (newFacts.thumbprint != currentFacts.thumbprint) {
                std::string error;
                if (!parseCertificateDate(currentFacts.validTo, currentExpiry, error)) {
                    appLog(kLogWarning,
                           "Error parsing date/time string while examining current TLS certificate expiration. Error "
                           "description: [%s].\n",
                           error.c_str());
                    // Without this date there is no expiry to report along with kNewerTlsCert, so
                    // the comparison cannot be completed.
                    flags |= kCriticalError;
                    return;
                }
                newer = true;
            } else if (!startup) {
                return;   // the certificate in use stays: its key is not needed
            }
        }
    }
    // The server moves onto the CDUT's material only once its key is known to serve with its certificate.
    std::vector<unsigned char> encrypted;
    try {
        encrypted = Jwt::base64Decode(artifacts.privateKey);
    } catch (const std::exception&) {
        encrypted.clear();
    }
    std::vector<unsigned char> plain;
    // Text that is not base64 was turned into an empty buffer above and ends here like a failed
    // decryption, without a call to decrypt nothing.
    if (encrypted.empty() || services_.privateDecrypt(config_.tlsKeyPem, passPhrase_, encrypted, plain) != 0) {
        wipe(plain);
        appLog(kLogWarning,
               "Failed to decrypt TLS private key from the CDUT token. The original TLS cert and key will be used "
               "instead.\n");
        return;
    }
    std::string key(plain.begin(), plain.end());
    // The key now lives in the string, so the decrypted bytes are erased at once instead of
    // lingering in freed memory.
    wipe(plain);
    if (!keyMatchesCertificate(key, artifacts.certificate)) {
        wipe(key);
        appLog(kLogWarning,
               "The TLS private key from the CDUT token does not belong to its certificate. The original TLS cert and "
               "key will be used instead.\n");
        return;
    }
    if (newer) {
        // This is the expiry of the certificate in use, not of the new one: it tells how long the
        // current certificate can still serve.
        expiry = currentExpiry;
        flags |= kNewerTlsCert;
    }
    keyOut = std::move(key);
    chainOut = toPemCertificate(artifacts.certificate);
}

// Flags must come in initialised, with kStartupRun set for a start-up run, because the steps below
// add to them and read that bit. expiry is written only together with kNewerTlsCert.
void DataUpdateProcedure::run(const std::string& currentCertificatePath, std::string& chainOut, std::string& keyOut,
                              int& flags, int64_t& expiry, const RunOptions& options) {
    chainOut.clear();
    // Cleared before the lock is tried, so a call that is turned away cannot leave the caller with
    // an old key.
    wipe(keyOut);
    // A second caller does not wait: it returns at once with its flags unchanged, which also means
    // that kNoValidCdut is not set for it.
    std::unique_lock lock(runMutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
        appLog(kLogDebug, "Another thread is already running DataUpdateProcedure. Exiting the function...\n");
        return;
    }
    TraceScope trace("DataUpdateProcedure");
    // The held or stored CDUT is judged first: downloads that use up the run's time must not leave it unjudged.
    const std::string folder = storageFolder();
    const CdutPtr held = loadHeldCdut(folder, options);
    CdutPtr cdut;
    // The return code is not needed: a failed download leaves cdut null, and the choice below then
    // falls back to the held CDUT.
    downloadCdut(endpoints(), cdut, options.limit);
    {
        TraceScope choose("LoadLatestCdut");
        chooseLatestCdut(cdut, held, folder, flags);
    }
    if (!cdut) {
        flags |= kNoValidCdut;
        appLog(kLogDebug, "Cannot find a valid CDUT. Exiting the function...\n");
        return;
    }
    // Outside start-up, a CDUT that was merely kept has nothing new to offer for TLS. Flags of 0
    // stop here, while 0x01 (adopted) or 0x08 (start-up) go on.
    if (!(flags & (kCdutAdopted | kStartupRun))) return;
    try {
        CDUT::TlsArtifacts artifacts;
        cdut->getTlsArtifacts(artifacts);
        if (!artifacts.certificate.empty() && !artifacts.privateKey.empty())
            refreshTlsArtifacts(artifacts, currentCertificatePath, chainOut, keyOut, flags, expiry);
    } catch (const std::exception& e) {
        // A CDUT without usable TLS material still counts for its other claims.
        appLog(kLogInfo, "The CDUT carries no usable TLS material: [%s].\n", e.what());
        chainOut.clear();
        wipe(keyOut);
    }
}

// The flags start at 0, so this is never a start-up run: an unreadable current certificate is
// critical here. The chain and key are prepared only to prove that they work; the caller gets just
// the flags and the expiry.
UpdateResult DataUpdateProcedure::runDataUpdate(const RunOptions& options) {
    UpdateResult result;
    std::string chain, key;
    run(currentCertificatePath(), chain, key, result.flags, result.expiry, options);
    wipe(key);   // a running server reads its TLS material only at start-up
    return result;
}

// Allows one run per interval, counted from start to start on the steady clock, so changes to the
// wall clock neither shorten nor stretch it. A call that comes too early gets an empty result:
// flags 0 and no expiry.
UpdateResult DataUpdate::run() {
    const int64_t started = clock_.steadyNow();
    if (ranBefore_ && started - lastStart_ < interval_) {
        appLog(kLogInfo,
               "DataUpdateProcedure ran on the request path %lld s ago; it runs again there in %lld s at the "
               "earliest. The request is answered with the CDUT in use.\n",
               static_cast<long long>((started - lastStart_) / 10'000'000),
               static_cast<long long>((interval_ - (started - lastStart_) + 9'999'999) / 10'000'000));
        return {};
    }
    ranBefore_ = true;
    // Noted before the procedure runs, so a run that fails or ends early uses up the interval too.
    lastStart_ = started;
    appLog(kLogDebug, "Running DataUpdateProcedure on the request path...\n");
    DataUpdateProcedure::RunOptions options;
    // The budget starts counting here and covers the whole run, the check of the local CDUT
    // included, not each download separately.
    options.limit = UpdateLimit(clock_, budget_, stopRequested_);
    UpdateResult result = procedure_.runDataUpdate(options);
    appLog(kLogDebug, "DataUpdateProcedure on the request path took %lld ms.\n",
           static_cast<long long>((clock_.steadyNow() - started) / 10'000));
    return result;
}

}  // namespace Server
