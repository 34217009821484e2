/*
 * Runs the import tool through the shell with its output sent to a log, which is read back only
 * when the caller asks for it.
 */
#include "tests/support/crypt/CertImportTool.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace testsupport::crypt {

int runCertImport(const std::string& workFolder, const std::string& args, std::string* output) {
    const char* out = std::getenv("MERIDANE_OUT_DIR");
    if (!out) return -1;
    const std::string log = workFolder + "/tool.out";
    const std::string cmd = std::string(out) + "/meridane-certimport " + args + " >" + log + " 2>&1";
    const int status = std::system(cmd.c_str());
    if (output) {
        std::ifstream in(log);
        output->assign(std::istreambuf_iterator<char>(in), {});
    }
    // An end other than a normal exit, such as a signal, gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testsupport::crypt
