#include "common/lib/framework/profile/RegistryProfile.h"

#include <string>
#include <vector>

#include "common/lib/framework/profile/ProfileExceptions.h"
#include "common/lib/framework/profile/RegistryIterator.h"
#include "common/lib/framework/profile/RegistryKey.h"
#include "common/lib/framework/profile/SourceFiles.h"

namespace Korvath::Profile {

using namespace platform;
using Korvath::Util::PropKey;

namespace {

[[noreturn]] void badSpec(const String& spec, const char16_t* function, int line) {
    throw BadSpecException(spec, function, line, kRegistryProfileFile);
}

bool succeeded(LSTATUS status) { return status == static_cast<LSTATUS>(ERROR_SUCCESS); }

}  // namespace

RegistryProfile::RegistryProfile(const String& spec, REGSAM access)
    : access_(access), base_(spec.is_empty() ? PropKey() : PropKey(spec + String(u"/"))) {}

SmartPtr<IProfileWriter> RegistryProfile::create(const String& spec) {
    SmartPtr<RegistryProfile> profile = SelfReferencingClass::create(spec, KEY_READ);
    Registry::openKey(Registry::locate(profile->base_), KEY_READ, false, true,
                      u"RegistryProfile::RegistryProfile() [read]");
    return profile;
}

SmartPtr<IProfileWriter> RegistryProfile::createWritable(const String& spec, bool allowCreate) {
    SmartPtr<RegistryProfile> profile = SelfReferencingClass::create(spec, KEY_READ | KEY_WRITE);
    Registry::openKey(Registry::locate(profile->base_), KEY_READ | KEY_WRITE, allowCreate, true,
                      u"RegistryProfile::RegistryProfile() [write]");
    return profile;
}

PropKey RegistryProfile::full(const String& spec) const { return base_ + PropKey(spec); }

String RegistryProfile::get(const String& spec) {
    const char16_t* function = u"RegistryProfile::get()";
    const PropKey key(spec);
    if (!key.isLeaf()) badSpec(spec, function, __LINE__);
    const Registry::Location where = Registry::locate(full(spec));
    const Registry::KeyHandle hkey = Registry::openKey(where, access_, false, true, function);
    if (!hkey) badSpec(where.display, function, __LINE__);
    DWORD type = 0, size = 0;
    LSTATUS status = RegQueryValueExW(hkey.get(), where.valueName.c_str(), nullptr, &type, nullptr, &size);
    std::vector<uint8_t> data;
    while (succeeded(status) || static_cast<DWORD>(status) == ERROR_MORE_DATA) {
        data.assign(size + 2, 0);
        DWORD got = size;
        status = RegQueryValueExW(hkey.get(), where.valueName.c_str(), nullptr, &type, data.data(), &got);
        if (succeeded(status)) return Registry::valueText(type, data.data(), got, true);
        size = got;   // the value grew in between
    }
    Registry::fail(status, where.display, function, __LINE__);
}

bool RegistryProfile::exists(const String& spec) {
    const char16_t* function = u"RegistryProfile::exists()";
    const PropKey key(spec);
    const Registry::Location where = Registry::locate(full(spec));
    const Registry::KeyHandle hkey = Registry::openKey(where, access_, false, false, function);
    if (!hkey) return false;
    if (!key.isLeaf()) return true;
    const std::string name = where.valueName.ansi();
    const LSTATUS status = RegQueryValueExA(hkey.get(), name.c_str(), nullptr, nullptr, nullptr, nullptr);
    if (static_cast<DWORD>(status) == ERROR_ACCESS_DENIED) Registry::fail(status, where.display, function, __LINE__);
    return succeeded(status);
}

ProfileIterator RegistryProfile::begin(const String& spec) {
    if (PropKey(spec).isLeaf()) badSpec(spec, u"RegistryProfile::begin()", __LINE__);
    try {
        return ProfileIterator(SmartPtr<ProfileIteratorImpl>(new RegistryIterator(self(), full(spec), spec)));
    } catch (const BadSpecException&) {
        return end();
    }
}

ProfileIterator RegistryProfile::end() {
    return ProfileIterator(SmartPtr<ProfileIteratorImpl>(new RegistryIterator(self())));
}

ProfileSequence RegistryProfile::getSubtree(const String& spec) {
    if (PropKey(spec).isLeaf()) badSpec(spec, u"RegistryProfile::get()", __LINE__);
    return collectItems(ProfileIterator(SmartPtr<ProfileIteratorImpl>(new RegistryIterator(self(), full(spec), spec))),
                        end());
}

void RegistryProfile::put(const String& spec, const String& value, bool create) {
    const char16_t* function = u"RegistryProfile::put()";
    if (!PropKey(spec).isLeaf()) badSpec(spec, function, __LINE__);
    const Registry::Location where = Registry::locate(full(spec));
    const Registry::KeyHandle hkey = Registry::openKey(where, access_, create, true, function);
    if (!hkey) badSpec(where.display, function, __LINE__);
    const std::string name = where.valueName.ansi();
    int length = 0;
    const char* text = value.ansi(&length);
    const LSTATUS status = RegSetValueExA(hkey.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                                          static_cast<DWORD>(length) + 1);
    if (!succeeded(status)) Registry::fail(status, where.display, function, __LINE__);
}

void RegistryProfile::putSubtree(const String& spec) {
    const char16_t* function = u"RegistryProfile::putSubtree()";
    if (PropKey(spec).isLeaf()) badSpec(spec, function, __LINE__);
    Registry::openKey(Registry::locate(full(spec)), access_, true, true, function);
}

void RegistryProfile::erase(const String& spec, bool recursive) {
    const char16_t* function = u"RegistryProfile::erase()";
    const PropKey key(spec);
    const Registry::Location where = Registry::locate(full(spec));
    if (key.isLeaf()) {
        const Registry::KeyHandle hkey = Registry::openKey(where, access_, false, true, function);
        if (!hkey) badSpec(where.display, function, __LINE__);
        const std::string name = where.valueName.ansi();
        const LSTATUS status = RegDeleteValueA(hkey.get(), name.c_str());
        if (!succeeded(status)) Registry::fail(status, where.display, function, __LINE__);
        return;
    }
    // A bare hive would lose every key it holds.
    if (where.path.empty()) badSpec(where.display, function, __LINE__);
    {
        const Registry::KeyHandle hkey = Registry::openKey(where, access_, false, true, function);
        DWORD subkeys = 0, values = 0;
        if (!succeeded(RegQueryInfoKeyA(hkey.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                                        nullptr, nullptr, nullptr, nullptr)))
            badSpec(where.display, function, __LINE__);
        if (!recursive && subkeys + values > 0)
            throw NonEmptySubtreeException(where.display, function, __LINE__, kRegistryProfileFile);
    }
    // The key tree is deleted through the hive, so the profile's own rights must allow writing.
    if ((access_ & KEY_WRITE) != KEY_WRITE)
        throw BadPermissionsException(where.display, function, __LINE__, kRegistryProfileFile);
    const DWORD status = SHDeleteKeyA(where.hive, Registry::ansiPath(where.path).c_str());
    if (status != ERROR_SUCCESS) Registry::fail(static_cast<LSTATUS>(status), where.display, function, __LINE__);
}

}  // namespace Korvath::Profile
