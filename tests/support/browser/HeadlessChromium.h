#pragma once
// Debian's chromium, headless, opening one page. Its home is the test's: the NSS database under
// `home`/.pki/nssdb is where it learns which local CAs to trust, with certificate checks left on. The browser
// and every process it started are killed when the object goes.
#include <filesystem>
#include <string>

#include "tests/support/server/ServerProcess.h"

namespace testsupport::browser {

class HeadlessChromium {
public:
    // The installed browser; empty when there is none.
    static std::string executable();

    // Starts the browser on `url` with HOME, its profile and its log (standard error) below `home`.
    void open(const std::filesystem::path& home, const std::string& url);
    bool ended() { return !process_.alive(); }
    // What the browser logged, the page's console messages and network errors included.
    std::string log() const { return process_.console(); }
    void kill() { process_.kill(); }

private:
    server::ServerProcess process_;
};

}  // namespace testsupport::browser
