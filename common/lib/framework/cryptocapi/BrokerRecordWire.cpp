#include "common/lib/framework/cryptocapi/BrokerRecordWire.h"

namespace Korvath::Crypto {

namespace {
bool fileTime(BrokerReader& r, uint64_t& t) {
    uint32_t high = 0, low = 0;   // high word first
    if (!r.u32(high) || !r.u32(low)) return false;
    t = (static_cast<uint64_t>(high) << 32) | low;
    return true;
}
}  // namespace

bool readExtension(BrokerReader& r, BrokerExtension& out) {
    uint32_t critical = 0;
    if (!r.text(out.oid) || !r.u32(critical) || !r.blob(out.value)) return false;
    out.critical = critical != 0;
    return true;
}

bool readCertificate(BrokerReader& r, BrokerCertificate& out) {
    if (!r.u32(out.encoding) || !r.blob(out.encoded) || !r.u32(out.version) || !r.blob(out.serial) ||
        !r.text(out.signatureOid) || !r.blob(out.signatureParams) || !r.blob(out.issuer) ||
        !fileTime(r, out.notBefore) || !fileTime(r, out.notAfter) || !r.blob(out.subject) ||
        !r.text(out.publicKeyOid) || !r.blob(out.publicKeyParams) || !r.blob(out.publicKeyBits) ||
        !r.u32(out.extensionCount))
        return false;
    out.extensions.clear();
    if (out.extensionCount == 0) return true;
    BrokerExtension e;
    if (!readExtension(r, e)) return false;
    out.extensions.push_back(e);
    return true;
}

bool readChain(BrokerReader& r, BrokerChain& out) {
    uint32_t chains = 0;
    if (!r.u32(out.size) || !r.u32(out.errorStatus) || !r.u32(out.infoStatus) || !r.count(chains, 16)) return false;
    out.chains.assign(chains, BrokerSimpleChain());
    for (BrokerSimpleChain& c : out.chains) {
        uint32_t elements = 0;
        if (!r.u32(c.size) || !r.u32(c.errorStatus) || !r.u32(c.infoStatus) || !r.count(elements, 16)) return false;
        c.elements.assign(elements, BrokerChainElement());
        for (BrokerChainElement& e : c.elements)
            if (!r.u32(e.encoding) || !r.blob(e.certificate) || !r.u32(e.errorStatus) || !r.u32(e.infoStatus))
                return false;
    }
    return true;
}

bool readPolicies(BrokerReader& r, std::vector<BrokerPolicy>& out) {
    uint32_t policies = 0;
    if (!r.count(policies, 8)) return false;
    std::vector<BrokerPolicy> read(policies);
    for (BrokerPolicy& p : read) {
        uint32_t qualifiers = 0;
        if (!r.text(p.id) || !r.count(qualifiers, 8)) return false;
        p.qualifiers.assign(qualifiers, BrokerPolicyQualifier());
        for (BrokerPolicyQualifier& q : p.qualifiers)
            if (!r.text(q.id) || !r.blob(q.qualifier)) return false;
    }
    out.swap(read);
    return true;
}

bool readKeyProvInfo(BrokerReader& r, BrokerKeyProvInfo& out) {
    return r.u32(out.flags) && r.u32(out.keySpec) && r.u32(out.providerType) && r.text(out.container) &&
           r.text(out.provider);
}

bool readTextList(BrokerReader& r, std::vector<std::string>& out) {
    uint32_t n = 0;
    if (!r.count(n, 4)) return false;
    std::vector<std::string> read(n);
    for (std::string& s : read)
        if (!r.text(s)) return false;
    out.swap(read);
    return true;
}

}  // namespace Korvath::Crypto
