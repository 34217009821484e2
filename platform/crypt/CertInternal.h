#pragma once
// Inside of certificate contexts and stores, shared by the layer's sources.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/crypt/Ossl.h"
#include "platform/crypt/Types.h"

namespace platform::crypt {

// A parsed certificate; immutable and shared by every context and store element of it.
struct CertData {
    ossl::X509Ptr x509;
    Bytes der;
    CERT_INFO info;
    Bytes sha1;
};

struct PropertyBag {
    std::mutex mutex;
    std::map<DWORD, Bytes> values;
};

struct StoreElement {
    std::shared_ptr<const CertData> cert;
    std::shared_ptr<PropertyBag> props;
};

struct CertObject : CERT_CONTEXT {
    std::atomic<int> refs{1};
    std::shared_ptr<StoreElement> element;
};

namespace detail {
std::shared_ptr<const CertData> parseCertificate(const BYTE* der, size_t size);
// A new context (one reference) on an element; takes a reference on the store when given.
PCCERT_CONTEXT makeContext(std::shared_ptr<StoreElement> element, HCERTSTORE store);
CertObject* object(PCCERT_CONTEXT cert);
const CertData& data(PCCERT_CONTEXT cert);
// Store hooks used by contexts (defined with the stores).
void storeAddRef(HCERTSTORE store);
void storeRelease(HCERTSTORE store);
void storePropertiesChanged(HCERTSTORE store, const StoreElement& element);
// Little-endian content octets of a DER INTEGER, as CryptoAPI keeps serials.
Bytes integerLittleEndian(const ASN1_INTEGER* value);
int64_t asn1TimeToTicks(const ASN1_TIME* t);
Bytes sha1Of(const Bytes& data);
// The OID and DER parameters of an algorithm identifier (empty for a null one).
CRYPT_ALGORITHM_IDENTIFIER algorithmOf(const X509_ALGOR* alg);
}  // namespace detail

}  // namespace platform::crypt

namespace platform::crypt {

struct StoreObject {
    std::atomic<int> refs{1};
    std::mutex mutex;
    std::vector<std::shared_ptr<StoreElement>> elements;
    std::string folder;       // system stores: where they persist
    bool readOnly = false;
    std::vector<Bytes> crls;  // encoded CRLs (message stores)
};

}  // namespace platform::crypt
