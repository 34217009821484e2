#pragma once
// The user a process runs as, written "name@domain" (the account name and the host name).
#include <sys/types.h>

#include <optional>
#include <string>

namespace platform {

std::string hostDomainName();
// nullopt when the account has no name.
std::optional<std::string> userNameOf(uid_t uid);
// The current process's user, UTF-8 and UTF-16; empty when it cannot be named.
std::string getProcessUserName();
std::u16string getProcessUserNameW();

}  // namespace platform
