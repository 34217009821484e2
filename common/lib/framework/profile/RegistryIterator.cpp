#include "common/lib/framework/profile/RegistryIterator.h"

#include <string>
#include <vector>

#include "common/lib/framework/profile/ProfileExceptions.h"
#include "common/lib/framework/profile/SourceFiles.h"
#include "common/lib/framework/util/FrameworkExceptions.h"

namespace Korvath::Profile {

using namespace platform;

RegistryIterator::RegistryIterator(SmartPtr<RegistryProfile> profile) : profile_(std::move(profile)) {}

RegistryIterator::RegistryIterator(SmartPtr<RegistryProfile> profile, const Korvath::Util::PropKey& fullSpec,
                                   const String& prefix)
    : profile_(std::move(profile)),
      index_(0),
      where_(Registry::locate(fullSpec)),
      fullSpec_(fullSpec.getSpec()),
      prefix_(prefix),
      access_(profile_->access()) {
    open(u"RegistryIterator::RegistryIterator()");
    const LSTATUS status = RegQueryInfoKeyA(key_.get(), nullptr, nullptr, nullptr, &subkeys_, &maxSubkeyName_, nullptr,
                                            &values_, &maxValueName_, &maxValueData_, nullptr, nullptr);
    if (status != static_cast<LSTATUS>(ERROR_SUCCESS))
        throw BadSpecException(where_.display, u"RegistryIterator::RegistryIterator()", __LINE__, kRegistryProfileFile);
    if (subkeys_ == 0) {
        inSubkeys_ = false;
        if (values_ == 0) index_ = -1;
    }
}

RegistryIterator::RegistryIterator(const RegistryIterator& other)
    : ProfileIteratorImpl(),
      profile_(other.profile_),
      index_(other.index_),
      inSubkeys_(other.inSubkeys_),
      where_(other.where_),
      fullSpec_(other.fullSpec_),
      prefix_(other.prefix_),
      access_(other.access_),
      subkeys_(other.subkeys_),
      maxSubkeyName_(other.maxSubkeyName_),
      values_(other.values_),
      maxValueData_(other.maxValueData_),
      maxValueName_(other.maxValueName_),
      current_(other.current_),
      loaded_(other.loaded_) {
    if (other.key_) open(u"RegistryIterator::RegistryIterator(const RegistryIterator&)");
}

void RegistryIterator::open(const char16_t* function) {
    key_ = Registry::openKey(where_, access_, false, true, function);
    // A path with nothing below the hive is out of reach.
    if (!key_) throw BadSpecException(where_.display, function, __LINE__, kRegistryProfileFile);
}

bool RegistryIterator::equals(const ProfileIteratorImpl& other) const {
    const auto* o = dynamic_cast<const RegistryIterator*>(&other);
    if (!o) return false;
    if (index_ == -1 && o->index_ == -1) return true;
    return where_.hive == o->where_.hive && fullSpec_ == o->fullSpec_ && prefix_ == o->prefix_ &&
           inSubkeys_ == o->inSubkeys_ && index_ == o->index_;
}

ProfileItem& RegistryIterator::current() {
    if (index_ == -1)
        throw Korvath::Util::NullPointerDereferenceException(u"RegistryIterator::updateCurrent()", __LINE__,
                                                             kRegistryProfileFile);
    if (!loaded_) {
        if (inSubkeys_) loadSubkey();
        else loadValue();
        loaded_ = true;
    }
    return current_;
}

void RegistryIterator::loadSubkey() {
    std::vector<char> name(maxSubkeyName_ + 1);
    DWORD length = static_cast<DWORD>(name.size());
    LSTATUS status;
    while ((status = RegEnumKeyExA(key_.get(), static_cast<DWORD>(index_), name.data(), &length, nullptr, nullptr,
                                   nullptr, nullptr)) == static_cast<LSTATUS>(ERROR_MORE_DATA)) {
        name.resize(name.size() * 2);   // the key changed since the count was taken
        length = static_cast<DWORD>(name.size());
    }
    if (status != static_cast<LSTATUS>(ERROR_SUCCESS))
        throw BadSpecException(where_.display, u"RegistryIterator::updateCurrent()", __LINE__, kRegistryProfileFile);
    current_ = ProfileItem{prefix_ + String(std::string(name.data(), length).c_str()) + String(u"/"), String(), false};
}

void RegistryIterator::loadValue() {
    std::vector<char> name(maxValueName_ + 1);
    std::vector<uint8_t> data(maxValueData_ + 1);
    DWORD nameLength = 0, size = 0, type = 0;
    LSTATUS status;
    for (;;) {
        nameLength = static_cast<DWORD>(name.size());
        size = static_cast<DWORD>(data.size());
        status = RegEnumValueA(key_.get(), static_cast<DWORD>(index_), name.data(), &nameLength, nullptr, &type,
                               data.data(), &size);
        if (status != static_cast<LSTATUS>(ERROR_MORE_DATA)) break;
        name.resize(name.size() * 2);
        data.resize(std::max<size_t>(data.size() * 2, size + 1));
    }
    if (status != static_cast<LSTATUS>(ERROR_SUCCESS))
        throw BadSpecException(where_.display, u"RegistryIterator::updateCurrent()", __LINE__, kRegistryProfileFile);
    String valueName(std::string(name.data(), nameLength).c_str());
    if (valueName.is_empty()) valueName = String(u"@value");
    current_ = ProfileItem{prefix_ + valueName, Registry::valueText(type, data.data(), size, false), true};
}

void RegistryIterator::increment() {
    if (index_ == -1) return;
    ++index_;
    loaded_ = false;
    if (inSubkeys_ && static_cast<DWORD>(index_) >= subkeys_) {
        inSubkeys_ = false;
        index_ = 0;
    }
    if (!inSubkeys_ && static_cast<DWORD>(index_) >= values_) index_ = -1;
}

}  // namespace Korvath::Profile
