/*
 * Copies the items of an iterator range into a sequence that no longer depends on the iterators;
 * equal ends give an empty one.
 */
#include <vector>

#include "common/lib/framework/profile/ProfileInterfaces.h"

namespace Korvath::Profile {

ProfileSequence collectItems(ProfileIterator first, const ProfileIterator& last) {
    std::vector<ProfileItem> items;
    for (; first != last; ++first) items.push_back(*first);
    return ProfileSequence(ProfileSequence::copyOf(items));
}

}  // namespace Korvath::Profile
