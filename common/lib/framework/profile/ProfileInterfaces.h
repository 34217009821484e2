#pragma once
// The settings-profile interfaces. Settings are strings in a tree addressed by "/"-separated specs
// ("a/b/c" names a value, "a/b/" a subtree, "" the root); every profile is held by SmartPtr.
#include "common/lib/framework/profile/ProfileItem.h"
#include "common/lib/framework/util/SmartPtr.h"
#include "common/lib/framework/util/String.h"
#include "common/lib/framework/xml/Sequence.h"

namespace Korvath::Profile {

using Korvath::Util::SmartPtr;
using Korvath::Util::String;

// Value handles over the iterator and sequence implementations of a profile.
using ProfileIterator = Korvath::Util::forward_iter<ProfileItem>;
using ProfileSequence = Korvath::Util::sequence<ProfileItem>;
using ProfileIteratorImpl = Korvath::Util::ForwardIterator<ProfileItem>;

class IProfileReader {
public:
    virtual ~IProfileReader() = default;
    virtual String get(const String& spec) = 0;
    // The direct entries of a subtree, in the profile's order.
    virtual ProfileSequence getSubtree(const String& spec) = 0;
    // Never raises for a missing key.
    virtual bool exists(const String& spec) = 0;
    virtual ProfileIterator begin(const String& spec) = 0;
    virtual ProfileIterator end() = 0;
};

class IProfileWriter : public IProfileReader {
public:
    // create: missing parts of the path may be made.
    virtual void put(const String& spec, const String& value, bool create) = 0;
    virtual void putSubtree(const String& spec) = 0;
    // A subtree that still has entries goes only when recursive is set.
    virtual void erase(const String& spec, bool recursive) = 0;
    virtual void flush(bool force) = 0;
};

class IProfilePolicy {
public:
    virtual ~IProfilePolicy() = default;
    virtual bool IsEditable(const String& spec) = 0;
};

// A layered profile: reads from an ordered list of readers, writes to one writer, and asks policy
// readers whether a key may be edited.
class IProxyProfile : public IProfileWriter, public IProfilePolicy {
public:
    virtual void setWriter(SmartPtr<IProfileWriter> writer) = 0;
    virtual SmartPtr<IProfileWriter> getWriter() = 0;
    virtual int addReader(SmartPtr<IProfileReader> reader) = 0;
    virtual int addPolicyReader(SmartPtr<IProfileReader> reader) = 0;
    virtual SmartPtr<IProfileReader> getReader(unsigned index) = 0;
    virtual void clearReaders() = 0;
    virtual void setFlag(bool flag) = 0;
};

// Collects the items from `first` up to `last` (exclusive) into a sequence of its own.
ProfileSequence collectItems(ProfileIterator first, const ProfileIterator& last);

}  // namespace Korvath::Profile
