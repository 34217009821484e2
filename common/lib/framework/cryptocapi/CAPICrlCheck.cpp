/*
 * Decides from CRLs whether the certificates of a built chain are revoked, and writes the finding
 * into the caller's status. checkCrlRevocation reads the time-out, opens the download deadline and
 * hands the simple chains in turn to checkCrlChain, which walks from the issuing end down to the
 * end certificate. For each certificate a fresh CrlCheckContext collects CRLs, from the "CA" store
 * first and from the distribution point's URLs when the store has none that fits. A certificate is
 * judged only when the collected CRLs together cover all reasons; otherwise the walk stops and the
 * status keeps what it held.
 */
#include "common/lib/framework/cryptocapi/CAPICrlCheck.h"

#include <memory>

#include "common/lib/framework/profile/CryptoSettings.h"
#include "common/lib/framework/util/String.h"
#include "platform/base/Time.h"
#include "platform/crypt/Cert.h"
#include "platform/crypt/CertVerify.h"
#include "platform/crypt/Crl.h"
#include "platform/crypt/CrlFetch.h"
#include "platform/crypt/CrlScope.h"
#include "platform/crypt/Decode.h"
#include "platform/crypt/FetchBudget.h"
#include "platform/crypt/Store.h"
#include "platform/crypt/StringToBinary.h"

namespace Korvath::Crypto {

namespace {

// CRL and certificate contexts are reference counted, so these deleters give back one reference; a
// context that a store or chain still holds stays alive.
struct CrlFree {
    void operator()(pc::PCCRL_CONTEXT crl) const { pc::CertFreeCRLContext(crl); }
};
using CrlPtr = std::unique_ptr<const pc::CRL_CONTEXT, CrlFree>;
struct CertFree {
    void operator()(pc::PCCERT_CONTEXT cert) const { pc::CertFreeCertificateContext(cert); }
};
using CertPtr = std::unique_ptr<const pc::CERT_CONTEXT, CertFree>;

// The stores and findings of one certificate's check.
struct CrlCheckContext {
    // crls[k] and urls[k] belong together: findCrlForCertificate pushes to both at once, and
    // checkCrlChain uses the index of the revoking CRL to report its URL, which may be empty.
    std::vector<CrlPtr> crls;
    std::vector<std::string> urls;
    CertStore ca;
    CertStore root;
    // Borrowed from the chain's elements and not freed here, so the chain must outlive the check.
    pc::PCCERT_CONTEXT issuer = nullptr;
    pc::PCCERT_CONTEXT subject = nullptr;
    platform::FILETIME time{};
    platform::DWORD timeoutMs = 15000;
    size_t urlsLeft = 0;   // of the certificate's distribution points, all together
};

// The result points into the certificate's own info and is valid only as long as the certificate;
// null when the OID does not occur.
const pc::CERT_EXTENSION* findExtension(pc::PCCERT_CONTEXT cert, const char* oid) {
    for (const pc::CERT_EXTENSION& ext : cert->info->extensions)
        if (ext.oid == oid) return &ext;
    return nullptr;
}

// First byte of a reasons bit string; -1 when absent or 0 (all reasons).
int reasonsByte(const pc::CRYPT_BIT_BLOB& bits) {
    // Bits count from the top of the byte: in RFC 5280 bit 1 is keyCompromise (0x40) and bit 2
    // cACompromise (0x20), so 0x60 stands for these two.
    if (bits.data.empty() || bits.data[0] == 0) return -1;
    return bits.data[0];
}

int crlReasonsByte(pc::PCCRL_CONTEXT crl) {
    for (const pc::CERT_EXTENSION& ext : crl->info->extensions) {
        if (ext.oid != "2.5.29.28") continue;
        pc::CRL_ISSUING_DIST_POINT idp;
        if (!pc::CryptDecodeIssuingDistPoint(pc::X509_ASN_ENCODING, ext.value.data(),
                                             static_cast<platform::DWORD>(ext.value.size()), &idp))
            return -1;
        return reasonsByte(idp.onlySomeReasonFlags);
    }
    return -1;
}

// A CRL is used only when it names the expected issuer, verifies with its key and is current.
bool crlTrusted(pc::PCCRL_CONTEXT crl, pc::PCCERT_CONTEXT issuer, const platform::FILETIME& time) {
    if (!issuer) return false;
    if (!pc::CertCompareCertificateName(pc::kDefaultEncoding, &crl->info->issuer, &issuer->info->subject)) return false;
    // A matching name does not show who made the CRL; the signature over the encoded bytes ties it
    // to the issuer's key.
    if (!pc::CryptVerifyCertificateSignature(nullptr, pc::kDefaultEncoding, crl->encoded, crl->encodedSize,
                                             &issuer->info->subjectPublicKeyInfo))
        return false;
    // The call gives -1 before thisUpdate, 1 after nextUpdate and 0 in between, so an expired CRL
    // is refused as well as one not yet valid.
    return pc::CertVerifyCRLTimeValidity(&time, crl->info) == 0;
}

// What makes any CRL, stored or downloaded, fit to judge `subject`: trusted as above, a base CRL whose
// scope covers the certificate, and readable (a critical extension not understood makes the entry
// lookup fail).
bool crlApplies(pc::PCCRL_CONTEXT crl, pc::PCCERT_CONTEXT subject, pc::PCCERT_CONTEXT issuer,
                const platform::FILETIME& time) {
    // The lookup's return value tells whether the CRL could be searched, not whether the
    // certificate is listed. A hit would show in entry, which is ignored here; checkCrlChain looks
    // it up again.
    const pc::CRL_ENTRY* entry = nullptr;
    return pc::crlAppliesTo(subject, crl) && crlTrusted(crl, issuer, time) &&
           pc::CertFindCertificateInCRL(subject, crl, 0, nullptr, &entry);
}

std::string narrow(const std::u16string& text) {
    Korvath::Util::String s(text.c_str(), static_cast<int>(text.size()));
    try {
        return std::string(s.ansi());
    } catch (...) {
        return std::string();   // a URL the ANSI code page cannot hold is not fetched
    }
}

// DER, or Base64 with or without PEM lines.
CrlPtr parseCrl(const pc::Bytes& data) {
    if (pc::PCCRL_CONTEXT crl = pc::CertCreateCRLContext(pc::kDefaultEncoding, data.data(), static_cast<platform::DWORD>(data.size())))
        return CrlPtr(crl);
    const std::string text(data.begin(), data.end());
    // The first call has no buffer and only asks for the size; the second decodes and sets size to
    // the bytes written, to which the buffer is then cut.
    platform::DWORD size = 0;
    if (!pc::CryptStringToBinaryA(text.c_str(), static_cast<platform::DWORD>(text.size()), pc::CRYPT_STRING_BASE64_ANY, nullptr,
                                  &size, nullptr, nullptr))
        return nullptr;
    pc::Bytes der(size);
    if (!pc::CryptStringToBinaryA(text.c_str(), static_cast<platform::DWORD>(text.size()), pc::CRYPT_STRING_BASE64_ANY,
                                  der.data(), &size, nullptr, nullptr))
        return nullptr;
    der.resize(size);
    return CrlPtr(pc::CertCreateCRLContext(pc::kDefaultEncoding, der.data(), static_cast<platform::DWORD>(der.size())));
}

// Tries the http URLs in list order, then the file URLs. The first that yields any bytes ends the
// search; if those bytes do not parse or fail crlApplies, the result is null and no further URL is
// tried.
CrlPtr fetchCrlFromUrls(CrlCheckContext& ctx, const std::vector<std::u16string>& urls, pc::PCCERT_CONTEXT issuer,
                        std::string& usedUrl) {
    pc::Bytes data;
    // Only the certificate's first few URLs are tried, downloads each within what is left of the deadline
    // (a local file is read at once).
    size_t index = 0;
    while (data.empty() && ctx.urlsLeft > 0) {
        const std::string url = firstUrlWithScheme(urls, u"http://", index);
        // 0 ends the http attempts, and a negative value leaves the full time-out in force. With a
        // time-out of 15000 and 4000 ms left, the download gets 4000.
        const int64_t left = pc::fetchTimeLeftMs(ctx.timeoutMs);
        if (url.empty() || left == 0) break;
        // Counted before the attempt, so a failed download uses up the allowance too.
        --ctx.urlsLeft;
        if (auto body = pc::fetchCrlOverHttp(url, left < 0 ? ctx.timeoutMs : static_cast<platform::DWORD>(left))) {
            data = std::move(*body);
            usedUrl = url;
        }
    }
    index = 0;
    while (data.empty() && ctx.urlsLeft > 0) {
        const std::string path = firstUrlWithScheme(urls, u"file://", index);
        if (path.empty() && index >= urls.size()) break;
        // An empty path before the end of the list comes from a file URL that gave no text. The
        // index is already behind it, so the search goes on with the next one.
        if (path.empty()) continue;
        --ctx.urlsLeft;
        if (pc::readCrlFile(path, data)) usedUrl = path;
    }
    if (data.empty()) return nullptr;
    CrlPtr crl = parseCrl(data);
    // Downloaded data is outside input: nothing that would not be used from the store is used or kept.
    if (!crl || !crlApplies(crl.get(), ctx.subject, issuer, ctx.time)) return nullptr;
    // On success this receives a reference of its own to the store's context, which the returned
    // CrlPtr frees.
    pc::PCCRL_CONTEXT stored = nullptr;
    if (pc::CertAddCRLContextToStore(ctx.ca.get(), crl.get(), pc::CERT_STORE_ADD_NEWER, &stored) && stored)
        return CrlPtr(stored);
    return crl;   // the store already holds one at least as recent; this verified copy serves the check
}

// Adds at most one CRL with its URL to ctx. A null point stands for a certificate without
// decodable distribution points: there are no URLs then, so only the store is searched. Finding
// nothing is no error here; checkCrlChain notices the missing coverage.
void findCrlForCertificate(CrlCheckContext& ctx, const pc::CRL_DIST_POINT* point) {
    // The expected CRL issuer.
    CertPtr named;
    pc::PCCERT_CONTEXT issuer = ctx.issuer;
    // A point that names a CRL issuer takes its CRL from that one instead of the certificate's own
    // issuer. Only the first name counts, and only as a directory name; any other kind leaves
    // issuer null. named keeps the certificate found alive until the function returns.
    if (point && !point->crlIssuer.entries.empty()) {
        issuer = nullptr;
        const pc::CERT_ALT_NAME_ENTRY& first = point->crlIssuer.entries.front();
        if (first.choice == pc::CERT_ALT_NAME_DIRECTORY_NAME) {
            for (pc::HCERTSTORE store : {ctx.ca.get(), ctx.root.get()}) {
                named.reset(pc::CertFindCertificateInStore(store, pc::kDefaultEncoding, 0, pc::CERT_FIND_SUBJECT_NAME,
                                                           &first.directoryName, nullptr));
                if (named) break;
            }
            issuer = named.get();
        }
    }
    // Without an issuer certificate nothing can be verified, so no CRL can be used.
    if (!issuer) return;
    // A stored CRL must match this value exactly: a point limited to 0x60 takes only a CRL limited
    // to 0x60, and a point without reasons only an unlimited one. A downloaded CRL is not compared
    // with it.
    const int wantedReasons = point ? reasonsByte(point->reasonFlags) : -1;
    CrlPtr found;
    // Each find call frees the context passed in as the previous one. The loop therefore frees
    // nothing itself, and a CRL worth keeping must be duplicated.
    pc::PCCRL_CONTEXT candidate = nullptr;
    // The newest of the store's CRLs that fit judges the certificate.
    while ((candidate = pc::CertFindCRLInStore(ctx.ca.get(), pc::kDefaultEncoding,
                                               pc::CRL_FIND_ISSUED_BY_SIGNATURE_FLAG | pc::CRL_FIND_ISSUED_BY_BASE_FLAG,
                                               pc::CRL_FIND_ISSUED_BY,
                                               issuer, candidate)) != nullptr) {
        if (crlApplies(candidate, ctx.subject, issuer, ctx.time) && crlReasonsByte(candidate) == wantedReasons &&
            (!found || platform::fileTimeToTicks(candidate->info->thisUpdate) >
                           platform::fileTimeToTicks(found->info->thisUpdate)))
            found.reset(pc::CertDuplicateCRLContext(candidate));
    }
    std::vector<std::u16string> urls;
    if (point && point->distPointName.choice == pc::CRL_DIST_POINT_FULL_NAME)
        for (const pc::CERT_ALT_NAME_ENTRY& e : point->distPointName.fullName.entries)
            if (e.choice == pc::CERT_ALT_NAME_URL && !e.text.empty()) urls.push_back(e.text);
    std::string url;
    if (!found) {
        if (urls.empty()) return;
        found = fetchCrlFromUrls(ctx, urls, issuer, url);
        if (!found) return;
    } else {
        // Nothing was downloaded, so the point's first http URL is what gets reported as the
        // source.
        size_t index = 0;
        url = firstUrlWithScheme(urls, u"http://", index);
    }
    ctx.crls.push_back(std::move(found));
    ctx.urls.push_back(url);
}

void checkCrlChain(const pc::CERT_SIMPLE_CHAIN& chain, const platform::FILETIME& time, CertValidationStatus& status,
                   platform::DWORD timeoutMs) {
    const size_t n = chain.elements.size();
    if (n < 2) return;
    // The last element serves only as issuer and is not checked itself: with three elements i
    // takes 1, then 0. Counting down this way also keeps the unsigned index from wrapping below 0.
    for (size_t i = n - 1; i-- > 0;) {
        CrlCheckContext ctx;
        ctx.ca.initOpenSystemStore(nullptr, u"CA");
        ctx.root.initOpenSystemStore(nullptr, u"ROOT");
        ctx.subject = chain.elements[i].pCertContext;
        ctx.issuer = chain.elements[i + 1].pCertContext;
        ctx.time = time;
        ctx.timeoutMs = timeoutMs;
        // The allowance starts anew for each certificate, while its distribution points share it
        // through ctx.
        ctx.urlsLeft = pc::fetchLimits().urisPerCertificate;
        pc::CRL_DIST_POINTS_INFO points;
        const pc::CERT_EXTENSION* cdp = findExtension(ctx.subject, "2.5.29.31");
        const bool decoded = cdp && pc::CryptDecodeCrlDistPoints(pc::X509_ASN_ENCODING, cdp->value.data(),
                                                                 static_cast<platform::DWORD>(cdp->value.size()), &points);
        if (decoded)
            for (const pc::CRL_DIST_POINT& point : points.points) findCrlForCertificate(ctx, &point);
        else
            findCrlForCertificate(ctx, nullptr);
        if (ctx.crls.empty()) return;

        // Several CRLs may share the reasons between them: 0x60 and 0x9F together give 0xFF.
        // Anything less leaves the certificate undecided and ends the walk without touching the
        // status.
        int covered = 0;
        for (const CrlPtr& crl : ctx.crls) {
            const int reasons = crlReasonsByte(crl.get());
            covered |= reasons < 0 ? 0xFF : reasons;
            if (covered == 0xFF) break;
        }
        if (covered != 0xFF) return;

        bool revoked = false;
        // Stays 0 (unspecified) when the entry carries no readable reason code.
        int32_t reason = 0;
        std::string revokedUrl;
        for (size_t k = 0; k < ctx.crls.size(); ++k) {
            const pc::CRL_ENTRY* entry = nullptr;
            if (!pc::CertFindCertificateInCRL(ctx.subject, ctx.crls[k].get(), 0, nullptr, &entry)) return;
            // No entry means this CRL does not list the certificate; another one, for other
            // reasons, still may.
            if (!entry) continue;
            revoked = true;
            for (const pc::CERT_EXTENSION& ext : entry->extensions) {
                int value = 0;
                if (ext.oid == "2.5.29.21" && pc::CryptDecodeCrlReasonCode(pc::X509_ASN_ENCODING, ext.value.data(),
                                                                           static_cast<platform::DWORD>(ext.value.size()), &value))
                    reason = value;
            }
            revokedUrl = ctx.urls[k];
            break;
        }
        // A revoked certificate above the end certificate shows as policyInvalid = 1 only.
        // revoked, validationCode and the source are not written, and the certificates below are
        // not examined.
        if (revoked && i > 0) {
            status.policyInvalid = 1;
            status.revocationMode = 0;
            return;
        }
        if (revoked) {
            status.policyInvalid = 0;
            status.revocationMode = 0;
            status.revocationSource = String(revokedUrl.c_str());
            status.validationCode = mapCrlReason(reason);
            status.revoked = 1;
            return;
        }
        // Reached only after the certificates above were judged and found not revoked, so this is
        // the one place that reports a good result.
        if (i == 0) {
            status.policyInvalid = 0;
            status.revocationMode = 0;
            if (!ctx.urls.empty()) status.revocationSource = String(ctx.urls.front().c_str());
            status.validationCode = 10;
            status.revoked = 0;
        }
    }
}

}  // namespace

platform::DWORD urlRetrievalTimeoutMs(int32_t setting) {
    // The test must come before the cast: -1 as an unsigned 32-bit value would be a wait of
    // 4294967295 ms.
    return setting > 0 ? static_cast<platform::DWORD>(setting) : 15000;
}

// RFC 5280 leaves 7 unassigned, so the codes above it move down by one to close the gap. The
// fallback 10 is also what checkCrlChain writes for a certificate that is not revoked;
// status.revoked tells the two apart.
int32_t mapCrlReason(int32_t reason) {
    if (reason >= 0 && reason <= 6) return reason;
    if (reason >= 8 && reason <= 10) return reason - 1;
    return 10;
}

std::string firstUrlWithScheme(const std::vector<std::u16string>& urls, const std::u16string& scheme, size_t& index) {
    // Folds only A to Z, so the comparison does not depend on the locale.
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
    for (; index < urls.size(); ++index) {
        const std::u16string& url = urls[index];
        if (url.size() < scheme.size()) continue;
        bool same = true;
        for (size_t k = 0; k < scheme.size() && same; ++k) same = lower(url[k]) == lower(scheme[k]);
        if (!same) continue;
        // Moves on before returning, so that the caller's next call starts behind this URL instead
        // of finding it again.
        ++index;
        const std::string text = narrow(url);
        return scheme == u"file://" ? text.substr(std::min(text.size(), size_t{7})) : text;
    }
    return std::string();
}

void checkCrlRevocation(pc::PCCERT_CHAIN_CONTEXT chain, const platform::FILETIME& time, CertValidationStatus& status,
                        Korvath::Util::SmartPtr<Korvath::Profile::IProfileReader> profile) {
    int32_t timeout = 15000;
    getSetting(profile, u"Cryptography/Provider/CAPI/Timeout", timeout, 15000);
    const platform::DWORD timeoutMs = urlRetrievalTimeoutMs(timeout);
    // One deadline for every download of the check (the validation's, when it opened one).
    pc::FetchBudgetScope budget;
    for (const pc::CERT_SIMPLE_CHAIN& simple : chain->chains) {
        // A revoked end certificate is final: a later chain must not overwrite it with a better
        // result.
        if (status.revoked == 1) break;
        checkCrlChain(simple, time, status, timeoutMs);
    }
}

}  // namespace Korvath::Crypto
