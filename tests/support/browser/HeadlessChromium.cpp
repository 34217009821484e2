#include "tests/support/browser/HeadlessChromium.h"

#include <unistd.h>

namespace fs = std::filesystem;

namespace testsupport::browser {

std::string HeadlessChromium::executable() {
    for (const char* candidate : {"/usr/bin/chromium", "/usr/lib/chromium/chromium"})
        if (::access(candidate, X_OK) == 0) return candidate;
    return {};
}

void HeadlessChromium::open(const fs::path& home, const std::string& url) {
    fs::create_directories(home / "profile");
    server::ServerProcess::Args args{
        "--headless=new", "--user-data-dir=" + (home / "profile").string(), "--enable-logging=stderr", "--v=0",
        "--no-first-run", "--no-default-browser-check", "--disable-gpu", "--disable-dev-shm-usage",
        // Nothing but the page talks to the network, and loopback goes direct whatever the environment says.
        "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-proxy-server"};
    // Its sandbox refuses to run as root; any other user keeps it.
    if (::geteuid() == 0) args.push_back("--no-sandbox");
    args.push_back(url);
    process_.start(home / "chromium.log", executable(),
                   {{"HOME", home.string()},
                    {"XDG_CONFIG_HOME", (home / ".config").string()},
                    {"XDG_CACHE_HOME", (home / ".cache").string()}},
                   args);
}

}  // namespace testsupport::browser
