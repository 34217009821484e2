#pragma once
// One entry of a settings subtree: its key from the top of the profile, its value, and whether it is a
// value (a leaf) or a subtree (key ending in "/", empty value).
#include "common/lib/framework/util/String.h"

namespace Korvath::Profile {

struct ProfileItem {
    Korvath::Util::String key;
    Korvath::Util::String value;
    bool hasValue = false;
};

}  // namespace Korvath::Profile
