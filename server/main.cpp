// meridane-qiv: the local signing server.
#include <libwebsockets.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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
#include "server/core/LogFile.h"
#include "server/core/LogLevels.h"
#include "server/core/OpenSslFips.h"
#include "server/core/ProtocolHandler.h"
#include "server/core/RegistrySettings.h"
#include "server/core/StartupSettings.h"
#include "server/core/TlsFiles.h"
#include "server/core/TlsPassphrase.h"
#include "server/lws/LwsServer.h"
#include "server/material/BuiltinMaterial.h"

using namespace Server;

namespace {
// Written by the signal handler and the scheduler thread.
std::atomic<int> exitFlag{0};
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<LwsServer*> runningServer{nullptr};

void onSigint(int) {
    exitFlag = 1;
    if (LwsServer* s = runningServer.load()) s->cancel();
}

bool remoteDesktopAllowed() {
    std::string value;
    if (nbridgeDecodeAndValidateSetting("QIV_ALLOW_REMOTE_DESKTOP", value) != 0) return false;
    if (value == "1") return true;
    std::string lower;
    for (char c : value) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == "true";
}

bool isOnConsoleSession() {
    if (remoteDesktopAllowed()) return true;
    auto query = platform::makeSessionQuery();
    std::string user = platform::getProcessUserName();
    switch (platform::checkConsoleSession(*query, user)) {
        case platform::ConsoleCheck::ProcessUserOnConsole:
            appLog(kLogDebug, "The current process runs under the [%s] account.\n", user.c_str());
            return true;
        case platform::ConsoleCheck::RemoteSession:
            appLog(kLogDebug, "QIV is not allowed to run under Remote Desktop Connection.\n");
            return false;
        case platform::ConsoleCheck::NoActiveSession:
            appLog(kLogError, "Cannot find an active WTS session.\n");
            return false;
        case platform::ConsoleCheck::OtherUser:
            return false;
    }
    return false;
}

bool pemFilesSigningEnabled() {
    std::string value, error;
    platform::HRESULT hr = readRegistrySettingInOrder({RegistryHive::CurrentUser, RegistryHive::LocalMachine},
                                                      "Meridane Halvern\\PemFilesSigning", "Enabled", value, error);
    if (hr != 0) {
        if (!isSilentRegistryError(hr)) appLog(kLogWarning, "%s\n", error.c_str());
        return false;
    }
    return value == "1";
}

std::string userSwitchDetection() {
    std::string value = "Latest", error;
    if (readRegistrySetting(RegistryHive::LocalMachine, "Meridane Halvern", "UserSwitchDetection", value, error) != 0)
        value = "Latest";
    return value;
}

}  // namespace

int main() {
    Set_Logger(appLog);
    auto tempDir = getTempDirectory();
    if (!tempDir) {
        std::fprintf(stderr, "meridane-qiv: the per-user temporary folder cannot be used\n");
        return -1;
    }
    std::string logPath = logFilePathIn(*tempDir);
    if (!std::freopen(logPath.c_str(), "a+", stdout) || !std::freopen(logPath.c_str(), "a+", stderr)) return -1;

    ServerState state;
    setLogMask(state.settings.logLevel);
    setLwsLogMask(state.settings.logLevel);
    int edition = 0;
    std::u16string unusedPhrase;
    Load_registries(state.settings.maxFiles, state.settings.maxFileSize, state.settings.certDetails,
                    state.settings.logLevel, edition, unusedPhrase);
    clampLogSettings(state.settings);
    setLogMask(state.settings.logLevel);
    setLwsLogMask(state.settings.logLevel);

    appLog(kLogNotice, ">>>> Meridane Halvern starts <<<<\n");
    appLog(kLogNotice, "This product uses libwebsockets %s - license LGPL2.1+SLE\n", lws_get_library_version());

    // The lock decides; the scan only tells the log what it saw.
    auto instanceLock = platform::InstanceLock::acquire(*tempDir + "/meridane-qiv.lock");
    int sameUser = platform::countSameUserProcesses();
    if (!instanceLock) {
        appLog(kLogError, "There is another process running.\n");
        return 2;
    }
    if (sameUser >= 2) appLog(kLogDebug, "Another process of this name runs for this user without the lock.\n");

    ProviderList providers;
    if (!pemFilesSigningEnabled()) {
        std::string error;
        if (providers.initOpenSslFips(platform::executableDir(), error) < 0) {
            appLog(kLogError, "%s\n", error.c_str());
            return -1;
        }
    }

    SessionFacts facts;
    facts.userSwitchDetection = userSwitchDetection();
    if (facts.userSwitchDetection != "Legacy") facts.onConsoleSession = isOnConsoleSession();
    if (decideSession(facts) != SessionDecision::Run) {
        appLog(kLogNotice,
               "The current process is not running under the user account that has the console. Exiting...\n");
        return 0;
    }

    auto stopEvent = platform::NamedEvent::open(platform::getProcessUserNameW());
    std::signal(SIGINT, onSigint);

    state.fileVersion = platform::getFileVersion();
    appLog(kLogNotice, "Version: %s\n", state.fileVersion.c_str());
    if (edition == 0) appLog(kLogError, "Meridane Halvern installation is corrupted.\n");
    state.editionText = editionText(edition);
    appLog(kLogNotice, "Edition: %s\n", state.editionText.c_str());

    std::string passphrase(Meridane::Material::encryptedPassphrase());
    decryptKeyPassphrase(passphrase);

    LinkedUpdateServices updateServices;
    CdutService cdut(
        updateServices,
        UpdateConfig{std::string(Meridane::Material::cdutEndpoints()), std::string(Meridane::Material::cdutSignerHost()),
                     platform::localAppData(), std::string(Meridane::Material::tlsEncryptedKeyPem())},
        [] {
            std::string phrase(Meridane::Material::encryptedPassphrase());
            decryptKeyPassphrase(phrase);
            return phrase;
        },
        [] {
            exitFlag = 1;
            if (LwsServer* s = runningServer.load()) s->cancel();
        });
    // The retry waits end early when the server is asked to stop.
    auto retryWait = [&](int seconds) {
        std::fflush(stdout);
        std::fflush(stderr);
        for (int i = 0; i < seconds * 20; ++i) {
            if (exitFlag || (stopEvent && stopEvent->isSignalled())) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    };
    StartupTlsMaterial material = cdut.startupMaterial(passphrase, retryWait);
    if (exitFlag) return 0;

    std::string currentCertificate = cdut.currentCertificatePath();
    TlsFiles files = createTlsFiles(material.certificatePem, material.keyPem, *tempDir, currentCertificate);
    if (files.certificate.path().empty() || files.key.path().empty()) {
        appLog(kLogError, "Cannot instantiate WSS certificate.\n");
        return -1;
    }

    LinkedBridge bridge;
    HandlerHooks hooks;
    hooks.rotateLog = [&] { rotateLogFile(*tempDir, state.settings.maxFiles, state.settings.maxFileSize); };
    hooks.requestStop = [] { std::raise(SIGINT); };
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
    if (!server) {
        appLog(kLogError, "Libwebsocket initialization has failed!\n");
        return -1;
    }
    appLog(kLogNotice, "Listening on port %d\n", server->port());
    runningServer.store(server.get());
    cdut.startScheduler();

    while (!exitFlag) {
        cdut.touchHeartbeat();
        if (stopEvent && stopEvent->isSignalled()) break;
        std::fflush(stdout);
        std::fflush(stderr);
        const int served = server->service();
        cdut.touchHeartbeat();
        if (served < 0) break;
    }

    cdut.stop();
    runningServer.store(nullptr);
    server.reset();
    appLog(kLogNotice, "libwebsockets exited cleanly\n");
    std::fflush(stdout);
    std::fflush(stderr);
    return 0;
}
