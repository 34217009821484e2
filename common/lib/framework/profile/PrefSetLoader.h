#pragma once
// One load of the preference sets: walks set lists (registry keys or XML files) and adds each set to the
// layered profile as a reader, a policy reader or the writer.
#include "common/lib/framework/profile/ProfileInterfaces.h"

namespace Korvath::ProfileManager {

using Korvath::Profile::IProxyProfile;
using Korvath::Util::SmartPtr;
using Korvath::Util::String;

enum class ListKind { registry, xml };

class PrefSetLoader {
public:
    explicit PrefSetLoader(const String& product);

    SmartPtr<IProxyProfile> load();
    // False when the list cannot be opened or its PrefSet group yields nothing.
    bool parseSetList(ListKind kind, const String& location);

    // Registry for a path beginning with "HK" in any case, else XML.
    static ListKind kindOf(const String& path);

private:
    bool addProfile(ListKind kind, const String& path, bool policy, bool writer, bool required);
    void importLegacy(const String& userRoot, const String& machineRoot);

    SmartPtr<IProxyProfile> profile_;
    String product_;
    int32_t includeDepth_ = 0;
};

}  // namespace Korvath::ProfileManager
