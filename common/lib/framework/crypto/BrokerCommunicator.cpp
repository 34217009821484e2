/*
 * Keeps one process-wide pointer in a function-local static, built empty on first use; the getter
 * returns a copy, the setter replaces it.
 */
#include "common/lib/framework/crypto/BrokerCommunicator.h"

namespace Korvath::Crypto {

namespace {
SmartPtr<IBrokerCommunicator>& holder() {
    static SmartPtr<IBrokerCommunicator> h;
    return h;
}
}  // namespace

SmartPtr<IBrokerCommunicator> getBrokerCommunicator() { return holder(); }
void setBrokerCommunicatorForTesting(SmartPtr<IBrokerCommunicator> communicator) { holder() = communicator; }

}  // namespace Korvath::Crypto
