#pragma once
// The process-wide settings profile: a layered profile built from the preference sets of the first set
// list found, or from the older desktop product's settings when no set list exists.
#include "common/lib/framework/profile/ProfileInterfaces.h"

namespace Korvath::ProfileManager {

using Korvath::Profile::IProxyProfile;
using Korvath::Util::SmartPtr;
using Korvath::Util::String;

// The held profile, whatever product it was loaded for; on first use the profile of "RNV".
SmartPtr<IProxyProfile> getProfile();
// The held profile when it was loaded for this product (ignoring case), else a new load for it.
// A failed load raises the ProfileManagerException family and leaves nothing held.
SmartPtr<IProxyProfile> getProfile(const String& product);

// The set list kept in a file. On Windows it is "c:\Program Files\Quillet\prefsets.xml"; here it is the
// same path below the emulated machine's root: <MERIDANE_PLATFORM_ROOT>/Program Files/Quillet/prefsets.xml.
String xmlSetListPath();

// Drops the held profile (tests only).
void resetForTesting();

}  // namespace Korvath::ProfileManager
