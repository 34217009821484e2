/*
 * Turns the bytes of a broker reply into record structures, field by field in the order in which
 * they stand. Each function moves the shared BrokerReader forward and stops at the first field
 * that fails, which leaves the reader somewhere inside the record. Lists come as a count and then
 * their items. The functions for policies and text lists fill a local list and swap it in at the
 * end, while the others write straight into out and can leave it partly filled.
 */
#include "common/lib/framework/cryptocapi/BrokerRecordWire.h"

namespace Korvath::Crypto {

namespace {
bool fileTime(BrokerReader& r, uint64_t& t) {
    uint32_t high = 0, low = 0;   // high word first
    if (!r.u32(high) || !r.u32(low)) return false;
    // The cast comes first because a 32-bit value cannot be shifted by 32; high 1 and low 2 give
    // 0x100000002.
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
    // Only the first extension is read here. extensionCount keeps the stated number, and the
    // reader is left right after that first one.
    BrokerExtension e;
    if (!readExtension(r, e)) return false;
    out.extensions.push_back(e);
    return true;
}

bool readChain(BrokerReader& r, BrokerChain& out) {
    uint32_t chains = 0;
    // 16 is the least a chain can take: its size, two status words and the element count, 4 bytes
    // each.
    if (!r.u32(out.size) || !r.u32(out.errorStatus) || !r.u32(out.infoStatus) || !r.count(chains, 16)) return false;
    // Items are made as they are read: a count only bounds the loop, it never sizes memory.
    out.chains.clear();
    for (uint32_t i = 0; i < chains; ++i) {
        BrokerSimpleChain c;
        uint32_t elements = 0;
        if (!r.u32(c.size) || !r.u32(c.errorStatus) || !r.u32(c.infoStatus) || !r.count(elements, 16)) return false;
        for (uint32_t j = 0; j < elements; ++j) {
            BrokerChainElement e;
            // An element also takes at least 16 bytes: three integers and the length of its blob.
            if (!r.u32(e.encoding) || !r.blob(e.certificate) || !r.u32(e.errorStatus) || !r.u32(e.infoStatus))
                return false;
            c.elements.push_back(std::move(e));
        }
        out.chains.push_back(std::move(c));
    }
    return true;
}

bool readPolicies(BrokerReader& r, std::vector<BrokerPolicy>& out) {
    uint32_t policies = 0;
    if (!r.count(policies, 8)) return false;
    std::vector<BrokerPolicy> read;
    for (uint32_t i = 0; i < policies; ++i) {
        BrokerPolicy p;
        uint32_t qualifiers = 0;
        // A policy takes at least 8 bytes, the length of its id and the qualifier count.
        if (!r.text(p.id) || !r.count(qualifiers, 8)) return false;
        for (uint32_t j = 0; j < qualifiers; ++j) {
            BrokerPolicyQualifier q;
            if (!r.text(q.id) || !r.blob(q.qualifier)) return false;
            p.qualifiers.push_back(std::move(q));
        }
        read.push_back(std::move(p));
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
    std::vector<std::string> read;
    for (uint32_t i = 0; i < n; ++i) {
        std::string s;
        if (!r.text(s)) return false;
        read.push_back(std::move(s));
    }
    out.swap(read);
    return true;
}

}  // namespace Korvath::Crypto
