#pragma once
// Reading the broker's reply records; each refuses a record that does not fit what was received.
#include <string>
#include <vector>

#include "common/lib/framework/crypto/BrokerRecords.h"
#include "common/lib/framework/cryptocapi/BrokerWire.h"

namespace Korvath::Crypto {

bool readExtension(BrokerReader& r, BrokerExtension& out);
bool readCertificate(BrokerReader& r, BrokerCertificate& out);
bool readChain(BrokerReader& r, BrokerChain& out);
bool readPolicies(BrokerReader& r, std::vector<BrokerPolicy>& out);
bool readKeyProvInfo(BrokerReader& r, BrokerKeyProvInfo& out);
bool readTextList(BrokerReader& r, std::vector<std::string>& out);

}  // namespace Korvath::Crypto
