#include "common/lib/framework/profile/ProfileManager.h"

#include "common/lib/framework/profile/PrefSetLoader.h"
#include "common/lib/framework/profile/TextCase.h"
#include "platform/base/Paths.h"

namespace Korvath::ProfileManager {

namespace {

struct Holder {
    SmartPtr<IProxyProfile> profile;
    String product;
};

Holder& holder() {
    static Holder held;
    return held;
}

SmartPtr<IProxyProfile> loadAndHold(const String& product) {
    Holder& held = holder();
    held = Holder();
    SmartPtr<IProxyProfile> profile = PrefSetLoader(product).load();
    held.profile = profile;
    held.product = product;
    return profile;
}

}  // namespace

SmartPtr<IProxyProfile> getProfile() {
    const Holder& held = holder();
    if (!held.profile.is_null()) return held.profile;
    return loadAndHold(String(u"RNV"));
}

SmartPtr<IProxyProfile> getProfile(const String& product) {
    const Holder& held = holder();
    if (!held.profile.is_null() && Korvath::Profile::equalsIgnoreCase(held.product, product)) return held.profile;
    return loadAndHold(product);
}

String xmlSetListPath() {
    const std::string path = platform::platformRoot() + "/Program Files/Quillet/prefsets.xml";
    return String::from_utf8(path.c_str(), static_cast<int>(path.size()));
}

void resetForTesting() { holder() = Holder(); }

}  // namespace Korvath::ProfileManager
