#pragma once
// The records a reader broker answers with, as this side keeps them.
#include <cstdint>
#include <string>
#include <vector>

#include "common/lib/framework/util/ByteBuffer.h"

namespace Korvath::Crypto {

struct BrokerExtension {
    std::string oid;
    bool critical = false;
    Korvath::Util::ByteBuffer value;
};

// A certificate as the broker decoded it. Times are FILETIME counts (100 ns since 1601).
struct BrokerCertificate {
    uint32_t encoding = 0;
    Korvath::Util::ByteBuffer encoded;
    uint32_t version = 0;
    Korvath::Util::ByteBuffer serial;
    std::string signatureOid;
    Korvath::Util::ByteBuffer signatureParams;
    Korvath::Util::ByteBuffer issuer;
    uint64_t notBefore = 0;
    uint64_t notAfter = 0;
    Korvath::Util::ByteBuffer subject;
    std::string publicKeyOid;
    Korvath::Util::ByteBuffer publicKeyParams;
    Korvath::Util::ByteBuffer publicKeyBits;
    uint32_t extensionCount = 0;
    // The one extension record the broker sends when the count is not zero.
    std::vector<BrokerExtension> extensions;
};

struct BrokerChainElement {
    uint32_t encoding = 0;
    Korvath::Util::ByteBuffer certificate;
    uint32_t errorStatus = 0;
    uint32_t infoStatus = 0;
};

struct BrokerSimpleChain {
    uint32_t size = 0;
    uint32_t errorStatus = 0;
    uint32_t infoStatus = 0;
    std::vector<BrokerChainElement> elements;
};

struct BrokerChain {
    uint32_t size = 0;
    uint32_t errorStatus = 0;
    uint32_t infoStatus = 0;
    std::vector<BrokerSimpleChain> chains;
};

// Identifiers travel as dotted texts (a word could not carry them).
struct BrokerPolicyQualifier {
    std::string id;
    Korvath::Util::ByteBuffer qualifier;
};

struct BrokerPolicy {
    std::string id;
    std::vector<BrokerPolicyQualifier> qualifiers;
};

struct BrokerKeyProvInfo {
    uint32_t flags = 0;
    uint32_t keySpec = 0;
    uint32_t providerType = 0;
    std::string container;
    std::string provider;
};

}  // namespace Korvath::Crypto
