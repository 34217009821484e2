#pragma once
// The running processes, from /proc, in place of the process enumeration of the original platform.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace platform {

struct ProcessEntry {
    pid_t pid = 0;
    uid_t uid = 0;
    std::string name;   // file name of the executable (as far as it can be read)
};

// nullopt when /proc cannot be read.
std::optional<std::vector<ProcessEntry>> listProcesses(const std::string& procRoot = "/proc");

// 2: another process of that name runs for this user on the same emulated machine (the same effective
// platform root, read from its environment); 1: only other users (or other machines of this user) run it;
// 0: none found; -1: the process list could not be read. An empty name means this executable's own file
// name; an empty root means this process's platform root.
int countSameUserProcesses(const std::string& name = {}, const std::string& procRoot = "/proc",
                           const std::string& machineRoot = {});

// The platform root a process works in, from its environment and working folder (same user only);
// nullopt when they cannot be read.
std::optional<std::string> platformRootOfProcess(const std::string& procDir);

}  // namespace platform
