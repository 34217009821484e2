/*
 * Tells whether PEM-files signing is switched on, reading the setting afresh on each call. A
 * failed read, a missing setting included, counts as off.
 */
#include "project/xol/control/settings/BridgeStaticTables.h"
#include "project/xol/control/settings/CeremonyUtilities.h"
#include "project/xol/control/settings/RegistrySettings.h"

namespace Korvath::SigCtrl {

bool is_pem_files_signing_enabled() {
    std::string value, error;
    const platform::HRESULT hr =
        Bridge::readRegistrySettingInOrder(Bridge::currentUserFirst, Bridge::kPemFilesSigningSubkey, "Enabled", value,
                                           error);
    if (platform::failed(hr)) {
        Bridge::logRegistryFailure(hr, error);
        return false;
    }
    // Compared as text: "01" or "true" leaves signing off.
    return value == "1";
}

}  // namespace Korvath::SigCtrl
