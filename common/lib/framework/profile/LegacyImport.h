#pragma once
// Fills a profile from the older desktop product's settings: the fixed rules of the converter list, then
// copy rules for the values of five legacy subtrees, which are made for this import only.
#include "common/lib/framework/profile/Converter.h"

namespace Korvath::Profile {

// Always true. A rule whose legacy input is missing or unusable is skipped; errors of the target pass.
bool importLegacySettings(SmartPtr<IProfileReader> legacy, SmartPtr<IProfileWriter> target);

// "Signing/TimeSources/Source" followed by decimal digits, with at most one trailing "/" or "\".
bool isTimeSourceKey(const String& spec);

}  // namespace Korvath::Profile
