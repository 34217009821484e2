/*
 * Builds one layered profile by trying set lists in a fixed order and stopping at the first that
 * yields something; if none does, older settings are imported into memory instead. parseSetList
 * turns each list entry into a reader, a policy reader or the writer, and calls itself for
 * included lists. Readers are searched in the order they were added, so the order of entries
 * decides which set wins for a key. profile_ is made in the constructor and only added to, so a
 * loader serves one load.
 */
#include "common/lib/framework/profile/PrefSetLoader.h"

#include "common/lib/framework/profile/CryptoSettings.h"
#include "common/lib/framework/profile/LegacyImport.h"
#include "common/lib/framework/profile/MemoryProfile.h"
#include "common/lib/framework/profile/ProfileExceptions.h"
#include "common/lib/framework/profile/ProfileManager.h"
#include "common/lib/framework/profile/ProfileManagerExceptions.h"
#include "common/lib/framework/profile/ProxyProfile.h"
#include "common/lib/framework/profile/RegistryProfile.h"
#include "common/lib/framework/profile/TextCase.h"
#include "common/lib/framework/profile/XmlProfile.h"

namespace Korvath::ProfileManager {

using namespace Korvath::Profile;
using Korvath::Crypto::getSetting;

namespace {

// Compared with ">" before the count is raised: includes at depths 0 to 3 are followed, one met at
// depth 4 is refused.
constexpr int32_t kMaxIncludeDepth = 3;

SmartPtr<IProfileWriter> openList(ListKind kind, const String& location) {
    return kind == ListKind::registry ? RegistryProfile::create(location) : Korvath::XML::XmlFile_create(location);
}

bool isType(const String& type, const char16_t* name) { return equalsIgnoreCase(type, String(name)); }

// A legacy root that does not exist contributes nothing, like an empty one.
void addLegacyRoot(const SmartPtr<IProxyProfile>& reader, const String& root) {
    // Only BadSpecException is taken as absence; other errors go on to the caller.
    try {
        reader->addReader(RegistryProfile::create(root));
    } catch (const BadSpecException&) {
    }
}

}  // namespace

PrefSetLoader::PrefSetLoader(const String& product) : profile_(ProxyProfile::create(false)), product_(product) {}

ListKind PrefSetLoader::kindOf(const String& path) {
    // The length test keeps the substring within the path; an empty path therefore counts as XML.
    return path.length() >= 2 && equalsIgnoreCase(path.substring(0, 2), String(u"HK")) ? ListKind::registry
                                                                                         : ListKind::xml;
}

SmartPtr<IProxyProfile> PrefSetLoader::load() {
    includeDepth_ = 0;
    const struct {
        ListKind kind;
        String location;
    } roots[] = {
        {ListKind::registry, String(u"HKLM/Software/Policies/Meridane/PrefSets")},
        {ListKind::registry, String(u"HKCU/Software/Policies/Meridane/PrefSets")},
        {ListKind::registry, String(u"HKLM/Software/Meridane/PrefSets")},
        {ListKind::xml, xmlSetListPath()},
    };
    bool found = false;
    // Lists are not merged: once one loads a set, the roots after it are not opened.
    for (const auto& root : roots)
        if ((found = parseSetList(root.kind, root.location))) break;
    if (!found) {
        try {
            // Empty arguments select the default roots. A profile error here leaves the profile
            // without imported settings instead of failing the load.
            importLegacy(String(), String());
        } catch (const ProfileException&) {
        }
    }
    // Puts need a writer, so a memory profile stands in when no set supplied one. It is also a
    // reader, so that new values can be read back, but the last one: a key held by an earlier
    // reader is still answered there.
    if (profile_->getWriter().is_null()) {
        SmartPtr<IProfileWriter> memory = MemoryProfile::create();
        profile_->addReader(memory);
        profile_->setWriter(memory);
    }
    return profile_;
}

bool PrefSetLoader::parseSetList(ListKind kind, const String& location) {
    SmartPtr<IProfileReader> list;
    try {
        list = openList(kind, location);
    } catch (const ProfileException&) {
        return false;
    }
    String group(u"PrefSet");
    int32_t number = 1;
    int32_t loaded = 0;
    // Entries are numbered from 1 without gaps, and the first number without a Type ends its
    // group. With PrefSet1, PrefSet2 and PrefSet4, the fourth is not read.
    for (;; ++number) {
        const String entry = String::formatted(u"%s%d/", group.c_str(), number);
        String type;
        try {
            type = list->get(String::formatted(u"%s%d/Type", group.c_str(), number));
        } catch (const ProfileException&) {
            // PolicySet entries are looked at only after at least one PrefSet has loaded.
            if (loaded == 0) return false;
            if (group == String(u"PolicySet")) return true;
            group = String(u"PolicySet");
            // The loop's increment makes this 1 for the first PolicySet.
            number = 0;
            continue;
        }
        const bool policy = group == String(u"PolicySet");
        String name, path, product;
        bool writer = false, required = false;
        getSetting(list, String::formatted(u"%s%d/Name", group.c_str(), number), name, true,
                   String::formatted(u"PrefSet%d", number));
        getSetting(list, String::formatted(u"%s%d/Path", group.c_str(), number), path, true, String());
        // Writer is not read for policy sets, so addProfile never gets policy and writer together.
        if (!policy) getSetting(list, String::formatted(u"%s%d/Writer", group.c_str(), number), writer, false);
        getSetting(list, String::formatted(u"%s%d/Required", group.c_str(), number), required, false);
        getSetting(list, String::formatted(u"%s%d/Product", group.c_str(), number), product, true, String());
        // An entry without a product applies to all products. One for another product is passed
        // over and does not count as loaded.
        if (!product.is_empty() && !equalsIgnoreCase(product, product_)) continue;
        if (name.is_empty()) name = String::formatted(u"PrefSet%d", number);

        try {
            if (isType(type, u"INCLUDE")) {
                // Raises a user error, which the ProfileException handler below does not catch: it
                // ends the load even if the set is optional. The same holds for an empty path or
                // an unknown type.
                if (includeDepth_ > kMaxIncludeDepth) throw RecursionTooDeepException(name);
                ++includeDepth_;
                // The depth is shared by nested calls, so it is lowered by a destructor, which
                // also runs when the included list raises.
                struct Depth {
                    int32_t& d;
                    ~Depth() { --d; }
                } restore{includeDepth_};
                parseSetList(kindOf(path), path);
                ++loaded;
            } else if (isType(type, u"REGISTRY") || isType(type, u"XML")) {
                const ListKind setKind = isType(type, u"XML") ? ListKind::xml : ListKind::registry;
                // The first loaded set marked Writer becomes the writer; later ones marked so are
                // added as plain readers. False comes back only for an empty path.
                if (!addProfile(setKind, path, policy, writer && profile_->getWriter().is_null(), required))
                    throw NoProfilePathException(name);
                ++loaded;
            } else if (isType(type, u"LEGACY")) {
                String machineRoot;
                getSetting(list, entry + String(u"Path2"), machineRoot, true, String());
                importLegacy(path, machineRoot);
                ++loaded;
            } else if (isType(type, u"SERVER")) {
                ++loaded;
            } else {
                throw BadProfileTypeException(name);
            }
        } catch (const ProfileException&) {
            // An optional set that fails is skipped and not counted, because loaded is raised only
            // after success.
            if (required) throw RequiredProfileMissingException(name);
        }
    }
}

bool PrefSetLoader::addProfile(ListKind kind, const String& path, bool policy, bool writer, bool required) {
    if (path.is_empty()) return false;
    if (!writer) {
        SmartPtr<IProfileReader> reader = openList(kind, path);
        if (policy) profile_->addPolicyReader(reader);
        else profile_->addReader(reader);
        return true;
    }
    // A required writable set must exist already; only an optional one may be created.
    const bool allowCreate = !required;
    SmartPtr<IProfileWriter> set = kind == ListKind::registry ? RegistryProfile::createWritable(path, allowCreate)
                                                              : Korvath::XML::XmlFile_createWritable(path, allowCreate);
    // The same object serves as writer and reader, so values put through the profile can be read
    // back from it.
    profile_->setWriter(set);
    profile_->addReader(set);
    return true;
}

void PrefSetLoader::importLegacy(const String& userRoot, const String& machineRoot) {
    const String user = userRoot.is_empty() ? String(u"HKCU/Software/VB and VBA Program Settings/Quillet MS Office/") : userRoot;
    const String machine = machineRoot.is_empty() ? String(u"HKLM/Software/Meridane/Quillet/") : machineRoot;
    SmartPtr<IProxyProfile> legacy = ProxyProfile::create(false);
    // The user root goes first, so its values hide those of the machine root for the same key.
    addLegacyRoot(legacy, user);
    addLegacyRoot(legacy, machine);
    SmartPtr<IProfileWriter> target = MemoryProfile::create();
    importLegacySettings(legacy, target);
    // Reached only when the import has finished, so an error adds no half-filled reader. The
    // values are a copy in memory, added for reading only.
    profile_->addReader(target);
}

}  // namespace Korvath::ProfileManager
