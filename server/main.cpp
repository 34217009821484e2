// meridane-qiv: the local signing server.
#include <libwebsockets.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>
#include <unistd.h>

#include "platform/base/Module.h"
#include "platform/base/Paths.h"
#include "platform/session/ConsoleSession.h"
#include "platform/session/FileVersion.h"
#include "platform/session/InstanceLock.h"
#include "platform/session/NamedEvent.h"
#include "platform/session/ProcessList.h"
#include "platform/session/ProcessUser.h"
#include "project/xol/control/api/LumoBridge.h"
#include "server/bridge/LinkedBridge.h"
#include "server/bridge/LinkedUpdateServices.h"
#include "server/core/AppLog.h"
#include "server/core/CdutAtStartup.h"
#include "server/core/CdutService.h"
#include "server/core/CdutTlsKey.h"
#include "server/core/DataUpdateLimit.h"
#include "server/core/DescriptorLimit.h"
#include "server/core/ExitCodes.h"
#include "server/core/LogFile.h"
#include "server/core/LogLevels.h"
#include "server/core/LogWriter.h"
#include "server/core/OpenSslFips.h"
#include "server/core/PageErrorLog.h"
#include "server/core/ProtocolHandler.h"
#include "server/core/RegistrySettings.h"
#include "server/core/StartupPolicy.h"
#include "server/core/StartupSettings.h"
#include "server/core/ConsoleNotice.h"
#include "server/core/TlsFiles.h"
#include "server/core/TlsPassphrase.h"
#include "server/lws/LwsServer.h"
#include "material/BuiltinMaterial.h"

using namespace Server;

namespace {
// Written by the signal handler and the scheduler thread.
std::atomic<int> exitFlag{0};
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> ceremonyLimitReached{0};
std::atomic<int> schedulerEnded{0};
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<LwsServer*> runningServer{nullptr};

// Only what is safe in a signal handler: waking the service from here went through the library's debug log,
// whose lock the interrupted thread could be holding. The service loop's tick sees the flag within 50 ms.
void onSigint(int) { exitFlag = 1; }

// A download or validation that an update's limit gave up on may still run inside the bridge: the process
// then ends without its exit handlers, which would tear the bridge down under it.
int endProcess(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    if (abandonedCallsRunning() > 0) std::_Exit(code);
    return code;
}


}  // namespace

int main() {
    // One heap for every thread: the few helper threads (updates, validations in time limits) would each
    // keep an arena of their own for the server's life.
    mallopt(M_ARENA_MAX, 1);
    // Memory goes back to the system when the server falls idle (the service loop trims then), not at every
    // large free: a ceremony of many approvals would otherwise fault the same megabytes in again each time.
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    mallopt(M_MMAP_THRESHOLD, 16 * 1024 * 1024);
    // The connection cap is set from the descriptors the server may hold; the inherited soft limit is often
    // far below what is allowed.
    raiseDescriptorLimit();
    Set_Logger(appLog);
    auto tempDir = getTempDirectory();
    if (!tempDir) {
        std::fprintf(stderr, "meridane-qiv: the per-user temporary folder cannot be used\n");
        return kExitFailed;
    }
    std::string logPath = logFilePathIn(*tempDir);
    // The console keeps hearing what matters (the log file, the port, why the server stopped).
    ConsoleNotice console(::dup(STDERR_FILENO));
    if (!std::freopen(logPath.c_str(), "a+", stdout) || !std::freopen(logPath.c_str(), "a+", stderr)) {
        console.say("the log file " + logPath + " cannot be opened; stopped " + exitNote(kExitFailed));
        return kExitFailed;
    }
    console.say("log file " + logPath);

    ServerState state;
    setLogMask(state.settings.logLevel);
    setLwsLogMask(state.settings.logLevel);
    int edition = 0;
    std::u16string unusedPhrase;
    // A setting that is refused says so at warning level, while the level is still the default one: the
    // complaint must reach the log however little the setting would have let through.
    setLogMask(state.settings.logLevel | kLogWarning);
    // A damaged registry file reads as if its values were missing: say what is wrong instead.
    const std::vector<UnusableRegistryFile> unusableRegistry = unusableRegistryFiles();
    for (const auto& file : unusableRegistry) {
        appLog(kLogError, "The registry file %s is %s: none of its settings can be read.\n", file.path.c_str(),
               file.problem.c_str());
        console.say("the registry file " + file.path + " is " + file.problem + ": none of its settings can be read");
    }
    Load_registries(state.settings.maxFiles, state.settings.maxFileSize, state.settings.certDetails,
                    state.settings.logLevel, edition, unusedPhrase);
    // A setting raised to its least changes what the log keeps: whoever started the server hears it too.
    for (const std::string& said : clampLogSettings(state.settings)) console.say(said);
    setLogMask(state.settings.logLevel);
    setLwsLogMask(state.settings.logLevel);

    LogSizeGuard logSize(*tempDir, state.settings.maxFiles, state.settings.maxFileSize);
    logWriter().setAfterWrite([&logSize] { logSize.afterWrite(); });
    struct AfterWriteReset {
        ~AfterWriteReset() { logWriter().setAfterWrite({}); }
    } afterWriteReset;

    appLog(kLogNotice, ">>>> Meridane Halvern starts <<<<\n");
    appLog(kLogNotice, "This product uses libwebsockets %s - license LGPL2.1+SLE\n", lws_get_library_version());

    const std::string root = platform::platformRoot();
    platform::makeDirectories(root + "/session", 0700);
    auto instanceLock = platform::InstanceLock::acquire(instanceLockPath(root));
    if (decideInstance(instanceLock.has_value(), platform::countSameUserProcesses({}, "/proc", root)) !=
        InstanceDecision::Run) {
        appLog(kLogError, "There is another process running.\n");
        console.say("another instance runs for this user on this machine (" + root + "); stopped " +
                    exitNote(kExitAnotherInstance));
        return kExitAnotherInstance;
    }

    ProviderList providers;
    if (!pemFilesSigningEnabled()) {
        std::string error;
        if (providers.initOpenSslFips(platform::executableDir(), error) < 0) {
            appLog(kLogError, "%s\n", error.c_str());
            console.say("the OpenSSL FIPS set-up failed (see the log); stopped " + exitNote(kExitFailed));
            return kExitFailed;
        }
    }

    auto sessions = platform::makeSessionQuery();
    SessionInputs sessionInputs;
    sessionInputs.decodeSetting = [](const std::string& name, std::string& value) {
        return nbridgeDecodeAndValidateSetting(name, value);
    };
    sessionInputs.sessions = sessions.get();
    sessionInputs.processUser = platform::getProcessUserName();
    if (checkSessionPolicy(sessionInputs) != SessionDecision::Run) {
        appLog(kLogNotice,
               "The current process is not running under the user account that has the console. Exiting...\n");
        console.say("this user does not hold the active local console session; stopped " + exitNote(kExitRefused));
        return kExitRefused;
    }

    auto stopEvent = platform::NamedEvent::open(platform::getProcessUserNameW());
    std::signal(SIGINT, onSigint);

    state.fileVersion = platform::getFileVersion();
    appLog(kLogNotice, "Version: %s\n", state.fileVersion.c_str());
    if (edition == 0) {
        appLog(kLogError, "Meridane Halvern installation is corrupted.\n");
        console.say(unusableRegistry.empty()
                        ? "no edition is set (the registry value \"AuthenticateServer\" is missing): every page will "
                          "be refused with ERROR 8"
                        : "no edition can be read (a registry file cannot be used, see above): every page will be "
                          "refused with ERROR 8");
    }
    state.editionText = editionText(edition);
    appLog(kLogNotice, "Edition: %s\n", state.editionText.c_str());

    std::string passphrase(Meridane::Material::encryptedPassphrase());
    decryptKeyPassphrase(passphrase);

    LinkedUpdateServices updateServices;
    // Asked to stop: every update run ends early on it, the start-up search included.
    auto stopRequested = [&stopEvent] { return exitFlag != 0 || (stopEvent && stopEvent->isSignalled()); };
    CdutService cdut(
        updateServices,
        UpdateConfig{std::string(Meridane::Material::cdutEndpoints()), std::string(Meridane::Material::cdutSignerHost()),
                     platform::localAppData(), std::string(Meridane::Material::tlsEncryptedKeyPem())},
        passphrase, stopRequested,
        [] {
            schedulerEnded = 1;
            exitFlag = 1;
            if (LwsServer* s = runningServer.load()) s->cancel();
        });
    // The retry waits end early when the server is asked to stop.
    bool toldWaiting = false;
    auto retryWait = [&](int seconds) {
        if (!toldWaiting) {
            console.say("no valid CDUT yet; start-up retries for up to 390 s before it uses the built-in "
                        "configuration (Ctrl-C stops)");
            toldWaiting = true;
        }
        std::fflush(stdout);
        std::fflush(stderr);
        for (int i = 0; i < seconds * 20; ++i) {
            if (stopRequested()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    };
    std::optional<StartupTlsMaterial> material = cdut.startupMaterial(retryWait);
    if (!material) {
        appLog(kLogNotice, "Asked to stop while looking for a CDUT at startup. Exiting...\n");
        const int code = stopEvent && stopEvent->isSignalled() ? kExitRefused : kExitEnded;
        console.say("stopped: asked to stop while looking for a CDUT " + exitNote(code));
        return endProcess(code);
    }

    std::string currentCertificate = cdut.currentCertificatePath();
    TlsFiles files = createTlsFiles(material->certificatePem, material->keyPem, *tempDir, currentCertificate);
    const bool cdutMaterial = !material->certificatePem.empty() && !material->keyPem.empty();
    wipe(material->keyPem);
    if (files.certificate.path().empty() || files.key.path().empty()) {
        // The key file may hold the CDUT's key in the clear, and the exit below may skip every destructor.
        files.removeAll();
        appLog(kLogError, "Cannot instantiate WSS certificate.\n");
        console.say("the TLS files cannot be written; stopped " + exitNote(kExitFailed));
        return endProcess(kExitFailed);
    }

    LinkedBridge bridge;
    HandlerHooks hooks;
    hooks.rotateLog = [&] { rotateLogFile(*tempDir, state.settings.maxFiles, state.settings.maxFileSize); };
    hooks.requestStop = [] {
        ceremonyLimitReached = 1;
        std::raise(SIGINT);
    };
    ProtocolHandler handler(bridge, cdut.handlerUpdate(), state, std::move(hooks));

    LwsServerConfig config;
    config.certificatePath = files.certificate.path();
    config.keyPath = files.key.path();
    config.caPath = files.ca.path();
    config.keyPassphrase = passphrase;
    config.ports.assign(std::begin(kPorts), std::end(kPorts));
    auto server = LwsServer::create(handler, config, interfaceAddresses);
    // The library has read the files (or failed to): they go in either case.
    files.removeAll();
    if (!server && cdutMaterial) {
        // The CDUT's pair passed its checks and still was refused: serve with the built-in material rather
        // than fail every start while cdut.txt keeps that CDUT.
        appLog(kLogError, "The TLS certificate of the CDUT was refused. The built-in TLS certificate is used instead.\n");
        console.say("the CDUT's TLS certificate was refused; serving with the built-in one");
        files = createTlsFiles("", "", *tempDir, currentCertificate);
        config.certificatePath = files.certificate.path();
        config.keyPath = files.key.path();
        config.caPath = files.ca.path();
        if (!config.certificatePath.empty() && !config.keyPath.empty())
            server = LwsServer::create(handler, config, interfaceAddresses);
        files.removeAll();
    }
    // The library needed the pass phrase only to load the key; the update keeps its own copy.
    wipe(config.keyPassphrase);
    wipe(passphrase);
    if (!server) {
        appLog(kLogError, "Libwebsocket initialization has failed!\n");
        console.say("no port of the list could be opened (or the TLS material was refused); stopped " +
                    exitNote(kExitFailed));
        return endProcess(kExitFailed);
    }
    appLog(kLogNotice, "Listening on port %d\n", server->port());
    console.say("listening on wss://localhost:" + std::to_string(server->port()) + " (protocol \"execute\")");
    runningServer.store(server.get());
    cdut.startScheduler();

    std::string why;
    int exitCode = kExitEnded;
    while (why.empty()) {
        cdut.touchHeartbeat();
        if (exitFlag) {
            why = ceremonyLimitReached ? "the ceremony limit was reached"
                  : schedulerEnded     ? "the update scheduler ended"
                                       : "interrupted (SIGINT)";
        } else if (stopEvent && stopEvent->isSignalled()) {
            why = "the stop event was signalled";
            exitCode = kExitRefused;
        } else {
            std::fflush(stdout);
            std::fflush(stderr);
            if (server->service() < 0) why = "the WebSocket service failed";
            pageLines().reportLeftOut();
            cdut.touchHeartbeat();
        }
    }

    cdut.stop();
    // Clients hear "going away" before the context goes.
    server->closeAll();
    runningServer.store(nullptr);
    server.reset();
    pageLines().reportLeftOut(true);
    appLog(kLogNotice, "libwebsockets exited cleanly\n");
    console.say("stopped: " + why + " " + exitNote(exitCode));
    return endProcess(exitCode);
}
