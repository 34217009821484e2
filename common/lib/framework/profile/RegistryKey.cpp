#include "common/lib/framework/profile/RegistryKey.h"

#include <cstring>
#include <string>

#include "common/lib/framework/profile/ProfileExceptions.h"
#include "common/lib/framework/profile/SourceFiles.h"
#include "common/lib/framework/util/ByteBuffer.h"
#include "platform/registry/ExpandEnvironment.h"

namespace Korvath::Profile::Registry {

using namespace platform;

void KeyCloser::operator()(HKEY key) const {
    if (key != HKEY_LOCAL_MACHINE && key != HKEY_CURRENT_USER && key != HKEY_CLASSES_ROOT) RegCloseKey(key);
}

Location locate(const Korvath::Util::PropKey& key) {
    Location where;
    int first = 0;
    String prefix(u"HKCU/");
    if (key.componentCount() > 0) {
        const String hive = key.component(0);
        struct Named { const char16_t* name; HKEY hive; };
        const Named hives[] = {{u"HKLM", HKEY_LOCAL_MACHINE}, {u"HKCU", HKEY_CURRENT_USER}, {u"HKCR", HKEY_CLASSES_ROOT}};
        for (const Named& h : hives) {
            if (hive == String(h.name)) {
                where.hive = h.hive;
                prefix = String(h.name) + String(u"/");
                first = 1;
            }
        }
    }
    const String& spec = key.getSpec();
    where.display = prefix + (first == 1 ? spec.substring(key.components()[0].second).trim_left(String(u"/")) : spec);
    for (int i = first; i < key.componentCount(); ++i) where.path.push_back(key.component(i));
    if (key.isLeaf() && !where.path.empty()) {
        where.valueName = where.path.back();
        where.path.pop_back();
        if (where.valueName == String(u"@value")) where.valueName = String();
    }
    return where;
}

std::string ansiPath(const std::vector<String>& path) {
    std::string out;
    for (size_t i = 0; i < path.size(); ++i) {
        if (i) out += '\\';
        out += path[i].ansi();
    }
    return out;
}

void fail(LSTATUS status, const String& display, const char16_t* function, int line) {
    if (static_cast<DWORD>(status) == ERROR_ACCESS_DENIED)
        throw BadPermissionsException(display, function, line, kRegistryProfileFile);
    throw BadSpecException(display, function, line, kRegistryProfileFile);
}

KeyHandle openKey(const Location& where, REGSAM access, bool create, bool raise, const char16_t* function) {
    if (where.path.empty()) return KeyHandle();
    KeyHandle current(where.hive);
    for (const String& component : where.path) {
        HKEY child = nullptr;
        const LSTATUS status =
            create ? RegCreateKeyExA(current.get(), component.ansi(), 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                                     nullptr, &child, nullptr)
                   : RegOpenKeyExA(current.get(), component.ansi(), 0, access, &child);
        if (status != static_cast<LSTATUS>(ERROR_SUCCESS)) {
            if (!raise && static_cast<DWORD>(status) != ERROR_ACCESS_DENIED) return KeyHandle();
            fail(status, where.display, function, __LINE__);
        }
        current.reset(child);
    }
    return current;
}

namespace {

// Expands until the buffer holds the whole text: a long value is never cut.
String expandWide(const String& text) {
    DWORD capacity = 65536;
    for (;;) {
        std::u16string buffer(capacity, u'\0');
        const DWORD needed = ExpandEnvironmentStringsW(text.c_str(), buffer.data(), capacity);
        if (needed == 0) return text;
        if (needed <= capacity) return String(buffer.c_str());
        capacity = needed;
    }
}

String expandAnsi(const std::string& text) {
    DWORD capacity = 32768;
    for (;;) {
        std::string buffer(capacity, '\0');
        const DWORD needed = ExpandEnvironmentStringsA(text.c_str(), buffer.data(), capacity);
        if (needed == 0) return String(text.c_str());
        if (needed <= capacity) return String(buffer.c_str());
        capacity = needed;
    }
}

String wideText(const uint8_t* data, DWORD size) {
    std::u16string text(size / 2, u'\0');
    if (!text.empty()) std::memcpy(text.data(), data, text.size() * 2);
    return String(text.c_str());   // up to the first zero character
}

std::string ansiText(const uint8_t* data, DWORD size) {
    return std::string(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
}

}  // namespace

String valueText(DWORD type, const uint8_t* data, DWORD size, bool wide) {
    switch (type) {
        case REG_DWORD:
            if (size >= 4) {
                uint32_t v = 0;
                std::memcpy(&v, data, 4);
                return String::from_long(static_cast<int32_t>(v));
            }
            break;
        case REG_SZ:
            return wide ? wideText(data, size) : String(ansiText(data, size).c_str());
        case REG_EXPAND_SZ:
            return wide ? expandWide(wideText(data, size)) : expandAnsi(ansiText(data, size));
        default:
            break;
    }
    return Korvath::Util::base64_encode(Korvath::Util::ByteBuffer(data, static_cast<int>(size)), -1);
}

}  // namespace Korvath::Profile::Registry
