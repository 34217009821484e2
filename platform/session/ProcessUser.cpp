/*
 * Names users as "account@host", with the account looked up by uid in the user database and the
 * host taken from gethostname. getProcessUserName joins the two for the effective uid.
 */
#include "platform/session/ProcessUser.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "platform/base/CodePage.h"

namespace platform {

std::string hostDomainName() {
    // The zeroed array and the byte held back keep the name terminated even if it is cut off.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) return "localhost";
    return host;
}

std::optional<std::string> userNameOf(uid_t uid) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when there is no fixed limit, hence the default size.
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    // An unknown uid can return 0 with a null result, so both are tested. The name points into buf
    // and is copied before buf goes.
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_name ||
        !*found->pw_name)
        return std::nullopt;
    return std::string(found->pw_name);
}

std::string getProcessUserName() {
    auto name = userNameOf(::geteuid());
    if (!name) return {};
    return *name + "@" + hostDomainName();
}

std::u16string getProcessUserNameW() {
    auto wide = utf8ToWide(getProcessUserName());
    return wide ? *wide : std::u16string();
}

}  // namespace platform
