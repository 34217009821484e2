/*
 * Checks how the findings in a certificate status become result codes and readable text.
 * describe_cert_status replaces the caller's codes and text and may also change the status it is
 * given, whereas describe_pfs_cert_status appends to what is there. The tests start from a status
 * without findings, set single fields and compare the outcome.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "common/lib/util/String.h"
#include "project/xol/control/nativebridgecrypto/CertStatus.h"
#include "project/xol/control/settings/CeremonyUtilities.h"

using namespace Korvath::SigCtrl;
using Meridane::Crypto::CertStatus;

namespace {

// The base for the tests below; with nothing else set it yields no code and no text.
CertStatus validStatus() {
    CertStatus s;
    s.revocationMode = 0;
    return s;
}

// The setter is a plain function pointer, so the lambdas in the table cannot capture anything.
struct StatusCase {
    const char* what;
    void (*set)(CertStatus&);
    std::vector<int> codes;
};

class DescribeCertStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(DescribeCertStatus, GivesTheCodesOfTheFindings) {
    CertStatus status = validStatus();
    GetParam().set(status);
    // Old contents are put in on purpose: the function has to clear both outputs, even when there
    // is nothing to report.
    std::vector<int> codes{99};
    Meridane::Util::String text(u"stale");
    describe_cert_status(codes, status, text);
    EXPECT_EQ(codes, GetParam().codes);
    EXPECT_EQ(text.empty(), codes.empty());
    if (!codes.empty()) {
        // Each finding starts with a line break, so the text can be appended directly to a
        // heading.
        EXPECT_EQ(text.view().front(), u'\n');
    }
}

// A field of 1 is a definite finding and 2 an unknown one: expired gives 30 or 31,
// signatureInvalid 34 or 35. A path that is incomplete or invalid reports itself and 33, and hides
// the others.
INSTANTIATE_TEST_SUITE_P(
    Cases, DescribeCertStatus,
    ::testing::Values(
        StatusCase{"valid", [](CertStatus&) {}, {}},
        StatusCase{"incomplete path hides the rest", [](CertStatus& s) { s.pathIncomplete = 1; s.expired = 1; }, {36, 33}},
        StatusCase{"invalid path", [](CertStatus& s) { s.pathInvalid = 1; s.untrusted = 1; }, {37, 33}},
        StatusCase{"revocation unknown, self-signed", [](CertStatus& s) { s.revoked = 2; s.selfSigned = 1; }, {33, 40}},
        StatusCase{"trust unknown wins over self-signed", [](CertStatus& s) { s.untrusted = 2; s.selfSigned = 1; }, {39}},
        StatusCase{"every finding", [](CertStatus& s) {
                       s.expired = 1; s.notYetValid = 2; s.revoked = 1; s.signatureInvalid = 2; s.untrusted = 1;
                       s.pathIncomplete = 2; }, {30, 31, 32, 35, 38, 39}},
        StatusCase{"expired unknown, bad signature", [](CertStatus& s) { s.expired = 2; s.signatureInvalid = 1; }, {31, 34}},
        StatusCase{"currently expired is not consulted", [](CertStatus& s) { s.currentlyExpired = 1; }, {}}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so blanks and
        // commas are replaced. The cast avoids passing a negative char to isalnum, which is
        // undefined.
        std::string name;
        for (char c : std::string(info.param.what)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST(DescribeCertStatusText, SelfSignedRootReadsAsOneLine) {
    CertStatus status = validStatus();
    status.selfSigned = 1;
    std::vector<int> codes;
    Meridane::Util::String text;
    describe_cert_status(codes, status, text);
    EXPECT_EQ(std::u16string(text.view()), u"\nCertificate is self-signed.");
    EXPECT_EQ(codes, std::vector<int>{40});
}

TEST(DescribeCertStatusText, RevocationOnAnInvalidPathBecomesUnknown) {
    CertStatus status = validStatus();
    status.revocationMode = 2;
    status.pathInvalid = 1;
    std::vector<int> codes;
    Meridane::Util::String text;
    describe_cert_status(codes, status, text);
    // The caller's status is changed as well, so code that looks at it after the call sees the
    // revocation as unknown.
    EXPECT_EQ(status.revoked, 2);
    EXPECT_EQ(std::u16string(text.view()), u"\nCertificate's path is invalid.\nCertificate's revocation status is unknown.");

    status = validStatus();
    status.revocationMode = 2;
    status.pathInvalid = 1;
    status.selfSigned = 1;
    // codes and text are reused without clearing, as the function replaces them.
    describe_cert_status(codes, status, text);
    EXPECT_EQ(status.revoked, 0) << "a self-signed certificate keeps its revocation status";
}

TEST(DescribePfsCertStatus, AppendsOnlyDefiniteTimeAndSignatureFindings) {
    CertStatus status = validStatus();
    status.expired = 1;
    status.notYetValid = 1;
    status.signatureInvalid = 1;
    status.revoked = 1;
    status.untrusted = 2;
    std::vector<int> codes{5};
    Meridane::Util::String text(u"before");
    describe_pfs_cert_status(status, text, codes);
    // The code 5 stays in front. Expired and not yet valid share code 30 and are both reported, so
    // it appears twice; revocation and trust add nothing.
    EXPECT_EQ(codes, (std::vector<int>{5, 30, 30, 34}));
    EXPECT_EQ(std::u16string(text.view()),
              u"before\nCertificate is expired or not yet valid.\nCertificate is expired or not yet valid.\n"
              u"Certificate's signature is invalid.");
}

}  // namespace
