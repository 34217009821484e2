#pragma once
// The interface to the reader broker, a helper process that does CryptoAPI work on the caller's
// behalf, and the process-wide holder through which callers reach one. Nothing in the product
// installs a communicator, so every caller takes its local path.
#include <cstdint>

#include "common/lib/framework/crypto/CertObjects.h"
#include "common/lib/framework/util/ByteBuffer.h"
#include "common/lib/framework/util/DateTime.h"
#include "common/lib/framework/util/SmartPtr.h"
#include "common/lib/framework/util/String.h"

namespace Korvath::Crypto {

using Korvath::Util::ByteBuffer;
using Korvath::Util::DateTime;
using Korvath::Util::SmartPtr;
using Korvath::Util::String;

enum BrokerRequestCode : uint32_t {
    kBrokerCryptInitProv = 1,
    kBrokerIsAlgSupported = 2,
    kBrokerCryptInitHash = 9,
    kBrokerCryptHashData = 10,
    kBrokerCryptGetHashParam = 11,
    kBrokerCryptReleaseProv = 35,
    kBrokerValidateCert = 43,
};

// Each operation returns the broker's result (true on success); a broker-side failure is not an
// exception, its code is GetLastBrokerError(). A lost or misbehaving broker raises
// CAPIInternalFunctionFailedException.
class IBrokerCommunicator {
public:
    virtual ~IBrokerCommunicator() = default;
    virtual bool CryptInitProv(const String& container, const String& provider, uint32_t type, uint32_t flags,
                               bool create, bool deleteOnRelease, uint32_t* handle) = 0;
    virtual bool CryptReleaseProv(uint32_t handle) = 0;
    virtual bool IsAlgSupported(uint32_t handle, uint32_t alg) = 0;
    virtual bool CryptInitHash(uint32_t handle, uint32_t alg) = 0;
    virtual bool CryptHashData(const ByteBuffer& data, uint32_t flags) = 0;
    // At most *length bytes are copied into `buffer`; *length becomes the count copied.
    virtual bool CryptGetHashParam(uint32_t param, uint8_t* buffer, uint32_t* length, uint32_t flags) = 0;
    // All unknown when the broker answers false.
    virtual CertValidationStatus ValidateCert(uint32_t validationId, const ByteBuffer& certificate,
                                              const DateTime& time) = 0;
    virtual uint32_t GetLastBrokerError() = 0;
};

// A copy of the process-wide holder; empty unless a test installed one.
SmartPtr<IBrokerCommunicator> getBrokerCommunicator();
// TEST-ONLY: no product path installs a communicator. Empty removes it.
void setBrokerCommunicatorForTesting(SmartPtr<IBrokerCommunicator> communicator);

}  // namespace Korvath::Crypto
