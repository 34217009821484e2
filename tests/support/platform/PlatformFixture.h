#pragma once
// The emulated machine for tests: a fresh MERIDANE_PLATFORM_ROOT per test, and registry seeding.
// Paths and names are UTF-8, keys below a hive written with backslashes ("SOFTWARE\\Meridane"). A seeding
// call that fails is a test failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/registry/RegistryAdmin.h"

namespace testsupport {

// Points MERIDANE_PLATFORM_ROOT at a new empty folder; puts the old value back and removes the folder.
class ScopedPlatformRoot {
public:
    ScopedPlatformRoot();
    ~ScopedPlatformRoot();
    ScopedPlatformRoot(const ScopedPlatformRoot&) = delete;
    ScopedPlatformRoot& operator=(const ScopedPlatformRoot&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::optional<std::string> previous_;
};

// A test with its own platform root.
class PlatformTest : public ::testing::Test {
protected:
    ScopedPlatformRoot platformRoot_;
};

void seedKey(platform::HKEY hive, const std::string& keyPath);
void seedString(platform::HKEY hive, const std::string& keyPath, const std::string& name, const std::string& value,
                platform::DWORD type = platform::REG_SZ);
void seedDword(platform::HKEY hive, const std::string& keyPath, const std::string& name, uint32_t value);
void seedBytes(platform::HKEY hive, const std::string& keyPath, const std::string& name,
               const std::vector<uint8_t>& data, platform::DWORD type = platform::REG_BINARY);
// .reg-style text, see platform/registry/RegText.h.
void loadRegText(const std::string& text);
void denyKey(platform::HKEY hive, const std::string& keyPath,
             platform::KeyDenial denial = platform::KeyDenial::all);

// The text of a string value as UTF-8 (up to its first zero character); nullopt when it cannot be read.
std::optional<std::string> readString(platform::HKEY hive, const std::string& keyPath, const std::string& name);

}  // namespace testsupport
