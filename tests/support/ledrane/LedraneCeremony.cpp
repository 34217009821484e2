/*
 * Plays the server through a token exchange and checks the client's work against what it
 * remembers. approvalXml issues the first tokens; answer reads the client's replies, makes a
 * digest for each and returns hash tokens; checkSignedToken then matches the final responses by
 * position with the approvals and digests that answer stored. Each call to answer replaces that
 * stored state, so the check applies to the latest call. The key is held by reference and must
 * outlive the Ceremony.
 */
#include "tests/support/ledrane/LedraneCeremony.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>
#include <stdexcept>

namespace Ledrane {

namespace {
struct CtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};

// Keeps empty pieces: "a_" gives "a" and "", and an empty text gives one empty piece. Standard
// Base64 has no underscore, so the separator cannot occur inside a token.
std::vector<std::string> splitUnderscore(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('_', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::string textOf(const Bytes& b) { return std::string(b.begin(), b.end()); }
}  // namespace

Bytes sha256(std::string_view data) {
    Bytes out(32);
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sha256(), nullptr);
    return out;
}

// Takes the digest as it is: EVP_PKEY_verify does not hash, unlike verifySignature, which hashes
// its data. Naming SHA-256 makes OpenSSL check the algorithm identifier inside the padding as
// well. An unreadable certificate gives false.
bool verifyDigestSignature(const Bytes& certificateDer, const Bytes& digest, const Bytes& signature) {
    const unsigned char* p = certificateDer.data();
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(certificateDer.size())));
    if (!cert) return false;
    EVP_PKEY* key = X509_get0_pubkey(cert.get());
    std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new(key, nullptr));
    return ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
           EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
           EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) == 1 &&
           EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest.data(), digest.size()) == 1;
}

Ceremony::Ceremony(const SigningKey& key, CeremonyOptions options) : key_(key), options_(std::move(options)) {}

std::string Ceremony::approvalXml(int n, TokenOptions base) {
    // The values from options_ override whatever the caller put in these two fields of base.
    base.generation = options_.approvalGeneration;
    base.maxSupported = options_.approvalMaxSupported;
    std::string xml;
    for (int i = 0; i < n; ++i) {
        const Token token = signedApprovalToken(sampleApproval("approval-" + std::to_string(i + 1), i % 2 == 1),
                                                base, Signer::of(key_));
        if (i) xml += "_";
        xml += base64Encode(token.text);
    }
    return xml;
}

std::vector<std::string> Ceremony::answer(const std::vector<std::string>& outTokens, TokenOptions base,
                                          HashContent content) {
    approvals_.clear();
    digests_.clear();
    std::vector<std::string> hashTokens;
    for (const auto& out : outTokens) {
        ClientApproval approval = readClientApprovalToken(textOf(base64Decode(out)));
        if (options_.requireClientSignature && !approval.signatureValid)
            throw std::runtime_error("the client's approval token carries no valid signature");
        if (approval.session.empty()) throw std::runtime_error("the client's approval token has no session");
        // documents_ is not reset between calls, so digests differ: two tokens in a first call use
        // "document 1" and "document 2", and the next call starts at "document 3".
        const Bytes digest = sha256("document " + std::to_string(++documents_));
        TokenOptions options = base;
        options.generation = options_.hashGeneration;
        options.session = approval.session;
        HashContent c = content;
        // A hash or client data hash given in content is sent unchanged; only empty fields are
        // filled in. digests_ gets the generated digest either way.
        if (c.hash.empty()) c.hash = base64Encode(digest);
        if (c.clientDataHash.empty()) c.clientDataHash = base64Encode(sha256(approval.signedData));
        const Token token = signedHashToken(c, options, Signer::of(key_));
        hashTokens.push_back(base64Encode(token.text));
        // Moved from last, since its session and signedData are read above. Both vectors grow
        // together, so index i means the same exchange in each.
        approvals_.push_back(std::move(approval));
        digests_.push_back(digest);
    }
    return hashTokens;
}

std::string Ceremony::checkSignedToken(const std::string& signedToken, const Bytes& clientCertificateDer) const {
    const auto parts = splitUnderscore(signedToken);
    if (parts.size() != approvals_.size())
        return "expected " + std::to_string(approvals_.size()) + " responses, got " + std::to_string(parts.size());
    for (size_t i = 0; i < parts.size(); ++i) {
        ClientHashResponse response;
        try {
            response = readClientHashResponse(textOf(base64Decode(parts[i])));
        } catch (const std::exception& e) {
            return "response " + std::to_string(i) + ": " + e.what();
        }
        const Bytes sent = base64Decode(approvals_[i].session), renewed = base64Decode(response.session);
        // Of the 24 session bytes the first 16 must be unchanged; the last 8 are not compared.
        if (sent.size() != 24 || renewed.size() != 24 || !std::equal(sent.begin(), sent.begin() + 16, renewed.begin()))
            return "response " + std::to_string(i) + " does not renew the approval's session";
        Bytes signature;
        try {
            signature = key_.decrypt(response.signedHash);
        } catch (const std::exception& e) {
            return "response " + std::to_string(i) + ": " + e.what();
        }
        if (!verifyDigestSignature(clientCertificateDer, digests_[i], signature))
            return "response " + std::to_string(i) + ": the signature does not verify with the chosen certificate";
    }
    return std::string();
}

}  // namespace Ledrane
