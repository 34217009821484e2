#pragma once
// A private machine state for runs of the real executable: a temporary home holding the platform root, the
// temporary folder and the user's data folder, set in this process's environment (children inherit it);
// the console session belongs to this user whatever the machine running the tests has; optionally the CDUT
// part of a working default setup. The home goes with the object.
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport::server {

struct MachineOptions {
    std::string prefix = "qiv-e2e";
    // Platform roots below the home that get a console file ("root" is the one in the environment).
    std::vector<std::string> roots = {"root"};
    bool seedCdut = true;
};

class PrivateMachine {
public:
    explicit PrivateMachine(MachineOptions options = {});
    ~PrivateMachine();
    PrivateMachine(const PrivateMachine&) = delete;
    PrivateMachine& operator=(const PrivateMachine&) = delete;

    // Empty when the set-up worked; else what failed.
    const std::string& error() const { return error_; }
    const std::filesystem::path& home() const { return home_; }
    std::filesystem::path dataHome() const { return home_ / "data"; }
    // The server's own folder in the temporary folder (its log, its TLS files).
    std::filesystem::path userTemp() const;
    std::string log() const;

private:
    std::filesystem::path home_;
    std::string error_;
};

std::string readFile(const std::filesystem::path& file);

}  // namespace testsupport::server
