#include "common/lib/framework/profile/ProfileManager.h"

#include <mutex>

#include "common/lib/framework/profile/PrefSetLoader.h"
#include "common/lib/framework/profile/TextCase.h"
#include "platform/base/Paths.h"

namespace Korvath::ProfileManager {

namespace {

// The bridge is entered from more than one thread: the held profile is read and replaced under one lock,
// and a profile is built by one thread while the others wait for it.
struct Holder {
    std::mutex mutex;
    SmartPtr<IProxyProfile> profile;
    String product;
};

Holder& holder() {
    static Holder held;
    return held;
}

SmartPtr<IProxyProfile> heldOrLoaded(const String* product) {
    Holder& held = holder();
    std::lock_guard lock(held.mutex);
    const String wanted = product ? *product : String(u"RNV");
    if (!held.profile.is_null() && (!product || Korvath::Profile::equalsIgnoreCase(held.product, wanted)))
        return held.profile;
    held.profile = SmartPtr<IProxyProfile>();
    held.product = String();
    SmartPtr<IProxyProfile> profile = PrefSetLoader(wanted).load();
    held.profile = profile;
    held.product = wanted;
    return profile;
}

}  // namespace

SmartPtr<IProxyProfile> getProfile() { return heldOrLoaded(nullptr); }

SmartPtr<IProxyProfile> getProfile(const String& product) { return heldOrLoaded(&product); }

String xmlSetListPath() {
    const std::string path = platform::platformRoot() + "/Program Files/Quillet/prefsets.xml";
    return String::from_utf8(path.c_str(), static_cast<int>(path.size()));
}

void resetForTesting() {
    Holder& held = holder();
    std::lock_guard lock(held.mutex);
    held.profile = SmartPtr<IProxyProfile>();
    held.product = String();
}

}  // namespace Korvath::ProfileManager
