/*
 * Prepares the trust store, the data folder and the environment so that a server started
 * afterwards finds a token it can verify. The token's chain ends in the same CA that
 * trustMakerCa() imports, so both must come from one build's material. The setting lives in this
 * process's environment, so call seedDefaultSetup() before starting the child that inherits it.
 */
#include "tests/support/cdut/DefaultSetup.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "tests/support/cdut/CdutToken.h"
#include "tests/support/cdut/SignedSetting.h"

namespace testsupport::cdut {

bool trustMakerCa() {
    const char* out = std::getenv("MERIDANE_OUT_DIR");
    const char* material = std::getenv("MERIDANE_MATERIAL_PATH");
    if (!out || !material) return false;
    const std::string command = std::string("'") + out + "/meridane-certimport' --cert '" + material +
                                "/maker-ca.pem' --store ROOT >/dev/null";
    return std::system(command.c_str()) == 0;
}

void setSignedSetting(const std::string& name, const std::string& value) {
    ::setenv(name.c_str(),
             signedSetting(value, std::time(nullptr) + 3600, materialKey("code-signing.key").get()).c_str(), 1);
}

std::string buildSignedCdut(const std::string& extraClaims, long age) {
    // Age counts backwards from now: 60 puts iat a minute in the past, a negative age puts it in
    // the future. The extra claims are bare members without braces, such as "a":1.
    const std::string payload = "{\"iat\":" + std::to_string(std::time(nullptr) - age) +
                                (extraClaims.empty() ? "" : "," + extraClaims) + "}";
    return signRs256(headerJson({materialCert("cdut-signer.pem"), materialCert("maker-ca.pem")}), payload,
                     materialKey("cdut-signer.key").get());
}

bool seedDefaultSetup(const std::string& dataHome) {
    if (!trustMakerCa()) return false;
    const std::filesystem::path folder = std::filesystem::path(dataHome) / "Meridane" / "Meridane Halvern" / "Data";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "cdut.txt", std::ios::binary) << buildSignedCdut();
    setSignedSetting("QIV_CDUT_URLS", "");
    return true;
}

}  // namespace testsupport::cdut
