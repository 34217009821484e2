/*
 * Gives a test a temporary platform root and seeds the registry through its wide-character calls.
 * seedString and seedDword only lay out bytes; seedBytes opens the key and stores them. Paths and
 * names pass through wide on the way in, and readString converts text back to UTF-8. A failed
 * set-up step is recorded as a non-fatal gtest failure, so the test runs on after it; readString
 * answers nullopt instead.
 */
#include "tests/support/platform/PlatformFixture.h"

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/base/CodePage.h"
#include "platform/registry/RegText.h"

namespace testsupport {
namespace {

using namespace platform;

constexpr const char* kRootVariable = "MERIDANE_PLATFORM_ROOT";

// Bad UTF-8 records a failure and yields an empty string, so callers need no check of their own.
std::u16string wide(const std::string& utf8) {
    auto w = utf8ToWide(utf8);
    EXPECT_TRUE(w.has_value()) << "not UTF-8: " << utf8;
    return w ? *w : std::u16string();
}

struct KeyCloser {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using UniqueKey = std::unique_ptr<HKEY__, KeyCloser>;

// Null after a failure, which is already recorded by then; callers only have to stop.
UniqueKey createKey(HKEY hive, const std::string& keyPath) {
    HKEY key = nullptr;
    const LSTATUS e = RegCreateKeyExW(hive, wide(keyPath).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                      KEY_ALL_ACCESS, nullptr, &key, nullptr);
    EXPECT_EQ(e, 0) << "creating " << keyPath;
    return UniqueKey(e == 0 ? key : nullptr);
}

}  // namespace

ScopedPlatformRoot::ScopedPlatformRoot() {
    // Copied at once, because the setenv below may invalidate the pointer getenv returned.
    if (const char* old = std::getenv(kRootVariable)) previous_ = old;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/meridane-platform-XXXXXX";
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "cannot make a platform root";
    // mkdtemp has replaced the X's in place, so the pattern is now the real folder name.
    path_ = pattern;
    setenv(kRootVariable, path_.c_str(), 1);
}

// Objects whose lifetimes overlap must be destroyed in reverse order, or an outdated value is put
// back. The error_code overload keeps a failed removal from throwing out of the destructor.
ScopedPlatformRoot::~ScopedPlatformRoot() {
    if (previous_) setenv(kRootVariable, previous_->c_str(), 1);
    else unsetenv(kRootVariable);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void seedKey(HKEY hive, const std::string& keyPath) { createKey(hive, keyPath); }

void seedBytes(HKEY hive, const std::string& keyPath, const std::string& name, const std::vector<uint8_t>& data,
               DWORD type) {
    auto key = createKey(hive, keyPath);
    if (!key) return;
    EXPECT_EQ(RegSetValueExW(key.get(), wide(name).c_str(), 0, type, data.data(), static_cast<DWORD>(data.size())), 0)
        << "setting " << keyPath << " " << name;
}

void seedString(HKEY hive, const std::string& keyPath, const std::string& name, const std::string& value,
                DWORD type) {
    std::vector<uint8_t> data;
    // The terminating zero is stored as part of the value, low byte first: "A" becomes 41 00 00
    // 00.
    for (char16_t u : wide(value) + u'\0') {
        data.push_back(static_cast<uint8_t>(u & 0xFF));
        data.push_back(static_cast<uint8_t>(u >> 8));
    }
    seedBytes(hive, keyPath, name, data, type);
}

void seedDword(HKEY hive, const std::string& keyPath, const std::string& name, uint32_t value) {
    // Little-endian, as REG_DWORD requires: 0x12345678 is stored as 78 56 34 12.
    seedBytes(hive, keyPath, name,
              {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
               static_cast<uint8_t>(value >> 24)},
              REG_DWORD);
}

void loadRegText(const std::string& text) {
    const std::string error = importRegText(text);
    EXPECT_EQ(error, "") << "loading registry text";
}

void denyKey(HKEY hive, const std::string& keyPath, KeyDenial denial) {
    EXPECT_EQ(setKeyDenial(hive, wide(keyPath).c_str(), denial), 0) << "marking " << keyPath;
}

std::optional<std::string> readString(HKEY hive, const std::string& keyPath, const std::string& name) {
    HKEY raw = nullptr;
    if (RegOpenKeyExW(hive, wide(keyPath).c_str(), 0, KEY_QUERY_VALUE, &raw) != 0) return std::nullopt;
    UniqueKey key(raw);
    DWORD size = 0;
    const std::u16string valueName = wide(name);
    // The first query only asks for the size in bytes; the second fills a buffer of that size.
    if (RegQueryValueExW(raw, valueName.c_str(), nullptr, nullptr, nullptr, &size) != 0) return std::nullopt;
    std::vector<uint8_t> data(size);
    if (RegQueryValueExW(raw, valueName.c_str(), nullptr, nullptr, data.data(), &size) != 0) return std::nullopt;
    std::u16string text;
    // Joins byte pairs, low byte first, and ignores an odd last byte: 41 00 42 00 00 00 reads as
    // "AB".
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        const auto u = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (!u) break;
        text.push_back(u);
    }
    return wideToUtf8(text);
}

}  // namespace testsupport
