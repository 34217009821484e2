/*
 * Builds registry key paths from a product subkey, reads and writes settings there, and adds a
 * fixed sentence to the error text of a failure. Plain reads go through readRegistrySetting, which
 * asks the registry directly unless a RegistryReadScope lives on the calling thread; then the
 * first read of a setting is stored and later ones are answered from the store. The store hangs on
 * a thread-local pointer that the outermost scope sets and resets. Ordered reads try the earlier
 * hives directly and hand only the last one to readRegistrySetting, while a write empties the
 * store before it touches the registry.
 */
#include "project/xol/control/settings/RegistrySettings.h"

#include <cstring>
#include <map>
#include <string_view>
#include <tuple>

#include "platform/registry/Registry.h"
#include "platform/registry/RegistryValueRead.h"
#include "project/xol/control/settings/CoreLog.h"
#include "project/xol/control/settings/BridgeStaticTables.h"
#include "project/xol/control/settings/RegistryAccess.h"

namespace Bridge {
namespace {

using namespace platform;

HKEY hiveOf(int hiveIndex) { return hiveIndex == 1 ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

// The subkey is joined with one backslash: "Meridane Halvern\Certificate" gives
// "SOFTWARE\Meridane\Meridane Halvern\Certificate". A null subkey counts as empty, which leaves
// the path ending in the backslash.
std::string keyPathOf(const char* productSubkey) {
    const std::string_view subkey = productSubkey ? productSubkey : "";
    std::string path;
    path.reserve(std::strlen(kSoftwareRoot) + 1 + subkey.size());
    path.append(kSoftwareRoot).append("\\").append(subkey);
    return path;
}

// Registry texts end at their first zero character, so no read assigns this.
constexpr std::string_view kNotAssigned{"\0not assigned", 13};

// The text is appended to what queryRegistryValue put in `error`, so the name of the value or key
// comes first. A null value name is passed on as an empty one.
HRESULT readUncached(int hiveIndex, const char* productSubkey, const char* valueName, std::string& value,
                     std::string& error) {
    const HRESULT hr =
        queryRegistryValue(hiveOf(hiveIndex), keyPathOf(productSubkey), valueName ? valueName : "", value, error);
    if (failed(hr)) error += " Unable to retrieve setting from registry.";
    return hr;
}

}  // namespace

// The outcomes stored for one outermost scope. The type is completed here, before the scope's
// constructor and destructor, because the unique_ptr in the header needs the full type to create
// and delete it.
struct RegistryReadScope::Reads {
    struct Outcome {
        HRESULT hr = S_OK;
        bool assigned = false;  // a success may leave the value as the caller pre-filled it
        std::string value, error;
    };
    // Keyed by hive (true for HKEY_LOCAL_MACHINE), product subkey and value name. Failures are
    // stored as well as successes, so a missing value is not looked up again either.
    std::map<std::tuple<bool, std::string, std::string>, Outcome> outcomes;
};

namespace {
// Null outside any scope. It does not own what it points to: the outermost scope on this thread
// does. Being thread-local, it needs no lock, and a scope on one thread has no effect on reads
// made by another.
thread_local RegistryReadScope::Reads* currentReads = nullptr;
}  // namespace

// An inner scope finds the pointer set and leaves with owned_ empty, which is how the destructor
// recognizes it.
RegistryReadScope::RegistryReadScope() {
    if (currentReads) return;
    owned_ = std::make_unique<Reads>();
    currentReads = owned_.get();
}

// Only the owning scope resets the pointer, and it does so before its member owned_ is destroyed,
// so no read can reach freed outcomes. This relies on scopes ending on the thread that opened
// them, inner ones first, as local variables do.
RegistryReadScope::~RegistryReadScope() {
    if (owned_) currentReads = nullptr;
}

HRESULT readRegistrySetting(int hiveIndex, const char* productSubkey, const char* valueName, std::string& value,
                            std::string& error) {
    RegistryReadScope::Reads* reads = currentReads;
    if (!reads) return readUncached(hiveIndex, productSubkey, valueName, value, error);
    // Built with the same folding that the read itself applies: hive indexes 0 and 2 both mean
    // HKEY_CURRENT_USER and share an entry, as do a null and an empty name.
    auto key = std::make_tuple(hiveIndex == 1, std::string(productSubkey ? productSubkey : ""),
                               std::string(valueName ? valueName : ""));
    auto it = reads->outcomes.find(key);
    if (it == reads->outcomes.end()) {
        RegistryReadScope::Reads::Outcome outcome;
        // The first read runs on a marker instead of the caller's value. Callers may pre-fill
        // different defaults for the same setting, and storing the first caller's default would
        // hand it to the others as if the registry had held it.
        outcome.value.assign(kNotAssigned);
        outcome.hr = readUncached(hiveIndex, productSubkey, valueName, outcome.value, outcome.error);
        // If the marker is still there, the read succeeded without data. Later readers then get
        // the success and keep their own default. An empty text differs from the marker and counts
        // as assigned.
        outcome.assigned = outcome.value != kNotAssigned;
        it = reads->outcomes.emplace(std::move(key), std::move(outcome)).first;
    }
    const RegistryReadScope::Reads::Outcome& outcome = it->second;
    // A failure replaces the error text but leaves the value alone; a success leaves the error
    // text as the caller passed it.
    if (failed(outcome.hr)) {
        error = outcome.error;
    } else if (outcome.assigned) {
        value = outcome.value;
    }
    return outcome.hr;
}

HRESULT readRegistrySettingInOrder(std::span<const int> hiveOrder, const char* productSubkey, const char* valueName,
                                   std::string& value, std::string& error) {
    // Needed before the code below: with no hives, size() - 1 would wrap around and back() would
    // have no element.
    if (hiveOrder.empty()) return S_OK;
    // Only the last hive's failure is reported: the ones before it are tried without a text.
    const std::string keyPath = keyPathOf(productSubkey);
    // For the order {1, 0}, HKEY_LOCAL_MACHINE is tried here and HKEY_CURRENT_USER is left to
    // readRegistrySetting below. Only that last read can be answered from a scope.
    for (int hive : hiveOrder.first(hiveOrder.size() - 1)) {
        const HRESULT hr = tryRegistryText(hiveOf(hive), keyPath, valueName ? valueName : "", value);
        if (succeeded(hr)) {
            error.clear();
            return hr;
        }
    }
    const HRESULT hr = readRegistrySetting(hiveOrder.back(), productSubkey, valueName, value, error);
    // A success answered from a scope does not touch `error`, so text left from an earlier call
    // has to be removed here.
    if (succeeded(hr)) error.clear();
    return hr;
}

HRESULT readRegistrySettingInOrder(std::initializer_list<int> hiveOrder, const char* productSubkey,
                                   const char* valueName, std::string& value, std::string& error) {
    // The span refers to the list's own array, which lives until the caller's full expression
    // ends. The called overload does not keep the span.
    return readRegistrySettingInOrder(std::span<const int>(hiveOrder.begin(), hiveOrder.size()), productSubkey,
                                      valueName, value, error);
}

// All outcomes of this thread's scope are dropped, not just the written setting's, and this
// happens even if the write then fails. The scope stays active and fills up again with the next
// reads.
HRESULT writePemFilesSetting(const char* valueName, const char* value, std::string& error) {
    // A scope's reads answer for the registry as it was read: a write makes them read again.
    if (RegistryReadScope::Reads* reads = currentReads) reads->outcomes.clear();
    const HRESULT hr =
        setRegistryValue(HKEY_CURRENT_USER, keyPathOf(kPemFilesSigningSubkey), valueName ? valueName : "", value, error);
    if (failed(hr)) error += " Unable to store setting in registry.";
    return hr;
}

HRESULT enumerateTrustedServerKeys(int hiveIndex, std::vector<std::string>& names, std::string& error) {
    const HRESULT hr = enumerateSubkeys(hiveOf(hiveIndex), keyPathOf(kTrustedServersSubkey), names, error);
    if (failed(hr)) error += " Unable to enumerate registry key.";
    return hr;
}

// Changes the string in place and returns the same reference. The match is case-sensitive and
// needs the comma and space, so a leading "ST=" stays. "CN=a, ST=b, ST=c" is changed at position
// 4, then at position 9, and ends as "CN=a, S=b, S=c".
std::string& normalizeIssuerName(std::string& issuer) {
    size_t pos = issuer.find(", ST=");
    while (pos != std::string::npos) {
        issuer.replace(pos, 5, ", S=");
        pos = issuer.find(", ST=", pos + 1);
    }
    return issuer;
}

void logRegistryFailure(HRESULT hr, const std::string& error) {
    if (isSilentRegistryError(hr)) return;
    // The line break is added here because the error texts are built without one.
    Korvath::SigCtrl::coreLogLine(1, (error + "\n").c_str());
}

}  // namespace Bridge
