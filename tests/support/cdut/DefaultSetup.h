#pragma once
// The CDUT part of a working default setup, for tests that start the real executable: the machine trusts
// the build's maker CA, the data folder under `dataHome` (XDG_DATA_HOME) holds a CDUT signed by the build's
// CDUT signer, and a signed, empty QIV_CDUT_URLS names no endpoint. Needs MERIDANE_OUT_DIR,
// MERIDANE_MATERIAL_PATH and the test's MERIDANE_PLATFORM_ROOT in the environment.
#include <string>

namespace testsupport::cdut {

// Imports the build's maker CA into the user's ROOT store with the import command; false on failure.
bool trustMakerCa();
// Sets the environment variable to a signed setting (one hour) with the build's code-signing key.
void setSignedSetting(const std::string& name, const std::string& value);
// A CDUT from the build's signer, issued `age` seconds ago, with the payload members given (JSON, may be empty).
std::string buildSignedCdut(const std::string& extraClaims = "", long age = 60);
// All of the above; false when a step failed.
bool seedDefaultSetup(const std::string& dataHome);

}  // namespace testsupport::cdut
