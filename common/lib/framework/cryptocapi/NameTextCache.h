#pragma once
// A certificate name's X.500 text depends on the name's bytes alone: the texts of the last few names asked
// for are kept, so that a store listed at every ceremony does not turn the same subjects into text again.
#include "common/lib/framework/cryptocapi/CAPIModule.h"

namespace Korvath::Crypto {

// certNameToText(name), from the kept texts when the name was asked for lately.
String cachedNameText(const pc::CERT_NAME_BLOB& name);
// Forgets every kept text (tests).
void clearNameTextCacheForTesting();

}  // namespace Korvath::Crypto
