/*
 * Translates a certificate's status fields into numeric codes and matching catalog texts, kept in
 * step because one helper adds both. A status field holds 1 for a finding that applies and 2 for
 * one that could not be determined. The full description starts from empty outputs and stops early
 * on a broken path; the PEM-files variant appends to what the caller passes and ignores
 * undetermined findings.
 */
#include "common/lib/util/Catalog.h"
#include "common/lib/util/String.h"
#include "project/xol/control/nativebridgecrypto/CertStatus.h"
#include "project/xol/control/settings/CeremonyUtilities.h"

namespace Korvath::SigCtrl {
namespace {

constexpr int kSigningClientCategory = 70;

struct Describer {
    std::vector<int>& codes;
    Meridane::Util::String& text;
    void add(int id) {
        text.append(u'\n');
        text.append(Meridane::Util::catalog_text(kSigningClientCategory, id));
        codes.push_back(id);
    }
    // 1 adds `yes`, 2 adds `unknown` (0 for none).
    void finding(int32_t value, int yes, int unknown) {
        if (value == 1) add(yes);
        else if (value == 2 && unknown) add(unknown);
    }
};

}  // namespace

void describe_cert_status(std::vector<int>& codes, Meridane::Crypto::CertStatus& status, Meridane::Util::String& text) {
    text = Meridane::Util::String();
    codes.clear();
    Describer d{codes, text};
    // Changes only the caller's status: with pathInvalid at 1 the function returns below before it
    // looks at revoked.
    if (status.revocationMode == 2 && status.selfSigned != 1 && status.pathInvalid == 1) status.revoked = 2;
    if (status.pathIncomplete == 1) {
        d.add(36);
        d.add(33);
        return;
    }
    if (status.pathInvalid == 1) {
        d.add(37);
        d.add(33);
        return;
    }
    // Expired and not yet valid share their codes, so two undetermined dates add 31 twice.
    d.finding(status.expired, 30, 31);
    d.finding(status.notYetValid, 30, 31);
    d.finding(status.revoked, 32, 33);
    d.finding(status.signatureInvalid, 34, 35);
    d.finding(status.untrusted, 38, 0);
    // 39 takes precedence over 40: expired 1, untrusted 2 and selfSigned 1 give 30, 39.
    if (status.pathIncomplete == 2 || status.pathInvalid == 2 || status.untrusted == 2) d.add(39);
    else if (status.selfSigned == 1) d.add(40);
}

void describe_pfs_cert_status(const Meridane::Crypto::CertStatus& status, Meridane::Util::String& text,
                              std::vector<int>& codes) {
    Describer d{codes, text};
    if (status.expired == 1) d.add(30);
    if (status.notYetValid == 1) d.add(30);
    if (status.signatureInvalid == 1) d.add(34);
}

}  // namespace Korvath::SigCtrl
