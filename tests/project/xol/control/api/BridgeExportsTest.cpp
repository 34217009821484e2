#include <gtest/gtest.h>

#include "common/lib/util/ByteBuffer.h"
#include "common/lib/util/String.h"
#include "project/xol/control/api/LumoBridge.h"
#include "project/xol/control/nativebridgecrypto/CertDetails.h"
#include "project/xol/control/nativebridgecrypto/CertStatus.h"
#include "tests/support/pki/TestPki.h"

namespace pki = testsupport::pki;

TEST(BridgeExports, CertificateDetailsFromDerAndFromBase64Text) {
    pki::TestPki testPki;
    const pki::Bytes der = pki::certDer(testPki.user.cert.get());

    CertDetails fromDer;
    ASSERT_EQ(nbridgeGetCertDetailsByteBuffer(Meridane::Util::ByteBuffer(der.data(), static_cast<int>(der.size())),
                                              fromDer),
              0);
    EXPECT_NE(fromDer.subject.find("CN="), std::string::npos);

    CertDetails fromText;
    ASSERT_EQ(nbridgeGetCertDetails(Meridane::Util::String(pki::base64(der).c_str()), fromText), 0);
    EXPECT_EQ(fromText.subject, fromDer.subject);
    EXPECT_EQ(fromText.serialNumber, fromDer.serialNumber);
    EXPECT_EQ(fromText.thumbprint, fromDer.thumbprint);

    const struct {
        const char16_t* text;
        int result;
    } failures[] = {
        {u"", 7},
        {u"MIIB\u4E2D", 20},   // outside the ANSI code page
        {u"-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n", 20},
    };
    for (const auto& f : failures) {
        CertDetails none;
        EXPECT_EQ(nbridgeGetCertDetails(Meridane::Util::String(f.text), none), f.result);
        EXPECT_TRUE(none.subject.empty());
    }
}

TEST(BridgeExports, CertificateStatusIsDescribedWithItsCodes) {
    Meridane::Crypto::CertStatus status;
    status.revocationMode = 0;
    status.expired = 2;
    status.signatureInvalid = 1;
    Meridane::Util::String text(u"stale");
    std::vector<int> codes{99};
    Get_Cert_Status(status, text, codes);
    EXPECT_EQ(codes, (std::vector<int>{31, 34}));
    EXPECT_FALSE(Meridane::Util::String(u"stale") == text);
}
