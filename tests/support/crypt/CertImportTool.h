#pragma once
// Runs meridane-certimport from the output folder with the current platform root.
#include <string>

namespace testsupport::crypt {

// `args` as on the command line; the output (stdout and stderr) is kept in `workFolder`/tool.out.
// Returns the exit status, -1 when the program could not be run.
int runCertImport(const std::string& workFolder, const std::string& args, std::string* output = nullptr);

}  // namespace testsupport::crypt
