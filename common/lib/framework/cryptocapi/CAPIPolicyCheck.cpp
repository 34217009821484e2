/*
 * Decides whether a built certificate chain is acceptable under the policy settings, growing a
 * tree of valid policies one certificate at a time. processCertificatePolicies turns a simple
 * chain into records ordered from the root side to the end certificate, and processChain walks
 * them with the tree and the counters as local state. Level i of the tree is built from
 * certificate i and hangs on level i-1, so the record order matters. Issuer names that differ as
 * text get a second chance in namesMatch. The first simple chain that passes settles the answer.
 */
#include "common/lib/framework/cryptocapi/CAPIPolicyCheck.h"

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "common/lib/framework/cryptocapi/TrustPoints.h"
#include "platform/crypt/Decode.h"
#include "platform/crypt/NameText.h"

namespace Korvath::Crypto {

namespace pc = platform::crypt;

namespace {

constexpr const char* kAnyPolicy = "2.5.29.32.0";
constexpr const char* kInputs = "PathProcessingInputs";

struct Qualifier {
    std::string id;
    pc::Bytes bytes;
};

// One certificate reduced to what processChain needs; -1 in a limit means that none is set, so 0
// stays a real limit.
struct PolicyCertRecord {
    std::u16string subject, issuer;
    bool selfIssued = false;
    std::vector<pc::CERT_POLICY_INFO> policies;
    int32_t requireExplicitPolicy = -1, inhibitPolicyMapping = -1, inhibitAnyPolicy = -1, pathLen = -1;
};

// A parent owns its children through the map, keyed by policy, so it has at most one child for
// each policy. The parent field is a plain back pointer, null at the root.
struct PolicyNode {
    std::string policy;
    std::vector<pc::CERT_POLICY_QUALIFIER_INFO> qualifiers;
    std::vector<std::string> expected;
    int32_t depth = 0;
    PolicyNode* parent = nullptr;
    std::map<std::string, std::unique_ptr<PolicyNode>> children;
};

// The caller must first check that the parent has no child for this policy: on a duplicate key
// emplace inserts nothing, the new node is freed and the returned pointer dangles.
PolicyNode* addChild(PolicyNode* parent, const std::string& policy,
                     const std::vector<pc::CERT_POLICY_QUALIFIER_INFO>& qualifiers) {
    auto node = std::make_unique<PolicyNode>();
    node->policy = policy;
    node->qualifiers = qualifiers;
    node->expected = {policy};
    node->depth = parent->depth + 1;
    node->parent = parent;
    PolicyNode* raw = node.get();
    parent->children.emplace(policy, std::move(node));
    return raw;
}

void nodesAtDepth(PolicyNode* node, int32_t depth, std::vector<PolicyNode*>& out) {
    if (node->depth == depth) {
        out.push_back(node);
        return;
    }
    for (auto& c : node->children) nodesAtDepth(c.second.get(), depth, out);
}

// Removes the node (and its subtree), then each ancestor left without children; true when the root went.
bool removeNode(std::unique_ptr<PolicyNode>& root, PolicyNode* node) {
    while (node) {
        // Read before the erase below, which destroys node and its parent field.
        PolicyNode* parent = node->parent;
        if (!parent) {
            root.reset();
            return true;
        }
        parent->children.erase(node->policy);
        if (!parent->children.empty()) return false;
        node = parent;
    }
    return false;
}

void pruneChildless(std::unique_ptr<PolicyNode>& root, int32_t depth) {
    if (!root) return;
    std::vector<PolicyNode*> nodes;
    nodesAtDepth(root.get(), depth, nodes);
    // The remaining pointers survive a removal: an ancestor goes only once it has no children, so
    // it cannot take another node of this level with it.
    for (PolicyNode* n : nodes)
        if (n->children.empty() && removeNode(root, n)) return;
}

bool hasPolicy(const PolicyCertRecord& r, const std::string& oid, const pc::CERT_POLICY_INFO** found = nullptr) {
    for (const auto& p : r.policies)
        if (p.policyIdentifier == oid) {
            if (found) *found = &p;
            return true;
        }
    return false;
}

const pc::CERT_EXTENSION* extension(pc::PCCERT_CONTEXT cert, const char* oid) {
    for (const auto& e : cert->info->extensions)
        if (e.oid == oid) return &e;
    return nullptr;
}

PolicyCertRecord recordOf(const pc::CERT_CHAIN_ELEMENT& element) {
    PolicyCertRecord r;
    pc::PCCERT_CONTEXT cert = element.pCertContext;
    // Both names use one text format because processChain compares them as strings, and splitName
    // relies on its ", " separators and doubled quotes.
    r.subject = pc::nameToString(cert->info->subject, pc::CERT_X500_NAME_STR);
    r.issuer = pc::nameToString(cert->info->issuer, pc::CERT_X500_NAME_STR);
    r.selfIssued = element.TrustStatus.dwInfoStatus & pc::CERT_TRUST_IS_SELF_SIGNED;
    for (const char* oid : {"2.5.29.32", "2.5.29.3"}) {
        if (const pc::CERT_EXTENSION* e = extension(cert, oid)) {
            pc::CERT_POLICIES_INFO info;
            if (pc::CryptDecodeCertPolicies(pc::X509_ASN_ENCODING, e->value.data(), static_cast<platform::DWORD>(e->value.size()), &info))
                r.policies.insert(r.policies.end(), info.policies.begin(), info.policies.end());
        }
    }
    if (const pc::CERT_EXTENSION* e = extension(cert, "2.5.29.36")) {
        pc::CERT_POLICY_CONSTRAINTS_INFO info;
        if (pc::CryptDecodePolicyConstraints(pc::X509_ASN_ENCODING, e->value.data(), static_cast<platform::DWORD>(e->value.size()), &info)) {
            if (info.fRequireExplicitPolicy) r.requireExplicitPolicy = static_cast<int32_t>(info.requireExplicitPolicySkipCerts);
            if (info.fInhibitPolicyMapping) r.inhibitPolicyMapping = static_cast<int32_t>(info.inhibitPolicyMappingSkipCerts);
        }
    }
    if (const pc::CERT_EXTENSION* e = extension(cert, "2.5.29.54")) {
        int value = 0;
        if (pc::CryptDecodeInhibitAnyPolicy(pc::X509_ASN_ENCODING, e->value.data(), static_cast<platform::DWORD>(e->value.size()), &value))
            r.inhibitAnyPolicy = value;
    }
    if (const pc::CERT_EXTENSION* e = extension(cert, "2.5.29.19")) {
        pc::CERT_BASIC_CONSTRAINTS2_INFO info;
        if (pc::CryptDecodeBasicConstraints2(pc::X509_ASN_ENCODING, e->value.data(), static_cast<platform::DWORD>(e->value.size()), &info) &&
            info.fCA && info.fPathLenConstraint)
            r.pathLen = static_cast<int32_t>(info.pathLenConstraint);
    } else if (const pc::CERT_EXTENSION* old = extension(cert, "2.5.29.10")) {
        pc::CERT_BASIC_CONSTRAINTS_INFO info;
        if (pc::CryptDecodeBasicConstraints(pc::X509_ASN_ENCODING, old->value.data(), static_cast<platform::DWORD>(old->value.size()), &info) &&
            info.fPathLenConstraint)
            r.pathLen = static_cast<int32_t>(info.pathLenConstraint);
    }
    return r;
}

bool contains(const std::vector<std::string>& set, const std::string& v) {
    return std::find(set.begin(), set.end(), v) != set.end();
}

// One simple chain: records from the certificate under the root (1) to the end certificate (n).
bool processChain(const std::vector<PolicyCertRecord>& certs, bool initialExplicit,
                  const std::vector<std::string>& initialSet, bool& namesExact) {
    const int32_t n = static_cast<int32_t>(certs.size());
    namesExact = true;
    if (n == 0) return true;
    auto root = std::make_unique<PolicyNode>();
    root->policy = kAnyPolicy;
    root->expected = {kAnyPolicy};
    // n + 1 is too high to reach 0 by counting down alone. With n = 3 it starts at 4, two
    // intermediates bring it to 2 and the step after the loop to 1, so a chain without a policy
    // tree can still pass.
    int32_t explicitPolicy = initialExplicit ? 0 : n + 1;
    int32_t policyMapping = n + 1;
    int32_t inhibitAny = n + 1;
    int32_t maxPathLength = n;
    std::u16string workingIssuer = certs[0].issuer;
    bool exact = true;
    for (int32_t i = 1; i <= n; ++i) {
        const PolicyCertRecord& c = certs[static_cast<size_t>(i - 1)];
        if (c.issuer != workingIssuer) {
            if (!namesMatch(c.issuer, workingIssuer)) return false;
            exact = false;
        }
        if (root && !c.policies.empty()) {
            for (const auto& p : c.policies) {
                if (p.policyIdentifier == kAnyPolicy) continue;
                std::vector<PolicyNode*> level;
                nodesAtDepth(root.get(), i - 1, level);
                // A node with the same policy is preferred, then an anyPolicy node; with neither,
                // the policy is dropped. If level 1 holds just 1.2.3 and certificate 2 lists 1.2.3
                // and 1.2.4, the first gets a child and the second vanishes.
                PolicyNode* target = nullptr;
                for (PolicyNode* node : level)
                    if (node->policy == p.policyIdentifier) { target = node; break; }
                if (!target)
                    for (PolicyNode* node : level)
                        if (node->policy == kAnyPolicy) { target = node; break; }
                if (target && !target->children.count(p.policyIdentifier))
                    addChild(target, p.policyIdentifier, p.qualifiers);
            }
            const pc::CERT_POLICY_INFO* any = nullptr;
            // anyPolicy carries each node of the level above forward under its own policy, unless
            // a named policy already made that child. Once inhibitAny is 0, this works just for
            // self-issued intermediates.
            if (hasPolicy(c, kAnyPolicy, &any) && (inhibitAny > 0 || (i < n && c.selfIssued))) {
                std::vector<PolicyNode*> level;
                nodesAtDepth(root.get(), i - 1, level);
                for (PolicyNode* node : level)
                    for (const std::string& e : node->expected)
                        if (!node->children.count(e)) addChild(node, e, any->qualifiers);
            }
            // Branches that certificate i did not continue are cut, from the deepest level up. If
            // level 1 holds just 1.2.3 and certificate 2 lists only 1.2.4, node 1.2.3 goes, then
            // the childless root, and no tree is left.
            for (int32_t d = i - 1; d >= 0 && root; --d) pruneChildless(root, d);
        }
        // A lost tree is not rebuilt, so one certificate without policies loses it for the rest of
        // the chain; that matters only once explicitPolicy is down to 0.
        if (c.policies.empty()) root.reset();
        if (explicitPolicy <= 0 && !root) return false;
        if (i < n) {
            workingIssuer = c.subject;
            if (!c.selfIssued) {
                if (explicitPolicy > 0) --explicitPolicy;
                if (policyMapping > 0) --policyMapping;
                if (inhibitAny > 0) --inhibitAny;
            }
            // A certificate can tighten a limit but not loosen it: the smaller value stays.
            if (c.requireExplicitPolicy >= 0 && c.requireExplicitPolicy < explicitPolicy) explicitPolicy = c.requireExplicitPolicy;
            if (c.inhibitPolicyMapping >= 0 && c.inhibitPolicyMapping < policyMapping) policyMapping = c.inhibitPolicyMapping;
            if (c.inhibitAnyPolicy >= 0 && c.inhibitAnyPolicy < inhibitAny) inhibitAny = c.inhibitAnyPolicy;
            if (!c.selfIssued) {
                // The end certificate is not counted. With n = 3 and pathLen 0 in certificate 1,
                // the limit drops to 2 and then to 0, so a second intermediate that is not
                // self-issued fails here.
                if (maxPathLength <= 0) return false;
                --maxPathLength;
            }
            if (c.pathLen >= 0 && c.pathLen < maxPathLength) maxPathLength = c.pathLen;
        }
    }
    namesExact = exact;
    if (explicitPolicy > 0) --explicitPolicy;
    if (certs.back().requireExplicitPolicy == 0) explicitPolicy = 0;
    if (explicitPolicy > 0) return true;
    if (!root) return false;
    if (contains(initialSet, kAnyPolicy)) return true;
    // Intersection with the user-initial-policy-set.
    std::vector<PolicyNode*> all;
    for (int32_t d = 1; d <= n; ++d) nodesAtDepth(root.get(), d, all);
    // Collected first, erased afterwards, so the traversal is finished before nodes die. The
    // stored parents outlive every erase: they are anyPolicy nodes, which grow only under other
    // anyPolicy nodes and so never sit inside a doomed subtree.
    std::vector<std::pair<PolicyNode*, std::string>> doomed;
    for (PolicyNode* node : all)
        if (node->parent && node->parent->policy == kAnyPolicy && node->policy != kAnyPolicy &&
            !contains(initialSet, node->policy))
            doomed.emplace_back(node->parent, node->policy);
    for (auto& d : doomed) d.first->children.erase(d.second);
    std::vector<PolicyNode*> leaves;
    nodesAtDepth(root.get(), n, leaves);
    for (PolicyNode* leaf : leaves) {
        // An anyPolicy leaf stands for whatever the initial set still lacks. With the set {1.2.3,
        // 1.2.4} and leaves 1.2.3 and anyPolicy, a 1.2.4 leaf is added and the anyPolicy leaf is
        // erased. That frees leaf, so the loop must end there; there is no second such leaf.
        if (leaf->policy != kAnyPolicy) continue;
        PolicyNode* parent = leaf->parent;
        std::vector<PolicyNode*> remaining;
        nodesAtDepth(root.get(), n, remaining);
        const auto qualifiers = leaf->qualifiers;
        for (const std::string& p : initialSet) {
            bool carried = false;
            for (PolicyNode* r : remaining) carried = carried || r->policy == p;
            if (!carried && parent && !parent->children.count(p)) addChild(parent, p, qualifiers);
        }
        if (parent) parent->children.erase(kAnyPolicy);
        break;
    }
    // Starts at n - 1 because nodes at depth n have no children by nature and would all be pruned.
    for (int32_t d = n - 1; d >= 0 && root; --d) pruneChildless(root, d);
    return root != nullptr;
}

// Components of a distinguished name as text: type, value, type, value, ...
bool splitName(const std::u16string& text, std::vector<std::u16string>& out) {
    size_t pos = 0;
    const size_t n = text.size();
    while (pos < n) {
        const size_t eq = text.find(u'=', pos);
        if (eq == std::u16string::npos) return false;
        out.push_back(text.substr(pos, eq - pos));
        pos = eq + 1;
        while (pos < n && (text[pos] == u' ' || text[pos] == u'\t')) ++pos;
        std::u16string value;
        if (pos < n && text[pos] == u'"') {
            // The outer quotes stay in the value and normalise strips them later; a doubled quote
            // inside becomes a single one.
            value.push_back(u'"');
            ++pos;
            bool closed = false;
            while (pos < n) {
                if (text[pos] == u'"') {
                    if (pos + 1 < n && text[pos + 1] == u'"') {
                        value.push_back(u'"');
                        pos += 2;
                        continue;
                    }
                    value.push_back(u'"');
                    ++pos;
                    closed = true;
                    break;
                }
                value.push_back(text[pos++]);
            }
            if (!closed) return false;
            if (pos < n) {
                if (text.compare(pos, 2, u", ") != 0) return false;
                pos += 2;
            }
        } else {
            // Only a comma followed by a blank ends the value: "O=A,B, C=X" gives O, "A,B", C and
            // X.
            const size_t end = text.find(u", ", pos);
            value = text.substr(pos, end == std::u16string::npos ? std::u16string::npos : end - pos);
            pos = end == std::u16string::npos ? n : end + 2;
        }
        out.push_back(value);
    }
    return !out.empty();
}

// Leading and trailing blanks vanish and inner runs shrink to one, because a blank is written only
// when text stands on both sides of it. Other control characters are dropped.
std::u16string normalise(const std::u16string& in, bool again = true) {
    std::u16string out;
    bool blank = false;
    for (char16_t c : in) {
        const bool space = c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
        if (!space && c < 0x20) continue;   // not printable
        if (space) {
            blank = !out.empty();
            continue;
        }
        if (blank) out.push_back(u' ');
        blank = false;
        out.push_back(c);
    }
    // One outer pair of quotes is removed and the inside is cleaned again, since its edge blanks
    // were shielded by the quotes; passing false stops a second pair from being stripped.
    if (again && out.size() >= 3 && out.front() == u'"' && out.back() == u'"')
        return normalise(out.substr(1, out.size() - 2), false);
    return out;
}

bool equalNoCase(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    // Folds ASCII letters only; other characters must be identical.
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

}  // namespace

// Components are compared by position, types as well as values, so the same parts in another order
// do not match. A name that cannot be split matches nothing, not even itself.
bool namesMatch(const std::u16string& a, const std::u16string& b) {
    std::vector<std::u16string> ca, cb;
    if (!splitName(a, ca) || !splitName(b, cb) || ca.size() != cb.size()) return false;
    for (size_t i = 0; i < ca.size(); ++i)
        if (!equalNoCase(normalise(ca[i]), normalise(cb[i]))) return false;
    return true;
}

std::vector<std::string> readInitialPolicySet() {
    std::string text;
    switch (JITC::readTrustPointsText(kInputs, "InitialPoliciesSet", text)) {
    case JITC::TrustPointsRead::kMissing: return {kAnyPolicy};
    case JITC::TrustPointsRead::kUnreadable: return {};   // a set that cannot be read admits no policy
    case JITC::TrustPointsRead::kText: break;
    }
    std::vector<std::string> set;
    size_t start = 0;
    // Without a further ";" the end is clamped to the text size, and start then passes it and ends
    // the loop. "1.2.3;;1.2.4" gives two identifiers.
    while (start <= text.size()) {
        const size_t end = std::min(text.find(';', start), text.size());
        if (end > start) set.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return set;
}

// Only the exact text "1" turns this on.
bool readInitialExplicitPolicy() { return JITC::readTrustPointsValue(kInputs, "InitialExplicitPolicy") == "1"; }

bool processCertificatePolicies(pc::PCCERT_CHAIN_CONTEXT chain, bool& namesExact) {
    namesExact = true;
    if (!chain) return false;
    const bool initialExplicit = readInitialExplicitPolicy();
    const std::vector<std::string> initialSet = readInitialPolicySet();
    for (const pc::CERT_SIMPLE_CHAIN& simple : chain->chains) {
        std::vector<PolicyCertRecord> certs;
        // Elements run from the end certificate to the root, so this reverses them and leaves out
        // the last: {end, CA, root} becomes {CA, end}. A single element gives no records, which
        // processChain accepts.
        for (size_t i = simple.elements.size(); i-- > 1;) certs.push_back(recordOf(simple.elements[i - 1]));
        // processChain resets namesExact on each call, so on success it describes the chain that
        // passed.
        if (processChain(certs, initialExplicit, initialSet, namesExact)) return true;
    }
    return false;
}

}  // namespace Korvath::Crypto
